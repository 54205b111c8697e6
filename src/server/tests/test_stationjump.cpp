// The station list of every passage jumps deep by the server's kept count per lane and day of
// 进入时间, on a real PostgreSQL 15: the rows at any position equal those of the ordered SQL list,
// and the day counts stay exact through the lanes' inserts, deletions and changes of time.
#include "pgserver.h"
#include "server/batch.h"
#include "server/connection.h"
#include "server/schema.h"
#include "server/stationrowsource.h"

#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

using server::Connection;

namespace {

constexpr int kLanes = 3;
constexpr int kPerLane = 600;

// The entry time of passage `i` (the same at every lane: ties the order breaks by lane and
// serial), none for every seventh: ~39 passages a lane per day, over about two weeks.
QString entryTime(int lane, int i)
{
    if ((i + lane) % 7 == 0)
        return QString();
    return QDateTime(QDate(2024, 5, 1), QTime(0, 0))
        .addSecs(qint64(i) * 37 * 60)
        .toString("yyyy-MM-dd hh:mm:ss");
}

QJsonObject change(qint64 seq, qint64 id, const char* op, const QString& time)
{
    QJsonObject row{{"id", id}, {"车牌号", QStringLiteral("浙A%1").arg(id)}, {"总收费额", double(id % 11)}};
    if (!time.isEmpty())
        row.insert("进入时间", time);
    return QJsonObject{{"s", seq}, {"t", "数据表"}, {"i", id}, {"o", op}, {"r", row}};
}

QByteArray json(const QJsonArray& changes)
{
    return QJsonDocument(changes).toJson(QJsonDocument::Compact);
}

} // namespace

class TestStationJump : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void jumpsEqualTheOrderedList_data();
    void jumpsEqualTheOrderedList();
    void dayCountsStayExact_data();
    void dayCountsStayExact();

private:
    QStringList ordered();
    QStringList page(server::StationRowSource& s, int at, int count);
    Connection lane(int lane);
    std::shared_ptr<server::StationRowSource> source();

    std::unique_ptr<testsupport::PgServer> m_pg;
    std::unique_ptr<Connection> m_admin;
    std::shared_ptr<Connection> m_reader;
    qint64 m_seq = 0;
};

Connection TestStationJump::lane(int l)
{
    return Connection(m_pg->tcp(server::Schema::laneRole(l), QStringLiteral("lane-%1").arg(l)));
}

void TestStationJump::initTestCase()
{
    if (!testsupport::PgServer::available())
        QSKIP("PostgreSQL 15 is not installed");
    m_pg = std::make_unique<testsupport::PgServer>();
    m_admin = std::make_unique<Connection>(m_pg->admin());
    server::Schema::init(*m_admin);
    server::Schema::addReader(*m_admin, QStringLiteral("station_reader"), QStringLiteral("reader-secret"));
    for (int l = 1; l <= kLanes; ++l) {
        server::Schema::addLane(*m_admin, l, QStringLiteral("lane-%1").arg(l));
        QJsonArray changes;
        for (int i = 1; i <= kPerLane; ++i)
            changes.append(change(i, i, "I", entryTime(l, i)));
        Connection own = lane(l);
        server::applyBatch(own, l, json(changes));
    }
    m_seq = kPerLane;
    m_reader = std::make_shared<Connection>(
        m_pg->tcp(QStringLiteral("station_reader"), QStringLiteral("reader-secret")));
}

QStringList TestStationJump::ordered()
{
    const server::Result r = m_admin->exec(
        QStringLiteral("SELECT lane, id, 进入时间 FROM 数据表 ORDER BY 进入时间 DESC, lane DESC, id DESC"));
    QStringList out;
    for (int i = 0; i < r.rows(); ++i)
        out << server::laneSerial(int(r.number(i, 0)), r.number(i, 1)) + QLatin1Char(' ') +
                   r.value(i, 2).left(19);
    return out;
}

QStringList TestStationJump::page(server::StationRowSource& s, int at, int count)
{
    QStringList out;
    for (const QVariantMap& r : s.fetch(at, count))
        out << r.value("ID").toString() + QLatin1Char(' ') + r.value("进入时间").toString();
    return out;
}

std::shared_ptr<server::StationRowSource> TestStationJump::source()
{
    server::StationQuery q;
    q.select = QStringLiteral("SELECT lane, id, 进入时间, 总收费额 FROM 数据表");
    q.keptPassageTotals = true;
    q.fields = QStringList{QStringLiteral("ID")};
    return std::make_shared<server::StationRowSource>(m_reader, q);
}

