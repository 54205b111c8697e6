/*
 * Wraps SQLite's default VFS so that a test can fail a chosen write or sync, or put files back to
 * what a disk would hold after a power cut. Only files under one watched folder are tracked;
 * others pass straight on. Old bytes are saved before a write or truncation, a successful sync
 * forgets them, and cutPower() restores them together with files whose deletion was not yet
 * synced. The callbacks and the public calls share one State. install() comes first, then arm();
 * reset() gives a fresh start between runs.
 */
#include "faultvfs.h"

#include <QFile>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <sqlite3.h>
#include <string>
#include <unistd.h>
#include <vector>

namespace testsupport {

namespace {

// One stretch of a file that was overwritten or cut off since the last sync.
struct Undo
{
    sqlite3_int64 offset = 0;
    std::string bytes; // what the disk held there at the last sync
};

// What a power cut would take back from one file.
struct FileState
{
    // Bytes past this length were not on the disk at the last sync, so they need no undo entry.
    sqlite3_int64 syncedSize = 0;
    // Oldest first; stretches may overlap, which makes the order matter when they are put back.
    std::vector<Undo> undo;
};

// A deletion whose folder has not been synced: a power cut brings the file back.
struct PendingDelete
{
    std::string path;
    std::string content; // the file as the disk holds it after a power cut
};

struct State
{
    std::recursive_mutex mutex;
    sqlite3_vfs* real = nullptr;
    sqlite3_vfs vfs{};
    bool registered = false;
    std::string folder;
    std::map<std::string, FileState> files;
    std::vector<PendingDelete> deletes;
    // Writes and syncs of watched files since install() or reset(); `n` is compared with these.
    int writes = 0;
    int syncs = 0;
    bool armed = false;
    FaultVfs::At at = FaultVfs::At::Write;
    int n = 0;
    FaultVfs::Action action = FaultVfs::Action::PowerCut;
    bool persistent = true;
    bool failing = false; // a persistent full disk or I/O error is in force
    bool triggered = false;
    // Set by a power cut. Watched files then refuse opens, reads, writes, truncations, syncs and
    // deletes until reset() or install().
    bool dead = false;
};

State& state()
{
    // Lives until the program ends, as it must: SQLite keeps a pointer to the `vfs` inside it
    // while that is registered.
    static State s;
    return s;
}

// SQLite allocates the memory and sees only an sqlite3_file at its start, so `base` must stay the
// first member.
struct File
{
    sqlite3_file base;
    sqlite3_file* real;
    std::string path; // empty for files outside the watched folder and temporary files
    bool newJournal;  // its first sync also syncs its folder (unix VFS)
};

std::string folderOf(const std::string& path)
{
    // "/t/a.db" gives "/t" and a bare "a.db" gives ".".
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool watched(const char* path)
{
    const State& s = state();
    // SQLite passes a null name for temporary files. The folder ends in '/', so "/t/db/" takes in
    // "/t/db/x" but not "/t/db2/x".
    return path && !s.folder.empty() && std::strncmp(path, s.folder.c_str(), s.folder.size()) == 0;
}

std::string readWhole(const std::string& path)
{
    std::string out;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return out;
    char buf[65536];
    for (ssize_t r; (r = ::read(fd, buf, sizeof buf)) > 0;)
        out.append(buf, size_t(r));
    ::close(fd);
    return out;
}

void writeWhole(const std::string& path, const std::string& content)
{
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return;
    // write() may take fewer bytes than it was given, so the rest is offered again.
    for (size_t done = 0; done < content.size();) {
        const ssize_t w = ::write(fd, content.data() + done, content.size() - done);
        if (w <= 0)
            break;
        done += size_t(w);
    }
    ::close(fd);
}

// The file as the disk held it at its last sync.
void applyUndo(std::string& content, const FileState& fs)
{
    // Newest first, so that the oldest copy of a byte wins. If synced "AAAA" became "BBBB" and
    // then "CCCC", the list holds "AAAA", "BBBB"; going backwards, "AAAA" is written last.
    for (auto it = fs.undo.rbegin(); it != fs.undo.rend(); ++it) {
        const size_t end = size_t(it->offset) + it->bytes.size();
        // The file may have been truncated since the bytes were saved; replace() needs the offset
        // to exist.
        if (content.size() < end)
            content.resize(end, '\0');
        content.replace(size_t(it->offset), it->bytes.size(), it->bytes);
    }
    // Drops what was appended after the last sync.
    content.resize(size_t(fs.syncedSize), '\0');
}

// Every watched file back to what its last sync left, every unsynced delete undone.
void cutPower()
{
    State& s = state();
    for (const auto& [path, fs] : s.files) {
        // A file that is gone must be skipped, since writeWhole() would create it.
        if (::access(path.c_str(), F_OK) != 0)
            continue;
        // Without undo entries no synced byte has changed, so cutting off the appended tail is
        // enough.
        if (fs.undo.empty()) {
            if (::truncate(path.c_str(), fs.syncedSize) != 0) {
                // a file that cannot be cut back stays as it is
            }
            continue;
        }
        std::string content = readWhole(path);
        applyUndo(content, fs);
        writeWhole(path, content);
    }
    // These contents had their undo applied when the file was deleted.
    for (const PendingDelete& d : s.deletes)
        writeWhole(d.path, d.content);
    s.files.clear();
    s.deletes.clear();
    s.dead = true;
    s.triggered = true;
}

// The fault due at this write or sync, if any: SQLITE_OK when the call goes ahead.
int faultAt(FaultVfs::At at, int errorCode)
{
    State& s = state();
    int& count = at == FaultVfs::At::Write ? s.writes : s.syncs;
    // Counting comes before the tests, so the first call is number 1 and failed calls count as
    // well. With arm(Write, 3) the third write since the last reset fails.
    ++count;
    // A lasting fault hits only its own kind of call: after a failed write, syncs still go
    // through.
    if (s.failing && s.at == at)
        return errorCode;
    if (!s.armed || s.at != at || count != s.n)
        return SQLITE_OK;
    // The fault fires once; only `failing` makes it last.
    s.armed = false;
    s.triggered = true;
    switch (s.action) {
    case FaultVfs::Action::PowerCut:
        // Callers hold the state's mutex, which guards the maps that cutPower() walks and clears.
        cutPower();
        return SQLITE_IOERR;
    case FaultVfs::Action::Full:
        s.failing = s.persistent;
        return SQLITE_FULL;
    case FaultVfs::Action::IoError:
        s.failing = s.persistent;
        return errorCode;
    }
    return SQLITE_OK;
}

File* self(sqlite3_file* f)
{
    return reinterpret_cast<File*>(f);
}

int fileSize(File* f, sqlite3_int64* size)
{
    return f->real->pMethods->xFileSize(f->real, size);
}

// Finds the file's record or starts one. At first sight the present length counts as synced, so
// this has to run before the first change reaches the file; a new file starts at 0.
FileState& track(File* f)
{
    State& s = state();
    auto it = s.files.find(f->path);
    if (it == s.files.end()) {
        FileState fs;
        sqlite3_int64 size = 0;
        fileSize(f, &size);
        fs.syncedSize = size;
        it = s.files.emplace(f->path, fs).first;
    }
    return it->second;
}

// Remembers what a change of [offset, offset+amount) replaces of the synced part of the file.
void remember(File* f, sqlite3_int64 offset, sqlite3_int64 amount)
{
    FileState& fs = track(f);
    // Only the synced part can be lost. With 4096 bytes synced, a write of 200 at 4000 ends at
    // min(4200, 4096), so 96 bytes are saved; a write at 4096 saves none.
    const sqlite3_int64 end = std::min(offset + amount, fs.syncedSize);
    if (offset >= end)
        return;
    Undo u;
    u.offset = offset;
    u.bytes.assign(size_t(end - offset), '\0');
    f->real->pMethods->xRead(f->real, u.bytes.data(), int(end - offset), offset); // short reads zero-fill
    fs.undo.push_back(std::move(u));
}

int xClose(sqlite3_file* file)
{
    File* f = self(file);
    const int rc = f->real->pMethods ? f->real->pMethods->xClose(f->real) : SQLITE_OK;
    // xOpen built the string by placement new, and SQLite frees the block without running
    // destructors.
    f->path.~basic_string();
    return rc;
}

int xRead(sqlite3_file* file, void* buf, int amount, sqlite3_int64 offset)
{
    File* f = self(file);
    {
        std::lock_guard lock(state().mutex);
        if (state().dead && !f->path.empty())
            return SQLITE_IOERR_READ;
    }
    return f->real->pMethods->xRead(f->real, buf, amount, offset);
}

int xWrite(sqlite3_file* file, const void* buf, int amount, sqlite3_int64 offset)
{
    File* f = self(file);
    if (!f->path.empty()) {
        std::lock_guard lock(state().mutex);
        if (state().dead)
            return SQLITE_IOERR_WRITE;
        // Asked before anything is touched, so a failed write leaves the file and its undo list as
        // they were.
        if (const int rc = faultAt(FaultVfs::At::Write, SQLITE_IOERR_WRITE); rc != SQLITE_OK)
            return rc;
        // Must come before the real write, while the old bytes can still be read.
        remember(f, offset, amount);
    }
    return f->real->pMethods->xWrite(f->real, buf, amount, offset);
}

int xTruncate(sqlite3_file* file, sqlite3_int64 size)
{
    File* f = self(file);
    if (!f->path.empty()) {
        std::lock_guard lock(state().mutex);
        if (state().dead)
            return SQLITE_IOERR_TRUNCATE;
        sqlite3_int64 current = 0;
        fileSize(f, &current);
        // Only shrinking loses bytes: from 8192 to 4096 the range starts at 4096 and is 4096 long.
        // Truncations are not counted as writes.
        if (size < current)
            remember(f, size, current - size);
    }
    return f->real->pMethods->xTruncate(f->real, size);
}

int xSync(sqlite3_file* file, int flags)
{
    File* f = self(file);
    if (f->path.empty())
        return f->real->pMethods->xSync(f->real, flags);
    std::lock_guard lock(state().mutex);
    State& s = state();
    if (s.dead)
        return SQLITE_IOERR_FSYNC;
    // A failed sync returns before the undo list is cleared, so a later power cut still takes the
    // unsynced writes back.
    if (const int rc = faultAt(FaultVfs::At::Sync, SQLITE_IOERR_FSYNC); rc != SQLITE_OK)
        return rc;
    const int rc = f->real->pMethods->xSync(f->real, flags);
    if (rc != SQLITE_OK)
        return rc;
    // Only after the real sync succeeded is everything written so far out of a power cut's reach,
    // and the present length becomes the one to go back to.
    FileState& fs = track(f);
    fs.undo.clear();
    fileSize(f, &fs.syncedSize);
    if (f->newJournal) {
        // The unix VFS syncs the folder at a new journal's first sync: deletes there are on disk now.
        f->newJournal = false;
        const std::string folder = folderOf(f->path);
        std::erase_if(s.deletes, [&](const PendingDelete& d) { return folderOf(d.path) == folder; });
    }
    return rc;
}

int xFileSize(sqlite3_file* file, sqlite3_int64* size)
{
    return fileSize(self(file), size);
}

int xLock(sqlite3_file* file, int level)
{
    File* f = self(file);
    return f->real->pMethods->xLock(f->real, level);
}

int xUnlock(sqlite3_file* file, int level)
{
    File* f = self(file);
    return f->real->pMethods->xUnlock(f->real, level);
}

int xCheckReservedLock(sqlite3_file* file, int* out)
{
    File* f = self(file);
    return f->real->pMethods->xCheckReservedLock(f->real, out);
}

int xFileControl(sqlite3_file* file, int op, void* arg)
{
    File* f = self(file);
    return f->real->pMethods->xFileControl(f->real, op, arg);
}

int xSectorSize(sqlite3_file* file)
{
    File* f = self(file);
    return f->real->pMethods->xSectorSize(f->real);
}

int xDeviceCharacteristics(sqlite3_file* file)
{
    File* f = self(file);
    return f->real->pMethods->xDeviceCharacteristics(f->real);
}

// The shared-memory calls of WAL mode go straight on; they are neither counted nor made to fail.
int xShmMap(sqlite3_file* file, int page, int size, int extend, void volatile** out)
{
    File* f = self(file);
    return f->real->pMethods->xShmMap(f->real, page, size, extend, out);
}

int xShmLock(sqlite3_file* file, int offset, int n, int flags)
{
    File* f = self(file);
    return f->real->pMethods->xShmLock(f->real, offset, n, flags);
}

void xShmBarrier(sqlite3_file* file)
{
    File* f = self(file);
    f->real->pMethods->xShmBarrier(f->real);
}

int xShmUnmap(sqlite3_file* file, int deleteFlag)
{
    File* f = self(file);
    return f->real->pMethods->xShmUnmap(f->real, deleteFlag);
}

// Version 2: no memory-mapped reads, so that every read goes through xRead.
const sqlite3_io_methods kMethods = {2,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     nullptr,
                                     nullptr};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* file, int flags, int* outFlags)
{
    State& s = state();
    File* f = self(file);
    // SQLite calls xClose on a file whenever this is set, even after a failed open. It stays null
    // until the real open has succeeded.
    f->base.pMethods = nullptr;
    // The real VFS's handle lies directly behind this struct, in the room that install() asks for
    // through szOsFile.
    f->real = reinterpret_cast<sqlite3_file*>(f + 1);
    new (&f->path) std::string();
    f->newJournal = false;
    {
        std::lock_guard lock(s.mutex);
        // After a power cut the test has to call reset() before the database can be opened again.
        if (s.dead && watched(name)) {
            f->path.~basic_string();
            return SQLITE_CANTOPEN;
        }
        if (watched(name)) {
            f->path = name;
            // Only a journal or WAL opened with the create flag gets the folder sync that settles
            // pending deletes in xSync.
            f->newJournal =
                (flags & SQLITE_OPEN_CREATE) &&
                (flags & (SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL));
        }
    }
    const int rc = s.real->xOpen(s.real, name, f->real, flags, outFlags);
    if (rc != SQLITE_OK) {
        // A failed real open may still leave a handle that needs closing, and SQLite will not do
        // it because base.pMethods is null.
        if (f->real->pMethods)
            f->real->pMethods->xClose(f->real);
        f->path.~basic_string();
        return rc;
    }
    f->base.pMethods = &kMethods;
    return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int syncDir)
{
    State& s = state();
    if (watched(name)) {
        std::lock_guard lock(s.mutex);
        if (s.dead)
            return SQLITE_IOERR_DELETE;
        const std::string path = name;
        const std::string folder = folderOf(path);
        // The real VFS syncs the folder with this delete, which also settles earlier deletes
        // there, so none of them can come back.
        if (syncDir) {
            std::erase_if(s.deletes, [&](const PendingDelete& d) { return folderOf(d.path) == folder; });
        } else if (::access(name, F_OK) == 0) {
            PendingDelete d;
            d.path = path;
            // Read before the real delete below, then taken back to the last sync, because the
            // undo list goes away with the file's record.
            d.content = readWhole(path);
            if (auto it = s.files.find(path); it != s.files.end())
                applyUndo(d.content, it->second);
            // A file never synced since it was made is no file on the disk: nothing comes back.
            if (!d.content.empty())
                s.deletes.push_back(std::move(d));
        }
        // A new file of the same name must start with a record of its own, not with the old file's
        // synced size.
        s.files.erase(path);
    }
    return s.real->xDelete(s.real, name, syncDir);
}

int xAccess(sqlite3_vfs*, const char* name, int flags, int* out)
{
    return state().real->xAccess(state().real, name, flags, out);
}

int xFullPathname(sqlite3_vfs*, const char* name, int size, char* out)
{
    return state().real->xFullPathname(state().real, name, size, out);
}

void* xDlOpen(sqlite3_vfs*, const char* name)
{
    return state().real->xDlOpen(state().real, name);
}

void xDlError(sqlite3_vfs*, int size, char* out)
{
    state().real->xDlError(state().real, size, out);
}

void (*xDlSym(sqlite3_vfs*, void* handle, const char* symbol))(void)
{
    return state().real->xDlSym(state().real, handle, symbol);
}

void xDlClose(sqlite3_vfs*, void* handle)
{
    state().real->xDlClose(state().real, handle);
}

int xRandomness(sqlite3_vfs*, int size, char* out)
{
    return state().real->xRandomness(state().real, size, out);
}

int xSleep(sqlite3_vfs*, int micro)
{
    return state().real->xSleep(state().real, micro);
}

int xCurrentTime(sqlite3_vfs*, double* out)
{
    return state().real->xCurrentTime(state().real, out);
}

int xGetLastError(sqlite3_vfs*, int size, char* out)
{
    return state().real->xGetLastError ? state().real->xGetLastError(state().real, size, out) : 0;
}

int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* out)
{
    return state().real->xCurrentTimeInt64(state().real, out);
}

} // namespace

