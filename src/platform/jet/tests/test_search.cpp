// Substring searches of plates and card numbers through the trigram index: the translator's choice,
// the index kept by its triggers, and results identical to the plain LIKE.
#include "jet/bulkinsert.h"
#include "jet/database.h"
#include "jet/error.h"
#include "jet/query.h"
#include "jet/transaction.h"
#include "jet/translator.h"
#include "testdatabase.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

// Names the full-text table and is also the beginning of its triggers' names, which end in _插入,
// _删除 and _更新.
const QString kIndex = QStringLiteral("数据表_检索");
// The index and its triggers (its own tables aside), by name.
const QString kObjects = QStringLiteral("select sql from sqlite_master where name like '数据表_检索%' and "
                                        "(type='trigger' or sql like 'CREATE VIRTUAL%') order by name");

// Plates and card numbers that tell the searches apart: letter case (ASCII and beyond), '%' and '_'
// inside the text, apostrophes, blanks, full-width letters, NULL and empty values.
struct Passage
{
    // A QVariant can be NULL as well as empty: passage 3 has no card, passage 4 has no plate, and
    // passage 5 has both as empty texts.
    QVariant card;
    QVariant plate;
};
// The numbers at the side are the IDs the passages receive from their order of insertion. The
// expected results name these IDs, so a new passage belongs at the end; one put in between would
// shift all that follow. The next row a test inserts gets 12.
const Passage kPassages[] = {
    {"440101199001011234", "粤B12345"}, // 1
    {"000002", "粤b12345"},             // 2
    {QVariant(), "京A88888"},           // 3
    {"88000001", QVariant()},           // 4
    {"", ""},                           // 5
    {"a%b_c", "AB'C D"},                // 6
    {"ÉCOLE-1", "x%y_z"},               // 7
    {"éa1b2", "Éa1b2"},                 // 8
    {"ＡＢＣ123", "粤B 12345"},         // 9
    {"ａｂｃ123", "苏E12345"},          // 10
    {"o'neil", "TEMP100"},              // 11
};

void fill(testsupport::TestDatabase& station)
{
    // One insert per passage in the order of the array, which is what gives the IDs 1 to 11. These
    // go through the engine, so the triggers put them into the index.
    for (const Passage& p : kPassages)
        station.exec("insert into 数据表(ID卡号,车牌号,进入时间) values(:str1,:str2,:str3)",
                     {p.card, p.plate, "2024-05-01 10:00:00"});
}

// A connection of its own, beside the engine's: statements exactly as SQLite runs them.
class Raw
{
public:
    // The object's address makes the connection name unique, so two of these can be open at once,
    // as in sameAsPlainLike(). The local handle ends with the constructor; later calls look the
    // connection up by name, and the destructor can remove it with no handle left over.
    explicit Raw(const QString& path) : m_name(QStringLiteral("raw-%1").arg(quintptr(this)))
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", m_name);
        db.setDatabaseName(path);
        if (!db.open())
            qFatal("cannot open %s", qPrintable(path));
    }
    ~Raw() { QSqlDatabase::removeDatabase(m_name); }
    QString ids(const QString& sql, const QVariant& value = QVariant())
    {
        return values(sql, value).join(',');
    }
    // Returns the first column alone. An invalid value means that there is nothing to bind, so
    // NULL cannot be passed this way. A failing statement aborts the whole run, because qFatal
    // does not return.
    QStringList values(const QString& sql, const QVariant& value = QVariant())
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        q.prepare(sql);
        if (value.isValid())
            q.addBindValue(value);
        if (!q.exec())
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        QStringList out;
        while (q.next())
            out << q.value(0).toString();
        return out;
    }
    // An error aborts the run here too, which turns the integrity-check commands below into
    // assertions: SQLite reports a damaged index as an error of the statement.
    void exec(const QString& sql)
    {
        QSqlQuery q(QSqlDatabase::database(m_name));
        if (!q.exec(sql))
            qFatal("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
    }

private:
    QString m_name;
};

