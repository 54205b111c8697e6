#pragma once

#include <QString>

namespace core {

// What went wrong with a file, in the station's words. One mapping for every write error the
// station shows: the engine's (SQLite's codes) and the file writers' (the system's error numbers).
class FileError
{
public:
    enum class Problem {
        None,
        DiskFull,     // 磁盘已满
        TooLarge,     // the file system's or the system's limit on a file's size
        NoPermission, // 没有写入权限
        ReadOnly,     // the disk or the file is read-only
        InUse,        // 文件被占用: locked or held by another program
        NotFound,     // the file or its folder does not exist
        IsFolder,     // a folder stands where the file should be
        NameTooLong,
        Damaged, // the file is damaged or not of the expected kind
        IoError, // the disk failed to read or write
        Other
    };

    // The problem a system error number stands for.
    static Problem fromErrno(int error);
    // The problem an SQLite result code stands for (primary or extended); `systemErrno`, the
    // system's error of the engine's last failing call, tells the disk's problems apart.
    static Problem fromSqlite(int resultCode, int systemErrno = 0);
    // When the error number says nothing useful: the problem found from the file and its folder as
    // they stand now (free space, rights, a folder in the way). Other when nothing is found.
    static Problem diagnose(const QString& path);
    // The problem of a failed write to `path`: the error number when it says something, else
    // diagnose().
    static Problem ofWrite(int error, const QString& path);

    // "磁盘已满", "没有写入权限", "文件被占用", ...
    static QString text(Problem problem);
    // The whole message: "无法写入<what>“<path>”：<problem>（<detail>）". The detail (the engine's or
    // the system's own text) is left out when empty or when it says nothing more.
    static QString writeMessage(const QString& path, Problem problem, const QString& detail = QString(),
                                const QString& what = QStringLiteral("文件"));
    // The same with another beginning: "<failed>“<path>”：<problem>（<detail>）。"
    static QString message(const QString& failed, const QString& path, Problem problem,
                           const QString& detail = QString());
};

} // namespace core
