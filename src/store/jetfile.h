#pragma once

#include "jet/error.h"
#include "store/jetvalue.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <memory>

namespace store {

// A file that cannot be read or imported as an older Access database; the message is for the user.
class ImportError : public jet::Error
{
public:
    using jet::Error::Error;
};

// What the first page of an Access (Jet) file says about it, read without changing the file.
struct JetHeader
{
    int version = -1; // 0 Jet 3, 1 Jet 4, 2 and above the formats of Access 2007 and later
    int pageSize = 0; // 2048 for Jet 3, 4096 otherwise
    qint64 fileSize = 0;
    bool encoded = false; // pages encoded with the file's key; the reader decodes them
    QString password;     // the database password, empty when the file has none

    // True when the file starts as an Access database does ("Standard Jet DB" / "Standard ACE DB").
    static bool looksLikeAccess(const QString& path);
    // Throws ImportError when the file is missing, unreadable, no Access database or not whole pages.
    static JetHeader read(const QString& path);
};

struct JetColumn
{
    QString name;
    int type = 0;
    bool autoNumber = false;
    // The column's kind in words, for reports: "文本", "数字", "日期/时间", ...
    QString typeName() const;
};

// The rows of one table, read page by page: memory stays the same whatever the number of rows.
class JetTable
{
public:
    ~JetTable();
    JetTable(const JetTable&) = delete;
    JetTable& operator=(const JetTable&) = delete;

    QString name() const;
    const QList<JetColumn>& columns() const;
    // The number of rows the table's definition records.
    qint64 declaredRows() const;
    // Reads the next row, one value per column; false after the last row. Throws ImportError when the
    // file's pages cannot be read as rows.
    bool next(QList<JetValue>& values);

private:
    friend class JetFile;
    struct Impl;
    explicit JetTable(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// Pages of a file that its catalogue does not reach: the definition of a table that the catalogue does
// not list, with data pages of live rows. A flipped byte in the catalogue hides a whole table this way.
struct JetUnlisted
{
    int definitions = 0; // table definitions owning live rows that no catalogue entry leads to
    int dataPages = 0;   // their data pages
    qint64 rows = 0;     // the live rows on those pages
    quint32 firstPage = 0;
    // Live rows on the data pages of each table definition (by its first page), listed or not.
    QHash<quint32, qint64> liveRows;
    bool isEmpty() const { return definitions == 0 && dataPages == 0; }
};

// An older Access database, opened read-only through mdbtools' library. Jet 4 texts are Unicode; Jet 3
// texts are read in the station's code page 936 (GBK).
class JetFile
{
public:
    // Throws ImportError when the file cannot be opened or its catalogue cannot be read.
    explicit JetFile(const QString& path);
    ~JetFile();
    JetFile(const JetFile&) = delete;
    JetFile& operator=(const JetFile&) = delete;

    const JetHeader& header() const;
    // The user tables, in catalogue order.
    QStringList tableNames() const;
    // Throws ImportError when the table's definition cannot be read.
    std::unique_ptr<JetTable> openTable(const QString& name) const;
    // Reads every page once and finds the table definitions and data pages that the catalogue does not
    // reach (following each listed table's definition pages, system tables included). Data pages of
    // a table deleted long ago may still lie in a file that was never compacted; only pages holding
    // live rows count. Call before reading tables.
    JetUnlisted unlistedPages() const;
    // The first page of a listed table's definition; 0 for no such table.
    quint32 definitionPage(const QString& name) const;

private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace store
