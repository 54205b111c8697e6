#pragma once

#include "core/rowsource.h"
#include "server/connection.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <map>
#include <memory>

namespace server {

// The serial of a lane's row as the lists and tickets of a station of several lanes show it:
// "2-000123".
QString laneSerial(int lane, qint64 serial);

// One station-wide list: a statement over one of the station server's tables, whose rows carry
// their lane.
struct StationQuery
{
    // A SELECT in the server's dialect with its values as $1, $2, ... in `params`, without an order
    // of its own (one that picks its rows, ORDER BY … LIMIT n, may stay).
    QString select;
    QStringList params;
    // The list's own order, newest first: `timeColumn` DESC, lane DESC, `idColumn` DESC. Pages follow
    // the last row read (keyset), so that a page deep into millions of rows costs what the first does.
    QString timeColumn = QStringLiteral("进入时间");
    QString idColumn = QStringLiteral("ID");
    // A list of another order (a grouped result, without lane and serial): its ORDER BY, pages by
    // offset. Empty: the list's own order above, by keys.
    QString order;
    // Every passage of the station: the count and the sum of 总收费额 are the server's kept totals per
    // lane (数据表_合计), not a scan.
    bool keptPassageTotals = false;
    // A search the trigram index narrows: the rows found first, then ordered (walking the time index
    // for a rare plate would read most of the table).
    bool materialize = false;
    // The field names as the lists spell them ("ID", "ID卡号"): the server folds unquoted names to
    // lower case, the rows carry these spellings.
    QStringList fields;
};

// A station-wide list read on the station server as a core::RowSource: the grid, its footer sums,
// sort, find, print and export work on it as on a lane's query. The serial field (idColumn) comes
// as its lane-serial text ("2-000123"); sorting by it orders by lane, then serial. Every value is
// bound. Throws server::Error (a core::Error) when the server refuses or is away.
class StationRowSource : public core::RowSource
{
public:
    StationRowSource(std::shared_ptr<Connection> conn, StationQuery query);
    ~StationRowSource() override;

    // Reads the count, the sums of `sums` and the first page: what the first show needs, so that
    // this can run away from the window's thread before the grid gets the source.
    void prepare(const QStringList& sums, int firstRows);

    // The statement's columns as the lists spell them, and whether each holds numbers (its sum is
    // worth a footer); lane and the serial count as no numbers.
    struct Column
    {
        QString name;
        bool number = false;
    };
    QVector<Column> columns();

    int rowCount() override;
    QVector<QVariantMap> fetch(int offset, int count) override;
    QVariant sum(const QString& field) override;
    void expectSums(const QStringList& fields) override;
    bool canSort() const override;
    void sort(const QString& field, Qt::SortOrder order) override;

    // The statements run since the source was made (the tests see that pages follow their keys).
    int statements() const;
    const QString& lastStatement() const;

private:
    struct Key
    {
        QString time; // null: no time
        qint64 lane = 0;
        qint64 id = 0;
    };
    QString serverName(const QString& field);
    QString listName(const QString& serverName) const;
    QString from() const;
    QVector<QVariantMap> rows(const Result& r, bool reversed);
    QVector<QVariantMap> fetchByKey(int offset, int count);
    void totals(const QStringList& fields);
    Result run(const QString& sql, const QStringList& params);

    std::shared_ptr<Connection> m_conn;
    StationQuery m_q;
    int m_count = -1;
    QHash<QString, QVariant> m_sums;
    QStringList m_expected;
    // The statement's columns as the server names them, once asked.
    QStringList m_columns;
    QVector<unsigned> m_types;
    // Sorted by a field (its server name, ASC/DESC), or the list's own order when empty.
    QString m_sortColumn;
    Qt::SortOrder m_sortOrder = Qt::AscendingOrder;
    // The key of rows read in the list's own order, by their index: where the next page starts.
    std::map<int, Key> m_keys;
    QVector<QVariantMap> m_prefetched;
    int m_statements = 0;
    QString m_last;
};

} // namespace server
