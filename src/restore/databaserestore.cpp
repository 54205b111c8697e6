#include "restore/databaserestore.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

#include <filesystem>
#include <system_error>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <unistd.h>
#endif

namespace restore {

namespace {

const QByteArray kSqliteHeader("SQLite format 3\0", 16);
QString g_instanceLockFile;

// The tables by which a station database is recognised.
const QStringList& stationTables()
{
    static const QStringList t = {QStringLiteral("数据表"), QStringLiteral("设置表"),
                                  QStringLiteral("登陆表")};
    return t;
}

std::filesystem::path fsPath(const QString& path)
{
    return std::filesystem::path(path.toStdU16String());
}

bool sameFile(const QString& a, const QString& b)
{
    std::error_code ec;
    return std::filesystem::equivalent(fsPath(a), fsPath(b), ec) && !ec;
}

// Makes a rename inside a folder durable.
void syncFolder(const QString& dir)
{
#ifdef Q_OS_UNIX
    const int fd = ::open(QFile::encodeName(dir).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
#else
    Q_UNUSED(dir);
#endif
}

// Copies the whole of `in` into `out`; false on any read or write error or when fewer bytes came
// than the file held when the copy began.
bool copyAll(QFile& in, QSaveFile& out)
{
    const qint64 expected = in.size();
    qint64 total = 0;
    char buffer[256 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0)
            return false;
        if (n == 0)
            break;
        if (out.write(buffer, n) != n)
            return false;
        total += n;
    }
    // A write the disk refused at the end may stay in the buffer until the flush: commit() would
    // rename the short file into place all the same.
    return total == expected && out.flush();
}

// A connection of its own to one database file, dropped again when the object goes.
class Connection
{
public:
    Connection(const QString& path, const QString& options)
        : m_name(QStringLiteral("dbrestore-%1").arg(s_counter.fetchAndAddRelaxed(1)))
    {
        m_db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        m_db.setDatabaseName(path);
        m_db.setConnectOptions(options);
        m_open = m_db.open();
    }
    ~Connection()
    {
        m_db.close();
        m_db = QSqlDatabase();
        QSqlDatabase::removeDatabase(m_name);
    }
    bool isOpen() const { return m_open; }
    QSqlDatabase& db() { return m_db; }

private:
    static inline QAtomicInt s_counter;
    QString m_name;
    QSqlDatabase m_db;
    bool m_open = false;
};

bool isLockError(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok) & 0xff;
    return ok && (code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */);
}

DatabaseRestore::Source stationTablesIn(const QString& path)
{
    Connection c(path, QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=1000"));
    if (!c.isOpen())
        return DatabaseRestore::Source::Unreadable;
    QSet<QString> names;
    {
        QSqlQuery q(c.db());
        // Fails on a damaged file and on one whose unfinished transaction would need rolling back.
        if (!q.exec(QStringLiteral("select name from sqlite_master where type = 'table'")))
            return DatabaseRestore::Source::Unreadable;
        while (q.next())
            names.insert(q.value(0).toString());
        if (q.lastError().isValid())
            return DatabaseRestore::Source::Unreadable;
    }
    for (const QString& t : stationTables())
        if (!names.contains(t))
            return DatabaseRestore::Source::NotDatabase;
    return DatabaseRestore::Source::Usable;
}

// The station program holds its single-instance lock for its whole run.
bool stationProgramRunning(const QString& lockFile)
{
    if (lockFile.isEmpty())
        return false;
    QLockFile lock(lockFile);
    // A lock whose holder is gone is not a running program; age alone never makes it stale.
    lock.setStaleLockTime(0);
    if (lock.tryLock(0)) {
        lock.unlock();
        return false;
    }
    return lock.error() == QLockFile::LockFailedError;
}

} // namespace

QString programDir()
{
    QString dir = qEnvironmentVariable("WHARFTOLL_HOME");
    if (dir.isEmpty())
        dir = QCoreApplication::applicationDirPath();
    dir = QDir(dir).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

DatabaseRestore::DatabaseRestore(const QString& programDir)
    : m_dir(programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/'))
{
}

DatabaseRestore::~DatabaseRestore() = default;

QString DatabaseRestore::workingPath() const
{
    return m_dir + QStringLiteral("ProjData.mdb");
}

QString DatabaseRestore::backupFolder() const
{
    return m_dir + QStringLiteral("BakData/");
}

QString DatabaseRestore::keptFileName()
{
    return QStringLiteral("old.mdb");
}

QString DatabaseRestore::keptPath() const
{
    return backupFolder() + keptFileName();
}

QString DatabaseRestore::instanceLockFile()
{
    if (!g_instanceLockFile.isEmpty())
        return g_instanceLockFile;
#ifdef Q_OS_UNIX
    const QString user = QString::number(::getuid());
#else
    const QString user = qEnvironmentVariable("USERNAME");
#endif
    return QDir(QDir::tempPath()).filePath(QStringLiteral("wharftoll-Qvcar-%1.lock").arg(user));
}

void DatabaseRestore::setInstanceLockFile(const QString& path)
{
    g_instanceLockFile = path;
}

DatabaseRestore::Source DatabaseRestore::checkSource(const QString& path) const
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return Source::Missing;
    if (!info.isFile())
        return Source::Unreadable;
    if (sameFile(path, workingPath()))
        return Source::WorkingFile;
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return Source::Unreadable;
    const QByteArray head = f.read(kSqliteHeader.size());
    if (head.isEmpty() && f.error() != QFileDevice::NoError)
        return Source::Unreadable;
    if (head != kSqliteHeader)
        return Source::NotDatabase;
    f.close();
    return stationTablesIn(path);
}

bool DatabaseRestore::hasWorking() const
{
    return QFileInfo(workingPath()).isFile();
}

bool DatabaseRestore::workingInUse() const
{
    if (stationProgramRunning(instanceLockFile()))
        return true;
    if (!hasWorking())
        return false;
    Connection c(workingPath(), QStringLiteral("QSQLITE_BUSY_TIMEOUT=0"));
    if (!c.isOpen())
        return false;
    QSqlQuery q(c.db());
    // Only a lock held by someone else counts: a damaged working database is what a restore mends.
    if (!q.exec(QStringLiteral("BEGIN EXCLUSIVE")))
        return isLockError(q.lastError());
    q.exec(QStringLiteral("ROLLBACK"));
    return false;
}

bool DatabaseRestore::stage(const QString& source)
{
    m_staged.reset();
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly))
        return false;
    auto out = std::make_unique<QSaveFile>(workingPath());
    if (!out->open(QIODevice::WriteOnly) || !copyAll(in, *out)) {
        out->cancelWriting();
        return false;
    }
    m_staged = std::move(out);
    return true;
}

