// The administrators' station-wide lists on a real PostgreSQL 15 holding two lanes' passages, sent
// as the lanes send them: the count, sum, rows and orders equal those of plain SQL over both
// lanes, the plate search goes through the trigram index, clerks get no switch, and a server that
// is away is said in the window while the lane's own list goes on working.
#include "core/localformat.h"
#include "environment.h"
#include "grid/datagrid.h"
#include "mockclock.h"
#include "pgserver.h"
#include "reports/chartpage.h"
#include "reports/datalistpage.h"
#include "reports/dutyrecordspage.h"
#include "reports/settlementrecordspage.h"
#include "reports/stationview.h"
#include "reports/statisticschart.h"
#include "reports/tpubdatesearch.h"
#include "reports/tshowsqltable.h"
#include "server/batch.h"
#include "server/connection.h"
#include "server/schema.h"
#include "server/stationrowsource.h"
#include "store/passages.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QAction>
#include <QComboBox>
#include <QDateEdit>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QtTest>

using testsupport::child;

namespace {

// Later than every entry time on the server, the last of which is 2024-05-05 17:00; the chart of
// recent days therefore needs another clock time.
const QDateTime kNow(QDate(2024, 5, 15), QTime(10, 0, 0));
// Kept as a constant so that a test can check that the error message shown does not contain it.
const QString kReaderPassword = QStringLiteral("reader-pw");
// Two lanes of 420 give 840 passages, enough for many pages and repeated entry times.
constexpr int kPerLane = 420;

// The passage `i` of a lane: plates that share parts across lanes, entry times that repeat
// across the lanes (ties the order breaks by lane and serial), a few without a time.
QJsonObject passage(int lane, int i)
{
    // The letter depends on i + lane, so each letter covers a quarter of a lane's plates. Lane 1,
    // i = 15 gives letter A and 15 * 7 = 105, hence 浙A00105.
    static const char* letters[] = {"A", "B", "C", "D"};
    QJsonObject r{{"id", i},
                  {"车牌号", QStringLiteral("浙%1%2")
                                 .arg(QLatin1String(letters[(i + lane) % 4]))
                                 .arg(i * 7 % 1000, 5, 10, QChar('0'))},
                  {"id卡号", QStringLiteral("C%1").arg(lane * 10000 + i)},
                  {"车辆类型", i % 3 == 0 ? "货车" : "小型客车"},
                  {"总收费额", double((i * 13 + lane * 5) % 47) + (i % 4 == 0 ? 0.5 : 0)},
                  {"操作员", QStringLiteral("收费员%1").arg(lane)}};
    // Integer division gives two neighbouring passages one time: i = 4 and i = 5 both enter at
    // 09:00, in both lanes, so four rows tie. Only the first three of lane 1 have no entry time.
    if (!(lane == 1 && i <= 3))
        r.insert("进入时间", QDateTime(QDate(2024, 5, 1), QTime(8, 0))
                                 .addSecs((i / 2) * 1800)
                                 .toString("yyyy-MM-dd hh:mm:ss"));
    // Every fifth passage has left, 84 a lane; the other 336 count as vehicles still present.
    if (i % 5 == 0)
        r.insert("离开时间",
                 QDateTime(QDate(2024, 5, 1), QTime(9, 0)).addSecs(i * 1800).toString("yyyy-MM-dd hh:mm:ss"));
    return r;
}

// Packs the rows into one compact JSON array, numbered upwards from firstSeq without gaps. The
// order of the list is the order of the changes.
QByteArray laneBatch(qint64 firstSeq, const QList<QPair<QString, QJsonObject>>& rows)
{
    QJsonArray changes;
    qint64 seq = firstSeq;
    for (const auto& [table, row] : rows) {
        // Passages carry their key as id, shifts and settlements as 编号; a row with neither would
        // be sent with key 0.
        const qint64 id = row.contains("id") ? row.value("id").toInteger() : row.value("编号").toInteger();
        changes.append(QJsonObject{{"s", seq++}, {"t", table}, {"i", id}, {"o", "I"}, {"r", row}});
    }
    return QJsonDocument(changes).toJson(QJsonDocument::Compact);
}

// The rows of a source in order, as "lane-serial total".
QStringList readAll(core::RowSource& s, int page)
{
    QStringList out;
    const int n = s.rowCount();
    // Reads forward in pages. With 840 rows and pages of 37 there are 23 fetches; the last starts
    // at 814 and yields only the 26 rows left.
    for (int at = 0; at < n; at += page) {
        for (const QVariantMap& r : s.fetch(at, page))
            out << r.value("ID").toString() + QLatin1Char(' ') + r.value("总收费额").toString();
    }
    return out;
}

} // namespace

