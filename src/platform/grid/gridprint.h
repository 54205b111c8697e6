#pragma once

#include "core/rowsource.h"
#include "grid/column.h"

#include <QDate>
#include <QFont>
#include <QMarginsF>
#include <QPageLayout>
#include <QString>
#include <QVector>
#include <memory>

class QPrinter;
class QPrintPreviewDialog;
class QWidget;

namespace grid {

class DataGrid;
class ExportProgress;

// The page footer as the print component writes it: "&[page]", "&[pages]" and "&[date]" stand for
// the page number, the number of pages and the print date.
QString printFooterPattern();
// The pattern with the numbers and the date (the system's short date form) filled in.
QString printFooterText(int page, int pages, const QDate& date);

// Page margins in millimetres: the main window's print component, and the component's own default
// (the result window keeps it).
QMarginsF mainWindowPrintMargins();
QMarginsF defaultPrintMargins();

// A grid laid out on printer pages: the page header (centred, 黑体 14 pt, or WenQuanYi Micro Hei where
// 黑体 is not installed), on each page the column titles and as many rows as fit, the footer row after
// the last row, everything scaled to the page width; the page footer centred at the bottom. Each row
// is one line: the columns are as wide as the grid shows them (fitted to what it has shown) and at
// least as wide as their titles and footers need, and a text wider than its cell (a row the grid has
// not shown) is drawn in a smaller size, never cut and never wrapped. So the number of pages follows
// from the number of rows, and the estimate is the count printed. The rows stream from the grid's
// source, page by page.
class GridPrinter
{
public:
    GridPrinter(const DataGrid& grid, const QString& header);
    ~GridPrinter();

    void setDate(const QDate& date);
    QString header() const;
    int rowCount() const;

    // Pages for the printer's paper and margins, without reading a row: what the question before a
    // long preview names, and the count printed.
    int estimatePages(QPrinter* printer) const;
    // Landscape when the columns are wider than a portrait page of the printer's paper holds at the
    // grid's own size.
    QPageLayout::Orientation preferredOrientation(QPrinter* printer) const;
    // Lays the pages out for the printer's paper and margins; false when cancelled through progress.
    bool paginate(QPrinter* printer, ExportProgress* progress = nullptr);
    // Pages of the last paginate().
    int pageCount() const;
    // Prints every page (paginating first when the paper changed); false when cancelled.
    bool print(QPrinter* printer, ExportProgress* progress = nullptr);

private:
    struct Layout;
    std::unique_ptr<Layout> m_layout;
};

// The print preview of a grid with a header text, modeless, through the platform's print preview
// window. A grid without open data shows nothing (nullptr). A list that takes more pages than a
// preview shows at once is first asked about with its page count; past the preview's limit the user
// is told to narrow the list or export it instead. Returns the preview window shown.
QPrintPreviewDialog* printPreview(DataGrid* grid, const QString& header,
                                  const QMarginsF& marginsMm = mainWindowPrintMargins());

} // namespace grid
