#include "core/error.h"
#include "core/clock.h"
#include "core/localformat.h"
#include "mockclock.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QtTest>
#include <stdexcept>

class TestUi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ui::Dialogs::setTestMode(true); }
    void init() { ui::Dialogs::clear(); }

    void number_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 15.0 << "15";
        QTest::newRow("half") << 15.5 << "15.5";
        QTest::newRow("zero") << 0.0 << "0";
        QTest::newRow("binary fraction") << 0.1 + 0.2 << "0.3";
        QTest::newRow("negative") << -2.25 << "-2.25";
        QTest::newRow("large: no exponent") << 1e15 << "1000000000000000";
        QTest::newRow("larger: 15 digits, then zeros") << 123456789012345678.0 << "123456789012346000";
        QTest::newRow("negative large") << -2.5e16 << "-25000000000000000";
        QTest::newRow("small: no exponent") << 1.5e-5 << "0.000015";
    }
    void number()
    {
        QFETCH(double, value);
        QFETCH(QString, text);
        QCOMPARE(core::fmt::number(value), text);
    }

    void toNumber_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("number");
        QTest::addColumn<double>("value");
        QTest::newRow("whole") << "1000" << true << 1000.0;
        QTest::newRow("fraction") << "-12.5" << true << -12.5;
        QTest::newRow("exponent") << "1e15" << true << 1e15;
        QTest::newRow("largest") << "1.7976931348623157e308" << true << 1.7976931348623157e308;
        QTest::newRow("thousands separator") << "1,000" << false << 0.0;
        QTest::newRow("decimal comma") << "12,5" << false << 0.0;
        QTest::newRow("letters after digits") << "12abc" << false << 0.0;
        QTest::newRow("beyond the largest") << "1e309" << false << 0.0;
        QTest::newRow("infinity") << "inf" << false << 0.0;
        QTest::newRow("not a number") << "nan" << false << 0.0;
        QTest::newRow("empty") << "" << false << 0.0;
    }
    void toNumber()
    {
        QFETCH(QString, text);
        QFETCH(bool, number);
        QFETCH(double, value);
        const std::optional<double> got = core::fmt::toNumber(text);
        QCOMPARE(got.has_value(), number);
        if (number)
            QCOMPARE(*got, value);
    }

    void dateTimeDropsMidnight()
    {
        QCOMPARE(core::fmt::dateTime(QDateTime(QDate(2024, 5, 1), QTime(0, 0))), QString("2024-05-01"));
        QCOMPARE(core::fmt::dateTime(QDateTime(QDate(2024, 5, 1), QTime(9, 3, 2))),
                 QString("2024-05-01 09:03:02"));
    }

    void mockClock()
    {
        testsupport::MockClock clock(QDateTime(QDate(2024, 5, 31), QTime(23, 59, 59)));
        core::Clock::setInstance(&clock);
        clock.advanceSeconds(1);
        QCOMPARE(core::Clock::today(), QDate(2024, 6, 1));
        core::Clock::setInstance(nullptr);
        QVERIFY(qAbs(core::Clock::now().secsTo(QDateTime::currentDateTime())) < 5);
    }

    void questionsTakeQueuedAnswers()
    {
        ui::Dialogs::setNextAnswer(true);
        QVERIFY(ui::Dialogs::question(nullptr, "a?"));
        QVERIFY(!ui::Dialogs::question(nullptr, "b?")); // no answer queued: No
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({"a?", "b?"}));
        QCOMPARE(ui::Dialogs::shown().first().title, QString("提示"));
    }

    void guardShowsErrorAndStopsHandler()
    {
        bool after = false;
        QVERIFY(!ui::guard(nullptr, [&] {
            throw core::Error("磁盘已满");
            after = true;
        }));
        QVERIFY(!after);
        QCOMPARE(ui::Dialogs::lastText(), QString("磁盘已满"));
        QCOMPARE(ui::Dialogs::shown().last().kind, ui::Dialogs::Kind::Error);
    }

    void filterConversion()
    {
        QCOMPARE(ui::Dialogs::qtFilter("*.mdb|*.mdb"), QString("*.mdb (*.mdb)"));
        QCOMPARE(ui::Dialogs::qtFilter("Excel|*.xls|Text|*.txt"), QString("Excel (*.xls);;Text (*.txt)"));
    }
};

QTEST_MAIN(TestUi)
#include "test_ui.moc"
