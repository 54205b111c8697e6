// 冲突与拒收处理 against a real PostgreSQL 15: an administrator of a lane signs in with the server's
// administrator role and settles conflicts and quarantined changes; what the window says and what
// the server's tables hold afterwards.
#include "environment.h"
#include "grid/datagrid.h"
#include "pgserver.h"
#include "server/batch.h"
#include "server/connection.h"
#include "server/heldchanges.h"
#include "server/schema.h"
#include "shell/tconflictform.h"
#include "store/config.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

using testsupport::child;

namespace {

// station_admin is spelled out again in the expected texts of the window's label and of
// resolved_by, so a change here must be made there too.
const QString kAdmin = QStringLiteral("station_admin");
const QString kAdminPassword = QStringLiteral("admin-secret");
// One password serves every lane: newLane() creates the role with it and laneConnection() signs in
// with it.
const QString kLanePassword = QStringLiteral("lane-secret");

// Sequence and row id are separate so that a test can make them disagree: passage(3, 1, ...) is
// the third change but names row 1 again. The time goes in as plain text, so even a day that does
// not exist reaches the server.
QByteArray passage(qint64 seq, qint64 id, const QString& plate, double fee,
                   const QString& time = QStringLiteral("2024-05-03 09:00:00"))
{
    return QStringLiteral(
               R"({"s":%1,"t":"数据表","i":%2,"o":"I","r":{"id":%2,"车牌号":"%3","总收费额":%4,"进入时间":"%5"}})")
        .arg(seq)
        .arg(id)
        .arg(plate)
        .arg(fee)
        .arg(time)
        .toUtf8();
}

// The sequence number serves as row id and 编号 too, so only the card number can clash between two
// lanes.
QByteArray card(qint64 seq, const QString& number)
{
    return QStringLiteral(R"({"s":%1,"t":"月卡表","i":%1,"o":"I","r":{"编号":%1,"卡号":"%2","月费":300}})")
        .arg(seq)
        .arg(number)
        .toUtf8();
}

QByteArray batch(const QList<QByteArray>& changes)
{
    QByteArray b = "[";
    // A size above 1 means that something already follows the opening bracket, so the first change
    // gets no comma; an empty list gives "[]".
    for (const QByteArray& c : changes)
        b += (b.size() > 1 ? "," : "") + c;
    return b + "]";
}

// The row of the grid whose `field` is `value`, or -1.
int rowOf(grid::DataGrid* g, const QString& field, const QVariant& value)
{
    for (int i = 0; i < g->totalRowCount(); ++i) {
        // The search moves the grid's current row and leaves it on the match. Callers rely on
        // this: they read currentRow() or click a button straight after. Values are compared as
        // text, so the lane number 3 matches "3".
        g->setCurrentRowIndex(i);
        if (g->currentRow().value(field).toString() == value.toString())
            return i;
    }
    return -1;
}

} // namespace

// One server lives through all the tests, while station, session and window are made anew for
// each. Rows stay on the server from test to test, so each test works on lanes of its own and
// filters its queries by lane.
class TestConflictForm : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs initTestCase() once, but init() and cleanup() around every test and every data
    // row of conflictSettled().
    void initTestCase();
    void init();
    void cleanup();
    void signInIsTheServersAdministratorOnly();
    void conflictSettled_data();
    void conflictSettled();
    void quarantinedChangeRetriedAndDiscarded();

private:
    int newLane();
    // The lane's own connection to the server, as its uploader signs in.
    server::Connection laneConnection(int lane);
    // A lane with one conflict of the kind; returns the lane.
    int conflictOf(const QString& kind);
    void signIn(const QString& role, const QString& password);
    QString serverValue(const QString& sql, const QStringList& params = {});

    // Declared before m_admin, because members are destroyed in reverse order: the connection
    // closes before its server goes.
    std::unique_ptr<testsupport::PgServer> m_pg;
    std::unique_ptr<server::Connection> m_admin;
    // Not reset between tests, since the lanes already added stay on the server.
    int m_lanes = 0;
    std::unique_ptr<testsupport::Environment> m_env;
    std::unique_ptr<testsupport::TestStation> m_station;
    std::unique_ptr<store::Session> m_session;
    std::unique_ptr<TConflictForm> m_form;
};

