#include "core/durablefile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <cerrno>
#include <cstdio>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace core {

namespace {
#ifdef Q_OS_UNIX
bool syncPath(const QString& path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    const int saved = errno;
    ::close(fd);
    errno = saved;
    return ok;
}
#endif
} // namespace

bool DurableFile::syncFile(const QString& path)
{
#ifdef Q_OS_UNIX
    return syncPath(path, O_RDONLY);
#else
    QFile f(path);
    return f.open(QIODevice::ReadWrite) && f.flush();
#endif
}

bool DurableFile::syncFolder(const QString& dir)
{
#ifdef Q_OS_UNIX
    return syncPath(dir.isEmpty() ? QStringLiteral(".") : dir, O_RDONLY | O_DIRECTORY);
#else
    Q_UNUSED(dir);
    return true;
#endif
}

bool DurableFile::syncFolderOf(const QString& path)
{
    return syncFolder(QFileInfo(path).absolutePath());
}

bool DurableFile::commit(QSaveFile& file)
{
    errno = 0;
    // Flushed first: QSaveFile renames a file whose last buffered write the disk refused, so the
    // flush's failure is the only word of it.
    if (!file.flush()) {
        const int error = errno;
        file.cancelWriting();
        file.commit();
        errno = error;
        return false;
    }
    if (!file.commit())
        return false;
    syncFolderOf(file.fileName());
    return true;
}

bool DurableFile::putInPlace(const QString& from, const QString& to, Existing existing)
{
    if (!syncFile(from))
        return false;
    const QByteArray source = QFile::encodeName(from);
    const QByteArray target = QFile::encodeName(to);
#ifdef Q_OS_UNIX
    if (existing == Existing::Keep) {
        // A second name first, then the first one goes: an existing target is never touched.
        if (::link(source.constData(), target.constData()) != 0) {
            // A file system without hard links (a memory stick): the name is looked at first.
            if (errno != EPERM && errno != EOPNOTSUPP && errno != ENOSYS)
                return false;
            if (QFileInfo::exists(to) || QFileInfo(to).isSymLink()) {
                errno = EEXIST;
                return false;
            }
            if (std::rename(source.constData(), target.constData()) != 0)
                return false;
        } else if (::unlink(source.constData()) != 0) {
            const int saved = errno;
            ::unlink(target.constData());
            errno = saved;
            return false;
        }
    } else if (std::rename(source.constData(), target.constData()) != 0) {
        return false;
    }
#else
    if (existing == Existing::Replace)
        QFile::remove(to);
    if (!QFile::rename(from, to))
        return false;
#endif
    const QString fromDir = QFileInfo(from).absolutePath();
    const QString toDir = QFileInfo(to).absolutePath();
    // The file has its name now: a folder that refuses to be synced does not undo that.
    syncFolder(toDir);
    if (fromDir != toDir)
        syncFolder(fromDir);
    return true;
}

} // namespace core
