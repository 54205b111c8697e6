// The web view over HTTP against a real PostgreSQL 15: nothing reachable without an administrator's
// session, the pages' data equal to what SQL says the server holds, bad requests refused.
#include "webfixture.h"

#include "core/error.h"
#include "server/connection.h"
#include "server/error.h"
#include "server/schema.h"
#include "web/signin.h"
#include "web/svgchart.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <httplib.h>

namespace {

// Parses the body of an answer. The caller must already hold an answer, since r is dereferenced
// without a check. A body that is not JSON gives a null document, whose lookups come back empty
// and so fail the comparisons made on them.
QJsonDocument jsonOf(const httplib::Result& r)
{
    return QJsonDocument::fromJson(QByteArray::fromStdString(r->body));
}

// Builds the body of a sign-in form. Percent-encoding turns the Chinese names into UTF-8 escapes
// and keeps a '&' or '=' inside a value from splitting the form.
std::string form(const QString& account, const QString& password)
{
    // Both values go in through one arg() call, so an escape in the encoded account, such as %27
    // for a quote, is not taken for a place marker when the password is put in.
    return QStringLiteral("account=%1&password=%2")
        .arg(QString::fromLatin1(QUrl::toPercentEncoding(account)),
             QString::fromLatin1(QUrl::toPercentEncoding(password)))
        .toStdString();
}

} // namespace

// Qt Test runs the slots in the order they are declared, and a slot ending in _data supplies the
// rows of the case it is named after. The cases share one station and its data, so a case must
// leave the passages and accounts as it found them: later ones compare with fixed counts of 120
// and 3.
class TestWeb : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();

    void everyAddressNeedsASession_data();
    void everyAddressNeedsASession();
    void signIn_data();
    void signIn();
    void failedSignInsAreSlowedDown();
    void overviewShowsWhatTheServerHolds();
    void passagesShowWhatTheServerHolds_data();
    void passagesShowWhatTheServerHolds();
    void pagesFollowEachOtherWithoutGapsOrRepeats();
    void settlementShowsItsShiftsPassages();
    void chartsStateTheirRange_data();
    void chartsStateTheirRange();
    void badRequestsAreRefused_data();
    void badRequestsAreRefused();
    void tlsWhenACertificateIsConfigured();
    void theWebViewsRoleChangesNothing_data();
    void theWebViewsRoleChangesNothing();
    void accountsAreSetWithARoleAndAPassword_data();
    void accountsAreSetWithARoleAndAPassword();

private:
    // A new client for each call, so no connection or cookie carries over from one request to the
    // next.
    httplib::Client client() const;
    httplib::Headers session() const;
    std::string signInCookie(const QString& account, const QString& password);

    std::unique_ptr<WebFixture> m_station;
    // The token from initTestCase, used by session() for the whole run. A case that signs out has
    // to do it with a token of its own, as signIn() does, or the cases after it would get 401.
    std::string m_cookie;
};

httplib::Client TestWeb::client() const
{
    httplib::Client c("127.0.0.1", m_station->port());
    // Longer than the eight seconds that FailureThrottle can ask for, so a delayed answer to a
    // sign-in is not mistaken for a dead server.
    c.set_read_timeout(20, 0);
    return c;
}

httplib::Headers TestWeb::session() const
{
    return {{"Cookie", "wt_session=" + m_cookie}};
}

// Signs in over HTTP and returns the bare token, or an empty string when there is no answer or the
// status is not 200.
std::string TestWeb::signInCookie(const QString& account, const QString& password)
{
    const httplib::Result r =
        client().Post("/login", form(account, password), "application/x-www-form-urlencoded");
    if (!r || r->status != 200)
        return {};
    const std::string c = r->get_header_value("Set-Cookie");
    const std::size_t eq = c.find('='), semi = c.find(';');
    // The token lies between the first '=' and the first ';'. For "wt_session=ab12; HttpOnly", eq
    // is 10 and semi is 15, so 4 characters are taken from position 11: "ab12".
    return c.substr(eq + 1, semi - eq - 1);
}

