#include "grid/datagrid.h"

#include "grid/finddialog.h"
#include "grid/layoutfile.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QHeaderView>
#include <QPainter>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStyle>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <cmath>

namespace grid {

namespace {

// Sort marker numbers of the layout file.
constexpr int MarkerNone = 0;
constexpr int MarkerDown = 1; // ascending
constexpr int MarkerUp = 2;   // descending
// Drop-down row count and width of a column: the grid has no drop-down lists; the file keeps the
// usual values in their place.
constexpr int DropDownRows = 7;
constexpr int DropDownWidth = 0;
// Rows read at once whose texts size the columns, at most: a list read whole is measured so far.
constexpr int MeasuredRows = 2000;

// The wait cursor while the database sorts, counts or searches a long list.
class WaitCursor
{
public:
    explicit WaitCursor(bool show) : m_shown(show)
    {
        if (m_shown)
            QApplication::setOverrideCursor(Qt::WaitCursor);
    }
    ~WaitCursor()
    {
        if (m_shown)
            QApplication::restoreOverrideCursor();
    }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;

private:
    bool m_shown;
};

} // namespace

// The footer row under the table: one cell under each visible column, in step with the header's
// widths, order and horizontal scrolling.
class FooterBar : public QWidget
{
public:
    FooterBar(DataGrid* grid, QTableView* view) : QWidget(grid), m_grid(grid), m_view(view)
    {
        setObjectName(QStringLiteral("gridFooter"));
        setAutoFillBackground(false);
    }

    QSize sizeHint() const override { return {100, fontMetrics().height() + 8}; }
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette().button());
        const QHeaderView* header = m_view->horizontalHeader();
        const QWidget* viewport = m_view->viewport();
        const int left = mapFrom(m_grid, viewport->mapTo(m_grid, QPoint(0, 0))).x();
        p.setClipRect(QRect(left, 0, viewport->width(), height()));
        p.setPen(palette().color(QPalette::Mid));
        for (int v = 0; v < header->count(); ++v) {
            const int column = header->logicalIndex(v);
            if (header->isSectionHidden(column))
                continue;
            const QRect cell(left + header->sectionViewportPosition(column), 0, header->sectionSize(column),
                             height());
            if (cell.right() < left || cell.left() > left + viewport->width())
                continue;
            p.setPen(palette().color(QPalette::Mid));
            p.drawRect(cell.adjusted(0, 0, -1, -1));
            const QString text = m_grid->footerText(column);
            if (text.isEmpty())
                continue;
            const QVariant value = m_grid->model()->footerValue(column);
            const bool number = value.typeId() == QMetaType::Double ||
                                value.typeId() == QMetaType::LongLong || value.typeId() == QMetaType::Int;
            p.setPen(palette().color(QPalette::ButtonText));
            const QRect inner = cell.adjusted(3, 0, -3, 0);
            p.drawText(inner, (number ? Qt::AlignRight : Qt::AlignLeft) | Qt::AlignVCenter,
                       fontMetrics().elidedText(text, Qt::ElideRight, inner.width()));
        }
    }

private:
    DataGrid* m_grid;
    QTableView* m_view;
};

