// The web view in a real browser: Debian's headless Chromium driven through playwright-core
// (browser/pages.mjs) signs in and reads every page on an office screen and on a phone; what the
// pages show is compared here with SQL on the same server. The screenshots stay in the build
// folder (build/src/web/tests/web-screens) for a person to look at.
#include "webfixture.h"

#include "server/connection.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

class TestWebBrowser : public QObject
{
    Q_OBJECT

private slots:
    void pagesInChromium();
};

void TestWebBrowser::pagesInChromium()
{
    const QString browserDir = QStringLiteral(WHARFTOLL_WEB_BROWSER_DIR);
    if (!QFile::exists(browserDir + QStringLiteral("/node_modules/playwright-core")))
        QFAIL("playwright-core is not installed: run scripts/install-deps.sh");
    if (QStandardPaths::findExecutable(QStringLiteral("chromium")).isEmpty())
        QFAIL("Chromium is not installed: run scripts/install-deps.sh");
    WebFixture station;
    const QString shots = QDir::currentPath() + QStringLiteral("/web-screens");
    QDir().mkpath(shots);

    QProcess node;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("WEB_URL"), QStringLiteral("http://127.0.0.1:%1").arg(station.port()));
    env.insert(QStringLiteral("OUT_DIR"), shots);
    env.insert(QStringLiteral("WEB_ACCOUNT"), WebFixture::kAdmin);
    env.insert(QStringLiteral("WEB_PASSWORD"), WebFixture::kAdminPassword);
    env.insert(QStringLiteral("WEB_CLERK"), WebFixture::kClerk);
    env.insert(QStringLiteral("WEB_CLERK_PASSWORD"), WebFixture::kClerkPassword);
    node.setProcessEnvironment(env);
    node.setWorkingDirectory(browserDir);
    node.setProcessChannelMode(QProcess::SeparateChannels);
    node.start(QStringLiteral("node"), {QStringLiteral("pages.mjs")});
    QVERIFY2(node.waitForStarted(), "node did not start");

    QMap<QString, QJsonObject> steps;
    QByteArray pending, said;
    QElapsedTimer limit;
    limit.start();
    while (!steps.contains(QStringLiteral("done")) && limit.elapsed() < 150000) {
        if (!node.waitForReadyRead(1000)) {
            if (node.state() == QProcess::NotRunning)
                break;
            continue;
        }
        pending += node.readAllStandardOutput();
        int nl;
        while ((nl = pending.indexOf('\n')) >= 0) {
            said += pending.left(nl + 1);
            const QJsonObject o = QJsonDocument::fromJson(pending.left(nl)).object();
            pending.remove(0, nl + 1);
            steps.insert(o[QStringLiteral("step")].toString(), o);
            if (o[QStringLiteral("need")].toString() == QLatin1String("passage")) {
                station.sendPassage(2, QStringLiteral("琼Z99999"), 42, QStringLiteral("2024-05-03 12:00:00"));
                node.write("琼Z99999\n");
            }
        }
    }
    node.waitForFinished(10000);
    const QByteArray err = node.readAllStandardError();
    QVERIFY2(steps.contains(QStringLiteral("done")), (said + err).constData());

    server::Connection& db = station.admin();
    QCOMPARE(steps[QStringLiteral("redirect")][QStringLiteral("url")].toString(), QStringLiteral("/login"));
    QCOMPARE(steps[QStringLiteral("wrong-password")][QStringLiteral("message")].toString(),
             QStringLiteral("帐号或密码不对。"));
    QCOMPARE(steps[QStringLiteral("wrong-password")][QStringLiteral("url")].toString(),
             QStringLiteral("/login"));
    QCOMPARE(steps[QStringLiteral("clerk")][QStringLiteral("message")].toString(),
             QStringLiteral("只有管理员可以使用站点概况。"));

    // 今日概况 against the server (before the live passage was sent).
    const QJsonObject overview = steps[QStringLiteral("overview")];
    const server::Result today =
        db.exec(QStringLiteral("SELECT count(*), to_char(sum(总收费额), 'FM999999990.00') FROM 数据表 WHERE "
                               "进入时间::date = '2024-05-03' AND 车牌号 <> '琼Z99999'"));
    QCOMPARE(overview[QStringLiteral("passages")].toString(), today.value(0, 0));
    QCOMPARE(overview[QStringLiteral("takings")].toString(), today.value(0, 1));
    QCOMPARE(overview[QStringLiteral("openLanes")].toString(), QStringLiteral("1 / 2"));
    const QJsonArray lane1 = overview[QStringLiteral("lanes")].toArray().at(0).toArray();
    QCOMPARE(lane1.at(1).toString(), QStringLiteral("开放"));
    QCOMPARE(lane1.at(2).toString(), WebFixture::kClerk);

    // 车辆明细 shows today's passages by default, newest first, with the lane in the serial.
    const QJsonObject passages = steps[QStringLiteral("passages")];
    QCOMPARE(passages[QStringLiteral("count")].toString(), today.value(0, 0));
    QCOMPARE(passages[QStringLiteral("sum")].toString(), today.value(0, 1));
    const server::Result newest = db.exec(QStringLiteral(
        "SELECT lane || '-' || lpad(ID::text, 6, '0'), 车牌号 FROM 数据表 WHERE 车牌号 <> '琼Z99999' "
        "ORDER BY 进入时间 DESC, lane DESC, ID DESC LIMIT 1"));
    QCOMPARE(passages[QStringLiteral("first")].toArray().at(0).toString(), newest.value(0, 0));
    QCOMPARE(passages[QStringLiteral("first")].toArray().at(2).toString(), newest.value(0, 1));
    QCOMPARE(passages[QStringLiteral("rows")].toInt(), 40);

    // The passage a lane sent appeared at the top, in the same page, within two seconds.
    const QJsonObject live = steps[QStringLiteral("live")];
    QVERIFY2(live[QStringLiteral("ms")].toInt() < 2000,
             qPrintable(QString::number(live[QStringLiteral("ms")].toInt())));
    QVERIFY(live[QStringLiteral("sameDocument")].toBool());
    QCOMPARE(live[QStringLiteral("count")].toString(), QString::number(today.value(0, 0).toInt() + 1));

    // 结算记录: both lanes' settlements, the first one's shift with its passages.
    const QJsonObject settlements = steps[QStringLiteral("settlements")];
    QCOMPARE(settlements[QStringLiteral("rows")].toArray().size(), 2);
    const QJsonArray firstSettlement = settlements[QStringLiteral("rows")].toArray().at(0).toArray();
    const int lane = firstSettlement.at(0).toString().left(1).toInt();
    // Every change of its lane up to it arrived: final station-wide.
    QCOMPARE(firstSettlement.at(7).toString(), QStringLiteral("已完整"));
    const server::Result shift = db.exec(
        QStringLiteral("SELECT count(*) FROM 数据表 d JOIN 结算表 s ON s.lane = d.lane AND s.编号 = 1 "
                       "WHERE d.lane = $1 AND d.操作员 = s.结算员 AND d.进入时间 BETWEEN s.起时 AND s.止时"),
        {QString::number(lane)});
    QCOMPARE(settlements[QStringLiteral("shiftRows")].toInt(), int(shift.number(0)));

    QCOMPARE(steps[QStringLiteral("stats")][QStringLiteral("charts")].toInt(), 4);

    // On a phone nothing scrolls sideways and no figure is cut off.
    const QJsonObject phone = steps[QStringLiteral("phone")];
    for (const QString& page : {QStringLiteral("overview"), QStringLiteral("passages"),
                                QStringLiteral("settlements"), QStringLiteral("stats")}) {
        QVERIFY2(phone[page][QStringLiteral("noSidewaysScroll")].toBool(), qPrintable(page));
        QCOMPARE(phone[page][QStringLiteral("cutOff")].toInt(), 0);
    }
    qInfo().noquote() << "screenshots in" << shots;
}

QTEST_GUILESS_MAIN(TestWebBrowser)
#include "test_web_browser.moc"
