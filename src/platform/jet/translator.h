#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <functional>

namespace jet {

// Turns the Jet SQL forms the station uses into the engine's dialect:
// "select top N", "delete * from", #date# literals, format(col,'YYYY-MM-DD'|'YYYY-MM'|'YYYY'),
// now(), date(), "<>NULL", "ALTER COLUMN c COUNTER (s,i)", "ADD COLUMN c integer|datetime|string".
// Everything else passes unchanged. `now` gives now() and date() their value.
QString translate(const QString& jetSql, const QDateTime& now);

// A station statement in the form the station server (PostgreSQL) takes, for the station-wide lists:
// the forms translate() turns into SQLite, with format(col,'YYYY-MM-DD'|'YYYY-MM'|'YYYY') as
// to_char, "col like pattern" as lower(col::text) like lower(pattern) (Jet's LIKE ignores letter case
// and compares numbers as their text; the server's trigram indexes are made on lower(col)), and the
// named parameters (:str1) as $1, $2, ... in `parameters`, by name, in the order the server binds
// them; a cast ("::text") is no parameter.
struct ServerStatement
{
    QString sql;
    QStringList parameters;
};
ServerStatement translateForServer(const QString& jetSql, const QDateTime& now);

// A trigram index: a full-text table over text columns of a table, kept in step by triggers.
struct TrigramIndex
{
    QString name;
    QString table;
    QStringList columns;
};

// Whether a LIKE pattern is worth a trigram index: it holds a run of three or more characters
// without a wildcard ('%' or '_'). Shorter runs match so many rows that a scan is faster.
bool trigramServes(const QString& pattern);

// Chooses a trigram index for each substring search of a translated statement: a comparison
// "column like :param" on the statement's one table whose column an index covers and whose bound
// pattern the index serves (`valueOf` gives a parameter's bound value, by name without ':'). The
// comparison stays and the rows it looks at are narrowed to those the index lists:
//   车牌号 like :str1  ->  (车牌号 like :str1 AND rowid IN (SELECT rowid FROM "数据表_检索" WHERE "车牌号"
//   LIKE :str1))
// The index lists every row the comparison can match (letter case folded more widely than LIKE
// does), so the result is the plain LIKE's, letter case included. Statements with NOT, a join, a
// union or a subquery are left as they are.
QString chooseSearchIndexes(const QString& translated, const QList<TrigramIndex>& indexes,
                            const std::function<QVariant(const QString&)>& valueOf);

// The statement without the ORDER BY at its end, for a count or a sum over its rows: the order
// would only make the engine read every row in full before counting. A statement whose order picks
// its rows (LIMIT after it) keeps it.
QString withoutOrder(const QString& translated);

// A date or date-time text in any of the forms the station writes ("2024-5-1", "2024-05-03",
// "2024-05-03 14:07:09", "2024/5/3 9:07") as "YYYY-MM-DD HH:MM:SS"; empty when it is none.
QString canonicalDateTime(const QString& text);

} // namespace jet
