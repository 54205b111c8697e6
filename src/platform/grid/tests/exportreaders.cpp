/*
 * Reads exported tables back from disk in six formats, so that what was written can be compared
 * cell by cell. TXT, CSV and HTML are parsed from decoded text, RTF from its raw bytes, and XLS
 * and XLSX from a path, with a child process opening the container. The two workbook readers
 * collect positioned cells first and turn them into rows at the end, while the others build rows
 * directly. The calls share no state. Failure shows as an empty result, a flag or an error text,
 * and an error text may come with the rows read up to then.
 */
#include "exportreaders.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QRegularExpression>
#include <QStringDecoder>
#include <QXmlStreamReader>
#include <QtEndian>

namespace exportreaders {

namespace {

QString numberText(double v)
{
    // Fifteen significant digits hide binary rounding noise: 0.1 + 0.2 reads as 0.3, not
    // 0.30000000000000004.
    return QString::number(v, 'g', 15);
}

// Rows of a worksheet from its cells: texts in place, missing cells empty.
Rows rowsOf(const QList<SheetCell>& cells)
{
    Rows rows;
    for (const SheetCell& c : cells) {
        // Rows and columns grow only as far as the cells reach: a lone cell at row 2, column 3
        // gives two empty rows, then a row of four strings. Rows are not padded to a common width.
        while (rows.size() <= c.row)
            rows.append(QStringList());
        QStringList& r = rows[c.row];
        while (r.size() <= c.col)
            r.append(QString());
        // Only doubles need the rounding; whole numbers held as integers keep their digits through
        // toString().
        if (c.value.typeId() == QMetaType::Double)
            r[c.col] = numberText(c.value.toDouble());
        else
            r[c.col] = c.value.toString();
    }
    return rows;
}

// A workbook string with its _xHHHH_ escapes (characters XML cannot carry) undone.
QString unescapeXlsx(const QString& text)
{
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString out;
    qsizetype at = 0;
    // The matches are taken from the input, never from the output, so an escaped underscore
    // protects what follows it: _x005F_x000D_ becomes the literal text _x000D_, not a carriage
    // return.
    for (QRegularExpressionMatchIterator it = escape.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        out += QStringView(text).mid(at, m.capturedStart() - at);
        out += QChar(char16_t(m.captured(1).toUShort(nullptr, 16)));
        at = m.capturedEnd();
    }
    out += QStringView(text).mid(at);
    return out;
}

} // namespace

QByteArray readFile(const QString& path)
{
    QFile f(path);
    // A file that cannot be opened gives the same empty bytes as an empty file; the caller cannot
    // tell them apart here.
    if (!f.open(QIODevice::ReadOnly))
        return {};
    return f.readAll();
}

QString decodeText(const QByteArray& bytes, bool& utf8, bool& ok)
{
    // The byte order mark alone decides the encoding. Its three bytes are cut off before decoding
    // so that they cannot end up in the first cell.
    utf8 = bytes.startsWith("\xEF\xBB\xBF");
    QStringDecoder decoder(utf8 ? "UTF-8" : "GB18030");
    const QString text = decoder.decode(utf8 ? bytes.mid(3) : bytes);
    // The error state is known only after decoding; the text is returned even when ok is false.
    ok = !decoder.hasError();
    return text;
}

Rows readTxt(const QString& text)
{
    Rows rows;
    // Empty parts are kept, so a final CR LF adds a last row holding one empty string: "a", tab,
    // "b", CR LF gives two rows.
    for (const QString& line : text.split(QStringLiteral("\r\n")))
        rows.append(line.split(u'\t'));
    return rows;
}

Rows readCsv(const QString& text)
{
    // Every cell is quoted: "a";"b""c"\r\n
    Rows rows;
    QStringList row;
    QString cell;
    qsizetype i = 0;
    // Each turn reads one quoted cell and the separator after it. Any departure from the form
    // drops the rows already read, so a malformed text returns the same as an empty one.
    while (i < text.size()) {
        if (text.at(i) != u'"')
            return {}; // not the form written
        ++i;
        cell.clear();
        for (;;) {
            if (i >= text.size())
                return {};
            if (text.at(i) == u'"') {
                // A doubled quote is one quote of content; a single one closes the cell.
                // Semicolons and line breaks before the closing quote are therefore ordinary text.
                if (i + 1 < text.size() && text.at(i + 1) == u'"') {
                    cell.append(u'"');
                    i += 2;
                    continue;
                }
                ++i;
                break;
            }
            cell.append(text.at(i++));
        }
        row.append(cell);
        // mid() past the end gives an empty string, so a text that stops right after a closing
        // quote falls through to the failure below: the last row needs its CR LF.
        if (text.mid(i, 1) == u";") {
            ++i;
        } else if (text.mid(i, 2) == u"\r\n") {
            i += 2;
            rows.append(row);
            row.clear();
        } else {
            return {};
        }
    }
    if (!row.isEmpty())
        rows.append(row);
    return rows;
}

Rows readHtm(const QString& text, QString& error)
{
    QString xml = text;
    xml.remove(QStringLiteral("<!DOCTYPE html>"));
    // Reading the page as XML also checks that it is well formed: an unclosed tag or an entity XML
    // does not define, such as &nbsp;, ends the loop with an error.
    QXmlStreamReader r(xml);
    Rows rows;
    QString cell;
    bool inCell = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement()) {
            if (r.name() == u"tr")
                rows.append(QStringList());
            if (r.name() == u"td" || r.name() == u"th") {
                inCell = true;
                cell.clear();
            }
        } else if (r.isCharacters() && inCell) {
            // The text of one cell may arrive in several pieces, for instance around nested
            // elements, so it is appended. White space between cells is ignored because inCell is
            // false there.
            cell += r.text();
        } else if (r.isEndElement() && (r.name() == u"td" || r.name() == u"th")) {
            inCell = false;
            if (!rows.isEmpty())
                rows.last().append(cell);
        }
    }
    if (r.hasError())
        error = r.errorString();
    return rows;
}

