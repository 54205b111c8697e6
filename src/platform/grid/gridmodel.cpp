/*
 * Feeds a table view from a row source in one of two ways, chosen in setSource(). A source that
 * can sort is read virtually unless all rows are to be fetched: its full row count is announced at
 * once and pageRow() reads pages into a small cache as cells are asked for. Otherwise fetchPage()
 * copies rows into m_rows page by page, and sorting and removal work on those copies. value() and
 * row() hide the difference from their callers. m_changing is set while rows change and keeps
 * either way from fetching inside a change signal.
 */
#include "grid/gridmodel.h"

#include "core/error.h"

#include <QDateTime>
#include <algorithm>
#include <utility>

namespace grid {

namespace {

// Order of two cell values: nulls first, numbers by value, dates by time, texts without regard to case.
int compareValues(const QVariant& a, const QVariant& b)
{
    const bool an = !a.isValid() || a.isNull();
    const bool bn = !b.isValid() || b.isNull();
    // With only a null this gives 0 - 1 = -1, so a comes first; two nulls give 0 and count as
    // equal.
    if (an || bn)
        return int(bn) - int(an);
    if (isNumberValue(a) && isNumberValue(b)) {
        // Whole numbers are compared as 64-bit integers because a double cannot tell neighbours
        // beyond 2^53 apart: 9007199254740993 and 9007199254740992 would come out equal.
        if (a.typeId() != QMetaType::Double && a.typeId() != QMetaType::Float &&
            b.typeId() != QMetaType::Double && b.typeId() != QMetaType::Float) {
            const qlonglong x = a.toLongLong(), y = b.toLongLong();
            return x < y ? -1 : (x > y ? 1 : 0);
        }
        const double x = a.toDouble(), y = b.toDouble();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    if (a.typeId() == QMetaType::QDateTime && b.typeId() == QMetaType::QDateTime) {
        const QDateTime x = a.toDateTime(), y = b.toDateTime();
        return x < y ? -1 : (x > y ? 1 : 0);
    }
    const QString x = a.toString(), y = b.toString();
    const int c = QString::compare(x, y, Qt::CaseInsensitive);
    // Texts that differ only in case still get a fixed order: "ABC" comes before "abc".
    return c != 0 ? c : QString::compare(x, y, Qt::CaseSensitive);
}

// Pages a virtual list keeps: a few screens around the rows shown.
constexpr int kKeptPages = 20;

// Marks the rows as changing while a change is being announced: whoever hears of it (a view, a
// footer) sees the change it is told of, never a further page fetched from inside it.
class ChangeGuard
{
public:
    // The earlier value is kept and put back, so a guard made inside another one leaves the flag
    // set until the outer one ends.
    explicit ChangeGuard(bool& flag) : m_flag(flag), m_was(flag) { m_flag = true; }
    ~ChangeGuard() { m_flag = m_was; }
    ChangeGuard(const ChangeGuard&) = delete;
    ChangeGuard& operator=(const ChangeGuard&) = delete;

private:
    bool& m_flag;
    bool m_was;
};

} // namespace

GridModel::GridModel(QObject* parent) : QAbstractTableModel(parent) {}

void GridModel::setDisplayFormat(int column, const QString& displayFormat)
{
    if (column < 0 || column >= m_columns.size() || m_columns.at(column).displayFormat == displayFormat)
        return;
    m_columns[column].displayFormat = displayFormat;
    if (rowCount() > 0)
        emit dataChanged(index(0, column), index(rowCount() - 1, column));
    // A sum without a footer format of its own is shown in the column's display format, so the
    // footer text can change too.
    emit footerChanged();
}

void GridModel::setColumns(const QVector<ColumnSpec>& columns)
{
    // m_sortColumn is an index into the old columns and is about to be reset, so the source has to
    // drop its order as well. Rows held in m_rows go back to source order further down, by
    // sourceIndex.
    if (m_virtual && m_sortColumn >= 0)
        m_source->sort(QString(), Qt::AscendingOrder);
    const ChangeGuard changing(m_changing);
    beginResetModel();
    m_columns = columns;
    dropPages();
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    std::sort(m_rows.begin(), m_rows.end(),
              [](const Row& a, const Row& b) { return a.sourceIndex < b.sourceIndex; });
    endResetModel();
    loadFooter();
}

const QVector<ColumnSpec>& GridModel::columns() const
{
    return m_columns;
}

void GridModel::setSource(std::shared_ptr<core::RowSource> source)
{
    // Rows are removed and inserted, not reset, so that the view keeps its columns' order and widths.
    if (rowCount() > 0) {
        const ChangeGuard changing(m_changing);
        beginRemoveRows(QModelIndex(), 0, rowCount() - 1);
        // rowCount() reads m_rows or m_total depending on m_virtual, which still has its old value
        // here. Both are emptied so that the count is 0 in either mode when endRemoveRows() is
        // called.
        m_rows.clear();
        m_total = 0;
        dropPages();
        endRemoveRows();
    }
    m_rows.clear();
    dropPages();
    m_source = std::move(source);
    m_virtual = m_source && m_source->canSort() && !m_fetchAll;
    m_failed = false;
    m_fetched = 0;
    m_removedHere = false;
    // New rows come in the source's order.
    m_sortColumn = -1;
    m_sortOrder = Qt::AscendingOrder;
    if (m_source) {
        // The source learns which fields will be summed before it is asked for its row count or,
        // through loadFooter(), for the sums.
        QStringList summed;
        for (const ColumnSpec& spec : std::as_const(m_columns)) {
            if (spec.footer == FooterKind::Sum)
                summed << spec.field;
        }
        m_source->expectSums(summed);
    }
    const int total = m_source ? std::max(0, m_source->rowCount()) : 0;
    if (m_virtual) {
        // A virtual list has no next page to append, so the fetchMore() path is closed from the
        // start.
        m_exhausted = true;
        insertVirtualRows(total);
        loadFooter();
        (void)pageRow(0); // the first page, as a list read from its first row has it
        return;
    }
    // Only the expected total is known here. rowCount() stays 0 until fetchPage() has put rows
    // into m_rows.
    m_total = total;
    m_exhausted = m_total == 0;
    loadFooter();
    if (m_fetchAll) {
        // This ends because each call either moves m_fetched on by a full page or sets
        // m_exhausted.
        while (!m_exhausted)
            fetchPage();
    } else {
        fetchPage();
    }
}

void GridModel::insertVirtualRows(int total)
{
    // With no rows nothing may be announced: the last row passed to beginInsertRows() would be -1.
    if (total <= 0) {
        m_total = 0;
        return;
    }
    const ChangeGuard changing(m_changing);
    beginInsertRows(QModelIndex(), 0, total - 1);
    m_total = total;
    endInsertRows();
}

void GridModel::dropPages()
{
    // m_pageUse lists the keys of m_pages, so the two are cleared together. Pointers returned by
    // pageRow() are invalid afterwards.
    m_pages.clear();
    m_pageUse.clear();
}

// Returns a pointer into the page cache, or null when the row cannot be given. The pointer holds
// only until the cache next changes, so callers copy what they need at once. With a page size of
// 50, row 120 is on page 2, which starts at row 100, and is entry 20 there.
const QVariantMap* GridModel::pageRow(int row) const
{
    if (!m_source || row < 0 || row >= m_total)
        return nullptr;
    const int page = row / m_pageSize;
    auto it = m_pages.find(page);
    if (it == m_pages.end() && m_changing)
        return nullptr; // asked while rows change: read once the change is told
    if (it == m_pages.end()) {
        QVector<QVariantMap> rows;
        try {
            rows = m_source->fetch(page * m_pageSize, m_pageSize);
        } catch (const core::Error& e) {
            // Painting cannot stop for an error: the rows show empty and the message follows.
            if (!m_failed) {
                m_failed = true;
                // The message is queued so that no slot runs in the middle of painting. m_failed
                // lets one message through per setSource(), however many pages fail.
                const QString message = e.message();
                QMetaObject::invokeMethod(
                    const_cast<GridModel*>(this),
                    [this, message] { emit const_cast<GridModel*>(this)->fetchFailed(message); },
                    Qt::QueuedConnection);
            }
        }
        // m_pageUse runs from the least to the most recently used page. Room is made before the
        // new page goes in, so the page just read is not the one dropped.
        while (m_pages.size() >= kKeptPages && !m_pageUse.isEmpty())
            m_pages.remove(m_pageUse.takeFirst());
        // After a failed fetch an empty page is stored. Its rows show empty, and the source is not
        // asked again for every cell painted.
        it = m_pages.insert(page, rows);
        m_pageUse.append(page);
    } else if (m_pageUse.last() != page) {
        // A page used again moves to the end of the list. Neighbouring cells mostly hit the page
        // that is already last, and the test above spares them the search.
        m_pageUse.removeOne(page);
        m_pageUse.append(page);
    }
    const int index = row - page * m_pageSize;
    // A page may hold fewer rows than its size, at the end of the list or after a failure; rows
    // beyond it give null.
    return index < it->size() ? &it->at(index) : nullptr;
}

bool GridModel::ordersRowsItself() const
{
    // Outside virtual mode the source is told neither of a sort nor of a removed row, so its own
    // rows may then differ from those held here.
    return !m_virtual && m_source && (m_sortColumn >= 0 || m_removedHere);
}

bool GridModel::isVirtual() const
{
    return m_virtual;
}

std::shared_ptr<core::RowSource> GridModel::source() const
{
    return m_source;
}

void GridModel::clear()
{
    setSource(nullptr);
}

void GridModel::setPageSize(int rows)
{
    // Cached pages are numbered by the old size and would stand for other rows, so they go. The
    // size is at least 1 because pageRow() divides by it.
    m_pageSize = std::max(1, rows);
    dropPages();
}

int GridModel::pageSize() const
{
    return m_pageSize;
}

void GridModel::setFetchAll(bool all)
{
    m_fetchAll = all;
    // A virtual list holds nothing in m_rows, so it has to be read anew. Switching the option off
    // only stores it; the mode is chosen again at the next setSource().
    if (all && m_virtual) {
        setSource(m_source); // read again from the first row, all of them
        return;
    }
    if (all) {
        while (!m_exhausted)
            fetchPage();
    }
}

bool GridModel::fetchAll() const
{
    return m_fetchAll;
}

int GridModel::totalRowCount() const
{
    return m_total;
}

int GridModel::loadedRowCount() const
{
    if (!m_virtual)
        return int(m_rows.size());
    // Only the pages now in the cache count, so the number can fall again as older pages are
    // dropped.
    int n = 0;
    for (const QVector<QVariantMap>& page : std::as_const(m_pages))
        n += int(page.size());
    return n;
}

QVariantMap GridModel::row(int row) const
{
    if (m_virtual) {
        const QVariantMap* r = pageRow(row);
        return r ? *r : QVariantMap();
    }
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows.at(row).values;
}

QVariant GridModel::value(int row, int column) const
{
    if (column < 0 || column >= m_columns.size())
        return {};
    if (m_virtual) {
        const QVariantMap* r = pageRow(row);
        return r ? r->value(m_columns.at(column).field) : QVariant();
    }
    if (row < 0 || row >= m_rows.size())
        return {};
    return m_rows.at(row).values.value(m_columns.at(column).field);
}

QString GridModel::displayText(int row, int column) const
{
    if (column < 0 || column >= m_columns.size())
        return {};
    return formatValue(value(row, column), m_columns.at(column).displayFormat);
}

QVariant GridModel::footerValue(int column) const
{
    if (column < 0 || column >= m_footer.size())
        return {};
    return m_footer.at(column);
}

QString GridModel::footerText(int column) const
{
    if (column < 0 || column >= m_columns.size())
        return {};
    const ColumnSpec& c = m_columns.at(column);
    switch (c.footer) {
    case FooterKind::None:
        return {};
    case FooterKind::Text:
        return c.footerText;
    case FooterKind::Sum:
        return formatValue(footerValue(column), c.footerFormat.isEmpty() ? c.displayFormat : c.footerFormat);
    case FooterKind::Count:
        return formatValue(footerValue(column), c.footerFormat);
    }
    return {};
}

void GridModel::removeLoadedRow(int row)
{
    if (row < 0 || row >= rowCount())
        return;
    const ChangeGuard changing(m_changing);
    // The values are taken before the row goes, since the footer is corrected from them below. A
    // virtual list needs none, as its source sums again.
    const QVariantMap removed = m_virtual ? QVariantMap() : this->row(row);
    beginRemoveRows(QModelIndex(), row, row);
    if (m_virtual) {
        // Every row after the removed one moves up by one, so no cached page can be trusted to
        // hold the right rows.
        m_source->rowRemoved(row);
        --m_total;
        dropPages();
    } else {
        // m_fetched is left alone: it is the position in the source from which fetchPage() goes
        // on.
        m_rows.removeAt(row);
        m_removedHere = true;
    }
    endRemoveRows();
    // The footer leaves the row out too: a source over the database sums its rows again (the record
    // is gone there); rows held here take the row's values off.
    if (m_virtual) {
        loadFooter();
        return;
    }
    for (int c = 0; c < m_columns.size(); ++c) {
        const ColumnSpec& spec = m_columns.at(c);
        if (spec.footer == FooterKind::Count) {
            m_footer[c] = std::max(0, m_footer.at(c).toInt() - 1);
        } else if (spec.footer == FooterKind::Sum) {
            bool sumOk = false, valueOk = false;
            const double sum = m_footer.at(c).toDouble(&sumOk);
            const QVariant value = removed.value(spec.field);
            const double v = value.toDouble(&valueOk);
            if (sumOk && valueOk && !value.isNull()) {
                // Whole numbers stay whole: 120 less 20 gives the integer 100, while 120 less 2.5
                // gives the double 117.5. A null or non-numeric value leaves the sum as it is.
                const bool whole = isWholeNumberValue(m_footer.at(c)) && isWholeNumberValue(value);
                m_footer[c] =
                    whole ? QVariant(m_footer.at(c).toLongLong() - value.toLongLong()) : QVariant(sum - v);
            }
        }
    }
    emit footerChanged();
}

int GridModel::find(const core::FindRequest& request)
{
    if (request.text.isEmpty() || request.fields.isEmpty())
        return -1;
    if (m_virtual && m_source->canFind())
        return m_source->find(request);
    auto matches = [&](int r) {
        const QVariantMap values = row(r);
        for (const QString& field : request.fields) {
            // The value is matched without the column's display format, so the text compared may
            // differ from the text shown.
            if (request.matches(formatValue(values.value(field), QString())))
                return true;
        }
        return false;
    };
    if (request.forward) {
        // fromRow itself is tested first. When nothing matches, this direction loads the whole
        // list, and an error while fetching reaches the caller, unlike in fetchMore().
        for (int r = std::max(0, request.fromRow);; ++r) {
            // Rows not fetched yet are fetched as the search reaches them.
            while (r >= rowCount() && canFetchMore(QModelIndex()))
                fetchPage();
            if (r >= rowCount())
                return -1;
            if (matches(r))
                return r;
        }
    }
    // Upwards no fetching ahead is needed: the search starts at the last row present at the
    // latest.
    for (int r = std::min(request.fromRow, rowCount() - 1); r >= 0; --r) {
        if (matches(r))
            return r;
    }
    return -1;
}

int GridModel::sortColumn() const
{
    return m_sortColumn;
}

Qt::SortOrder GridModel::sortOrder() const
{
    return m_sortOrder;
}

int GridModel::rowCount(const QModelIndex& parent) const
{
    if (parent.isValid())
        return 0;
    // Outside virtual mode only the rows loaded so far count; the view asks for more through
    // canFetchMore() and fetchMore().
    return m_virtual ? m_total : int(m_rows.size());
}

int GridModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : int(m_columns.size());
}

QVariant GridModel::data(const QModelIndex& index, int role) const
{
    if (!index.isValid())
        return {};
    switch (role) {
    case Qt::DisplayRole:
        return displayText(index.row(), index.column());
    case RawValueRole:
        return value(index.row(), index.column());
    case Qt::TextAlignmentRole:
        return isNumberValue(value(index.row(), index.column()))
                   ? QVariant(int(Qt::AlignRight | Qt::AlignVCenter))
                   : QVariant(int(Qt::AlignLeft | Qt::AlignVCenter));
    default:
        return {};
    }
}

QVariant GridModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
        section < m_columns.size())
        return m_columns.at(section).title;
    if (orientation == Qt::Vertical && role == Qt::DisplayRole)
        return section + 1;
    return {};
}

