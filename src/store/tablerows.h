#pragma once

#include "jet/database.h"

#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVector>

namespace jet {
class Query;
class Statement;
} // namespace jet

namespace store {

// A small table read in full for editing in place: its columns with their kinds and its rows in the
// order the database returns them, every value as stored.
struct TableRows
{
    QStringList fields;
    QVector<jet::Kind> kinds;
    QVector<QVector<QVariant>> rows;

    // Every row of the query, which stands open on its first row; the rows are read to the end.
    static TableRows readAll(jet::Query& open);
};

// Writes single rows of a table that has no key (类别表, 单位表). A row is found by all of its values
// as they were read; rows that hold the same values (the database compares text without letter case)
// cannot be told apart by a statement, so a change to one of them takes all of them out and puts back
// the others as they were, in one transaction: only the row edited changes.
class KeylessRows
{
public:
    KeylessRows(jet::Query& query, const QString& table, const QStringList& fields,
                const QVector<jet::Kind>& kinds);

    // Inserts a row (values in field order: text as typed or values as stored); returns it as stored.
    // A value the engine cannot take throws jet::Error and writes nothing.
    QVector<QVariant> insert(const QVector<QVariant>& values);
    // Replaces the row that was read as `stored`; returns the new values as stored. Throws
    // core::Error when the row is no longer in the table.
    QVector<QVariant> update(const QVector<QVariant>& stored, const QVector<QVariant>& values);
    // Deletes the row that was read as `stored`. Throws core::Error when it is no longer there.
    void remove(const QVector<QVariant>& stored);

private:
    // " where c1=:strN and c2 is null ...", with the parameters numbered from `first`.
    QString match(const QVector<QVariant>& stored, int first) const;
    void bindMatch(jet::Statement& s, const QVector<QVariant>& stored, int first) const;
    QVector<QVariant> storedForm(const QVector<QVariant>& values) const;
    int countMatching(const QVector<QVariant>& stored);
    // Takes out every row matching `stored` and puts them back but the one edited, which becomes
    // `replacement` (none for a deletion).
    void rebuild(const QVector<QVariant>& stored, const QVector<QVariant>* replacement);
    void insertRaw(const QVector<QVariant>& values);

    jet::Query& m_query;
    QString m_table;
    QStringList m_fields;
    QVector<jet::Kind> m_kinds;
};

} // namespace store