void TestWeb::initTestCase()
{
    m_station = std::make_unique<WebFixture>();
    m_cookie = signInCookie(WebFixture::kAdmin, WebFixture::kAdminPassword);
    // Also catches a failed sign-in, which gives an empty string. A failure here makes Qt Test
    // skip all the cases, which would otherwise fail one by one for want of a session.
    QCOMPARE(m_cookie.size(), std::size_t(64));
}

void TestWeb::cleanupTestCase()
{
    m_station.reset();
}

// Runs before every data row, not just once per case. The session it opens is left unused;
// m_cookie stays the one from initTestCase.
void TestWeb::init()
{
    // A success clears the slow-down that the previous case's failures left.
    QVERIFY(!signInCookie(WebFixture::kAdmin, WebFixture::kAdminPassword).empty());
}

// Without a session a page redirects to the sign-in (303), while a data address answers 401, which
// a script can tell from real data. Every address is tried with no cookie and with a forged one.
void TestWeb::everyAddressNeedsASession_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("cookie");
    QTest::addColumn<int>("status");
    const QStringList pages{"/", "/passages", "/settlements", "/stats"};
    const QStringList data{"/api/me",
                           "/api/overview",
                           "/api/passages",
                           "/api/mark",
                           "/api/settlements",
                           "/api/settlements/1/1/passages",
                           "/api/chart/day.svg",
                           "/api/chart/types.svg"};
    for (const QString& p : pages) {
        QTest::addRow("page %s", qPrintable(p)) << p << QString() << 303;
        // 64 letters 'a' have the length and digits of a real token, so only the lookup among the
        // open sessions can refuse it. The data rows use a cookie with SQL characters instead.
        QTest::addRow("page %s, forged cookie", qPrintable(p)) << p << QString(64, QLatin1Char('a')) << 303;
    }
    for (const QString& p : data) {
        QTest::addRow("data %s", qPrintable(p)) << p << QString() << 401;
        QTest::addRow("data %s, forged cookie", qPrintable(p)) << p << QStringLiteral("x';--") << 401;
    }
    // The sign-in page and its script have to open without a session, or nobody could sign in.
    QTest::addRow("sign-in page") << "/login" << QString() << 200;
    QTest::addRow("script") << "/app.js" << QString() << 200;
    // Unknown addresses get the same answers as known ones, so somebody without a session cannot
    // find out which addresses exist.
    QTest::addRow("unknown page") << "/etc/passwd" << QString() << 303;
    QTest::addRow("unknown data") << "/api/../../etc/passwd" << QString() << 401;
}

void TestWeb::everyAddressNeedsASession()
{
    QFETCH(QString, path);
    QFETCH(QString, cookie);
    QFETCH(int, status);
    httplib::Headers h;
    // An empty column means that no Cookie header is sent at all, not a cookie with an empty
    // value.
    if (!cookie.isEmpty())
        h.emplace("Cookie", "wt_session=" + cookie.toStdString());
    const httplib::Result r = client().Get(path.toStdString(), h);
    QVERIFY(r);
    QCOMPARE(r->status, status);
    if (status == 303)
        QCOMPARE(QString::fromStdString(r->get_header_value("Location")), QStringLiteral("/login"));
    // A refusal has to say something, but the name of the card number column in its body would
    // mean that passage data came along.
    if (status == 401)
        QVERIFY(!r->body.empty() && r->body.find("ID卡号") == std::string::npos);
    // Checked on every row, so redirects and refusals must carry the header as well as the pages.
    QCOMPARE(QString::fromStdString(r->get_header_value("X-Frame-Options")), QStringLiteral("DENY"));
}