void TestConflictForm::initTestCase()
{
    m_pg = std::make_unique<testsupport::PgServer>();
    // The tests' own connection, apart from the one the window opens as kAdmin; it prepares the
    // server and checks the outcome.
    m_admin = std::make_unique<server::Connection>(m_pg->admin());
    server::Schema::init(*m_admin);
    server::Schema::addAdmin(*m_admin, kAdmin, kAdminPassword);
}

void TestConflictForm::init()
{
    m_env = std::make_unique<testsupport::Environment>();
    m_station = std::make_unique<testsupport::TestStation>();
    // This lane's start-up settings name the server; the administrator's role is typed, not stored.
    QFile ini(store::Config::filePath());
    // Appended, so the settings already in the file stay; the newline that opens the text keeps
    // [server] on a line of its own.
    QVERIFY(ini.open(QIODevice::Append));
    ini.write(
        QStringLiteral("\n[server]\nLane=1\nHost=127.0.0.1\nPort=%1\nDatabase=wharftoll\nSslMode=disable\n")
            .arg(m_pg->port())
            .toUtf8());
    // Closing flushes the settings to disk before the session and the window are made.
    ini.close();
    m_session = std::make_unique<store::Session>();
    // This is the program's account, not the server's role; conflictSettled() expects it in
    // resolved_account, beside station_admin in resolved_by.
    m_session->op = {QStringLiteral("管理员"), QString(), QStringLiteral("管理员"), QString()};
    m_form = std::make_unique<TConflictForm>(*m_session);
}

void TestConflictForm::cleanup()
{
    // Taken down in the reverse order of init(): the window was built on *m_session and must go
    // before it.
    m_form.reset();
    m_session.reset();
    m_station.reset();
    m_env.reset();
}

int TestConflictForm::newLane()
{
    const int lane = ++m_lanes;
    server::Schema::addLane(*m_admin, lane, kLanePassword);
    return lane;
}

server::Connection TestConflictForm::laneConnection(int lane)
{
    // Works only for a lane that newLane() has added, as the role and its password come from
    // there.
    return server::Connection(m_pg->tcp(server::Schema::laneRole(lane), kLanePassword));
}

QString TestConflictForm::serverValue(const QString& sql, const QStringList& params)
{
    // Asks through m_admin, so the answer is what the tables hold, whatever the window shows or
    // whoever is signed in there.
    return m_admin->exec(sql, params).value(0);
}

int TestConflictForm::conflictOf(const QString& kind)
{
    const int lane = newLane();
    server::Connection conn = laneConnection(lane);
    // Lane 3 gives 浙A03 and so plates such as 浙A03001. The lane keeps plates and card numbers
    // apart between lanes; the last three digits are what conflictSettled() compares.
    const QString plate = QStringLiteral("浙A%1").arg(lane, 2, 10, QLatin1Char('0'));
    // Every kind starts from the same state: changes 1 and 2 applied as rows 1 and 2.
    server::applyBatch(conn, lane,
                       batch({passage(1, 1, plate + "001", 10), passage(2, 2, plate + "002", 20)}));
    // A new change 3 claims row 1, which change 1 already filled. The next kind sends change 2
    // again with another plate and fee, and the gap jumps from change 2 to 7, leaving out 3 to 6.
    if (kind == QLatin1String("id-reused"))
        server::applyBatch(conn, lane, batch({passage(3, 1, plate + "999", 99)}));
    else if (kind == QLatin1String("resent-different"))
        server::applyBatch(conn, lane, batch({passage(2, 2, plate + "999", 99)}));
    else if (kind == QLatin1String("gap"))
        server::applyBatch(conn, lane, batch({passage(7, 7, plate + "007", 7)}));
    else if (kind == QLatin1String("card-number")) {
        // The other lane delivers the card first, so the conflict arises with the second batch and
        // belongs to the lane returned.
        const int other = newLane();
        server::Connection first = laneConnection(other);
        server::applyBatch(first, other, batch({card(1, plate + "K")}));
        // Sequence 3 follows on from 1 and 2, so that no gap is recorded besides the card
        // conflict.
        server::applyBatch(conn, lane, batch({card(3, plate + "K")}));
    }
    return lane;
}

// A failed QCOMPARE in here returns from this helper only, so callers check connected() or the
// grid themselves.
void TestConflictForm::signIn(const QString& role, const QString& password)
{
    child<QLineEdit>(*m_form, "Edit1")->setText(role);
    child<QLineEdit>(*m_form, "Edit2")->setText(password);
    child<QPushButton>(*m_form, "FlatButton1")->click();
    // The password never stays in the window.
    QCOMPARE(child<QLineEdit>(*m_form, "Edit2")->text(), QString());
}

