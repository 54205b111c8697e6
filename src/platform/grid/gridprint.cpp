#include "grid/gridprint.h"

#include "core/clock.h"
#include "core/localformat.h"
#include "grid/datagrid.h"
#include "grid/export.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHeaderView>
#include <QPainter>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QProgressDialog>
#include <QScreen>
#include <QTableView>
#include <algorithm>
#include <cmath>

namespace grid {

namespace {

// Pages a preview lays out without asking first, and at most. The preview window draws every page
// into memory when it opens (about half a megabyte and 8 ms a page): 250 pages take some 130 MB and
// two seconds, beyond that a list is better exported or narrowed.
constexpr int AskAbovePages = 50;
constexpr int PreviewPageLimit = 250;
constexpr int FetchRows = 500;
// Space around a cell's text, in the grid's pixels.
constexpr double CellPadding = 2.0;

const char* const FallbackFamily = "WenQuanYi Micro Hei";

// The family when installed, the station's Chinese font otherwise.
QString installedFamily(const QStringList& wanted)
{
    for (const QString& f : wanted)
        if (QFontDatabase::hasFamily(f))
            return f;
    return QString::fromLatin1(FallbackFamily);
}

// A font of the grid measured in the grid's pixels (a point is 96/72 of them), so that it scales
// with the columns when the grid is fitted to the page.
QFont gridFont(const QFont& f)
{
    QFont out(f);
    out.setFamily(installedFamily({f.family()}));
    if (f.pixelSize() <= 0)
        out.setPixelSize(std::max(1, int(std::lround(f.pointSizeF() * 96.0 / 72.0))));
    return out;
}

QString cellText(const QVariant& value, const ColumnSpec& spec)
{
    return formatValue(value, spec.displayFormat);
}

} // namespace

QString printFooterPattern()
{
    return QStringLiteral("第 &[page] 页  共 &[pages] 页          &[date]");
}

QString printFooterText(int page, int pages, const QDate& date)
{
    QString t = printFooterPattern();
    t.replace(QStringLiteral("&[pages]"), QString::number(pages));
    t.replace(QStringLiteral("&[page]"), QString::number(page));
    t.replace(QStringLiteral("&[date]"), core::fmt::shortDate(date));
    return t;
}

QMarginsF mainWindowPrintMargins()
{
    return {1, 1, 1, 1};
}

QMarginsF defaultPrintMargins()
{
    return {10, 10, 10, 10};
}

struct GridPrinter::Layout
{
    QString header;
    QDate date;
    std::shared_ptr<core::RowSource> source;
    QVector<ColumnSpec> columns; // visible, in display order
    QVector<QString> footerTexts;
    QVector<bool> footerRight;
    bool hasFooter = false;
    int rows = 0;
    double gridWidth = 0;
    QFont body;
    QFont title;
    QFont pageHeader;
    QFont pageFooter;

    // The geometry of the last pagination, in the printer's pixels and in the grid's.
    struct Geometry
    {
        QRectF paint; // paint rectangle, device pixels, origin at the painter's origin
        double headerHeight = 0;
        double footerHeight = 0;
        double scale = 1;      // device pixels per grid pixel
        double left = 0;       // device pixels left of a grid narrower than the page
        double bodyHeight = 0; // grid pixels
        bool operator==(const Geometry& o) const
        {
            return paint == o.paint && headerHeight == o.headerHeight && footerHeight == o.footerHeight;
        }
    };
    Geometry geometry;
    bool paginated = false;
    double titleHeight = 0;
    double rowLineHeight = 0;
    double footerRowHeight = 0;
    // First row of each page; a page starting at `rows` holds the footer row alone.
    QVector<int> pageStarts;

    Geometry geometryOf(QPrinter* printer) const
    {
        Geometry g;
        const QRect full = printer->pageLayout().paintRectPixels(printer->resolution());
        g.paint = QRectF(0, 0, full.width(), full.height());
        g.headerHeight = QFontMetricsF(pageHeader, printer).height() * 1.6;
        g.footerHeight = QFontMetricsF(pageFooter, printer).height() * 1.6;
        // Scaled down to the page width when wider, at the grid's own size otherwise (96 pixels an inch).
        const double natural = printer->resolution() / 96.0;
        g.scale = gridWidth > 0 ? std::min(natural, g.paint.width() / gridWidth) : natural;
        g.left = std::max(0.0, (g.paint.width() - gridWidth * g.scale) / 2);
        g.bodyHeight = std::max(1.0, (g.paint.height() - g.headerHeight - g.footerHeight) / g.scale);
        return g;
    }

