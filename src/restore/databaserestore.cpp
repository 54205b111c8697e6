#include "restore/databaserestore.h"

#include "core/clock.h"
#include "core/durablefile.h"
#include "core/fileerror.h"
#include "core/filelock.h"

#include <QAtomicInt>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <cerrno>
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

// The tables every station database holds: a file without one of them is no station's database or
// has lost part of its catalogue.
const QStringList& stationTables()
{
    static const QStringList t = {QStringLiteral("数据表"), QStringLiteral("类别表"),
                                  QStringLiteral("登陆表"), QStringLiteral("设置表"),
                                  QStringLiteral("月卡表"), QStringLiteral("缴费记录表"),
                                  QStringLiteral("上班表"), QStringLiteral("结算表"),
                                  QStringLiteral("日志表"), QStringLiteral("单位表")};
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

// Copies the whole of `in` into `out`, which will be called `shown`; false on any read or write error
// or when fewer bytes came than the file held when the copy began, and `why` then says so in words.
bool copyAll(QFile& in, QFile& out, const QString& shown, QString& why)
{
    const qint64 expected = in.size();
    qint64 total = 0;
    char buffer[256 * 1024];
    for (;;) {
        const qint64 n = in.read(buffer, sizeof buffer);
        if (n < 0) {
            const int error = errno;
            why = core::FileError::message(QStringLiteral("无法读取文件"), in.fileName(),
                                           core::FileError::fromErrno(error), in.errorString());
            return false;
        }
        if (n == 0)
            break;
        if (out.write(buffer, n) != n) {
            const int error = errno;
            why = core::FileError::writeMessage(shown, core::FileError::ofWrite(error, shown),
                                                out.errorString());
            return false;
        }
        total += n;
    }
    if (total != expected) {
        why = QStringLiteral("文件“%1”在复制时有了改动。").arg(QDir::toNativeSeparators(in.fileName()));
        return false;
    }
    // A write the disk refused at the end may stay in the buffer until the flush: a rename would put
    // the short file into place all the same.
    if (!out.flush()) {
        const int error = errno;
        why = core::FileError::writeMessage(shown, core::FileError::ofWrite(error, shown), out.errorString());
        return false;
    }
    return true;
}

const QString kPartSuffix = QStringLiteral(".restore.part");

// Copies `source` into a new file `part` that will be called `shown`, its contents on the disk;
// false, with nothing left and `why` saying why, when that cannot be done.
bool copyToPart(const QString& source, const QString& part, const QString& shown, QString& why)
{
    QFile in(source);
    if (!in.open(QIODevice::ReadOnly)) {
        const int error = errno;
        why = core::FileError::message(QStringLiteral("无法读取文件"), source,
                                       core::FileError::fromErrno(error), in.errorString());
        return false;
    }
    QFile out(part);
    if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        const int error = errno;
        why = core::FileError::writeMessage(shown, core::FileError::ofWrite(error, shown), out.errorString());
        return false;
    }
    bool ok = copyAll(in, out, shown, why);
    if (ok && !out.flush()) {
        const int error = errno;
        why = core::FileError::writeMessage(shown, core::FileError::ofWrite(error, shown), out.errorString());
        ok = false;
    }
    out.close();
    if (!ok)
        QFile::remove(part);
    return ok;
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

int sqliteCode(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok) & 0xff;
    return ok ? code : 0;
}

bool isLockError(const QSqlError& e)
{
    const int code = sqliteCode(e);
    return code == 5 /* SQLITE_BUSY */ || code == 6 /* SQLITE_LOCKED */;
}

bool isDamageError(const QSqlError& e)
{
    const int code = sqliteCode(e);
    return code == 11 /* SQLITE_CORRUPT */ || code == 26 /* SQLITE_NOTADB */;
}

// The station's tables, then the engine's full check of every page, record and index: a file that
// fails it is damaged, however well its tables still read.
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
            return isDamageError(q.lastError()) ? DatabaseRestore::Source::Damaged
                                                : DatabaseRestore::Source::Unreadable;
        while (q.next())
            names.insert(q.value(0).toString());
        if (q.lastError().isValid())
            return isDamageError(q.lastError()) ? DatabaseRestore::Source::Damaged
                                                : DatabaseRestore::Source::Unreadable;
    }
    for (const QString& t : stationTables())
        if (!names.contains(t))
            return names.contains(QStringLiteral("数据表")) && names.contains(QStringLiteral("设置表")) &&
                           names.contains(QStringLiteral("登陆表"))
                       ? DatabaseRestore::Source::Damaged
                       : DatabaseRestore::Source::NotDatabase;
    QSqlQuery q(c.db());
    if (!q.exec(QStringLiteral("PRAGMA integrity_check(1)")) || !q.next())
        return isLockError(q.lastError()) ? DatabaseRestore::Source::Unreadable
                                          : DatabaseRestore::Source::Damaged;
    return q.value(0).toString() == QLatin1String("ok") ? DatabaseRestore::Source::Usable
                                                        : DatabaseRestore::Source::Damaged;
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
    // The same rule as the station program's (src/store/programdir.cpp): this program shares the
    // station's files, not its code.
    QString dir = qEnvironmentVariable("WHARFTOLL_HOME");
    if (dir.isEmpty()) {
        dir = QCoreApplication::applicationDirPath();
        const QString installed = QFileInfo(QStringLiteral(WHARFTOLL_INSTALLED_BINDIR)).canonicalFilePath();
        if (!installed.isEmpty() && QFileInfo(dir).canonicalFilePath() == installed)
            dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
                  QStringLiteral("/wharftoll");
    }
    dir = QDir(dir).absolutePath();
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

