#pragma once

#include <QString>

#include <memory>

namespace core {
class FileLock;
}

namespace restore {

// The program directory, the station folder, found as the station program finds it: the folder named by
// the environment variable WHARFTOLL_HOME; else, for the installed program (read-only under /usr), the
// user's station folder $XDG_DATA_HOME/wharftoll/; else the folder of the running program. Ends with '/'.
QString programDir();

// The file work of a restore: puts a chosen station database in the place of the working database
// ProjData.mdb of a program directory, after keeping the file it replaces in BakData under a name of
// its own, "ProjData-replaced-yyyyMMdd-hhmmss.mdb" with the time of the restore: no restore ever
// replaces a file an earlier one kept, and restoring a kept file undoes the restore that kept it.
//
// Nothing is removed before its replacement is complete: the source is first copied beside the working
// database under a part name, "ProjData.mdb.restore.part" (stage), the working database is then copied into
// BakData the same way (keepWorking), and only then is the staged copy renamed over the working database
// (commit); each file takes its name durably (synced, renamed, its folder synced). A failure at any step
// leaves the working database as it was. One object serves one restore; a staged copy that is not committed
// is removed when the object goes.
class DatabaseRestore
{
public:
    // What stands in the way of restoring from a file.
    enum class Source {
        Usable,
        Missing,     // no such file
        Unreadable,  // a folder, or a file that cannot be read through
        NotDatabase, // not an SQLite database holding the station's tables
        Damaged,     // a station database that fails the engine's full check, or has lost tables
        WorkingFile  // the working database itself
    };

    explicit DatabaseRestore(const QString& programDir);
    ~DatabaseRestore();
    DatabaseRestore(const DatabaseRestore&) = delete;
    DatabaseRestore& operator=(const DatabaseRestore&) = delete;

    QString workingPath() const;  // program directory + "ProjData.mdb"
    QString backupFolder() const; // program directory + "BakData/"
    // The copy of the working database this restore kept; empty before keepWorking().
    QString keptPath() const;
    // Why the last stage(), keepWorking() or commit() failed, in words; empty when it is not known.
    QString lastError() const;

    // The path is used as given; a relative one is taken relative to the current directory. Runs the
    // engine's full check of the file, which takes a few seconds for a large one.
    Source checkSource(const QString& path) const;
    bool hasWorking() const;
    // True while the working database is held by another program: the station program is still
    // running (its single-instance lock is taken), or a connection holds an SQLite lock on the file.
    // Taking the exclusive lock also lets SQLite roll back a transaction left unfinished in the file.
    bool workingInUse() const;

    // Copies the source under a temporary name beside the working database. False when it cannot be
    // read through or written.
    bool stage(const QString& source);
    // Copies the working database into BakData (made when missing) under a new name. False when no
    // complete copy exists.
    bool keepWorking();
    // Renames the staged copy over the working database. A rollback journal of the working database
    // goes with its kept copy (or is dropped when no working database was there), so that it is never
    // applied to the new file. False, with the working database as it was and the staged copy gone,
    // when that cannot be done.
    bool commit();

    // Removes the part files ("*.restore.part") that a restore ended by force left in the program
    // directory and in BakData, unless a restore is at work there now: a restore writes its part files
    // holding a lock in the program directory (".dbrestore.lock", freed by the system the moment its
    // holder ends, however it ends) from stage() until the staged copy is committed or discarded, and
    // for the whole of keepWorking(); a second restore there meanwhile fails at stage() or keepWorking().
    // The restore program calls it at its start.
    void removeLeftovers() const;

    // The lock file of the station program's single-instance guard; tests name another one (an empty
    // name restores the guard's own).
    static QString instanceLockFile();
    static void setInstanceLockFile(const QString& path);

private:
    QString m_dir;
    QString newKeptPath() const;

    void discardStaged();
    QString partFilesLockPath() const;
    bool holdPartFiles();
    // Lets go of the lock once no part file of this restore is left.
    void releasePartFiles();
    bool keepWorkingLocked();

    QString m_staged; // the staged copy's part file
    QString m_kept;
    QString m_error;
    std::unique_ptr<core::FileLock> m_lock;
};

} // namespace restore