void TestWeb::signIn_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    QTest::addRow("administrator") << WebFixture::kAdmin << WebFixture::kAdminPassword << 200;
    QTest::addRow("wrong password") << WebFixture::kAdmin << QStringLiteral("海港2025") << 401;
    // 403 is for a right password on an account that is not an administrator's. With a wrong
    // password the same account gets 401, because SignIn::check looks at the role only after the
    // hash has matched.
    QTest::addRow("clerk") << WebFixture::kClerk << WebFixture::kClerkPassword << 403;
    QTest::addRow("clerk, wrong password") << WebFixture::kClerk << QStringLiteral("x") << 401;
    // An empty password must not open an account without one: SignIn::check refuses stored text
    // that does not start with $argon2 before it compares anything.
    QTest::addRow("no password set yet") << QStringLiteral("新人") << QString() << 401;
    QTest::addRow("unknown account") << QStringLiteral("李四") << QStringLiteral("x") << 401;
    QTest::addRow("empty") << QString() << QString() << 401;
    // SignIn::check binds the account as $1, so this text is looked up as a name and matches no
    // account.
    QTest::addRow("SQL in the account")
        << QStringLiteral("' OR '1'='1") << QStringLiteral("' OR '1'='1") << 401;
}

void TestWeb::signIn()
{
    QFETCH(QString, account);
    QFETCH(QString, password);
    QFETCH(int, status);
    const httplib::Result r =
        client().Post("/login", form(account, password), "application/x-www-form-urlencoded");
    QVERIFY(r);
    QCOMPARE(r->status, status);
    const QString cookie = QString::fromStdString(r->get_header_value("Set-Cookie"));
    // A refused sign-in must not hand out a cookie. The checks below hold only for the accepted
    // row.
    if (status != 200) {
        QVERIFY(cookie.isEmpty());
        return;
    }
    QVERIFY(cookie.contains(QLatin1String("; HttpOnly")));
    QVERIFY(cookie.contains(QLatin1String("; SameSite=Strict")));
    QVERIFY(!cookie.contains(QLatin1String("Secure"))); // plain HTTP here
    // The new session opens the pages.
    const std::string token =
        cookie.section(QLatin1Char('='), 1).section(QLatin1Char(';'), 0, 0).toStdString();
    const httplib::Result me = client().Get("/api/me", {{"Cookie", "wt_session=" + token}});
    QCOMPARE(me->status, 200);
    QCOMPARE(jsonOf(me)[QStringLiteral("account")].toString(), account);
    // Signing out ends it.
    client().Post("/logout", {{"Cookie", "wt_session=" + token}}, "", "text/plain");
    // The old token is sent again on purpose: the session must be gone on the server, not merely
    // the cookie in the browser.
    QCOMPARE(client().Get("/api/me", {{"Cookie", "wt_session=" + token}})->status, 401);
}

// Tests the throttle object by itself; delayFor() only computes the wait, so the case does not
// sleep.
void TestWeb::failedSignInsAreSlowedDown()
{
    web::FailureThrottle t;
    QCOMPARE(t.delayFor("10.0.0.1").count(), 0);
    QList<qint64> delays;
    for (int i = 0; i < 7; ++i) {
        t.failed("10.0.0.1");
        delays << t.delayFor("10.0.0.1").count();
    }
    // The wait is 500 ms shifted left by n - 1, with n capped at 5: the first failure gives 500,
    // the fifth 500 << 4 = 8000, and the sixth and seventh stay there.
    QCOMPARE(delays, (QList<qint64>{500, 1000, 2000, 4000, 8000, 8000, 8000}));
    // Failures are counted per address, so another client does not wait for this one's mistakes.
    QCOMPARE(t.delayFor("10.0.0.2").count(), 0);
    t.succeeded("10.0.0.1");
    QCOMPARE(t.delayFor("10.0.0.1").count(), 0);
}