// Compares what the station views show with plain SQL run through m_admin. One server is filled
// once in initTestCase() and then only read, so the counts and sums hold for all tests; the lane's
// own file, the clock and the view are made anew in init(). Tests of the row source go through
// source(), tests of the windows through makePage(), and expected() supplies the rows to compare
// with. Lists in the windows may fill after the call returns, which is why those checks wait with
// QTRY macros.
class TestStationView : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void listEqualsSqlOverBothLanes_data();
    void listEqualsSqlOverBothLanes();
    void sortsOnTheServer_data();
    void sortsOnTheServer();
    void plateSearchUsesTheTrigramIndex();
    void switchIsForAdministratorsOnly_data();
    void switchIsForAdministratorsOnly();
    void dataListShowsTheStation();
    void dateSearchOfTheStation_data();
    void dateSearchOfTheStation();
    void chartsOfTheStation_data();
    void chartsOfTheStation();
    void serverAwayIsSaidAndTheLaneViewWorks();

private:
    // The rows plain SQL gives over both lanes, in the list's order.
    QStringList expected(const QString& where, const QString& order = QString());
    // Gives each source a connection of its own under the reader's role, so tests read with the
    // rights the view has and not with the administrator's.
    std::shared_ptr<server::StationRowSource> source(const server::StationQuery& q);
    void makePage(const QString& role);

    // Declared before m_admin, so the connection is destroyed while the server still exists.
    std::unique_ptr<testsupport::PgServer> m_pg;
    std::unique_ptr<server::Connection> m_admin;
    server::ConnectionSettings m_reader;
    std::unique_ptr<testsupport::Environment> m_env;
    testsupport::MockClock m_clock{kNow};
    std::unique_ptr<testsupport::TestStation> m_station;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<reports::StationView> m_view;
    // Stays null in tests that do not call makePage().
    std::unique_ptr<DataListPage> m_page;
};

void TestStationView::initTestCase()
{
    // Without an installed server nothing here can run, and the tests are skipped rather than
    // failed.
    if (!testsupport::PgServer::available())
        QSKIP("PostgreSQL 15 is not installed");
    m_pg = std::make_unique<testsupport::PgServer>();
    m_admin = std::make_unique<server::Connection>(m_pg->admin());
    server::Schema::init(*m_admin);
    server::Schema::addReader(*m_admin, QStringLiteral("wharftoll_admin"), kReaderPassword);
    for (int lane = 1; lane <= 2; ++lane) {
        const QString pw = QStringLiteral("lane-%1").arg(lane);
        server::Schema::addLane(*m_admin, lane, pw);
        // Each lane sends its own rows, as its uploader does: passages, shifts and settlements.
        server::Connection conn(m_pg->tcp(server::Schema::laneRole(lane), pw));
        QList<QPair<QString, QJsonObject>> rows;
        for (int i = 1; i <= kPerLane; ++i)
            rows.append({QStringLiteral("数据表"), passage(lane, i)});
        // Four shifts and four settlements a lane, on 2 to 5 May for lane 1 and 3 to 6 May for
        // lane 2. The amounts are 100 * i + lane, so lane 1 makes 1004 and lane 2 makes 1008,
        // together 2012.
        for (int i = 1; i <= 4; ++i) {
            const QString start =
                QDateTime(QDate(2024, 5, i + lane), QTime(8, 0)).toString("yyyy-MM-dd hh:mm:ss");
            const QString end =
                QDateTime(QDate(2024, 5, i + lane), QTime(16, 0)).toString("yyyy-MM-dd hh:mm:ss");
            rows.append(
                {QStringLiteral("上班表"), QJsonObject{{"编号", i},
                                                       {"操作员", QStringLiteral("收费员%1").arg(lane)},
                                                       {"上班时间", start},
                                                       {"下班时间", end}}});
            rows.append(
                {QStringLiteral("结算表"), QJsonObject{{"编号", i},
                                                       {"时间", end},
                                                       {"结算员", QStringLiteral("收费员%1").arg(lane)},
                                                       {"起时", start},
                                                       {"止时", end},
                                                       {"收费次数", 10 * i},
                                                       {"总额", 100.0 * i + lane}}});
        }
        // A lane's batch holds 420 passages, 4 shifts and 4 settlements, so its sequence runs from
        // 1 to 428.
        server::applyBatch(conn, lane, laneBatch(1, rows));
    }
    m_reader = m_pg->tcp(QStringLiteral("wharftoll_admin"), kReaderPassword);
}

