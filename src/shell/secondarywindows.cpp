#include "shell/secondarywindows.h"

#include "shell/tform1.h"
#include "shell/tlogform.h"

namespace shell {

namespace {
// A window whose content is not built yet: its class name, instance name and title.
QWidget* placeholder(const char* instance, const QString& title)
{
    auto* w = new QWidget(nullptr, Qt::Window);
    w->setObjectName(QString::fromLatin1(instance));
    w->setWindowTitle(title);
    return w;
}
} // namespace

QList<QWidget*> createSecondaryWindows(TForm1* main)
{
    QList<QWidget*> windows{new TLogForm(main->session()),
                            placeholder("SetForm", QStringLiteral("系统设置")),
                            placeholder("MemberForm", QStringLiteral("月卡管理")),
                            placeholder("ShowSQLTable", QStringLiteral("查询结果")),
                            placeholder("PubDateSearch", QStringLiteral("日期查询")),
                            placeholder("ChangePWSForm", QStringLiteral("修改密码"))};
    main->setWindows(windows[0], windows[1], windows[2], windows[5]);
    return windows;
}

} // namespace shell
