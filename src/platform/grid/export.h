#pragma once

#include "core/error.h"
#include "core/rowsource.h"
#include "grid/column.h"

#include <QColor>
#include <QElapsedTimer>
#include <QFont>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>

class QProgressDialog;
class QWidget;

namespace grid {

class DataGrid;

// The file formats of a grid export, numbered as the save dialog's filter lists them.
enum class ExportFormat {
    Xls = 1, // BIFF8 worksheet, at most 65,536 rows
    Txt = 2, // tab separated text
    Csv = 3, // semicolon separated, every cell quoted
    Htm = 4, // HTML table
    Rtf = 5, // RTF table
    Xlsx = 6 // Office Open XML workbook, at most 1,048,576 rows
};

// The save dialog's filter: the five formats of the station's lists, then the .xlsx workbook.
QString exportFilter();
// "xls", "txt", "csv", "htm", "rtf", "xlsx".
QString exportExtension(ExportFormat format);
// The format of a filter index (1 to 6); Xls for anything else.
ExportFormat exportFormatOf(int filterIndex);
// The name written to: the chosen name, with "." and the format's extension appended when the name
// does not already end in that extension (compared without regard to case): list -> list.csv,
// list.CSV stays, data.xls as text -> data.xls.txt.
QString exportFileName(const QString& chosen, ExportFormat format);
// Rows a file of the format holds (titles and footer included); 0 when there is no limit.
qint64 exportRowLimit(ExportFormat format);

// What a grid export writes: the visible columns in display order, every row of the source and the
// footer row. Taken from the grid when the export starts; the rows stream from the source in pages.
struct ExportTable
{
    struct Column
    {
        ColumnSpec spec;
        // Footer value (a number for sums and counts) and its text as the grid shows it.
        QVariant footerValue;
        QString footerText;
    };

    // The grid as it stands; throws core::Error when it has no open data.
    static ExportTable fromGrid(const DataGrid& grid, const QString& caption = QString());
    // Columns given in display order (hidden ones are left out); footers asked of the source.
    static ExportTable fromColumns(const QVector<ColumnSpec>& columns,
                                   std::shared_ptr<core::RowSource> source,
                                   const QString& caption = QString());

    QString caption;
    QVector<Column> columns;
    std::shared_ptr<core::RowSource> source;
    bool hasFooter = false;
    // Fonts and colours of the HTML and RTF documents.
    QFont font;
    QFont titleFont;
    QColor textColor = Qt::black;
    QColor baseColor = Qt::white;
    QColor alternateColor = QColor(0xf0, 0xf0, 0xf0);
    QColor titleColor = QColor(0xd4, 0xd0, 0xc8);
};

// Progress of a long export; advance() returning false stops it as cancelled.
class ExportProgress
{
public:
    virtual ~ExportProgress();
    virtual bool advance(qint64 rowsWritten, qint64 rowsTotal) = 0;
};

// The progress dialog with a cancel button over a window. It appears only when an export runs for a
// while, and never waits for the user: the export keeps running and looks at the button between pages.
class ExportProgressDialog : public ExportProgress
{
public:
    ExportProgressDialog(QWidget* parent, qint64 rowsTotal);
    ~ExportProgressDialog() override;
    bool advance(qint64 rowsWritten, qint64 rowsTotal) override;
    QProgressDialog* dialog() const;

private:
    QProgressDialog* m_dialog;
    QElapsedTimer m_clock;
    qint64 m_lastUpdate = -1;
};

// The rows of a grid as an export takes them: its source, unless the grid sorted or thinned its rows
// itself (a list that is not virtual); then every row as the grid shows them, in its order, the rest
// of the source's rows read in first.
std::shared_ptr<core::RowSource> rowsAsShown(const DataGrid& grid);

// Tells of every export that has been written complete under its final name, so that the program
// can keep a record of what left it: the file and the number of rows of data written.
class ExportReports : public QObject
{
    Q_OBJECT
public:
    static ExportReports& instance();

signals:
    void exported(const QString& path, qint64 rows);

private:
    ExportReports() = default;
};

// A list too long for the chosen format; nothing has been written.
class ExportLimitError : public core::Error
{
public:
    using core::Error::Error;
};

// Writes the table to path in the format: to a temporary file beside it, renamed to path when
// complete, so that a cancelled or failed export leaves no file under that name and an existing file
// is replaced only by a complete one. Returns false when cancelled. Throws ExportLimitError (before
// anything is written) for a list longer than the format holds, core::Error when a file cannot be
// written or the source fails.
//
// Text encodings: the .txt and .csv files are written in the station's code page, GBK, as the
// station's spreadsheet program reads them; when a text of the list cannot be held in GBK the file is
// written again from the start in UTF-8 with a byte order mark, so that nothing turns into question
// marks. The .htm file is GBK, declared in the document, with characters GBK lacks written as
// character references; the .rtf file is 7-bit text declaring code page 936, every other character a
// Unicode escape with its GBK bytes as the fallback. The .xls worksheet holds Unicode strings, the
// .xlsx workbook UTF-8.
// rowsWritten, when given, receives the number of data rows written (titles and footer not counted).
bool exportTable(const ExportTable& table, const QString& path, ExportFormat format,
                 ExportProgress* progress = nullptr, qint64* rowsWritten = nullptr);

// The message that ends an export: the file and the number of data rows written, or that a cancelled
// export wrote nothing.
QString exportDoneMessage(const QString& path, qint64 rows);
QString exportCancelledMessage(const QString& path);

// The grid export of the lists' "导出EXCEL" buttons and menu item: the save dialog with the formats
// and the title as the suggested file name, the extension rule, the export with a progress dialog
// (or `progress` when given), then the message naming the file and the rows written
// (exportDoneMessage); a cancelled dialog ends with "操作完毕", a cancelled export says that nothing
// was written. Throws core::Error, after which no message is shown, when the grid has no open data or
// the file cannot be written. A list longer than the chosen format holds gets a message naming the
// limit and the formats that hold it, and nothing is written.
//
// A question before the export (the data list asks "是否真的要另存为EXCEL?") is the caller's.
void savegrid(DataGrid* grid, const QString& title, ExportProgress* progress = nullptr);

} // namespace grid