void TestStationView::init()
{
    if (!m_pg)
        QSKIP("PostgreSQL 15 is not installed");
    m_env = std::make_unique<testsupport::Environment>();
    m_clock.setTime(kNow);
    core::Clock::setInstance(&m_clock);
    m_station = std::make_unique<testsupport::TestStation>();
    // This lane's own file: three passages of its own.
    for (int i = 1; i <= 3; ++i)
        m_station->exec("insert into 数据表(车牌号,总收费额,进入时间,操作员) values(:str1,:str2,:str3,:str4)",
                        {QString("本A0000%1").arg(i), "10", "2024-05-14 10:00:00", "管理员"});
    // Made on the reader's settings, not on m_admin, and before any page, since makePage() hands
    // it on.
    m_view = std::make_unique<reports::StationView>(1, m_reader);
}

void TestStationView::cleanup()
{
    // The page goes first because it works on both the session and the view. Resetting an empty
    // pointer does nothing, so this also serves tests that made no page.
    m_page.reset();
    m_session.reset();
    m_view.reset();
    m_station.reset();
    core::Clock::setInstance(nullptr);
    m_env.reset();
}

QStringList TestStationView::expected(const QString& where, const QString& order)
{
    // The default order is the list's own. PostgreSQL puts nulls first when descending, so the
    // passages without an entry time lead: 1-000003, 1-000002, 1-000001. Lane and id settle equal
    // times, which makes the order the same on every run.
    const server::Result r = m_admin->exec(
        QStringLiteral("SELECT lane, id, 总收费额 FROM 数据表 WHERE %1 ORDER BY %2")
            .arg(where, order.isEmpty() ? QStringLiteral("进入时间 DESC, lane DESC, id DESC") : order));
    QStringList out;
    // Builds the same text as readAll(), lane and serial, a space and the total, so the two lists
    // can be compared directly.
    for (int i = 0; i < r.rows(); ++i)
        out << server::laneSerial(int(r.number(i, 0)), r.number(i, 1)) + QLatin1Char(' ') +
                   QString::number(r.real(i, 2));
    return out;
}

std::shared_ptr<server::StationRowSource> TestStationView::source(const server::StationQuery& q)
{
    return std::make_shared<server::StationRowSource>(std::make_shared<server::Connection>(m_reader), q);
}

