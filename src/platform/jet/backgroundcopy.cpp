#include "jet/backgroundcopy.h"

#include "jet/database.h"

#include <QFile>
#include <QSqlDriver>
#include <QTimer>
#include <QVariant>
#include <sqlite3.h>

namespace jet {

namespace {
// Pages copied in one turn of the event loop: 4 MB at the station's page size.
constexpr int kPagesPerStep = 1024;
int g_running = 0;

sqlite3* handleOf(Database& db)
{
    const QVariant v = db.db().driver()->handle();
    if (!v.isValid() || qstrcmp(v.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3* const*>(v.constData());
}
} // namespace

BackgroundCopy::BackgroundCopy(std::shared_ptr<Database> db, const QString& target,
                               std::function<void(bool)> finished)
    : m_db(std::move(db)), m_target(target), m_finished(std::move(finished))
{
    ++g_running;
}

BackgroundCopy::~BackgroundCopy()
{
    if (!m_done) {
        // The program ends before the copy is complete: nothing half-written stays behind.
        if (m_backup)
            sqlite3_backup_finish(m_backup);
        if (m_dest)
            sqlite3_close(m_dest);
        QFile::remove(m_target);
    }
    --g_running;
}

void BackgroundCopy::start(const QString& source, const QString& target, std::function<void(bool)> finished)
{
    std::shared_ptr<Database> db;
    try {
        db = Database::forPath(source);
    } catch (const std::exception&) {
        finished(false);
        return;
    }
    auto* copy = new BackgroundCopy(db, target, std::move(finished));
    sqlite3* src = handleOf(*db);
    const QByteArray name = QFile::encodeName(target);
    if (!src || sqlite3_open_v2(name.constData(), &copy->m_dest, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                                nullptr) != SQLITE_OK) {
        copy->finish(false);
        return;
    }
    copy->m_backup = sqlite3_backup_init(copy->m_dest, "main", src, "main");
    if (!copy->m_backup) {
        copy->finish(false);
        return;
    }
    QTimer::singleShot(0, copy, [copy] { copy->step(); });
}

int BackgroundCopy::running()
{
    return g_running;
}

void BackgroundCopy::step()
{
    const int rc = sqlite3_backup_step(m_backup, kPagesPerStep);
    if (rc == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        QTimer::singleShot(rc == SQLITE_OK ? 0 : 50, this, [this] { step(); });
        return;
    }
    finish(rc == SQLITE_DONE);
}

void BackgroundCopy::finish(bool ok)
{
    if (m_backup && sqlite3_backup_finish(m_backup) != SQLITE_OK)
        ok = false;
    m_backup = nullptr;
    if (m_dest && sqlite3_close(m_dest) != SQLITE_OK)
        ok = false;
    m_dest = nullptr;
    m_done = true;
    if (!ok)
        QFile::remove(m_target);
    m_db.reset();
    if (m_finished)
        m_finished(ok);
    deleteLater();
}

} // namespace jet