Rows readRtf(const QByteArray& bytes, QString& error)
{
    // The texts of \cell ... \row tables: \uN with its fallback skipped (\ucN), \'hh as GBK bytes.
    Rows rows;
    QStringList row;
    QString cell;
    // A Chinese character takes two \'hh escapes, so the bytes are gathered and decoded together:
    // \'d6\'d0 gives 中, while either byte alone would be an error.
    QByteArray pendingGbk;
    int uc = 1;
    int skip = 0;
    int depth = 0;
    int tableDepth = -1; // fonttbl and colortbl are not text
    auto flushGbk = [&] {
        if (pendingGbk.isEmpty())
            return;
        QStringDecoder d("GB18030");
        cell += d.decode(pendingGbk);
        if (d.hasError())
            error = QStringLiteral("bad GBK fallback");
        pendingGbk.clear();
    };
    qsizetype i = 0;
    for (char b : bytes)
        if (uchar(b) >= 0x80)
            error = QStringLiteral("not 7-bit");
    while (i < bytes.size()) {
        const char c = bytes.at(i);
        if (c == '{') {
            ++depth;
            ++i;
            continue;
        }
        if (c == '}') {
            // Compared before depth goes down: a table opened at depth 2 ends with the brace that
            // closes depth 2, not with those of the font entries nested at depth 3.
            if (depth == tableDepth)
                tableDepth = -1;
            --depth;
            ++i;
            continue;
        }
        // Line breaks in the source are layout, not text. They neither use up the skip count nor
        // split a pending pair of GBK bytes.
        if (c == '\r' || c == '\n') {
            ++i;
            continue;
        }
        if (c == '\\') {
            const char n = i + 1 < bytes.size() ? bytes.at(i + 1) : 0;
            if (n == '\'') {
                const char hex[3] = {bytes.at(i + 2), bytes.at(i + 3), 0};
                i += 4;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                if (tableDepth < 0)
                    pendingGbk.append(char(QByteArray(hex).toInt(nullptr, 16)));
                continue;
            }
            if (n == '\\' || n == '{' || n == '}') {
                i += 2;
                if (skip > 0) {
                    --skip;
                    continue;
                }
                flushGbk();
                if (tableDepth < 0)
                    cell += QChar(n);
                continue;
            }
            qsizetype j = i + 1;
            while (j < bytes.size() && std::isalpha(uchar(bytes.at(j))))
                ++j;
            const QByteArray word = bytes.mid(i + 1, j - i - 1);
            qsizetype k = j;
            if (k < bytes.size() && (bytes.at(k) == '-' || std::isdigit(uchar(bytes.at(k)))))
                ++k;
            while (k < bytes.size() && std::isdigit(uchar(bytes.at(k))))
                ++k;
            const QByteArray arg = bytes.mid(j, k - j);
            // One space after a control word belongs to the word; a second one would be text.
            if (k < bytes.size() && bytes.at(k) == ' ')
                ++k;
            i = k;
            // Pending bytes must reach the cell before the word acts, or \cell would store the
            // text without its last characters.
            flushGbk();
            if (word == "fonttbl" || word == "colortbl")
                tableDepth = depth;
            else if (word == "uc")
                uc = arg.toInt();
            else if (word == "u") {
                // The argument is a signed 16-bit number, so characters from U+8000 up are
                // negative: -230 + 65536 = 65306, the full-width colon.
                int v = arg.toInt();
                if (v < 0)
                    v += 65536;
                if (tableDepth < 0)
                    cell += QChar(char16_t(v));
                skip = uc;
            } else if (word == "cell") {
                row.append(cell);
                cell.clear();
            } else if (word == "row") {
                rows.append(row);
                row.clear();
            } else if (word == "tab" && tableDepth < 0) {
                cell += u'\t';
            } else if (word == "line" && tableDepth < 0) {
                cell += u'\n';
            } else if (word == "trowd" || word == "pard") {
                // Drops text standing before the table, such as a title, which would otherwise run
                // into the first cell. It relies on these words coming before a cell's text, not
                // within it.
                cell.clear();
            }
            continue;
        }
        ++i;
        if (skip > 0) {
            --skip;
            continue;
        }
        flushGbk();
        if (tableDepth < 0)
            cell += QChar(uchar(c));
    }
    return rows;
}

