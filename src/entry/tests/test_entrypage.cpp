/*
 * Runs the entry page the way the main window and a clerk would, through its widgets, key events
 * and public methods, then checks what comes out: database rows, shown dialogs, ticket files and
 * photo files. Each test builds a Desk (station, session, page) inside the environment that init()
 * sets up with a fixed clock. Settings and rows that the type list or the page reset reads must be
 * in place before Desk::open(), which does both. Shown dialogs pile up in one static list, so
 * tests clear it once their preparation is done and compare only what the step under test adds.
 */
#include "core/isnumber.h"
#include "entry/entrypage.h"
#include "environment.h"
#include "mockclock.h"

#include "core/clock.h"
#include "devices/shellopen.h"
#include "fakecamera.h"
#include "jet/database.h"
#include "jet/query.h"
#include "report/renderer.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtEndian>
#include <QtTest>

namespace {

// The moment the page takes as now. Expiry rows are chosen around it: 2024-05-03 00:00:00 is
// today's date but already 14 hours past, which is where a check by moment and a check by date
// disagree.
const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));

// A station, the main window's session for a logged-in clerk on duty, and the entry page on it.
struct Desk
{
    // Member order matters: the page keeps a reference to the session, so it is declared last and
    // destroyed first, and the station outlives both.
    testsupport::TestStation station;
    store::Session session;
    // Null until open() runs; w(), edit() and typeBox() use it without a check, so they may be
    // called only afterwards.
    std::unique_ptr<EntryPage> page;

    // Leaves the session ready to store a passage: clerk named, shift open, print mode "1" (the
    // template ticket). Tests of the text ticket switch to "2", and tests of the shift guard close
    // the shift again.
    Desk()
    {
        session.pointQueriesAt(station.connectionString());
        session.op.OperatorName = QStringLiteral("张三");
        session.op.OperatorRole = QStringLiteral("操作员");
        session.ShiftOpen = true;
        session.settings.PrintMode = QStringLiteral("1");
    }
    // As the main window does when it is shown: the type list, then a page reset, inside the guard
    // of the window's show.
    EntryPage& open()
    {
        page = std::make_unique<EntryPage>(session);
        // An exception from loading or resetting ends up as a shown dialog instead of ending the
        // test. That is why several tests clear the dialogs right after open().
        ui::guard(page.get(), [this] {
            page->loadTypes();
            page->ToolButton2Click();
        });
        return *page;
    }
    // Finds a widget by its object name from the form. The pointer belongs to the page and dangles
    // if open() builds another one.
    template <class T> T* w(const char* name) const
    {
        T* found = page->findChild<T*>(QString::fromLatin1(name));
        // A wrong name or type stops the whole run with the name printed; returning null would
        // crash later at a place that says nothing about the cause.
        if (!found)
            qFatal("no widget %s", name);
        return found;
    }
    QLineEdit* edit(const char* name) const { return w<QLineEdit>(name); }
    QComboBox* typeBox() const { return w<QComboBox>("FlatComboBox1"); }
    // The change of selection alone updates the price field, no Enter is needed. A type that is
    // not in the list gives index -1 and so deselects.
    void selectType(const QString& type) const { typeBox()->setCurrentIndex(typeBox()->findText(type)); }
    void addCard(const QString& number, const QString& plate, const QString& type, const QString& expiry)
    {
        station.exec(QStringLiteral(
                         "insert into 月卡表(卡号,车牌号,车辆类型,到期时间) values(:str1,:str2,:str3,:str4)"),
                     {number, plate, type, expiry});
    }
    // One row of a select, every column as text.
    QVariantMap row(const QString& sql)
    {
        // Uses a query of its own on the station's database, so reading a result does not disturb
        // the session's shared query that the page works with.
        jet::Query q(station.connectionString());
        q.setSql(sql);
        q.open();
        QVariantMap m;
        // No row gives an empty map, whose values read as empty text: comparisons with an expected
        // value then fail cleanly. Only the first row is read, so callers make sure there is just
        // one or do not care which.
        if (q.eof())
            return m;
        for (const QString& name : q.fieldNames())
            m.insert(name, q.field(name).asString());
        return m;
    }
    int passages() { return station.count(QStringLiteral("数据表")); }
    QString imagesFile(const QString& name) const { return station.file(QStringLiteral("images/") + name); }
};

// Sends Enter straight to the widget, whether or not it has the focus. The event filters installed
// on it run first, and sendEvent() returns only when the key has been handled, so results can be
// checked on the next line.
void pressEnter(QWidget* w)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    QCoreApplication::sendEvent(w, &press);
}

// The key code is 0 and only the text is set: a line edit inserts by the event's text, so Chinese
// characters need no key of their own. Each character is a separate edit, checked by the field's
// validator in turn.
void typeInto(QWidget* w, const QString& text)
{
    for (const QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QCoreApplication::sendEvent(w, &press);
    }
}

// The card reader: each character, then Enter, as the main window hands them to the page.
void swipe(EntryPage& page, const QString& text)
{
    // The characters go to the page's handler only and never reach a field, so what is tested is
    // the page's own collecting of the card number.
    for (const QChar c : text) {
        QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        page.FormKeyPress(&key);
    }
    // Enter ends the number. With an empty text this is the only key sent, which a test uses to
    // see whether an earlier number is still remembered.
    QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier, QStringLiteral("\r"));
    page.FormKeyPress(&enter);
}

// Builds the expected bytes of a text ticket: each line in GBK with CR LF after it, the last one
// included. A line of two blanks becomes 20 20 0D 0A.
QByteArray gbkTicket(const QStringList& lines)
{
    QStringEncoder gbk("GBK");
    QByteArray out;
    for (const QString& line : lines)
        out += QByteArray(gbk.encode(line)) + "\r\n";
    return out;
}

// Needs the pdftotext program on the path; "-layout" keeps label and value on one line and "-"
// writes to standard output. Any failure gives an empty text, so a check that something is absent
// proves nothing unless a check that something is present stands beside it.
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// The file change counter of a database file's header: one more with every commit.
quint32 commitsOf(const QString& path)
{
    // Reads the file itself and not through the engine, so the reading adds no transaction of its
    // own. A file that cannot be opened or is too short counts as 0; callers compare the
    // difference of two readings.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    // The counter is the four big-endian bytes at offsets 24 to 27, so the first 28 bytes are
    // enough.
    const QByteArray head = f.read(28);
    return head.size() < 28 ? 0 : qFromBigEndian<quint32>(head.constData() + 24);
}

// Messages of the error kind only. Tests that must also notice notices and refusals use
// shownTexts() without a kind.
QStringList errors()
{
    return ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
}

} // namespace

// Qt Test calls the private slots in the order declared, init() and cleanup() around each data row
// and not just around each function, so no row sees the files, dialogs or camera of the one
// before.
class TestEntryPage : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void isNumber_data();
    void isNumber();
    void serialNumber_data();
    void serialNumber();
    void defaultPlate_data();
    void defaultPlate();
    void total_data();
    void total();
    void historyLookups();
    void pulledPricesTakeEffectBetweenVehicles();
    void cardChecks_data();
    void cardChecks();
    void keyboardAndPrefixes();
    void fieldsTakeNoControlCharactersNorBrokenText_data();
    void fieldsTakeNoControlCharactersNorBrokenText();

    void fullPassage();
    void refusals_data();
    void refusals();
    void rejectedInsertStoresNothing();
    void feeWithoutATotalIsRefusedAtTheFee();
    void swipePassage_data();
    void swipePassage();
    void swipeBeforeShiftForgetsTyping();
    void oneCommitPerVehicle_data();
    void oneCommitPerVehicle();
    void textTicketFailures_data();
    void textTicketFailures();
    void templateTicketToPdf();
    void templateThatCannotPrintStillStoresThePassage_data();
    void templateThatCannotPrintStillStoresThePassage();

    void photoFromCamera();
    void unreadableWorkingPhotoIsNotFiled();
    void cameraFailuresSayWhy_data();
    void cameraFailuresSayWhy();

private:
    // Lives from init() to cleanup(). A Desk is a local of the test function and is gone before
    // this is reset, also when a failed check returns early.
    std::unique_ptr<testsupport::Environment> m_env;
};

