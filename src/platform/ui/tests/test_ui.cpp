/*
 * Checks the number and date texts, the replaceable clock, the dialog helpers, the error guard and
 * the title and translation helpers with Qt Test. Table-driven tests take their rows from the
 * function of the same name ending in _data. In test mode, answers are queued before the code
 * asks, and what was shown is read back afterwards. The dialogs are reset before each test; the
 * clock, the test mode and the title are put back by the test that changes them.
 */
#include "core/clock.h"
#include "core/error.h"
#include "core/localformat.h"
#include "mockclock.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"

#include <QApplication>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <stdexcept>

class TestUi : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase() { ui::Dialogs::setTestMode(true); }
    // Qt Test runs this before each test function and each data row, so shown texts and queued
    // answers do not carry over.
    void init() { ui::Dialogs::reset(); }

    void number_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<QString>("text");
        QTest::newRow("whole") << 15.0 << "15";
        QTest::newRow("half") << 15.5 << "15.5";
        QTest::newRow("zero") << 0.0 << "0";
        // As a double the sum is 0.30000000000000004; at 15 significant digits it reads 0.3.
        QTest::newRow("binary fraction") << 0.1 + 0.2 << "0.3";
        QTest::newRow("negative") << -2.25 << "-2.25";
        QTest::newRow("large: no exponent") << 1e15 << "1000000000000000";
        // Rounded to 15 significant digits this is 123456789012346; three zeros then fill the
        // places down to the units.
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
        // A double ends near 1.8e308, so this text gives no value instead of infinity.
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
        // A mismatch here ends the test, so *got below is read only when there is a value.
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
        // The mock lives on this function's stack, so the clock has to let go of it before the
        // return. Null brings back the system time.
        core::Clock::setInstance(nullptr);
        QVERIFY(qAbs(core::Clock::now().secsTo(QDateTime::currentDateTime())) < 5);
    }

    void questionsTakeQueuedAnswers()
    {
        // Answers are used in the order they were queued: "a?" gets true, "b?" gets false.
        ui::Dialogs::setNextAnswer(true);
        ui::Dialogs::setNextAnswer(false);
        QVERIFY(ui::Dialogs::question(nullptr, "a?"));
        ui::Dialogs::clear(); // forgets what was shown, not what is queued
        QVERIFY(!ui::Dialogs::question(nullptr, "b?"));
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList({"b?"}));
        QCOMPARE(ui::Dialogs::shown().first().title, QString("提示"));
        QVERIFY(ui::Dialogs::faults().isEmpty());
    }

    // Whatever the code asks with no answer queued, and whatever answer is left over, is a fault
    // of the test; the test environment fails the test on it.
    void unansweredAndUnusedAnswersAreFaults()
    {
        // With nothing queued, a question answers no, input() returns false and leaves the value
        // alone, and a file dialog gives an empty name.
        QVERIFY(!ui::Dialogs::question(nullptr, "清空?"));
        QString value = "kept";
        QVERIFY(!ui::Dialogs::input(nullptr, "密码", "请输入密码", value, true));
        QCOMPARE(value, QString("kept"));
        QVERIFY(ui::Dialogs::openFileName(nullptr, "打开", QString(), "*.mdb|*.mdb").isEmpty());
        ui::Dialogs::setNextAnswer(true);
        ui::Dialogs::setNextFileName("/tmp/x.mdb");
        ui::Dialogs::setNextInput("947", false);
        const QStringList faults = ui::Dialogs::faults();
        // Three unanswered calls and three unused answers make 6, the unanswered ones first. The
        // size is compared before the indexes below, which would otherwise run past the end.
        QCOMPARE(faults.size(), 6);
        QVERIFY(faults[0].contains("清空?"));
        QVERIFY(faults[1].contains("请输入密码"));
        QVERIFY(faults[2].contains("*.mdb|*.mdb"));
        QVERIFY(faults[3].contains("Yes"));
        QVERIFY(faults[4].contains("/tmp/x.mdb"));
        QVERIFY(faults[5].contains("947"));
        // These faults were made on purpose and have to go before the test ends, or they would
        // fail it.
        ui::Dialogs::reset();
        QVERIFY(ui::Dialogs::faults().isEmpty());
        QVERIFY(ui::Dialogs::shown().isEmpty());
    }

    // An empty queued file name is the cancelled dialog, not a fault.
    void cancelledFileDialogIsAnAnswer()
    {
        ui::Dialogs::setNextFileName(QString());
        QVERIFY(ui::Dialogs::saveFileName(nullptr, "保存", QString(), "*.xls|*.xls").isEmpty());
        QVERIFY(ui::Dialogs::faults().isEmpty());
    }

    // The real save dialog (out of test mode) starts on the filter asked for and gives back the one
    // chosen, though the filter texts carry runs of blanks the dialog makes one.
    void saveDialogGivesTheFilterChosen_data()
    {
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("choose"); // 0: leave the filter as it starts
        QTest::newRow("another filter chosen") << 1 << 2;
        QTest::newRow("the last one") << 1 << 3;
        QTest::newRow("left as it starts") << 3 << 0;
    }
    void saveDialogGivesTheFilterChosen()
    {
        QFETCH(int, start);
        QFETCH(int, choose);
        const QString filter = "Excel   文档   (*.xls) |*.XLS |Comma   separated   values   (*.csv) |*.CSV "
                               "|Excel   工作簿   (*.xlsx) |*.XLSX ";
        QTemporaryDir dir;
        int startedOn = -1;
        // saveFileName() blocks in the dialog's own event loop, so the user's steps are queued
        // beforehand and run once that loop turns. The locals captured by reference are still
        // alive then.
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // What the clerk sees and picks: the dialog's file type box.
            auto* types = dialog->findChild<QComboBox*>("fileTypeCombo");
            if (!types)
                return;
            // The box counts from 0, the filter index from 1: start 1 is entry 0, and choose 2
            // selects entry 1.
            startedOn = types->currentIndex() + 1;
            if (choose > 0)
                types->setCurrentIndex(choose - 1);
            dialog->selectFile(dir.filePath("list"));
            // QFileDialog::accept() is protected, so it is called by name through the meta-object.
            QMetaObject::invokeMethod(dialog, "accept");
        });
        ui::Dialogs::setTestMode(false);
        // Goes in as the filter to start on and comes back as the one chosen: 1 becomes 2 in the
        // first row.
        int filterIndex = start;
        const QString chosen = ui::Dialogs::saveFileName(nullptr, "另存为", "list", filter, filterIndex);
        // Switched back before the comparisons: a failing one leaves the function at once, and
        // later tests would then open real dialogs.
        ui::Dialogs::setTestMode(true);
        QCOMPARE(startedOn, start);
        QCOMPARE(chosen, dir.filePath("list"));
        QCOMPARE(filterIndex, choose > 0 ? choose : start);
    }

    void guardShowsErrorAndKeepsWhatWasDone_data()
    {
        QTest::addColumn<bool>("coreError");
        QTest::newRow("core::Error") << true;
        QTest::newRow("std::exception") << false;
    }
    void guardShowsErrorAndKeepsWhatWasDone()
    {
        QFETCH(bool, coreError);
        bool done = false;
        // The handler sets done before it throws; guard() has to return false without undoing
        // that.
        QVERIFY(!ui::guard(nullptr, [&] {
            done = true;
            if (coreError)
                throw core::Error(QStringLiteral("磁盘已满：“D:\\票据”"));
            throw core::Error("磁盘已满：“D:\\票据”");
        }));
        QVERIFY(done);
        QCOMPARE(ui::Dialogs::shown().size(), 1);
        QCOMPARE(ui::Dialogs::lastText(), QString("磁盘已满：“D:\\票据”"));
        QCOMPARE(ui::Dialogs::shown().last().kind, ui::Dialogs::Kind::Error);
        QVERIFY(ui::guard(nullptr, [] {}));
        QCOMPARE(ui::Dialogs::shown().size(), 1);
    }

    // Message boxes without a title of their own carry the application's title.
    void applicationTitle()
    {
        QCOMPARE(ui::applicationTitle(), QCoreApplication::applicationName());
        ui::setApplicationTitle("轮渡码头收费站");
        ui::Dialogs::information(nullptr, "x");
        ui::Dialogs::error(nullptr, "y");
        ui::Dialogs::information(nullptr, "z", "提示!");
        QCOMPARE(ui::Dialogs::shown()[0].title, QString("轮渡码头收费站"));
        QCOMPARE(ui::Dialogs::shown()[1].title, QString("轮渡码头收费站"));
        QCOMPARE(ui::Dialogs::shown()[2].title, QString("提示!"));
        // An empty title counts as not set, so applicationTitle() gives the application's name
        // again to later tests.
        ui::setApplicationTitle(QString());
    }

    // Standard buttons and file dialogs in Chinese, whatever the locale (the tests run in C.UTF-8).
    void chineseStandardButtons()
    {
        // Loaded before the widgets are built, so that their texts are translated from the start.
        QVERIFY2(ui::loadChineseTranslations(), "qtbase_zh_CN.qm missing: install qt6-translations-l10n");
        QDialogButtonBox box(QDialogButtonBox::Ok | QDialogButtonBox::Yes | QDialogButtonBox::No |
                             QDialogButtonBox::Cancel);
        QCOMPARE(box.button(QDialogButtonBox::Ok)->text(), QString("确定"));
        QCOMPARE(box.button(QDialogButtonBox::Yes)->text(), QString("是(&Y)"));
        QCOMPARE(box.button(QDialogButtonBox::No)->text(), QString("否(&N)"));
        QCOMPARE(box.button(QDialogButtonBox::Cancel)->text(), QString("取消"));
        QFileDialog files;
        files.setOption(QFileDialog::DontUseNativeDialog);
        QCOMPARE(files.labelText(QFileDialog::Reject), QString("取消"));
        QVERIFY(files.labelText(QFileDialog::FileName) != QString("File &name:"));
    }
    void filterConversion()
    {
        // Pairs of name|pattern become "name (pattern)", joined by ";;" as Qt expects: four parts
        // give two filters.
        QCOMPARE(ui::Dialogs::qtFilter("*.mdb|*.mdb"), QString("*.mdb (*.mdb)"));
        QCOMPARE(ui::Dialogs::qtFilter("Excel|*.xls|Text|*.txt"), QString("Excel (*.xls);;Text (*.txt)"));
    }
};

// Makes the QApplication that widgets need and runs the private slots. The .moc is included below
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_MAIN(TestUi)
#include "test_ui.moc"
