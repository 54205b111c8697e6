/*
 * Builds a small, fully known station for the web tests: a PostgreSQL server with the schema, two
 * lanes, accounts, three days of passages with shifts and settlements, and a running web server on
 * top. Passages, shifts and settlements take the path of lane data: each row becomes a JSON
 * change, and a batch of them is applied over that lane's own connection. The sequence and ID
 * counters per lane carry on after construction, so passages sent later by a test continue the
 * numbering. The application clock is replaced for as long as the fixture exists.
 */
#include "webfixture.h"

#include "server/batch.h"
#include "server/schema.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <sodium.h>

// Passages, shifts and settlements are dated relative to this day. The browser test also writes
// 2024-05-03 out in its SQL and in its live passage, so a change here has to be made there too.
const QDate WebFixture::kToday(2024, 5, 3);
const QString WebFixture::kAdmin = QStringLiteral("管理员");
const QString WebFixture::kAdminPassword = QStringLiteral("海港2024");
const QString WebFixture::kClerk = QStringLiteral("张三");
const QString WebFixture::kClerkPassword = QStringLiteral("clerk-pw");

namespace {

// Packs one inserted row as a compact JSON object with its sequence number, table, ID and field
// values. The numbers pass through double, which is exact for integers up to 2^53.
QByteArray changeOf(qint64 seq, const QString& table, qint64 id, const QJsonObject& row)
{
    const QJsonObject c{{QStringLiteral("s"), double(seq)},
                        {QStringLiteral("t"), table},
                        {QStringLiteral("i"), double(id)},
                        {QStringLiteral("o"), QStringLiteral("I")},
                        {QStringLiteral("r"), row}};
    return QJsonDocument(c).toJson(QJsonDocument::Compact);
}

} // namespace

// Noon lies after all the passages the constructor creates, so none of them is in the future.
QDateTime WebFixture::FixedClock::currentDateTime() const
{
    return QDateTime(kToday, QTime(12, 0));
}