// Covers the two branches of masterDataChanged(): read the list at once while no plate is typed,
// or put it off to the next page reset. The serial number that the reset puts into the plate field
// does not count as typed. The plate is sent as key events because Qt reports those as a user's
// edit, which it does not do for setText().
void TestEntryPage::pulledPricesTakeEffectBetweenVehicles()
{
    Desk d;
    EntryPage& page = d.open();
    d.selectType(QStringLiteral("中型客车"));
    QCOMPARE(d.edit("FlatEdit16")->text(), QStringLiteral("20"));
    // The lane's pull of the station's master data changes the price while the page waits for its
    // next vehicle: taken at once, the clerk's type kept, the total with it.
    d.station.exec(QStringLiteral("update 类别表 set 价格=22 where 类别='中型客车'"));
    // The total goes from 20 to 22 with the price, as the overweight fee is still 0.
    page.masterDataChanged();
    QCOMPARE(d.typeBox()->currentText(), QStringLiteral("中型客车"));
    QCOMPARE(d.edit("FlatEdit16")->text(), QStringLiteral("22"));
    QCOMPARE(d.edit("FlatEdit8")->text(), QStringLiteral("22"));
    // With a plate typed, the vehicle on the page keeps the price it was shown; the next one has the
    // new price.
    typeInto(d.edit("FlatEdit2"), QStringLiteral("浙A12345"));
    d.station.exec(QStringLiteral("update 类别表 set 价格=25 where 类别='中型客车'"));
    page.masterDataChanged();
    // The database already says 25 here; 22 shows that the reading was put off.
    QCOMPARE(d.edit("FlatEdit16")->text(), QStringLiteral("22"));
    // The reset is where the postponed reading happens. It has to find the clerk's type again in
    // the new list, or the next vehicle would start with the first type.
    ui::guard(&page, [&] { page.ToolButton2Click(); });
    QCOMPARE(d.typeBox()->currentText(), QStringLiteral("中型客车"));
    QCOMPARE(d.edit("FlatEdit16")->text(), QStringLiteral("25"));
}

void TestEntryPage::init()
{
    // Comes before any Desk is built, so the page already finds the fixed clock and the test
    // camera when it is constructed.
    m_env = std::make_unique<testsupport::Environment>(kNow);
}

void TestEntryPage::cleanup()
{
    m_env.reset();
}

// Pins how loose the check is: one ASCII digit anywhere in the text is enough. "12abc" therefore
// passes here and is stopped later by the database column, which rejectedInsertStoresNothing()
// covers.
void TestEntryPage::isNumber_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("number");
    QTest::newRow("digits") << "125" << true;
    QTest::newRow("digits then letters") << "12abc" << true;
    QTest::newRow("digit last") << "ab9" << true;
    QTest::newRow("letters") << "abc" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("blanks") << "  " << false;
    QTest::newRow("point only") << "." << false;
    // QChar::isDigit() would accept these characters; the row keeps the check to 0 to 9.
    QTest::newRow("full-width digits") << "１２" << false;
}

void TestEntryPage::isNumber()
{
    QFETCH(QString, text);
    QFETCH(bool, number);
    QCOMPARE(core::Is_Number(text), number);
}

void TestEntryPage::serialNumber_data()
{
    QTest::addColumn<int>("highestId");
    QTest::addColumn<QString>("serial");
    // 0 stands for no row at all, since the test then inserts nothing.
    QTest::newRow("empty table") << 0 << "000001";
    QTest::newRow("highest 41") << 41 << "000042";
    // Six digits are the least, not the most: a longer number is shown whole and not cut.
    QTest::newRow("seven digits") << 1234567 << "1234568";
}

void TestEntryPage::serialNumber()
{
    QFETCH(int, highestId);
    QFETCH(QString, serial);
    Desk d;
    // A single row with ID 41 separates the highest ID from the row count: the page must show 42,
    // where counting rows would give 2.
    if (highestId > 0)
        d.station.exec(QStringLiteral("insert into 数据表(ID,车牌号) values(:str1,:str2)"),
                       {highestId, "粤A1"});
    d.open();
    QCOMPARE(d.page->EntrySerial(), serial);
    QCOMPARE(d.w<QGroupBox>("GroupBox2")->title(), QStringLiteral("流水号:") + serial);
    // The reset also puts the serial number into the card field, so a vehicle without a card is
    // stored with its serial number as card number.
    QCOMPARE(d.edit("FlatEdit21")->text(), serial);
}

// The three outcomes of the reset for the plate field: the default plate, the serial number when
// no default is set, or no change when the default is only blanks.
void TestEntryPage::defaultPlate_data()
{
    QTest::addColumn<QString>("defaultPlate");
    QTest::addColumn<QString>("plate");
    QTest::newRow("none: the serial number") << ""
                                             << "000001";
    QTest::newRow("粤") << "粤"
                        << "粤";
    // "粤X9" is what the test puts into the field before the second reset; neither the blanks nor
    // the serial number may replace it.
    QTest::newRow("blanks: the plate keeps its text") << "   "
                                                      << "粤X9";
    QTest::newRow("kept untrimmed") << " 粤"
                                    << " 粤";
}

void TestEntryPage::defaultPlate()
{
    QFETCH(QString, defaultPlate);
    QFETCH(QString, plate);
    Desk d;
    d.session.settings.DefaultPlate = defaultPlate;
    d.open();
    // open() has already reset the page once. A known plate goes in now, so that the next reset
    // shows whether it overwrites the field or leaves it.
    d.edit("FlatEdit2")->setText(QStringLiteral("粤X9"));
    d.page->ToolButton2Click();
    QCOMPARE(d.edit("FlatEdit21")->text(), QStringLiteral("000001"));
    QCOMPARE(d.edit("FlatEdit2")->text(), plate);
    QCOMPARE(d.w<QDateTimeEdit>("DBDateTimeEditEh1")->text(), QStringLiteral("2024-05-03 14:07:09"));
}

// The prices come from the station's type list: 30, 10 and 60.5 for the types used here. The
// expected total is the sum as text, or the unchanged earlier total when the fee gives no number.
void TestEntryPage::total_data()
{
    QTest::addColumn<QString>("type");
    QTest::addColumn<QString>("fee");
    QTest::addColumn<QString>("total");
    QTest::addColumn<bool>("error");
    QTest::newRow("12.5 on 30") << "大型客车"
                                << "12.5"
                                << "42.5" << false;
    QTest::newRow("5 on 10") << "小型客车"
                             << "5"
                             << "15" << false;
    QTest::newRow("5.5 on 10") << "小型客车"
                               << "5.5"
                               << "15.5" << false;
    // 0.1 and 60.5 have no exact binary sum; the field must show 60.6 without a tail of further
    // digits.
    QTest::newRow("0.1 on 60.5") << "货车(超长)"
                                 << "0.1"
                                 << "60.6" << false;
    // Blanks count as no fee, not as a mistake: the total is the type fee alone and no message
    // appears.
    QTest::newRow("blanks: the type fee") << "大型客车"
                                          << "  "
                                          << "30" << false;
    QTest::newRow("no number: total kept") << "大型客车"
                                           << "abc"
                                           << "30" << true;
    QTest::newRow("thousands separator: total kept") << "大型客车"
                                                     << "1,000"
                                                     << "30" << true;
    // The text is the largest finite double, so it parses as a number by itself. The page still
    // has to refuse it with the same message as for letters and leave the old total standing.
    QTest::newRow("near the largest number: no total, total kept") << "大型客车"
                                                                   << "1.7976931348623157e308"
                                                                   << "30" << true;
    // An exponent is accepted on input but not shown: 1e15 + 10 appears with all 16 digits.
    QTest::newRow("large: no exponent") << "小型客车"
                                        << "1e15"
                                        << "1000000000000010" << false;
}

