/*
 * Exports lists to files and judges the result by reading them back, through the readers in
 * exportreaders, unzip, and Python scripts using openpyxl and xlrd. The grid tests fill a DataGrid
 * from a row source, queue the save dialog's answers in Dialogs, call savegrid, then check the
 * dialogs shown, the files left in a temporary folder and the cells read. The name and filter
 * index have to be queued before savegrid, since a dialog without a queued name counts as
 * cancelled. Expected texts and cells are computed from the grid's columns and the same source
 * rows. Other tests call exportTable or a writer directly, and generated sources supply long
 * lists, failures and fetch counts.
 */
#include "core/error.h"
#include "core/rowsource.h"
#include "environment.h"
#include "exportreaders.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "grid/exportwriters.h"
#include "smalldisk.h"
#include "ui/dialogs.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressDialog>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>
#include <sys/resource.h>

using grid::ColumnSpec;
using grid::DataGrid;
using grid::ExportFormat;
using grid::FooterKind;
using ui::Dialogs;
namespace rd = exportreaders;

// The test tables carry ExportFormat values as columns, and addColumn and QFETCH look the type up
// in Qt's meta type system. The macro specialises a Qt template, so it has to stand outside any
// namespace and before the first use.
Q_DECLARE_METATYPE(grid::ExportFormat)

namespace {

// Rows made on request: long lists without holding them. Fails, when asked to, from a given row on.
class GeneratedSource : public core::RowSource
{
public:
    // The defaults of -1 switch both specials off: a negative failFrom is skipped in fetch, and no
    // row index equals -1. Both numbers count rows from 0, while the ID of a row is its index plus
    // 1.
    explicit GeneratedSource(int rows, int failFrom = -1, int oddRow = -1, QString oddPlate = QString())
        : m_rows(rows), m_failFrom(failFrom), m_oddRow(oddRow), m_oddPlate(std::move(oddPlate))
    {
    }
    int rowCount() override { return m_rows; }
    QVector<QVariantMap> fetch(int offset, int count) override
    {
        // Counted before the failure check, so a request that throws is counted too.
        ++fetches;
        // A request fails as a whole when it reaches past the failing row, even if it starts
        // before it. With failFrom 3000, a request for 2000 rows from 0 succeeds, and the next one
        // from 2000 throws because 4000 is greater than 3000. The requested count decides, not the
        // rows really left.
        if (m_failFrom >= 0 && offset + count > m_failFrom)
            throw core::Error(QStringLiteral("数据库读取失败"));
        QVector<QVariantMap> out;
        // A request past the end gives fewer rows, or none. Row 7 gets the plate 粤B00007 and row
        // 69999 gets 粤B69999, so a plate tells which row it came from. The other list columns have
        // no value in these rows and come out blank.
        for (int i = offset; i < std::min(m_rows, offset + count); ++i)
            out.append(
                {{"ID", i + 1},
                 {"车牌号", i == m_oddRow ? m_oddPlate : QStringLiteral("粤B%1").arg(i, 5, 10, QChar('0'))},
                 {"总收费额", double(i % 50)}});
        return out;
    }
    // A fixed answer for any field, not the real total of the rows. A test can therefore recognise
    // it in the footer and know that the figure came from the source.
    QVariant sum(const QString&) override { return QVariant(12345.0); }
    // Lets the tests prove that a refused export reads nothing more and that a cancelled one stops
    // reading early.
    int fetches = 0;

private:
    int m_rows;
    int m_failFrom;
    int m_oddRow;
    QString m_oddPlate;
};

// The same rows handed over raw, as a database source hands them, its values made on the export's
// threads.
class RawGeneratedSource : public GeneratedSource
{
public:
    using GeneratedSource::GeneratedSource;
    bool streamsRaw() const override { return true; }
    qint64 streamRaw(const QStringList& fields, int rowsPerBatch, const RawSink& take, qint64 limit) override
    {
        // A negative limit asks for all rows. A limit above the row count is cut to the row count.
        const qint64 total = limit < 0 ? rowCount() : std::min<qint64>(limit, rowCount());
        core::RawBatch batch;
        qint64 handed = 0;
        while (handed < total) {
            // Pages go through fetch, so the failing row, the odd row and the fetch count work as
            // in the base class. The last page is cut to what is left: 5000 rows in batches of
            // 2000 give 2000, 2000 and 1000.
            const QVector<QVariantMap> page =
                fetch(int(handed), int(std::min<qint64>(rowsPerBatch, total - handed)));
            // The batch is one flat run of values, row after row and in the order of fields within
            // a row. Each field has to add exactly one value, or the values after it would shift
            // to other columns.
            for (const QVariantMap& row : page) {
                for (const QString& f : fields) {
                    const QVariant v = row.value(f);
                    // A field that the row lacks gives an invalid QVariant. It still takes a place
                    // in the batch, as a missing value.
                    if (!v.isValid())
                        batch.addMissing();
                    else if (v.typeId() == QMetaType::Int)
                        batch.addInteger(v.toInt());
                    else if (v.typeId() == QMetaType::Double)
                        batch.addReal(v.toDouble());
                    else {
                        const QByteArray text = v.toString().toUtf8();
                        batch.addBytes(core::RawBatch::Type::Text, text.constData(), text.size());
                    }
                }
            }
            // Rows are counted before the sink answers, so a batch after which the sink stops the
            // stream is still part of the returned count.
            handed += page.size();
            const bool more = take(batch, int(page.size()));
            // The same batch object serves each page. Without clearing it, the next call would
            // hand the earlier rows over again.
            batch.clear();
            // An empty page has to end the loop as well, since handed would no longer grow and the
            // loop condition would stay true.
            if (!more || page.isEmpty())
                break;
        }
        return handed;
    }
    QVariant rawValue(const core::RawBatch& batch, qsizetype at, int) const override
    {
        // Turns a value back by the type it was stored under. An integer returns as qlonglong
        // although fetch made an int, text is read as UTF-8 to match the encoding used in
        // streamRaw, and a missing value becomes an invalid QVariant.
        switch (batch.type(at)) {
        case core::RawBatch::Type::Integer:
            return QVariant(qlonglong(batch.integer(at)));
        case core::RawBatch::Type::Real:
            return QVariant(batch.real(at));
        case core::RawBatch::Type::Text:
            return QString::fromUtf8(batch.bytes(at));
        default:
            return QVariant();
        }
    }
};

// Stops the export after the first page.
class CancelAfter : public grid::ExportProgress
{
public:
    explicit CancelAfter(qint64 rows) : m_rows(rows) {}
    // True lets the export go on and false cancels it. With 2000 rows set, a report of 1999
    // written rows continues and one of 2000 stops.
    bool advance(qint64 written, qint64) override { return written < m_rows; }

private:
    qint64 m_rows;
};

// The data list's columns (a selection with every kind of column it has).
QVector<ColumnSpec> listColumns()
{
    // The only column here with a display format: the number 12 is shown as 000012. As text it has
    // leading zeros, while in a worksheet it has to stay a number.
    ColumnSpec id{"流水号", "ID", 77, "######000000"};
    ColumnSpec card{"ID卡号", "ID卡号", 66};
    ColumnSpec plate{"车牌号", "车牌号", 77};
    ColumnSpec type{"车辆类型", "车辆类型", 77};
    ColumnSpec total{"总收费额", "总收费额", 77};
    // The one column with a footer, so the other footer cells are expected to be blank.
    total.footer = FooterKind::Sum;
    ColumnSpec time{"进入时间", "进入时间", 122};
    ColumnSpec op{"操作员", "操作员", 55};
    // A hidden column whose field is filled in every row of listRows. If an export took hidden
    // columns in, its values would show up in the file.
    op.visible = false;
    ColumnSpec note{"备注", "备注", 66};
    note.sortable = false;
    return {id, card, plate, type, total, time, op, note};
}

// Seven records chosen for the awkward cases of the formats. oddText replaces the remark of the
// fourth record. Left empty, the list holds just characters that GBK can encode, which the tests
// for the file's encoding depend on.
QVector<QVariantMap> listRows(const QString& oddText = QString())
{
    QVector<QVariantMap> rows;
    rows.append({{"ID", 12},
                 {"ID卡号", "000012"},
                 {"车牌号", "粤B12345"},
                 {"车辆类型", "小型车"},
                 {"总收费额", 15.0},
                 {"进入时间", "2024-05-01 09:03:02"},
                 {"操作员", "张三"},
                 {"备注", "他说\"快点\";然后走了"}});
    rows.append({{"ID", qlonglong(1234567)},
                 {"ID卡号", "A;B"},
                 {"车牌号", "O'Neil \"x\""},
                 {"车辆类型", "大货车"},
                 {"总收费额", 20.5},
                 {"进入时间", "2024-05-01 00:00:00"},
                 {"操作员", "李四"},
                 {"备注", QVariant()}});
    // Empty strings here and null values in the records around it both have to end as blank cells.
    // The zero amount must not: its text is not empty, so it is a number cell. The tags, braces
    // and backslash are characters with a meaning in HTML and RTF.
    rows.append({{"ID", 3},
                 {"ID卡号", ""},
                 {"车牌号", ""},
                 {"车辆类型", "<b>&amp;</b>"},
                 {"总收费额", 0.0},
                 {"进入时间", "2023-12-31 23:59:59"},
                 {"操作员", "王五"},
                 {"备注", "a{b}\\c"}});
    // This ID is above 2^29 = 536870912, the bound formatsReadBack uses for the compact integer
    // cell of an .xls sheet, so the record covers the fall back to a full number cell.
    rows.append({{"ID", qlonglong(600000000)},
                 {"ID卡号", "月卡0001"},
                 {"车牌号", QVariant()},
                 {"车辆类型", "小型车"},
                 {"总收费额", 1234567.25},
                 {"进入时间", "2024-02-29 12:00:00"},
                 {"操作员", "张三"},
                 {"备注", oddText.isEmpty() ? QStringLiteral("第二行") : oddText}});
    // Adds records 5 to 7. A card number such as 000005 is text and has to keep its zeros, unlike
    // the ID, whose zeros come from the display format.
    for (int i = 5; i <= 7; ++i)
        rows.append({{"ID", i},
                     {"ID卡号", QStringLiteral("%1").arg(i, 6, 10, QChar('0'))},
                     {"车牌号", QStringLiteral("京A0000%1").arg(i)},
                     {"车辆类型", "中型车"},
                     {"总收费额", 7.5},
                     {"进入时间", "2024-05-02 08:00:00"},
                     {"操作员", "赵六"},
                     {"备注", ""}});
    return rows;
}

// The expected texts and the expected cells share this formatting, so both agree on which values
// count as empty.
QString cellText(const QVariant& v, const ColumnSpec& c)
{
    return grid::formatValue(v, c.displayFormat);
}

// What every format must hold, as texts: the titles of the visible columns in display order, every
// row of the source, the footer row.
rd::Rows expectedTexts(const DataGrid& g, const QVector<QVariantMap>& source)
{
    // Each row follows displayOrder, not the order of definition, so a moved column is expected in
    // its new place. For the grid made by setUpGrid this is 车牌号, 流水号, ID卡号, 车辆类型, 总收费额, 进入时间, 备注.
    const QVector<ColumnSpec> cols = g.columns();
    const QVector<int> order = g.displayOrder(true);
    rd::Rows rows;
    QStringList titles;
    for (int c : order)
        titles << cols.at(c).title;
    rows << titles;
    for (const QVariantMap& r : source) {
        QStringList texts;
        for (int c : order)
            texts << cellText(r.value(cols.at(c).field), cols.at(c));
        rows << texts;
    }
    QStringList footer;
    for (int c : order)
        footer << g.footerText(c);
    rows << footer;
    return rows;
}

// Worksheet cells as kind and value: whole numbers integer cells, numbers number cells, texts labels.
struct Expected
{
    QString kind; // "int", "number", "text", "date", "blank"
    QVariant value;
    // Stays 0 for the other kinds. The date's text is kept in value at the same time, because the
    // .xls sheet holds dates as labels and the .xlsx workbook as numbers.
    double serial = 0; // "date": the workbook's date number, days since 1899-12-30
};

// A text in the station's date-time or date form as a workbook's date number; false for other texts.
bool workbookDate(const QString& text, double& serial)
{
    // A length of 10 selects the plain date form and any other length the form with a time.
    // Ordinary words do not parse, give an invalid date-time and leave serial untouched.
    const QDateTime t = QDateTime::fromString(text, text.size() == 10 ? "yyyy-MM-dd" : "yyyy-MM-dd hh:mm:ss");
    if (!t.isValid())
        return false;
    // Whole days plus the part of the day gone by. 2024-05-01 09:03:02 is 45413 days after the
    // base date, and 32582 of 86400 seconds make about 0.3771, so the number is 45413.3771.
    serial = QDate(1899, 12, 30).daysTo(t.date()) + t.time().msecsSinceStartOfDay() / 86400000.0;
    return true;
}

QList<QList<Expected>> expectedCells(const DataGrid& g, const QVector<QVariantMap>& source)
{
    const QVector<ColumnSpec> cols = g.columns();
    const QVector<int> order = g.displayOrder(true);
    QList<QList<Expected>> rows;
    QList<Expected> titles;
    for (int c : order)
        titles << Expected{"text", cols.at(c).title};
    rows << titles;
    for (const QVariantMap& r : source) {
        QList<Expected> cells;
        for (int c : order) {
            // The order of the checks matters. Null and empty values are sorted out first,
            // whatever their type. Numbers are then told apart by their stored type, so the number
            // 15.0 stays a number. A text is tried as a date before it is taken as plain text, so
            // the card number 000012 ends as text.
            const QVariant v = r.value(cols.at(c).field);
            if (v.isNull() || cellText(v, cols.at(c)).isEmpty())
                cells << Expected{"blank", {}};
            else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong)
                cells << Expected{"int", v.toLongLong()};
            else if (v.typeId() == QMetaType::Double)
                cells << Expected{"number", v.toDouble()};
            else if (double serial = 0; workbookDate(cellText(v, cols.at(c)), serial))
                cells << Expected{"date", cellText(v, cols.at(c)), serial};
            else
                cells << Expected{"text", cellText(v, cols.at(c))};
        }
        rows << cells;
    }
    QList<Expected> footer;
    for (int c : order) {
        // Takes the footer's value, not its formatted text. A whole sum is still expected as a
        // number cell and not as a compact integer, because the footer has no "int" kind here.
        const QVariant v = g.model()->footerValue(c);
        footer << (v.isNull() ? Expected{"blank", {}} : Expected{"number", v.toDouble()});
    }
    rows << footer;
    return rows;
}

