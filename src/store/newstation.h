#pragma once

#include <QString>

namespace store {

// A new station: the database made from the shipped schema and seed rows, and the station folder.
class NewStation
{
public:
    // Makes a database file at `path` from the schema; refuses (throws) when the file exists.
    // The administrator account gets `adminPassword`, hashed; empty means "no password yet".
    // The file appears complete or not at all.
    static void createDatabase(const QString& path, const QString& adminPassword = QString());
    // Lays out a station folder: BakData/, images/, Path.INI naming "ProjData.mdb", ProjData.mdb,
    // and the ticket templates copied from `templatesDir` when given. Nothing existing is overwritten.
    static void layout(const QString& dir, const QString& adminPassword = QString(),
                       const QString& templatesDir = QString());
    // The first start of an installed station: lays out the station folder `dir` when it does not
    // exist yet (or is empty), in a folder beside it that takes the final name only once complete, so that a
    // failed or interrupted first start leaves nothing half made. Returns true when it made the folder.
    static bool layoutOnce(const QString& dir, const QString& adminPassword, const QString& templatesDir);
    static QString schemaScript();
    static QString seedScript();
};

} // namespace store