    // Every row is one line high: the columns are as wide as their titles, footers and the texts the
    // grid has shown need, and a longer text is drawn smaller to fit its cell. So the pages are known
    // from the number of rows alone.
    double rowHeight(const QFont& font, QPaintDevice* device) const
    {
        return QFontMetricsF(font, device).height() + 2 * CellPadding;
    }

    QStringList textsOf(const QVariantMap& row) const
    {
        QStringList out;
        out.reserve(columns.size());
        for (const ColumnSpec& c : columns)
            out.append(cellText(row.value(c.field), c));
        return out;
    }

    QStringList titles() const
    {
        QStringList out;
        for (const ColumnSpec& c : columns)
            out.append(c.title);
        return out;
    }

    void drawRow(QPainter& p, double y, double height, const QStringList& texts, const QVector<bool>& right,
                 const QFont& font, const QColor& background) const
    {
        const QFontMetricsF fm(font, p.device());
        double x = 0;
        for (qsizetype c = 0; c < columns.size(); ++c) {
            const QRectF cell(x, y, columns.at(c).width, height);
            if (background.isValid())
                p.fillRect(cell, background);
            p.setPen(QPen(Qt::darkGray, 0));
            p.drawRect(cell);
            p.setPen(Qt::black);
            const QRectF inner = cell.adjusted(CellPadding, CellPadding, -CellPadding, -CellPadding);
            const int align = (right.value(c) ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter;
            // Line breaks are drawn as blanks; a text wider than its cell is drawn smaller, never cut.
            QString text = texts.value(c);
            text.replace(u'\n', u' ').replace(u'\r', u' ').replace(u'\t', u' ');
            const double width = fm.horizontalAdvance(text);
            if (width > inner.width() && width > 0) {
                QFont smaller(font);
                smaller.setPixelSize(std::max(1, int(std::floor(font.pixelSize() * inner.width() / width))));
                p.setFont(smaller);
                // Whole pixel sizes: the last pixel of the text may still stick out; squeeze it in.
                const double still = QFontMetricsF(smaller, p.device()).horizontalAdvance(text);
                if (still > inner.width()) {
                    p.save();
                    const double sx = inner.width() / still;
                    p.translate(inner.left(), 0);
                    p.scale(sx, 1);
                    p.drawText(QRectF(0, inner.top(), inner.width() / sx, inner.height()), align, text);
                    p.restore();
                } else {
                    p.drawText(inner, align, text);
                }
            } else {
                p.setFont(font);
                p.drawText(inner, align, text);
            }
            x += columns.at(c).width;
        }
    }

    // Landscape when the columns are wider than a portrait page holds at the grid's own size.
    bool wantsLandscape(QPrinter* printer) const;
};

GridPrinter::GridPrinter(const DataGrid& grid, const QString& header) : m_layout(std::make_unique<Layout>())
{
    Layout& l = *m_layout;
    l.header = header;
    l.date = core::Clock::today();
    l.source = rowsAsShown(grid); // the rows as the grid shows them
    l.rows = l.source ? std::max(0, l.source->rowCount()) : 0;
    const QVector<ColumnSpec> specs = grid.columns();
    for (int c : grid.displayOrder(true)) {
        ColumnSpec spec = specs.at(c);
        spec.width = std::max(1, spec.width);
        l.columns.append(spec);
        l.footerTexts.append(grid.footerText(c));
        l.footerRight.append(isNumberValue(grid.model()->footerValue(c)));
        l.hasFooter = l.hasFooter || spec.footer != FooterKind::None;
        l.gridWidth += spec.width;
    }
    l.hasFooter = l.hasFooter && grid.isFooterVisible();
    l.body = gridFont(grid.view()->font());
    l.title = gridFont(grid.view()->horizontalHeader()->font());
    // A column is at least as wide as its title and its footer need in the printed fonts (the grid's
    // own widths already fit the texts it has shown).
    const QFontMetricsF titleMetrics(l.title);
    const QFontMetricsF bodyMetrics(l.body);
    l.gridWidth = 0;
    for (qsizetype c = 0; c < l.columns.size(); ++c) {
        const double need = std::max(titleMetrics.horizontalAdvance(l.columns.at(c).title),
                                     bodyMetrics.horizontalAdvance(l.footerTexts.at(c))) +
                            2 * CellPadding + 2;
        l.columns[c].width = std::max(l.columns.at(c).width, int(std::ceil(need)));
        l.gridWidth += l.columns.at(c).width;
    }
    l.pageHeader = QFont(installedFamily({QStringLiteral("黑体"), QStringLiteral("SimHei")}));
    l.pageHeader.setPointSizeF(14);
    // The page footer keeps the component's design font, 11 pixels of a sans serif.
    l.pageFooter = QFont(installedFamily({QStringLiteral("MS Sans Serif")}));
    l.pageFooter.setPointSizeF(11 * 72.0 / 96.0);
}

GridPrinter::~GridPrinter() = default;

void GridPrinter::setDate(const QDate& date)
{
    m_layout->date = date;
}

QString GridPrinter::header() const
{
    return m_layout->header;
}

int GridPrinter::rowCount() const
{
    return m_layout->rows;
}

int GridPrinter::estimatePages(QPrinter* printer) const
{
    const Layout& l = *m_layout;
    const Layout::Geometry g = l.geometryOf(printer);
    const double title = l.rowHeight(l.title, printer);
    const double row = l.rowHeight(l.body, printer);
    const int perPage = std::max(1, int((g.bodyHeight - title) / row));
    const int lines = l.rows + (l.hasFooter ? 1 : 0);
    return std::max(1, (lines + perPage - 1) / perPage);
}

QPageLayout::Orientation GridPrinter::preferredOrientation(QPrinter* printer) const
{
    return m_layout->wantsLandscape(printer) ? QPageLayout::Landscape : QPageLayout::Portrait;
}

bool GridPrinter::Layout::wantsLandscape(QPrinter* printer) const
{
    QPageLayout portrait = printer->pageLayout();
    portrait.setOrientation(QPageLayout::Portrait);
    // The paint width in the grid's pixels (96 to the inch) at the grid's own size.
    const double room = portrait.paintRect(QPageLayout::Inch).width() * 96.0;
    return gridWidth > room;
}

bool GridPrinter::paginate(QPrinter* printer, ExportProgress* progress)
{
    // Rows one line high: the pages follow from the number of rows, as the estimate says; no row is
    // read until a page is printed.
    Q_UNUSED(progress);
    Layout& l = *m_layout;
    l.geometry = l.geometryOf(printer);
    l.titleHeight = l.rowHeight(l.title, printer);
    l.rowLineHeight = l.rowHeight(l.body, printer);
    l.footerRowHeight = l.hasFooter ? l.rowLineHeight : 0;
    l.pageStarts = {0};
    const int perPage = std::max(1, int((l.geometry.bodyHeight - l.titleHeight) / l.rowLineHeight));
    for (int start = perPage; start < l.rows; start += perPage)
        l.pageStarts.append(start);
    // The footer row goes on a page of its own when the last page is full.
    if (l.hasFooter && l.rows > 0 && l.rows % perPage == 0)
        l.pageStarts.append(l.rows);
    l.paginated = true;
    return true;
}

int GridPrinter::pageCount() const
{
    return m_layout->paginated ? int(m_layout->pageStarts.size()) : 0;
}

bool GridPrinter::print(QPrinter* printer, ExportProgress* progress)
{
    Layout& l = *m_layout;
    if (!l.paginated || !(l.geometryOf(printer) == l.geometry)) {
        if (!paginate(printer, progress))
            return false;
    }
    const int pages = pageCount();
    int first = 1;
    int last = pages;
    if (printer->printRange() == QPrinter::PageRange && printer->fromPage() > 0) {
        first = std::max(1, printer->fromPage());
        last = std::min(pages, printer->toPage() > 0 ? printer->toPage() : pages);
    }
    QPainter p;
    if (!p.begin(printer))
        throw core::Error(QStringLiteral("无法打印：打印机不能开始打印。"));
    const Layout::Geometry& g = l.geometry;
    const QStringList titles = l.titles();
    const QVector<bool> titleRight(l.columns.size(), false);
    const QColor titleBackground(0xe0, 0xe0, 0xe0);
    for (int page = first; page <= last; ++page) {
        if (page > first)
            printer->newPage();
        p.resetTransform();
        p.setPen(Qt::black);
        p.setFont(l.pageHeader);
        p.drawText(QRectF(0, 0, g.paint.width(), g.headerHeight), Qt::AlignHCenter | Qt::AlignVCenter,
                   l.header);
        p.setFont(l.pageFooter);
        p.drawText(QRectF(0, g.paint.height() - g.footerHeight, g.paint.width(), g.footerHeight),
                   Qt::AlignHCenter | Qt::AlignVCenter, printFooterText(page, pages, l.date));
        p.translate(g.left, g.headerHeight);
        p.scale(g.scale, g.scale);
        p.setClipRect(QRectF(0, 0, l.gridWidth, g.bodyHeight));
        double y = 0;
        l.drawRow(p, y, l.titleHeight, titles, titleRight, l.title, titleBackground);
        y += l.titleHeight;
        const int start = l.pageStarts.at(page - 1);
        const int end = page < pages ? l.pageStarts.at(page) : l.rows;
        for (int at = start; at < end;) {
            const QVector<QVariantMap> rows = l.source->fetch(at, std::min(FetchRows, end - at));
            if (rows.isEmpty())
                break;
            for (const QVariantMap& row : rows) {
                if (at >= end)
                    break;
                QVector<bool> right;
                for (const ColumnSpec& c : l.columns)
                    right.append(isNumberValue(row.value(c.field)));
                l.drawRow(p, y, l.rowLineHeight, l.textsOf(row), right, l.body, QColor());
                y += l.rowLineHeight;
                ++at;
            }
        }
        if (page == pages && l.hasFooter)
            l.drawRow(p, y, l.footerRowHeight, l.footerTexts, l.footerRight, l.body, titleBackground);
        p.setClipping(false);
        if (progress && !progress->advance(page - first + 1, last - first + 1)) {
            p.end();
            return false;
        }
    }
    p.end();
    return true;
}

QPrintPreviewDialog* printPreview(DataGrid* grid, const QString& header, const QMarginsF& marginsMm)
{
    if (!grid || !grid->source())
        return nullptr;
    QWidget* window = grid->window();
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setPageMargins(marginsMm, QPageLayout::Millimeter);
    auto layout = std::make_shared<GridPrinter>(*grid, header);
    // Wide lists go on landscape pages, where their text stays larger.
    printer->setPageOrientation(layout->preferredOrientation(printer.get()));
    const int estimate = layout->estimatePages(printer.get());
    if (estimate > PreviewPageLimit) {
        ui::Dialogs::information(window,
                                 QStringLiteral("此列表共 %1 行，约 %2 页，超过打印预览一次能显示的 %3 页。"
                                                "请缩小查询范围后再预览，或导出到文件后打印。")
                                     .arg(layout->rowCount())
                                     .arg(estimate)
                                     .arg(PreviewPageLimit));
        return nullptr;
    }
    if (estimate > AskAbovePages &&
        !ui::Dialogs::question(window,
                               QStringLiteral("此列表共 %1 行，打印预览共 %2 页，需要一些时间。是否继续?")
                                   .arg(layout->rowCount())
                                   .arg(estimate)))
        return nullptr;
    {
        ExportProgressDialog progress(window, layout->rowCount());
        progress.dialog()->setLabelText(QStringLiteral("正在排版 %1 行数据…").arg(layout->rowCount()));
        if (!layout->paginate(printer.get(), &progress))
            return nullptr;
    }
    QPrinter* device = printer.release();
    auto* dialog = new QPrintPreviewDialog(device, window);
    dialog->setObjectName(QStringLiteral("printPreview"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The printer belongs to the preview window and goes with it.
    QObject::connect(dialog, &QObject::destroyed, [device] { delete device; });
    QObject::connect(
        dialog, &QPrintPreviewDialog::paintRequested, dialog,
        [layout, dialog](QPrinter* target) { ui::guard(dialog, [&] { layout->print(target); }); });
    // Most of the screen for the pages, in its middle, like the station's other windows.
    if (const QScreen* screen = window ? window->screen() : QGuiApplication::primaryScreen())
        dialog->resize(screen->availableGeometry().size() * 0.9);
    dialog->show();
    ui::centreOnScreen(dialog);
    return dialog;
}

} // namespace grid
