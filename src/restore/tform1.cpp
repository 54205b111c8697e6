/*
 * Runs the restore dialog, from choosing a file to the closing message. The browse slot only fills
 * the file box; the start slot reads that box and takes a DatabaseRestore created for that click
 * through check, wait, stage, keep, a second wait and commit. A step that fails ends the run
 * before the next one begins, so the order decides what has been done at each failure. The window
 * stays open after a failure and closes itself after a success.
 */
#include "restore/tform1.h"

#include "restore/databaserestore.h"
#include "restore/prompts.h"
#include "restore/releasewait.h"
#include "ui_tform1.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QStyle>

namespace restore {

namespace {
// The file box's first text, which also marks that no file has been chosen yet.
const QString kNoFileChosen = QStringLiteral("请选择一个数据库文件");
const QString kLocked = QStringLiteral("默认数据库文件被锁定,操作失败！");
const QString kDone = QStringLiteral("操作完成！");
const QString kFailed = QStringLiteral("操作失败！");
const QString kKeepFailed = QStringLiteral("默认数据库备份失败,操作失败！");
const QString kNotDatabase = QStringLiteral("所选文件不是本系统的数据库文件,操作失败！");
const QString kWorkingFile = QStringLiteral("所选文件就是默认数据库文件,操作失败！");
const QString kDamaged = QStringLiteral("所选文件已损坏（数据库检查未通过）,不能用来恢复,操作失败！");
const QString kWaiting = QStringLiteral("正在等待主程序关闭数据库文件,请稍候……");

// Needs a restore whose keepWorking() has succeeded, because the text names keptPath().
QString keptText(const DatabaseRestore& restore)
{
    return QStringLiteral("默认数据库已经备份为[%1文件]，点确定后开始恢复操作。")
        .arg(QDir::toNativeSeparators(restore.keptPath()));
}

// A failure message with what went wrong, when that is known.
QString failedText(const QString& message, const DatabaseRestore& restore)
{
    return restore.lastError().isEmpty() ? message : message + QLatin1Char('\n') + restore.lastError();
}

QString doneText(const DatabaseRestore& restore)
{
    // An empty path means no copy was kept, as when FlatButton5Click found no working database and
    // skipped that step; the undo hint would then have no file to name.
    if (restore.keptPath().isEmpty())
        return kDone;
    return kDone + QStringLiteral("\n原来的数据库保存为[%1文件]，恢复这个文件即可撤销本次恢复。")
                       .arg(QDir::toNativeSeparators(restore.keptPath()));
}

// The message for a source that cannot be restored from; empty when it can.
QString sourceProblem(DatabaseRestore::Source s)
{
    // With no default label, a compiler that warns about switches can point out a newly added
    // value. Until it gets its own case it ends at kFailed, so an unknown state stops the restore.
    switch (s) {
    case DatabaseRestore::Source::Usable:
        return QString();
    case DatabaseRestore::Source::NotDatabase:
        return kNotDatabase;
    case DatabaseRestore::Source::WorkingFile:
        return kWorkingFile;
    case DatabaseRestore::Source::Damaged:
        return kDamaged;
    case DatabaseRestore::Source::Missing:
    case DatabaseRestore::Source::Unreadable:
        break;
    }
    return kFailed;
}
} // namespace

TForm1::TForm1(QWidget* parent) : QWidget(parent), m_ui(std::make_unique<Ui::TForm1>())
{
    m_ui->setupUi(this);
    m_ui->FlatSpeedButton1->setIcon(style()->standardIcon(QStyle::SP_DirOpenIcon));
    // Takes the larger of each dimension: a form of 400x200 with a hint of 420x180 becomes
    // 420x200. Runs after setupUi(), which gives the form its size and layout.
    setFixedSize(size().expandedTo(sizeHint()));
    // Comes after the size is fixed, since rect() is half of the sum. A 420x200 window on a free
    // area of 1920x1040 at the origin goes to (959-209, 519-99) = (750, 420).
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
    connect(m_ui->FlatSpeedButton1, &QToolButton::clicked, this, &TForm1::FlatSpeedButton1Click);
    connect(m_ui->FlatButton5, &QPushButton::clicked, this, &TForm1::FlatButton5Click);
}

TForm1::~TForm1() = default;

void TForm1::FlatSpeedButton1Click()
{
    // The dated copies of the station program, and files named the old way.
    const QString path =
        Prompts::openFileName(this, kNoFileChosen, DatabaseRestore(programDir()).backupFolder(),
                              QStringLiteral("数据库文件 (*.mdb *.fdm)"));
    // An empty path leaves the box alone, so an earlier choice or the marker text stays.
    if (!path.isEmpty())
        m_ui->FlatEdit3->setText(QDir::toNativeSeparators(path));
}

void TForm1::FlatButton5Click()
{
    const QString source = m_ui->FlatEdit3->text();
    // The match is by exact text, so the box's first text has to equal kNoFileChosen; if they
    // differed, the prompt itself would go to checkSource() as a path.
    if (source == kNoFileChosen)
        return;
    DatabaseRestore restore(programDir());
    // Everything that can be known before the working database is touched is checked first.
    if (const QString problem = sourceProblem(restore.checkSource(source)); !problem.isEmpty()) {
        Prompts::information(this, problem);
        return;
    }
    // No message is needed here: waitForRelease() has shown its own, or the window is gone.
    if (!waitForRelease(restore))
        return;
    // Staging comes before keepWorking() and commit(), so a source that cannot be staged ends the
    // run before either is called.
    if (!restore.stage(source)) {
        Prompts::information(this, failedText(kFailed, restore));
        return;
    }
    if (restore.hasWorking()) {
        if (!restore.keepWorking()) {
            Prompts::information(this, failedText(kKeepFailed, restore));
            return;
        }
        Prompts::information(this, keptText(restore));
        // The message may have stood open for a while.
        if (!waitForRelease(restore))
            return;
    }
    if (!restore.commit()) {
        Prompts::information(this, failedText(kFailed, restore));
        return;
    }
    Prompts::information(this, doneText(restore));
    close();
}

bool TForm1::waitForRelease(const DatabaseRestore& restore)
{
    // A database that is already free returns at once, without the controls flickering through the
    // waiting state.
    if (!restore.workingInUse())
        return true;
    setWaiting(true);
    const bool released =
        ReleaseWait::until([&restore] { return !restore.workingInUse(); }, [this] { return isVisible(); });
    setWaiting(false);
    // A window closed during the wait gets no message, but the result is still false and the
    // caller stops.
    if (!released && isVisible())
        Prompts::information(this, kLocked);
    return released;
}

// Disabling the start button keeps a second click from beginning another restore inside the
// running wait. Each call with true needs a later one with false, or the window stays locked.
void TForm1::setWaiting(bool waiting)
{
    m_ui->Label2->setText(waiting ? kWaiting : QString());
    m_ui->FlatEdit3->setEnabled(!waiting);
    m_ui->FlatSpeedButton1->setEnabled(!waiting);
    m_ui->FlatButton5->setEnabled(!waiting);
}

} // namespace restore
