#pragma once

#include "core/rowsource.h"
#include "grid/column.h"
#include "grid/gridmodel.h"

#include <QVariantMap>
#include <QVector>
#include <QWidget>
#include <memory>

class QTableView;

namespace grid {

class FindDialog;
class FooterBar;

// The data grid of every list: a read-only table with whole-row selection, alternating row colours,
// columns the user can resize and move, a sort by a click on a sortable column title, the find
// dialog (Ctrl+F), and a footer row with the sums and counts of the source. Over a source that sorts
// and finds its own rows (the database) the list is virtual and the sort and the find cover every
// row; otherwise they cover the rows read (see GridModel). Sorting and finding in the database show
// the wait cursor. Child object names: "gridView" (the table), "gridFooter" (the footer row),
// "gridFindDialog" (the find dialog, once opened).
class DataGrid : public QWidget
{
    Q_OBJECT
public:
    explicit DataGrid(QWidget* parent = nullptr);
    ~DataGrid() override;

    // The columns as designed; undoes any earlier move, width, visibility and sort.
    void setColumns(const QVector<ColumnSpec>& columns);
    // Another picture for one column (see ColumnSpec::displayFormat); its width, place and the
    // layout as they are.
    void setDisplayFormat(int column, const QString& displayFormat);
    // The columns in design order with their current width and visibility.
    QVector<ColumnSpec> columns() const;
    int columnCount() const;
    // Design index of a field's column, -1 when there is none.
    int columnOf(const QString& field) const;
    // Design indexes in display order: all columns, or only the visible ones.
    QVector<int> displayOrder(bool visibleOnly = false) const;
    int columnPosition(int column) const;
    void moveColumn(int column, int position);
    // A column's width: its design width until the grid has rows; then, unless a width was chosen for
    // it (setColumnWidth, the user dragging its edge, the layout file), as wide as the widest of its
    // title, its footer and the texts of the rows shown so far need, the design width the least, so
    // that plates, card numbers, serials and date-times are shown whole in the grid's own fonts. Each
    // new source sizes its columns afresh; rows shown later (scrolling, more rows read) only widen them.
    int columnWidth(int column) const;
    void setColumnWidth(int column, int width);
    // Whether the column's width was chosen rather than fitted to its contents.
    bool isColumnWidthChosen(int column) const;
    bool isColumnVisible(int column) const;
    void setColumnVisible(int column, bool visible);

    void setSource(std::shared_ptr<core::RowSource> source);
    std::shared_ptr<core::RowSource> source() const;
    // The grid goes empty: no source, no rows, empty footer.
    void clear();
    // Load all rows of each source (small lists whose sort must cover every row).
    void setFetchAll(bool all);
    void setPageSize(int rows);
    // Widths are fitted to the window: the visible columns share its width in proportion to their
    // widths, never narrower than their contents need (a window too narrow for them scrolls).
    void setFitColumnsToWidth(bool fit);

    int totalRowCount() const;
    // The row with the cursor as a map of field to value; empty when the grid has no rows.
    QVariantMap currentRow() const;
    int currentRowIndex() const;
    void setCurrentRowIndex(int row);
    // Takes the current row out of the list (its record was deleted).
    void removeCurrentRow();
    QString displayText(int row, int column) const;
    QString footerText(int column) const;
    void setFooterVisible(bool visible);
    bool isFooterVisible() const;

    // Sorts by a column, shown by the sort marker of its title; -1 removes it. A virtual list is
    // sorted whole and its first row becomes current. Throws core::Error when the source cannot sort.
    void sortByColumn(int column, Qt::SortOrder order);
    int sortColumn() const;
    Qt::SortOrder sortOrder() const;

    // Finds the first matching row (see core::FindRequest) and makes it current, scrolled into view;
    // returns its index, -1 when there is none. Throws core::Error when the source cannot search.
    int find(const core::FindRequest& request);
    // The find dialog, for the current column; Ctrl+F opens it.
    void showFindDialog();

    // The layout file: one key per column, gridName + "." + field, value
    // "position,width,sort marker,visible,sort index,drop-down rows,drop-down width".
    // Save erases the section and writes every column in display order; throws core::Error
    // when the file cannot be written.
    void saveLayout(const QString& path, const QString& section, const QString& gridName) const;
    // Applies position, width and visibility of the columns found. A missing or damaged file or
    // section leaves the grid as it is; returns whether the section was read.
    bool restoreLayout(const QString& path, const QString& section, const QString& gridName);

    GridModel* model() const;
    QTableView* view() const;

signals:
    void rowDoubleClicked(const QVariantMap& row);
    void currentRowChanged(int row);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void titleClicked(int column);
    void showSortMarker();
    void showFirstRow();
    void fitColumns();
    // Fits the widths not chosen to the contents: from the design widths when `fresh`, widening only
    // otherwise. Rows measured: those shown in the view and firstRow..lastRow.
    void fitToContents(bool fresh, int firstRow, int lastRow);
    void queueFitToContents();
    int contentWidth(int column, int firstRow, int lastRow) const;
    void resizeSection(int column, int width);

    GridModel* m_model = nullptr;
    QTableView* m_view = nullptr;
    FooterBar* m_footer = nullptr;
    FindDialog* m_findDialog = nullptr;
    // Widths kept by the grid: the header reports 0 for a hidden column.
    QVector<int> m_widths;
    QVector<int> m_designWidths;
    QVector<bool> m_chosen;  // a width chosen for the column, which fitting leaves alone
    bool m_resizing = false; // the grid resizes a section itself
    bool m_fitQueued = false;
    bool m_fit = false;
    bool m_fitting = false;
};

} // namespace grid