void TestEntryPage::total()
{
    QFETCH(QString, type);
    QFETCH(QString, fee);
    QFETCH(QString, total);
    QFETCH(bool, error);
    Desk d;
    d.open();
    d.selectType(type);
    pressEnter(d.typeBox()); // recomputes from the chosen type with the fee "0"
    // Drops whatever the preparation showed, so the list below holds only the message for the fee
    // under test.
    ui::Dialogs::clear();
    // setText() makes one change of the text, so one calculation and at most one message. Typed
    // character by character, "abc" would be judged at each step.
    d.edit("FlatEdit7")->setText(fee);
    QCOMPARE(d.edit("FlatEdit8")->text(), total);
    QCOMPARE(errors(), error ? QStringList{QStringLiteral("'%1'不是有效的数值").arg(fee)} : QStringList());
}

void TestEntryPage::historyLookups()
{
    Desk d;
    const QString ins =
        QStringLiteral("insert into 数据表(ID卡号,车牌号,车辆类型) values(:str1,:str2,:str3)");
    // The three rows make the latest passage differ by key. Card C1 was last seen with 粤A2, plate
    // 粤A1 last with card C1 although C0 came first, so a lookup that takes the oldest match fails
    // either way.
    d.station.exec(ins, {"C0", "粤A1", "小型客车"});
    d.station.exec(ins, {"C1", "粤A1", "货车"});
    d.station.exec(ins, {"C1", "粤A2", "中型客车"});
    d.open();

    // By card: the latest passage of the card gives plate and type.
    d.edit("FlatEdit21")->setText(QStringLiteral("C1"));
    pressEnter(d.edit("FlatEdit21"));
    QCOMPARE(d.edit("FlatEdit2")->text(), QStringLiteral("粤A2"));
    QCOMPARE(d.typeBox()->currentText(), QStringLiteral("中型客车"));
    // The price of the type found, 20, must follow the type; a type set without its price would be
    // stored with the fee of the type before.
    QCOMPARE(d.edit("FlatEdit16")->text(), QStringLiteral("20"));

    // By plate: the card of the plate's latest passage; the focus moves on to the type box.
    d.edit("FlatEdit2")->setText(QStringLiteral("粤A1"));
    pressEnter(d.edit("FlatEdit2"));
    QCOMPARE(d.edit("FlatEdit21")->text(), QStringLiteral("C1"));
    QCOMPARE(d.typeBox()->currentText(), QStringLiteral("货车"));
    // focusWidget() gives the child that last asked for the focus, so it works here although the
    // page is never shown on screen.
    QCOMPARE(d.page->focusWidget(), d.typeBox());

    // Nothing found: nothing changes.
    d.edit("FlatEdit2")->setText(QStringLiteral("粤Z0"));
    pressEnter(d.edit("FlatEdit2"));
    // The card and type found for 粤A1 stay when the plate 粤Z0 is unknown: a lookup without a
    // result clears nothing.
    QCOMPARE(d.edit("FlatEdit21")->text(), QStringLiteral("C1"));
    QCOMPARE(d.typeBox()->currentText(), QStringLiteral("货车"));
}

// Each row starts from type fee 30, overweight fee 5 and an old remark, then presses Enter in the
// card or the plate field. The columns give what the check leaves in remark, fee and total and the
// message it shows.
void TestEntryPage::cardChecks_data()
{
    QTest::addColumn<bool>("byPlate");
    QTest::addColumn<QString>("expiry"); // empty: no card
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QString>("fee");
    QTest::addColumn<QString>("total");
    QTest::addColumn<QString>("message");
    // A number that is no monthly card keeps the fee: 30 + 5 = 35. The old remark is cleared all
    // the same, so a card holder's remark cannot stay on the next number.
    QTest::newRow("card: none") << false << ""
                                << ""
                                << "5"
                                << "35"
                                << "";
    QTest::newRow("card: valid") << false << "2024-06-01 00:00:00"
                                 << "月卡用户"
                                 << "0"
                                 << "0"
                                 << "";
    QTest::newRow("card: expired yesterday") << false << "2024-05-02 00:00:00"
                                             << "过期月卡"
                                             << "0"
                                             << "0"
                                             << "过期月卡,到期时间:2024-05-02";
    // The expiry is midnight at the start of today, and the clock says 14:07:09. Measured by the
    // moment, the card ran out 14 hours ago, so it is treated like the one of yesterday.
    QTest::newRow("card: expiring today counts as expired") << false << "2024-05-03 00:00:00"
                                                            << "过期月卡"
                                                            << "0"
                                                            << "0"
                                                            << "过期月卡,到期时间:2024-05-03";
    // Enter in the plate field sets fee and total to 0 even when no card is found, unlike the card
    // field above.
    QTest::newRow("plate: none") << true << ""
                                 << ""
                                 << "0"
                                 << "0"
                                 << "";
    QTest::newRow("plate: valid") << true << "2024-06-01 00:00:00"
                                  << "月卡用户"
                                  << "0"
                                  << "0"
                                  << "";
    // The plate check has a remark of its own for an expired card and stays silent, while the card
    // check shows the date.
    QTest::newRow("plate: expired, no message") << true << "2024-05-02 00:00:00"
                                                << "月卡用户-已过期"
                                                << "0"
                                                << "0"
                                                << "";
}

void TestEntryPage::cardChecks()
{
    QFETCH(bool, byPlate);
    QFETCH(QString, expiry);
    QFETCH(QString, remark);
    QFETCH(QString, fee);
    QFETCH(QString, total);
    QFETCH(QString, message);
    Desk d;
    // Rows without an expiry leave the card table without this card, so the lookup finds nothing.
    if (!expiry.isEmpty())
        d.addCard(QStringLiteral("88001"), QStringLiteral("粤B8"), QStringLiteral("货车"), expiry);
    d.open();
    d.selectType(QStringLiteral("大型客车"));
    d.edit("FlatEdit7")->setText(QStringLiteral("5"));
    // Text that no check would write, so an empty remark afterwards proves that it was cleared and
    // not merely never set.
    d.edit("FlatEdit10")->setText(QStringLiteral("旧备注"));
    ui::Dialogs::clear();

    QLineEdit* field = d.edit(byPlate ? "FlatEdit2" : "FlatEdit21");
    field->setText(byPlate ? QStringLiteral("粤B8") : QStringLiteral("88001"));
    pressEnter(field);
    QCOMPARE(d.edit("FlatEdit10")->text(), remark);
    QCOMPARE(d.edit("FlatEdit7")->text(), fee);
    QCOMPARE(d.edit("FlatEdit8")->text(), total);
    // All kinds of dialogs are compared, so an unexpected notice fails the row as much as an error
    // does.
    QCOMPARE(ui::Dialogs::shownTexts(), message.isEmpty() ? QStringList() : QStringList{message});
}

void TestEntryPage::keyboardAndPrefixes()
{
    Desk d;
    d.open();
    // The tonnage field refuses the double quote and the apostrophe.
    d.edit("FlatEdit1")->setText(QStringLiteral("1"));
    // Puts the cursor behind the "1" without selecting it, so that the typed characters are added
    // and do not replace it.
    d.edit("FlatEdit1")->end(false);
    // The two quote characters are dropped one by one and ".5" still gets in, so a refused key
    // does not block the ones after it.
    typeInto(d.edit("FlatEdit1"), QStringLiteral("'\".5"));
    QCOMPARE(d.edit("FlatEdit1")->text(), QStringLiteral("1.5"));

    // The prefix panel: hidden, toggled by "S", 35 buttons in seven columns.
    const QStringList prefixes =
        QStringLiteral("粤 军 警 WJ 港 京 津 沪 冀 豫 晋 鲁 桂 云 贵 川 苏 浙 湘 鄂 新 "
                       "藏 黑 皖 闽 琼 辽 陕 甘 青 吉 蒙 渝 宁 赣")
            .split(QLatin1Char(' '));
    QWidget* panel = d.w<QWidget>("RzPanel2");
    // isHidden() and not isVisible(): the page itself is never shown, so isVisible() would be
    // false for the panel in either state.
    QVERIFY(panel->isHidden());
    d.w<QToolButton>("SpeedButton7")->click();
    QVERIFY(!panel->isHidden());
    for (int i = 0; i < prefixes.size(); ++i) {
        // Button names count from 1 and the list from 0, so RzRadioButton4 carries prefixes[3],
        // "WJ".
        auto* b = d.w<QPushButton>(QStringLiteral("RzRadioButton%1").arg(i + 1).toLatin1().constData());
        QCOMPARE(b->text(), prefixes[i]);
    }
    d.edit("FlatEdit2")->setText(QStringLiteral("000001"));
    d.w<QPushButton>("RzRadioButton4")->click();
    // The prefix replaces the serial number in the plate field instead of being put before it. The
    // cursor ends after its two letters and the focus is back in the field, so the clerk can type
    // on at once.
    QCOMPARE(d.edit("FlatEdit2")->text(), QStringLiteral("WJ"));
    QCOMPARE(d.edit("FlatEdit2")->cursorPosition(), 2);
    QCOMPARE(d.page->focusWidget(), d.edit("FlatEdit2"));
    d.w<QToolButton>("SpeedButton7")->click();
    QVERIFY(panel->isHidden());

    // The type list's drop-down: 类别 and 价格, 22 rows, 300 pixels, sortable.
    QCOMPARE(d.typeBox()->maxVisibleItems(), 22);
    QCOMPARE(d.typeBox()->count(), 6);
    QCOMPARE(d.typeBox()->currentText(), QStringLiteral("小型客车"));
    QVERIFY(d.typeBox()->view()->minimumWidth() >= 300);
    QVERIFY(d.edit("FlatDBEdit2")->isHidden());
    // The total is calculated, never typed, so the field is disabled.
    QVERIFY(!d.edit("FlatEdit8")->isEnabled());
}

