#pragma once

// The .xlsx workbook of the grid export: one worksheet streamed as XML straight into a zip container.

#include "grid/exportwriters.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <memory>

namespace grid::detail {

// An Office Open XML workbook with one worksheet of the table's rows, written to path as the rows come.
// The small parts of the package are written by begin(); the sheet's XML is collected in a buffer of
// about a megabyte and deflated at the fastest level into the zip entry of the sheet, a zip64 entry,
// so that any length of XML fits. Numbers are number cells under their column's number picture
// ("######000000" as "000000"), texts in the station's date-time and date forms date cells with a
// date format, other texts inline strings (no shared string table to hold in memory), the title row
// is bold. Memory stays flat whatever the length.
//
// Destroyed without finish() (cancelled, or failed), it writes nothing more: the file is left as it
// is, incomplete, for the caller to remove.
class XlsxSheetWriter : public SheetWriter
{
public:
    XlsxSheetWriter(const QString& path, const ExportTable& table);
    ~XlsxSheetWriter() override;
    void begin(qint64 rows) override;
    void row(const QVector<Cell>& cells, RowKind kind) override;
    void finish() override;

    // The name of the worksheet for a caption: its first 31 characters, or "Sheet1" when that is
    // not a name a worksheet can have (empty, one of []:*?/\ in it, ' first or last).
    static QString sheetName(const QString& caption);

    struct Io; // the file underneath the zip container

private:
    void addPart(const char* name, const QByteArray& xml);
    void openSheet(qint64 rows);
    void reserve(qsizetype bytes);
    void flush();
    void check(int result);
    [[noreturn]] void writeFailed(int result);

    QString m_path;
    const ExportTable& m_table;
    std::unique_ptr<Io> m_io;
    void* m_zip = nullptr; // minizip's zipFile, open between begin() and finish()
    // The sheet's XML not yet deflated.
    std::unique_ptr<char[]> m_buffer;
    qsizetype m_used = 0;
    qsizetype m_capacity = 0;
    bool m_zip64 = false;    // the sheet's entry carries the large-file extension
    qint64 m_sheetBytes = 0; // of the sheet's XML, written so far
    // Per column: the start of a cell up to its row number, <c r="AB.
    QVector<QByteArray> m_cellStarts;
    // Per column: the cell format of numbers in data rows and in the footer row.
    QVector<int> m_numberStyles;
    QVector<int> m_footerStyles;
    qint64 m_row = 0;
};

} // namespace grid::detail
