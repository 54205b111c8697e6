// The login of a lane of several against a real PostgreSQL 15: a lane's administrators are the
// server's, so the login takes the station's accounts from the server before it checks one.
#include "environment.h"
#include "pgserver.h"
#include "server/connection.h"
#include "server/schema.h"
#include "shell/firstpassword.h"
#include "shell/tform1.h"
#include "shell/tloginform.h"
#include "store/config.h"
#include "teststation.h"
#include "ui/dialogs.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

namespace {

const QString kLanePassword = QStringLiteral("lane-secret");
const QString kAdminPassword = QStringLiteral("站点密码1");

} // namespace

class TestLaneLogin : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!testsupport::PgServer::available())
            QSKIP("PostgreSQL 15 is not installed");
        m_pg = std::make_unique<testsupport::PgServer>();
        server::Connection admin(m_pg->admin());
        server::Schema::init(admin);
        server::Schema::addLane(admin, 1, kLanePassword);
        server::Schema::setAccount(admin, QStringLiteral("管理员"), QStringLiteral("管理员"), kAdminPassword);
    }

    // A new lane's file holds its administrator without a password; the server holds the one
    // set-account gave. With the server there, that password logs in at once; with the server away,
    // the lane's copy answers and says where the password is set.
    void newLaneLogsInWithTheServersPassword_data()
    {
        QTest::addColumn<bool>("serverUp");
        QTest::newRow("server up") << true;
        QTest::newRow("server away") << false;
    }
    void newLaneLogsInWithTheServersPassword()
    {
        QFETCH(bool, serverUp);
        testsupport::Environment env;
        testsupport::TestStation station;
        QFile ini(store::Config::filePath());
        QVERIFY(ini.open(QIODevice::Append));
        ini.write(QStringLiteral(
                      "\n[server]\nLane=1\nHost=127.0.0.1\nPort=%1\nDatabase=wharftoll\nSslMode=disable\n")
                      .arg(m_pg->port())
                      .toUtf8());
        ini.close();
        QFile pass(station.file(QStringLiteral("server.pgpass")));
        QVERIFY(pass.open(QIODevice::WriteOnly));
        pass.write(QStringLiteral("*:*:*:%1:%2\n").arg(server::Schema::laneRole(1), kLanePassword).toUtf8());
        pass.close();
        QVERIFY(pass.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QCOMPARE(station.scalar("select ifnull(密码,'') from 登陆表 where 帐号='管理员'"), QString());
        if (!serverUp)
            m_pg->stop();
        const auto restart = qScopeGuard([&] {
            if (!m_pg->running())
                m_pg->start();
        });

        TForm1 main;
        TLoginForm login(&main);
        login.show();
        login.findChild<QComboBox*>("Edit1")->setEditText(QStringLiteral("管理员"));
        login.findChild<QLineEdit*>("Edit2")->setText(serverUp ? kAdminPassword : QString());
        QElapsedTimer t;
        t.start();
        QTest::mouseClick(login.findChild<QPushButton*>("Button1"), Qt::LeftButton);
        if (serverUp) {
            QVERIFY2(main.isVisible(), qPrintable(ui::Dialogs::shownTexts().join('|')));
            QVERIFY(!station.scalar("select 密码 from 登陆表 where 帐号='管理员'").isEmpty());
        } else {
            QCOMPARE(ui::Dialogs::shownTexts(),
                     QStringList{shell::FirstPassword::kSetOnServer.arg("管理员")});
            QVERIFY(!main.isVisible());
            // The server away holds the login up for a moment at most.
            QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
        }
    }

private:
    std::unique_ptr<testsupport::PgServer> m_pg;
};

QTEST_MAIN(TestLaneLogin)
#include "test_lanelogin.moc"
