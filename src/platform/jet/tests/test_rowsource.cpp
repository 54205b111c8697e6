// The grid's rows over a query: pages in any order of access, the sort and the find over every row,
// checked against SQLite's own ordering on the same file.
#include "core/error.h"
#include "core/localformat.h"
#include "jet/database.h"
#include "jet/query.h"
#include "jet/queryrowsource.h"
#include "jet/translator.h"
#include "testdatabase.h"

#include <QRandomGenerator>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

namespace {

constexpr int kRows = 2600; // more than a cursor steps over, so that far jumps start new cursors

// Plates with ties and with the same plate in other letter case, NULL and empty plates; totals with
// NULLs, fractions and whole values; date-times at midnight and not.
void fill(testsupport::TestDatabase& station)
{
    // The rows go in through Qt's own SQLite driver on a connection named "fill", not through jet.
    // A failed QVERIFY returns from this function alone and not from its caller, which is why
    // initTestCase asks currentTestFailed() afterwards.
    QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "fill");
    db.setDatabaseName(station.databasePath());
    QVERIFY(db.open());
    {
        // The query sits in a block of its own so that it is destroyed before the connection is
        // closed and removed; Qt warns when a connection is removed while a query still uses it.
        QSqlQuery q(db);
        // One transaction holds all 2600 inserts. Without it SQLite would commit after each row,
        // which is far slower.
        QVERIFY(q.exec("BEGIN"));
        QVERIFY(q.prepare("insert into 数据表(车牌号,ID卡号,车辆类型,总收费额,进入时间,离开时间,操作员) "
                          "values(?,?,?,?,?,?,?)"));
        const QStringList types{"小客车", "大客车", "货车", "摩托车"};
        for (int i = 1; i <= kRows; ++i) {
            // The number starts again after 400 rows and the letter goes by i % 3. Since 400 % 3
            // is 1, the same number meets both cases: rows 1 and 401 give 粤B00001, row 801 gives
            // 粤b00001. The branches below then replace some plates: 52 become NULL, 33 empty, and
            // 25 a text such as x%y_101. No i up to 2600 is divisible by two of 50, 77 and 101, so
            // the order of the branches does not matter to the data.
            QVariant plate = QString("%1%2").arg(i % 3 == 0 ? "粤b" : "粤B").arg(i % 400, 5, 10, QChar('0'));
            if (i % 50 == 0)
                plate = QVariant(QMetaType::fromType<QString>());
            else if (i % 77 == 0)
                plate = QString("");
            else if (i % 101 == 0)
                plate = QString("x%y_%1").arg(i);
            // Totals run from 0 to 30 in steps of 2.5, which a double holds exactly, so sums can
            // be compared without a tolerance. Row 5 gets 12.5, row 13 gets 0 and row 31 gets
            // NULL.
            const QVariant total =
                i % 31 == 0 ? QVariant(QMetaType::fromType<double>()) : QVariant((i % 13) * 2.5);
            // Steps of seven hours from midnight: i % 97 = 4 gives 2024-05-02 04:00:00, and 24
            // gives 168 hours, so 2024-05-08 00:00:00. The time is midnight when i % 97 is 0, 24,
            // 48, 72 or 96.
            const QString entered = QDateTime(QDate(2024, 5, 1), QTime(0, 0))
                                        .addSecs(qint64(i % 97) * 3600 * 7)
                                        .toString("yyyy-MM-dd hh:mm:ss");
            // The values are bound by position, so these calls must keep the order of the column
            // list in the insert above.
            q.addBindValue(plate);
            // 7919 shares no factor with 100000, so no two of the 2600 cards are equal. The
            // remainder has at most five digits and is padded to six: row 1 gives 007919, row 10
            // gives 079190, which the find for "0791" from the start matches.
            q.addBindValue(QString("%1").arg(i * 7919 % 100000, 6, 10, QChar('0')));
            q.addBindValue(types[i % types.size()]);
            q.addBindValue(total);
            q.addBindValue(entered);
            // Rows divisible by nine leave at the moment they entered, 288 of them. The other 2312
            // hold NULL, so a condition on NULL here takes a large part of the table but not all
            // of it.
            q.addBindValue(i % 9 == 0 ? QVariant(entered) : QVariant(QMetaType::fromType<QString>()));
            q.addBindValue(i % 2 ? "张伟" : "李娜");
            QVERIFY2(q.exec(), qPrintable(q.lastError().text()));
        }
        QVERIFY(q.exec("COMMIT"));
    }
    db.close();
    // The empty handle replaces this function's own reference to the connection, which has to be
    // gone before the connection is removed by name.
    db = QSqlDatabase();
    QSqlDatabase::removeDatabase("fill");
}