Qt::ItemFlags GridModel::flags(const QModelIndex& index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

bool GridModel::canFetchMore(const QModelIndex& parent) const
{
    return !parent.isValid() && !m_virtual && !m_exhausted && !m_changing;
}

void GridModel::fetchMore(const QModelIndex& parent)
{
    if (parent.isValid() || m_changing)
        return;
    // On an error m_exhausted stays set until the next setSource(), so a failing source is not
    // asked again at each repaint.
    try {
        fetchPage();
    } catch (const core::Error& e) {
        // The view asks while it paints: no more rows, and the message follows.
        m_exhausted = true;
        const QString message = e.message();
        QMetaObject::invokeMethod(
            this, [this, message] { emit fetchFailed(message); }, Qt::QueuedConnection);
    }
}

void GridModel::sort(int column, Qt::SortOrder order)
{
    if (column >= m_columns.size())
        return;
    if (m_virtual) {
        // The source orders every row; the view's rows then stand for other records.
        m_source->sort(column < 0 ? QString() : m_columns.at(column).field, order);
        // The new order is noted only after the source has sorted, so an exception from it leaves
        // the old state in place.
        m_sortColumn = column < 0 ? -1 : column;
        m_sortOrder = order;
        const ChangeGuard changing(m_changing);
        emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
        dropPages();
        emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
        // The count is read again after sorting, and a difference is settled at the end of the
        // list: going from 100 to 98 removes rows 98 and 99.
        const int total = std::max(0, m_source->rowCount());
        if (total < m_total) {
            beginRemoveRows(QModelIndex(), total, m_total - 1);
            m_total = total;
            endRemoveRows();
        } else if (total > m_total) {
            beginInsertRows(QModelIndex(), m_total, total - 1);
            m_total = total;
            endInsertRows();
        }
        return;
    }
    m_sortColumn = column < 0 ? -1 : column;
    m_sortOrder = order;
    const ChangeGuard changing(m_changing);
    // This signal has to come before the persistent indexes are listed, because views may create
    // some in answer to it.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // sourceIndex identifies a row whatever its position, so it is noted before sorting and looked
    // up afterwards. If the row with sourceIndex 7 moves from row 2 to row 0, its indexes are
    // pointed at row 0 in the same column.
    QVector<int> sourceIndexOf;
    sourceIndexOf.reserve(before.size());
    for (const QModelIndex& i : before)
        sourceIndexOf.append(m_rows.at(i.row()).sourceIndex);
    sortRows();
    // Persistent indexes (the current row, the selection) follow their rows.
    QHash<int, int> rowOfSource;
    for (int r = 0; r < m_rows.size(); ++r)
        rowOfSource.insert(m_rows.at(r).sourceIndex, r);
    QModelIndexList after;
    after.reserve(before.size());
    for (int k = 0; k < before.size(); ++k)
        after.append(index(rowOfSource.value(sourceIndexOf.at(k)), before.at(k).column()));
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

void GridModel::sortRows()
{
    if (m_sortColumn < 0) {
        std::sort(m_rows.begin(), m_rows.end(),
                  [](const Row& a, const Row& b) { return a.sourceIndex < b.sourceIndex; });
        return;
    }
    const QString field = m_columns.at(m_sortColumn).field;
    const bool descending = m_sortOrder == Qt::DescendingOrder;
    std::stable_sort(m_rows.begin(), m_rows.end(), [&](const Row& a, const Row& b) {
        const int c = compareValues(a.values.value(field), b.values.value(field));
        if (c != 0)
            return descending ? c > 0 : c < 0;
        // Rows with equal values keep the source's order in both directions; descending turns
        // round only the values, which puts nulls last.
        return a.sourceIndex < b.sourceIndex;
    });
}

void GridModel::loadFooter()
{
    // There is one entry per column, invalid where nothing is summed or counted. Sums are asked of
    // the source because m_rows may hold only the first pages. m_total must be set before this is
    // called.
    m_footer = QVector<QVariant>(m_columns.size());
    if (m_source) {
        for (int c = 0; c < m_columns.size(); ++c) {
            const ColumnSpec& spec = m_columns.at(c);
            if (spec.footer == FooterKind::Sum) {
                // A sum over no rows shows 0, as an empty list's footer does.
                const QVariant sum = m_source->sum(spec.field);
                m_footer[c] = sum.isNull() && m_total == 0 ? QVariant(0) : sum;
            } else if (spec.footer == FooterKind::Count)
                m_footer[c] = m_total;
        }
    }
    emit footerChanged();
}

void GridModel::fetchPage()
{
    if (m_virtual || m_exhausted || !m_source)
        return;
    // The last page is cut to what is left: with 120 rows, a page size of 50 and 100 fetched, 20
    // are wanted. If fetch() throws, nothing here has changed yet.
    const int want = std::min(m_pageSize, m_total - m_fetched);
    QVector<QVariantMap> page = want > 0 ? m_source->fetch(m_fetched, want) : QVector<QVariantMap>();
    if (page.size() > want)
        page.resize(want);
    // A source that gives fewer rows than it counted has no more.
    if (page.size() < want || want <= 0 || m_fetched + page.size() >= m_total)
        m_exhausted = true;
    if (page.isEmpty())
        return;
    const int first = int(m_rows.size());
    {
        // The rows take their sourceIndex from m_fetched, in the order the source gave them,
        // whatever order is shown.
        const ChangeGuard changing(m_changing);
        beginInsertRows(QModelIndex(), first, first + int(page.size()) - 1);
        for (QVariantMap& values : page)
            m_rows.append(Row{std::move(values), m_fetched++});
        endInsertRows();
    }
    // New rows were appended at the end and must be merged into the chosen order. sort() is used
    // rather than sortRows() alone so that the selection follows its rows.
    if (m_sortColumn >= 0)
        sort(m_sortColumn, m_sortOrder);
}

} // namespace grid