// `field` is the widget that gets the text and `column` the passage column where it ends up.
// Pasting and an input method's commit are separate ways into a line edit, and neither sends one
// key event per character.
void TestEntryPage::fieldsTakeNoControlCharactersNorBrokenText_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("column");
    QTest::addColumn<bool>("paste"); // or an input method's commit
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("kept");
    QTest::newRow("plate: ESC pasted") << "FlatEdit2"
                                       << "车牌号" << true << QString("粤A") + QChar(0x1b) + "@12345"
                                       << "粤A@12345";
    QTest::newRow("card: GS from a code reader") << "FlatEdit21"
                                                 << "ID卡号" << true << QString("88") + QChar(0x1d) + "001"
                                                 << "88001";
    QTest::newRow("plate: NUL by an input method") << "FlatEdit2"
                                                   << "车牌号" << false << QString("粤A") + QChar(0) + "B7"
                                                   << "粤AB7";
    QTest::newRow("plate: CR LF pasted") << "FlatEdit2"
                                         << "车牌号" << true << QString("粤A1\r\n2") << "粤A12";
    // Only the broken half is dropped. Kept, it could merge with the character after it, and "班"
    // would be lost in the database.
    QTest::newRow("remark: lone high surrogate keeps the next character")
        << "FlatEdit10"
        << "备注" << true << QString("夜") + QChar(0xD800) + "班"
        << "夜班";
    QTest::newRow("plate: lone low surrogate by an input method")
        << "FlatEdit2"
        << "车牌号" << false << QString("粤") + QChar(0xDC00) + "A9"
        << "粤A9";
    // Keeps the filter from dropping surrogates wholesale: a high and a low one in the right order
    // are one character. The text goes into the remark, which has no line on the text ticket, so
    // GBK's lack of this character does not matter.
    QTest::newRow("remark: a whole surrogate pair stays") << "FlatEdit10"
                                                          << "备注" << true << "好😀"
                                                          << "好😀";
    QTest::newRow("fee: TAB pasted") << "FlatEdit7"
                                     << "超重费用" << true << QString("1\t2") << "12";
}