// Returns the first column of the statement as text, in the order SQLite gives it, without passing
// through jet's reading of rows; that makes it usable as the reference. A statement that fails is
// reported as a warning and yields an empty list.
QStringList rawIds(const QString& path, const QString& sql)
{
    QStringList out;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase("QSQLITE", "raw");
        db.setDatabaseName(path);
        if (!db.open())
            return out;
        QSqlQuery q(db);
        if (!q.exec(sql))
            qWarning("%s: %s", qPrintable(sql), qPrintable(q.lastError().text()));
        while (q.next())
            out << q.value(0).toString();
    }
    QSqlDatabase::removeDatabase("raw");
    return out;
}

// A row without an ID adds an empty text, so the result always has as many entries as there are
// rows.
QStringList idsOf(const QVector<QVariantMap>& rows)
{
    QStringList out;
    for (const QVariantMap& r : rows)
        out << r.value("ID").toString();
    return out;
}

// Every row through pages of 100 read from the first on.
QStringList readForward(jet::QueryRowSource& s)
{
    QStringList out;
    // The count is asked for again before each page. With 2599 rows, as after a deletion, the last
    // page starts at 2500 and brings 99 rows.
    for (int offset = 0; offset < s.rowCount(); offset += 100)
        out += idsOf(s.fetch(offset, 100));
    return out;
}

// A field's text as the grid shows it without a picture.
QString shown(const QVariant& v)
{
    if (v.isNull())
        return QString();
    if (v.typeId() == QMetaType::Double)
        return core::fmt::number(v.toDouble());
    return v.toString();
}

} // namespace

