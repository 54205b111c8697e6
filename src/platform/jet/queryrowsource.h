#pragma once

#include "core/rowsource.h"
#include "jet/database.h"

#include <QStringList>
#include <QVector>
#include <memory>
#include <vector>

namespace jet {

class Query;

// Rows of an open query for the grid. The count and the sums come from the engine; rows are read
// as the grid shows them, a page at a time, by statements of their own over the query's result, so
// that the rows passed do not stay in memory:
//  - in the statement's own order, a cursor runs on as the grid scrolls; a far jump starts one at
//    an offset, and past the middle of the list one that reads the order backwards from the end, so
//    that the last rows come as fast as the first;
//  - a sort reads the sort field and the key of every row, orders them here and keeps the keys in
//    their new order; pages are then read by their keys, wherever they lie.
// Sorting and finding need a key that tells the rows apart: the autonumber column of the
// statement's one table among the result's columns. A result without one (a summary, a join) is read
// in its own order only, and the grid sorts and finds in the rows it holds.
// The source follows the query's current opening: once the query is closed or opened again, it
// has no rows.
class QueryRowSource : public core::RowSource
{
public:
    explicit QueryRowSource(Query& query);
    ~QueryRowSource() override;
    QueryRowSource(const QueryRowSource&) = delete;
    QueryRowSource& operator=(const QueryRowSource&) = delete;

    int rowCount() override;
    QVector<QVariantMap> fetch(int offset, int count) override;
    QVariant sum(const QString& field) override;
    void expectSums(const QStringList& fields) override;
    bool canSort() const override;
    void sort(const QString& field, Qt::SortOrder order) override;
    bool canFind() const override;
    int find(const core::FindRequest& request) override;
    void rowRemoved(int row) override;
    // One statement read straight through the engine, each value as fetch() gives it: in the
    // statement's own order, or sorted by the engine as sort() orders the rows.
    qint64 stream(const QStringList& fields, const RowSink& take, qint64 limit = -1) override;
    // The same statement, its values handed over as the engine holds them.
    bool streamsRaw() const override;
    qint64 streamRaw(const QStringList& fields, int rowsPerBatch, const RawSink& take,
                     qint64 limit = -1) override;
    QVariant rawValue(const core::RawBatch& batch, qsizetype at, int field) const override;

private:
    struct Term
    {
        int column = 0;
        bool descending = false;
    };
    // An open page statement and the index of the row its next step gives.
    struct Cursor
    {
        PreparedStatement statement;
        int next = 0;
        bool backwards = false;
    };

    bool valid() const;
    int columnOf(const QString& field) const;
    QString quotedField(int column) const;
    QString orderList(bool reversed) const;
    QString orderBy(bool reversed) const;
    // `SELECT <what> FROM (<the query's statement>)`, with the order of the rows when `ordered`.
    QString over(const QString& what, bool ordered, bool reversed = false) const;
    QVector<QVariantMap> fetchByCursor(int offset, int count);
    QVector<QVariantMap> fetchByKeys(int offset, int count);
    QVector<QVariantMap> readRows(Cursor& cursor, int skip, int count);
    QVariantMap rowOf(const QSqlQuery& q) const;
    // Whether a stream reads one statement straight through (see stream()).
    bool streamsStraight() const;
    // The statement of a stream of the fields; the result column of each field (-1: none) and its kind.
    QString streamStatement(const QStringList& fields, QVector<int>& columns, QVector<Kind>& kinds) const;
    // The sort of a whole table in the order of its keys: through an index that starts with the
    // column, or a compact sort of a number column's values; false when neither serves.
    bool sortWholeTable(int column, bool descending);
    // The keys of every row in the statement's order (the order of the pages without a sort).
    void readKeysInOrder();
    void dropCursors();

    jet::Query& m_query;
    quint64 m_generation = 0;
    QStringList m_fields;
    QVector<Kind> m_kinds;
    QVector<int> m_mapOrder;   // the fields in the order of a row's map keys
    int m_key = -1;            // column of the key; -1: none, no sort or find
    QVector<Term> m_order;     // the statement's order, the key last
    bool m_orderKnown = false; // m_order is the rows' whole order: the page statements impose it
    bool m_ownOrder = false;   // the statement's own order is m_order: its rows come in the pages' order
    int m_total = -1;
    bool m_byKeys = false;      // pages are read by m_keys
    std::vector<qint64> m_keys; // keys of all rows in the current order, when m_byKeys
    int m_sortColumn = -1;      // the column m_keys are sorted by; -1: the statement's order
    bool m_sortDescending = false;
    QVector<Kind> m_rawKinds; // of the fields of the last raw stream, for rawValue()
    std::unique_ptr<Cursor> m_forward;
    std::unique_ptr<Cursor> m_backward;
};

} // namespace jet