void TestConflictForm::signInIsTheServersAdministratorOnly()
{
    const int lane = conflictOf(QStringLiteral("id-reused"));
    QCOMPARE(m_form->objectName(), QStringLiteral("ConflictForm"));
    QCOMPARE(m_form->windowTitle(), QStringLiteral("冲突与拒收处理"));
    // Nothing before signing in.
    child<QPushButton>(*m_form, "FlatButton3")->click();
    QCOMPARE(ui::Dialogs::lastText(), QStringLiteral("请先以管理角色连接站点服务器。"));
    // A wrong password: refused by the server, not connected.
    signIn(kAdmin, QStringLiteral("wrong"));
    QVERIFY(!m_form->connected());
    QVERIFY(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error)
                .last()
                .contains(QStringLiteral("无法连接站点服务器")));
    QCOMPARE(child<QLabel>(*m_form, "Label3")->text(), QStringLiteral("未连接"));

    // The lane's own role reads its lane's conflicts but cannot settle them: the server says no.
    signIn(server::Schema::laneRole(lane), kLanePassword);
    QVERIFY(m_form->connected());
    grid::DataGrid* g = m_form->conflictGrid();
    QCOMPARE(g->totalRowCount(), 1);
    // Drops the error of the failed sign-in, so that value(0) below can only be the one this click
    // raises.
    ui::Dialogs::clear();
    ui::Dialogs::setNextInput(QString());
    child<QPushButton>(*m_form, "FlatButton4")->click();
    QVERIFY(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error)
                .value(0)
                .contains(QStringLiteral("只有站点管理员")));
    // The refusal must also hold on the server: the conflict is still open there.
    QCOMPARE(
        serverValue(QStringLiteral("SELECT count(*) FROM conflicts WHERE lane = $1 AND resolved_at IS NULL"),
                    {QString::number(lane)}),
        QStringLiteral("1"));

    // The administrator sees every lane's, and the window closing ends the session.
    signIn(kAdmin, kAdminPassword);
    QVERIFY(m_form->connected());
    QVERIFY(child<QLabel>(*m_form, "Label3")
                ->text()
                .startsWith(QStringLiteral("已连接：station_admin@127.0.0.1")));
    QVERIFY(rowOf(m_form->conflictGrid(), QStringLiteral("车道"), lane) >= 0);
    // Shown first, because hiding a window that was never visible changes nothing and would not
    // count as closing it.
    m_form->show();
    m_form->hide();
    QVERIFY(!m_form->connected());
    QCOMPARE(m_form->conflictGrid()->totalRowCount(), 0);
}

void TestConflictForm::conflictSettled_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("take");
    QTest::addColumn<bool>("answered");
    QTest::addColumn<QString>("resolution"); // on the server; empty: still open
    QTest::addColumn<QString>("plates");     // the lane's passages on the server afterwards
    QTest::addColumn<QString>("error");      // part of the error shown; empty: none
    QTest::newRow("id reused, kept") << "id-reused" << false << true << "kept"
                                     << "001,002"
                                     << "";
    // Taking the arrived content overwrites row 1, so 001 becomes 999; ordered by ID the lane
    // reads 999,002.
    QTest::newRow("id reused, taken") << "id-reused" << true << true << "taken"
                                      << "999,002"
                                      << "";
    QTest::newRow("resent with another content, kept") << "resent-different" << false << true << "kept"
                                                       << "001,002"
                                                       << "";
    QTest::newRow("resent with another content, taken") << "resent-different" << true << true << "taken"
                                                        << "001,999"
                                                        << "";
    // The dispute is over a row of 月卡表, so the passages stay as they were.
    QTest::newRow("card number at two lanes, taken") << "card-number" << true << true << "taken"
                                                     << "001,002"
                                                     << "";
    // The passage after the gap is stored all the same, hence 007. No rival content arrived, so
    // taking is refused and the conflict stays open.
    QTest::newRow("gap, nothing to take") << "gap" << true << true << ""
                                          << "001,002,007"
                                          << "只能保留服务器版本";
    QTest::newRow("gap, acknowledged") << "gap" << false << true << "kept"
                                       << "001,002,007"
                                       << "";
    // A note is supplied but the prompt is cancelled, so neither a change nor an error may follow.
    QTest::newRow("cancelled: nothing done") << "id-reused" << true << false << ""
                                             << "001,002"
                                             << "";
}

