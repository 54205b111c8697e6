#include "grid/exportwriters.h"

#include "grid/compoundfile.h"
#include "core/fileerror.h"
#include "grid/xlsxsheet.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QtEndian>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <string_view>

namespace grid::detail {

QString exportedName(const QString& partPath)
{
    static const QRegularExpression part(QStringLiteral("^\\.(.+)\\.[A-Za-z0-9]{6}\\.part$"));
    const QFileInfo info(partPath);
    const QRegularExpressionMatch m = part.match(info.fileName());
    return m.hasMatch() ? info.dir().filePath(m.captured(1)) : partPath;
}

void throwWriteError(const QString& path, int error, const QString& detail)
{
    const QString shown = exportedName(path);
    throw core::Error(core::FileError::writeMessage(shown, core::FileError::ofWrite(error, path), detail));
}

namespace {

constexpr qsizetype FlushBytes = 256 * 1024;
constexpr quint32 NotLookedUp = 0;
constexpr quint32 NotInGbk = 0xffffffffu;

[[noreturn]] void fileError(const QFile& file)
{
    const int error = errno;
    throwWriteError(file.fileName(), error, file.errorString());
}

// Bytes collected in memory and written to the file in large pieces.
class Output
{
public:
    explicit Output(QFile& file) : m_file(file) { m_buffer.reserve(FlushBytes + 4096); }
    QByteArray& buffer() { return m_buffer; }
    void maybeFlush()
    {
        if (m_buffer.size() >= FlushBytes)
            flush();
    }
    void flush()
    {
        if (m_buffer.isEmpty())
            return;
        if (m_file.write(m_buffer) != m_buffer.size())
            fileError(m_file);
        m_buffer.resize(0); // keeps its room for the next piece
    }
    void finish()
    {
        flush();
        if (!m_file.flush())
            fileError(m_file);
    }
    QFile& file() { return m_file; }

private:
    QFile& m_file;
    QByteArray m_buffer;
};

// ---- Text formats --------------------------------------------------------------------------------

// Text lines in GBK, or UTF-8 with a byte order mark.
class TextSink
{
public:
    TextSink(QFile& file, bool unicode) : m_out(file), m_unicode(unicode)
    {
        if (unicode)
            m_out.buffer().append("\xEF\xBB\xBF");
    }
    // Appends the bytes of text to out; NeedsUnicode when GBK cannot hold it. Safe on any thread.
    static void encode(QStringView text, bool unicode, QByteArray& out)
    {
        if (unicode)
            out.append(text.toUtf8());
        else if (!GbkEncoder::instance().append(text, out))
            throw NeedsUnicode();
    }
    bool unicode() const { return m_unicode; }
    // Where a line is put together; maybeFlush() after each.
    QByteArray& buffer() { return m_out.buffer(); }
    void maybeFlush() { m_out.maybeFlush(); }
    void appendBytes(const QByteArray& bytes)
    {
        m_out.buffer().append(bytes);
        m_out.maybeFlush();
    }
    void finish() { m_out.finish(); }

private:
    Output m_out;
    bool m_unicode;
};

// Tab separated, CR LF between lines, no line end after the last.
class TxtWriter : public SheetWriter
{
public:
    TxtWriter(QFile& file, bool unicode) : m_sink(file, unicode) {}
    void begin(qint64) override {}
    void row(const QVector<Cell>& cells, RowKind) override
    {
        line(cells, !m_first, m_sink.unicode(), m_sink.buffer());
        m_first = false;
        m_sink.maybeFlush();
    }
    // Data rows follow the title row: each begins a new line.
    bool encodesRowsApart() const override { return true; }
    void encodeRow(const QVector<Cell>& cells, QByteArray& out) const override
    {
        line(cells, true, m_sink.unicode(), out);
    }
    void writeEncoded(const QByteArray& bytes) override { m_sink.appendBytes(bytes); }
    void finish() override { m_sink.finish(); }

private:
    static void line(const QVector<Cell>& cells, bool newLine, bool unicode, QByteArray& out)
    {
        if (newLine)
            out.append("\r\n");
        for (qsizetype i = 0; i < cells.size(); ++i) {
            if (i > 0)
                out.append('\t');
            TextSink::encode(cells.at(i).text, unicode, out);
        }
    }

