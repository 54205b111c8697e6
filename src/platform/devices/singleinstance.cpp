#include "devices/singleinstance.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QLockFile>
#include <QtDebug>

#include <unistd.h>

namespace devices {

namespace {

QString sanitized(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const bool plain = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') ||
                           c == u'-' || c == u'_' || c == u'.';
        out += plain ? c : QChar(u'_');
    }
    return out;
}

// A lock file whose content cannot be read (a crash between creating and filling it) is never judged
// stale by QLockFile when the stale time is 0. Such a file older than this is removed, which still
// requires taking its flock(), so a live holder keeps it.
constexpr qint64 UnreadableLockAgeMs = 5000;

} // namespace

SingleInstance::SingleInstance(const QString& name) : m_name(name), m_path(lockFilePathFor(name)) {}

SingleInstance::~SingleInstance()
{
    release();
}

QString SingleInstance::lockFilePathFor(const QString& name)
{
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("wharftoll-%1-%2.lock").arg(sanitized(name)).arg(::getuid()));
}

bool SingleInstance::isHeld() const
{
    return m_heldWithoutFile || (m_lock && m_lock->isLocked());
}

void SingleInstance::release()
{
    if (m_lock)
        m_lock->unlock();
    m_lock.reset();
    m_heldWithoutFile = false;
}

bool SingleInstance::tryAcquire()
{
    if (isHeld())
        return true;
    m_lock = std::make_unique<QLockFile>(m_path);
    // Stale only when the recorded process is gone (or the machine rebooted), never because of age:
    // the program holds the lock for the whole run.
    m_lock->setStaleLockTime(0);
    if (m_lock->tryLock(0))
        return true;

    switch (m_lock->error()) {
    case QLockFile::LockFailedError: {
        qint64 pid = 0;
        QString host, app;
        const QFileInfo info(m_path);
        if (!m_lock->getLockInfo(&pid, &host, &app) && info.exists() &&
            info.lastModified().msecsTo(QDateTime::currentDateTime()) > UnreadableLockAgeMs) {
            if (m_lock->removeStaleLockFile() && m_lock->tryLock(0))
                return true;
        }
        m_lock.reset();
        return false;
    }
    case QLockFile::PermissionError:
    case QLockFile::UnknownError:
    default:
        qWarning("SingleInstance: cannot create the lock file %ls; running without the guard",
                 qUtf16Printable(m_path));
        m_lock.reset();
        m_heldWithoutFile = true;
        return true;
    }
}

QString SingleInstance::name() const
{
    return m_name;
}

QString SingleInstance::lockFilePath() const
{
    return m_path;
}

} // namespace devices