DataGrid::DataGrid(QWidget* parent) : QWidget(parent)
{
    m_model = new GridModel(this);
    m_model->setObjectName(QStringLiteral("gridModel"));
    m_view = new QTableView(this);
    m_view->setObjectName(QStringLiteral("gridView"));
    m_view->setModel(m_model);
    m_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_view->setSelectionMode(QAbstractItemView::SingleSelection);
    m_view->setAlternatingRowColors(true);
    m_view->setWordWrap(false);
    m_view->setSortingEnabled(false); // the grid sorts on its own title clicks, locally
    m_view->verticalHeader()->hide();
    // Fixed row heights: the view never measures rows it does not show.
    m_view->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    m_view->verticalHeader()->setDefaultSectionSize(m_view->fontMetrics().height() + 6);
    QHeaderView* header = m_view->horizontalHeader();
    header->setSectionsMovable(true);
    header->setSectionsClickable(true);
    header->setSortIndicatorShown(true);
    header->setSortIndicator(-1, Qt::AscendingOrder);
    header->setHighlightSections(false);
    header->setStretchLastSection(false);
    header->setSectionResizeMode(QHeaderView::Interactive);

    m_footer = new FooterBar(this, m_view);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(m_view, 1);
    layout->addWidget(m_footer);

    auto repaintFooter = [this] { m_footer->update(); };
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int size) {
        if (column >= 0 && column < m_widths.size() && size > 0 &&
            !m_view->horizontalHeader()->isSectionHidden(column) && !m_fitting) {
            m_widths[column] = size;
            // A width the grid did not set is the user's (dragging the title's edge): it stays.
            if (!m_resizing)
                m_chosen[column] = true;
        }
        m_footer->update();
    });
    connect(header, &QHeaderView::sectionMoved, this, repaintFooter);
    connect(header, &QHeaderView::geometriesChanged, this, repaintFooter);
    connect(header, &QHeaderView::sectionClicked, this, &DataGrid::titleClicked);
    connect(m_view->horizontalScrollBar(), &QScrollBar::valueChanged, this, repaintFooter);
    connect(m_model, &GridModel::footerChanged, this, repaintFooter);
    // Rows read or shown later widen the columns they do not fit.
    connect(m_model, &GridModel::footerChanged, this, &DataGrid::queueFitToContents);
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int last) {
                // Rows read as the list scrolls; a virtual list's rows are measured as they are shown.
                if (!m_model->isVirtual())
                    fitToContents(false, first, std::min(last, first + MeasuredRows - 1));
            });
    connect(m_view->verticalScrollBar(), &QScrollBar::valueChanged, this, &DataGrid::queueFitToContents);
    connect(m_view, &QTableView::doubleClicked, this, [this](const QModelIndex& index) {
        if (index.isValid())
            emit rowDoubleClicked(m_model->row(index.row()));
    });
    connect(m_view->selectionModel(), &QItemSelectionModel::currentRowChanged, this,
            [this](const QModelIndex& current) {
                emit currentRowChanged(current.isValid() ? current.row() : -1);
            });
    connect(m_model, &GridModel::fetchFailed, this,
            [this](const QString& message) { ui::Dialogs::error(this, message); });
    m_view->viewport()->installEventFilter(this);

    auto* find = new QAction(this);
    find->setObjectName(QStringLiteral("gridFind"));
    find->setShortcut(QKeySequence::Find);
    find->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    addAction(find);
    connect(find, &QAction::triggered, this, [this] { ui::guard(this, [this] { showFindDialog(); }); });
}

DataGrid::~DataGrid()
{
    // The view's header still signals while the children are torn down; this object is gone by then.
    m_view->horizontalHeader()->disconnect(this);
    m_view->disconnect(this);
}

void DataGrid::setColumns(const QVector<ColumnSpec>& columns)
{
    // The widths first: the model's reset resizes the view, and fitting the columns then reads them.
    m_widths.clear();
    for (const ColumnSpec& c : columns)
        m_widths.append(std::max(1, c.width));
    m_designWidths = m_widths;
    m_chosen = QVector<bool>(columns.size(), false);
    m_model->setColumns(columns);
    QHeaderView* header = m_view->horizontalHeader();
    for (int c = 0; c < columns.size(); ++c) {
        resizeSection(c, m_widths.at(c));
        header->setSectionHidden(c, !columns.at(c).visible);
    }
    showSortMarker();
    fitColumns();
    m_footer->update();
}

void DataGrid::setDisplayFormat(int column, const QString& displayFormat)
{
    m_model->setDisplayFormat(column, displayFormat);
    m_footer->update();
}

QVector<ColumnSpec> DataGrid::columns() const
{
    QVector<ColumnSpec> out = m_model->columns();
    for (int c = 0; c < out.size(); ++c) {
        out[c].width = columnWidth(c);
        out[c].visible = isColumnVisible(c);
    }
    return out;
}

int DataGrid::columnCount() const
{
    return int(m_model->columns().size());
}

int DataGrid::columnOf(const QString& field) const
{
    const QVector<ColumnSpec>& cols = m_model->columns();
    for (int c = 0; c < cols.size(); ++c)
        if (cols.at(c).field == field)
            return c;
    return -1;
}

QVector<int> DataGrid::displayOrder(bool visibleOnly) const
{
    const QHeaderView* header = m_view->horizontalHeader();
    QVector<int> order;
    for (int v = 0; v < columnCount(); ++v) {
        const int c = header->logicalIndex(v);
        if (!visibleOnly || !header->isSectionHidden(c))
            order.append(c);
    }
    return order;
}

int DataGrid::columnPosition(int column) const
{
    return m_view->horizontalHeader()->visualIndex(column);
}