// Control characters and broken UTF-16 do not get into the entry fields, typed, pasted or committed
// by an input method, so they are neither stored nor written to the printer port.
void TestEntryPage::fieldsTakeNoControlCharactersNorBrokenText()
{
    QFETCH(QString, field);
    QFETCH(QString, column);
    QFETCH(bool, paste);
    QFETCH(QString, text);
    QFETCH(QString, kept);
    Desk d;
    QTemporaryDir out;
    // An ordinary file takes the place of the printer port, so the bytes sent to the printer can
    // be read back.
    const QString port = out.filePath(QStringLiteral("ticket.txt"));
    d.session.settings.PrintMode = QStringLiteral("2");
    d.session.settings.PrinterPort = port;
    d.session.settings.AutoPrint = true;
    d.open();
    QLineEdit* edit = d.edit(field.toLatin1().constData());
    // The reset has filled the field with a serial number or "0"; without clearing it the pasted
    // text would be added to that.
    edit->clear();
    if (paste) {
        QGuiApplication::clipboard()->setText(text);
        // Makes sure the clipboard carried the text unchanged. If it dropped the control character
        // itself, the row would pass without the field having done anything.
        QCOMPARE(QGuiApplication::clipboard()->text(), text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    } else {
        QInputMethodEvent commit;
        commit.setCommitString(text);
        QCoreApplication::sendEvent(edit, &commit);
    }
    QCOMPARE(edit->text(), kept);

    d.page->FlatButton3Click();
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
    // Checks the stored value as well as the field, as the passage is made from the page's fields
    // on confirmation.
    QCOMPARE(d.row(QStringLiteral("select * from 数据表")).value(column).toString(), kept);
    QFile ticket(port);
    QVERIFY(ticket.open(QIODevice::ReadOnly));
    QByteArray bytes = ticket.readAll();
    // The line ends are the only control bytes a ticket may have. They are removed as pairs, so a
    // lone CR or LF that came from a field still fails below.
    bytes.replace("\r\n", "");
    // The cast is needed because char may be signed, and GBK bytes from 0x80 up would then be
    // negative and count as below 0x20. Neither byte of a GBK character lies below 0x20 or equals
    // 0x7F, so the limits raise no false alarm.
    for (const char b : bytes)
        QVERIFY2(uchar(b) >= 0x20 && uchar(b) != 0x7f, qPrintable(QString::number(uchar(b), 16)));
}

// Follows one vehicle from the first field to the page being ready for the next, using Enter to
// move on as a clerk would. The focus order plate, type, tonnage, fee is part of what is checked.
void TestEntryPage::fullPassage()
{
    Desk d;
    QTemporaryDir out;
    const QString port = out.filePath(QStringLiteral("ticket.txt"));
    d.session.settings.PrintMode = QStringLiteral("2");
    d.session.settings.PrinterPort = port;
    d.session.settings.AutoPrint = true;
    d.open();

    d.edit("FlatEdit2")->setText(QStringLiteral("粤A12345"));
    d.selectType(QStringLiteral("大型客车"));
    pressEnter(d.typeBox());
    QCOMPARE(d.page->focusWidget(), d.edit("FlatEdit1"));
    d.edit("FlatEdit1")->setText(QStringLiteral("1.5"));
    pressEnter(d.edit("FlatEdit1"));
    QCOMPARE(d.page->focusWidget(), d.edit("FlatEdit7"));
    d.edit("FlatEdit7")->setText(QStringLiteral("12.5"));
    // 30 for the type plus 12.5. The change of the fee text is enough; Enter has not been pressed
    // in the fee field yet.
    QCOMPARE(d.edit("FlatEdit8")->text(), QStringLiteral("42.5"));
    d.edit("FlatEdit10")->setText(QStringLiteral("夜班"));
    pressEnter(d.edit("FlatEdit7")); // Enter in the fee field confirms

    QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
    QCOMPARE(d.passages(), 1);
    const QVariantMap r = d.row(QStringLiteral("select * from 数据表"));
    // Values are compared as text. The card number is the serial number "000001" because nothing
    // replaced what the reset put into that field, while the ID is the plain number 1.
    const QVariantMap expected{{"ID", "1"},
                               {"ID卡号", "000001"},
                               {"车牌号", "粤A12345"},
                               {"车辆类型", "大型客车"},
                               {"车型费用", "30"},
                               {"超重额度", "1.5"},
                               {"超重费用", "12.5"},
                               {"总收费额", "42.5"},
                               {"备注", "夜班"},
                               {"进入时间", "2024-05-03 14:07:09"},
                               {"图标", "大客"},
                               {"操作员", "张三"}};
    for (auto it = expected.begin(); it != expected.end(); ++it)
        QCOMPARE(r.value(it.key()).toString(), it.value().toString());
    // These columns are not filled on entry. A misspelt name would read as empty too, so a change
    // of the column names has to be carried over here by hand.
    for (const char* empty : {"离开时间", "总额", "免收金额", "车主电话", "车属单位", "日价", "天数"})
        QVERIFY2(r.value(QString::fromUtf8(empty)).toString().isEmpty(), empty);

    const QVariantMap log = d.row(QStringLiteral("select * from 日志表"));
    QCOMPARE(log.value("操作").toString(), QStringLiteral("车辆进入 车牌号: 粤A12345"));
    QCOMPARE(log.value("操作员").toString(), QStringLiteral("张三"));
    QCOMPARE(log.value("时间").toString(), QStringLiteral("2024-05-03 14:07:09"));

    QFile ticket(port);
    QVERIFY(ticket.open(QIODevice::ReadOnly));
    const QString rule(25, QLatin1Char('='));
    // Compared byte for byte, blank lines and indentation included. Fee, total and remark have no
    // line on the text ticket, even though this passage has all three.
    QCOMPARE(ticket.readAll(),
             gbkTicket({"  ", "      进场登记信息", rule, "流水号:000001", "ID卡号:000001", "车牌号:粤A12345",
                        "车辆类型:大型客车", "进入时间:2024-05-03 14:07:09", "操作员:张三", rule, "  ", "  ",
                        "  ", "  "}));

    QCOMPARE(d.page->windowTitle(), QStringLiteral("车辆通过,车牌号:粤A12345 总额:42.5"));
    // Ready for the next vehicle, with the type kept.
    QCOMPARE(d.w<QGroupBox>("GroupBox2")->title(), QStringLiteral("流水号:000002"));
    QCOMPARE(d.edit("FlatEdit21")->text(), QStringLiteral("000002"));
    QCOMPARE(d.edit("FlatEdit2")->text(), QStringLiteral("000002"));
    QCOMPARE(d.edit("FlatEdit1")->text(), QStringLiteral("0"));
    QCOMPARE(d.edit("FlatEdit7")->text(), QStringLiteral("0"));
    // Fee back to "0" but the type kept, so the total is the type fee of 30 and not empty or 0.
    QCOMPARE(d.edit("FlatEdit8")->text(), QStringLiteral("30"));
    QCOMPARE(d.edit("FlatEdit10")->text(), QString());
    QCOMPARE(d.typeBox()->currentText(), QStringLiteral("大型客车"));
    QCOMPARE(d.page->focusWidget(), d.edit("FlatEdit2"));
}

void TestEntryPage::refusals_data()
{
    QTest::addColumn<QString>("situation");
    QTest::addColumn<QString>("message");
    QTest::newRow("before the shift") << "shift"
                                      << "请先进行上班登记!";
    QTest::newRow("no type") << "no type"
                             << "请选择车辆类型！";
    QTest::newRow("type without price") << "no price"
                                        << "请选择车辆类型,价格不能为空";
}

// Each refusal must come before anything is written: no passage, no log row and no ticket.
// Automatic printing is switched on so that a ticket printed too early would be noticed.
void TestEntryPage::refusals()
{
    QFETCH(QString, situation);
    QFETCH(QString, message);
    Desk d;
    QTemporaryDir out;
    d.session.settings.PrintMode = QStringLiteral("2");
    d.session.settings.PrinterPort = out.filePath(QStringLiteral("ticket.txt"));
    d.session.settings.AutoPrint = true;
    if (situation == QLatin1String("shift"))
        d.session.ShiftOpen = false;
    // The types are removed before open(), since the page reads the list only there. For "no
    // price" one type is put back with its price left out, so a type can be chosen but not
    // charged.
    if (situation != QLatin1String("shift"))
        d.station.exec(QStringLiteral("delete * from 类别表"));
    if (situation == QLatin1String("no price"))
        d.station.exec(QStringLiteral("insert into 类别表(类别,图标) values(:str1,:str2)"), {"拖拉机", "拖"});
    d.open();
    ui::Dialogs::clear();

    d.w<QPushButton>("FlatButton3")->click();
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{message});
    QCOMPARE(d.passages(), 0);
    QCOMPARE(d.station.count(QStringLiteral("日志表")), 0);
    // The port's file comes into being when a ticket is written, so its absence shows that
    // printing was never started.
    QVERIFY(!QFile::exists(d.session.settings.PrinterPort));

    if (situation == QLatin1String("shift")) {
        // "打印小票" before the shift prints nothing.
        ui::Dialogs::clear();
        // The print button has the same shift guard as the confirmation, with the same message.
        d.w<QPushButton>("FlatButton7")->click();
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{message});
        QVERIFY(!QFile::exists(d.session.settings.PrinterPort));
    }
}

void TestEntryPage::rejectedInsertStoresNothing()
{
    Desk d;
    d.session.settings.ImageSource = QStringLiteral("2");
    d.open();
    // Creates the camera and has to come before takePhoto(); in the running program a timer does
    // it after login.
    d.page->setupCapture();
    d.page->takePhoto();
    QVERIFY(QFile::exists(d.imagesFile("temp.jpg")));

    d.edit("FlatEdit2")->setText(QStringLiteral("粤A7"));
    d.edit("FlatEdit1")->setText(QStringLiteral("12abc")); // passes Is_Number, not the column
    d.w<QPushButton>("FlatButton3")->click();

    QCOMPARE(errors().size(), 1);
    QCOMPARE(d.passages(), 0);
    QCOMPARE(d.station.count(QStringLiteral("日志表")), 0);
    // The photo is filed under the plate only after the passage is stored. After a refused insert
    // it therefore waits under its working name and goes with the next attempt.
    QVERIFY(QFile::exists(d.imagesFile("temp.jpg")));
    QVERIFY(!QFile::exists(d.imagesFile("粤A7.jpg")));
    // The fields keep their text, so the clerk corrects the tonnage and confirms again without
    // typing the vehicle anew.
    QCOMPARE(d.edit("FlatEdit2")->text(), QStringLiteral("粤A7"));
    QCOMPARE(d.edit("FlatEdit1")->text(), QStringLiteral("12abc"));
    QVERIFY(!d.page->windowTitle().startsWith(QStringLiteral("车辆通过")));
}

// A fee so large that fee and type fee make no number: the total field still shows the total of an
// earlier fee, and the confirmation refuses the fee, which the clerk can change, not the total.
void TestEntryPage::feeWithoutATotalIsRefusedAtTheFee()
{
    Desk d;
    d.open();
    // A value that parses as a number but makes no total, so the test reaches the confirmation's
    // own check of fee plus type fee.
    const QString fee = QStringLiteral("1.7976931348623157e308");
    d.edit("FlatEdit7")->setText(fee);
    // 10 is the price of the first type plus the earlier fee "0"; the total of the refused fee was
    // never written.
    QCOMPARE(d.edit("FlatEdit8")->text(), QStringLiteral("10"));
    // Setting the fee has shown the same message once already. Without clearing it, the check
    // below could not tell whether the confirmation refused too.
    ui::Dialogs::clear();
    d.w<QPushButton>("FlatButton3")->click();
    QCOMPARE(errors(), QStringList{QStringLiteral("'%1'不是有效的数值").arg(fee)});
    QCOMPARE(d.passages(), 0);
    QCOMPARE(d.edit("FlatEdit7")->text(), fee);
}

