#pragma once

#include "jet/binding.h"
#include "jet/database.h"

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>
#include <memory>

class QSqlQuery;

namespace jet {

// One value of the current row, read the way the station's code reads fields.
class Field
{
public:
    Field() = default;
    Field(const QVariant& value, Kind kind);

    bool isNull() const;
    QVariant value() const;
    // Text of the value: numbers in their shortest form, date-times as "yyyy-MM-dd hh:mm:ss"
    // (the date alone at midnight), empty for NULL.
    QString asString() const;
    // Whole number; 0 for NULL or text that is none.
    int asInteger() const;
    double asFloat() const;
    // Invalid for NULL or text that is no date-time.
    QDateTime asDateTime() const;

private:
    QVariant m_value;
    Kind m_kind = Kind::Unknown;
};

// A query object: connection string, statement text, named parameters; open (rows) or execute.
// Rows come from the engine as they are read; the count is known once open.
// With setUnidirectional(true) rows already passed are not kept: a forward cursor over large results.
class Query
{
public:
    Query();
    explicit Query(const QString& connectionString);
    ~Query();
    Query(const Query&) = delete;
    Query& operator=(const Query&) = delete;

    void setConnectionString(const QString& connectionString);
    QString connectionString() const;
    void setUnidirectional(bool on);

    void close();
    // Clears the statement text and the parameters.
    void clear();
    void setSql(const QString& sql);
    void addSql(const QString& sql);
    QString sql() const;
    // Binds a value by name (with or without the leading ':'). Text is converted to the column's kind.
    void bind(const QString& name, const QVariant& value);

    void open();
    // Runs a statement that returns no rows; returns the number of rows changed.
    int execute();
    bool active() const;
    // Changes each time the query is opened or closed: rows read from an earlier opening are stale.
    quint64 generation() const;

    int recordCount();
    bool isEmpty();
    bool eof();
    void first();
    void next();
    // Moves to the row at `index` (0 first); false past the last row.
    bool seek(int index);
    // sum(field) over the rows of the open result, computed by the engine; NULL over no rows.
    QVariant sum(const QString& field);
    // The sums that will be asked for beside the count: the count reads them in the same pass over
    // the rows. Of a whole table with kept totals, count and sums come from those instead.
    void sumWithCount(const QStringList& fields);
    // The table whose every row the open result holds, in any order ("select * from 数据表 order by
    // ID DESC"); empty for any other statement.
    QString wholeTable() const;

    Field field(const QString& name);
    bool hasField(const QString& name) const;
    QStringList fieldNames() const;
    // The kind of each result column: that of the table column it comes from (also under an alias),
    // Unknown for a computed column.
    QVector<Kind> fieldKinds() const;
    // Every value of the current row, in column order.
    QVector<QVariant> row();
    // Every value of the row at `index` (0 first) without moving to it; false past the last row or for
    // a row a forward cursor has passed.
    bool rowAt(int index, QVector<QVariant>& values);

private:
    friend class QueryRowSource;

    // The translation with the trigram indexes the translator chooses for the bound values.
    QString withSearchIndexes(const QString& translated);
    // A parameter's bound value (name without ':'), converted to the kind of the column it goes to.
    QVariant parameterValue(const QString& name);
    // A prepared statement for `translated` with every parameter bound.
    PreparedStatement prepared(const QString& translated, const QStringList& placeholders);
    // The engine's message for a failed statement, naming the file.
    QString errorOf(const QSqlQuery& q) const;
    // One value computed over the rows of the open result, e.g. "count(*)".
    QVariant aggregate(const QString& expression);
    bool ensureRow(int index);
    void finishCursor();

    QString m_connectionString;
    QString m_sql;
    QList<std::pair<QString, QVariant>> m_params;
    bool m_unidirectional = false;

    std::shared_ptr<Database> m_db;
    PreparedStatement m_cursor;
    QString m_translated;
    ParameterTargets m_targets;
    QStringList m_placeholders;
    QStringList m_fields;
    QVector<Kind> m_kinds;
    QVector<QVector<QVariant>> m_rows;
    int m_firstKept = 0; // index of m_rows[0] among all rows read
    int m_pos = 0;
    bool m_done = true;
    bool m_active = false;
    int m_count = -1;
    QStringList m_sumsWithCount;
    QHash<QString, QVariant> m_sums; // read with the count, by canonical field name
    quint64 m_generation = 0;
};

} // namespace jet
