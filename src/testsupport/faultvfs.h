#pragma once

#include <QString>

namespace testsupport {

// A SQLite VFS over the default one that fails on purpose, as SQLite's own crash and I/O error
// tests do. Installed as the default VFS, it serves every connection opened afterwards: the Qt
// driver's as well as the engine's own (both use the system's libsqlite3).
//
// For each file under the watched folder it keeps what the disk would lose at a power cut: the bytes
// each write since the file's last sync replaced, the size at that sync, and the files deleted
// without their folder being synced since (a rollback journal deleted at a commit comes back after a
// power cut unless the folder was synced). Writes and syncs are counted; at a chosen one it can
// - cut the power: every write not yet synced is undone on the disk, every unsynced delete is undone,
//   and from then on every read, write, sync, delete and open fails, as if the program had stopped;
// - fail the write (or sync) with SQLITE_FULL or SQLITE_IOERR, once or from then on (a full disk).
// Renames and files written without SQLite are outside it.
class FaultVfs
{
public:
    enum class At { Write, Sync };
    enum class Action { PowerCut, Full, IoError };

    // Registers the VFS as the default (once per process) and watches files under `folder`; counting
    // starts at zero, no fault armed.
    static void install(const QString& folder);
    // Puts the previous default VFS back; connections opened meanwhile must be closed first.
    static void uninstall();
    // Forgets counts, armed faults and recorded writes; the disk stays as it is.
    static void reset();

    // Arms a fault at the n-th (1-based, counted from the last reset) write or sync of a watched file.
    // A full disk or an I/O error stays until reset() when `persistent`.
    static void arm(At at, int n, Action action, bool persistent = true);
    // Cuts the power now.
    static void powerCut();

    static int writes();
    static int syncs();
    // True once the armed fault was hit (or the power was cut).
    static bool triggered();
    // True after a power cut, until reset().
    static bool dead();
};

} // namespace testsupport