void TestEntryPage::swipePassage_data()
{
    QTest::addColumn<QString>("expiry"); // empty: the number is no card
    QTest::addColumn<bool>("prompt");
    QTest::addColumn<QString>("remark");
    QTest::addColumn<QStringList>("messages");
    QTest::addColumn<QString>("typedBefore"); // keys that reached the window before the reader's
    QTest::addColumn<QString>("cardPlate");
    QTest::addColumn<QString>("defaultPlate");
    QTest::addColumn<QString>("storedPlate");
    const QString plate = QStringLiteral("粤B88888");
    // A swiped valid card stores its expiry date as the remark, not the "月卡用户" that Enter in the
    // card field writes.
    QTest::newRow("valid") << "2024-05-04 00:00:00" << false << "到期时间:2024-05-04" << QStringList() << ""
                           << plate << "" << plate;
    QTest::newRow("valid, with the prompt")
        << "2024-05-04 00:00:00" << true << "到期时间:2024-05-04"
        << QStringList{"车辆进场：粤B88888，到期时间：2024-05-04"} << "" << plate << "" << plate;
    // Keys such as Esc, Backspace and Tab carry a control character as their text. They must not
    // become part of the number, or "88001" would not be found.
    QTest::newRow("valid, after Esc, Backspace and Tab")
        << "2024-05-04 00:00:00" << false << "到期时间:2024-05-04" << QStringList() << "\x1b\b\t" << plate
        << "" << plate;
    // An expired card is warned about and marked in the remark, but the vehicle is still stored
    // and charged 0.
    QTest::newRow("expired") << "2024-05-02 00:00:00" << false << "过期月卡"
                             << QStringList{"过期月卡,到期时间:2024-05-02"} << "" << plate << "" << plate;
    // Two rules meet here: the warning goes by the moment, and midnight is past, while validity
    // goes by the date, and today still counts. So the message appears and the remark is still
    // that of a valid card.
    QTest::newRow("expiring today: warned, still valid")
        << "2024-05-03 00:00:00" << false << "到期时间:2024-05-03"
        << QStringList{"过期月卡,到期时间:2024-05-03"} << "" << plate << "" << plate;
    QTest::newRow("over the default plate") << "2024-05-04 00:00:00" << false << "到期时间:2024-05-04"
                                            << QStringList() << "" << plate << "粤A" << plate;
    QTest::newRow("card without a plate: the serial number")
        << "2024-05-04 00:00:00" << false << "到期时间:2024-05-04" << QStringList() << ""
        << ""
        << ""
        << "000001";
    QTest::newRow("card without a plate: the default plate")
        << "2024-05-04 00:00:00" << false << "到期时间:2024-05-04" << QStringList() << ""
        << ""
        << "粤A"
        << "粤A";
    // A number that is no card changes nothing and stores nothing. It may be something typed on
    // the keyboard, so the page shows no message either.
    QTest::newRow("unknown number") << "" << false << "" << QStringList() << "" << plate << ""
                                    << "";
}

void TestEntryPage::swipePassage()
{
    QFETCH(QString, expiry);
    QFETCH(bool, prompt);
    QFETCH(QString, remark);
    QFETCH(QStringList, messages);
    QFETCH(QString, typedBefore);
    QFETCH(QString, cardPlate);
    QFETCH(QString, defaultPlate);
    QFETCH(QString, storedPlate);
    Desk d;
    d.session.settings.ConfirmPrompt = prompt;
    d.session.settings.DefaultPlate = defaultPlate;
    if (!expiry.isEmpty())
        d.addCard(QStringLiteral("88001"), cardPlate, QStringLiteral("货车"), expiry);
    d.open();
    // Type and fee are set to something other than the card's, so the stored 货车 and fee 0 can come
    // only from the swipe.
    d.selectType(QStringLiteral("大型客车"));
    d.edit("FlatEdit7")->setText(QStringLiteral("3"));
    ui::Dialogs::clear();

    // The reader types into the fee field that has the focus; after a swipe passage its Enter must
    // not confirm a second time.
    swipe(*d.page, typedBefore + QStringLiteral("88001"));
    if (!expiry.isEmpty())
        pressEnter(d.edit("FlatEdit7"));

    QCOMPARE(ui::Dialogs::shownTexts(), messages);
    if (expiry.isEmpty()) {
        // The page must be as the clerk left it: the serial number in the card field and the typed
        // fee of 3 still there.
        QCOMPARE(d.passages(), 0);
        QCOMPARE(d.edit("FlatEdit21")->text(), QStringLiteral("000001"));
        QCOMPARE(d.edit("FlatEdit7")->text(), QStringLiteral("3"));
        return;
    }
    QCOMPARE(d.passages(), 1);
    const QVariantMap r = d.row(QStringLiteral("select * from 数据表"));
    QCOMPARE(r.value("ID卡号").toString(), QStringLiteral("88001"));
    // The card's own plate, unless it has none: then what the reset put into the plate field.
    QCOMPARE(r.value("车牌号").toString(), storedPlate);
    QCOMPARE(r.value("车辆类型").toString(), QStringLiteral("货车"));
    // The type fee of the card's own type, 40, is recorded even though the total is 0 for the card
    // holder.
    QCOMPARE(r.value("车型费用").toString(), QStringLiteral("40"));
    QCOMPARE(r.value("超重费用").toString(), QStringLiteral("0"));
    QCOMPARE(r.value("总收费额").toString(), QStringLiteral("0"));
    QCOMPARE(r.value("备注").toString(), remark);
    // A card field showing the next number means that the swipe ended with a reset, ready for the
    // next vehicle.
    QCOMPARE(d.edit("FlatEdit21")->text(), QStringLiteral("000002"));
}

// A vehicle is one transaction: the passage and its log row are committed together, once, and a
// log row that cannot be written takes the passage back with it.
void TestEntryPage::oneCommitPerVehicle_data()
{
    QTest::addColumn<bool>("bySwipe");
    QTest::addColumn<bool>("logRefused");
    QTest::newRow("F9") << false << false;
    QTest::newRow("card swipe") << true << false;
    QTest::newRow("F9, log row refused") << false << true;
    QTest::newRow("card swipe, log row refused") << true << true;
}

void TestEntryPage::oneCommitPerVehicle()
{
    QFETCH(bool, bySwipe);
    QFETCH(bool, logRefused);
    Desk d;
    d.addCard(QStringLiteral("88001"), QStringLiteral("粤B88888"), QStringLiteral("货车"),
              QStringLiteral("2024-06-01 00:00:00"));
    if (logRefused) {
        // As a full disk would refuse it, after the passage row went in.
        jet::Database::runScript(d.station.databasePath(),
                                 QStringLiteral("CREATE TRIGGER 日志表_拒绝 BEFORE INSERT ON 日志表 BEGIN "
                                                "SELECT RAISE(ABORT, 'database or disk is full'); END;"));
    }
    d.open();
    d.selectType(QStringLiteral("大型客车"));
    d.edit("FlatEdit2")->setText(QStringLiteral("粤A55555"));
    ui::Dialogs::clear();

    // Read after the card, the trigger and the page are in place, so that the difference counts
    // the commits of the vehicle alone.
    const quint32 before = commitsOf(d.station.databasePath());
    if (bySwipe) // inside the guard of the main window's key handling, as the window runs it
        ui::guard(d.page.get(), [&d] { swipe(*d.page, QStringLiteral("88001")); });
    else
        QTest::keyClick(d.w<QPushButton>("FlatButton3"), Qt::Key_Space);
    const quint32 commits = commitsOf(d.station.databasePath()) - before;

    if (logRefused) {
        QCOMPARE(errors().size(), 1);
        // The passage row had already been inserted when the log row was refused. No commit and an
        // empty passage table show that it was rolled back and not deleted afterwards by a second
        // transaction.
        QCOMPARE(commits, 0u);
        QCOMPARE(d.passages(), 0);
        QCOMPARE(d.station.count(QStringLiteral("日志表")), 0);
        QVERIFY(!d.page->windowTitle().startsWith(QStringLiteral("车辆通过")));
        return;
    }
    QCOMPARE(errors(), QStringList());
    // Exactly one: two would mean that passage and log row are committed apart and a failure
    // between them could leave a passage without its log row.
    QCOMPARE(commits, 1u);
    QCOMPARE(d.passages(), 1);
    // A swipe resets the page and stores the card's own plate.
    QCOMPARE(d.station.scalar(QStringLiteral("select 操作 from 日志表")),
             QStringLiteral("车辆进入 车牌号: ") +
                 (bySwipe ? QStringLiteral("粤B88888") : QStringLiteral("粤A55555")));
}