void TestStationView::listEqualsSqlOverBothLanes_data()
{
    QTest::addColumn<QString>("criterion");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("where");
    QTest::newRow("所有数据: kept totals") << "所有数据"
                                           << ""
                                           << "true";
    // Two characters inside a word are too short to make a trigram, so this search cannot rely on
    // that index. The lower-case text also has to find upper-case plates.
    QTest::newRow("车牌号, two characters") << "车牌号"
                                            << "b0"
                                            << "lower(车牌号) LIKE '%b0%'";
    QTest::newRow("车牌号, trigram") << "车牌号"
                                     << "a001"
                                     << "lower(车牌号) LIKE '%a001%'";
    // The numbers stay below 1000 and are padded to five digits, so each A plate begins 浙A00 and
    // matches: 105 a lane, 210 in all.
    QTest::newRow("车牌号, trigram, a quarter of the station") << "车牌号"
                                                               << "浙A0"
                                                               << "lower(车牌号) LIKE '%浙a0%'";
    // Matches the cards C20010 to C20019, ten passages of lane 2.
    QTest::newRow("ID卡号") << "ID卡号"
                            << "c2001"
                            << "lower(id卡号) LIKE '%c2001%'";
    QTest::newRow("流水号 of one lane") << "流水号"
                                        << "2-000007"
                                        << "lane = 2 AND id = 7";
    // A serial without a lane means that number in each lane, here 1-000007 and 2-000007; the row
    // above, with its lane, finds one passage.
    QTest::newRow("流水号 of every lane") << "流水号"
                                          << "7"
                                          << "id = 7";
    // From 3 May 00:00 on these are the passages 160 to 420 of each lane, 522 together. The bound
    // is the midnight that begins 6 May, not the end of that day.
    QTest::newRow("期间的数据") << "期间的数据"
                                << ""
                                << "进入时间 >= '2024-05-03' AND 进入时间 <= '2024-05-06'";
    QTest::newRow("在场车辆") << "在场车辆"
                              << ""
                              << "离开时间 IS NULL";
    QTest::newRow("车辆类型") << "车辆类型"
                              << "货"
                              << "车辆类型 LIKE '%货%'";
}

void TestStationView::listEqualsSqlOverBothLanes()
{
    QFETCH(QString, criterion);
    QFETCH(QString, text);
    QFETCH(QString, where);
    // The dates are passed for every criterion, though only the period's expected rows depend on
    // them; the others must come out the same regardless of them.
    const server::StationQuery q = reports::StationView::passageQuery(criterion, text, QDate(2024, 5, 3),
                                                                      QDate(2024, 5, 6), {"总收费额"});
    const QStringList want = expected(where);
    // Guards the comparison: two empty lists would be equal and prove nothing.
    QVERIFY(!want.isEmpty());
    const server::Result totals = m_admin->exec(
        QStringLiteral("SELECT count(*), coalesce(sum(总收费额), 0) FROM 数据表 WHERE %1").arg(where));

    auto s = source(q);
    s->expectSums({"总收费额"});
    // Count and sum are checked against the server's own totals before any row is fetched.
    QCOMPARE(s->rowCount(), int(totals.number(0, 0)));
    QCOMPARE(s->sum("总收费额").toDouble(), totals.real(0, 1));
    // Page after page, each following the last row read; pages of 37 cross every kind of tie.
    QCOMPARE(readAll(*s, 37), want);

    // Jumps: into the middle with no row read before it, to the end (read backwards), and back.
    auto jumping = source(q);
    const int n = jumping->rowCount();
    // For 840 rows the positions are 420, 835, 0 and 280. At 835 only five rows are left, and
    // mid() cuts the expected list the same way. For a single match they all become 0.
    for (const int at : {n / 2, std::max(0, n - 5), 0, n / 3}) {
        QStringList got;
        for (const QVariantMap& r : jumping->fetch(at, 9))
            got << r.value("ID").toString() + QLatin1Char(' ') + r.value("总收费额").toString();
        QCOMPARE(got, want.mid(at, 9));
    }
}