void DataGrid::moveColumn(int column, int position)
{
    if (column < 0 || column >= columnCount() || position < 0 || position >= columnCount())
        return;
    QHeaderView* header = m_view->horizontalHeader();
    header->moveSection(header->visualIndex(column), position);
}

int DataGrid::columnWidth(int column) const
{
    return column >= 0 && column < m_widths.size() ? m_widths.at(column) : 0;
}

void DataGrid::setColumnWidth(int column, int width)
{
    if (column < 0 || column >= m_widths.size() || width <= 0)
        return;
    m_widths[column] = width;
    m_chosen[column] = true;
    if (!isColumnVisible(column))
        return; // the header keeps no width for a hidden section; it gets it when shown
    resizeSection(column, width);
    fitColumns();
}

bool DataGrid::isColumnWidthChosen(int column) const
{
    return column >= 0 && column < m_chosen.size() && m_chosen.at(column);
}

void DataGrid::resizeSection(int column, int width)
{
    const bool was = m_resizing;
    m_resizing = true;
    m_view->horizontalHeader()->resizeSection(column, width);
    m_resizing = was;
}

void DataGrid::queueFitToContents()
{
    if (m_fitQueued)
        return;
    m_fitQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_fitQueued = false;
        fitToContents(false, 0, -1);
    });
}

int DataGrid::contentWidth(int column, int firstRow, int lastRow) const
{
    // A cell's text is drawn inside the focus frame's margin and one pixel more on each side, in a
    // cell one grid line narrower than its section; a title needs what its header says, sort marker
    // included; a footer text is drawn 3 pixels inside its framed cell.
    const QFontMetricsF cellFont(m_view->font());
    const int margin = m_view->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_view) + 1;
    const int gridLine = m_view->showGrid() ? 1 : 0;
    // Free texts (remarks, log entries) stop widening their column at thirty Chinese characters.
    const double widest =
        std::max<double>(m_designWidths.at(column), cellFont.horizontalAdvance(QChar(0x4e2d)) * 30);
    double text = 0;
    for (int r = firstRow; r <= lastRow; ++r)
        text = std::max(text, cellFont.horizontalAdvance(m_model->displayText(r, column)));
    int need = int(std::ceil(std::min(text, widest))) + 2 * margin + gridLine + 1;
    need = std::max(need, m_view->horizontalHeader()->sectionSizeHint(column));
    const QString footer = m_model->footerText(column);
    if (!footer.isEmpty())
        need = std::max(need, int(std::ceil(QFontMetricsF(m_footer->font()).horizontalAdvance(footer))) + 8);
    return need;
}

void DataGrid::fitToContents(bool fresh, int firstRow, int lastRow)
{
    const int rows = m_model->rowCount();
    if (m_widths.isEmpty())
        return;
    // The rows asked for and those the view shows.
    int first = firstRow;
    int last = std::min(lastRow, rows - 1);
    if (rows > 0) {
        const int top = std::max(0, m_view->rowAt(0));
        int bottom = m_view->rowAt(m_view->viewport()->height() - 1);
        if (bottom < 0)
            bottom =
                std::min(rows - 1, top + m_view->viewport()->height() /
                                             std::max(1, m_view->verticalHeader()->defaultSectionSize()));
        first = last >= first ? std::min(first, top) : top;
        last = std::max(last, bottom);
    }
    bool changed = false;
    for (int c = 0; c < m_widths.size(); ++c) {
        if (m_chosen.at(c))
            continue;
        const int base = fresh ? m_designWidths.at(c) : m_widths.at(c);
        const int width = std::max(base, contentWidth(c, first, last));
        if (width == m_widths.at(c))
            continue;
        m_widths[c] = width;
        changed = true;
        if (isColumnVisible(c))
            resizeSection(c, width);
    }
    if (changed) {
        fitColumns();
        m_footer->update();
    }
}

bool DataGrid::isColumnVisible(int column) const
{
    return column >= 0 && column < columnCount() && !m_view->horizontalHeader()->isSectionHidden(column);
}

void DataGrid::setColumnVisible(int column, bool visible)
{
    if (column < 0 || column >= columnCount())
        return;
    QHeaderView* header = m_view->horizontalHeader();
    // Showing a section makes the header report the size it had when hidden; the grid's own width wins.
    const int width = m_widths.at(column);
    {
        const bool was = m_resizing; // nothing of this is the user's width
        m_resizing = true;
        header->setSectionHidden(column, !visible);
        m_resizing = was;
    }
    m_widths[column] = width;
    if (visible)
        resizeSection(column, width);
    fitColumns();
    m_footer->update();
}

