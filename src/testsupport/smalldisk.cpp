/*
 * Mounts a size-limited tmpfs over a temporary folder and keeps either the mounted flag or the
 * reason for failure. The paths exist in both cases, so isMounted() has to be asked before a test
 * relies on the limit.
 */
#include "smalldisk.h"

#include <QFile>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_LINUX
#include <sys/mount.h>
#endif

namespace testsupport {

SmallDisk::SmallDisk(int kilobytes)
{
#ifdef Q_OS_LINUX
    // For 64 kilobytes this gives "size=64k,mode=0777"; the mode lets other users write there too.
    const QByteArray options = QByteArray("size=") + QByteArray::number(kilobytes) + "k,mode=0777";
    if (::mount("tmpfs", QFile::encodeName(m_dir.path()).constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                options.constData()) == 0)
        m_mounted = true;
    else
        m_error =
            QStringLiteral("cannot mount a tmpfs: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
#else
    Q_UNUSED(kilobytes);
    m_error = QStringLiteral("no tmpfs on this system");
#endif
}

SmallDisk::~SmallDisk()
{
#ifdef Q_OS_LINUX
    // Detaching works even while files are still open, and must come before m_dir removes the
    // folder beneath.
    if (m_mounted)
        ::umount2(QFile::encodeName(m_dir.path()).constData(), MNT_DETACH);
#endif
}

bool SmallDisk::isMounted() const
{
    return m_mounted;
}

QString SmallDisk::path() const
{
    return m_dir.path() + QLatin1Char('/');
}

QString SmallDisk::file(const QString& name) const
{
    return path() + name;
}

QString SmallDisk::error() const
{
    return m_error;
}

} // namespace testsupport
