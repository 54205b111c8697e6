/*
 * Reduces system error numbers and SQLite result codes to one small set of problems, and words a
 * problem as a sentence for the user. fromSqlite() consults fromErrno() where the engine's code
 * alone is too vague, and ofWrite() falls back to diagnose(), which looks at the disk, when the
 * number says nothing useful. The resulting Problem is worded by message(), directly or through
 * writeMessage(). No state is kept here, so the caller has to save errno before another call
 * changes it.
 */
#include "core/fileerror.h"

#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>
#include <cerrno>

namespace core {

namespace {
// SQLite's primary result codes, fixed by its interface.
constexpr int kSqlitePerm = 3;
constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteReadOnly = 8;
constexpr int kSqliteIoErr = 10;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteFull = 13;
constexpr int kSqliteCantOpen = 14;
constexpr int kSqliteTooBig = 18;
constexpr int kSqliteNoLfs = 22;
constexpr int kSqliteAuth = 23;
constexpr int kSqliteNotADb = 26;
} // namespace

FileError::Problem FileError::fromErrno(int error)
{
    switch (error) {
    case 0:
        return Problem::None;
    case ENOSPC:
#ifdef EDQUOT
    case EDQUOT:
#endif
        return Problem::DiskFull;
    case EFBIG:
        return Problem::TooLarge;
    case EACCES:
    case EPERM:
        return Problem::NoPermission;
    case EROFS:
        return Problem::ReadOnly;
    case EBUSY:
    case ETXTBSY:
    case EAGAIN:
        return Problem::InUse;
    case ENOENT:
    case ENOTDIR:
        return Problem::NotFound;
    case EISDIR:
        return Problem::IsFolder;
    case ENAMETOOLONG:
        return Problem::NameTooLong;
    case EIO:
        return Problem::IoError;
    default:
        return Problem::Other;
    }
}

FileError::Problem FileError::fromSqlite(int resultCode, int systemErrno)
{
    // Worked out before the switch because three of the codes below let the system's error refine
    // or replace the engine's answer.
    const Problem system = fromErrno(systemErrno);
    // An extended code keeps its primary code in the low byte: 778 is 3 * 256 + 10, so the mask
    // leaves 10, kSqliteIoErr.
    switch (resultCode & 0xff) {
    case kSqliteFull:
        return Problem::DiskFull;
    case kSqliteBusy:
    case kSqliteLocked:
        return Problem::InUse;
    case kSqliteReadOnly:
        // EACCES or EPERM beside this code means that missing rights, not a read-only disk,
        // stopped the write.
        return system == Problem::NoPermission ? system : Problem::ReadOnly;
    case kSqlitePerm:
    case kSqliteAuth:
        return Problem::NoPermission;
    case kSqliteCorrupt:
    case kSqliteNotADb:
        return Problem::Damaged;
    case kSqliteTooBig:
    case kSqliteNoLfs:
        return Problem::TooLarge;
    case kSqliteIoErr:
    case kSqliteCantOpen:
        // The system's error says what the disk did; without one, a failing disk.
        if (system != Problem::None && system != Problem::Other)
            return system;
        return (resultCode & 0xff) == kSqliteIoErr ? Problem::IoError : Problem::Other;
    default:
        return Problem::Other;
    }
}

// The first test that fits decides, so their order matters: a read-only disk is tested before the
// rights, because files on it may look unwritable as well. A file that does not exist yet is no
// problem in itself; only its folder has to exist.
FileError::Problem FileError::diagnose(const QString& path)
{
    const QFileInfo file(path);
    const QFileInfo folder(file.absolutePath());
    if (!folder.exists() || !folder.isDir())
        return Problem::NotFound;
    if (file.isDir())
        return Problem::IsFolder;
    const QStorageInfo storage(folder.absoluteFilePath());
    if (storage.isValid() && storage.isReadOnly())
        return Problem::ReadOnly;
    if ((file.exists() && !file.isWritable()) || !folder.isWritable())
        return Problem::NoPermission;
    if (storage.isValid() && storage.bytesAvailable() == 0)
        return Problem::DiskFull;
    return Problem::Other;
}

FileError::Problem FileError::ofWrite(int error, const QString& path)
{
    const Problem p = fromErrno(error);
    // None falls through as well as Other: after a failed write, an error number of 0 only means
    // that no reason was recorded. ENOSPC thus returns DiskFull at once, while 0 goes on to
    // diagnose().
    if (p != Problem::None && p != Problem::Other)
        return p;
    return diagnose(path);
}

QString FileError::text(Problem problem)
{
    switch (problem) {
    case Problem::None:
        return QString();
    case Problem::DiskFull:
        return QStringLiteral("磁盘已满");
    case Problem::TooLarge:
        return QStringLiteral("文件超出了磁盘或系统允许的大小");
    case Problem::NoPermission:
        return QStringLiteral("没有写入权限");
    case Problem::ReadOnly:
        return QStringLiteral("磁盘或文件是只读的");
    case Problem::InUse:
        return QStringLiteral("文件被占用");
    case Problem::NotFound:
        return QStringLiteral("文件或文件夹不存在");
    case Problem::IsFolder:
        return QStringLiteral("已有同名的文件夹");
    case Problem::NameTooLong:
        return QStringLiteral("文件名太长");
    case Problem::Damaged:
        return QStringLiteral("文件已损坏");
    case Problem::IoError:
        return QStringLiteral("磁盘读写出错");
    case Problem::Other:
        break;
    }
    return QStringLiteral("写入时出错");
}

QString FileError::writeMessage(const QString& path, Problem problem, const QString& detail, const QString& what)
{
    return message(QStringLiteral("无法写入") + what, path, problem, detail);
}

QString FileError::message(const QString& failed, const QString& path, Problem problem, const QString& detail)
{
    // The three-argument arg() fills the places in a single pass, so a path that itself contains
    // "%1" is left as it is.
    QString m = QStringLiteral("%1“%2”：%3").arg(failed, QDir::toNativeSeparators(path), text(problem));
    const QString d = detail.trimmed();
    if (!d.isEmpty() && d != QLatin1String("Unknown error") && d != text(problem))
        m += QStringLiteral("（%1）").arg(d);
    return m + QStringLiteral("。");
}

} // namespace core