Sheet readXls(const QString& path)
{
    Sheet s;
    // The compound document through an independent reader, xlrd's (Debian's python3-xlrd): it checks
    // the container's tables and gives the workbook stream.
    QProcess python;
    // Python only unpacks the container; the records are decoded below. The path goes in as an
    // argument of its own, so spaces and quotes in it need no escaping.
    python.start(
        QStringLiteral("/usr/bin/python3"),
        {QStringLiteral("-c"),
         QStringLiteral("import sys, xlrd.compdoc as c\n"
                        "d = c.CompDoc(open(sys.argv[1], 'rb').read(), logfile=open('/dev/null', 'w'))\n"
                        "sys.stdout.buffer.write(d.get_named_stream('Workbook'))\n"),
         path});
    if (!python.waitForFinished(60000) || python.exitStatus() != QProcess::NormalExit ||
        python.exitCode() != 0) {
        s.error = QStringLiteral("not a compound document with a Workbook stream (python3-xlrd): ") +
                  QString::fromLocal8Bit(python.readAllStandardError());
        return s;
    }
    const QByteArray bytes = python.readAllStandardOutput();
    if (bytes.isEmpty()) {
        s.error = QStringLiteral("no Workbook stream");
        return s;
    }
    // The workbook globals come first: they end at their EOF, and name the sheet and where it begins.
    qsizetype sheetAt = -1;
    {
        qsizetype g = 0;
        bool globals = false;
        // A record is a two-byte id, a two-byte length and that many bytes of data, little-endian.
        while (g + 4 <= bytes.size()) {
            const quint16 id = qFromLittleEndian<quint16>(bytes.constData() + g);
            const quint16 len = qFromLittleEndian<quint16>(bytes.constData() + g + 2);
            const char* d = bytes.constData() + g + 4;
            if (g + 4 + len > bytes.size())
                break;
            if (g == 0)
                globals = id == 0x0809 && len == 16 && qFromLittleEndian<quint16>(d + 2) == 0x0005;
            if (!globals)
                break;
            if (id == 0x0042)
                s.codepage = qFromLittleEndian<quint16>(d);
            if (id == 0x0085 && len >= 8) {
                // The offset counts from the start of the Workbook stream. A further record of
                // this kind would replace it and lengthen the name, so one sheet is expected.
                sheetAt = qFromLittleEndian<quint32>(d);
                const int cch = quint8(d[6]);
                const bool wide = d[7] & 1;
                for (int k = 0; k < cch && 8 + (wide ? 2 * k + 1 : k) < len; ++k)
                    s.sheetName.append(wide ? QChar(qFromLittleEndian<quint16>(d + 8 + 2 * k))
                                            : QChar(uchar(d[8 + k])));
            }
            g += 4 + len;
            if (id == 0x000a) {
                s.hasGlobals = true;
                break;
            }
        }
    }
    if (!s.hasGlobals || sheetAt < 0 || sheetAt >= bytes.size()) {
        s.error = QStringLiteral("no workbook globals naming the sheet");
        return s;
    }
    qsizetype at = sheetAt;
    int lastRow = -1;
    int lastCol = -1;
    quint16 lastId = 0;
    bool first = true;
    // Runs to the end of the stream rather than stopping at the sheet's EOF, so that anything
    // written after it shows up in endsWithEof.
    while (at + 4 <= bytes.size()) {
        const quint16 id = qFromLittleEndian<quint16>(bytes.constData() + at);
        const quint16 len = qFromLittleEndian<quint16>(bytes.constData() + at + 2);
        if (at + 4 + len > bytes.size()) {
            s.error = QStringLiteral("record past the end");
            break;
        }
        const char* d = bytes.constData() + at + 4;
        at += 4 + len;
        lastId = id;
        if (first) {
            s.startsWithWorksheetBof = id == 0x0809 && len == 16 && qFromLittleEndian<quint16>(d) == 0x0600 &&
                                       qFromLittleEndian<quint16>(d + 2) == 0x0010;
            first = false;
            continue;
        }
        if (id == 0x0042)
            s.codepage = qFromLittleEndian<quint16>(d);
        if (id != 0x0201 && id != 0x0203 && id != 0x0204 && id != 0x027e)
            continue;
        SheetCell c;
        c.row = qFromLittleEndian<quint16>(d);
        c.col = qFromLittleEndian<quint16>(d + 2);
        // Positions must strictly increase by row, then by column, so a cell written twice counts
        // as out of order too.
        if (c.row < lastRow || (c.row == lastRow && c.col <= lastCol))
            s.rowMajor = false;
        lastRow = c.row;
        lastCol = c.col;
        if (id == 0x0201) {
            c.kind = QStringLiteral("blank");
            c.value = QString();
        } else if (id == 0x0203) {
            c.kind = QStringLiteral("number");
            c.value = qFromLittleEndian<double>(d + 6);
        } else if (id == 0x027e) {
            c.kind = QStringLiteral("rk");
            const quint32 rk = qFromLittleEndian<quint32>(d + 6);
            // Bit 1 marks a 30-bit integer, bit 0 a value stored times 100: 49383 is 12345 shifted
            // left by two plus 3, and reads as 123.45. The cast to signed comes before the shift
            // to keep negative numbers negative.
            if (rk & 2) {
                const qint32 v = qint32(rk) >> 2;
                c.value = (rk & 1) ? QVariant(v / 100.0) : QVariant(qlonglong(v));
            } else {
                // Otherwise the upper 30 bits are the top of a double whose remaining bits are
                // zero: 0x3FF80000 gives 1.5.
                quint64 bits = quint64(rk & 0xfffffffcu) << 32;
                double v;
                std::memcpy(&v, &bits, 8);
                c.value = (rk & 1) ? v / 100 : v;
            }
        } else {
            c.kind = QStringLiteral("label");
            const quint16 cch = qFromLittleEndian<quint16>(d + 6);
            const quint8 flags = quint8(d[8]);
            QString text;
            if (flags & 1) {
                for (int k = 0; k < cch; ++k)
                    text.append(QChar(qFromLittleEndian<quint16>(d + 9 + 2 * k)));
                // Nine bytes precede the characters: two wide ones need a length of 13. A mismatch
                // is reported, but the cell is kept.
                if (9 + 2 * cch != len)
                    s.error = QStringLiteral("label length");
            } else {
                for (int k = 0; k < cch; ++k)
                    text.append(QChar(uchar(d[9 + k])));
                if (9 + cch != len)
                    s.error = QStringLiteral("label length");
            }
            c.value = text;
        }
        s.cells.append(c);
    }
    // After a record that overruns the stream, at still points to its header, so this is false;
    // stray bytes after the last record have the same effect.
    s.endsWithEof = lastId == 0x000a && at == bytes.size();
    s.rows = rowsOf(s.cells);
    return s;
}