void TestStationView::sortsOnTheServer_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("order");
    QTest::addColumn<QString>("sql");
    // NULLS LAST when descending and FIRST when ascending is the reverse of PostgreSQL's default,
    // so the list treats a missing value as the smallest and the comparison has to spell it out.
    QTest::newRow("总收费额 descending")
        << "总收费额" << int(Qt::DescendingOrder) << "总收费额 DESC NULLS LAST, lane DESC, id DESC";
    QTest::newRow("车牌号 ascending")
        << "车牌号" << int(Qt::AscendingOrder) << "车牌号 ASC NULLS FIRST, lane, id";
    QTest::newRow("the lane's serial") << "ID" << int(Qt::AscendingOrder) << "lane, id";
    // An empty field drops the chosen sort; the order value beside it carries no meaning then, and
    // expected() falls back to its default order.
    QTest::newRow("back to the list's own order") << "" << 0 << "";
}

void TestStationView::sortsOnTheServer()
{
    QFETCH(QString, field);
    QFETCH(int, order);
    QFETCH(QString, sql);
    auto s = source(reports::StationView::passageQuery("所有数据", "", {}, {}, {"总收费额", "车牌号"}));
    // Sorted by another column first, so the second call has to replace that order and not add to
    // it.
    s->sort("车牌号", Qt::DescendingOrder);
    s->sort(field, Qt::SortOrder(order));
    QCOMPARE(readAll(*s, 100), expected("true", sql));
    // A field name that is not one of the list's columns is refused with core::Error.
    QVERIFY_THROWS_EXCEPTION(core::Error, s->sort("seq; DROP TABLE 数据表", Qt::AscendingOrder));
}

void TestStationView::plateSearchUsesTheTrigramIndex()
{
    const server::StationQuery q = reports::StationView::passageQuery("车牌号", "A001", {}, {}, {});
    QVERIFY2(q.materialize, qPrintable(q.select + q.params.join(',')));
    // The text is bound as typed, with the wildcards around it; the difference between upper and
    // lower case is left to the statement.
    QCOMPARE(q.params, QStringList{"%A001%"});
    // The statement the list runs can be answered from the trigram index (a small table would be
    // scanned: the plan is asked for without scans).
    server::Connection reader(m_reader);
    // The setting lasts for this connection's session only, so other connections plan as usual.
    reader.exec("SET enable_seqscan = off");
    const server::Result plan = reader.exec("EXPLAIN " + q.select, q.params);
    QStringList lines;
    for (int i = 0; i < plan.rows(); ++i)
        lines << plan.value(i);
    QVERIFY2(lines.join('\n').contains("数据表_车牌号_trgm"), qPrintable(lines.join('\n')));
    // A bound value stays a value.
    auto s = source(reports::StationView::passageQuery("车牌号", "'; DROP TABLE 数据表; --", {}, {}, {}));
    // The quote and the semicolon are just characters to look for in a plate; no plate has them,
    // so the count is 0 and no error is raised.
    QCOMPARE(s->rowCount(), 0);
}

// Builds the data list page for an operator of the given role on lane 1. Call it once in a test,
// after init(): a second call would replace the session while the earlier page, built on the old
// one, still exists.
void TestStationView::makePage(const QString& role)
{
    m_session = std::make_unique<store::Session>();
    m_session->ConnectionString = m_station->connectionString();
    m_session->pointQueriesAt(m_session->ConnectionString);
    m_session->op.OperatorName = role;
    m_session->op.OperatorRole = role;
    m_session->Lane = 1;
    m_page = std::make_unique<DataListPage>(*m_session);
    m_page->mainWindowShown();
    // Given last, after the role is set in the session, since whether the station switch appears
    // depends on that role.
    m_page->setStationView(m_view.get());
}

void TestStationView::switchIsForAdministratorsOnly_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("switchShown");
    QTest::newRow("管理员") << "管理员" << true;
    QTest::newRow("操作员") << "操作员" << false;
}

