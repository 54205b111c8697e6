#pragma once

#include <QString>

#include <memory>

class QLockFile;

namespace devices {

// The single-instance guard, the stand-in for the named mutex "Qvcar".
//
// A lock file in the system's temporary folder (QDir::tempPath()), named after the guard's name and the
// user id, so that it does not depend on the current directory: a second copy is refused whichever folder
// it is started from. The lock is a QLockFile: it records the holder's pid and also holds an flock() on
// the file, so a lock left behind by a crashed process (pid no longer running, or the machine rebooted)
// is taken over, while a live holder is never displaced.
class SingleInstance
{
public:
    explicit SingleInstance(const QString& name);
    ~SingleInstance(); // releases the lock when held
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // True when this guard now holds the lock (also when it held it already); false when another live
    // holder, in this process or another, has it. When the lock file cannot be made at all (temporary
    // folder not writable), a warning is logged and true is returned: the guard cannot prove that another
    // copy runs, and refusing with "already running" would be wrong.
    bool tryAcquire();
    bool isHeld() const;
    void release();

    QString name() const;
    QString lockFilePath() const;
    // The lock file used for a name: <temp>/wharftoll-<name>-<uid>.lock (characters other than letters,
    // digits, '-', '_' and '.' in the name become '_').
    static QString lockFilePathFor(const QString& name);

private:
    QString m_name;
    QString m_path;
    std::unique_ptr<QLockFile> m_lock;
    bool m_heldWithoutFile = false; // see tryAcquire()
};

} // namespace devices