Sheet readXlsx(const QString& path)
{
    Sheet s;
    // Unpacks one member of the archive into memory; on failure it sets the sheet's error and the
    // caller returns at once.
    auto part = [&](const QString& name, QByteArray& xml) {
        QProcess unzip;
        unzip.start(QStringLiteral("unzip"), {QStringLiteral("-p"), path, name});
        if (!unzip.waitForFinished(60000) || unzip.exitStatus() != QProcess::NormalExit ||
            unzip.exitCode() != 0) {
            s.error = QStringLiteral("unzip failed: ") + QString::fromLocal8Bit(unzip.readAllStandardError());
            return false;
        }
        xml = unzip.readAllStandardOutput();
        return true;
    };
    QByteArray xml;
    if (!part(QStringLiteral("xl/workbook.xml"), xml))
        return s;
    QXmlStreamReader book(xml);
    while (!book.atEnd())
        if (book.readNext() == QXmlStreamReader::StartElement && book.name() == u"sheet" &&
            s.sheetName.isEmpty())
            s.sheetName = book.attributes().value(QStringLiteral("name")).toString();
    if (!part(QStringLiteral("xl/worksheets/sheet1.xml"), xml))
        return s;
    QXmlStreamReader r(xml);
    SheetCell cell;
    QString text;
    bool inCell = false;
    bool inValue = false;
    while (!r.atEnd()) {
        r.readNext();
        if (r.isStartElement() && r.name() == u"c") {
            inCell = true;
            const QString ref = r.attributes().value(QStringLiteral("r")).toString();
            int col = 0;
            qsizetype k = 0;
            // Column letters are digits in base 26 starting at A = 1: for AB12, 1 * 26 + 2 = 28,
            // so column 27 and row 11 counted from zero.
            while (k < ref.size() && ref.at(k).isLetter())
                col = col * 26 + (ref.at(k++).unicode() - 'A' + 1);
            cell = SheetCell();
            cell.col = col - 1;
            cell.row = ref.mid(k).toInt() - 1;
            cell.kind = r.attributes().value(QStringLiteral("t")).toString();
            if (cell.kind.isEmpty())
                cell.kind = QStringLiteral("n");
            text.clear();
        } else if (r.isStartElement() && (r.name() == u"v" || r.name() == u"t")) {
            inValue = true;
        } else if (r.isCharacters() && inCell && inValue) {
            text += r.text();
        } else if (r.isEndElement() && (r.name() == u"v" || r.name() == u"t")) {
            inValue = false;
        } else if (r.isEndElement() && r.name() == u"c") {
            inCell = false;
            // Escapes are undone only once the text is complete, since one could be split between
            // two pieces.
            cell.value = cell.kind == u"n" ? QVariant(text.toDouble()) : QVariant(unescapeXlsx(text));
            s.cells.append(cell);
        }
    }
    if (r.hasError())
        s.error = r.errorString();
    s.rows = rowsOf(s.cells);
    return s;
}

} // namespace exportreaders
