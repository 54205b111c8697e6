#pragma once

#include <QString>

namespace core {

// An exclusive lock on a file, held through flock(): the system lets go of it the moment the last
// process holding it ends, however it ends, so a killed holder never leaves a lock that outlives it
// (the file's contents mean nothing; an empty file left behind is no lock). Taken by one object at a
// time, within a process as between processes. The lock file is removed when the holder lets go; a
// holder that was killed leaves it, empty and free, for the next one to take.
class FileLock
{
public:
    explicit FileLock(const QString& path);
    ~FileLock();
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    // Takes the lock, waiting up to `waitMs` for another holder to let go (a process that was just
    // killed takes a moment to end); true when this object holds it (also when it already did). False
    // when another holds it still, or when the file cannot be created (errno says why).
    bool tryLock(int waitMs = 0);
    void unlock();
    bool isLocked() const { return m_fd >= 0; }
    QString path() const { return m_path; }
    // The descriptor that holds the lock, -1 when not locked. A child process that inherits it holds
    // the lock together with this one: it stays taken until both have ended or let go.
    int descriptor() const { return m_fd; }

private:
    bool takeOnce();

    QString m_path;
    int m_fd = -1;
};

} // namespace core