    TextSink m_sink;
    bool m_first = true;
};

// Semicolon separated, every cell in double quotes with inner quotes doubled, CR LF after each line.
class CsvWriter : public SheetWriter
{
public:
    CsvWriter(QFile& file, bool unicode) : m_sink(file, unicode) {}
    void begin(qint64) override {}
    void row(const QVector<Cell>& cells, RowKind) override
    {
        line(cells, m_sink.unicode(), m_sink.buffer());
        m_sink.maybeFlush();
    }
    bool encodesRowsApart() const override { return true; }
    void encodeRow(const QVector<Cell>& cells, QByteArray& out) const override
    {
        line(cells, m_sink.unicode(), out);
    }
    void writeEncoded(const QByteArray& bytes) override { m_sink.appendBytes(bytes); }
    void finish() override { m_sink.finish(); }

private:
    static void line(const QVector<Cell>& cells, bool unicode, QByteArray& out)
    {
        for (qsizetype i = 0; i < cells.size(); ++i) {
            out.append(i > 0 ? ";\"" : "\"");
            const QString& t = cells.at(i).text;
            if (t.contains(u'"'))
                TextSink::encode(QString(t).replace(u'"', QStringLiteral("\"\"")), unicode, out);
            else
                TextSink::encode(t, unicode, out);
            out.append('"');
        }
        out.append("\r\n");
    }

    TextSink m_sink;
};

QString cssColor(const QColor& c)
{
    return c.name(QColor::HexRgb);
}

QString cssFont(const QFont& f)
{
    const QString size = f.pixelSize() > 0 ? QStringLiteral("%1px").arg(f.pixelSize())
                                           : QStringLiteral("%1pt").arg(f.pointSizeF());
    return QStringLiteral("font-family:'%1';font-size:%2;%3")
        .arg(QString(f.family()).remove(u'\''), size,
             f.bold() ? QStringLiteral("font-weight:bold;") : QString());
}

void escapeHtml(const QString& text, QString& out)
{
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&':
            out.append(u"&amp;");
            break;
        case '<':
            out.append(u"&lt;");
            break;
        case '>':
            out.append(u"&gt;");
            break;
        case '"':
            out.append(u"&quot;");
            break;
        default:
            out.append(c);
        }
    }
}