// IDs, newest first, of the passages whose column contains the text, as the data list asks for them.
QString engineIds(const QString& connectionString, const QString& column, const QString& text)
{
    jet::Query q(connectionString);
    q.setSql(QStringLiteral("select * from 数据表 where %1 like :str1 order by ID DESC").arg(column));
    q.bind("str1", QStringLiteral("%") + text + QStringLiteral("%"));
    q.open();
    QStringList out;
    for (; !q.eof(); q.next())
        out << q.field("ID").asString();
    return out.join(',');
}

// The same condition and order as engineIds(), run directly by SQLite. It does not mention the
// index, so it reads the table itself.
QString plainIds(Raw& raw, const QString& column, const QString& text)
{
    return raw.ids(QStringLiteral("select ID from 数据表 where %1 like ? order by ID DESC").arg(column),
                   QStringLiteral("%") + text + QStringLiteral("%"));
}

// Describes the index by hand, so the choice of the translator can be tested on text alone,
// without a database.
QList<jet::TrigramIndex> plateIndex()
{
    return {{kIndex, QStringLiteral("数据表"), {QStringLiteral("车牌号"), QStringLiteral("ID卡号")}}};
}

} // namespace

class TestSearch : public QObject
{
    Q_OBJECT
private slots:
    void patternServed_data()
    {
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<bool>("served");
        // A trigram index knows sequences of three characters, so a pattern can use it when at
        // least one stretch between wildcards has that length.
        QTest::newRow("one character") << "%粤%" << false;
        QTest::newRow("two characters") << "%粤B%" << false;
        QTest::newRow("three characters") << "%粤B1%" << true;
        QTest::newRow("six characters") << "%B12345%" << true;
        QTest::newRow("empty text") << "%%" << false;
        // The wildcards leave the stretches a, b and c, one character each, although the text has
        // five.
        QTest::newRow("wildcards cut the runs") << "%a_b%c%" << false;
        // The stretches are B1 and 345. One of three characters is enough; the short one is left
        // to LIKE.
        QTest::newRow("one long run among short ones") << "%B1_345%" << true;
        QTest::newRow("blanks are characters") << "%C D%" << true;
        // Each of the two characters takes two UTF-16 units in a QString. Counting units would
        // give four and wrongly promise the index; counted as characters they are two.
        QTest::newRow("characters beyond the BMP count once") << "%\U0001F600\U0001F600%" << false;
        QTest::newRow("no wildcards at all") << "京A8" << true;
    }
    void patternServed()
    {
        QFETCH(QString, pattern);
        QFETCH(bool, served);
        QCOMPARE(jet::trigramServes(pattern), served);
    }