void TestWeb::overviewShowsWhatTheServerHolds()
{
    const httplib::Result r = client().Get("/api/overview", session());
    QCOMPARE(r->status, 200);
    const QJsonObject o = jsonOf(r).object();
    server::Connection& db = m_station->admin();
    // The expected figures come from SQL over the administrator's connection, not from constants.
    // Ordering by lane makes row i here belong to entry i of the page's list.
    const server::Result expect =
        db.exec(QStringLiteral("SELECT lane, count(*), sum(总收费额) FROM 数据表 WHERE 进入时间::date = "
                               "'2024-05-03' GROUP BY lane ORDER BY lane"));
    const QJsonArray lanes = o[QStringLiteral("lanes")].toArray();
    // Checked before the loop, which reads exactly two entries.
    QCOMPARE(lanes.size(), 2);
    double all = 0;
    for (int i = 0; i < 2; ++i) {
        const QJsonObject l = lanes.at(i).toObject();
        QCOMPARE(l[QStringLiteral("lane")].toInt(), int(expect.number(i, 0)));
        QCOMPARE(qint64(l[QStringLiteral("passages")].toDouble()), expect.number(i, 1));
        QCOMPARE(l[QStringLiteral("takings")].toDouble(), expect.real(i, 2));
        QVERIFY(!l[QStringLiteral("lastUpload")].toString().isEmpty());
        all += expect.real(i, 2);
    }
    // QCOMPARE compares doubles with a small relative tolerance, so rounding in the sum built here
    // does not fail the case.
    QCOMPARE(o[QStringLiteral("takings")].toDouble(), all);
    // Lane 1 has 张三's open shift since 06:30; lane 2's shift is settled.
    QCOMPARE(lanes.at(0)[QStringLiteral("open")].toBool(), true);
    QCOMPARE(lanes.at(0)[QStringLiteral("clerk")].toString(), WebFixture::kClerk);
    QCOMPARE(lanes.at(0)[QStringLiteral("since")].toString(), QStringLiteral("2024-05-03 06:30:00"));
    QCOMPARE(lanes.at(1)[QStringLiteral("open")].toBool(), false);
    QCOMPARE(o[QStringLiteral("openLanes")].toInt(), 1);
    // What each lane said it still holds for the server.
    QCOMPARE(lanes.at(0)[QStringLiteral("pending")].toInt(), 7);
    QVERIFY(!lanes.at(0)[QStringLiteral("pendingAt")].toString().isEmpty());
    // isNull() is false for a missing key, so the field must be present and null. A lane that
    // reported nothing must not look like one with 0 left to send.
    QVERIFY(lanes.at(1)[QStringLiteral("pending")].isNull());
}

// Each row pairs a query string with the SQL condition that should select the same passages.
void TestWeb::passagesShowWhatTheServerHolds_data()
{
    QTest::addColumn<QString>("query");
    QTest::addColumn<QString>("where");
    QTest::addRow("everything") << ""
                                << "true";
    // Both ends of the range count: the same day as from and to gives that whole day.
    QTest::addRow("today") << "from=2024-05-03&to=2024-05-03"
                           << "进入时间::date = '2024-05-03'";
    QTest::addRow("two days") << "from=2024-05-01&to=2024-05-02"
                              << "进入时间::date BETWEEN '2024-05-01' AND '2024-05-02'";
    QTest::addRow("plate, part") << "plate=B66"
                                 << "车牌号 LIKE '%B66%'";
    QTest::addRow("plate, other case") << "plate=b1212"
                                       << "车牌号 LIKE '%B1212%'";
    // %25 is an encoded percent sign, so the server receives C0_%1 and must find the one plate
    // with exactly these characters.
    QTest::addRow("plate with underscore and percent") << "plate=C0_%251"
                                                       << "车牌号 = '浙C0_%1'";
    // In LIKE an unescaped underscore matches any character, so C0_ would also find plates with
    // something else after C0. The doubled backslash gives SQL the escape \_.
    QTest::addRow("underscore is no wildcard") << "plate=C0_"
                                               << "车牌号 LIKE '%C0\\_%'";
    QTest::addRow("percent is no wildcard") << "plate=%25"
                                            << "车牌号 LIKE '%\\%%'";
    QTest::addRow("card") << "card=9900"
                          << "ID卡号 LIKE '%9900%'";
    QTest::addRow("type") << "type=%E5%AE%A2%E8%BD%A6"
                          << "车辆类型 = '客车'";
    // The condition leaves out the upper date, so this row relies on the station holding no
    // matching passage after 2024-05-03.
    QTest::addRow("all criteria")
        << "plate=%E7%B2%A4&type=%E5%B0%8F%E8%BD%A6&from=2024-05-02&to=2024-05-03"
        << "车牌号 LIKE '%粤%' AND 车辆类型 = '小车' AND 进入时间::date >= '2024-05-02'";
    // The decoded plate is ' OR '1'='1. Pasted into the SQL it would select everything; as a plain
    // value it finds nothing.
    QTest::addRow("SQL in the plate") << "plate=%27%20OR%20%271%27%3D%271"
                                      << "false";
    QTest::addRow("nothing found") << "plate=%E4%BA%AC"
                                   << "false";
}