void TestStationView::switchIsForAdministratorsOnly()
{
    QFETCH(QString, role);
    QFETCH(bool, switchShown);
    makePage(role);
    SettlementRecordsPage settlements(*m_session);
    settlements.setStationView(m_view.get());
    DutyRecordsPage duties(*m_session);
    duties.setStationView(m_view.get());
    for (const auto& [page, name] : {std::pair<QWidget*, const char*>{m_page.get(), "ComboBox2"},
                                     {&settlements, "ComboBox6"},
                                     {&duties, "ComboBox8"}}) {
        QComboBox* box = child<QComboBox>(*page, name);
        // isHidden() and not isVisible(): these pages are never put on screen, so isVisible()
        // would be false for administrators too.
        QCOMPARE(!box->isHidden(), switchShown);
        if (switchShown)
            QCOMPARE(box->count(), 2);
    }
    // A clerk's list is the lane's, the serial with its lane.
    m_page->SpeedButton2Click();
    QVERIFY(!m_page->showsStation());
    grid::DataGrid* g = child<grid::DataGrid>(*m_page, "DBGrid2");
    // Three rows are the lane's own file; the station would give 840. Their entry times are equal,
    // so the highest serial comes first.
    QTRY_COMPARE(g->totalRowCount(), 3);
    QCOMPARE(g->displayText(0, 0), QString("1-000003"));
    if (!switchShown)
        return;

    // The administrator's settlement and duty records of the whole station.
    child<QComboBox>(settlements, "ComboBox6")->setCurrentIndex(1);
    // All clerks, because the settlements of the two lanes were made by different ones.
    child<QComboBox>(settlements, "DBComboBoxEh1")->setEditText("全部");
    settlements.mainWindowShown();
    QMetaObject::invokeMethod(child<QPushButton>(settlements, "FlatButton18"), "click");
    QTRY_VERIFY2(settlements.grid()->totalRowCount() == 8,
                 qPrintable(child<QLabel>(settlements, "Label32")->text()));
    // 1004 of lane 1 plus 1008 of lane 2; a list of one lane would show one of those.
    QCOMPARE(settlements.grid()->footerText(settlements.grid()->columnOf("总额")), QString("2012"));
    duties.mainWindowShown();
    child<QComboBox>(duties, "ComboBox8")->setCurrentIndex(1);
    QTRY_COMPARE(duties.grid()->totalRowCount(), 8);
    // The latest shift comes first: lane 2's fourth is on 6 May, lane 1's on 5 May.
    QCOMPARE(duties.grid()->displayText(0, 0), QString("2-000004"));
}

void TestStationView::dataListShowsTheStation()
{
    makePage("管理员");
    grid::DataGrid* g = child<grid::DataGrid>(*m_page, "DBGrid2");
    // The criterion is chosen before the switch, because switching to the station reads the list
    // immediately.
    child<QComboBox>(*m_page, "ComboBox3")->setCurrentText("所有数据");
    child<QComboBox>(*m_page, "ComboBox2")->setCurrentIndex(1); // 全站: the list is read at once
    QVERIFY(m_page->showsStation());
    // The count is what tells the two lists apart: the first row reads 1-000003 in both, here
    // because passages without an entry time lead the order.
    QTRY_COMPARE(g->totalRowCount(), 2 * kPerLane);
    const QStringList want = expected("true");
    QCOMPARE(g->displayText(0, 0), want.first().section(' ', 0, 0));
    const server::Result sum = m_admin->exec("SELECT sum(总收费额) FROM 数据表");
    QCOMPARE(g->footerText(g->columnOf("总收费额")), core::fmt::number(sum.real(0, 0)));
    QCOMPARE(child<QLabel>(*m_page, "Label30")->text(), QString("记录总数[ %1 ]").arg(2 * kPerLane));
    // The rows of other lanes are not this lane's to change.
    g->setCurrentRowIndex(0);
    child<QAction>(*m_page, "N14")->trigger();
    QCOMPARE(ui::Dialogs::lastText(), QString("全站数据只供查看：请在该车道本机上更正或删除。"));
    // Neither side may lose a row: not the server, and not the lane's own file, where a passage
    // with the same serial exists.
    QCOMPARE(m_admin->exec("SELECT count(*) FROM 数据表").number(0), qint64(2 * kPerLane));
    QCOMPARE(m_station->scalar("select count(*) from 数据表"), QString("3"));
}

