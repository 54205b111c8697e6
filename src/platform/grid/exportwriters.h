#pragma once

// The file formats of the grid export, one writer each; used by export.cpp only.

#include "grid/export.h"

#include <QByteArray>
#include <QString>
#include <QVector>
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
    // Appends the GBK bytes of text; false at the first character GBK cannot hold.
    bool append(QStringView text, QByteArray& out);
    // The GBK bytes of one code point (one or two); 0 when GBK has none.
    int bytesOf(char32_t codePoint, char bytes[2]);

private:
    GbkEncoder();
    quint32 lookup(char16_t c);
    QVector<quint32> m_codes;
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
};

// A writer of the format into file (open for writing, empty). The xlsx writer writes the file at
// path itself (file is closed then). unicode: the text formats write UTF-8 instead of GBK.
std::unique_ptr<SheetWriter> makeWriter(ExportFormat format, const ExportTable& table, QFile& file,
                                        const QString& path, bool unicode);

} // namespace grid::detail