void DataGrid::setSource(std::shared_ptr<core::RowSource> source)
{
    const WaitCursor wait(source && source->canSort());
    m_model->setSource(std::move(source));
    // The columns fit the new rows: the first page read, and more of a list read whole.
    const int measured = m_model->isVirtual() ? m_model->pageSize() : MeasuredRows;
    fitToContents(true, 0, std::min(m_model->rowCount(), measured) - 1);
    showSortMarker();
    if (m_model->rowCount() > 0) {
        const QVector<int> order = displayOrder(true);
        m_view->setCurrentIndex(m_model->index(0, order.isEmpty() ? 0 : order.first()));
    }
    m_footer->update();
}

std::shared_ptr<core::RowSource> DataGrid::source() const
{
    return m_model->source();
}

void DataGrid::clear()
{
    m_model->clear();
    showSortMarker();
    m_footer->update();
}

void DataGrid::setFetchAll(bool all)
{
    m_model->setFetchAll(all);
}

void DataGrid::setPageSize(int rows)
{
    m_model->setPageSize(rows);
}

void DataGrid::setFitColumnsToWidth(bool fit)
{
    m_fit = fit;
    fitColumns();
}

int DataGrid::totalRowCount() const
{
    return m_model->totalRowCount();
}

QVariantMap DataGrid::currentRow() const
{
    return m_model->row(currentRowIndex());
}

int DataGrid::currentRowIndex() const
{
    const QModelIndex current = m_view->currentIndex();
    return current.isValid() ? current.row() : -1;
}

void DataGrid::setCurrentRowIndex(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    const QModelIndex current = m_view->currentIndex();
    m_view->setCurrentIndex(m_model->index(row, current.isValid() ? current.column() : 0));
}

void DataGrid::removeCurrentRow()
{
    m_model->removeLoadedRow(currentRowIndex());
}

QString DataGrid::displayText(int row, int column) const
{
    return m_model->displayText(row, column);
}

QString DataGrid::footerText(int column) const
{
    return m_model->footerText(column);
}

void DataGrid::setFooterVisible(bool visible)
{
    m_footer->setVisible(visible);
}

bool DataGrid::isFooterVisible() const
{
    return !m_footer->isHidden();
}

void DataGrid::sortByColumn(int column, Qt::SortOrder order)
{
    if (column >= columnCount())
        return;
    {
        const WaitCursor wait(m_model->isVirtual());
        m_model->sort(column, order);
    }
    showSortMarker();
    if (m_model->isVirtual())
        showFirstRow();
}

void DataGrid::showFirstRow()
{
    m_view->scrollToTop();
    if (m_model->rowCount() > 0) {
        const QModelIndex current = m_view->currentIndex();
        m_view->setCurrentIndex(m_model->index(0, current.isValid() ? current.column() : 0));
    }
}

int DataGrid::find(const core::FindRequest& request)
{
    int row = -1;
    {
        const WaitCursor wait(m_model->isVirtual());
        row = m_model->find(request);
    }
    if (row >= 0) {
        setCurrentRowIndex(row);
        m_view->scrollTo(m_view->currentIndex());
    }
    return row;
}

void DataGrid::showFindDialog()
{
    if (!m_findDialog)
        m_findDialog = new FindDialog(this);
    const QModelIndex current = m_view->currentIndex();
    m_findDialog->prepare(current.isValid() ? current.column() : -1);
    m_findDialog->show();
    m_findDialog->raise();
    m_findDialog->activateWindow();
}

int DataGrid::sortColumn() const
{
    return m_model->sortColumn();
}

Qt::SortOrder DataGrid::sortOrder() const
{
    return m_model->sortOrder();
}

void DataGrid::titleClicked(int column)
{
    if (column >= 0 && column < columnCount() && m_model->columns().at(column).sortable) {
        const Qt::SortOrder order =
            (m_model->sortColumn() == column && m_model->sortOrder() == Qt::AscendingOrder)
                ? Qt::DescendingOrder
                : Qt::AscendingOrder;
        // A sort in the database can fail (the file gone): the marker then stays where it was.
        if (!ui::guard(this, [&] { sortByColumn(column, order); }))
            showSortMarker();
    } else {
        // The header has already moved its marker to the clicked title; put it back.
        showSortMarker();
    }
}

