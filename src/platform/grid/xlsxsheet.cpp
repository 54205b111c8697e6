#include "grid/xlsxsheet.h"

#include "core/fileerror.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>
#include <zip.h>

namespace grid::detail {

namespace {

// The sheet's XML goes to the zip in pieces of this size.
constexpr qsizetype FlushBytes = 1 << 20;
// The longest text a cell holds, in UTF-16 units.
constexpr qsizetype MaxCellText = 32767;
// Bytes a UTF-16 unit of a text takes at most in the XML: _xHHHH_.
constexpr qsizetype MaxBytesPerUnit = 7;
// The markup around one cell's value and the end of its row, at most.
constexpr qsizetype CellMarkup = 128;
// A sheet estimated at more than this gets the zip's large-file extension; without it, the sheet's XML
// must stay below 4 GB.
constexpr qint64 Zip64FromBytes = 3'500'000'000;
constexpr qint64 Zip32Bytes = 0xffffffffLL;

constexpr std::string_view XmlHead = "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n";

QByteArray contentTypes()
{
    return QByteArray(XmlHead.data(), XmlHead.size()) +
           "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
           "<Default Extension=\"rels\" "
           "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
           "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
           "<Override PartName=\"/xl/workbook.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
           "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
           "<Override PartName=\"/xl/styles.xml\" "
           "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.styles+xml\"/>"
           "</Types>";
}

QByteArray packageRels()
{
    return QByteArray(XmlHead.data(), XmlHead.size()) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
           "Target=\"xl/workbook.xml\"/></Relationships>";
}

QByteArray workbookRels()
{
    return QByteArray(XmlHead.data(), XmlHead.size()) +
           "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
           "<Relationship Id=\"rId1\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
           "Target=\"worksheets/sheet1.xml\"/>"
           "<Relationship Id=\"rId2\" "
           "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles\" "
           "Target=\"styles.xml\"/></Relationships>";
}

// Text for an attribute value; the text holds only characters XML can carry.
QByteArray attribute(const QString& text)
{
    QString out = text;
    out.replace(u'&', QStringLiteral("&amp;"))
        .replace(u'<', QStringLiteral("&lt;"))
        .replace(u'>', QStringLiteral("&gt;"))
        .replace(u'"', QStringLiteral("&quot;"));
    return out.toUtf8();
}

// The cell formats: 0 the default, 1 bold for the title row, 2 a date and time, 3 a date, then one
// for each number picture of the columns (number format 164 on).
constexpr int TitleStyle = 1;
constexpr int DateTimeStyle = 2;
constexpr int DateStyle = 3;
constexpr int FirstPictureStyle = 4;

QByteArray styles(const QStringList& pictures)
{
    QByteArray numFmts = "<numFmts count=\"" + QByteArray::number(pictures.size() + 2) + "\">" +
                         "<numFmt numFmtId=\"164\" formatCode=\"yyyy-mm-dd hh:mm:ss\"/>"
                         "<numFmt numFmtId=\"165\" formatCode=\"yyyy-mm-dd\"/>";
    QByteArray xfs =
        "<xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\"/>"
        "<xf numFmtId=\"0\" fontId=\"1\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyFont=\"1\"/>"
        "<xf numFmtId=\"164\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
        "applyNumberFormat=\"1\"/>"
        "<xf numFmtId=\"165\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" "
        "applyNumberFormat=\"1\"/>";
    for (int i = 0; i < pictures.size(); ++i) {
        const QByteArray id = QByteArray::number(166 + i);
        numFmts += "<numFmt numFmtId=\"" + id + "\" formatCode=\"" + attribute(pictures.at(i)) + "\"/>";
        xfs += "<xf numFmtId=\"" + id +
               "\" fontId=\"0\" fillId=\"0\" borderId=\"0\" xfId=\"0\" applyNumberFormat=\"1\"/>";
    }
    numFmts += "</numFmts>";
    return QByteArray(XmlHead.data(), XmlHead.size()) +
           "<styleSheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\">" + numFmts +
           "<fonts count=\"2\">"
           "<font><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font>"
           "<font><b/><sz val=\"11\"/><name val=\"Calibri\"/><family val=\"2\"/></font></fonts>"
           "<fills count=\"2\"><fill><patternFill patternType=\"none\"/></fill>"
           "<fill><patternFill patternType=\"gray125\"/></fill></fills>"
           "<borders count=\"1\"><border><left/><right/><top/><bottom/><diagonal/></border></borders>"
           "<cellStyleXfs count=\"1\"><xf numFmtId=\"0\" fontId=\"0\" fillId=\"0\" "
           "borderId=\"0\"/></cellStyleXfs>"
           "<cellXfs count=\"" +
           QByteArray::number(FirstPictureStyle + pictures.size()) + "\">" + xfs +
           "</cellXfs>"
           "<cellStyles count=\"1\"><cellStyle name=\"Normal\" xfId=\"0\" builtinId=\"0\"/></cellStyles>"
           "</styleSheet>";
}

// The number format of the workbook for a number picture of the grid (0 # . , and quoted text mean
// the same there): "######000000" is shown as "000000". Empty when the picture has no digits.
QString excelNumberFormat(const QString& picture)
{
    if (picture.isEmpty() || (!picture.contains(u'0') && !picture.contains(u'#')))
        return {};
    qsizetype hashes = 0;
    while (hashes < picture.size() && picture.at(hashes) == u'#')
        ++hashes;
    bool zerosOnly = hashes < picture.size();
    for (qsizetype i = hashes; i < picture.size(); ++i)
        zerosOnly = zerosOnly && picture.at(i) == u'0';
    return zerosOnly ? picture.mid(hashes) : picture;
}

// Days since 1970-01-01 of a date of the Gregorian calendar.
constexpr qint64 daysFromCivil(int y, int m, int d)
{
    y -= m <= 2;
    const qint64 era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = int(y - era * 400);
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

// A text in the station's date-time form ("YYYY-MM-DD HH:MM:SS") or date form ("YYYY-MM-DD") as the
// workbook's date number (days since 1899-12-30) and its cell format; false for any other text, and
// for dates before March 1900, which the workbook's calendar counts differently.
bool dateSerial(const QString& text, double& serial, int& style)
{
    const qsizetype n = text.size();
    if (n != 19 && n != 10)
        return false;
    const QChar* t = text.constData();
    auto digits = [t](int from, int count, int& value) {
        value = 0;
        for (int i = from; i < from + count; ++i) {
            const char16_t c = t[i].unicode();
            if (c < u'0' || c > u'9')
                return false;
            value = value * 10 + (c - u'0');
        }
        return true;
    };
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (t[4] != u'-' || t[7] != u'-' || !digits(0, 4, y) || !digits(5, 2, mo) || !digits(8, 2, d))
        return false;
    if (n == 19 && (t[10] != u' ' || t[13] != u':' || t[16] != u':' || !digits(11, 2, h) ||
                    !digits(14, 2, mi) || !digits(17, 2, s)))
        return false;
    static constexpr int monthDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    if (mo < 1 || mo > 12 || d < 1 || d > monthDays[mo - 1] || (mo == 2 && d == 29 && !leap) || h > 23 ||
        mi > 59 || s > 59 || y < 1900 || (y == 1900 && mo < 3))
        return false;
    constexpr qint64 epoch = daysFromCivil(1899, 12, 30);
    serial = double(daysFromCivil(y, mo, d) - epoch) + (h * 3600 + mi * 60 + s) / 86400.0;
    style = n == 19 ? DateTimeStyle : DateStyle;
    return true;
}

QByteArray workbook(const QString& sheet)
{
    return QByteArray(XmlHead.data(), XmlHead.size()) +
           "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
           "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
           "<bookViews><workbookView/></bookViews><sheets><sheet name=\"" +
           attribute(sheet) + "\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";
}

// The letters of a column: 0 -> A, 25 -> Z, 26 -> AA.
QByteArray columnLetters(int column)
{
    QByteArray letters;
    for (int n = column + 1; n > 0; n = (n - 1) / 26)
        letters.prepend(char('A' + (n - 1) % 26));
    return letters;
}

// The width of a column as the file gives it, from the grid's width in pixels: (pixels - 5) / 7
// characters of the default font, at least one, plus the cell's padding of 5 pixels, in 256ths of
// a character (7 pixels).
QByteArray columnWidth(int pixels)
{
    const double characters = std::max(1.0, (pixels - 5) / 7.0);
    const double padded = std::floor((std::floor(characters * 7 + 0.5) + 5) / 7 * 256) / 256;
    char digits[32];
    const auto end = std::to_chars(digits, digits + sizeof digits, padded).ptr;
    return QByteArray(digits, int(end - digits));
}

bool isXmlBlank(char16_t c)
{
    return c == u' ' || c == u'\t' || c == u'\n' || c == u'\r';
}

bool isHex(char16_t c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'A' && c <= u'F') || (c >= u'a' && c <= u'f');
}

// What a character below 0x80 needs in the text of a cell.
enum AsciiKind : unsigned char { Plain, Amp, Less, Greater, Control, Underscore };

constexpr auto asciiKinds = [] {
    std::array<AsciiKind, 128> kinds{};
    for (int c = 0; c < 0x20; ++c)
        kinds[c] = Control;
    // Tab and line feed as they are; a carriage return is escaped too, since a reader of XML turns
    // it into a line feed.
    kinds['\t'] = Plain;
    kinds['\n'] = Plain;
    kinds['&'] = Amp;
    kinds['<'] = Less;
    kinds['>'] = Greater;
    kinds['_'] = Underscore;
    kinds[0x7f] = Plain;
    return kinds;
}();

inline char* put(char* p, std::string_view s)
{
    std::memcpy(p, s.data(), s.size());
    return p + s.size();
}

// The end of a number cell's start up to its value, with its cell format.
inline char* putStyle(char* p, int style)
{
    if (style == 0)
        return put(p, "\"><v>");
    p = put(p, "\" s=\"");
    p = std::to_chars(p, p + 12, style).ptr;
    return put(p, "\"><v>");
}

// A character as _xHHHH_, the form the workbook's strings give characters XML cannot carry.
inline char* putEscaped(char* p, char16_t c)
{
    static constexpr char hex[] = "0123456789ABCDEF";
    p[0] = '_';
    p[1] = 'x';
    p[2] = hex[(c >> 12) & 15];
    p[3] = hex[(c >> 8) & 15];
    p[4] = hex[(c >> 4) & 15];
    p[5] = hex[c & 15];
    p[6] = '_';
    return p + 7;
}

// The UTF-8 of a text as the content of a <t> element: & < > as entities, characters XML 1.0 cannot
// carry (controls, lone surrogates, U+FFFE, U+FFFF) as _xHHHH_, and a _ that starts what would read
// as such an escape as _x005F_, so that the text reads back as it was. At most 7 bytes a unit.
char* putText(char* p, const char16_t* s, qsizetype n)
{
    for (qsizetype i = 0; i < n; ++i) {
        const char16_t c = s[i];
        if (c < 0x80) {
            switch (asciiKinds[c]) {
            case Plain:
                *p++ = char(c);
                break;
            case Amp:
                p = put(p, "&amp;");
                break;
            case Less:
                p = put(p, "&lt;");
                break;
            case Greater:
                p = put(p, "&gt;");
                break;
            case Control:
                p = putEscaped(p, c);
                break;
            case Underscore:
                if (i + 6 < n && s[i + 1] == u'x' && isHex(s[i + 2]) && isHex(s[i + 3]) && isHex(s[i + 4]) &&
                    isHex(s[i + 5]) && s[i + 6] == u'_')
                    p = put(p, "_x005F_");
                else
                    *p++ = '_';
                break;
            }
        } else if (c < 0x800) {
            p[0] = char(0xc0 | (c >> 6));
            p[1] = char(0x80 | (c & 0x3f));
            p += 2;
        } else if (c >= 0xd800 && c <= 0xdfff) {
            if (c <= 0xdbff && i + 1 < n && s[i + 1] >= 0xdc00 && s[i + 1] <= 0xdfff) {
                const char32_t cp = 0x10000 + ((char32_t(c) - 0xd800) << 10) + (char32_t(s[i + 1]) - 0xdc00);
                p[0] = char(0xf0 | (cp >> 18));
                p[1] = char(0x80 | ((cp >> 12) & 0x3f));
                p[2] = char(0x80 | ((cp >> 6) & 0x3f));
                p[3] = char(0x80 | (cp & 0x3f));
                p += 4;
                ++i;
            } else {
                p = putEscaped(p, c);
            }
        } else if (c >= 0xfffe) {
            p = putEscaped(p, c);
        } else {
            p[0] = char(0xe0 | (c >> 12));
            p[1] = char(0x80 | ((c >> 6) & 0x3f));
            p[2] = char(0x80 | (c & 0x3f));
            p += 3;
        }
    }
    return p;
}

QString zipError(int result, int savedErrno)
{
    if (result == ZIP_ERRNO && savedErrno != 0)
        return QString::fromLocal8Bit(std::strerror(savedErrno));
    switch (result) {
    case ZIP_PARAMERROR:
        return QStringLiteral("压缩库参数错误");
    case ZIP_BADZIPFILE:
        return QStringLiteral("压缩文件结构错误");
    case ZIP_INTERNALERROR:
        return QStringLiteral("压缩库内部错误");
    default:
        return QStringLiteral("压缩出错（%1）").arg(result);
    }
}

} // namespace

// The C library's file functions under the zip container, with the error of the last failed call
// kept for the message, and a switch that drops all further writes once the workbook is abandoned.
struct XlsxSheetWriter::Io
{
    zlib_filefunc64_def functions{};
    zlib_filefunc64_def plain{};
    bool abandoned = false;
    int savedErrno = 0;