DatabaseRestore::DatabaseRestore(const QString& programDir)
    : m_dir(programDir.endsWith(QLatin1Char('/')) ? programDir : programDir + QLatin1Char('/'))
{
}

DatabaseRestore::~DatabaseRestore()
{
    discardStaged();
}

QString DatabaseRestore::workingPath() const
{
    return m_dir + QStringLiteral("ProjData.mdb");
}

QString DatabaseRestore::backupFolder() const
{
    return m_dir + QStringLiteral("BakData/");
}

QString DatabaseRestore::lastError() const
{
    return m_error;
}

QString DatabaseRestore::keptPath() const
{
    return m_kept;
}

QString DatabaseRestore::newKeptPath() const
{
    const QString base = backupFolder() + QStringLiteral("ProjData-replaced-") +
                         core::Clock::now().toString(QStringLiteral("yyyyMMdd-hhmmss"));
    QString candidate = base + QStringLiteral(".mdb");
    for (int i = 2; QFileInfo::exists(candidate) || QFileInfo::exists(candidate + QStringLiteral("-journal"));
         ++i)
        candidate = base + QStringLiteral("-%1.mdb").arg(i);
    return candidate;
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

QString DatabaseRestore::partFilesLockPath() const
{
    return m_dir + QStringLiteral(".dbrestore.lock");
}

bool DatabaseRestore::holdPartFiles()
{
    if (!m_lock)
        m_lock = std::make_unique<core::FileLock>(partFilesLockPath());
    if (m_lock->tryLock())
        return true;
    m_error = QStringLiteral("另一个恢复操作正在进行，请等它结束后再试。");
    return false;
}

void DatabaseRestore::releasePartFiles()
{
    if (m_lock && m_staged.isEmpty())
        m_lock->unlock();
}

bool DatabaseRestore::stage(const QString& source)
{
    discardStaged();
    m_error.clear();
    if (!holdPartFiles())
        return false;
    const QString part = workingPath() + kPartSuffix;
    if (!copyToPart(source, part, workingPath(), m_error)) {
        releasePartFiles();
        return false;
    }
    m_staged = part;
    return true;
}

bool DatabaseRestore::keepWorking()
{
    m_kept.clear();
    m_error.clear();
    if (!QDir().mkpath(backupFolder()) || !holdPartFiles())
        return false;
    const bool kept = keepWorkingLocked();
    releasePartFiles();
    return kept;
}

bool DatabaseRestore::keepWorkingLocked()
{
    // A name of its own: no earlier kept file is ever replaced.
    const QString kept = newKeptPath();
    if (!copyToPart(workingPath(), kept + kPartSuffix, kept, m_error))
        return false;
    if (!core::DurableFile::putInPlace(kept + kPartSuffix, kept, core::DurableFile::Existing::Keep)) {
        const int error = errno;
        m_error = core::FileError::writeMessage(kept, core::FileError::ofWrite(error, kept));
        QFile::remove(kept + kPartSuffix);
        return false;
    }
    m_kept = kept;
    return true;
}

bool DatabaseRestore::commit()
{
    // The working database is never replaced before its copy is complete.
    if (m_staged.isEmpty() || (hasWorking() && m_kept.isEmpty())) {
        discardStaged();
        return false;
    }
    const QString journal = workingPath() + QStringLiteral("-journal");
    QString movedJournal;
    if (QFileInfo::exists(journal)) {
        if (!m_kept.isEmpty()) {
            movedJournal = m_kept + QStringLiteral("-journal");
            if (!QFile::rename(journal, movedJournal))
                return false;
        } else if (!QFile::remove(journal)) {
            return false;
        }
    }
    if (!core::DurableFile::putInPlace(m_staged, workingPath())) {
        const int error = errno;
        m_error =
            core::FileError::writeMessage(workingPath(), core::FileError::ofWrite(error, workingPath()));
        discardStaged();
        if (!movedJournal.isEmpty())
            QFile::rename(movedJournal, journal);
        return false;
    }
    m_staged.clear();
    releasePartFiles();
    return true;
}

void DatabaseRestore::discardStaged()
{
    if (!m_staged.isEmpty())
        QFile::remove(m_staged);
    m_staged.clear();
    releasePartFiles();
}

void DatabaseRestore::removeLeftovers() const
{
    // Part files are written only under this lock: while another restore holds it, they are its own.
    core::FileLock lock(partFilesLockPath());
    if (!lock.tryLock())
        return;
    for (const QString& folder : {m_dir, backupFolder()}) {
        QDir dir(folder);
        for (const QString& name :
             dir.entryList({QStringLiteral("*") + kPartSuffix}, QDir::Files | QDir::Hidden))
            dir.remove(name);
    }
}

} // namespace restore