// An HTML document in GBK; characters GBK lacks are written as character references.
class HtmWriter : public SheetWriter
{
public:
    HtmWriter(QFile& file, const ExportTable& table) : m_out(file), m_table(table) {}
    void begin(qint64) override
    {
        QString head;
        head += u"<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
                u"<meta http-equiv=\"Content-Type\" content=\"text/html; charset=gbk\" />\r\n<title>";
        escapeHtml(m_table.caption, head);
        head += u"</title>\r\n<style type=\"text/css\">\r\n";
        head += QStringLiteral("table{border-collapse:collapse;%1color:%2;background-color:%3}\r\n")
                    .arg(cssFont(m_table.font), cssColor(m_table.textColor), cssColor(m_table.baseColor));
        head += QStringLiteral("th{%1background-color:%2}\r\n")
                    .arg(cssFont(m_table.titleFont), cssColor(m_table.titleColor));
        head += QStringLiteral("td,th{border:1px solid #808080;padding:1px 3px;white-space:nowrap}\r\n"
                               "tr.alt{background-color:%1}\r\ntr.footer td{background-color:%2}\r\n")
                    .arg(cssColor(m_table.alternateColor), cssColor(m_table.titleColor));
        head += u"</style>\r\n</head>\r\n<body>\r\n<table>\r\n<colgroup>";
        for (const ExportTable::Column& c : m_table.columns)
            head += QStringLiteral("<col width=\"%1\" />").arg(c.spec.width);
        head += u"</colgroup>\r\n";
        write(head);
    }
    void row(const QVector<Cell>& cells, RowKind kind) override
    {
        m_line.truncate(0);
        if (kind == TitleRow)
            m_line.append(u"<tr>");
        else if (kind == FooterRow)
            m_line.append(u"<tr class=\"footer\">");
        else
            m_line.append((m_dataRows++ % 2) ? u"<tr class=\"alt\">" : u"<tr>");
        const QStringView open = kind == TitleRow ? u"<th>" : u"<td>";
        const QStringView close = kind == TitleRow ? u"</th>" : u"</td>";
        for (const Cell& c : cells) {
            if (kind != TitleRow && (c.kind == Cell::Integer || c.kind == Cell::Number))
                m_line.append(u"<td align=\"right\">");
            else
                m_line.append(open);
            escapeHtml(c.text, m_line);
            m_line.append(close);
        }
        m_line.append(u"</tr>\r\n");
        write(m_line);
    }
    void finish() override
    {
        write(QStringLiteral("</table>\r\n</body>\r\n</html>\r\n"));
        m_out.finish();
    }

private:
    void write(const QString& text)
    {
        QByteArray& out = m_out.buffer();
        GbkEncoder& gbk = GbkEncoder::instance();
        const qsizetype start = out.size();
        if (!gbk.append(text, out)) {
            // The slow way for this piece only: a reference for each character GBK lacks.
            out.truncate(start);
            for (qsizetype i = 0; i < text.size(); ++i) {
                char32_t cp = text.at(i).unicode();
                if (QChar::isHighSurrogate(cp) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
                    cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
                    ++i;
                }
                char bytes[2];
                const int n = gbk.bytesOf(cp, bytes);
                if (n > 0)
                    out.append(bytes, n);
                else
                    out.append("&#" + QByteArray::number(quint32(cp)) + ';');
            }
        }
        m_out.maybeFlush();
    }

    Output m_out;
    const ExportTable& m_table;
    QString m_line;
    qint64 m_dataRows = 0;
};

// ---- RTF -----------------------------------------------------------------------------------------

// Text for an RTF document: 7-bit, control characters escaped, every other character a Unicode escape
// followed by its GBK bytes (or "?") for readers that do not know Unicode escapes.
void escapeRtf(QStringView text, QByteArray& out)
{
    GbkEncoder& gbk = GbkEncoder::instance();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80) {
            switch (c) {
            case '\\':
            case '{':
            case '}':
                out.append('\\').append(char(c));
                break;
            case '\t':
                out.append("\\tab ");
                break;
            case '\n':
                out.append("\\line ");
                break;
            case '\r':
                break;
            default:
                if (c >= 0x20)
                    out.append(char(c));
            }
            continue;
        }
        char32_t cp = c;
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && text.at(i + 1).isLowSurrogate())
            cp = QChar::surrogateToUcs4(text.at(i), text.at(i + 1));
        char bytes[2];
        const int n = cp > 0xffff ? 0 : gbk.bytesOf(cp, bytes);
        if (n > 0) {
            out.append("\\uc")
                .append(QByteArray::number(n))
                .append("\\u")
                .append(QByteArray::number(qint16(c)));
            static const char hex[] = "0123456789abcdef";
            for (int k = 0; k < n; ++k) {
                const uchar b = uchar(bytes[k]);
                out.append("\\'").append(hex[b >> 4]).append(hex[b & 15]);
            }
        } else {
            // Outside GBK: a character of its own, or the two halves of a surrogate pair.
            out.append("\\uc1\\u").append(QByteArray::number(qint16(c))).append('?');
            if (cp > 0xffff) {
                ++i;
                out.append("\\u").append(QByteArray::number(qint16(text.at(i).unicode()))).append('?');
            }
        }
    }
}