void TestConflictForm::conflictSettled()
{
    QFETCH(QString, kind);
    QFETCH(bool, take);
    QFETCH(bool, answered);
    QFETCH(QString, resolution);
    QFETCH(QString, plates);
    QFETCH(QString, error);
    const int lane = conflictOf(kind);
    const QString l = QString::number(lane);
    signIn(kAdmin, kAdminPassword);
    grid::DataGrid* g = m_form->conflictGrid();
    // This also selects the conflict that the button below will act on.
    const int row = rowOf(g, QStringLiteral("车道"), lane);
    QVERIFY(row >= 0);
    QCOMPARE(g->currentRow().value(QStringLiteral("类别")).toString(), server::HeldChanges::kindText(kind));
    QVERIFY(g->currentRow().value(QStringLiteral("处理")).toString().isEmpty());
    // Only the two kinds left here carry a rival passage with plate 999 to compare.
    if (kind != QLatin1String("gap") && kind != QLatin1String("card-number")) {
        // Both sides, the columns that differ marked.
        QVERIFY(g->currentRow().value(QStringLiteral("到达内容")).toString().contains(QStringLiteral("999")));
        QVERIFY(
            child<QPlainTextEdit>(*m_form, "Memo1")->toPlainText().contains(QStringLiteral("＊车牌号：")));
        QVERIFY(child<QPlainTextEdit>(*m_form, "Memo2")->toPlainText().contains(QStringLiteral("999")));
    }
    ui::Dialogs::clear();
    ui::Dialogs::setNextInput(QStringLiteral("核对过车道记录"), answered);
    // FlatButton4 takes the arrived content, FlatButton3 keeps the server's.
    child<QPushButton>(*m_form, take ? "FlatButton4" : "FlatButton3")->click();
    const QStringList errors = ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
    if (error.isEmpty())
        QCOMPARE(errors, QStringList());
    else
        QVERIFY(errors.value(0).contains(error));

    // Plates 浙A03001 and 浙A03002 come back as "001,002", in ID order so that the text is
    // predictable.
    QCOMPARE(serverValue(QStringLiteral(
                             "SELECT coalesce(string_agg(right(车牌号, 3), ',' ORDER BY ID), '') FROM 数据表 "
                             "WHERE lane = $1"),
                         {l}),
             plates);
    // An open conflict has nulls in these columns; coalesce turns them into the empty text the
    // data rows use for "still open".
    const server::Result held = m_admin->exec(
        QStringLiteral(
            "SELECT coalesce(resolution, ''), coalesce(resolved_by, ''), coalesce(resolved_account, ''), "
            "coalesce(note, '') FROM conflicts WHERE lane = $1 AND kind = $2"),
        {l, kind});
    QCOMPARE(held.value(0, 0), resolution);
    if (!resolution.isEmpty()) {
        // In order: the server role that signed in, the program's account, and the note typed at
        // the prompt.
        QCOMPARE(held.value(0, 1) + "/" + held.value(0, 2) + "/" + held.value(0, 3),
                 QStringLiteral("station_admin/管理员/核对过车道记录"));
        // Gone from the open list, kept in the history with who and when.
        QCOMPARE(rowOf(g, QStringLiteral("车道"), lane), -1);
        child<QCheckBox>(*m_form, "CheckBox1")->setChecked(true);
        // Besides finding the row in the history, this makes it current for the two checks that
        // follow.
        QVERIFY(rowOf(g, QStringLiteral("车道"), lane) >= 0);
        QCOMPARE(g->currentRow().value(QStringLiteral("状态")).toString(), QStringLiteral("已处理"));
        QVERIFY(g->currentRow()
                    .value(QStringLiteral("处理"))
                    .toString()
                    .contains(QStringLiteral("管理员（station_admin，")));
    } else {
        QVERIFY(rowOf(g, QStringLiteral("车道"), lane) >= 0);
    }
}

