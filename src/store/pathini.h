#pragma once

#include <QString>
#include <optional>

namespace store {

// The start-up file Path.INI in the program directory: GBK text, CR LF lines,
// line 1 "[数据库路径]" (never read), line 2 the database path.
class PathIni
{
public:
    // Largest start-up file read, in bytes: two lines, the second a path.
    static constexpr qint64 MaxFileSize = 8 * 1024;

    static QString filePath();
    // Line 2 as stored; nothing when the file is missing, unreadable or has fewer than two lines.
    // Throws core::Error, with the message to show, when Path.INI is no regular file (a
    // device, a pipe, a folder) or is larger than MaxFileSize.
    static std::optional<QString> readDatabaseLine();
    // Writes "[数据库路径]" and the path, nothing else. Throws core::Error when the text
    // cannot be written in GBK or the file cannot be replaced.
    static void write(const QString& databaseLine);
    // "ProjData.mdb" exactly stands for ProjData.mdb in the program directory; any other relative
    // path is relative to the current directory; an absolute path stays.
    static QString resolve(const QString& databaseLine);
};

} // namespace store