void TestStationJump::jumpsEqualTheOrderedList_data()
{
    // Positions as the ordered list gives them: -1 for the last row, "day" for 4 rows before the
    // first row of the list's fifth day, "untimed" for 4 rows before the first row with a time.
    QTest::addColumn<QString>("where");
    QTest::addColumn<bool>("jumps");
    QTest::newRow("the start") << "0" << false;
    QTest::newRow("within the rows without a time") << "150" << true;
    QTest::newRow("across the last row without a time") << "untimed" << true;
    QTest::newRow("the middle") << "middle" << true;
    QTest::newRow("across a day boundary") << "day" << true;
    QTest::newRow("a row far from the end") << "-300" << true;
    QTest::newRow("the last row") << "-1" << false;
}

void TestStationJump::jumpsEqualTheOrderedList()
{
    QFETCH(QString, where);
    QFETCH(bool, jumps);
    const QStringList want = ordered();
    const int n = int(want.size());
    int at = 0;
    if (where == QLatin1String("middle")) {
        at = n / 2;
    } else if (where == QLatin1String("untimed")) {
        while (at < n && want.at(at).endsWith(QLatin1Char(' ')))
            ++at;
        QVERIFY(at > 200);
        at -= 4;
    } else if (where == QLatin1String("day")) {
        QString day;
        int days = 0;
        for (int i = 0; i < n; ++i) {
            const QString d = want.at(i).section(QLatin1Char(' '), 1, 1);
            if (!d.isEmpty() && d != day && ++days == 5) {
                at = i - 4;
                break;
            }
            day = d.isEmpty() ? day : d;
        }
        QCOMPARE(days, 5);
    } else {
        at = where.toInt() < 0 ? n + where.toInt() : where.toInt();
    }

    // A source that has read nothing yet: no row known near the position.
    auto s = source();
    QCOMPARE(s->rowCount(), n);
    const int before = s->statements();
    const QStringList got = page(*s, at, 9);
    QCOMPARE(got, want.mid(at, 9));
    // A jump reads the day counts, then the page.
    QCOMPARE(s->statements() - before, jumps ? 2 : 1);
    // The next pages follow the rows read.
    QCOMPARE(page(*s, at + 9, 20), want.mid(at + 9, 20));
}

void TestStationJump::dayCountsStayExact_data()
{
    // Changes a lane sends, as (lane, id, op, time): each row applies its own on top of those before.
    QTest::addColumn<int>("laneNumber");
    QTest::addColumn<QStringList>("changes");
    QTest::newRow("new passages, one without a time")
        << 2 << QStringList{"1001 I 2024-05-03 10:00:00", "1002 I 2024-05-20 23:59:59", "1003 I "};
    QTest::newRow("deleted (tombstones)") << 1 << QStringList{"8 D 2024-05-01 04:56:00", "7 D ", "20 D "};
    QTest::newRow("a time moved to another day and within its day")
        << 3
        << QStringList{"10 U 2024-04-30 12:00:00", "11 U 2024-05-01 06:47:00", "12 U 2024-05-01 00:00:00"};
    QTest::newRow("a time set and one taken away") << 3 << QStringList{"4 U 2024-05-09 08:00:00", "5 U "};
    QTest::newRow("made and deleted within one batch")
        << 1 << QStringList{"2001 I 2024-05-02 10:00:00", "2001 D "};
}

void TestStationJump::dayCountsStayExact()
{
    QFETCH(int, laneNumber);
    QFETCH(QStringList, changes);
    QJsonArray batch;
    for (const QString& c : changes) {
        const QStringList parts = c.split(QLatin1Char(' '));
        batch.append(change(++m_seq, parts.at(0).toLongLong(), parts.at(1).toLatin1().constData(),
                            parts.mid(2).join(QLatin1Char(' ')).trimmed()));
    }
    Connection own = lane(laneNumber);
    server::applyBatch(own, laneNumber, json(batch));

    const QString counted = QStringLiteral("SELECT string_agg(lane || ' ' || coalesce(日::text, '-') || ' ' "
                                           "|| 车次, ',' ORDER BY lane, 日) FROM (%1) c");
    const QString kept =
        m_admin->exec(counted.arg(QStringLiteral("SELECT * FROM 数据表_日计 WHERE 车次 <> 0"))).value(0);
    QCOMPARE(kept, m_admin
                       ->exec(counted.arg(QStringLiteral(
                           "SELECT lane, 进入时间::date AS 日, count(*) AS 车次 FROM 数据表 GROUP BY 1, 2")))
                       .value(0));
    QVERIFY(!kept.isEmpty());
    // A jump after the change still lands on the ordered list's rows.
    const QStringList want = ordered();
    auto s = source();
    QCOMPARE(page(*s, int(want.size()) / 3, 12), want.mid(int(want.size()) / 3, 12));
}

QTEST_GUILESS_MAIN(TestStationJump)
#include "test_stationjump.moc"
