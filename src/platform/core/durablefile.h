#pragma once

#include <QString>

class QSaveFile;

namespace core {

// How a finished file takes its final name so that a power cut cannot lose it: its contents are
// synced to the disk, it is renamed, and the folder is synced so that the rename itself is kept.
// Every file the station finishes under a temporary name (backups, imports, restores, exports)
// goes through putInPlace().
class DurableFile
{
public:
    enum class Existing { Replace, Keep };

    // Renames `from` to `to` durably. With Existing::Keep an existing `to` is never replaced (the
    // call fails with EEXIST). False on failure, with errno telling why and `from` left where it was.
    static bool putInPlace(const QString& from, const QString& to, Existing existing = Existing::Replace);
    // Commits a file written through QSaveFile (which syncs it and renames it into place) and syncs
    // the folder. False, errno set where the system said why, when the commit failed.
    static bool commit(QSaveFile& file);
    // Writes what the file holds to the disk; false (errno set) when it cannot be opened or synced.
    static bool syncFile(const QString& path);
    // Writes a folder's entries (renames, new and removed files) to the disk.
    static bool syncFolder(const QString& dir);
    static bool syncFolderOf(const QString& path);
};

} // namespace core