void FaultVfs::install(const QString& folder)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.registered) {
        sqlite3_initialize();
        // Looked up before the wrapper becomes the default, and only once: a later lookup could
        // find the wrapper itself, which would then call itself without end.
        s.real = sqlite3_vfs_find(nullptr);
        s.vfs.iVersion = 2;
        // SQLite allocates this much for each open file: this struct plus the real handle behind
        // it.
        s.vfs.szOsFile = int(sizeof(File)) + s.real->szOsFile;
        s.vfs.mxPathname = s.real->mxPathname;
        s.vfs.zName = "wharftoll-fault";
        s.vfs.xOpen = xOpen;
        s.vfs.xDelete = xDelete;
        s.vfs.xAccess = xAccess;
        s.vfs.xFullPathname = xFullPathname;
        s.vfs.xDlOpen = xDlOpen;
        s.vfs.xDlError = xDlError;
        s.vfs.xDlSym = xDlSym;
        s.vfs.xDlClose = xDlClose;
        s.vfs.xRandomness = xRandomness;
        s.vfs.xSleep = xSleep;
        s.vfs.xCurrentTime = xCurrentTime;
        s.vfs.xGetLastError = xGetLastError;
        s.vfs.xCurrentTimeInt64 = xCurrentTimeInt64;
        s.registered = true;
    }
    // The 1 makes it the default, so connections opened from now on without naming a VFS go
    // through it.
    sqlite3_vfs_register(&s.vfs, 1);
    s.folder = QFile::encodeName(folder).toStdString();
    if (!s.folder.empty() && s.folder.back() != '/')
        s.folder += '/';
    s.files.clear();
    s.deletes.clear();
    s.writes = s.syncs = 0;
    s.armed = s.failing = s.triggered = s.dead = false;
}