// A refused swipe must also empty the buffer of collected characters. Otherwise the number would
// wait there until any later Enter stored a vehicle that may be long gone.
void TestEntryPage::swipeBeforeShiftForgetsTyping()
{
    Desk d;
    d.addCard(QStringLiteral("88001"), QStringLiteral("粤B8"), QStringLiteral("货车"),
              QStringLiteral("2024-06-01"));
    d.session.ShiftOpen = false;
    d.open();
    swipe(*d.page, QStringLiteral("88001"));
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"请先进行上班登记!"});
    d.session.ShiftOpen = true;
    // Just an Enter, with the shift now open. Had the page kept "88001", this would store a
    // passage for that card.
    swipe(*d.page, QString());
    QCOMPARE(d.passages(), 0);
}

// The ticket is secondary to the record: `stored` is 1 in each row, whatever goes wrong on the way
// to the port.
void TestEntryPage::textTicketFailures_data()
{
    QTest::addColumn<QString>("portKind");
    QTest::addColumn<QString>("plate");
    QTest::addColumn<int>("stored");
    QTest::newRow("port cannot be opened: reported, passage stored") << "missing"
                                                                     << "粤A1" << 1;
    QTest::newRow("first line cannot be written: reported, passage stored") << "full"
                                                                            << "粤A1" << 1;
    // A character that GBK cannot express is found before the port is opened, so no half ticket
    // comes out; the passage itself keeps the plate as typed.
    QTest::newRow("plate GBK cannot hold: nothing printed, reported, passage stored") << "file"
                                                                                      << "粤A🚗" << 1;
}

void TestEntryPage::textTicketFailures()
{
    QFETCH(QString, portKind);
    QFETCH(QString, plate);
    QFETCH(int, stored);
    Desk d;
    QTemporaryDir out;
    QString port = out.filePath(QStringLiteral("ticket.txt"));
    if (portKind == QLatin1String("missing"))
        port = out.filePath(QStringLiteral("no/such/folder/ticket.txt"));
    else if (portKind == QLatin1String("full"))
        port = QStringLiteral("/dev/full"); // opens, and every write fails
    d.session.settings.PrintMode = QStringLiteral("2");
    d.session.settings.PrinterPort = port;
    d.session.settings.AutoPrint = true;
    d.open();
    d.edit("FlatEdit2")->setText(plate);
    d.w<QPushButton>("FlatButton3")->click();

    QCOMPARE(d.passages(), stored);
    if (portKind == QLatin1String("file")) {
        // The file would exist if the port had been opened, even with nothing written to it.
        QVERIFY(!QFile::exists(port));
        QCOMPARE(errors().size(), 1);
        QCOMPARE(d.station.count(QStringLiteral("日志表")), 1);
    } else {
        // A port that does not open and one that fails at the first line give the same single
        // message.
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"端口错误，打印小票失败!"});
    }
}

void TestEntryPage::templateTicketToPdf()
{
    Desk d;
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("ticket.pdf"));
    // Sends the print job into a PDF file in place of a printer, so the finished ticket can be
    // read as text.
    report::Renderer::setPrintRedirect(pdf);
    // ID 41 makes the next serial number 000042 on the page, while a reprint shows the plain ID
    // 42; the two forms can then be told apart further down.
    d.station.exec(QStringLiteral("insert into 数据表(ID,车牌号) values(:str1,:str2)"), {41, "粤A1"});
    d.open();
    d.edit("FlatEdit2")->setText(QStringLiteral("粤C55555"));
    d.edit("FlatEdit7")->setText(QStringLiteral("2.5"));
    // The print button prints the page as it stands and stores nothing, so the serial number is
    // still 000042 for the second print.
    d.w<QPushButton>("FlatButton7")->click();
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList());

    QString text = pdfText(pdf);
    for (const char* expected : {"进场登记信息", "流水号：000042", "ID卡号：000042", "车牌号：粤C55555",
                                 "车辆类型：小型客车", "车型费用：10 元", "超重费用：2.5 元",
                                 "总收费额：12.5 元", "进入时间：2024-05-03 14:07:09", "操作员：张三"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);

    // A template changed on disk is used from the next print on.
    const QString tplPath = d.station.file(QStringLiteral("登记小票.fr3"));
    QFile tpl(tplPath);
    QVERIFY(tpl.open(QIODevice::ReadOnly));
    QByteArray xml = tpl.readAll();
    tpl.close();
    xml.replace(QStringLiteral("进场登记信息").toUtf8(), QStringLiteral("渡口车辆小票").toUtf8());
    QVERIFY(tpl.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tpl.write(xml);
    tpl.close();
    // Without removing the old PDF, a print that did nothing would leave it there to be read
    // again.
    QFile::remove(pdf);
    d.page->FlatButton7Click();
    text = pdfText(pdf);
    QVERIFY(text.contains(QStringLiteral("渡口车辆小票")));

    // The reprint answers from the record view, the serial as the plain ID, and needs no shift.
    d.session.ShiftOpen = false;
    entry::TicketValues viewed;
    // Differs from the page in serial, plate and operator, so a value answered from the page
    // during the reprint would show.
    viewed.serial = QStringLiteral("42");
    viewed.plate = QStringLiteral("粤D4");
    viewed.operatorName = QStringLiteral("李四");
    QFile::remove(pdf);
    d.page->FlatButton4Click(viewed);
    text = pdfText(pdf);
    QVERIFY(text.contains(QStringLiteral("流水号：42")));
    // Means something only because the line before found text in the PDF; an empty text would pass
    // it too.
    QVERIFY(!text.contains(QStringLiteral("000042")));
    QVERIFY(text.contains(QStringLiteral("车牌号：粤D4")));
    QVERIFY(text.contains(QStringLiteral("操作员：李四")));
}

void TestEntryPage::templateThatCannotPrintStillStoresThePassage_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("bySwipe");
    QTest::addColumn<QString>("cause"); // part of the message shown
    QTest::newRow("damaged template, confirmation") << "damaged" << false << "已损坏";
    QTest::newRow("damaged template, card swipe") << "damaged" << true << "已损坏";
    QTest::newRow("printer not installed, confirmation") << "printer" << false << "没有这台打印机";
    QTest::newRow("printer not installed, card swipe") << "printer" << true << "没有这台打印机";
}

// With automatic printing through the template, a ticket that cannot be printed is reported, as a
// port that cannot be opened is, and the vehicle is let in: its ticket can be reprinted later.
void TestEntryPage::templateThatCannotPrintStillStoresThePassage()
{
    QFETCH(QString, fault);
    QFETCH(bool, bySwipe);
    QFETCH(QString, cause);
    Desk d;
    // The print mode stays "1", so the confirmation prints through the template file changed
    // below.
    d.session.settings.AutoPrint = true;
    d.addCard(QStringLiteral("88001"), QStringLiteral("粤B8"), QStringLiteral("货车"),
              QStringLiteral("2024-06-01"));
    QFile tpl(d.station.file(QStringLiteral("登记小票.fr3")));
    QVERIFY(tpl.open(QIODevice::ReadOnly));
    QByteArray xml = tpl.readAll();
    tpl.close();
    // Half of the XML file cannot be parsed, which makes the template itself fail. The other fault
    // leaves it readable and names a printer that does not exist, so the failure comes later, when
    // printing starts.
    if (fault == QLatin1String("damaged"))
        xml.truncate(xml.size() / 2);
    else
        xml.replace("printer=\"\"", QStringLiteral("printer=\"没有这台打印机\"").toUtf8());
    QVERIFY(tpl.open(QIODevice::WriteOnly | QIODevice::Truncate));
    tpl.write(xml);
    tpl.close();
    d.open();
    d.edit("FlatEdit2")->setText(QStringLiteral("粤A1"));

    if (bySwipe) // inside the guard of the main window's key handling, as the window runs it
        ui::guard(d.page.get(), [&d] { swipe(*d.page, QStringLiteral("88001")); });
    else
        d.page->FlatButton3Click();

    // One message only: the fault must not be reported by the printing and then again by the guard
    // around it.
    QCOMPARE(errors().size(), 1);
    QVERIFY2(errors().first().contains(cause), qPrintable(errors().first()));
    QCOMPARE(d.passages(), 1);
    // The card number tells which way the passage went: the swiped card, or the serial number left
    // by the reset.
    QCOMPARE(d.row(QStringLiteral("select * from 数据表")).value("ID卡号").toString(),
             bySwipe ? QStringLiteral("88001") : QStringLiteral("000001"));
    QCOMPARE(d.station.count(QStringLiteral("日志表")), 1);
    QCOMPARE(d.edit("FlatEdit21")->text(), QStringLiteral("000002")); // ready for the next vehicle
}