    // Which statements the translator narrows, and how.
    void translatorChoice_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("pattern");
        QTest::addColumn<QString>("expected"); // empty: the statement unchanged
        // This statement serves two cases that differ just in the bound pattern, so the choice is
        // seen to depend on the value and not on the SQL.
        const QString plate = "select * from 数据表 where 车牌号 like :str1 order by ID DESC";
        // The LIKE stays in place and the index is added to it with AND, so a row still has to
        // pass the original condition. The parameter is named twice but bound once, as SQLite
        // treats equal names as one parameter. The parentheses keep the pair together whatever
        // surrounds it.
        QTest::newRow("plate, three characters") << plate << "%粤B1%"
                                                 << "select * from 数据表 where (车牌号 like :str1 AND rowid "
                                                    "IN (SELECT rowid FROM \"数据表_检索\" "
                                                    "WHERE \"车牌号\" LIKE :str1)) order by ID DESC";
        QTest::newRow("plate, two characters") << plate << "%粤B%"
                                               << "";
        // The column is recognised through its brackets and its table prefix, the condition after
        // it is kept, and the parameter keeps its own name, :str2.
        QTest::newRow("card, bracketed and qualified")
            << "select * from 数据表 where [数据表].[ID卡号] like :str2 and 进入时间 > '2024-05-01 00:00:00'"
            << "%000%"
            << "select * from 数据表 where ([数据表].[ID卡号] like :str2 AND rowid IN (SELECT rowid FROM "
               "\"数据表_检索\" WHERE \"ID卡号\" LIKE :str2)) and 进入时间 > '2024-05-01 00:00:00'";
        QTest::newRow("a column without the index")
            << "select * from 数据表 where 车主名字 like :str1 order by ID DESC"
            << "%张三丰%"
            << "";
        QTest::newRow("another table") << "select * from 月卡表 where 车牌号 like :str1"
                                       << "%粤B1%"
                                       << "";
        QTest::newRow("under NOT") << "select * from 数据表 where not 车牌号 like :str1"
                                   << "%粤B1%"
                                   << "";
        // With two tables in the statement a bare rowid would be ambiguous, so the condition is
        // left as written.
        QTest::newRow("a join") << "select * from 数据表 a join 月卡表 b on a.车牌号=b.车牌号 where a.车牌号 "
                                   "like :str1"
                                << "%粤B1%"
                                << "";
        QTest::newRow("a subquery") << "select * from 数据表 where ID in (select ID from 数据表 where 车牌号 "
                                       "like :str1)"
                                    << "%粤B1%"
                                    << "";
        // The words of a condition inside a quoted text are data, and replacing them would change
        // what is compared.
        QTest::newRow("inside a string") << "select * from 数据表 where 备注='车牌号 like :str1'"
                                         << "%粤B1%"
                                         << "";
        // This NOT belongs to the NULL test before it and does not negate the LIKE, so the index
        // may be used.
        QTest::newRow("is not null is no NOT")
            << "select * from 数据表 where 离开时间 IS NOT NULL and 车牌号 like :str1"
            << "%粤B1%"
            << "select * from 数据表 where 离开时间 IS NOT NULL and (车牌号 like :str1 AND rowid IN (SELECT "
               "rowid FROM \"数据表_检索\" WHERE \"车牌号\" LIKE :str1))";
    }
    void translatorChoice()
    {
        QFETCH(QString, sql);
        QFETCH(QString, pattern);
        QFETCH(QString, expected);
        // The lookup gives the same pattern for whatever parameter name is asked, so :str1 and
        // :str2 need no separate handling.
        const QString chosen =
            jet::chooseSearchIndexes(sql, plateIndex(), [&](const QString&) { return QVariant(pattern); });
        QCOMPARE(chosen, expected.isEmpty() ? sql : expected);
        // Nothing bound, or a number bound: no index.
        QCOMPARE(jet::chooseSearchIndexes(sql, plateIndex(), [](const QString&) { return QVariant(); }), sql);
        QCOMPARE(jet::chooseSearchIndexes(sql, plateIndex(), [](const QString&) { return QVariant(12345); }),
                 sql);
    }

    // The engine's search and SQLite's plain LIKE list the same passages, in the same order. Where the
    // index serves the text, a station whose index has been emptied finds nothing: the index was read.
    void sameAsPlainLike_data()
    {
        QTest::addColumn<QString>("column");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<bool>("indexed");
        QTest::newRow("1 character") << "车牌号"
                                     << "粤"
                                     << "9,2,1" << false;
        QTest::newRow("2 characters") << "车牌号"
                                      << "粤B"
                                      << "9,2,1" << false;
        // Passages 1 and 2 differ in the case of the letter, which LIKE ignores. Passage 9 has a
        // blank after the B and does not match.
        QTest::newRow("3 characters, letter case") << "车牌号"
                                                   << "粤b1"
                                                   << "2,1" << true;
        QTest::newRow("6 characters") << "车牌号"
                                      << "B12345"
                                      << "2,1" << true;
        QTest::newRow("digits only") << "车牌号"
                                     << "12345"
                                     << "10,9,2,1" << true;
        QTest::newRow("blank inside") << "车牌号"
                                      << "B 123"
                                      << "9" << true;
        QTest::newRow("apostrophe and blank") << "车牌号"
                                              << "ab'c d"
                                              << "6" << true;
        QTest::newRow("underscore is a wildcard") << "车牌号"
                                                  << "B1_345"
                                                  << "2,1" << true;
        // The percent in the text acts as a wildcard, so the pattern is %x%y% with single
        // characters between the wildcards. It finds x%y_z by scanning.
        QTest::newRow("percent inside the text") << "车牌号"
                                                 << "x%y"
                                                 << "7" << false;
        QTest::newRow("percent next to a long run") << "车牌号"
                                                    << "%y_z"
                                                    << "7" << false;
        QTest::newRow("accented capital") << "车牌号"
                                          << "Éa1"
                                          << "8" << true;
        // LIKE ignores case for A to Z and no further, so É and é are different and passage 8 is
        // not found, even though the index is consulted.
        QTest::newRow("accented, other case: LIKE tells them apart") << "车牌号"
                                                                     << "éa1"
                                                                     << "" << true;
        // Passage 4 is absent because its plate is NULL, and NULL is not LIKE anything. Passage 5,
        // with an empty plate, matches %%.
        QTest::newRow("empty text: every plate that is not NULL") << "车牌号"
                                                                  << ""
                                                                  << "11,10,9,8,7,6,5,3,2,1" << false;
        QTest::newRow("no such plate") << "车牌号"
                                       << "沪C99"
                                       << "" << true;
        QTest::newRow("card, 3 characters") << "ID卡号"
                                            << "000"
                                            << "4,2" << true;
        QTest::newRow("card, 12 characters") << "ID卡号"
                                             << "440101199001"
                                             << "1" << true;
        // The full-width capitals in passage 9 are outside A to Z as well, so passage 10 alone is
        // found.
        QTest::newRow("card, full-width letters keep their case") << "ID卡号"
                                                                  << "ａｂｃ"
                                                                  << "10" << true;
        QTest::newRow("card, apostrophe") << "ID卡号"
                                          << "O'N"
                                          << "11" << true;
        QTest::newRow("card, percent and underscore") << "ID卡号"
                                                      << "a%b_c"
                                                      << "6" << false;
        QTest::newRow("card, accented capital in other case") << "ID卡号"
                                                              << "école"
                                                              << "" << true;
        // Texts that look like SQL or like the full-text index's own query language are plain text.
        QTest::newRow("quote and comment") << "车牌号"
                                           << "' or 1=1 --"
                                           << "" << true;
        QTest::newRow("a statement after a quote") << "车牌号"
                                                   << "x'; delete from 数据表; --"
                                                   << "" << true;
        QTest::newRow("full-text operators") << "车牌号"
                                             << "\"粤B\" OR 12345*"
                                             << "" << true;
        QTest::newRow("full-text NEAR and column filter") << "车牌号"
                                                          << "车牌号: NEAR(粤B 123)"
                                                          << "" << true;
        QTest::newRow("full-text start marker") << "车牌号"
                                                << "^粤B1"
                                                << "" << true;
        QTest::newRow("backslash") << "车牌号"
                                   << "B\\12"
                                   << "" << true;
        // The control byte counts as a character of the text. No plate has it before 粤B1, so
        // nothing is found, although the rest of the text would match passage 1.
        QTest::newRow("control byte") << "车牌号"
                                      << "\x1b粤B1"
                                      << "" << true;
        QTest::newRow("lone surrogate") << "车牌号" << QString(QChar(0xD800)) + "B12"
                                        << "" << true;
    }
    void sameAsPlainLike()
    {
        QFETCH(QString, column);
        QFETCH(QString, text);
        QFETCH(QString, expected);
        QFETCH(bool, indexed);
        // Checks the table's last column first, because the comparison with the emptied station
        // below depends on it.
        QCOMPARE(jet::trigramServes("%" + text + "%"), indexed);

        testsupport::TestDatabase station;
        fill(station);
        Raw raw(station.databasePath());
        // The plain LIKE is held against the written IDs before the engine is, which shows whether
        // a failure lies in the expectation or in the engine.
        QCOMPARE(plainIds(raw, column, text), expected);
        QCOMPARE(engineIds(station.connectionString(), column, text), expected);

        testsupport::TestDatabase emptied;
        fill(emptied);
        {
            // "delete-all" is a command of the full-text table that removes its entries and leaves
            // the passages alone. The block closes this connection before the engine searches.
            Raw r(emptied.databasePath());
            r.exec("INSERT INTO 数据表_检索(数据表_检索) VALUES('delete-all')");
        }
        // With no entries left, a search that goes through the index finds nothing: 粤b1 gives an
        // empty list. A search that scans is unaffected: 粤B still gives 9,2,1.
        QCOMPARE(engineIds(emptied.connectionString(), column, text), indexed ? QString() : expected);
        // A search changes nothing.
        QCOMPARE(station.count("数据表"), int(std::size(kPassages)));
        raw.exec("INSERT INTO 数据表_检索(数据表_检索) VALUES('integrity-check')");
    }

    // Inserts, updates and deletions reach the index through its triggers; an amount edit leaves it.
    void indexFollowsChanges()
    {
        testsupport::TestDatabase station;
        fill(station);
        Raw raw(station.databasePath());
        // Each statement touches the index differently: new plate, new card, a column that is not
        // indexed, a deletion and an insertion. The inserted passage gets ID 12.
        station.exec("UPDATE 数据表 SET 车牌号=:str1 where ID=3", {"新牌A123"});
        station.exec("UPDATE 数据表 SET ID卡号=:str1 where ID=4", {"卡号999"});
        station.exec("UPDATE 数据表 SET 总额=:str1 where ID=5", {"15"});
        station.exec("delete from 数据表 where ID=1");
        station.exec("insert into 数据表(ID卡号,车牌号) values(:str1,:str2)", {"新卡777", "粤B12399"});
        const QList<std::pair<QString, QString>> searches = {{"车牌号", "新牌A"},  {"车牌号", "京A8"},
                                                             {"ID卡号", "卡号9"},  {"车牌号", "B123"},
                                                             {"ID卡号", "新卡77"}, {"ID卡号", "4401011"}};
        // 京A8 finds nothing because the old plate of passage 3 must have left the index, and
        // 4401011 finds nothing because passage 1 is deleted. B123 finds the new 12 and the old 2,
        // whose small b does not matter. The texts all have three characters or more, so the
        // engine may answer from the index.
        const QStringList expected = {"3", "", "4", "12,2", "12", ""};
        for (int i = 0; i < searches.size(); ++i) {
            const auto& [column, text] = searches[i];
            QCOMPARE(plainIds(raw, column, text), expected[i]);
            QCOMPARE(engineIds(station.connectionString(), column, text), expected[i]);
        }
        // The rank of 1 makes the check compare the entries with the rows of the table, not just
        // the index with itself. An entry left behind or missing would end the run here.
        raw.exec("INSERT INTO 数据表_检索(数据表_检索, rank) VALUES('integrity-check', 1)");
    }

    // Emptying the table (the history clearing) empties the index with it, at once, and keeps the
    // triggers for the passages that follow.
    void clearingEmptiesTheIndex()
    {
        testsupport::TestDatabase station;
        fill(station);
        jet::Query q(station.connectionString());
        q.setSql("delete * from 数据表 ");
        // The count must be that of the rows removed, 11, although the index is emptied at once
        // instead of by a trigger for each row.
        QCOMPARE(q.execute(), int(std::size(kPassages)));
        QCOMPARE(station.count("数据表"), 0);
        QCOMPARE(jet::Database::forPath(station.databasePath())->trigramIndexes().size(), 1);
        station.exec("insert into 数据表(ID卡号,车牌号) values(:str1,:str2)", {"新卡777", "粤B12399"});
        Raw raw(station.databasePath());
        QCOMPARE(
            raw.ids("select count(*) from sqlite_master where type='trigger' and name like '数据表_检索%'"),
            QString("3"));
        // The passage inserted after the clearing has ID 12 and is found through the index, so the
        // triggers work again. B1234 was the plate of passages 1 and 2 and must no longer appear.
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "B1239"), QString("12"));
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "B1234"), QString());
        QCOMPARE(engineIds(station.connectionString(), "ID卡号", "440101"), QString());
        raw.exec("INSERT INTO 数据表_检索(数据表_检索, rank) VALUES('integrity-check', 1)");

        // A trigger of another kind on the table: deleted row by row, as it asks.
        raw.exec("CREATE TABLE 删除记录(ID INTEGER)");
        raw.exec(
            "CREATE TRIGGER 记下删除 AFTER DELETE ON 数据表 BEGIN INSERT INTO 删除记录 VALUES (old.ID); END");
        // The table holds just passage 12 now. The same query runs again, and its ID in 删除记录 shows
        // that the other trigger was fired and not bypassed.
        q.execute();
        QCOMPARE(raw.ids("select group_concat(ID) from 删除记录"), QString("12"));
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "B1239"), QString());
        raw.exec("INSERT INTO 数据表_检索(数据表_检索, rank) VALUES('integrity-check', 1)");
    }

    // Rows written in bulk are indexed once at the end, with the triggers set aside meanwhile; a bulk
    // insert that is rolled back leaves the index and its triggers as they were.
    void bulkInsertFillsTheIndexOnce()
    {
        testsupport::TestDatabase station;
        fill(station);
        auto db = jet::Database::forPath(station.databasePath());
        Raw raw(station.databasePath());
        // The first round ends without a commit and is rolled back when the transaction goes out
        // of scope; the second one is kept. The insert is declared after the transaction and so is
        // destroyed before it.
        for (bool commit : {false, true}) {
            jet::Transaction transaction(db);
            jet::BulkInsert insert(db, "数据表", {"ID卡号", "车牌号"});
            for (int i = 0; i < 50; ++i) {
                insert.bindText(0, QString("批量%1").arg(i, 3, 10, QChar('0')));
                insert.bindText(1, QString("闽D%1").arg(i, 5, 10, QChar('0')));
                insert.insert();
            }
            // Comes before the commit, so that the filling of the index belongs to the same
            // transaction as the rows and is kept or undone with them.
            insert.finish();
            if (commit)
                transaction.commit();
        }
        QCOMPARE(
            raw.ids("select count(*) from sqlite_master where type='trigger' and name like '数据表_检索%'"),
            QString("3"));
        QCOMPARE(db->trigramIndexes().size(), 1);
        // The rows of the first round left no IDs behind, so the second round takes 12 to 61. The
        // text matches the plates 闽D00040 to 闽D00049, which are i = 40 to 49 and therefore IDs 52
        // to 61.
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "闽D0004"),
                 QString("61,60,59,58,57,56,55,54,53,52"));
        QCOMPARE(engineIds(station.connectionString(), "ID卡号", "批量049"), QString("61"));
        // A single insert after the bulk one shows that the triggers that were set aside are back
        // at work.
        station.exec("insert into 数据表(ID卡号,车牌号) values(:str1,:str2)", {"新卡777", "闽D99999"});
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "D99999"), QString("62"));
        raw.exec("INSERT INTO 数据表_检索(数据表_检索, rank) VALUES('integrity-check', 1)");
    }

    // An older file without the index: searches scan; the index added later is filled from the rows
    // already there, and adding it again changes nothing.
    void addedToAnOlderFile()
    {
        testsupport::TestDatabase station;
        fill(station);
        QStringList shipped;
        {
            Raw raw(station.databasePath());
            // Keeps the definitions the file came with before they are dropped, for the comparison
            // at the end.
            shipped = raw.values(kObjects);
            for (const char* trigger : {"插入", "删除", "更新"})
                raw.exec(QString("DROP TRIGGER 数据表_检索_%1").arg(trigger));
            // The triggers are dropped separately because they belong to 数据表 and would stay when
            // the full-text table goes; the next insert would then fail on a table that no longer
            // exists.
            raw.exec("DROP TABLE 数据表_检索");
        }
        auto db = jet::Database::forPath(station.databasePath());
        QVERIFY(db->trigramIndexes().isEmpty());
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "B12345"), QString("2,1"));

        // Inside a transaction a caller holds, the index goes with that transaction.
        {
            // Not committed, so the index disappears again at the end of the block, although it
            // could be seen inside it.
            jet::Transaction outer(db);
            QVERIFY(db->addTrigramIndex(kIndex, "数据表", {"车牌号", "ID卡号"}));
            QCOMPARE(db->trigramIndexes().size(), 1);
        }
        QVERIFY(db->trigramIndexes().isEmpty());

        QVERIFY(db->addTrigramIndex(kIndex, "数据表", {"车牌号", "ID卡号"}));
        QCOMPARE(db->trigramIndexes().size(), 1);
        QCOMPARE(db->trigramIndexes().first().columns, QStringList({"车牌号", "ID卡号"}));
        // An index already there and a table that does not exist both give false and change
        // nothing. A column missing from an existing table is an error and throws.
        QVERIFY(!db->addTrigramIndex(kIndex, "数据表", {"车牌号", "ID卡号"}));
        QVERIFY(!db->addTrigramIndex("月卡表_检索", "无此表", {"车牌号"}));
        QVERIFY_THROWS_EXCEPTION(jet::Error, db->addTrigramIndex("x_检索", "数据表", {"无此列"}));
        db.reset();
        // The same text and the same answer as by the scan above, now with the index in the file:
        // it was filled from rows that no trigger had seen.
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "B12345"), QString("2,1"));
        QCOMPARE(engineIds(station.connectionString(), "ID卡号", "0000"), QString("4,2"));

        // The same four objects as a new station's schema holds, whitespace aside.
        Raw raw(station.databasePath());
        const QStringList added = raw.values(kObjects);
        // Runs of whitespace become one blank and semicolons are dropped, so that layout alone
        // does not make two definitions differ.
        auto normal = [](QStringList l) {
            for (QString& s : l)
                s = s.simplified().remove(';');
            return l;
        };
        QCOMPARE(normal(added), normal(shipped));
        // The virtual table and three triggers. Without this check two empty lists would also pass
        // the comparison above.
        QCOMPARE(shipped.size(), 4);
    }

    // An index whose triggers are not all there would miss changes: the translator is not offered it.
    void indexWithoutItsTriggersIsNotChosen()
    {
        testsupport::TestDatabase station;
        fill(station);
        {
            Raw raw(station.databasePath());
            // With the trigger for updates gone, insertions and deletions would still reach the
            // index, but a changed plate would not.
            raw.exec("DROP TRIGGER 数据表_检索_更新");
        }
        QVERIFY(jet::Database::forPath(station.databasePath())->trigramIndexes().isEmpty());
        // The index does not learn of the new plate, so a search through it would miss passage 3.
        // That the passage is found shows that the engine has scanned the table.
        station.exec("UPDATE 数据表 SET 车牌号=:str1 where ID=3", {"新牌A123"});
        QCOMPARE(engineIds(station.connectionString(), "车牌号", "新牌A"), QString("3"));
    }
};

QTEST_MAIN(TestSearch)
#include "test_search.moc"