int halfPoints(const QFont& f)
{
    const double points = f.pixelSize() > 0 ? f.pixelSize() * 72.0 / 96.0 : f.pointSizeF();
    return std::max(2, int(std::lround(points * 2)));
}

QByteArray rtfColor(const QColor& c)
{
    return QStringLiteral("\\red%1\\green%2\\blue%3;").arg(c.red()).arg(c.green()).arg(c.blue()).toLatin1();
}

class RtfWriter : public SheetWriter
{
public:
    RtfWriter(QFile& file, const ExportTable& table) : m_out(file), m_table(table) {}
    void begin(qint64) override
    {
        QByteArray& o = m_out.buffer();
        o.append("{\\rtf1\\ansi\\ansicpg936\\deff0\\deflang2052\r\n{\\fonttbl{\\f0\\fnil\\fcharset134 ");
        escapeRtf(m_table.font.family(), o);
        o.append(";}{\\f1\\fnil\\fcharset134 ");
        escapeRtf(m_table.titleFont.family(), o);
        o.append(";}}\r\n{\\colortbl;");
        o.append(rtfColor(m_table.textColor));      // 1
        o.append(rtfColor(m_table.titleColor));     // 2
        o.append(rtfColor(m_table.alternateColor)); // 3
        o.append(rtfColor(m_table.baseColor));      // 4
        o.append("}\r\n\\viewkind4\\pard\\plain\r\n");
        // The cell edges in twips, from the grid's widths in pixels (15 twips a pixel).
        int right = 0;
        for (const ExportTable::Column& c : m_table.columns) {
            right += std::max(1, c.spec.width) * 15;
            m_cellEdges.append(QByteArray::number(right));
        }
        m_bodySize = QByteArray::number(halfPoints(m_table.font));
        m_titleSize = QByteArray::number(halfPoints(m_table.titleFont));
    }
    void row(const QVector<Cell>& cells, RowKind kind) override
    {
        QByteArray& o = m_out.buffer();
        const char* shade = kind == DataRow ? ((m_dataRows++ % 2) ? "3" : "4") : "2";
        o.append("\\trowd\\trgaph45\\trleft0");
        for (const QByteArray& edge : std::as_const(m_cellEdges)) {
            o.append("\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10"
                     "\\clbrdrr\\brdrs\\brdrw10\\clcbpat");
            o.append(shade).append("\\cellx").append(edge);
        }
        o.append("\r\n\\pard\\intbl");
        if (kind == TitleRow)
            o.append("\\f1\\b\\fs").append(m_titleSize);
        else
            o.append("\\f0\\b0\\fs").append(m_bodySize);
        o.append("\\cf1 ");
        for (const Cell& c : cells) {
            const bool right = kind != TitleRow && (c.kind == Cell::Integer || c.kind == Cell::Number);
            o.append(right ? "{\\qr " : "{\\ql ");
            escapeRtf(c.text, o);
            o.append("\\cell}");
        }
        o.append("\\row\r\n");
        m_out.maybeFlush();
    }
    void finish() override
    {
        m_out.buffer().append("\\pard\\par\r\n}\r\n");
        m_out.finish();
    }

private:
    Output m_out;
    const ExportTable& m_table;
    QVector<QByteArray> m_cellEdges;
    QByteArray m_bodySize;
    QByteArray m_titleSize;
    qint64 m_dataRows = 0;
};

// ---- BIFF8 workbook ------------------------------------------------------------------------------

