#include "jet/backgroundcopy.h"

#include "jet/database.h"

#include <QCoreApplication>
#include <QFile>
#include <QList>
#include <QPointer>
#include <QSqlDriver>
#include <QTimer>
#include <QVariant>
#include <sqlite3.h>

namespace jet {

namespace {
// Pages copied in one turn of the event loop: 4 MB at the station's page size.
constexpr int kPagesPerStep = 1024;

QList<BackgroundCopy*>& copies()
{
    static QList<BackgroundCopy*> copies;
    return copies;
}

sqlite3* handleOf(Database& db)
{
    const QVariant v = db.db().driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}

void removeWithJournal(const QString& path)
{
    QFile::remove(path);
    QFile::remove(path + QStringLiteral("-journal"));
}
} // namespace

BackgroundCopy::BackgroundCopy(std::shared_ptr<Database> db, const QString& target,
                               std::function<void(Outcome)> finished)
    : m_db(std::move(db)), m_target(target), m_finished(std::move(finished))
{
    copies().append(this);
}

BackgroundCopy::~BackgroundCopy()
{
    copies().removeOne(this);
    if (m_checker.joinable()) {
        m_stopCheck->store(true);
        m_checker.join();
    }
    if (!m_done) {
        // Stopped before the copy was complete and checked: nothing half-written stays behind.
        releaseCopy();
        removeWithJournal(m_target);
    }
}

void BackgroundCopy::start(const QString& source, const QString& target,
                           std::function<void(Outcome)> finished)
{
    std::shared_ptr<Database> db;
    try {
        db = Database::forPath(source);
    } catch (const std::exception&) {
        finished(Outcome::Failed);
        return;
    }
    // A program that quits its event loop leaves no copy behind.
    static QPointer<QCoreApplication> hooked;
    if (QCoreApplication* app = QCoreApplication::instance(); app && hooked != app) {
        hooked = app;
        connect(app, &QCoreApplication::aboutToQuit, app, &BackgroundCopy::cancelAll);
    }
    auto* copy = new BackgroundCopy(db, target, std::move(finished));
    sqlite3* src = handleOf(*db);
    const QByteArray name = QFile::encodeName(target);
    if (!src || sqlite3_open_v2(name.constData(), &copy->m_dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr) != SQLITE_OK) {
        copy->finish(Outcome::Failed);
        return;
    }
    copy->m_backup = sqlite3_backup_init(copy->m_dest, "main", src, "main");
    if (!copy->m_backup) {
        copy->finish(Outcome::Failed);
        return;
    }
    QTimer::singleShot(0, copy, [copy] { copy->step(); });
}

void BackgroundCopy::cancelAll()
{
    const QList<BackgroundCopy*> all = copies();
    qDeleteAll(all);
}

int BackgroundCopy::running()
{
    return int(copies().size());
}

void BackgroundCopy::step()
{
    const int rc = sqlite3_backup_step(m_backup, kPagesPerStep);
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        QTimer::singleShot(rc == SQLITE_OK ? 0 : 50, this, [this] { step(); });
        return;
    }
    const bool released = releaseCopy();
    if (rc == SQLITE_DONE && released)
        startCheck();
    else
        finish(rc == SQLITE_CORRUPT ? Outcome::Damaged : Outcome::Failed);
}

// Ends the copy and closes the target; false when either reports an error.
bool BackgroundCopy::releaseCopy()
{
    bool ok = true;
    if (m_backup && sqlite3_backup_finish(m_backup) != SQLITE_OK)
        ok = false;
    m_backup = nullptr;
    if (m_dest && sqlite3_close(m_dest) != SQLITE_OK) {
        sqlite3_close_v2(m_dest);
        ok = false;
    }
    m_dest = nullptr;
    m_db.reset();
    return ok;
}

void BackgroundCopy::startCheck()
{
    // The target is a file of our own, closed now: its check needs nothing of this thread.
    m_stopCheck = std::make_shared<std::atomic<bool>>(false);
    m_checker = std::thread([this, stop = m_stopCheck, target = m_target] {
        const Soundness found = Database::quickCheck(target, [stop] { return stop->load(); });
        // This object lives until the thread has been joined, and a result posted to it is dropped
        // when it is deleted first.
        QMetaObject::invokeMethod(
            this,
            [this, found] {
                m_checker.join();
                finish(found == Soundness::Sound     ? Outcome::Copied
                       : found == Soundness::Damaged ? Outcome::Damaged
                                                     : Outcome::Failed);
            },
            Qt::QueuedConnection);
    });
}

void BackgroundCopy::finish(Outcome outcome)
{
    copies().removeOne(this);
    if (!releaseCopy())
        outcome = Outcome::Failed;
    m_done = true;
    if (outcome == Outcome::Failed)
        removeWithJournal(m_target);
    if (m_finished)
        m_finished(outcome);
    deleteLater();
}

} // namespace jet
