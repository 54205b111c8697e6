#pragma once

#include "core/rowsource.h"
#include "grid/column.h"

#include <QAbstractTableModel>
#include <QVector>
#include <memory>

namespace grid {

// The rows of one grid over a RowSource. Rows are fetched in pages as the view shows them
// (canFetchMore / fetchMore); the row count and the footer sums come from the source, so opening a
// list reads one page whatever its size.
//
// Sorting is local: a sort orders the rows already fetched, on the client, and never asks the source
// again. Rows fetched after a sort are merged into the sorted order. Lists that must sort over all of
// their rows (the small ones, such as the operation log) set fetchAll so that every row is loaded
// when the source is set.
class GridModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    static constexpr int RawValueRole = Qt::UserRole + 1;

    explicit GridModel(QObject* parent = nullptr);

    void setColumns(const QVector<ColumnSpec>& columns);
    const QVector<ColumnSpec>& columns() const;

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

    // Rows of the whole result, as the source counts them.
    int totalRowCount() const;
    // Rows fetched so far; rowCount() of the model.
    int loadedRowCount() const;

    QVariantMap row(int row) const;
    QVariant value(int row, int column) const;
    QString displayText(int row, int column) const;
    QVariant footerValue(int column) const;
    QString footerText(int column) const;
    // Takes one fetched row out of the list (its record was deleted); the source is not asked again.
    void removeLoadedRow(int row);

    int sortColumn() const;
    Qt::SortOrder sortOrder() const;

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool canFetchMore(const QModelIndex& parent) const override;
    void fetchMore(const QModelIndex& parent) override;
    // Sorts the fetched rows; column -1 returns to the order of the source.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

signals:
    void footerChanged();

private:
    void loadFooter();
    void fetchPage();
    void sortRows();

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
    bool m_changing = false; // rows being removed or inserted: no page is fetched meanwhile
    int m_sortColumn = -1;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
};

} // namespace grid