void TestWeb::passagesShowWhatTheServerHolds()
{
    QFETCH(QString, query);
    QFETCH(QString, where);
    // With 120 passages in the station, a limit of 200 puts the whole result on one page, so rows
    // and totals can be compared at once.
    const httplib::Result r = client().Get(("/api/passages?limit=200&" + query).toStdString(), session());
    QCOMPARE(r->status, 200);
    const QJsonObject o = jsonOf(r).object();
    // The list of lane-ID pairs checks content and order together. The condition may itself
    // contain %1, as in the underscore and percent row; arg() does not scan inserted text again,
    // so it stays as written. With a condition of false the query still returns one row, with
    // count 0, sum 0 and no list.
    const server::Result expect = m_station->admin().exec(
        QStringLiteral("SELECT count(*), coalesce(sum(总收费额), 0), string_agg(lane || '-' || ID, ',' ORDER "
                       "BY 进入时间 DESC, lane DESC, ID DESC) "
                       "FROM 数据表 WHERE %1")
            .arg(where));
    QCOMPARE(qint64(o[QStringLiteral("totals")][QStringLiteral("count")].toDouble()), expect.number(0, 0));
    QCOMPARE(o[QStringLiteral("totals")][QStringLiteral("sum")].toDouble(), expect.real(0, 1));
    QStringList keys;
    for (const QJsonValue& v : o[QStringLiteral("rows")].toArray())
        keys << QStringLiteral("%1-%2")
                    .arg(v[QStringLiteral("lane")].toInt())
                    .arg(qint64(v[QStringLiteral("id")].toDouble()));
    QCOMPARE(keys.join(QLatin1Char(',')), expect.value(0, 2));
    // The table is still all there after the SQL-looking search.
    QCOMPARE(m_station->admin().exec(QStringLiteral("SELECT count(*) FROM 数据表")).number(0), qint64(120));
}

// Walks through the passages 7 at a time, using the last row of each page as the cursor for the
// next. The 120 passages fill 17 pages and leave one row for the 18th; the 19th is empty and ends
// the loop. The bound of 20 stops a cursor that does not advance.
void TestWeb::pagesFollowEachOtherWithoutGapsOrRepeats()
{
    QStringList seen;
    std::string after;
    for (int page = 0; page < 20; ++page) {
        const httplib::Result r = client().Get("/api/passages?limit=7" + after, session());
        QCOMPARE(r->status, 200);
        const QJsonArray rows = jsonOf(r)[QStringLiteral("rows")].toArray();
        if (rows.isEmpty())
            break;
        for (const QJsonValue& v : rows)
            seen << QStringLiteral("%1-%2")
                        .arg(v[QStringLiteral("lane")].toInt())
                        .arg(qint64(v[QStringLiteral("id")].toDouble()));
        const QJsonObject last = rows.last().toObject();
        // The cursor holds all three sort keys, because passages entered at the same time are told
        // apart only by lane and ID. The time contains a space, so it is encoded.
        after =
            "&afterTime=" + QUrl::toPercentEncoding(last[QStringLiteral("time")].toString()).toStdString() +
            "&afterLane=" + std::to_string(last[QStringLiteral("lane")].toInt()) +
            "&afterId=" + std::to_string(qint64(last[QStringLiteral("id")].toDouble()));
    }
    const QString expect = m_station->admin()
                               .exec(QStringLiteral("SELECT string_agg(lane || '-' || ID, ',' ORDER BY "
                                                    "进入时间 DESC, lane DESC, ID DESC) FROM 数据表"))
                               .value(0);
    // One comparison shows a gap, a repeat and a wrong order alike.
    QCOMPARE(seen.join(QLatin1Char(',')), expect);
}

