#pragma once

#include "core/rowsource.h"
#include "grid/column.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QList>
#include <QVector>
#include <memory>

namespace grid {

// The rows of one grid over a RowSource. The row count and the footer sums come from the source, so
// opening a list reads one page whatever its size. Two ways of holding rows:
//
// A source that sorts and finds its own rows (the database, RowSource::canSort) gives a virtual
// list: the model has as many rows as the source counts, reads the page of a row when the view
// first shows it and keeps only the pages shown last, so that a list of a million rows opens at
// once, scrolls to its end at once and never holds more than a few pages. A click on a title sorts
// the whole list in the source; a find searches all of its rows there.
//
// Any other source is read from the first row on, a page at a time as the view scrolls
// (canFetchMore / fetchMore). Sorting is then local: a sort orders the rows already fetched, and
// rows fetched after it are merged into the sorted order; a find reads on until it finds. Lists that
// must sort over all of their rows this way set fetchAll, so that every row is loaded when the
// source is set.
class GridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int RawValueRole = Qt::UserRole + 1;

    explicit GridModel(QObject* parent = nullptr);

    void setColumns(const QVector<ColumnSpec>& columns);
    const QVector<ColumnSpec>& columns() const;
    // Another picture for one column's cells and footer; the rest of the columns as they are.
    void setDisplayFormat(int column, const QString& displayFormat);

    // Replaces the rows: reads the count and the footer values of the source and its first page.
    void setSource(std::shared_ptr<core::RowSource> source);
    std::shared_ptr<core::RowSource> source() const;
    // No source, no rows, empty footer.
    void clear();

    void setPageSize(int rows);
    int pageSize() const;
    // Load every row of the source when it is set (small lists that sort over all rows).
    void setFetchAll(bool all);
    bool fetchAll() const;

    // Whether the list is virtual (see above).
    bool isVirtual() const;
    // Whether the rows shown differ from the source's own: a list that is not virtual, sorted here or
    // with a row removed here.
    bool ordersRowsItself() const;

    // Rows of the whole result, as the source counts them.
    int totalRowCount() const;
    // Rows held: those fetched so far, or in a virtual list those of the pages it keeps.
    int loadedRowCount() const;

    QVariantMap row(int row) const;
    QVariant value(int row, int column) const;
    QString displayText(int row, int column) const;
    QVariant footerValue(int column) const;
    QString footerText(int column) const;
    // Takes one row out of the list (its record was deleted); the source is not asked for the rows again.
    void removeLoadedRow(int row);
    // The first row from request.fromRow on, in the request's direction, one of whose fields matches;
    // -1 when none. Throws core::Error when the source cannot search.
    int find(const core::FindRequest& request);

    int sortColumn() const;
    Qt::SortOrder sortOrder() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Sorts the rows (all of them in a virtual list, through the source; the fetched ones otherwise);
    // column -1 returns to the order of the source. Throws core::Error when the source cannot sort.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void footerChanged();
    // A page of a virtual list could not be read; its rows show empty. Sent once per source, after
    // the paint that asked for the page.
    void fetchFailed(const QString& message);

private:
    void loadFooter();
    void fetchPage();
    void sortRows();
    // The row of a virtual list, its page read when it is not held; null past the rows read.
    const QVariantMap* pageRow(int row) const;
    void dropPages();
    void insertVirtualRows(int total);

    struct Row
    {
        QVariantMap values;
        int sourceIndex = 0;
    };

    QVector<ColumnSpec> m_columns;
    std::shared_ptr<core::RowSource> m_source;
    QVector<Row> m_rows;
    QVector<QVariant> m_footer;
    int m_total = 0;
    int m_fetched = 0; // rows taken from the source, the offset of the next page
    bool m_exhausted = true;
    int m_pageSize = 100;
    bool m_fetchAll = false;
    bool m_removedHere = false; // a row left the list here, not in the source
    bool m_changing = false;    // rows being removed or inserted: no page is fetched meanwhile
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;

    bool m_virtual = false;
    // Pages of a virtual list by number, the most recently used last in m_pageUse.
    mutable QHash<int, QVector<QVariantMap>> m_pages;
    mutable QList<int> m_pageUse;
    mutable bool m_failed = false;
};

} // namespace grid