QStringList filesIn(const QString& dir)
{
    // Hidden entries and folders are listed too, since the part file of an export starts with a
    // dot and a plain listing would miss it. Sorting by name lets the lists be compared directly.
    return QDir(dir).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot | QDir::Dirs, QDir::Name);
}

QByteArray gbk(const QString& s)
{
    QStringEncoder e("GBK");
    return e.encode(s);
}

// A run of a command to its end: exit code 0 and its output, or the failure in error.
bool run(const QString& program, const QStringList& args, QByteArray& output, QString& error)
{
    QProcess p;
    p.start(program, args);
    // A program that cannot be started and one still running after two minutes both make
    // waitForFinished return false. The exit code is looked at last because it has a meaning only
    // after a normal exit. On failure output keeps its old content.
    if (!p.waitForFinished(120000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        error = program + QStringLiteral(" failed: ") + p.errorString() + u' ' +
                QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    output = p.readAllStandardOutput();
    return true;
}

// A workbook of the given columns over the rows, written by exportTable.
bool exportWorkbook(const QVector<ColumnSpec>& columns, const QVector<QVariantMap>& rows, const QString& path,
                    const QString& caption = QString())
{
    // Goes straight to exportTable, without grid or dialogs. The result is true for a finished
    // export, and an export that fails throws core::Error through this function.
    const grid::ExportTable table =
        grid::ExportTable::fromColumns(columns, std::make_shared<core::VectorRowSource>(rows), caption);
    return grid::exportTable(table, path, ExportFormat::Xlsx);
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // QVERIFY returns from the function it stands in, here the helper. The bytes reach the disk
    // when the QFile is destroyed at the end, before the caller goes on.
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(bytes);
}

} // namespace

class TestExport : public QObject
{
    Q_OBJECT

    // The data list grid over its rows: 车牌号 moved to the front, 操作员 hidden, only two rows
    // fetched so far.
    void setUpGrid(DataGrid& g, const QVector<QVariantMap>& rows)
    {
        g.setObjectName("DBGrid2");
        g.setColumns(listColumns());
        // The page size has to be set before the source, so that the first load takes two rows.
        // The tests then show that an export reads the source itself and not just the rows the
        // grid holds.
        g.setPageSize(2);
        g.setSource(std::make_shared<core::VectorRowSource>(rows));
        g.moveColumn(g.columnOf("车牌号"), 0);
    }

private slots:
    // Qt Test runs init and cleanup around each row of a data table, not just around each
    // function, so each row gets an Environment of its own.
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    void cleanup() { m_env.reset(); }

    void fileNames_data()
    {
        // The rule behind the rows: the extension of the chosen filter is added unless the name
        // already ends in it, ignoring case. It is added after a different extension and not put
        // in its place, so data.xls saved as text becomes data.xls.txt. An index outside the list
        // falls back to .xls.
        QTest::addColumn<QString>("chosen");
        QTest::addColumn<int>("filterIndex");
        QTest::addColumn<QString>("written");
        QTest::newRow("csv appended") << "/d/list" << 3 << "/d/list.csv";
        QTest::newRow("upper case kept") << "/d/list.CSV" << 3 << "/d/list.CSV";
        QTest::newRow("other extension") << "/d/data.xls" << 2 << "/d/data.xls.txt";
        QTest::newRow("xls default") << "/d/车辆明细表" << 1 << "/d/车辆明细表.xls";
        QTest::newRow("htm") << "/d/a.HtM" << 4 << "/d/a.HtM";
        QTest::newRow("rtf after dot") << "/d/a." << 5 << "/d/a..rtf";
        QTest::newRow("xlsx is not xls") << "/d/a.xlsx" << 1 << "/d/a.xlsx.xls";
        QTest::newRow("xls is not xlsx") << "/d/a.xls" << 6 << "/d/a.xls.xlsx";
        QTest::newRow("xlsx kept") << "/d/a.XLSX" << 6 << "/d/a.XLSX";
        QTest::newRow("unknown index") << "/d/a" << 9 << "/d/a.xls";
    }
    void fileNames()
    {
        QFETCH(QString, chosen);
        QFETCH(int, filterIndex);
        QFETCH(QString, written);
        QCOMPARE(grid::exportFileName(chosen, grid::exportFormatOf(filterIndex)), written);
    }

    // Each format read back cell by cell: titles in display order, every record of the source (not only
    // the two the grid has fetched), the footer; Chinese, quotes and the separators intact; the hidden
    // column left out. A text GBK cannot hold keeps the file readable: UTF-8 for txt and csv,
    // references in htm, Unicode escapes in rtf.
    void formatsReadBack_data()
    {
        QTest::addColumn<ExportFormat>("format");
        QTest::addColumn<QString>("oddText");
        // The emoji and the rare ideograph both lie above U+FFFF and outside GBK. In UTF-16 each
        // takes a surrogate pair, so an export that treated the halves as separate characters
        // would fail as well.
        const QString outsideGbk = QStringLiteral("表情😀与𠀀字");
        for (const ExportFormat f : {ExportFormat::Xls, ExportFormat::Txt, ExportFormat::Csv,
                                     ExportFormat::Htm, ExportFormat::Rtf, ExportFormat::Xlsx}) {
            const QByteArray ext = grid::exportExtension(f).toLatin1();
            QTest::newRow(ext + " GBK") << f << QString();
            QTest::newRow(ext + " outside GBK") << f << outsideGbk;
        }
    }
    void formatsReadBack()
    {
        QFETCH(ExportFormat, format);
        QFETCH(QString, oddText);
        QTemporaryDir dir;
        const QVector<QVariantMap> source = listRows(oddText);
        QWidget window;
        // The window on the stack is the parent and deletes the grid when the test returns, early
        // returns by a failed check included.
        auto* g = new DataGrid(&window);
        setUpGrid(*g, source);
        // Guards the point of the test: with all rows loaded, an export of just the loaded rows
        // would pass unnoticed.
        QCOMPARE(g->model()->loadedRowCount(), 2);
        const rd::Rows texts = expectedTexts(*g, source);
        // The expected rows are what the grid shows, where it shows them.
        for (int r = 0; r < 2; ++r)
            for (int k = 0; k < g->displayOrder(true).size(); ++k)
                QCOMPARE(texts.at(r + 1).at(k), g->displayText(r, g->displayOrder(true).at(k)));
        // A fixed value beside the computed ones. Column 1 is 流水号 once 车牌号 has moved to the front,
        // so this proves that the display format turned 12 into 000012.
        QCOMPARE(texts.at(1).at(1), QString("000012"));

        Dialogs::setNextFileName(dir.filePath("list"));
        // The enum values double as the positions in the dialog's filter list, counted from 1,
        // which is why the format can be passed as the index.
        Dialogs::setNextFilterIndex(int(format));
        grid::savegrid(g, "车辆明细表");
        const QString path = dir.filePath("list." + grid::exportExtension(format));
        QCOMPARE(Dialogs::shownTexts().last(), grid::exportDoneMessage(path, source.size()));
        QVERIFY(Dialogs::shownTexts().last().contains(QStringLiteral("已导出 %1 行数据").arg(source.size())));
        QCOMPARE(filesIn(dir.path()), QStringList({QFileInfo(path).fileName()}));
        // A new file with the usual rights, readable by others (not those of a temporary file).
        QVERIFY(QFileInfo(path).permissions().testFlag(QFileDevice::ReadOther));
        const QByteArray bytes = rd::readFile(path);

        bool utf8 = false;
        bool ok = false;
        rd::Rows rows;
        QString error;
        switch (format) {
        case ExportFormat::Txt:
        case ExportFormat::Csv: {
            const QString text = rd::decodeText(bytes, utf8, ok);
            QVERIFY(ok);
            // One character outside GBK changes the encoding of the whole file. Without one the
            // file has to stay GBK, so UTF-8 used without need fails here too.
            QCOMPARE(utf8, !oddText.isEmpty());
            if (!utf8)
                QVERIFY(bytes.contains(gbk("粤B12345")));
            rows = format == ExportFormat::Txt ? rd::readTxt(text) : rd::readCsv(text);
            // The two text formats end differently: the txt file has no line end after the footer,
            // while the csv file closes its last row with one. The quote before it shows that the
            // last footer cell is quoted although it is blank.
            if (format == ExportFormat::Txt)
                QVERIFY(!text.endsWith("\r\n"));
            else
                QVERIFY(text.endsWith("\"\r\n"));
            break;
        }
        case ExportFormat::Htm: {
            const QString text = rd::decodeText(bytes, utf8, ok);
            QVERIFY(ok);
            QVERIFY(!utf8);
            QVERIFY(text.contains("charset=gbk"));
            QVERIFY(bytes.contains(gbk("粤B12345")));
            // 128512 is the decimal form of U+1F600. One reference for the full code point is
            // expected, not two for its surrogate halves.
            if (!oddText.isEmpty())
                QVERIFY(bytes.contains("&#128512;"));
            rows = rd::readHtm(text, error);
            break;
        }
        case ExportFormat::Rtf:
            QVERIFY(bytes.startsWith("{\\rtf1\\ansi\\ansicpg936"));
            rows = rd::readRtf(bytes, error);
            break;
        case ExportFormat::Xls:
        case ExportFormat::Xlsx: {
            const rd::Sheet sheet = format == ExportFormat::Xls ? rd::readXls(path) : rd::readXlsx(path);
            QCOMPARE(sheet.error, QString());
            if (format == ExportFormat::Xls) {
                QVERIFY(sheet.hasGlobals);
                QCOMPARE(sheet.sheetName, QString("车辆明细表"));
                QVERIFY(sheet.startsWithWorksheetBof);
                QVERIFY(sheet.endsWithEof);
                QVERIFY(sheet.rowMajor);
                QCOMPARE(sheet.codepage, 1200);
            }
            // For this list that is 9 rows (titles, 7 records, footer) of 7 visible columns, so
            // the .xls sheet must hold 63 cell records, blanks counted.
            const QList<QList<Expected>> want = expectedCells(*g, source);
            QMap<QPair<int, int>, rd::SheetCell> got;
            for (const rd::SheetCell& c : sheet.cells)
                got.insert({c.row, c.col}, c);
            // One cell record per cell in the BIFF worksheet; the workbook leaves empty cells out.
            if (format == ExportFormat::Xls)
                QCOMPARE(sheet.cells.size(), want.size() * want.first().size());
            for (int r = 0; r < want.size(); ++r) {
                for (int c = 0; c < want.at(r).size(); ++c) {
                    const Expected& e = want.at(r).at(c);
                    const QString where = QStringLiteral("row %1 col %2").arg(r).arg(c);
                    // A missing position gives a default cell with an empty kind, which would look
                    // like a wrong kind. The separate contains check tells an absent cell from a
                    // present one.
                    const rd::SheetCell cell = got.value({r, c});
                    const bool present = got.contains({r, c});
                    if (e.kind == "blank") {
                        QVERIFY2(format == ExportFormat::Xls ? cell.kind == "blank" : !present,
                                 qPrintable(where));
                    } else if (e.kind == "date" && format == ExportFormat::Xlsx) {
                        // A date cell of the workbook: its date number (the format is read by openpyxl).
                        QVERIFY2(cell.kind == "n", qPrintable(where));
                        // The unit is days, so the tolerance is about a tenth of a millisecond. It
                        // absorbs the rounding of the fraction in the file but not a time that is
                        // off by a second.
                        QVERIFY2(qAbs(cell.value.toDouble() - e.serial) < 1e-9, qPrintable(where));
                    } else if (e.kind == "text" || e.kind == "date") {
                        QVERIFY2(cell.kind == (format == ExportFormat::Xls ? "label" : "inlineStr"),
                                 qPrintable(where));
                        QCOMPARE(cell.value.toString(), e.value.toString());
                    } else {
                        // The compact rk cell holds a signed integer of 30 bits, hence the bound
                        // of 2^29. The ID 1234567 fits, while 600000000 needs a full number cell.
                        // Values kept as double are expected as number cells even when whole, such
                        // as 15.0.
                        if (format == ExportFormat::Xls && e.kind == "int" &&
                            qAbs(e.value.toLongLong()) < (1 << 29))
                            QVERIFY2(cell.kind == "rk", qPrintable(where));
                        else
                            QVERIFY2(cell.kind == (format == ExportFormat::Xls ? "number" : "n"),
                                     qPrintable(where));
                        QCOMPARE(cell.value.toDouble(), e.value.toDouble());
                    }
                }
            }
            // The worksheets were compared cell by cell with their kinds, so they skip the
            // comparison of plain texts that ends the other formats.
            return;
        }
        }
        // The txt and csv readers report no error text, so for them this holds from the start and
        // the comparison of rows decides.
        QCOMPARE(error, QString());
        QCOMPARE(rows, texts);
    }

    // Numbers without a display format are written as the grid shows them, whatever their size.
    void numberTexts()
    {
        // Covers what tends to go wrong in number texts: negative zero, sums that are not exact in
        // binary, sizes around 1e15 and 1e16 where notation may change, very small values and
        // endless fractions. The expectation is formatValue with an empty format, the text the
        // grid would show.
        const QList<double> values{0.0,  -0.0, 15.0, 20.5,    -0.5, 0.1 + 0.2,       2.675, 1234567.25, -3.07,
                                   1e12, 1e15, 1e16, 123.456, 1e-7, -99999999999.99, 0.07,  1.0 / 3};
        QVector<QVariantMap> rows;
        for (double v : values)
            rows.append({{"v", v}});
        const grid::ExportTable table = grid::ExportTable::fromColumns(
            {ColumnSpec("值", "v", 60)}, std::make_shared<core::VectorRowSource>(rows));
        QTemporaryDir dir;
        QVERIFY(grid::exportTable(table, dir.filePath("n.txt"), ExportFormat::Txt));
        bool utf8 = false, ok = false;
        const rd::Rows read = rd::readTxt(rd::decodeText(rd::readFile(dir.filePath("n.txt")), utf8, ok));
        // The 17 values and the title line make 18 rows. A table built from columns without a
        // footer gets no footer row, unlike the grid exports, which are counted with two extra
        // rows.
        QCOMPARE(read.size(), values.size() + 1);
        for (int i = 0; i < values.size(); ++i)
            QCOMPARE(read.at(i + 1).first(), grid::formatValue(values.at(i), QString()));
    }

    // A part file a killed export of the same name left goes with the next export of that name; the part
    // files of other names stay (another name is another export).
    void leftoversOfAKilledExportGo()
    {
        QTemporaryDir dir;
        // A part file is named with a dot, the target's name, six characters and .part. The first
        // two belong to n.csv and have to go. The third belongs to m.csv, and the last shares the
        // prefix but is no part file, so both stay.
        for (const char* name :
             {".n.csv.Ab3xYz.part", ".n.csv.QQQQQQ.part", ".m.csv.Ab3xYz.part", ".n.csv.notes"}) {
            QFile f(dir.filePath(name));
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(1000, 'x'));
        }
        const grid::ExportTable table = grid::ExportTable::fromColumns(
            {ColumnSpec("值", "v", 60)},
            std::make_shared<core::VectorRowSource>(QVector<QVariantMap>{{{"v", 1}}}));
        QVERIFY(grid::exportTable(table, dir.filePath("n.csv"), ExportFormat::Csv));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList({".m.csv.Ab3xYz.part", ".n.csv.notes", "n.csv"}));
    }

    // The save dialog: the filter exactly, blanks included, with the workbook as a sixth choice; the
    // title as the suggested name.
    void saveDialogAndCancel()
    {
        QTemporaryDir dir;
        QWidget window;
        auto* g = new DataGrid(&window);
        setUpGrid(*g, listRows());
        grid::savegrid(g, "结算记录"); // no file name queued: the dialog is cancelled
        const QList<Dialogs::Shown> shown = Dialogs::shown();
        // Two dialogs even after a cancel: the save dialog, and then the same closing message as
        // below. A cancel while the file is being written ends with exportCancelledMessage
        // instead.
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown.at(0).kind, Dialogs::Kind::SaveFile);
        QCOMPARE(
            shown.at(0).text,
            QString("Excel   文档   (*.xls) |*.XLS |Text   files   (*.txt) |*.TXT |Comma   separated   values"
                    "   (*.csv) |*.CSV |HTML   file   (*.htm) |*.HTM |Rich   Text   Format   (*.rtf) |*.RTF "
                    "|Excel   工作簿   (*.xlsx) |*.XLSX "));
        QCOMPARE(Dialogs::lastSuggestedFileName(), QString("结算记录"));
        QCOMPARE(shown.at(1).kind, Dialogs::Kind::Information);
        QCOMPARE(shown.at(1).text, QString("操作完毕"));
        QVERIFY(filesIn(dir.path()).isEmpty());
    }

    // A grid with no open data is not exported: an error, no dialog, no "操作完毕".
    void noOpenData()
    {
        QWidget window;
        auto* g = new DataGrid(&window);
        // Columns alone do not make open data: no source is set. The error has to come before the
        // save dialog, so the user is not asked for a name in vain.
        g->setColumns(listColumns());
        QVERIFY_THROWS_EXCEPTION(core::Error, grid::savegrid(g, "车辆明细表"));
        QVERIFY(Dialogs::shown().isEmpty());
        QVERIFY_THROWS_EXCEPTION(core::Error, grid::savegrid(nullptr, "车辆明细表"));
    }

    // A cancelled or failed export leaves no file under the chosen name, nor a temporary one, and an
    // existing file as it was; a failure is an error without "操作完毕", a cancel is no failure.
    void cancelledAndFailedExports_data()
    {
        QTest::addColumn<ExportFormat>("format");
        QTest::addColumn<QString>("target"); // relative to the folder
        QTest::addColumn<int>("failFrom");   // -1: the source does not fail
        QTest::addColumn<bool>("cancel");
        QTest::addColumn<bool>("fails");
        QTest::addColumn<bool>("raw"); // the source hands its rows over raw
        for (const ExportFormat f :
             {ExportFormat::Csv, ExportFormat::Xls, ExportFormat::Xlsx, ExportFormat::Rtf}) {
            const QByteArray ext = grid::exportExtension(f).toLatin1();
            // The target old gets a file beforehand, so these rows also check that its content
            // survives. The failing row 3000 lies inside the 5000 rows of the source, so earlier
            // rows may already have been written when the error comes.
            QTest::newRow(ext + " cancelled") << f << "old" << -1 << true << false << false;
            QTest::newRow(ext + " source fails") << f << "old" << 3000 << false << true << false;
        }
        QTest::newRow("csv raw cancelled") << ExportFormat::Csv << "old" << -1 << true << false << true;
        QTest::newRow("csv raw source fails") << ExportFormat::Csv << "old" << 3000 << false << true << true;
        QTest::newRow("missing folder")
            << ExportFormat::Csv << "missing/list" << -1 << false << true << false;
        QTest::newRow("xlsx missing folder")
            << ExportFormat::Xlsx << "missing/list" << -1 << false << true << false;
        // A folder already bears the final name, so the finished file cannot take its place.
        QTest::newRow("name is a folder") << ExportFormat::Txt << "folder" << -1 << false << true << false;
    }
    void cancelledAndFailedExports()
    {
        QFETCH(ExportFormat, format);
        QFETCH(QString, target);
        QFETCH(int, failFrom);
        QFETCH(bool, cancel);
        QFETCH(bool, fails);
        QFETCH(bool, raw);
        QTemporaryDir dir;
        // The extension is part of the final name, so the earlier file is old.csv and the folder
        // is folder.txt. Made under the bare target name, they would not be in the export's way.
        const QString path = grid::exportFileName(dir.filePath(target), format);
        const bool existing = target == "old";
        if (existing)
            writeFile(path, "the previous export");
        if (target == "folder")
            QVERIFY(QDir(dir.path()).mkdir(QFileInfo(path).fileName()));
        // Taken after the old file or folder is in place. An equal list afterwards proves that
        // nothing was added and nothing removed.
        const QStringList before = filesIn(dir.path());

        QWidget window;
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        // Both branches become a pointer to the base class, which gives access to the fetch count.
        // The raw functions are virtual, so the grid still finds them.
        auto source = raw ? std::make_shared<RawGeneratedSource>(5000, failFrom)
                          : std::make_shared<GeneratedSource>(5000, failFrom);
        g->setSource(source);
        // The large number lies far above the 5000 rows, so that progress object lets the export
        // run to its end.
        CancelAfter progress(cancel ? 2000 : 1 << 30);
        Dialogs::setNextFileName(dir.filePath(target));
        Dialogs::setNextFilterIndex(int(format));
        if (fails) {
            QVERIFY_THROWS_EXCEPTION(core::Error, grid::savegrid(g, "车辆明细表", &progress));
            QVERIFY(!Dialogs::shownTexts().join("|").contains("操作完毕"));
        } else {
            grid::savegrid(g, "车辆明细表", &progress);
            QCOMPARE(Dialogs::shownTexts().last(), grid::exportCancelledMessage(path));
            // Integer division makes the bound 2 + 1, so at most two fetches are allowed. Reading
            // all 5000 rows in pages of 2000 would take three.
            QVERIFY(source->fetches < 5000 / 2000 + 1);
        }
        QCOMPARE(filesIn(dir.path()), before);
        if (existing)
            QCOMPARE(rd::readFile(path), QByteArray("the previous export"));
    }

    // Long lists are written on a thread of their own: what goes wrong there reaches the caller as it
    // would without it. A text GBK cannot hold far down the list still starts the file again in UTF-8;
    // a file that cannot grow (a full disk) is an error and leaves the old file as it was.
    void longListsThroughTheWriterThread_data()
    {
        QTest::addColumn<ExportFormat>("format");
        QTest::addColumn<bool>("diskFull");
        QTest::addColumn<bool>("raw"); // the source hands its rows over raw
        QTest::newRow("csv, text outside GBK late") << ExportFormat::Csv << false << false;
        QTest::newRow("txt, text outside GBK late") << ExportFormat::Txt << false << false;
        QTest::newRow("csv raw, text outside GBK late") << ExportFormat::Csv << false << true;
        QTest::newRow("txt raw, text outside GBK late") << ExportFormat::Txt << false << true;
        QTest::newRow("csv, disk full") << ExportFormat::Csv << true << false;
        QTest::newRow("csv raw, disk full") << ExportFormat::Csv << true << true;
        QTest::newRow("xls, disk full") << ExportFormat::Xls << true << false;
        QTest::newRow("xlsx, disk full") << ExportFormat::Xlsx << true << false;
    }
    void longListsThroughTheWriterThread()
    {
        QFETCH(ExportFormat, format);
        QFETCH(bool, diskFull);
        QFETCH(bool, raw);
        constexpr int rows = 9000;
        // The row lies near the end of the 9000, so thousands of rows that fit GBK come before the
        // one that does not.
        constexpr int oddRow = 8321;
        const QString odd = QStringLiteral("粤B\U0001F697%1").arg(oddRow);
        QTemporaryDir dir;
        const QString path = dir.filePath("list." + grid::exportExtension(format));
        writeFile(path, "the previous export");
        QWidget window;
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        if (raw)
            g->setSource(std::make_shared<RawGeneratedSource>(rows, -1, oddRow, odd));
        else
            g->setSource(std::make_shared<GeneratedSource>(rows, -1, oddRow, odd));
        Dialogs::setNextFileName(path);
        Dialogs::setNextFilterIndex(int(format));
        if (diskFull) {
            // Files of this process cannot grow past 64 KB; writing more fails instead of a signal.
            rlimit old{};
            QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
            // By default this signal ends the process. Ignored, it leaves the oversized write to
            // fail with an error code, which the export can report. The earlier handler is kept to
            // be put back.
            auto* previous = std::signal(SIGXFSZ, SIG_IGN);
            rlimit small = old;
            // Just the soft limit is lowered. The hard limit stays as it was, so the process may
            // raise the soft one again without special rights.
            small.rlim_cur = 64 * 1024;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            QString message;
            try {
                grid::savegrid(g, "车辆明细表");
            } catch (const core::Error& e) {
                message = e.message();
            }
            // The limit and the signal handler apply to the whole process. They are restored
            // before the checks, because a failed check returns at once and the tests after it
            // would run under the small limit.
            setrlimit(RLIMIT_FSIZE, &old);
            std::signal(SIGXFSZ, previous);
            // In words, naming the chosen file, never the part file beside it.
            QVERIFY2(message.startsWith(
                         QStringLiteral("无法写入文件“%1”：文件超出了磁盘或系统允许的大小").arg(path)),
                     qPrintable(message));
            QVERIFY(!Dialogs::shownTexts().join("|").contains("操作完毕"));
            QCOMPARE(rd::readFile(path), QByteArray("the previous export"));
            QCOMPARE(filesIn(dir.path()), QStringList({QFileInfo(path).fileName()}));
            return;
        }
        grid::savegrid(g, "车辆明细表");
        QCOMPARE(Dialogs::shownTexts().last(), grid::exportDoneMessage(path, rows));
        bool utf8 = false, ok = false;
        const QString text = rd::decodeText(rd::readFile(path), utf8, ok);
        QVERIFY(ok);
        QVERIFY(utf8);
        const rd::Rows read = format == ExportFormat::Csv ? rd::readCsv(text) : rd::readTxt(text);
        // The count comes before the loop, which reads rows up to index 9000 with at(). That call
        // demands a valid index.
        QCOMPARE(read.size(), rows + 2); // titles, rows, footer
        // Every row in its place, however many threads encoded them.
        const qsizetype plate = read.at(0).indexOf("车牌号");
        QVERIFY(plate >= 0);
        for (int r = 0; r < rows; ++r) {
            const QString expected = r == oddRow ? odd : QStringLiteral("粤B%1").arg(r, 5, 10, QChar('0'));
            // value() gives an empty text when a row is too short, so a damaged row shows up as a
            // failed comparison.
            QCOMPARE(read.at(1 + r).value(plate), expected);
        }
    }

    // A disk that fills up while the export is written: the message says so and names the chosen file,
    // the part file goes, and the same export works once there is room again.
    void fullDiskSaysSo()
    {
        testsupport::SmallDisk disk(256);
        // Where the small disk cannot be mounted, the test is skipped with the reason and does not
        // count as failed.
        if (!disk.isMounted())
            QSKIP(qPrintable(disk.error()));
        const QString path = disk.file("list.csv");
        QWidget window;
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        g->setSource(std::make_shared<GeneratedSource>(9000, -1, -1, QString()));
        Dialogs::setNextFileName(path);
        Dialogs::setNextFilterIndex(int(ExportFormat::Csv));
        QString message;
        try {
            grid::savegrid(g, "车辆明细表");
        } catch (const core::Error& e) {
            message = e.message();
        }
        QVERIFY2(message.startsWith(QStringLiteral("无法写入文件“%1”：磁盘已满").arg(path)),
                 qPrintable(message));
        // The empty list covers both names: neither the chosen file nor its hidden part file is
        // left on the full disk.
        QCOMPARE(filesIn(disk.path()), QStringList());

        // A list of 100 rows on the same disk. It fits only if the failed attempt gave its space
        // back.
        g->setSource(std::make_shared<GeneratedSource>(100, -1, -1, QString()));
        Dialogs::setNextFileName(path);
        Dialogs::setNextFilterIndex(int(ExportFormat::Csv));
        grid::savegrid(g, "车辆明细表");
        QCOMPARE(filesIn(disk.path()), QStringList({"list.csv"}));
    }

    // A list the grid sorts or thins itself (not virtual) is exported as shown: every row, those not
    // fetched yet included, in the grid's order, without a row removed from it.
    void listOrderedInTheGridExportsAsShown()
    {
        QVector<QVariantMap> rows;
        QStringList plates;
        for (int i = 0; i < 9; ++i) {
            // 4 and 9 share no factor, so the nine plates are all different and out of order: 0,
            // 4, 8, 3, 7, 2, 6, 1, 5. With one digit each, the order of the texts is the order of
            // the numbers.
            const QString plate = QStringLiteral("粤B%1").arg((i * 4) % 9);
            plates << plate;
            rows.append({{"ID", i + 1}, {"车牌号", plate}, {"总收费额", double(i)}});
        }
        QWidget window;
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        g->setPageSize(2);
        g->setSource(std::make_shared<core::VectorRowSource>(rows));
        // A precondition: the case under test is a list that the grid orders itself, and a virtual
        // grid would take another path.
        QVERIFY(!g->model()->isVirtual());
        g->sortByColumn(g->columnOf("车牌号"), Qt::DescendingOrder);
        g->setCurrentRowIndex(1);
        // Read before the removal, since the current row is a different one afterwards. In
        // descending order index 1 should be 粤B7, which leaves 8, 6, 5, 4, 3, 2, 1, 0.
        const QString gone = g->currentRow().value("车牌号").toString();
        g->removeCurrentRow();
        std::sort(plates.begin(), plates.end(), std::greater<>());
        plates.removeOne(gone);

        QTemporaryDir dir;
        Dialogs::setNextFileName(dir.filePath("list"));
        Dialogs::setNextFilterIndex(int(ExportFormat::Csv));
        grid::savegrid(g, "车辆明细表");
        bool utf8 = false, ok = false;
        const rd::Rows read = rd::readCsv(rd::decodeText(rd::readFile(dir.filePath("list.csv")), utf8, ok));
        QCOMPARE(read.size(), plates.size() + 2);
        const qsizetype plate = read.at(0).indexOf("车牌号");
        QStringList exported;
        // Starts after the title row and stops before the footer. The size check above, 8 records
        // plus 2, keeps the index within range.
        for (qsizetype r = 1; r <= plates.size(); ++r)
            exported << read.at(r).value(plate);
        QCOMPARE(exported, plates);
    }

    // An existing file is replaced by a complete export.
    void replacesExistingFile()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath("list.csv");
        writeFile(path, "the previous export");
        // Group write access and no access for others differ from the usual rights of a new file.
        // A replacement that took default rights would be noticed.
        QFile(path).setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                   QFileDevice::WriteGroup);
        // Read back from the file and not taken from the flags above, because Qt also reports the
        // rights of the current user. Both sides of the later comparison then hold the same kind
        // of flags.
        const QFileDevice::Permissions rights = QFileInfo(path).permissions();
        QWidget window;
        auto* g = new DataGrid(&window);
        setUpGrid(*g, listRows());
        Dialogs::setNextFileName(path);
        Dialogs::setNextFilterIndex(3);
        grid::savegrid(g, "车辆明细表");
        bool utf8 = false, ok = false;
        QCOMPARE(rd::readCsv(rd::decodeText(rd::readFile(path), utf8, ok)).size(), listRows().size() + 2);
        QCOMPARE(QFileInfo(path).permissions(), rights);
        QCOMPARE(filesIn(dir.path()), QStringList({"list.csv"}));
    }

    // A worksheet holds 65,536 rows, titles and footer included: one more is refused with a message
    // naming the limit and the formats that hold the list, and nothing is written.
    void worksheetRowLimit_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<bool>("refused");
        // 65534 records, the titles and the footer make exactly 65536 rows. One more record is
        // over the limit.
        QTest::newRow("fills the sheet") << 65534 << false;
        QTest::newRow("one row too many") << 65535 << true;
        QTest::newRow("seventy thousand") << 70000 << true;
    }
    void worksheetRowLimit()
    {
        QFETCH(int, rows);
        QFETCH(bool, refused);
        QTemporaryDir dir;
        QWidget window;
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        auto source = std::make_shared<GeneratedSource>(rows);
        g->setSource(source);
        // The grid may fetch rows as soon as it gets its source. Counting from here isolates what
        // the export itself reads, which has to be nothing when the list is refused.
        const int fetchesBefore = source->fetches;
        Dialogs::setNextFileName(dir.filePath("list"));
        Dialogs::setNextFilterIndex(1);
        grid::savegrid(g, "车辆明细表");
        // A refusal is a message and not an exception: savegrid returns normally here. The message
        // has to name the limit, the size of the list and each of the five other formats.
        if (refused) {
            QCOMPARE(source->fetches, fetchesBefore);
            QVERIFY(filesIn(dir.path()).isEmpty());
            const QString message = Dialogs::lastText();
            QVERIFY(message.contains("65536"));
            QVERIFY(message.contains(QString::number(rows)));
            for (const char* ext : {".xlsx", ".txt", ".csv", ".htm", ".rtf"})
                QVERIFY2(message.contains(ext), ext);
            QVERIFY(!Dialogs::shownTexts().join("|").contains("操作完毕"));
        } else {
            const rd::Sheet sheet = rd::readXls(dir.filePath("list.xls"));
            QCOMPARE(sheet.error, QString());
            QCOMPARE(sheet.rows.size(), 65536);
            // Row 0 holds the titles, so the record at index 65534 is the last one and its ID
            // equals the row count. The columns keep their defined order in this test, which puts
            // the ID at position 0.
            QCOMPARE(sheet.rows.at(65534).at(0), QString::number(rows)); // the last record's ID
            QCOMPARE(Dialogs::lastText(), grid::exportDoneMessage(dir.filePath("list.xls"), rows));
        }
    }

    // The same list as a workbook: every row.
    void workbookHoldsLongLists()
    {
        QTemporaryDir dir;
        QWidget window;
        auto* g = new DataGrid(&window);
        g->setColumns(listColumns());
        g->setSource(std::make_shared<GeneratedSource>(70000));
        Dialogs::setNextFileName(dir.filePath("list"));
        Dialogs::setNextFilterIndex(6);
        grid::savegrid(g, "车辆明细表");
        QByteArray output;
        QString error;
        // Tests the archive by itself first: unzip reads each entry and compares its checksum, so
        // a damaged package is reported as such and not as a wrong cell.
        QVERIFY2(run("unzip", {"-tq", dir.filePath("list.xlsx")}, output, error), qPrintable(error));
        const rd::Sheet sheet = rd::readXlsx(dir.filePath("list.xlsx"));
        QCOMPARE(sheet.error, QString());
        QCOMPARE(sheet.rows.size(), 70002);
        // Record 69999, counted from 0, sits below the title row at index 70000. The footer
        // follows at 70001 with the fixed sum that the source returns.
        QCOMPARE(sheet.rows.at(70000).at(2), QString("粤B69999"));
        QCOMPARE(sheet.rows.at(70001).at(4), QString("12345"));
    }

    // A workbook read by an independent reader (openpyxl): every cell's value and type, the title row
    // bold and the rest not, empty values left out, the sheet named after the caption, the columns as
    // wide as in the grid.
    void workbookReadByOpenpyxl()
    {
        struct Case
        {
            const char* what;
            QVariant value;
            const char* type; // as openpyxl reads it; "" for no cell
            QString text;     // the value read, numbers in Python's shortest form
        };
        // XML 1.0 cannot hold 0x01 or 0x1f even as references, so they have to travel as _xHHHH_
        // escapes. The character 0x7f is allowed and has to come through unchanged too.
        const QString controls = QStringLiteral("a") + QChar(0x01) + QChar(u'b') + QChar(0x1f) + QChar(0x7f);
        // A lone surrogate, U+FFFE and U+FFFF are no legal XML characters either. They have to
        // come back exactly, not dropped or replaced.
        const QString odd = QStringLiteral("a") + QChar(0xd800) + QChar(u'b') + QChar(0xfffe) + QChar(0xffff);
        // Texts that look like an escape have to be escaped themselves, or a reader would turn
        // _x0041_ into A. A carriage return needs care because XML parsers turn it into a line
        // feed. The large ID is 2^53 + 1, which a double cannot hold, so its digits must not pass
        // through one.
        const QList<Case> cases{
            {"中文", QStringLiteral("粤B12345 小型车"), "str", QStringLiteral("粤B12345 小型车")},
            {"quotes", QStringLiteral("他说\"快点\" O'Neil"), "str", QStringLiteral("他说\"快点\" O'Neil")},
            {"markup", QStringLiteral("<b>&amp;</b> a&b >"), "str", QStringLiteral("<b>&amp;</b> a&b >")},
            {"blanks", QStringLiteral("  前后空格 "), "str", QStringLiteral("  前后空格 ")},
            {"line ends", QStringLiteral("一\n二\t三\r\n四\r"), "str", QStringLiteral("一\n二\t三\r\n四\r")},
            {"controls", controls, "str", controls},
            {"escape literal", QStringLiteral("_x0041_ _x005f_ __xABCD_"), "str",
             QStringLiteral("_x0041_ _x005f_ __xABCD_")},
            {"no escape", QStringLiteral("_x004_ _X0041_ _x00G1_"), "str",
             QStringLiteral("_x004_ _X0041_ _x00G1_")},
            {"astral", QStringLiteral("表情😀𠀀"), "str", QStringLiteral("表情😀𠀀")},
            {"outside XML", odd, "str", odd},
            {"integer", 12, "int", "12"},
            {"negative integer", -5, "int", "-5"},
            {"number", 12.5, "float", "12.5"},
            {"negative", -3.07, "float", "-3.07"},
            {"shortest", 0.1 + 0.2, "float", "0.30000000000000004"},
            {"large ID", qlonglong(9007199254740993LL), "int", "9007199254740993"},
            {"empty", QVariant(), "", ""},
            {"empty text", QString(""), "", ""},
        };
        QVector<QVariantMap> rows;
        // Each case is one record: its label in the first column and its value in the second. The
        // label stays present when the value is blank, which ties the row in the file to the case.
        for (const Case& c : cases)
            rows.append({{"what", QString::fromUtf8(c.what)}, {"v", c.value}});
        QTemporaryDir dir;
        const QString path = dir.filePath("cases.xlsx");
        QVERIFY(exportWorkbook({ColumnSpec("说明", "what", 77), ColumnSpec("值", "v", 122)}, rows, path,
                               "车辆明细表"));

        QByteArray output;
        QString error;
        QVERIFY2(run(WHARFTOLL_SYSTEM_PYTHON, {QStringLiteral(WHARFTOLL_GRID_TESTS) + "/readxlsx.py", path},
                     output, error),
                 qPrintable(error + " (scripts/install-deps.sh installs python3-openpyxl)"));
        const QJsonObject book = QJsonDocument::fromJson(output).object();
        QCOMPARE(book.value("sheets").toArray(), QJsonArray({"车辆明细表"}));
        QCOMPARE(book.value("widths").toObject().value("A").toDouble(), 11.0);
        // The expected widths are the grid's pixels divided by 7, cut to 256ths of a character. 77
        // gives 11 exactly. 122 * 256 / 7 is 4461.7, cut to 4461, so the width is about 17.43.
        QCOMPARE(book.value("widths").toObject().value("B").toDouble(), 4461 / 256.0);
        QMap<QPair<int, int>, QJsonObject> cells;
        for (const QJsonValue& v : book.value("cells").toArray())
            cells.insert({v["row"].toInt(), v["column"].toInt()}, v.toObject());
        QCOMPARE(cells.value({1, 1}).value("value").toString(), QString("说明"));
        QCOMPARE(cells.value({1, 2}).value("value").toString(), QString("值"));
        QVERIFY(cells.value({1, 1}).value("bold").toBool());
        QVERIFY(cells.value({1, 2}).value("bold").toBool());
        for (int i = 0; i < cases.size(); ++i) {
            const Case& c = cases.at(i);
            // openpyxl counts rows from 1 and the titles take the first, so case 0 is in row 2.
            const int row = i + 2;
            const QJsonObject label = cells.value({row, 1});
            QCOMPARE(label.value("value").toString(), QString::fromUtf8(c.what));
            QVERIFY2(!label.value("bold").toBool(), c.what);
            // An empty type string marks a value that must leave no cell at all. A cell with an
            // empty text would fail here.
            if (!*c.type) {
                QVERIFY2(!cells.contains({row, 2}), c.what);
                continue;
            }
            const QJsonObject cell = cells.value({row, 2});
            QVERIFY2(cell.value("type").toString() == c.type, c.what);
            QVERIFY2(cell.value("value").toString() == c.text,
                     qPrintable(QStringLiteral("%1: %2").arg(c.what, cell.value("value").toString())));
        }
        // Two title cells and two for each of the 18 cases, less the two blank values, make 36.
        // Any cell beyond those looked up above would break the sum.
        QCOMPARE(cells.size(), 2 + 2 * cases.size() - 2);
    }

    // The data list read back by spreadsheet readers: the .xlsx workbook by openpyxl, with 流水号 a
    // number shown with six digits and the entry times date cells with a date format, so that a
    // spreadsheet sorts and filters them; the .xls workbook by xlrd, which opens its compound document.
    void spreadsheetReadersReadTheList_data()
    {
        QTest::addColumn<ExportFormat>("format");
        QTest::newRow("xlsx by openpyxl") << ExportFormat::Xlsx;
        QTest::newRow("xls by xlrd") << ExportFormat::Xls;
    }
    void spreadsheetReadersReadTheList()
    {
        QFETCH(ExportFormat, format);
        QTemporaryDir dir;
        const QVector<QVariantMap> source = listRows();
        QWidget window;
        auto* g = new DataGrid(&window);
        setUpGrid(*g, source);
        Dialogs::setNextFileName(dir.filePath("list"));
        Dialogs::setNextFilterIndex(int(format));
        grid::savegrid(g, "车辆明细表");
        const QString path = dir.filePath("list." + grid::exportExtension(format));
        QCOMPARE(Dialogs::lastText(), grid::exportDoneMessage(path, source.size()));

        const bool xlsx = format == ExportFormat::Xlsx;
        QByteArray output;
        QString error;
        QVERIFY2(run(WHARFTOLL_SYSTEM_PYTHON,
                     {QStringLiteral(WHARFTOLL_GRID_TESTS) + (xlsx ? "/readxlsx.py" : "/readxls.py"), path},
                     output, error),
                 qPrintable(error + " (scripts/install-deps.sh installs python3-openpyxl and python3-xlrd)"));
        const QJsonObject book = QJsonDocument::fromJson(output).object();
        QCOMPARE(book.value("sheets").toArray(), QJsonArray({"车辆明细表"}));
        // Rows and columns from 1 in openpyxl, from 0 in xlrd.
        const int base = xlsx ? 1 : 0;
        // Positions are brought to a base of 0, so the checks below serve both readers.
        QMap<QPair<int, int>, QJsonObject> cells;
        for (const QJsonValue& v : book.value("cells").toArray())
            cells.insert({v["row"].toInt() - base, v["column"].toInt() - base}, v.toObject());
        const QVector<int> order = g->displayOrder(true);
        // Positions in the file follow the display order, not the column index. With 车牌号 in front,
        // 流水号 is at 1 and 进入时间 at 5.
        const int idColumn = int(order.indexOf(g->columnOf("ID")));
        const int timeColumn = int(order.indexOf(g->columnOf("进入时间")));
        const int plateColumn = int(order.indexOf(g->columnOf("车牌号")));
        QCOMPARE(cells.value({0, timeColumn}).value("value").toString(), QString("进入时间"));
        for (int r = 0; r < source.size(); ++r) {
            const QString where = QStringLiteral("row %1").arg(r + 1);
            const QJsonObject id = cells.value({r + 1, idColumn});
            const QJsonObject time = cells.value({r + 1, timeColumn});
            const QString entered = source.at(r).value("进入时间").toString();
            // xlrd returns numbers as floating point, so the ID 12 may arrive as 12.0. Both
            // spellings are accepted.
            QVERIFY2(id.value("value").toString() == source.at(r).value("ID").toString() ||
                         id.value("value").toString() == source.at(r).value("ID").toString() + ".0",
                     qPrintable(where));
            // The workbook holds a real number with a six-digit format and real date cells. The
            // .xls sheet holds the ID as a plain number and the time as text, so its times are
            // compared as written.
            if (xlsx) {
                QCOMPARE(id.value("type").toString(), QString("int"));
                QCOMPARE(id.value("format").toString(), QString("000000"));
                QCOMPARE(time.value("type").toString(), QString("datetime"));
                QCOMPARE(time.value("format").toString(), QString("yyyy-mm-dd hh:mm:ss"));
                QCOMPARE(time.value("value").toString(), entered);
            } else {
                QCOMPARE(id.value("type").toString(), QString("number"));
                QCOMPARE(time.value("type").toString(), QString("text"));
                QCOMPARE(time.value("value").toString(), entered);
            }
            const QString plate = source.at(r).value("车牌号").toString();
            // The third and fourth records have an empty and a null plate. They are passed over,
            // since the two file types treat blank cells differently.
            if (!plate.isEmpty())
                QCOMPARE(cells.value({r + 1, plateColumn}).value("value").toString(), plate);
        }
        if (!xlsx)
            QCOMPARE(book.value("rows").toInt(), source.size() + 2); // titles, rows, footer
    }

    // The worksheet's name: the caption's first 31 characters, or Sheet1 when a worksheet cannot be
    // named so.
    void workbookSheetNames_data()
    {
        QTest::addColumn<QString>("caption");
        QTest::addColumn<QString>("name");
        QTest::newRow("caption") << "值班记录表"
                                 << "值班记录表";
        QTest::newRow("markup") << "R&D <\"1\">"
                                << "R&D <\"1\">";
        QTest::newRow("31 kept") << QString(40, u'名') << QString(31, u'名');
        // 30 letters and an emoji make 32 UTF-16 units. A cut at 31 would keep half of the
        // surrogate pair, so the name has to end after the 30 letters.
        QTest::newRow("pair not split") << QString(30, u'a') + "😀" << QString(30, u'a');
        QTest::newRow("empty") << ""
                               << "Sheet1";
        // Brackets, colon, asterisk, question mark, both slashes and an apostrophe at either end
        // make the whole caption unusable. It is not repaired by dropping the character. An
        // apostrophe inside is allowed, as the next row shows.
        for (const char* bad : {"a[b", "a]b", "a:b", "a*b", "a?b", "a/b", "a\\b", "'ab", "ab'"})
            QTest::newRow(bad) << bad << "Sheet1";
        QTest::newRow("inner quote") << "O'Neil"
                                     << "O'Neil";
        QTest::newRow("control") << "a\tb"
                                 << "Sheet1";
    }
    void workbookSheetNames()
    {
        QFETCH(QString, caption);
        QFETCH(QString, name);
        QTemporaryDir dir;
        QVERIFY(exportWorkbook({ColumnSpec("值", "v", 60)}, {{{"v", 1}}}, dir.filePath("n.xlsx"), caption));
        const rd::Sheet sheet = rd::readXlsx(dir.filePath("n.xlsx"));
        QCOMPARE(sheet.error, QString());
        QCOMPARE(sheet.sheetName, name);
    }

    // A cell holds 32,767 characters: a longer text fails the export with the row and column named and
    // leaves nothing. Rows of long texts that need escaping throughout read back whole.
    void workbookLongTexts_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("columns");
        QTest::addColumn<bool>("fails");
        QTest::newRow("32767") << QString(32767, u'长') << 1 << false;
        QTest::newRow("32768") << QString(32768, u'a') << 1 << true;
        // Each character 1 is written as the seven characters _x0001_. Six such texts make a row
        // of about 1.38 million characters, far longer than the texts themselves. The limit
        // applies to the text of the cell, not to its escaped form.
        QTest::newRow("rows of escapes") << QString(32767, QChar(1)) << 6 << false;
    }
    void workbookLongTexts()
    {
        QFETCH(QString, text);
        QFETCH(int, columns);
        QFETCH(bool, fails);
        QVector<ColumnSpec> specs;
        QVariantMap row;
        for (int c = 0; c < columns; ++c) {
            specs.append(ColumnSpec(QStringLiteral("列%1").arg(c), QStringLiteral("f%1").arg(c), 60));
            // The first character is replaced by the column's digit, so a swap of columns would be
            // noticed. The length stays the same, which keeps the cases exactly at or one above
            // the limit.
            row.insert(QStringLiteral("f%1").arg(c), QString(text).replace(0, 1, QChar(u'0' + c)));
        }
        const QVector<QVariantMap> rows(3, row);
        QTemporaryDir dir;
        const QString path = dir.filePath("long.xlsx");
        if (fails) {
            try {
                exportWorkbook(specs, rows, path);
                QFAIL("no error");
            } catch (const core::Error& e) {
                // The position is that of the worksheet, counted from 1 with the titles as row 1,
                // so the first record is named as row 2.
                QVERIFY2(e.message().startsWith("第 2 行第 1 列无法写入工作簿："), qPrintable(e.message()));
            }
            QVERIFY(filesIn(dir.path()).isEmpty());
            return;
        }
        QVERIFY(exportWorkbook(specs, rows, path));
        const rd::Sheet sheet = rd::readXlsx(path);
        QCOMPARE(sheet.error, QString());
        // One title row and three records. There is no footer row, since none of the columns asks
        // for one.
        QCOMPARE(sheet.rows.size(), 4);
        for (int r = 1; r < 4; ++r)
            for (int c = 0; c < columns; ++c)
                QVERIFY(sheet.rows.at(r).at(c) == row.value(QStringLiteral("f%1").arg(c)).toString());
    }

    // The workbook writer's own failures name the file and the reason: a folder that is not there, a
    // full disk.
    void workbookWriteErrors_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("message");
        QTest::newRow("missing folder")
            << "missing/list.xlsx"
            << "无法创建文件“%1”：文件或文件夹不存在（" + QString::fromLocal8Bit(strerror(ENOENT)) + "）。";
        // /dev/full can be opened like a file but refuses each write with the error for a full
        // disk. This tests the error path without filling a real one.
        QTest::newRow("disk full") << "/dev/full"
                                   << "无法写入文件“%1”：磁盘已满（" +
                                          QString::fromLocal8Bit(strerror(ENOSPC)) + "）。";
    }
    void workbookWriteErrors()
    {
        QFETCH(QString, path);
        QFETCH(QString, message);
        QTemporaryDir dir;
        // A relative path lands in the temporary folder, while an absolute one such as /dev/full
        // is returned as it is.
        const QString target = QDir(dir.path()).absoluteFilePath(path);
        if (path.startsWith("/dev/") && !QFileInfo::exists(path))
            QSKIP("no /dev/full here");
        const grid::ExportTable table = grid::ExportTable::fromColumns(
            {ColumnSpec("车牌号", "v", 60)}, std::make_shared<core::VectorRowSource>(QVector<QVariantMap>()));
        QFile unused;
        // The writer is made directly, so no part file or renaming comes between it and the
        // target. The QFile passed is never opened here, and the errors expected below name
        // target.
        const auto writer = grid::detail::makeWriter(ExportFormat::Xlsx, table, unused, target, false);
        grid::detail::Cell cell;
        cell.kind = grid::detail::Cell::Text;
        cell.text = QStringLiteral("粤B12345");
        // The error may come from the opening, from any row or from the end, as a write can fail
        // later than the row that caused it. All three steps therefore stand in the try block, and
        // 2000 rows give the writer something to write.
        try {
            writer->begin(2001);
            for (int i = 0; i < 2000; ++i)
                writer->row({cell}, grid::detail::SheetWriter::DataRow);
            writer->finish();
            QFAIL("no error");
        } catch (const core::Error& e) {
            QCOMPARE(e.message(), message.arg(QDir::toNativeSeparators(target)));
        }
    }

    // The progress dialog never waits: an export runs on while it is up, and its button cancels.
    void progressDialogCancels()
    {
        QWidget window;
        grid::ExportProgressDialog progress(&window, 1000);
        // The result has the same meaning as in CancelAfter: true to go on. The dialog is not
        // visible at this point, and the call returns without waiting for an answer.
        QVERIFY(progress.advance(10, 1000));
        QVERIFY(!progress.dialog()->isVisible());
        // Stands for a press of the button. The cancel takes effect with the next report of
        // progress, which returns false.
        progress.dialog()->cancel();
        QVERIFY(!progress.advance(20, 1000));
    }

private:
    // Created in init and released in cleanup, so it lives for exactly one test row.
    std::unique_ptr<testsupport::Environment> m_env;
};

// Makes main with the application object that widgets need and runs the private slots as tests.
// The class with Q_OBJECT is defined in this source file, so the generated moc code has to be
// included after it.
QTEST_MAIN(TestExport)
#include "test_export.moc"