// A BIFF8 workbook of one worksheet in the "Workbook" stream of an OLE2 compound document, as
// spreadsheet programs expect an .xls file. The workbook globals hold what a reader needs before the
// sheet: the code page (UTF-16: every string is a Unicode string), the window, the fonts, the cell
// formats with the default style, and the sheet's entry with the place of its records. The worksheet
// holds its dimensions, its window and one cell record per cell in row-major order from row 0,
// column 0. Whole numbers are RK cells (NUMBER cells past the RK range), other numbers NUMBER cells,
// texts LABEL cells, empty values BLANK cells.
class XlsWriter : public SheetWriter
{
public:
    static constexpr quint16 Bof = 0x0809;
    static constexpr quint16 Eof = 0x000a;
    static constexpr quint16 Codepage = 0x0042;
    static constexpr quint16 Window1 = 0x003d;
    static constexpr quint16 Font = 0x0031;
    static constexpr quint16 Xf = 0x00e0;
    static constexpr quint16 Style = 0x0293;
    static constexpr quint16 BoundSheet = 0x0085;
    static constexpr quint16 Dimensions = 0x0200;
    static constexpr quint16 Window2 = 0x023e;
    static constexpr quint16 BlankRecord = 0x0201;
    static constexpr quint16 NumberRecord = 0x0203;
    static constexpr quint16 LabelRecord = 0x0204;
    static constexpr quint16 RkRecord = 0x027e;
    static constexpr quint16 DefaultXf = 0x000f;
    static constexpr int MaxRecordData = 8224;

    XlsWriter(const QString& path, const QString& caption, int columns)
        : m_stream(path, "Workbook"), m_sheetName(sheetName(caption)), m_columns(columns)
    {
        m_buffer.reserve(FlushBytes + 2 * MaxRecordData);
    }

    void begin(qint64 rows) override
    {
        // The globals first, with the sheet's place in the stream filled in once their size is known.
        QByteArray sheetEntry;
        put32(sheetEntry, 0); // place of the sheet's BOF, below
        put16(sheetEntry, 0); // visible worksheet
        sheetEntry.append(char(m_sheetName.size()));
        sheetEntry.append(char(1)); // UTF-16
        for (const QChar ch : m_sheetName)
            put16(sheetEntry, ch.unicode());

        bof(0x0005); // workbook globals
        QByteArray cp;
        put16(cp, 1200);
        record(Codepage, cp);
        QByteArray window;
        for (const quint16 v : {0, 0, 0x3a5c, 0x23be, 0x0038, 0, 0, 1, 0x0258})
            put16(window, v);
        record(Window1, window);
        // Five fonts: a reader expects font 4 to be missing from the numbering, so these are 0-3 and 5.
        for (int i = 0; i < 5; ++i)
            record(Font, font());
        // Fifteen style formats and the default cell format (15) that every cell uses.
        for (int i = 0; i < 16; ++i)
            record(Xf, xf(i < 15));
        QByteArray style;
        put16(style, 0x8000);  // the built-in style of format 0
        style.append(char(0)); // "Normal"
        style.append(char(0xff));
        record(Style, style);
        const qsizetype sheetEntryAt = m_buffer.size() + 4;
        record(BoundSheet, sheetEntry);
        record(Eof, {});
        const quint32 sheetAt = quint32(m_buffer.size());
        qToLittleEndian(sheetAt, m_buffer.data() + sheetEntryAt);

        bof(0x0010); // worksheet
        m_dimensionsAt = m_written + m_buffer.size();
        record(Dimensions, dimensions(rows));
        QByteArray window2;
        for (const quint16 v : {0x06b6, 0, 0, 0x40, 0, 0, 0})
            put16(window2, v);
        put32(window2, 0);
        record(Window2, window2);
    }

    void row(const QVector<Cell>& cells, RowKind) override
    {
        for (qsizetype col = 0; col < cells.size(); ++col)
            cell(quint16(m_row), quint16(col), cells.at(col));
        ++m_row;
        if (m_buffer.size() >= FlushBytes)
            flush();
    }

    void finish() override
    {
        record(Eof, {});
        flush();
        // The rows actually written, should the source have given fewer than it counted.
        const qint64 end = m_stream.pos();
        const QByteArray d = dimensions(m_row);
        m_stream.seek(m_dimensionsAt + 4);
        m_stream.write(d.constData(), d.size());
        m_stream.seek(end);
        m_stream.finish();
    }