    Io()
    {
        fill_fopen64_filefunc(&plain);
        functions = plain;
        functions.opaque = this;
        functions.zopen64_file = [](voidpf opaque, const void* name, int mode) -> voidpf {
            Io* io = static_cast<Io*>(opaque);
            errno = 0;
            voidpf stream = io->plain.zopen64_file(io->plain.opaque, name, mode);
            if (!stream)
                io->savedErrno = errno;
            return stream;
        };
        functions.zwrite_file = [](voidpf opaque, voidpf stream, const void* buf, uLong size) -> uLong {
            Io* io = static_cast<Io*>(opaque);
            if (io->abandoned)
                return size;
            errno = 0;
            const uLong written = io->plain.zwrite_file(io->plain.opaque, stream, buf, size);
            if (written != size)
                io->savedErrno = errno;
            return written;
        };
        functions.zseek64_file = [](voidpf opaque, voidpf stream, ZPOS64_T offset, int origin) -> long {
            Io* io = static_cast<Io*>(opaque);
            errno = 0;
            const long result = io->plain.zseek64_file(io->plain.opaque, stream, offset, origin);
            if (result != 0 && !io->abandoned)
                io->savedErrno = errno;
            return io->abandoned ? 0 : result;
        };
        functions.zclose_file = [](voidpf opaque, voidpf stream) -> int {
            Io* io = static_cast<Io*>(opaque);
            errno = 0;
            const int result = io->plain.zclose_file(io->plain.opaque, stream);
            if (result != 0 && !io->abandoned)
                io->savedErrno = errno;
            return io->abandoned ? 0 : result;
        };
    }
};

XlsxSheetWriter::XlsxSheetWriter(const QString& path, const ExportTable& table)
    : m_path(path), m_table(table), m_io(std::make_unique<Io>())
{
}

XlsxSheetWriter::~XlsxSheetWriter()
{
    if (m_zip) {
        // Cancelled or failed: the container is closed to free it, its last writes dropped.
        m_io->abandoned = true;
        zipClose(m_zip, nullptr);
    }
}

QString XlsxSheetWriter::sheetName(const QString& caption)
{
    QString name = caption.left(31);
    if (!name.isEmpty() && name.back().isHighSurrogate())
        name.chop(1);
    bool valid = !name.isEmpty() && !name.startsWith(u'\'') && !name.endsWith(u'\'');
    for (qsizetype i = 0; valid && i < name.size(); ++i) {
        const char16_t c = name.at(i).unicode();
        if (QStringView(u"[]:*?/\\").contains(QChar(c)) || c < 0x20 || c >= 0xfffe)
            valid = false;
        else if (QChar::isHighSurrogate(c) && i + 1 < name.size() && name.at(i + 1).isLowSurrogate())
            ++i;
        else if (QChar::isSurrogate(c))
            valid = false;
    }
    return valid ? name : QStringLiteral("Sheet1");
}

void XlsxSheetWriter::begin(qint64 rows)
{
    const QByteArray file = QFile::encodeName(m_path);
    m_zip = zipOpen2_64(file.constData(), APPEND_STATUS_CREATE, nullptr, &m_io->functions);
    if (!m_zip) {
        const int error = m_io->savedErrno;
        const QString shown = exportedName(m_path);
        throw core::Error(core::FileError::message(
            QStringLiteral("无法创建文件"), shown, core::FileError::ofWrite(error, m_path),
            error ? QString::fromLocal8Bit(std::strerror(error)) : QString()));
    }
    addPart("[Content_Types].xml", contentTypes());
    addPart("_rels/.rels", packageRels());
    addPart("xl/workbook.xml", workbook(sheetName(m_table.caption)));
    addPart("xl/_rels/workbook.xml.rels", workbookRels());
    // A cell format for each number picture of the columns, for the cells of data and footer rows.
    QStringList pictures;
    auto styleOf = [&pictures](const QString& picture) {
        const QString code = excelNumberFormat(picture);
        if (code.isEmpty())
            return 0;
        qsizetype i = pictures.indexOf(code);
        if (i < 0) {
            i = pictures.size();
            pictures.append(code);
        }
        return FirstPictureStyle + int(i);
    };
    for (const ExportTable::Column& c : m_table.columns) {
        m_numberStyles.append(styleOf(c.spec.displayFormat));
        m_footerStyles.append(
            styleOf(c.spec.footerFormat.isEmpty() ? c.spec.displayFormat : c.spec.footerFormat));
    }
    addPart("xl/styles.xml", styles(pictures));
    openSheet(rows);
}

void XlsxSheetWriter::addPart(const char* name, const QByteArray& xml)
{
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    check(zipOpenNewFileInZip64(m_zip, name, &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                                Z_DEFAULT_COMPRESSION, 0));
    check(zipWriteInFileInZip(m_zip, xml.constData(), unsigned(xml.size())));
    check(zipCloseFileInZip(m_zip));
}

void XlsxSheetWriter::openSheet(qint64 rows)
{
    const qsizetype columns = m_table.columns.size();
    for (qsizetype c = 0; c < columns; ++c)
        m_cellStarts.append("<c r=\"" + columnLetters(int(c)));
    QByteArray head(XmlHead.data(), XmlHead.size());
    head += "<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
            "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">";
    head += "<dimension ref=\"A1";
    if (columns > 0 && rows > 0)
        head += ':' + columnLetters(int(columns) - 1) + QByteArray::number(rows);
    head += "\"/><sheetViews><sheetView tabSelected=\"1\" workbookViewId=\"0\"/></sheetViews>"
            "<sheetFormatPr defaultRowHeight=\"15\"/>";
    if (columns > 0) {
        head += "<cols>";
        for (qsizetype c = 0; c < columns; ++c) {
            const QByteArray n = QByteArray::number(c + 1);
            head += "<col min=\"" + n + "\" max=\"" + n + "\" width=\"" +
                    columnWidth(m_table.columns.at(c).spec.width) + "\" customWidth=\"1\"/>";
        }
        head += "</cols>";
    }
    head += "<sheetData>";

    // The large-file extension only where the sheet may pass 4 GB: some spreadsheet programs refuse
    // a workbook whose entries carry it. A list that passes the mark without it is refused (flush()).
    m_zip64 = rows * (qint64(columns) * 100 + 20) > Zip64FromBytes;
    zip_fileinfo info{};
    info.tmz_date.tm_mday = 1;
    info.tmz_date.tm_year = 1980;
    check(zipOpenNewFileInZip4_64(m_zip, "xl/worksheets/sheet1.xml", &info, nullptr, 0, nullptr, 0, nullptr,
                                  Z_DEFLATED, 1, 0, -MAX_WBITS, DEF_MEM_LEVEL, Z_DEFAULT_STRATEGY, nullptr, 0,
                                  0, 0, m_zip64 ? 1 : 0));
    // Room for a piece and for the largest cell past it.
    m_capacity = std::max<qsizetype>(FlushBytes + MaxCellText * MaxBytesPerUnit + CellMarkup, head.size());
    m_buffer = std::make_unique<char[]>(size_t(m_capacity));
    std::memcpy(m_buffer.get(), head.constData(), size_t(head.size()));
    m_used = head.size();
}

inline void XlsxSheetWriter::reserve(qsizetype bytes)
{
    if (m_capacity - m_used < bytes)
        flush();
}

void XlsxSheetWriter::flush()
{
    m_sheetBytes += m_used;
    if (!m_zip64 && m_sheetBytes > Zip32Bytes)
        throw core::Error(
            QStringLiteral("工作表超过 4 GB，Excel 工作簿(.xlsx)容纳不下此列表，没有导出。请另存为 "
                           ".txt、.csv、.htm 或 .rtf 文件。"));
    if (m_used > 0)
        check(zipWriteInFileInZip(m_zip, m_buffer.get(), unsigned(m_used)));
    m_used = 0;
}

void XlsxSheetWriter::row(const QVector<Cell>& cells, RowKind kind)
{
    if (m_used >= FlushBytes)
        flush();
    ++m_row;
    char number[24];
    const qsizetype numberSize = std::to_chars(number, number + sizeof number, m_row).ptr - number;
    const std::string_view rowNumber(number, size_t(numberSize));
    const bool title = kind == TitleRow;

    char* p = m_buffer.get() + m_used;
    p = put(p, "<row r=\"");
    p = put(p, rowNumber);
    p = put(p, "\">");
    const qsizetype n = std::min(cells.size(), m_cellStarts.size());
    for (qsizetype col = 0; col < n; ++col) {
        const Cell& c = cells.at(col);
        if (c.kind == Cell::Blank || (c.kind == Cell::Text && c.text.isEmpty()))
            continue;
        if (c.kind == Cell::Text && c.text.size() > MaxCellText)
            throw core::Error(
                QStringLiteral("第 %1 行第 %2 列无法写入工作簿：文本有 %3 个字符，单元格最多容纳 %4 个字符。")
                    .arg(m_row)
                    .arg(col + 1)
                    .arg(c.text.size())
                    .arg(MaxCellText));
        const qsizetype worst = CellMarkup + (c.kind == Cell::Text ? c.text.size() * MaxBytesPerUnit : 0);
        if (m_capacity - (p - m_buffer.get()) < worst) {
            m_used = p - m_buffer.get();
            flush();
            p = m_buffer.get();
        }
        const QByteArray& start = m_cellStarts.at(col);
        p = put(p, std::string_view(start.constData(), size_t(start.size())));
        p = put(p, rowNumber);
        // The cell format: bold titles; numbers under their column's picture; dates as dates.
        const int numberStyle =
            title ? TitleStyle : (kind == FooterRow ? m_footerStyles.at(col) : m_numberStyles.at(col));
        double serial = 0;
        int dateStyle = 0;
        switch (c.kind) {
        case Cell::Integer:
            p = putStyle(p, numberStyle);
            p = std::to_chars(p, p + 24, c.integer).ptr;
            p = put(p, "</v></c>");
            break;
        case Cell::Number:
            p = putStyle(p, numberStyle);
            p = std::to_chars(p, p + 32, c.number).ptr;
            p = put(p, "</v></c>");
            break;
        case Cell::Text: {
            if (!title && dateSerial(c.text, serial, dateStyle)) {
                p = putStyle(p, dateStyle);
                p = std::to_chars(p, p + 32, serial).ptr;
                p = put(p, "</v></c>");
                break;
            }
            p = put(p, title ? "\" s=\"1\" t=\"inlineStr\"><is><t" : "\" t=\"inlineStr\"><is><t");
            const char16_t* s = reinterpret_cast<const char16_t*>(c.text.constData());
            const qsizetype size = c.text.size();
            p = put(p, isXmlBlank(s[0]) || isXmlBlank(s[size - 1]) ? " xml:space=\"preserve\">" : ">");
            p = putText(p, s, size);
            p = put(p, "</t></is></c>");
            break;
        }
        case Cell::Blank:
            break;
        }
    }
    p = put(p, "</row>");
    m_used = p - m_buffer.get();
}

void XlsxSheetWriter::finish()
{
    constexpr std::string_view tail =
        "</sheetData><pageMargins left=\"0.7\" right=\"0.7\" top=\"0.75\" bottom=\"0.75\" header=\"0.3\" "
        "footer=\"0.3\"/></worksheet>";
    reserve(qsizetype(tail.size()));
    char* p = put(m_buffer.get() + m_used, tail);
    m_used = p - m_buffer.get();
    flush();
    check(zipCloseFileInZip(m_zip));
    void* zip = m_zip;
    m_zip = nullptr; // closed and freed by the call, whatever it returns
    const int result = zipClose(zip, nullptr);
    if (result != ZIP_OK)
        writeFailed(result);
}

void XlsxSheetWriter::check(int result)
{
    if (result != ZIP_OK)
        writeFailed(result);
}

void XlsxSheetWriter::writeFailed(int result)
{
    throwWriteError(m_path, result == ZIP_ERRNO ? m_io->savedErrno : 0, zipError(result, m_io->savedErrno));
}

} // namespace grid::detail