void TestWeb::settlementShowsItsShiftsPassages()
{
    const httplib::Result list = client().Get("/api/settlements?from=2024-05-01&to=2024-05-03", session());
    QCOMPARE(list->status, 200);
    const QJsonArray rows = jsonOf(list).array();
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0)[QStringLiteral("total")].toDouble(), 500.0);
    // Joining the two states checks both settlements in one comparison.
    QCOMPARE(rows.at(0)[QStringLiteral("state")].toString() + rows.at(1)[QStringLiteral("state")].toString(),
             QStringLiteral("已完整已完整"));
    // The address names the lane first, then the settlement's number within that lane.
    const httplib::Result shift = client().Get("/api/settlements/1/1/passages", session());
    QCOMPARE(shift->status, 200);
    // A shift is one clerk's passages in one lane between its start and end, both included.
    const server::Result expect = m_station->admin().exec(
        QStringLiteral("SELECT count(*) FROM 数据表 WHERE lane = 1 AND 操作员 = '张三' "
                       "AND 进入时间 BETWEEN '2024-05-01 06:00:00' AND '2024-05-02 23:59:00'"));
    QCOMPARE(qint64(jsonOf(shift).array().size()), expect.number(0));
    // Keeps the comparison above from passing with zero on both sides.
    QVERIFY(expect.number(0) > 0);
    // Another lane's settlement number shows that lane's shift, not lane 1's.
    const QJsonArray other = jsonOf(client().Get("/api/settlements/2/1/passages", session())).array();
    for (const QJsonValue& v : other)
        QCOMPARE(v[QStringLiteral("lane")].toInt(), 2);
}

// The ranges end at the station's day, 2024-05-03, and include it: 27 days from 4 April plus 3 in
// May make 30 bars, and June 2023 to May 2024 makes 12. The types chart has a bar per vehicle type
// instead.
void TestWeb::chartsStateTheirRange_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("bars");
    QTest::addRow("days") << "day"
                          << "近30日收费额（2024-04-04 至 2024-05-03）" << 30;
    QTest::addRow("months") << "month"
                            << "近12个月收费额（2023-06 至 2024-05）" << 12;
    QTest::addRow("years") << "year"
                           << "近5年收费额（2020 至 2024 年）" << 5;
    QTest::addRow("types") << "types"
                           << "本月车辆类型（2024-05-01 至 2024-05-03）" << 3;
}

void TestWeb::chartsStateTheirRange()
{
    QFETCH(QString, kind);
    QFETCH(QString, title);
    QFETCH(int, bars);
    const httplib::Result r = client().Get(("/api/chart/" + kind + ".svg").toStdString(), session());
    QCOMPARE(r->status, 200);
    QVERIFY(QString::fromStdString(r->get_header_value("Content-Type"))
                .startsWith(QLatin1String("image/svg+xml")));
    QXmlStreamReader xml(QByteArray::fromStdString(r->body));
    int rects = 0;
    QString firstTitle;
    while (!xml.atEnd()) {
        xml.readNext();
        // Only rectangles with an x attribute count as bars, so one drawn without it, such as a
        // background, does not spoil the number.
        if (xml.isStartElement() && xml.name() == QLatin1String("rect") &&
            xml.attributes().hasAttribute(QLatin1String("x")))
            ++rects;
        // Only the first title element is taken as the chart's; later ones are ignored.
        if (xml.isStartElement() && xml.name() == QLatin1String("title") && firstTitle.isEmpty())
            firstTitle = xml.readElementText();
    }
    // atEnd() is also true after a parse error, so the loop ends on broken XML too and this check
    // has to tell the difference.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(firstTitle, title);
    QCOMPARE(rects, bars);
    // An empty chart still needs a step above zero. For 1234 in about 5 steps the raw step is
    // 246.8, which lies between 200 and 500 and is rounded up to 500.
    QCOMPARE(web::niceStep(0, 5), 1.0);
    QCOMPARE(web::niceStep(1234, 5), 500.0);
}

