#pragma once

#include "store/accessimport.h"

#include <QString>
#include <QStringList>

namespace store {

// An import of an older Access file whose reading runs in a child process: mdbtools' library reads
// the old file there, so that a damaged file that makes it crash ends that process only, and the
// import then fails with a message saying so. The child is the import command ("wharftoll-import
// --part"), which writes the verified new database under its part name and reports the summary as
// JSON lines; this side gives the parts their names, exactly as AccessImport::run() and replace() do.
//
// While an import runs, this side and its child hold a lock in the target's folder (a file lock that
// the system frees when both have ended, however they ended); the child is killed when this side dies,
// so a killed import leaves neither a reader running on nor a locked folder. Before an import starts,
// the part files that an import ended by force left in that folder are removed. The database password
// goes to the child through its standard input, never its command line.
class ImportProcess
{
public:
    // As AccessImport::run() and replace(); progress is reported as the child reads each table.
    static ImportSummary run(const QString& oldPath, const QString& newPath, const QString& databasePassword,
                             const AccessImport::Progress& progress = {}, const ImportOptions& options = {});
    static ImportSummary replace(const QString& path, const QString& databasePassword,
                                 const AccessImport::Progress& progress = {},
                                 const ImportOptions& options = {});
    // Removes the leftovers of a killed import in a folder unless an import is running into it now.
    static void removeLeftovers(const QString& folder);

    // The import command run as the child: WHARFTOLL_IMPORT_PROGRAM when set (tests), else the
    // "wharftoll-import" beside the running program, else the one in the program directory.
    static QString program();
    // The child's side: reads the password from standard input, imports `oldPath` into `target`'s
    // part files and writes progress, then the summary or the error, to standard output. The exit code.
    static int childMain(const QString& oldPath, const QString& target, const ImportOptions& options);
};

} // namespace store