void TestStationView::dateSearchOfTheStation_data()
{
    QTest::addColumn<QString>("opener");
    QTest::addColumn<QString>("sql");
    // Both midnights are inside the range. Entries at 2 May 00:00 are passages 64 and 65 and those
    // at 4 May 00:00 are 256 and 257, so each lane gives 194 rows and the list 388.
    QTest::newRow("综合查询: the passages of the days")
        << "FlatButton14"
        << "SELECT lane, id, 总收费额 FROM 数据表 WHERE 进入时间 >= '2024-05-02' AND 进入时间 <= "
           "'2024-05-04' "
           "ORDER BY 进入时间 DESC, lane DESC, id DESC";
    // Each lane has one clerk, so there are two groups of 194 passages.
    QTest::newRow("收费统计表: by clerk") << "N19"
                                          << "SELECT 操作员, count(*), sum(总收费额) FROM 数据表 WHERE "
                                             "进入时间 >= '2024-05-02' AND 进入时间 <= "
                                             "'2024-05-04' GROUP BY 1 ORDER BY 1";
}

void TestStationView::dateSearchOfTheStation()
{
    QFETCH(QString, opener);
    QFETCH(QString, sql);
    makePage("管理员");
    // Both windows are built on the page's session before the opener is used; the page opens the
    // dialog without being given it.
    TPubDateSearch dialog(*m_session);
    TShowSQLTable result(*m_session);
    child<QComboBox>(*m_page, "ComboBox2")->setCurrentIndex(1);
    // The name decides the way in: names starting with N are menu actions and are triggered, the
    // rest are buttons and are clicked.
    if (opener.startsWith("N"))
        child<QAction>(*m_page, qPrintable(opener))->trigger();
    else
        QTest::mouseClick(child<QPushButton>(*m_page, qPrintable(opener)), Qt::LeftButton);
    QVERIFY(dialog.isVisible());
    child<QDateEdit>(dialog, "RzDateTimeEdit1")->setDate(QDate(2024, 5, 2));
    child<QDateEdit>(dialog, "RzDateTimeEdit2")->setDate(QDate(2024, 5, 4));
    QTest::mouseClick(child<QPushButton>(dialog, "FlatButton89"), Qt::LeftButton);
    grid::DataGrid* g = result.grid();
    const server::Result r = m_admin->exec(sql);
    // At least two rows, so that the order is really tested and not only the content.
    QVERIFY(r.rows() >= 2);
    QTRY_COMPARE(g->totalRowCount(), r.rows());
    QVERIFY(result.title().startsWith(" 全站 "));
    QStringList want, got;
    double sum = 0;
    const bool list = opener == QLatin1String("FlatButton14");
    for (int i = 0; i < r.rows(); ++i) {
        // For the list the first column is the serial with its lane, for the grouped result the
        // clerk's name; the third column is the amount in both statements.
        want << (list ? server::laneSerial(int(r.number(i, 0)), r.number(i, 1)) : r.value(i, 0));
        sum += r.real(i, 2);
        got << g->displayText(i, 0);
    }
    QCOMPARE(got, want);
    QCOMPARE(g->footerText(g->columnOf(list ? "总收费额" : "金额")), core::fmt::number(sum));
    QCOMPARE(g->footerText(0), QString("合计："));
    QVERIFY(ui::Dialogs::shownTexts().isEmpty());

    // Back on the lane: the same dialog reads the lane's own file.
    child<QComboBox>(*m_page, "ComboBox2")->setCurrentIndex(0);
    // After the grouped opener this also shows that the plain list replaces the grouping set
    // before.
    QTest::mouseClick(child<QPushButton>(*m_page, "FlatButton14"), Qt::LeftButton);
    QTest::mouseClick(child<QPushButton>(dialog, "FlatButton89"), Qt::LeftButton);
    QVERIFY(!result.title().contains("全站"));
    // The days set above still apply. With the dialog's usual month range the three passages of 14
    // May would have been found.
    QCOMPARE(g->totalRowCount(), 0); // this lane's passages are of 2024-05-14
}

