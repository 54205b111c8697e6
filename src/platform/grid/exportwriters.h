#pragma once

// The file formats of the grid export, one writer each; used by export.cpp only.

#include "grid/export.h"

#include <QByteArray>
#include <QString>
#include <QVector>
#include <atomic>
#include <memory>

class QFile;

namespace grid::detail {

// One cell as the formats need it: the text the grid shows and, for the worksheets, the kind of value.
struct Cell
{
    enum Kind { Blank, Text, Integer, Number };
    Kind kind = Blank;
    QString text;
    qlonglong integer = 0;
    double number = 0;
};

// The cell of a value under a display format.
Cell dataCell(const QVariant& value, const QString& displayFormat);
// A footer cell: a number for sums and counts, a text otherwise.
Cell footerCell(const QVariant& value, const QString& text, FooterKind kind);

// The file an export is written to is a part file beside the chosen one; errors name the chosen one.
QString exportedName(const QString& partPath);
// Throws core::Error saying in words why writing the export to `path` (its part file) failed:
// `error` is the system's error number of the failed call (0 when unknown), `detail` its own text.
[[noreturn]] void throwWriteError(const QString& path, int error, const QString& detail = QString());

// Thrown by the GBK text writers when a text cannot be held in GBK: the export starts again in UTF-8.
struct NeedsUnicode
{
};

// The station's code page. Each character is looked up once through the GBK converter and kept, so
// that a million rows are encoded by table.
class GbkEncoder
{
public:
    static GbkEncoder& instance();
    // Appends the GBK bytes of text; false (nothing appended) when GBK cannot hold a character of it.
    // Safe to call from several threads at once.
    bool append(QStringView text, QByteArray& out);
    // The GBK bytes of one code point (one or two); 0 when GBK has none.
    int bytesOf(char32_t codePoint, char bytes[2]);

private:
    GbkEncoder();
    quint32 lookup(char16_t c);
    std::unique_ptr<std::atomic<quint32>[]> m_codes; // by UTF-16 unit, filled as characters come
};

class SheetWriter
{
public:
    enum RowKind { TitleRow, DataRow, FooterRow };
    virtual ~SheetWriter();
    // rows: rows expected (titles and footer included), columns: cells per row.
    virtual void begin(qint64 rows) = 0;
    virtual void row(const QVector<Cell>& cells, RowKind kind) = 0;
    // Writes what is left; the file is complete afterwards.
    virtual void finish() = 0;

    // A writer whose data rows do not depend on one another lets them be turned into bytes on several
    // threads at once, after the title row: encodeRow() appends a data row's bytes to out and is safe
    // to call from any thread while nothing else is called; writeEncoded() then takes the bytes of
    // the rows in their order. Others take every row through row().
    virtual bool encodesRowsApart() const;
    virtual void encodeRow(const QVector<Cell>& cells, QByteArray& out) const;
    virtual void writeEncoded(const QByteArray& bytes);
};

// A writer of the format into file (open for writing, empty). The workbook writers (xls, xlsx) write
// the file at path themselves (file is closed then). unicode: the text formats write UTF-8 instead of GBK.
std::unique_ptr<SheetWriter> makeWriter(ExportFormat format, const ExportTable& table, QFile& file,
                                        const QString& path, bool unicode);

} // namespace grid::detail