WebFixture::WebFixture(const QString& certificate, const QString& key)
{
    // Returns 1 when the library is already initialised, so a second fixture in one process
    // passes; only a negative value is a failure.
    if (sodium_init() < 0)
        qFatal("sodium_init failed");
    // Installed before the web server starts. The clock is a member, so the destructor must take
    // the pointer out again.
    core::Clock::setInstance(&m_clock);
    m_pg = std::make_unique<testsupport::PgServer>();
    m_admin = std::make_unique<server::Connection>(m_pg->admin());
    server::Schema::init(*m_admin);
    // The lane is added before its connection is opened, because that connection logs in under the
    // lane's role with the password given here.
    for (int lane : {1, 2}) {
        server::Schema::addLane(*m_admin, lane, QStringLiteral("lane-%1").arg(lane));
        m_lanes[lane] = std::make_unique<server::Connection>(
            m_pg->tcp(server::Schema::laneRole(lane), QStringLiteral("lane-%1").arg(lane)));
    }
    server::Schema::addReader(*m_admin, QStringLiteral("wharftoll_web"), QStringLiteral("reader-pw"));
    // The accounts as the administrator sets them on the server (a second time: a new password), and
    // one that never got a password.
    server::Schema::setAccount(*m_admin, kAdmin, QStringLiteral("管理员"), QStringLiteral("first"));
    server::Schema::setAccount(*m_admin, kAdmin, QStringLiteral("管理员"), kAdminPassword);
    server::Schema::setAccount(*m_admin, kClerk, QStringLiteral("操作员"), kClerkPassword);
    m_admin->exec(QStringLiteral("INSERT INTO 登陆表 (帐号, 密码, 权限) VALUES ('新人', '', '管理员')"));

    // Lane 1: 张三 on duty since this morning, yesterday's shift settled. Lane 2: closed, its shift settled.
    const QStringList plates{QStringLiteral("粤B66666"), QStringLiteral("粤A12345"),
                             QStringLiteral("浙C0_%1"), QStringLiteral("湘D88888"),
                             QStringLiteral("粤B12121")};
    const QStringList types{QStringLiteral("小车"), QStringLiteral("大货车"), QStringLiteral("客车")};
    for (int lane : {1, 2}) {
        QList<QByteArray> changes;
        for (int i = 0; i < 60; ++i) {
            // Spreads the rows over three days: i = 0 is today, 1 yesterday, 2 the day before,
            // then again, which gives 20 per day and lane.
            const QDate day = kToday.addDays(-(i % 3));
            // Steps of 97 seconds plus 13 per lane keep the entry times distinct, so sorting by
            // time has no ties. For i = 57 in lane 2 that is 5529 + 26 = 5555 seconds after seven,
            // 08:32:35.
            const QString time = QDateTime(day, QTime(7, 0).addSecs(i * 97 + lane * 13))
                                     .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // Counted per lane, so both lanes use the same IDs and a passage is identified only by
            // lane and ID together.
            const qint64 id = ++m_nextId[lane];
            changes << changeOf(
                ++m_seq[lane], QStringLiteral("数据表"), id,
                QJsonObject{{QStringLiteral("id"), double(id)},
                            {QStringLiteral("车牌号"), plates.at(i % plates.size())},
                            {QStringLiteral("ID卡号"), i % 7 == 0 ? QStringLiteral("99000001") : QString()},
                            {QStringLiteral("车辆类型"), types.at(i % types.size())},
                            {QStringLiteral("车型费用"), 10 + i % 5},
                            {QStringLiteral("超重费用"), i % 4 == 0 ? 5 : 0},
                            {QStringLiteral("总收费额"), 10 + i % 5 + (i % 4 == 0 ? 5 : 0)},
                            {QStringLiteral("进入时间"), time},
                            {QStringLiteral("操作员"), lane == 1 ? kClerk : kAdmin}});
        }
        // The same clerk as on the lane's passages; the browser test matches 操作员 with 结算员 when it
        // counts a shift.
        const QString clerk = lane == 1 ? kClerk : kAdmin;
        const QString yesterday = kToday.addDays(-1).toString(QStringLiteral("yyyy-MM-dd"));
        const QString before = kToday.addDays(-2).toString(QStringLiteral("yyyy-MM-dd"));
        changes << changeOf(
            ++m_seq[lane], QStringLiteral("上班表"), 1,
            QJsonObject{{QStringLiteral("编号"), 1},
                        {QStringLiteral("操作员"), clerk},
                        {QStringLiteral("上班时间"), before + QStringLiteral(" 06:00:00")},
                        {QStringLiteral("下班时间"), yesterday + QStringLiteral(" 23:59:00")}});
        // The 40 passages are those with i % 3 equal to 1 or 2, the two days the period covers.
        changes << changeOf(++m_seq[lane], QStringLiteral("结算表"), 1,
                            QJsonObject{{QStringLiteral("编号"), 1},
                                        {QStringLiteral("时间"), yesterday + QStringLiteral(" 23:59:00")},
                                        {QStringLiteral("结算员"), clerk},
                                        {QStringLiteral("起时"), before + QStringLiteral(" 06:00:00")},
                                        {QStringLiteral("止时"), yesterday + QStringLiteral(" 23:59:00")},
                                        {QStringLiteral("收费次数"), 40},
                                        {QStringLiteral("总额"), 500}});
        // This shift has no 下班时间, which leaves lane 1 open while lane 2 stays closed. It begins at
        // 06:30, before the first passage at 07:00:13.
        if (lane == 1) {
            changes << changeOf(
                ++m_seq[lane], QStringLiteral("上班表"), 2,
                QJsonObject{{QStringLiteral("编号"), 2},
                            {QStringLiteral("操作员"), clerk},
                            {QStringLiteral("上班时间"),
                             kToday.toString(QStringLiteral("yyyy-MM-dd")) + QStringLiteral(" 06:30:00")}});
        }
        // Lane 1 says 7 changes still wait in its outbox; lane 2 has never said.
        sendBatch(lane, changes, lane == 1 ? 7 : -1);
    }

    // Port 0 lets the system choose a free port, so tests have to ask the fixture for the real
    // one.
    m_options.port = 0;
    // The web server logs in with the reader role, not as the administrator, so the tests run with
    // that role's rights.
    m_options.database = m_pg->tcp(QStringLiteral("wharftoll_web"), QStringLiteral("reader-pw"));
    m_options.certificateFile = certificate;
    m_options.keyFile = key;
    m_web = std::make_unique<web::WebServer>(m_options);
    m_web->start();
}

// The web server goes first, while the clock and the database it uses still exist. Then the clock
// pointer is cleared, since m_clock is about to be destroyed.
WebFixture::~WebFixture()
{
    m_web.reset();
    core::Clock::setInstance(nullptr);
}

// Joins the ready-made objects into one JSON array without parsing them again; an empty list
// becomes [].
void WebFixture::sendBatch(int lane, const QList<QByteArray>& changes, qint64 pendingAfter)
{
    server::applyBatch(*m_lanes[lane], lane, "[" + changes.join(',') + "]", pendingAfter);
}

// Sends a single passage as its own batch and returns its ID. The constructor used 60 IDs per
// lane, so the first call for a lane returns 61. The operator is kClerk on either lane, and the
// fee parts and card number are left out.
qint64 WebFixture::sendPassage(int lane, const QString& plate, double total, const QString& time)
{
    const qint64 id = ++m_nextId[lane];
    sendBatch(lane, {changeOf(++m_seq[lane], QStringLiteral("数据表"), id,
                              QJsonObject{{QStringLiteral("id"), double(id)},
                                          {QStringLiteral("车牌号"), plate},
                                          {QStringLiteral("车辆类型"), QStringLiteral("小车")},
                                          {QStringLiteral("总收费额"), total},
                                          {QStringLiteral("进入时间"), time},
                                          {QStringLiteral("操作员"), kClerk}})});
    return id;
}