// The tests open a jet::Query and read it through row sources, then compare with a reference:
// SQLite's own order from rawIds() for pages and sorts, a plain loop over all rows for the find,
// and the fetched pages for the streams. Qt Test runs a function once for each row its _data
// function adds.
class TestRowSource : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase()
    {
        fill(m_station);
        // One value of every kind the engine stores, date-times in a date-time column.
        m_station.exec("create table 杂值表(ID integer primary key autoincrement, b blob, r real, i integer, "
                       "t text, n datetime)");
        // An empty blob and an empty text stand beside NULLs, so a reader that confuses the two is
        // noticed. The values 7 and 12 in column i are also IDs in 数据表: the statement with a name
        // twice joins on them and gets two rows, while the NULL joins nothing.
        m_station.exec("insert into 杂值表(b,r,i,t,n) values(x'00ff41', 2.5, 7, '粤B12345', "
                       "'2024-05-01 00:00:00'), (NULL, -0.1, 12, '', '2024-05-01 13:05:09'), "
                       "(x'', 1e300, NULL, 'x''\"y', NULL)");
        // Passes a failure inside fill() on to this function. When initTestCase fails, Qt Test
        // does not run the tests, so none of them works on a half-filled table.
        QVERIFY(!QTest::currentTestFailed());
    }

    // Pages read in any order are the rows of the statement in its order, ties settled by the key.
    void pagesInAnyOrder_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("order"); // the whole order of the rows, for SQLite
        QTest::newRow("all passages, newest first") << "select * from 数据表 order by ID DESC"
                                                    << "ID DESC";
        QTest::newRow("all passages, oldest first") << "select * from 数据表 order by ID"
                                                    << "ID";
        QTest::newRow("no order") << "select * from 数据表 where 离开时间 is NULL"
                                  << "ID";
        // Four types and fourteen possible totals, NULL included, make at most 56 different pairs
        // for 2600 rows. A page therefore often begins in the middle of a group of ties, where
        // just the key gives the rows a fixed order.
        QTest::newRow("ties settled by the key") << "select * from 数据表 order by 车辆类型 DESC, 总收费额"
                                                 << "车辆类型 DESC, 总收费额, ID";
        // The pattern takes the plates numbered 100 to 199 in either letter case, because LIKE
        // ignores the case of A to Z.
        QTest::newRow("search") << "select * from 数据表 where 车牌号 like '%B001%' order by ID DESC"
                                << "ID DESC";
        QTest::newRow("top rows") << "select top 250 * from 数据表 order by 进入时间 DESC"
                                  << "进入时间 DESC, ID";
    }
    void pagesInAnyOrder()
    {
        QFETCH(QString, sql);
        QFETCH(QString, order);
        jet::Query q(m_station.connectionString());
        q.setSql(sql);
        q.open();
        // The translated statement is wrapped whole, so a "top 250" still picks its rows inside
        // and the outer order merely arranges them. Each order given in the table ends with the
        // key, which leaves no ties for SQLite to settle as it likes.
        const QStringList expected =
            rawIds(m_station.databasePath(),
                   QString("select ID from (%1) order by %2").arg(jet::translate(sql, QDateTime()), order));
        // Two empty lists would compare as equal and prove nothing. The size is also a divisor in
        // the jumps below and must not be zero.
        QVERIFY(!expected.isEmpty());

        jet::QueryRowSource forward(q);
        QCOMPARE(forward.rowCount(), expected.size());
        QCOMPARE(readForward(forward), expected);

        // From the end backwards, as when the scroll bar is dragged to the bottom and the list scrolled up.
        jet::QueryRowSource backward(q);
        QStringList fromEnd;
        // Taking one off the size finds the start of the last page that has rows: 2600 rows start
        // at 2500 rather than at the empty page 2600, and 250 rows start at 200. Pages are put in
        // front, so the list ends up in forward order.
        for (int offset = (expected.size() - 1) / 100 * 100; offset >= 0; offset -= 100)
            fromEnd = idsOf(backward.fetch(offset, 100)) + fromEnd;
        QCOMPARE(fromEnd, expected);

        // Jumps across the list and small steps after them.
        jet::QueryRowSource jumps(q);
        // The fixed seed repeats the same jumps in every run. Two of three offsets are random; the
        // others move on by 111, so i = 2, 5, 8 gives 74, 185, 296 in a list long enough. Near the
        // end mid() returns fewer than count rows, and fetch() has to do the same.
        QRandomGenerator rng(7);
        for (int i = 0; i < 40; ++i) {
            const int offset = i % 3 == 2 ? (i * 37) % expected.size() : rng.bounded(expected.size());
            const int count = 1 + rng.bounded(120);
            QCOMPARE(idsOf(jumps.fetch(offset, count)), expected.mid(offset, count));
        }
        QVERIFY(jumps.fetch(expected.size(), 10).isEmpty());
    }

    // A result without a key: read in its order, no sort or find offered.
    void summaryWithoutKey()
    {
        jet::Query q(m_station.connectionString());
        q.setSql("select 车辆类型, count(ID) as 次数, sum(总收费额) as 合计 from 数据表 group by 车辆类型 "
                 "order by "
                 "车辆类型");
        q.open();
        jet::QueryRowSource s(q);
        // A row of this result stands for 650 passages and carries no ID, so there is nothing by
        // which a sort or a find could name it.
        QVERIFY(!s.canSort());
        QVERIFY(!s.canFind());
        QCOMPARE(s.rowCount(), 4);
        const QVector<QVariantMap> rows = s.fetch(0, 10);
        QCOMPARE(rows.size(), 4);
        QCOMPARE(rows[0].value("次数").toInt() + rows[1].value("次数").toInt() +
                     rows[2].value("次数").toInt() + rows[3].value("次数").toInt(),
                 kRows);
        // The text does occur in the result; -1 here is the answer of a source that offers no
        // find, not of a search that came up empty.
        QCOMPARE(s.find({{"车辆类型"}, "货车"}), -1);
    }

    // The sort orders every row as SQLite orders the column (NULL first, numbers by value, the text
    // columns without regard to the case of A to Z), ties in the list's order before the sort.
    void sortOverEveryRow_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<bool>("descending");
        QTest::addColumn<QString>("listOrder"); // of the list before the sort, the ties' order
        for (const char* f : {"总收费额", "车牌号", "进入时间", "车辆类型", "ID", "离开时间"}) {
            QTest::newRow(QByteArray(f) + " ascending") << QString(f) << false << "ID DESC";
            QTest::newRow(QByteArray(f) + " descending") << QString(f) << true << "ID DESC";
        }
        for (const char* f : {"总收费额", "车牌号", "车辆类型"}) {
            QTest::newRow(QByteArray(f) + " ascending, list oldest first") << QString(f) << false << "ID";
            QTest::newRow(QByteArray(f) + " descending, list oldest first") << QString(f) << true << "ID";
        }
    }
    void sortOverEveryRow()
    {
        QFETCH(QString, field);
        QFETCH(bool, descending);
        QFETCH(QString, listOrder);
        const QString base = "select * from 数据表 order by " + listOrder;
        jet::Query q(m_station.connectionString());
        q.setSql(base);
        q.open();
        jet::QueryRowSource s(q);
        QVERIFY(s.canSort());
        s.sort(field, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
        // row_number() records each row's place in the unsorted list, and n stays ascending even
        // when the column descends. With the list newest first, 车辆类型 descending begins with 货车 as
        // 2598, 2594, 2590; with the list oldest first it begins 2, 6, 10. A sort that simply
        // reversed the ascending result would fail here.
        const QStringList expected =
            rawIds(m_station.databasePath(),
                   QString("select ID from (select ID, %1, row_number() over (order by %3) as n from 数据表) "
                           "order by %1 %2, n")
                       .arg(field, descending ? "DESC" : "ASC", listOrder));
        QCOMPARE(s.rowCount(), kRows);
        QCOMPARE(readForward(s), expected);
        // Asks for 100 rows where 30 are left, so the page has to end with the list.
        QCOMPARE(idsOf(s.fetch(kRows - 30, 100)), expected.mid(kRows - 30));
        QCOMPARE(idsOf(s.fetch(1234, 3)), expected.mid(1234, 3));

        // Back to the list's own order.
        s.sort(QString(), Qt::AscendingOrder);
        QCOMPARE(idsOf(s.fetch(0, 5)), listOrder == "ID"
                                           ? QStringList({"1", "2", "3", "4", "5"})
                                           : QStringList({"2600", "2599", "2598", "2597", "2596"}));
        QVERIFY_THROWS_EXCEPTION(core::Error, s.sort("无此列", Qt::AscendingOrder));
    }

    // The find, over rows never fetched, agrees with the one matching rule applied to every row.
    void findOverEveryRow_data()
    {
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("match");
        QTest::addColumn<bool>("caseSensitive");
        QTest::addColumn<int>("from");
        QTest::addColumn<bool>("forward");
        QTest::addColumn<QString>("sortField");
        const int any = int(core::FindMatch::AnyPart), whole = int(core::FindMatch::WholeField),
                  start = int(core::FindMatch::FromStart);
        // In the list newest first, row n holds ID 2600 - n. Without regard to case the first hit
        // is ID 2399, 粤B00399, at row 201; the next case insists on the small b and gets ID 2397,
        // 粤b00397, at row 203.
        QTest::newRow("plate, any case")
            << QStringList{"车牌号"} << "b0039" << any << false << 0 << true << "";
        QTest::newRow("plate, this case")
            << QStringList{"车牌号"} << "b0039" << any << true << 0 << true << "";
        QTest::newRow("plate, far down")
            << QStringList{"车牌号"} << "B0003" << any << false << 2000 << true << "";
        // Row 1500 is ID 1100, and upwards means towards higher IDs. The first plate with B0003 in
        // either case is that of ID 1230, 粤b00030, so the answer is row 1370.
        QTest::newRow("plate, upwards")
            << QStringList{"车牌号"} << "B0003" << any << false << 1500 << false << "";
        // The characters are meant literally and occur in the 25 odd plates. The highest of their
        // IDs is 2525, plate x%y_2525, which is row 75.
        QTest::newRow("percent is no wildcard")
            << QStringList{"车牌号"} << "%y_" << any << false << 0 << true << "";
        // No plate has an underscore after a B, so the answer is -1. Read as a wildcard, the
        // underscore would match B00 in nearly any plate.
        QTest::newRow("underscore is no wildcard")
            << QStringList{"车牌号"} << "B_0" << any << false << 0 << true << "";
        QTest::newRow("whole number shown without fraction")
            << QStringList{"总收费额"} << "10" << whole << false << 0 << true << "";
        QTest::newRow("fraction") << QStringList{"总收费额"} << "12.5" << whole << false << 100 << true << "";
        QTest::newRow("midnight shows the date")
            << QStringList{"进入时间"} << "2024-05-01" << whole << false << 0 << true << "";
        QTest::newRow("date-time from its start")
            << QStringList{"进入时间"} << "2024-05-02 04" << start << false << 0 << true << "";
        QTest::newRow("card from its start")
            << QStringList{"ID卡号"} << "0791" << start << false << 0 << true << "";
        // A hit in any one of the fields is enough. Row 7 is ID 2593, whose operator is 张伟; row 8
        // is ID 2592 with 李娜 and is the answer.
        QTest::newRow("all fields") << QStringList{"车牌号", "操作员", "总收费额"} << "李" << any << false
                                    << 7 << true << "";
        QTest::newRow("in a sorted list")
            << QStringList{"车牌号"} << "b0001" << any << true << 10 << true << "总收费额";
        QTest::newRow("in a sorted list, upwards")
            << QStringList{"车辆类型"} << "货" << any << false << 2000 << false << "车牌号";
        QTest::newRow("nothing matches") << QStringList{"车牌号"} << "沪" << any << false << 0 << true << "";
        QTest::newRow("from past the end")
            << QStringList{"车牌号"} << "B" << any << false << kRows << true << "";
        QTest::newRow("no such field") << QStringList{"无此列"} << "B" << any << false << 0 << true << "";
    }
    void findOverEveryRow()
    {
        QFETCH(QStringList, fields);
        QFETCH(QString, text);
        QFETCH(int, match);
        QFETCH(bool, caseSensitive);
        QFETCH(int, from);
        QFETCH(bool, forward);
        QFETCH(QString, sortField);
        jet::Query q(m_station.connectionString());
        q.setSql("select * from 数据表 order by ID DESC");
        q.open();
        core::FindRequest r;
        r.fields = fields;
        r.text = text;
        r.match = core::FindMatch(match);
        r.caseSensitive = caseSensitive;
        r.fromRow = from;
        r.forward = forward;

        // What the rule gives, row by row over all rows in the list's order.
        jet::QueryRowSource all(q);
        if (!sortField.isEmpty())
            all.sort(sortField, Qt::AscendingOrder);
        QVector<QVariantMap> rows;
        for (int offset = 0; offset < all.rowCount(); offset += 500)
            rows += all.fetch(offset, 500);
        int expected = -1;
        // The starting row itself is looked at, in both directions. Starting at 2600, one past the
        // last row, the forward loop does not run and expected stays -1; a field the rows do not
        // contain is passed over with the same outcome.
        for (int i = from; forward ? i < rows.size() : i >= 0; i += forward ? 1 : -1) {
            if (i < 0 || i >= rows.size())
                break;
            for (const QString& f : fields) {
                if (rows[i].contains(f) && r.matches(shown(rows[i].value(f))))
                    expected = expected < 0 ? i : expected;
            }
            if (expected >= 0)
                break;
        }

        // A second source is used because the first has already read all the rows; this one must
        // find its answer without that.
        jet::QueryRowSource s(q);
        if (!sortField.isEmpty())
            s.sort(sortField, Qt::AscendingOrder);
        QCOMPARE(s.find(r), expected);
        // Found by a source that has fetched nothing, and the row it names is the row found.
        if (expected >= 0) {
            const QVector<QVariantMap> row = s.fetch(expected, 1);
            QCOMPARE(row.size(), 1);
            QCOMPARE(row[0].value("ID"), rows[expected].value("ID"));
        }
    }

    // A deleted passage leaves the list; the rows after it move up, in the list's order and sorted.
    void deletedRowLeaves()
    {
        // A station of its own, since the other tests count on all 2600 rows in the shared one.
        testsupport::TestDatabase station;
        fill(station);
        jet::Query q(station.connectionString());
        q.setSql("select * from 数据表 order by ID DESC");
        q.open();
        jet::QueryRowSource plain(q);
        jet::QueryRowSource sorted(q);
        sorted.sort("车牌号", Qt::AscendingOrder);
        QStringList before = readForward(plain);
        QStringList sortedBefore = readForward(sorted);
        (void)plain.fetch(kRows - 100, 100);
        // Row 1700 of the list is ID 900. The plain source was last read at the very bottom,
        // beyond this row, so whatever it remembers about places there must shift by one.
        const QString gone = before[1700];
        station.exec("delete from 数据表 where ID=:str1", {gone});
        plain.rowRemoved(1700);
        // Each source is told the row in its own order. ID 900 has a NULL plate, and NULLs come
        // first with the newest on top: 2600, 2550 and so on down to 900, which is row 34 here.
        sorted.rowRemoved(int(sortedBefore.indexOf(gone)));
        before.removeAt(1700);
        sortedBefore.removeAll(gone);
        QCOMPARE(plain.rowCount(), kRows - 1);
        QCOMPARE(idsOf(plain.fetch(1650, 100)), before.mid(1650, 100));
        QCOMPARE(idsOf(plain.fetch(kRows - 101, 100)), before.mid(kRows - 101));
        QCOMPARE(readForward(sorted), sortedBefore);
    }

    // A stream gives every row in the order and with the very values the pages give, whichever way it
    // reads them: straight through the statement, every column when names repeat, or by the keys of
    // a sort.
    void streamGivesWhatPagesGive_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("sortField"); // empty: the statement's own order
        QTest::addColumn<QStringList>("fields");
        QTest::addColumn<qint64>("limit");
        // One name does not exist and one appears twice. The stream must still hand over a value
        // for each name in this order, with an invalid QVariant for the unknown one, as a lookup
        // in the page's map gives.
        const QStringList list{"ID",       "ID卡号",   "车牌号", "车辆类型", "总收费额",
                               "进入时间", "离开时间", "操作员", "无此字段", "车牌号"};
        QTest::newRow("all passages, newest first") << "select * from 数据表 order by ID DESC"
                                                    << "" << list << qint64(-1);
        QTest::newRow("no order") << "select * from 数据表 where 离开时间 is NULL"
                                  << "" << list << qint64(-1);
        QTest::newRow("first rows only") << "select * from 数据表 order by ID DESC"
                                         << "" << list << qint64(2101);
        // Sorted: ties, NULLs, plates in both letter cases, numbers as reals and NULL.
        for (const char* sort :
             {"车牌号 DESC", "车牌号 ASC", "总收费额 ASC", "离开时间 DESC", "车辆类型 ASC", "ID ASC"})
            QTest::newRow(QByteArray("sorted by ") + sort)
                << "select * from 数据表 order by ID DESC" << QString(sort) << list << qint64(-1);
        QTest::newRow("sorted, no order of its own") << "select * from 数据表 where 离开时间 is NULL"
                                                     << "车辆类型 DESC" << list << qint64(-1);
        QTest::newRow("sorted, ties by the statement's order")
            << "select * from 数据表 order by 车辆类型 DESC, 总收费额"
            << "操作员 ASC" << list << qint64(-1);
        QTest::newRow("sorted, first rows only") << "select * from 数据表 order by ID DESC"
                                                 << "车牌号 ASC" << list << qint64(1500);
        QTest::newRow("summary without a key")
            << "select 车辆类型, count(ID) as 次数, sum(总收费额) as 合计 from 数据表 group by 车辆类型"
            << "" << QStringList{"合计", "车辆类型", "次数"} << qint64(-1);
        QTest::newRow("every kind of value")
            << "select * from 杂值表 order by ID"
            << "" << QStringList{"ID", "b", "r", "i", "t", "n"} << qint64(-1);
        // The result has two columns named ID and two named t, so a name alone does not say which
        // is meant; the stream has to choose the one the pages show.
        QTest::newRow("a name twice")
            << "select 杂值表.*, 数据表.ID, 数据表.车牌号 as t from 杂值表, 数据表 where 数据表.ID = 杂值表.i"
            << "" << QStringList{"t", "ID", "b"} << qint64(-1);
    }
    void streamGivesWhatPagesGive()
    {
        QFETCH(QString, sql);
        QFETCH(QString, sortField);
        QFETCH(QStringList, fields);
        QFETCH(qint64, limit);
        jet::Query q(m_station.connectionString());
        q.setSql(sql);
        q.open();
        jet::QueryRowSource s(q);
        if (!sortField.isEmpty())
            s.sort(sortField.section(' ', 0, 0),
                   sortField.endsWith("DESC") ? Qt::DescendingOrder : Qt::AscendingOrder);
        const int n = limit < 0 ? s.rowCount() : int(std::min<qint64>(limit, s.rowCount()));
        QVERIFY(n > 0);
        const QVector<QVariantMap> pages = s.fetch(0, n);
        QCOMPARE(pages.size(), n);
        qint64 at = 0;
        const qint64 handed = s.stream(
            fields,
            [&](QVector<QVariant>& values) {
                // QCOMPARE and QVERIFY2 leave with a bare return, which a lambda returning bool
                // cannot contain. The checks therefore run in an inner lambda without a result,
                // and the outer one reports a failure by returning false, which stops the stream.
                [&] {
                    QCOMPARE(values.size(), fields.size());
                    for (qsizetype f = 0; f < fields.size(); ++f) {
                        const QVariant expected = pages.at(at).value(fields.at(f));
                        // Equality alone is too weak, as QVariant finds an integer 7 equal to a
                        // double 7.0. The type and the NULL state are compared as well.
                        QVERIFY2(values.at(f).typeId() == expected.typeId() &&
                                     values.at(f).isNull() == expected.isNull() && values.at(f) == expected,
                                 qPrintable(QString("row %1 field %2: %3 (%4) instead of %5 (%6)")
                                                .arg(at)
                                                .arg(fields.at(f), values.at(f).toString(),
                                                     values.at(f).metaType().name(), expected.toString(),
                                                     expected.metaType().name())));
                    }
                }();
                values.clear(); // taken, as a consumer may
                ++at;
                return !QTest::currentTestFailed();
            },
            limit);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(handed, qint64(n));
        QCOMPARE(at, qint64(n));

        // The same rows handed over raw, the values made from them, in batches of an odd size.
        QVERIFY(s.streamsRaw());
        at = 0;
        // With batches of seven, 2600 rows make 371 full batches and one of three, so the last
        // call gets a smaller row count.
        const qint64 rawHanded = s.streamRaw(
            fields, 7,
            [&](core::RawBatch& batch, int rows) {
                [&] {
                    QCOMPARE(batch.size(), qsizetype(rows) * fields.size());
                    for (int r = 0; r < rows; ++r, ++at) {
                        for (int f = 0; f < fields.size(); ++f) {
                            // A batch is one flat list, row after row: with ten fields, field 3 of
                            // row 2 is at 23. The field's number is passed separately.
                            const QVariant value = s.rawValue(batch, qsizetype(r) * fields.size() + f, f);
                            const QVariant expected = pages.at(at).value(fields.at(f));
                            QVERIFY2(
                                value.typeId() == expected.typeId() && value.isNull() == expected.isNull() &&
                                    value == expected,
                                qPrintable(QString("raw row %1 field %2: %3 (%4) instead of %5 (%6)")
                                               .arg(at)
                                               .arg(fields.at(f), value.toString(), value.metaType().name(),
                                                    expected.toString(), expected.metaType().name())));
                        }
                    }
                }();
                return !QTest::currentTestFailed();
            },
            limit);
        QVERIFY(!QTest::currentTestFailed());
        QCOMPARE(rawHanded, qint64(n));
        QCOMPARE(at, qint64(n));

        // Stopping early.
        at = 0;
        // The row whose callback returns false still counts as handed over: the third call returns
        // false and the result is 3. The join with two rows ends before that and gives 2.
        QCOMPARE(s.stream(fields, [&](QVector<QVariant>&) { return ++at < 3; }), qint64(std::min(3, n)));

        // A closed query streams nothing.
        q.close();
        QCOMPARE(s.stream(fields, [](QVector<QVariant>&) { return true; }), qint64(0));
    }

    // Once its query is closed or opened on another statement, an old source has no rows.
    void followsTheQuery()
    {
        jet::Query q(m_station.connectionString());
        q.setSql("select * from 数据表 order by ID DESC");
        q.open();
        jet::QueryRowSource s(q);
        QCOMPARE(s.fetch(0, 1).size(), 1);
        q.close();
        QCOMPARE(s.rowCount(), 0);
        QVERIFY(s.fetch(0, 1).isEmpty());
        // The statement is the same as before, yet the old source stays empty; a new source on the
        // reopened query sees all the rows.
        q.open();
        QVERIFY(s.fetch(0, 1).isEmpty());
        QCOMPARE(s.find({{"车牌号"}, "B"}), -1);
        QCOMPARE(jet::QueryRowSource(q).rowCount(), kRows);
    }

    // Counts and sums leave out the order of the rows, except where the order picks them.
    void countsAndSums_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<QString>("unordered");
        QTest::newRow("order at the end") << "select * from 数据表 order by ID DESC"
                                          << "select * from 数据表 ";
        // Here the order decides which five rows are counted, so taking it out would change the
        // result and the text must stay as it is.
        QTest::newRow("order picks the rows") << "select * from 数据表 order by ID DESC LIMIT 5"
                                              << "select * from 数据表 order by ID DESC LIMIT 5";
        QTest::newRow("order inside a subquery") << "select * from t where a in (select a from u order by a)"
                                                 << "select * from t where a in (select a from u order by a)";
        QTest::newRow("order by in a string") << "select * from t where a='order by x'"
                                              << "select * from t where a='order by x'";
        QTest::newRow("no order") << "select * from t"
                                  << "select * from t";
    }
    void countsAndSums()
    {
        QFETCH(QString, sql);
        QFETCH(QString, unordered);
        QCOMPARE(jet::withoutOrder(sql), unordered);
    }
    void topRowsCountAndSum()
    {
        jet::Query q(m_station.connectionString());
        q.setSql("select top 5 * from 数据表 order by ID DESC");
        q.open();
        jet::QueryRowSource s(q);
        QCOMPARE(s.rowCount(), 5);
        // The totals are (ID % 13) * 2.5 for remainders 0, 12, 11, 10 and 9, together 105. Without
        // the order another five rows could be summed.
        QCOMPARE(s.sum("总收费额").toDouble(), 0 + 30 + 27.5 + 25 + 22.5); // IDs 2600 .. 2596
    }

private:
    // Filled once in initTestCase and then only read by the tests, so their order does not matter.
    testsupport::TestDatabase m_station;
};

QTEST_MAIN(TestRowSource)
#include "test_rowsource.moc"