void TestConflictForm::quarantinedChangeRetriedAndDiscarded()
{
    const int lane = newLane();
    const QString l = QString::number(lane);
    // The limit makes the server refuse the fee of 1500. NOT VALID spares the rows already stored
    // from the check; new ones are still tested.
    m_admin->exec(
        QStringLiteral("ALTER TABLE 数据表 ADD CONSTRAINT fee_limit CHECK (总收费额 < 1000) NOT VALID"));
    server::Connection conn = laneConnection(lane);
    // Two changes refused for different reasons: a fee over the limit, which can be mended on the
    // server, and 30 February, which cannot.
    server::applyBatch(
        conn, lane,
        batch({passage(1, 1, "浙Q001", 1500), passage(2, 2, "浙Q002", 20, "2024-02-30 10:00:00")}));
    signIn(kAdmin, kAdminPassword);
    QVERIFY(child<QTabWidget>(*m_form, "PageControl1")->tabText(1).startsWith(QStringLiteral("拒收记录（")));
    grid::DataGrid* g = m_form->quarantineGrid();
    // The administrator sees every lane's quarantine, so this count holds only while the other
    // tests leave nothing there.
    QCOMPARE(g->totalRowCount(), 2);

    // Retried before the cause is mended: still refused, and said so.
    QVERIFY(rowOf(g, QStringLiteral("行号"), 1) >= 0);
    QCOMPARE(g->currentRow().value(QStringLiteral("操作")).toString(), QStringLiteral("新增"));
    child<QPushButton>(*m_form, "FlatButton5")->click();
    QVERIFY(ui::Dialogs::lastText().startsWith(QStringLiteral("站点服务器仍然拒收")));
    // Looked up again, so that the retry count is read from this row and the next retry acts on
    // it.
    QVERIFY(rowOf(g, QStringLiteral("行号"), 1) >= 0);
    QCOMPARE(g->currentRow().value(QStringLiteral("重试")).toInt(), 1);
    // The cause mended: applied.
    m_admin->exec(QStringLiteral("ALTER TABLE 数据表 DROP CONSTRAINT fee_limit"));
    child<QPushButton>(*m_form, "FlatButton5")->click();
    QVERIFY(ui::Dialogs::lastText().contains(QStringLiteral("已重新写入站点服务器")));
    QCOMPARE(serverValue(QStringLiteral("SELECT 总收费额 FROM 数据表 WHERE lane = $1 AND ID = 1"), {l}),
             QStringLiteral("1500"));

    // The date no calendar has: discarded, with a reason; without one nothing happens.
    QCOMPARE(g->totalRowCount(), 1);
    g->setCurrentRowIndex(0);
    QVERIFY(child<QPlainTextEdit>(*m_form, "Memo3")->toPlainText().contains(QStringLiteral("浙Q002")));
    // Blanks alone count as no reason, and the change must stay in the list.
    ui::Dialogs::setNextInput(QStringLiteral("   "));
    child<QPushButton>(*m_form, "FlatButton6")->click();
    QCOMPARE(ui::Dialogs::lastText(), QStringLiteral("请写明作废的原因。"));
    QCOMPARE(g->totalRowCount(), 1);
    ui::Dialogs::setNextInput(QStringLiteral("日期有误，车道已重登"));
    child<QPushButton>(*m_form, "FlatButton6")->click();
    QCOMPARE(g->totalRowCount(), 0);
    // Earlier tests leave some conflicts open, so their number is asked of the server; the
    // quarantine must be down to 0.
    QCOMPARE(
        child<QLabel>(*m_form, "Label7")->text(),
        QStringLiteral("待处理：冲突 %1 条，拒收 0 条。")
            .arg(serverValue(QStringLiteral("SELECT count(*) FROM conflicts WHERE resolved_at IS NULL"))));
    // The retried change has no note, and joining a null would make its whole entry null, which
    // string_agg skips; coalesce keeps it as "applied:".
    QCOMPARE(
        serverValue(
            QStringLiteral("SELECT string_agg(resolution || ':' || coalesce(note, ''), ',' ORDER BY row_id) "
                           "FROM quarantine WHERE lane = $1"),
            {l}),
        QStringLiteral("applied:,discarded:日期有误，车道已重登"));
    child<QCheckBox>(*m_form, "CheckBox1")->setChecked(true);
    QCOMPARE(g->totalRowCount(), 2);
    // The refused retry and the missing reason were both reported, but neither may appear as an
    // Error dialog.
    QCOMPARE(ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error), QStringList());
}

QTEST_MAIN(TestConflictForm)
#include "test_conflictform.moc"