    // The sheet's name for a caption: its first 31 characters, or "Sheet1" when that is not a name
    // a sheet can have.
    static QString sheetName(const QString& caption) { return XlsxSheetWriter::sheetName(caption); }

private:
    static void put16(QByteArray& b, quint16 v)
    {
        char bytes[2];
        qToLittleEndian(v, bytes);
        b.append(bytes, 2);
    }
    static void put32(QByteArray& b, quint32 v)
    {
        char bytes[4];
        qToLittleEndian(v, bytes);
        b.append(bytes, 4);
    }
    void bof(quint16 type)
    {
        QByteArray b;
        put16(b, 0x0600); // BIFF8
        put16(b, type);
        put16(b, 0x0dbb); // build
        put16(b, 0x07cc); // year
        put32(b, 0);      // file history
        put32(b, 0x0006); // lowest version that can read it
        record(Bof, b);
    }
    static QByteArray font()
    {
        QByteArray f;
        put16(f, 200);     // 10 points, in twentieths
        put16(f, 0);       // no attributes
        put16(f, 0x7fff);  // the window's text colour
        put16(f, 400);     // normal weight
        put16(f, 0);       // no escapement
        f.append(char(0)); // no underline
        f.append(char(0)); // family
        f.append(char(0)); // character set
        f.append(char(0));
        const QByteArray name("Arial");
        f.append(char(name.size()));
        f.append(char(0)); // 8-bit characters
        f.append(name);
        return f;
    }
    static QByteArray xf(bool styleFormat)
    {
        QByteArray x;
        put16(x, 0);                             // font 0
        put16(x, 0);                             // format "General"
        put16(x, styleFormat ? 0xfff5 : 0x0001); // a style, or a cell locked under style 0
        x.append(char(0x20));                    // aligned at the bottom
        x.append(char(0));
        x.append(char(0));
        x.append(char(styleFormat ? 0xf4 : 0)); // what a style leaves to its cells
        put32(x, 0);                            // no borders
        put32(x, 0);
        put16(x, 0x20c0); // pattern colours: the window's
        return x;
    }
    QByteArray dimensions(qint64 rows) const
    {
        QByteArray d;
        put32(d, 0);
        put32(d, quint32(rows));
        put16(d, 0);
        put16(d, quint16(m_columns));
        put16(d, 0);
        return d;
    }
    void record(quint16 id, const QByteArray& data)
    {
        put16(m_buffer, id);
        put16(m_buffer, quint16(data.size()));
        m_buffer.append(data);
    }
    void flush()
    {
        m_stream.write(m_buffer.constData(), m_buffer.size());
        m_written += m_buffer.size();
        m_buffer.resize(0);
    }
    void cell(quint16 row, quint16 col, const Cell& c)
    {
        m_data.clear();
        put16(m_data, row);
        put16(m_data, col);
        put16(m_data, DefaultXf);
        switch (c.kind) {
        case Cell::Integer:
            if (c.integer >= -(qlonglong(1) << 29) && c.integer < (qlonglong(1) << 29)) {
                put32(m_data, (quint32(qint32(c.integer)) << 2) | 0x2u);
                record(RkRecord, m_data);
                return;
            }
            number(double(c.integer));
            return;
        case Cell::Number:
            number(c.number);
            return;
        case Cell::Text:
            if (!c.text.isEmpty()) {
                label(c.text);
                return;
            }
            break;
        case Cell::Blank:
            break;
        }
        record(BlankRecord, m_data);
    }
    void number(double v)
    {
        char bytes[8];
        qToLittleEndian(v, bytes);
        m_data.append(bytes, 8);
        record(NumberRecord, m_data);
    }
    void label(const QString& text)
    {
        bool compressed = true;
        for (const QChar ch : text)
            if (ch.unicode() > 0xff)
                compressed = false;
        const qsizetype bytes = compressed ? text.size() : text.size() * 2;
        if (m_data.size() + 3 + bytes > MaxRecordData)
            throw core::Error(
                QStringLiteral(
                    "单元格文本过长（%1 个字符），Excel 工作表(.xls)的单元格容纳不下；请另存为 .xlsx。")
                    .arg(text.size()));
        put16(m_data, quint16(text.size()));
        m_data.append(char(compressed ? 0 : 1));
        if (compressed) {
            for (const QChar ch : text)
                m_data.append(char(uchar(ch.unicode())));
        } else {
            for (const QChar ch : text)
                put16(m_data, ch.unicode());
        }
        record(LabelRecord, m_data);
    }

