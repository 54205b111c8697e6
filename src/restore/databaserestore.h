#pragma once

#include <QString>

#include <memory>

class QSaveFile;

namespace restore {

// The program directory, the station folder, found as the station program finds it: the folder named by
// the environment variable WHARFTOLL_HOME; else, for the installed program (read-only under /usr), the
// user's station folder $XDG_DATA_HOME/wharftoll/; else the folder of the running program. Ends with '/'.
QString programDir();

// The file work of a restore: puts a chosen station database in the place of the working database
// ProjData.mdb of a program directory, after keeping the file it replaces as BakData/old.mdb.
//
// Nothing is removed before its replacement is complete: the source is first copied beside the working
// database under a temporary name (stage), the working database is then copied to BakData/old.mdb the
// same way (keepWorking), and only then is the staged copy renamed over the working database (commit).
// A failure at any step leaves the working database as it was. One object serves one restore; a staged
// copy that is not committed is removed when the object goes.
class DatabaseRestore
{
public:
    // What stands in the way of restoring from a file.
    enum class Source {
        Usable,
        Missing,     // no such file
        Unreadable,  // a folder, or a file that cannot be read through
        NotDatabase, // not an SQLite database holding the station's tables
        WorkingFile  // the working database itself
    };

    explicit DatabaseRestore(const QString& programDir);
    ~DatabaseRestore();
    DatabaseRestore(const DatabaseRestore&) = delete;
    DatabaseRestore& operator=(const DatabaseRestore&) = delete;

    QString workingPath() const;  // program directory + "ProjData.mdb"
    QString backupFolder() const; // program directory + "BakData/"
    QString keptPath() const;     // program directory + "BakData/old.mdb"
    static QString keptFileName();

    // The path is used as given; a relative one is taken relative to the current directory.
    Source checkSource(const QString& path) const;
    bool hasWorking() const;
    // True while the working database is held by another program: the station program is still
    // running (its single-instance lock is taken), or a connection holds an SQLite lock on the file.
    // Taking the exclusive lock also lets SQLite roll back a transaction left unfinished in the file.
    bool workingInUse() const;

    // Copies the source under a temporary name beside the working database. False when it cannot be
    // read through or written.
    bool stage(const QString& source);
    // Copies the working database to BakData/old.mdb (creating BakData when missing), replacing the
    // previous copy only once the new one is complete and on disk. False when no complete copy exists.
    bool keepWorking();
    // Renames the staged copy over the working database. A rollback journal of the working database
    // goes with its kept copy (or is dropped when no working database was there), so that it is never
    // applied to the new file. False, with the working database as it was, when that cannot be done.
    bool commit();

    // The lock file of the station program's single-instance guard; tests name another one (an empty
    // name restores the guard's own).
    static QString instanceLockFile();
    static void setInstanceLockFile(const QString& path);

private:
    QString m_dir;
    std::unique_ptr<QSaveFile> m_staged;
    bool m_keptNow = false;
};

} // namespace restore