void DataGrid::showSortMarker()
{
    QHeaderView* header = m_view->horizontalHeader();
    const QSignalBlocker block(header);
    header->setSortIndicator(m_model->sortColumn(), m_model->sortOrder());
    header->viewport()->update();
}

void DataGrid::fitColumns()
{
    if (!m_fit || m_fitting)
        return;
    const QVector<int> order = displayOrder(true);
    int total = 0;
    for (int c : order)
        total += m_widths.at(c);
    const int room = m_view->viewport()->width();
    if (order.isEmpty() || total <= 0 || room <= 0)
        return;
    m_fitting = true;
    if (total > room) {
        // Too narrow for what the columns hold: they keep their widths and the list scrolls.
        for (int c : order)
            m_view->horizontalHeader()->resizeSection(c, m_widths.at(c));
        m_fitting = false;
        return;
    }
    int used = 0;
    for (int k = 0; k < order.size(); ++k) {
        const int c = order.at(k);
        const int w =
            k + 1 == order.size() ? room - used : int(std::lround(double(m_widths.at(c)) * room / total));
        m_view->horizontalHeader()->resizeSection(c, std::max(8, w));
        used += w;
    }
    m_fitting = false;
}

bool DataGrid::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_view->viewport() && event->type() == QEvent::Resize) {
        fitColumns();
        m_footer->update();
    }
    return QWidget::eventFilter(watched, event);
}

void DataGrid::saveLayout(const QString& path, const QString& section, const QString& gridName) const
{
    ini::Entries entries;
    const QVector<ColumnSpec>& cols = m_model->columns();
    for (int c : displayOrder()) {
        int marker = MarkerNone;
        int sortIndex = 0;
        if (m_model->sortColumn() == c) {
            marker = m_model->sortOrder() == Qt::AscendingOrder ? MarkerDown : MarkerUp;
            sortIndex = 1;
        }
        // A width fitted to the contents is the grid's, not the user's: the design width stands for it,
        // and the next start fits the column again.
        const int width = m_chosen.at(c) ? columnWidth(c) : m_designWidths.at(c);
        const QList<int> numbers{columnPosition(c), width,        marker,       isColumnVisible(c) ? 1 : 0,
                                 sortIndex,         DropDownRows, DropDownWidth};
        QStringList parts;
        for (int n : numbers)
            parts.append(QString::number(n));
        entries.append({gridName + u'.' + cols.at(c).field, parts.join(u',')});
    }
    ini::writeSection(path, section, entries);
}

bool DataGrid::restoreLayout(const QString& path, const QString& section, const QString& gridName)
{
    ini::Entries entries;
    if (!ini::readSection(path, section, entries))
        return false;
    QHash<QString, QString> values;
    for (const auto& [key, value] : std::as_const(entries)) {
        const QString k = key.toLower();
        if (!values.contains(k)) // the first of two equal keys counts
            values.insert(k, value);
    }
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    const QVector<ColumnSpec>& cols = m_model->columns();
    const QVector<int> before = displayOrder();
    QHash<int, int> target;
    for (int c : before) {
        const auto it = values.constFind((gridName + u'.' + cols.at(c).field).toLower());
        if (it == values.constEnd())
            continue;
        const QStringList n = it->split(separators, Qt::SkipEmptyParts);
        auto number = [&n](int i, bool& ok) {
            ok = false;
            return i < n.size() ? n.at(i).toInt(&ok) : 0;
        };
        bool ok = false;
        const int position = number(0, ok);
        if (ok)
            target.insert(c, position);
        // The design width is no choice (it stands for a width fitted to the contents, and is what files
        // of earlier versions hold for a column never resized): the column is fitted.
        const int width = number(1, ok);
        if (ok && width > 0 && width != m_designWidths.at(c))
            setColumnWidth(c, width);
        const int visible = number(3, ok);
        if (ok)
            setColumnVisible(c, visible != 0);
    }
    // For each position from the first on, the first column (in the order before the restore) that
    // claims it moves there; a second claimant of the same position stays where it is pushed.
    for (int p = 0; p < before.size(); ++p) {
        for (int c : before) {
            if (target.value(c, -1) == p) {
                moveColumn(c, p);
                break;
            }
        }
    }
    fitColumns();
    m_footer->update();
    return true;
}

GridModel* DataGrid::model() const
{
    return m_model;
}

QTableView* DataGrid::view() const
{
    return m_view;
}

} // namespace grid