void FaultVfs::uninstall()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    if (!s.registered)
        return;
    sqlite3_vfs_unregister(&s.vfs);
    sqlite3_vfs_register(s.real, 1);
    // With no folder nothing is watched, but a file still open keeps its path and so stays
    // tracked.
    s.folder.clear();
}

// Clears records, counts and faults but keeps the folder and the registration. Whatever a file
// holds when it is next changed then counts as synced.
void FaultVfs::reset()
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    s.files.clear();
    s.deletes.clear();
    s.writes = s.syncs = 0;
    s.armed = s.failing = s.triggered = s.dead = false;
}

void FaultVfs::arm(At at, int n, Action action, bool persistent)
{
    State& s = state();
    std::lock_guard lock(s.mutex);
    // The counts run on from the last reset: after 10 writes, n = 12 means the second write from
    // now, and an n of 10 or less is not reached.
    s.armed = true;
    s.at = at;
    s.n = n;
    s.action = action;
    s.persistent = persistent;
}

void FaultVfs::powerCut()
{
    // Cuts at once, with no fault armed; triggered() and dead() are true afterwards.
    std::lock_guard lock(state().mutex);
    cutPower();
}

int FaultVfs::writes()
{
    return state().writes;
}

int FaultVfs::syncs()
{
    return state().syncs;
}

bool FaultVfs::triggered()
{
    return state().triggered;
}

bool FaultVfs::dead()
{
    return state().dead;
}

} // namespace testsupport