// The requests are written out as raw bytes because an HTTP client would not send the malformed
// ones. Where %1 stands, badRequestsAreRefused() puts in the live token, so that the 400 is for
// the request itself and not a 401 for a missing session.
void TestWeb::badRequestsAreRefused_data()
{
    QTest::addColumn<QByteArray>("request");
    QTest::addColumn<int>("status");
    const QByteArray cookie = "Cookie: wt_session=";
    QTest::addRow("garbage") << QByteArray("HELLO\r\n\r\n") << 400;
    QTest::addRow("no version") << QByteArray("GET /\r\n\r\n") << 400;
    // Sent without a cookie and still expected to give 414, not 401: the length is refused before
    // the session matters.
    QTest::addRow("address too long")
        << "GET /api/passages?plate=" + QByteArray(9000, 'A') + " HTTP/1.1\r\nHost: x\r\n\r\n"
        << 414;
    QTest::addRow("body too large")
        << "POST /login HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n"
           "Content-Length: 100000\r\n\r\n" +
               QByteArray(100000, 'a')
        << 413;
    QTest::addRow("bad date") << "GET /api/passages?from=2024-13-40 HTTP/1.1\r\nHost: x\r\n" + cookie +
                                     "%1\r\n\r\n"
                              << 400;
    // A number followed by other text must be refused as a whole, not read as 1.
    QTest::addRow("bad number") << "GET /api/passages?limit=1;DROP HTTP/1.1\r\nHost: x\r\n" + cookie +
                                       "%1\r\n\r\n"
                                << 400;
    QTest::addRow("bad cursor") << "GET /api/passages?afterTime=x HTTP/1.1\r\nHost: x\r\n" + cookie +
                                       "%1\r\n\r\n"
                                << 400;
    // 100 characters are far from the limit on the address, so this refusal concerns the length of
    // the single criterion.
    QTest::addRow("long criterion") << "GET /api/passages?plate=" + QByteArray(100, 'A') +
                                           " HTTP/1.1\r\nHost: x\r\n" + cookie + "%1\r\n\r\n"
                                    << 400;
    QTest::addRow("unknown method") << "BREW /api/overview HTTP/1.1\r\nHost: x\r\n" + cookie + "%1\r\n\r\n"
                                    << 400;
}

void TestWeb::badRequestsAreRefused()
{
    QFETCH(QByteArray, request);
    QFETCH(int, status);
    request.replace("%1", QByteArray::fromStdString(m_cookie));
    QTcpSocket s;
    s.connectToHost(QHostAddress::LocalHost, quint16(m_station->port()));
    QVERIFY(s.waitForConnected(5000));
    s.write(request);
    QByteArray answer;
    // Reads until the status line is complete. It also stops when the server closes the connection
    // or is silent for 10 seconds, and then the check below fails and shows what did arrive.
    while (!answer.contains("\r\n") && s.waitForReadyRead(10000))
        answer += s.readAll();
    QVERIFY2(answer.startsWith("HTTP/1.1 " + QByteArray::number(status)), answer.left(80).constData());
    // The server is still answering.
    QCOMPARE(client().Get("/api/mark", session())->status, 200);
}