    CompoundFileStream m_stream;
    QString m_sheetName;
    int m_columns;
    QByteArray m_buffer;  // records not yet in the stream
    qint64 m_written = 0; // bytes in the stream
    qint64 m_row = 0;
    qint64 m_dimensionsAt = 0;
    QByteArray m_data;
};

} // namespace

namespace {

// The text of a number as the grid shows it without a display format (core::fmt::number: up to 15
// significant digits, no exponent below 10^15), by integer arithmetic for the usual amounts with up to
// two decimals: the general conversion takes a good part of an export's time. When v * 100 is a whole
// number n below 10^14, v lies within 2.3e-16 of n / 100 relative to its size, too close to change any
// of 15 significant digits, so n / 100 is exactly what the general conversion writes.
bool quickNumberText(double v, QString& text)
{
    if (!(std::fabs(v) < 1e12))
        return false;
    const double cents = v * 100;
    const qlonglong whole = qlonglong(std::llround(cents));
    if (double(whole) != cents)
        return false;
    const qlonglong units = whole / 100;
    const int fraction = int(std::llabs(whole % 100));
    text = (whole < 0 && units == 0) ? QStringLiteral("-0") : QString::number(units);
    if (fraction != 0) {
        text.append(u'.').append(QChar(u'0' + fraction / 10));
        if (fraction % 10)
            text.append(QChar(u'0' + fraction % 10));
    }
    return true;
}

} // namespace

Cell dataCell(const QVariant& value, const QString& displayFormat)
{
    Cell c;
    if (!value.isValid() || value.isNull())
        return c;
    const int type = value.typeId();
    if (type == QMetaType::QString && displayFormat.isEmpty()) {
        // Most cells: a text shown as it is.
        c.text = *static_cast<const QString*>(value.constData());
        c.kind = c.text.isEmpty() ? Cell::Blank : Cell::Text;
        return c;
    }
    if (type == QMetaType::Double && displayFormat.isEmpty()) {
        c.number = value.toDouble();
        if (c.number == 0) {
            c.kind = Cell::Number;
            c.text = QStringLiteral("0");
            return c;
        }
        if (quickNumberText(c.number, c.text)) {
            c.kind = Cell::Number;
            return c;
        }
    }
    c.text = formatValue(value, displayFormat);
    if (isWholeNumberValue(value)) {
        c.kind = Cell::Integer;
        c.integer = value.toLongLong();
    } else if (type == QMetaType::ULongLong) {
        c.kind = Cell::Number;
        c.number = value.toDouble();
    } else if (type == QMetaType::Double || type == QMetaType::Float) {
        c.number = value.toDouble();
        c.kind = std::isfinite(c.number) ? Cell::Number : Cell::Text;
    } else {
        c.kind = c.text.isEmpty() ? Cell::Blank : Cell::Text;
    }
    return c;
}

Cell footerCell(const QVariant& value, const QString& text, FooterKind kind)
{
    Cell c;
    c.text = text;
    if (kind == FooterKind::Sum || kind == FooterKind::Count) {
        Cell number = dataCell(value, QString());
        if (number.kind == Cell::Integer || number.kind == Cell::Number) {
            number.text = text;
            return number;
        }
    }
    c.kind = text.isEmpty() ? Cell::Blank : Cell::Text;
    return c;
}