void TestStationView::chartsOfTheStation_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QDate>("today");
    // Counts over all passages: 280 of 货车 and 560 of 小型客车, as every third one is a 货车.
    QTest::newRow("车辆类型") << 0 << "SELECT 车辆类型, count(*) FROM 数据表 GROUP BY 1 ORDER BY 1"
                              << QDate(2024, 5, 15);
    // Five days ending today, 30 April to 4 May. Entries begin on 1 May, so 30 April has no group
    // and four are expected.
    QTest::newRow("近日销售额")
        << 2
        << "SELECT to_char(进入时间, 'YYYY-MM-DD'), sum(总收费额) FROM 数据表 WHERE 进入时间 >= "
           "'2024-04-30' AND 进入时间 < '2024-05-05' GROUP BY 1 ORDER BY 1"
        << QDate(2024, 5, 4);
}

void TestStationView::chartsOfTheStation()
{
    QFETCH(int, kind);
    QFETCH(QString, sql);
    QFETCH(QDate, today);
    // Moved before the page is built, because the recent days are counted back from the clock. At
    // kNow they would hold no passages at all. init() puts the time back for the next test.
    m_clock.setTime(QDateTime(today, QTime(10, 0)));
    makePage("管理员");
    ChartPage page(*m_session);
    page.setStationView(m_view.get());
    child<QComboBox>(page, "ComboBox4")->setCurrentIndex(1);
    child<QComboBox>(page, "ComboBox5")->setCurrentIndex(kind);
    page.SpeedButton1Click();
    const server::Result r = m_admin->exec(sql);
    QStringList want, got;
    for (int i = 0; i < r.rows(); ++i)
        want << r.value(i, 0) + QLatin1Char('=') + QString::number(r.real(i, 1));
    QVERIFY(want.size() >= 2);
    // Waits until the chart has data, then compares labels, values and order together.
    QTRY_VERIFY(!page.chart()->data().isEmpty());
    for (const store::StatisticsGroup& g : page.chart()->data())
        got << g.label + QLatin1Char('=') + QString::number(g.value);
    QCOMPARE(got, want);
}

// Declared last among the tests, so stopping the server does not disturb the others.
void TestStationView::serverAwayIsSaidAndTheLaneViewWorks()
{
    makePage("管理员");
    grid::DataGrid* g = child<grid::DataGrid>(*m_page, "DBGrid2");
    QLabel* message = child<QLabel>(*m_page, "Label31");
    child<QComboBox>(*m_page, "ComboBox3")->setCurrentText("所有数据");
    // Stopped before the switch is turned, so the failure is met when the station list is first
    // read. This also cuts m_admin's connection, which is not used again below.
    m_pg->stop(true);
    child<QComboBox>(*m_page, "ComboBox2")->setCurrentIndex(1);
    QTRY_VERIFY(!message->isHidden());
    QVERIFY2(message->text().startsWith("站点服务器暂时无法读取，全站数据不能显示；本车道数据照常可查。"),
             qPrintable(message->text()));
    QVERIFY(!message->text().contains(kReaderPassword));
    // No rows may remain that could pass for the station's.
    QCOMPARE(g->totalRowCount(), 0);
    QVERIFY(ui::Dialogs::shownTexts().isEmpty()); // said in the window, not in a box

    child<QComboBox>(*m_page, "ComboBox2")->setCurrentIndex(0);
    QVERIFY(message->isHidden());
    // Checked without waiting: the lane's list is read by the switch itself and does not need the
    // server.
    QCOMPARE(g->totalRowCount(), 3);
    QCOMPARE(g->displayText(0, 0), QString("1-000003"));

    // Back: the station again.
    m_pg->start();
    child<QComboBox>(*m_page, "ComboBox2")->setCurrentIndex(1);
    QTRY_COMPARE(g->totalRowCount(), 2 * kPerLane);
    QVERIFY(message->isHidden());
}

QTEST_MAIN(TestStationView)
#include "test_stationview.moc"