void TestWeb::tlsWhenACertificateIsConfigured()
{
    QTemporaryDir dir;
    const QString cert = dir.filePath(QStringLiteral("cert.pem")),
                  key = dir.filePath(QStringLiteral("key.pem"));
    QProcess openssl;
    // Makes a self-signed certificate with an unencrypted key (-nodes), so that no passphrase is
    // asked for. The openssl program must be on the PATH, or the case fails here.
    openssl.start(QStringLiteral("openssl"),
                  {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                   QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                   QStringLiteral("-out"), cert, QStringLiteral("-days"), QStringLiteral("2"),
                   QStringLiteral("-subj"), QStringLiteral("/CN=127.0.0.1")});
    QVERIFY(openssl.waitForFinished(60000));
    QCOMPARE(openssl.exitCode(), 0);

    // A second server on the same database, beside the fixture's plain one, which keeps running.
    web::WebServer::Options o = m_station->options();
    o.certificateFile = cert;
    o.keyFile = key;
    web::WebServer tls(o);
    tls.start();
    httplib::SSLClient c("127.0.0.1", tls.port());
    // The certificate is self-signed, so checking it against known authorities would fail the
    // connection before any request.
    c.enable_server_certificate_verification(false);
    const httplib::Result r = c.Post("/login", form(WebFixture::kAdmin, WebFixture::kAdminPassword),
                                     "application/x-www-form-urlencoded");
    QVERIFY(r);
    QCOMPARE(r->status, 200);
    // The counterpart of the plain HTTP check in signIn(): only over TLS may the cookie be marked
    // Secure, since a browser would not send such a cookie back over plain HTTP.
    QVERIFY(QString::fromStdString(r->get_header_value("Set-Cookie")).endsWith(QLatin1String("; Secure")));
    // Plain HTTP to the TLS port gets no page.
    httplib::Client plain("127.0.0.1", tls.port());
    const httplib::Result p = plain.Get("/login");
    // Either outcome will do: a connection that breaks off or an answer other than 200.
    QVERIFY(!p || p->status != 200);

    // A key that is no key is refused at start, not served broken.
    o.keyFile = cert;
    // The certificate file is valid PEM but holds no private key, so start() has to throw instead
    // of listening.
    web::WebServer broken(o);
    QVERIFY_THROWS_EXCEPTION(core::Error, broken.start());
}

// Each row is one way to write: directly into a table, or through the function that applies a
// lane's batch.
void TestWeb::theWebViewsRoleChangesNothing_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addRow("insert a passage")
        << "INSERT INTO 数据表 (lane, ID, seq, 总收费额) VALUES (1, 999, 999, 1)";
    QTest::addRow("change takings") << "UPDATE 数据表 SET 总收费额 = 0";
    QTest::addRow("delete passages") << "DELETE FROM 数据表";
    QTest::addRow("change an account") << "UPDATE 登陆表 SET 权限 = '管理员'";
    QTest::addRow("send a batch") << "SELECT wharftoll_apply(1, '[]'::jsonb)";
}

void TestWeb::theWebViewsRoleChangesNothing()
{
    QFETCH(QString, sql);
    // Connects with the web view's own database options, so the limits tested are those of the
    // role in the database, whatever the web code itself would allow.
    server::Connection reader(m_station->options().database);
    QVERIFY_THROWS_EXCEPTION(server::Error, reader.exec(sql));
    QCOMPARE(
        m_station->admin().exec(QStringLiteral("SELECT count(*), sum(总收费额) FROM 数据表")).value(0, 0),
        QStringLiteral("120"));
}

// Each row spoils one argument and keeps the other two usable, so a refusal can be traced to that
// argument. The name in the first row is a single blank, not an empty text.
void TestWeb::accountsAreSetWithARoleAndAPassword_data()
{
    QTest::addColumn<QString>("account");
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("password");
    QTest::addRow("no name") << " "
                             << "管理员"
                             << "x";
    QTest::addRow("no such role") << "王五"
                                  << "superuser"
                                  << "x";
    QTest::addRow("no password") << "王五"
                                 << "管理员"
                                 << "";
}

void TestWeb::accountsAreSetWithARoleAndAPassword()
{
    QFETCH(QString, account);
    QFETCH(QString, role);
    QFETCH(QString, password);
    QVERIFY_THROWS_EXCEPTION(server::Error,
                             server::Schema::setAccount(m_station->admin(), account, role, password));
    // Still three accounts: a refused call must not leave a half-made one behind.
    QCOMPARE(m_station->admin().exec(QStringLiteral("SELECT count(*) FROM 登陆表")).number(0), qint64(3));
    // The hash is what the server holds, never the password.
    QCOMPARE(
        m_station->admin()
            .exec(QStringLiteral("SELECT count(*) FROM 登陆表 WHERE 密码 LIKE '$argon2id$%' OR 密码 = ''"))
            .number(0),
        qint64(3));
}

// Runs with a QCoreApplication and so needs no display; the sockets and the openssl process need
// no more than that.
QTEST_GUILESS_MAIN(TestWeb)
#include "test_web.moc"