bool DatabaseRestore::keepWorking()
{
    m_keptNow = false;
    if (!QDir().mkpath(backupFolder()))
        return false;
    QFile in(workingPath());
    if (!in.open(QIODevice::ReadOnly))
        return false;
    QSaveFile out(keptPath());
    if (!out.open(QIODevice::WriteOnly) || !copyAll(in, out)) {
        out.cancelWriting();
        return false;
    }
    // A journal beside the previous copy belongs to that file and would be applied to the new one.
    const QString staleJournal = keptPath() + QStringLiteral("-journal");
    if (QFileInfo::exists(staleJournal) && !QFile::remove(staleJournal)) {
        out.cancelWriting();
        return false;
    }
    if (!out.commit())
        return false;
    syncFolder(backupFolder());
    m_keptNow = true;
    return true;
}

bool DatabaseRestore::commit()
{
    // The working database is never replaced before its copy is complete.
    if (!m_staged || (hasWorking() && !m_keptNow))
        return false;
    const QString journal = workingPath() + QStringLiteral("-journal");
    QString movedJournal;
    if (QFileInfo::exists(journal)) {
        if (m_keptNow) {
            movedJournal = keptPath() + QStringLiteral("-journal");
            if (!QFile::rename(journal, movedJournal))
                return false;
        } else if (!QFile::remove(journal)) {
            return false;
        }
    }
    const bool ok = m_staged->commit();
    m_staged.reset();
    if (!ok) {
        if (!movedJournal.isEmpty())
            QFile::rename(movedJournal, journal);
        return false;
    }
    syncFolder(m_dir);
    return true;
}

} // namespace restore