// Takes the photo through its whole life: no camera, taken, shown, filed under the plate, a name
// already taken, a plate that leads outside the folder, and removal at closing.
void TestEntryPage::photoFromCamera()
{
    Desk d;
    d.session.settings.ImageSource = QStringLiteral("2");
    d.open();
    // Set before the camera is created, so that it starts with no driver at all.
    m_env->setCameraDrivers({});
    d.page->setupCapture();
    capture::FakeCamera* camera = m_env->camera();
    QVERIFY(camera);

    // No driver: the message, no photo, and the focus still goes to the fee field.
    d.page->takePhoto();
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"没有发现摄像头设备!"});
    QCOMPARE(d.page->focusWidget(), d.edit("FlatEdit7"));
    QVERIFY(!QFile::exists(d.imagesFile("temp.jpg")));
    ui::Dialogs::clear();

    // The driver appears after the set-up and the next photo works, so a camera plugged in later
    // needs no restart. The version begins with a blank because name and version are joined
    // without one.
    camera->setDrivers({{QStringLiteral("Fake camera"), QStringLiteral(" 1.0")}});
    d.page->takePhoto();
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
    QVERIFY(QFile::exists(d.imagesFile("temp.jpg")));
    QVERIFY(!d.w<QLabel>("Panel14")->pixmap().isNull());
    d.w<QPushButton>("FlatButton10")->click();
    // The request to open the picture is recorded and no viewer is started, so the path can be
    // checked.
    QCOMPARE(devices::ShellOpen::requests().size(), 1);
    QCOMPARE(devices::ShellOpen::requests().first().path, d.imagesFile("temp.jpg"));

    d.edit("FlatEdit2")->setText(QStringLiteral("粤A9"));
    d.page->FlatButton3Click();
    QVERIFY(QFile::exists(d.imagesFile("粤A9.jpg")));
    // The working photo is moved to its new name, not copied, so the next vehicle cannot be given
    // this picture.
    QVERIFY(!QFile::exists(d.imagesFile("temp.jpg")));
    QCOMPARE(d.w<QLabel>("Panel14")->text(), QStringLiteral("暂无图片"));
    QFile first(d.imagesFile("粤A9.jpg"));
    QVERIFY(first.open(QIODevice::ReadOnly));
    const QByteArray firstBytes = first.readAll();
    first.close();

    // The same plate again: the first photo stays, the new one remains the working photo.
    QImage other(320, 240, QImage::Format_RGB32);
    // A frame of another size and colour makes a different file, so the comparison of bytes below
    // would notice an overwritten photo.
    other.fill(Qt::white);
    camera->setFrame(other);
    d.page->takePhoto();
    d.edit("FlatEdit2")->setText(QStringLiteral("粤A9"));
    d.page->FlatButton3Click();
    QVERIFY(first.open(QIODevice::ReadOnly));
    // Byte for byte the first photo: an existing file of that name is never replaced.
    QCOMPARE(first.readAll(), firstBytes);
    QVERIFY(QFile::exists(d.imagesFile("temp.jpg")));

    // A plate that would lead out of images files nothing, silently.
    d.page->takePhoto();
    // The photo was taken anew just above because the last confirmation cleared the mark that one
    // was taken. Without that mark nothing would be filed anyway, and the plate's path would not
    // be tested.
    d.edit("FlatEdit2")->setText(QStringLiteral("../粤A9"));
    ui::Dialogs::clear();
    d.page->FlatButton3Click();
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList());
    QCOMPARE(d.passages(), 3);
    // "images/../粤A9.jpg" would land in the station's folder itself, so that is where to look.
    QVERIFY(!QFile::exists(d.station.file(QStringLiteral("粤A9.jpg"))));
    QVERIFY(QFile::exists(d.imagesFile("temp.jpg")));

    d.page->cleanupAtClose();
    QVERIFY(!QFile::exists(d.imagesFile("temp.jpg")));
    QVERIFY(!QFile::exists(d.imagesFile("temp.BMP")));
}

// Supplies main() with a QApplication, which widgets need. The moc output is included right after
// it because the Q_OBJECT class is defined in this source file; the functions below are still
// ordinary members of that class.
QTEST_MAIN(TestEntryPage)
#include "test_entrypage.moc"

// A working photo that does not load is reported and never filed as the vehicle's photo.
void TestEntryPage::unreadableWorkingPhotoIsNotFiled()
{
    Desk d;
    // With this source the page goes on to show whatever working photo is there, which lets the
    // test put a damaged one in its place.
    d.session.settings.ImageSource = QStringLiteral("0"); // takes no picture itself
    d.open();
    // The name is empty, so this is the images folder itself; it is created if it is not there
    // yet, or the file below could not be opened.
    QDir().mkpath(d.imagesFile(QString()));
    QFile broken(d.imagesFile("temp.jpg"));
    QVERIFY(broken.open(QIODevice::WriteOnly));
    broken.write("not a jpeg");
    broken.close();
    d.w<QPushButton>("FlatButton8")->click();
    QCOMPARE(ui::Dialogs::shown().size(), 1);
    QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Error);
    d.edit("FlatEdit2")->setText(QStringLiteral("粤A7"));
    d.w<QPushButton>("FlatButton3")->click();
    // The vehicle is stored without its photo. The mark for a taken photo is set only after the
    // picture has been shown, so the damaged file is left unfiled.
    QCOMPARE(d.passages(), 1);
    QVERIFY(!QFile::exists(d.imagesFile("粤A7.jpg")));
}

// A camera that fails says why, in Chinese, through the error box; no photo is taken or filed.
void TestEntryPage::cameraFailuresSayWhy_data()
{
    QTest::addColumn<QString>("failure");
    QTest::addColumn<QString>("message"); // %1 the images folder
    // The three places where a camera photo can fail, in order: connecting, writing the raw frame
    // as temp.BMP, and writing it as the working photo temp.jpg.
    QTest::newRow("connection fails") << "connect"
                                      << "无法打开摄像头“Fake camera”：设备出错。";
    QTest::newRow("frame cannot be written") << "temp.BMP"
                                             << "无法写入“%1/temp.BMP”：已有同名的文件夹。";
    QTest::newRow("photo cannot be written") << "temp.jpg"
                                             << "无法写入“%1/temp.jpg”：已有同名的文件夹。";
}

void TestEntryPage::cameraFailuresSayWhy()
{
    QFETCH(QString, failure);
    QFETCH(QString, message);
    Desk d;
    d.session.settings.ImageSource = QStringLiteral("2");
    d.open();
    d.page->setupCapture();
    // Only the connection is refused here; the driver is still listed, so this is not the case of
    // a missing camera with its other message.
    if (failure == QLatin1String("connect"))
        m_env->camera()->setConnectResult(false);
    else
        QVERIFY(QDir().mkpath(d.imagesFile(failure)));     // a folder where the file goes
    ui::guard(d.page.get(), [&] { d.page->takePhoto(); }); // as F6 runs it

    QCOMPARE(ui::Dialogs::shown().size(), 1);
    QCOMPARE(ui::Dialogs::shown().first().kind, ui::Dialogs::Kind::Error);
    // The message shows the folder with the platform's separators. imagesFile() with an empty name
    // ends in a slash, and chopped(1) takes it off because the message brings its own. The
    // connection row has no %1, and arg() then returns it unchanged.
    QCOMPARE(ui::Dialogs::lastText(),
             message.arg(QDir::toNativeSeparators(d.imagesFile(QString()).chopped(1))));
    QVERIFY(d.w<QLabel>("Panel14")->pixmap().isNull());
    d.edit("FlatEdit2")->setText(QStringLiteral("粤A7"));
    d.w<QPushButton>("FlatButton3")->click();
    // A failed camera does not hold the vehicle up: the passage is stored, just without a photo.
    QCOMPARE(d.passages(), 1);
    QVERIFY(!QFile::exists(d.imagesFile("粤A7.jpg")));
}
