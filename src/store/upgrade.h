#pragma once

#include <QString>
#include <QStringList>

namespace jet {
class Query;
}

namespace store {

// "更新数据库": brings an older database file up to date with the settings rows and columns it lacks.
// Safe to run any number of times; on a file already up to date it changes nothing.
class Upgrade
{
public:
    // Shown by the caller once run() has returned.
    inline static const QString kDoneMessage = QStringLiteral("数据库更新完毕，请重启软件。");

    // Inserts the setting with its default when 设置表 has no row of that name; an existing row
    // keeps its value. Database errors are not caught.
    static void AddSysSet(jet::Query& q, const QString& name, const QString& value);
    // Adds the column; when it exists already or the table is missing, the failure is ignored.
    // Table, column and type word are the upgrade's own constants, never user text.
    static void AddZiduan(jet::Query& q, const QString& table, const QString& column,
                          const QString& typeWord);
    // Adds the trigram index that serves substring searches of the given columns, with its triggers,
    // and fills it; an index already in place is kept. A missing table is skipped; other failures
    // throw jet::Error.
    static void AddSearchIndex(jet::Query& q, const QString& name, const QString& table,
                               const QStringList& columns);
    // Adds the kept count of a table and the kept sums of the given columns, with their triggers, and
    // fills them from the rows there; totals already in place are kept. A table without an autonumber
    // is skipped; other failures throw jet::Error.
    static void AddKeptTotals(jet::Query& q, const QString& table, const QStringList& summed);
    // The twenty steps in order, then the search index of 数据表's plates and card numbers and the kept
    // count and sum of its totals. A failing setting
    // step throws jet::Error: the steps before it stay done, the rest do not run.
    static void run(jet::Query& q);
};

} // namespace store