GbkEncoder& GbkEncoder::instance()
{
    static GbkEncoder encoder;
    return encoder;
}

GbkEncoder::GbkEncoder() : m_codes(std::make_unique<std::atomic<quint32>[]>(0x10000))
{
    for (int i = 0; i < 0x10000; ++i)
        m_codes[i].store(NotLookedUp, std::memory_order_relaxed);
}

quint32 GbkEncoder::lookup(char16_t c)
{
    // Threads encoding rows side by side may look the same character up at once: each finds the same
    // code and stores it.
    std::atomic<quint32>& slot = m_codes[c];
    quint32 code = slot.load(std::memory_order_relaxed);
    if (code != NotLookedUp)
        return code;
    code = NotInGbk;
    if (!QChar::isSurrogate(c)) {
        QStringEncoder encoder("GBK");
        const QByteArray b = encoder.encode(QStringView(&c, 1));
        if (!encoder.hasError() && (b.size() == 1 || b.size() == 2) && b != "?")
            code = (quint32(b.size()) << 16) |
                   (b.size() == 2 ? (quint32(uchar(b[0])) << 8 | uchar(b[1])) : uchar(b[0]));
    }
    slot.store(code, std::memory_order_relaxed);
    return code;
}

int GbkEncoder::bytesOf(char32_t codePoint, char bytes[2])
{
    if (codePoint < 0x80) {
        bytes[0] = char(codePoint);
        return 1;
    }
    if (codePoint > 0xffff)
        return 0;
    const quint32 code = lookup(char16_t(codePoint));
    if (code == NotInGbk)
        return 0;
    const int n = int(code >> 16);
    if (n == 1) {
        bytes[0] = char(code & 0xff);
    } else {
        bytes[0] = char((code >> 8) & 0xff);
        bytes[1] = char(code & 0xff);
    }
    return n;
}

bool GbkEncoder::append(QStringView text, QByteArray& out)
{
    // At most two bytes for each UTF-16 unit: room is made once and the bytes written in place.
    const qsizetype start = out.size();
    out.resize(start + 2 * text.size());
    char* dst = out.data() + start;
    const char16_t* const end = text.utf16() + text.size();
    for (const char16_t* p = text.utf16(); p < end; ++p) {
        const char16_t c = *p;
        if (c < 0x80) {
            *dst++ = char(c);
            continue;
        }
        const quint32 code = lookup(c);
        if (code == NotInGbk) {
            out.resize(start);
            return false;
        }
        if ((code >> 16) == 1) {
            *dst++ = char(code & 0xff);
        } else {
            *dst++ = char((code >> 8) & 0xff);
            *dst++ = char(code & 0xff);
        }
    }
    out.resize(dst - out.constData());
    return true;
}

SheetWriter::~SheetWriter() = default;

bool SheetWriter::encodesRowsApart() const
{
    return false;
}

void SheetWriter::encodeRow(const QVector<Cell>& cells, QByteArray& out) const
{
    Q_UNUSED(cells);
    Q_UNUSED(out);
}

void SheetWriter::writeEncoded(const QByteArray& bytes)
{
    Q_UNUSED(bytes);
}

std::unique_ptr<SheetWriter> makeWriter(ExportFormat format, const ExportTable& table, QFile& file,
                                        const QString& path, bool unicode)
{
    switch (format) {
    case ExportFormat::Xls:
        return std::make_unique<XlsWriter>(path, table.caption, int(table.columns.size()));
    case ExportFormat::Txt:
        return std::make_unique<TxtWriter>(file, unicode);
    case ExportFormat::Csv:
        return std::make_unique<CsvWriter>(file, unicode);
    case ExportFormat::Htm:
        return std::make_unique<HtmWriter>(file, table);
    case ExportFormat::Rtf:
        return std::make_unique<RtfWriter>(file, table);
    case ExportFormat::Xlsx:
        return std::make_unique<XlsxSheetWriter>(path, table);
    }
    return nullptr;
}

} // namespace grid::detail
