#include "ui/windows.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLibraryInfo>
#include <QScreen>
#include <QTranslator>
#include <QWidget>
#include <algorithm>

namespace ui {

namespace {
QString& titleSlot()
{
    static QString title;
    return title;
}
} // namespace

void centreOnScreen(QWidget* window)
{
    const QScreen* screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    // The frame the desktop draws around the window, known once it has been shown.
    const QRect frame = window->frameGeometry();
    const QSize border = frame.size() - window->geometry().size();
    const QSize room = free.size() - border;
    const QSize wanted = window->size().boundedTo(room);
    if (wanted != window->size())
        window->resize(wanted.expandedTo(window->minimumSize()));
    QRect placed(QPoint(), window->size() + border);
    placed.moveCenter(free.center());
    // Larger than the free area all the same: the title and the menus stay on the screen.
    placed.moveLeft(std::max(placed.left(), free.left()));
    placed.moveTop(std::max(placed.top(), free.top()));
    window->move(placed.topLeft());
}

namespace {

// Closes its window on an Esc that reached the window itself.
class EscapeCloser : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && watched == parent() &&
            static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape &&
            static_cast<QKeyEvent*>(event)->modifiers() == Qt::NoModifier) {
            static_cast<QWidget*>(watched)->close();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void closeOnEscape(QWidget* window)
{
    window->installEventFilter(new EscapeCloser(window));
}

QString applicationTitle()
{
    return titleSlot().isEmpty() ? QCoreApplication::applicationName() : titleSlot();
}

void setApplicationTitle(const QString& title)
{
    titleSlot() = title;
}

bool loadChineseTranslations()
{
    // Owned by the application, so that it lives as long as the texts it translates.
    auto* translator = new QTranslator(QCoreApplication::instance());
    if (!translator->load(QStringLiteral("qtbase_zh_CN"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    return QCoreApplication::installTranslator(translator);
}

} // namespace ui
