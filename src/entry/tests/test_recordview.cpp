/*
 * Drives the record view page against a small station database and checks what it shows, prints,
 * saves and logs. Every test builds a Desk, loads a stored passage with loaddata and acts on
 * widgets found by object name. The outcome is then read back from the widgets, the database, the
 * recorded dialogs, the redirected print or the recorded open requests. Environment is set up
 * afresh before each test and dropped after it; a Desk is a local of its test, so it is gone
 * before the environment is.
 */
#include "entry/entrypage.h"
#include "entry/recordviewpage.h"
#include "environment.h"
#include "mockclock.h"

#include "core/clock.h"
#include "core/error.h"
#include "devices/shellopen.h"
#include "jet/query.h"
#include "report/renderer.h"
#include "store/session.h"
#include "teststation.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using testsupport::child;

namespace {

// Both stored passages entered on the day before this moment.
const QDateTime kNow(QDate(2024, 5, 3), QTime(14, 7, 9));
const QString kAdmin = QStringLiteral("管理员");
const QString kClerk = QStringLiteral("操作员");

// A station with passages 41 and 42, the main window's session for the given role, and the entry
// page and the record view on it.
struct Desk
{
    // Members are destroyed in reverse order, so the view goes before the entry page, and both go
    // before the session and the station they were built on. Keep the station first.
    testsupport::TestStation station;
    store::Session session;
    std::unique_ptr<EntryPage> entry;
    std::unique_ptr<RecordViewPage> view;

    explicit Desk(const QString& role)
    {
        session.ConnectionString = station.connectionString();
        // A bare file name without a folder; photo() replaces it with a full path to put the
        // database elsewhere.
        session.WorkingDatabase = QStringLiteral("ProjData.mdb");
        session.pointQueriesAt(station.connectionString());
        session.op.OperatorName = QStringLiteral("李四");
        session.op.OperatorRole = role;
        // The passages were entered by 张三 while 李四 is signed in, so a test can tell the operator
        // of the passage from the operator who changes it. The type fee is 40 for both: passage 42
        // totals 40 + 12.5 = 52.5, passage 41 just 40.
        const QString ins = QStringLiteral(
            "insert into "
            "数据表(ID,ID卡号,车牌号,车辆类型,车型费用,超重额度,超重费用,总收费额,备注,进入时间,操作员) "
            "values(:str1,:str2,:str3,'货车',40,:str4,:str5,:str6,:str7,:str8,'张三')");
        station.exec(ins, {41, "000041", "粤C41", "0", "0", "40", "", "2024-05-02 08:00:00"});
        station.exec(ins, {42, "000042", "粤C42", "1.5", "12.5", "52.5", "月卡用户", "2024-05-02 09:30:05"});
        // The entry page has to exist first, because the record view is constructed with a
        // reference to it.
        entry = std::make_unique<EntryPage>(session);
        view = std::make_unique<RecordViewPage>(session, *entry);
    }
    QLineEdit* edit(const char* name) const { return child<QLineEdit>(*view, name); }
    QLabel* label(const char* name) const { return child<QLabel>(*view, name); }
    void click(const char* name) const { child<QPushButton>(*view, name)->click(); }
    // Joins the four correctable columns with bars, so that one comparison covers them all. A null
    // joined with || would make the whole text null, hence the ifnull on the remark. Numbers come
    // back as reals: a tonnage saved as 2 reads 2.0.
    QString row(qint64 id)
    {
        return station.scalar(
            QStringLiteral("select 超重额度 || '|' || 超重费用 || '|' || 总收费额 || '|' || "
                           "ifnull(备注,'') from 数据表 where ID=:str1"),
            {id});
    }
    // Gives one "operator|action" text per log row, oldest first by ID.
    QStringList logTexts()
    {
        jet::Query q(station.connectionString());
        q.setSql(QStringLiteral("select 操作员,操作 from 日志表 order by ID"));
        QStringList out;
        for (q.open(); !q.eof(); q.next())
            out << q.field(QStringLiteral("操作员")).asString() + u'|' +
                       q.field(QStringLiteral("操作")).asString();
        return out;
    }
    // Only fills the four fields; nothing is stored until FlatButton2 is clicked. setText bypasses
    // the read-only state and the filtering of typed keys, so values a user could not type also
    // reach the save.
    void correct(const QString& tonnage, const QString& fee, const QString& total,
                 const QString& remark) const
    {
        edit("FlatEdit11")->setText(tonnage);
        edit("FlatEdit12")->setText(fee);
        edit("FlatEdit13")->setText(total);
        edit("FlatEdit4")->setText(remark);
    }
};

// Needs the pdftotext program on the path. If it does not start, runs longer than 30 seconds or
// fails, the result is empty, so a caller must look for some expected text before relying on a
// text being absent.
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

QStringList errors()
{
    return ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
}

// Creates the missing folders first. A QVERIFY that fails in here marks the test as failed but
// returns only from this helper, so the test itself goes on.
void writeJpeg(const QString& path, Qt::GlobalColor color)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(8, 8, QImage::Format_RGB32);
    image.fill(color);
    QVERIFY(image.save(path, "JPG"));
}

// An empty array leaves a file of zero length, which photo() needs as a case of its own beside a
// missing file.
void writeBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(bytes);
}

} // namespace

class TestRecordView : public QObject
{
    Q_OBJECT
private slots:
    // QtTest calls this before every test function and, for a data-driven one, before every row,
    // so no dialogs or requests need clearing between rows.
    void init() { m_env = std::make_unique<testsupport::Environment>(kNow); }
    void cleanup() { m_env.reset(); }

    void passage42();
    void roles_data();
    void roles();
    void photo_data();
    void photo();
    void rejectedCorrectionLeavesNoLogRow();
    void passageNoLongerStored();
    void enlargeOpensTheWorkingPhoto();

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

// Follows one passage as administrator through the whole page: the state before loading, the
// fields shown, the reprint, and a correction with its log row.
void TestRecordView::passage42()
{
    Desk d(kAdmin);
    QTemporaryDir out;
    const QString pdf = out.filePath(QStringLiteral("ticket.pdf"));
    // Must be set before FlatButton4 is clicked, so that the reprint lands in a file pdfText can
    // read.
    report::Renderer::setPrintRedirect(pdf);
    QSignalSpy front(d.view.get(), &RecordViewPage::frontRequested);
    QCOMPARE(d.view->objectName(), QString("Panel1"));
    // Before anything is loaded the title carries a leading space and five zeros; a loaded passage
    // gives six digits without the space, as 42 becomes 000042.
    QCOMPARE(child<QGroupBox>(*d.view, "GroupBox1")->title(), QString(" 流水号：00000"));
    QCOMPARE(d.label("Label7")->text(), QString("暂无"));
    QCOMPARE(d.label("HintAdmin")->text(), QString("提示：管理员才能进行编辑保存。"));
    QCOMPARE(child<QWidget>(*d.view, "Panel2")->toolTip(), QString("放大图片"));
    QCOMPARE(child<QLabel>(*d.view, "Caption11")->buddy(), d.edit("FlatEdit11"));

    d.view->loaddata(42);
    // loaddata asks once to be brought to the front.
    QCOMPARE(front.size(), 1);
    QCOMPARE(d.view->ViewedRecordID(), QString("42"));
    QCOMPARE(child<QGroupBox>(*d.view, "GroupBox1")->title(), QString("流水号：000042"));
    // The first four are the fixed fields (card, plate, type, type fee), the next four the
    // correctable ones (tonnage, fee, total, remark), then the entry time and the operator.
    const QStringList shown{d.edit("FlatEdit9")->text(),  d.edit("FlatEdit3")->text(),
                            d.edit("FlatEdit14")->text(), d.edit("FlatEdit15")->text(),
                            d.edit("FlatEdit11")->text(), d.edit("FlatEdit12")->text(),
                            d.edit("FlatEdit13")->text(), d.edit("FlatEdit4")->text(),
                            d.label("Label7")->text(),    d.label("Label25")->text()};
    QCOMPARE(shown, QStringList({"000042", "粤C42", "货车", "40", "1.5", "12.5", "52.5", "月卡用户",
                                 "2024-05-02 09:30:05", "张三"}));

    // The reprint answers from this page, the serial as the plain ID, with no shift open.
    d.click("FlatButton4");
    // The reprint leaves the entry page out of its reprint mode.
    QVERIFY(!d.entry->ReprintMode());
    const QString text = pdfText(pdf);
    for (const char* expected :
         {"流水号：42", "ID卡号：000042", "车牌号：粤C42", "车辆类型：货车", "超重费用：12.5 元",
          "总收费额：52.5 元", "进入时间：2024-05-02 09:30:05", "操作员：张三"})
        QVERIFY2(text.contains(QString::fromUtf8(expected)), expected);
    // The card number is 000042 too and does appear on the ticket, so the search has to include
    // the label of the serial.
    QVERIFY(!text.contains(QStringLiteral("流水号：000042")));

    // The save addresses ID 42 only; the total is not recomputed.
    d.correct(QStringLiteral("2"), QStringLiteral("15"), QStringLiteral("50"), QStringLiteral("补收"));
    d.click("FlatButton2");
    QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"保存完毕。"});
    // The type fee 40 plus the new fee 15 would make 55; the stored 50 shows that the typed total
    // was taken as it stood.
    QCOMPARE(d.row(42), QString("2.0|15.0|50.0|补收"));
    // The neighbouring passage keeps its values, which an update without the right ID condition
    // would break.
    QCOMPARE(d.row(41), QString("0.0|0.0|40.0|"));
    // The log names the signed-in operator, not 张三 who entered the passage, and pads the serial to
    // six digits, unlike the ticket.
    QCOMPARE(d.logTexts(), QStringList{"李四|修改车辆资料 流水号：000042"});
    // The page keeps what it shows; it is not read again.
    QCOMPARE(d.edit("FlatEdit13")->text(), QString("50"));
}

void TestRecordView::roles_data()
{
    QTest::addColumn<QString>("role");
    QTest::newRow("administrator") << kAdmin;
    QTest::newRow("clerk") << kClerk;
}

// Runs the same steps for both roles: the administrator may correct four fields and save, the
// clerk may only look and reprint.
void TestRecordView::roles()
{
    QFETCH(QString, role);
    const bool admin = role == kAdmin;
    Desk d(role);
    QTemporaryDir out;
    report::Renderer::setPrintRedirect(out.filePath(QStringLiteral("ticket.pdf")));
    // Checked before a passage is loaded and again after, since loaddata sets the state of the
    // other four fields by role and must not open these.
    for (const char* name : {"FlatEdit9", "FlatEdit3", "FlatEdit14", "FlatEdit15"})
        QVERIFY(d.edit(name)->isReadOnly());
    d.view->loaddata(41);
    for (const char* name : {"FlatEdit11", "FlatEdit12", "FlatEdit13", "FlatEdit4"})
        QCOMPARE(d.edit(name)->isReadOnly(), !admin);
    for (const char* name : {"FlatEdit9", "FlatEdit3", "FlatEdit14", "FlatEdit15"})
        QVERIFY(d.edit(name)->isReadOnly());
    // They stay so for the next passage shown.
    d.view->loaddata(42);
    QCOMPARE(d.edit("FlatEdit4")->isReadOnly(), !admin);

    // The clerk's fields are read-only, yet setText still changes them. The click therefore
    // arrives with altered values, and only the role check of the save keeps them out of the
    // database.
    d.correct(QStringLiteral("3"), QStringLiteral("0"), QStringLiteral("40"), QStringLiteral("改"));
    d.click("FlatButton2");
    if (admin) {
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"保存完毕。"});
        QCOMPARE(d.row(42), QString("3.0|0.0|40.0|改"));
        QCOMPARE(d.logTexts().size(), 1);
    } else {
        QCOMPARE(ui::Dialogs::shownTexts(), QStringList{"抱歉,管理员才有权限修改。!"});
        // The refused save leaves the row as Desk inserted it.
        QCOMPARE(d.row(42), QString("1.5|12.5|52.5|月卡用户"));
        QVERIFY(d.logTexts().isEmpty());
    }
    // Either role may reprint.
    ui::Dialogs::clear();
    // The dialogs were cleared just before because the save left one on record in either role, and
    // the next check expects none.
    d.click("FlatButton4");
    QVERIFY(ui::Dialogs::shown().isEmpty());
    QVERIFY(report::Renderer::lastPrintJob().printed);
}

// The rows fix the order of the search. The program folder's file decides, and only when it exists
// but is empty is the folder of the database tried. Red marks a picture from the program folder,
// blue one from beside the database, so the colour tells which file was shown.
void TestRecordView::photo_data()
{
    QTest::addColumn<QString>("inProgramFolder"); // "photo", "empty" or "none"
    QTest::addColumn<QString>("database");        // "here" or "elsewhere"
    QTest::addColumn<QString>("besideDatabase");  // "photo", "damaged" or "none"
    QTest::addColumn<QString>("plate");
    QTest::addColumn<int>("shown"); // Qt::red, Qt::blue, or 0 for "没有图片"
    QTest::newRow("photo in the program folder") << "photo"
                                                 << "elsewhere"
                                                 << "photo"
                                                 << "粤C42" << int(Qt::red);
    // A file missing from the program folder does not lead to the one beside the database,
    // although a good photo lies there.
    QTest::newRow("no photo") << "none"
                              << "elsewhere"
                              << "photo"
                              << "粤C42" << 0;
    QTest::newRow("empty file, database elsewhere") << "empty"
                                                    << "elsewhere"
                                                    << "photo"
                                                    << "粤C42" << int(Qt::blue);
    QTest::newRow("empty file, nothing beside the database") << "empty"
                                                             << "elsewhere"
                                                             << "none"
                                                             << "粤C42" << 0;
    // The second file is tried and cannot be decoded, which ends in the same text as no photo.
    QTest::newRow("empty file, damaged file beside the database") << "empty"
                                                                  << "elsewhere"
                                                                  << "damaged"
                                                                  << "粤C42" << 0;
    // The database shares the program folder here, so there is no second place to look.
    QTest::newRow("empty file, database in the program folder") << "empty"
                                                                << "here"
                                                                << "none"
                                                                << "粤C42" << 0;
    // Damaged is not empty: the good photo beside the database stays unused.
    QTest::newRow("damaged file in the program folder") << "damaged"
                                                        << "elsewhere"
                                                        << "photo"
                                                        << "粤C42" << 0;
    // The picture written for this row is valid and lies where "images/../粤C42.jpg" leads,
    // directly in the program folder. It must still not be shown, because the plate leaves the
    // images folder.
    QTest::newRow("plate naming a file outside images") << "photo"
                                                        << "elsewhere"
                                                        << "photo"
                                                        << "../粤C42" << 0;
}

void TestRecordView::photo()
{
    QFETCH(QString, inProgramFolder);
    QFETCH(QString, database);
    QFETCH(QString, besideDatabase);
    QFETCH(QString, plate);
    QFETCH(int, shown);
    Desk d(kClerk);
    QTemporaryDir elsewhere;
    // The session changes after the pages were built, so the page has to read the database path
    // from the shared session when it loads a passage.
    if (database == QLatin1String("elsewhere"))
        d.session.WorkingDatabase = elsewhere.filePath(QStringLiteral("ProjData.mdb"));
    // The plate names the photo file, so it has to be stored before loaddata reads the row.
    d.station.exec(QStringLiteral("UPDATE 数据表 SET 车牌号=:str1 where ID=42"), {plate});
    // The file the plate names in the program folder's images (for "../粤C42" the file beside it).
    const QString own = QDir::cleanPath(d.station.file(QStringLiteral("images/") + plate + ".jpg"));
    // Named by the plain plate in every row, even the one whose stored plate starts with "../".
    const QString other = elsewhere.filePath(QStringLiteral("images/粤C42.jpg"));
    // The value "none" matches no branch, so no file is written.
    if (inProgramFolder == QLatin1String("photo"))
        writeJpeg(own, Qt::red);
    else if (inProgramFolder == QLatin1String("empty"))
        writeBytes(own, QByteArray());
    else if (inProgramFolder == QLatin1String("damaged"))
        writeBytes(own, QByteArray("not a picture"));
    if (besideDatabase == QLatin1String("photo"))
        writeJpeg(other, Qt::blue);
    else if (besideDatabase == QLatin1String("damaged"))
        writeBytes(other, QByteArray("\xff\xd8 broken"));

    d.view->loaddata(42);
    // An absent or damaged photo is no error to the user: no dialog appears.
    QVERIFY(ui::Dialogs::shown().isEmpty());
    // The fields are shown whatever the photo does.
    QCOMPARE(d.edit("FlatEdit3")->text(), plate);
    QLabel* image = d.label("Image1");
    if (shown == 0) {
        QVERIFY(image->pixmap().isNull());
        QCOMPARE(image->text(), QString("暂无图片"));
    } else {
        QVERIFY(!image->pixmap().isNull());
        QVERIFY(image->hasScaledContents());
        const QColor centre = image->pixmap().toImage().pixelColor(4, 4);
        const QColor expected(static_cast<Qt::GlobalColor>(shown));
        // JPEG is lossy, so the middle pixel of the 8 by 8 picture may differ slightly from pure
        // red (255, 0, 0) or blue (0, 0, 255). A tolerance of 40 still keeps the two apart.
        QVERIFY2(qAbs(centre.red() - expected.red()) < 40 && qAbs(centre.blue() - expected.blue()) < 40,
                 qPrintable(centre.name()));
    }
    // The next passage shown has no photo: the previous one is gone.
    d.view->loaddata(41);
    // No row writes a file for 粤C41, so a picture still in the label could only be the one of
    // passage 42.
    QVERIFY(image->pixmap().isNull());
    QCOMPARE(image->text(), QString("暂无图片"));
}

// A tonnage that is not a number must stop the save as a whole: no row changed, no log entry, no
// success message.
void TestRecordView::rejectedCorrectionLeavesNoLogRow()
{
    Desk d(kAdmin);
    d.view->loaddata(42);
    // Neither the double quote nor the apostrophe go into the tonnage field.
    d.edit("FlatEdit11")->clear();
    // Real key events are needed here, as setText would not pass the keyboard filter. Of the five
    // characters typed, the two quotes are dropped and 12a remains.
    QTest::keyClicks(d.edit("FlatEdit11"), QStringLiteral("1'2\"a"));
    QCOMPARE(d.edit("FlatEdit11")->text(), QString("12a"));
    // Letters are accepted by the field, so it is the save that has to refuse 12abc. The other
    // three values are valid, which leaves the tonnage as the only cause.
    d.correct(QStringLiteral("12abc"), QStringLiteral("12.5"), QStringLiteral("60"), QStringLiteral("改"));
    d.click("FlatButton2");
    QCOMPARE(errors().size(), 1);
    QVERIFY2(errors().first().contains(QStringLiteral("超重额度")), qPrintable(errors().first()));
    QVERIFY(!ui::Dialogs::shownTexts().contains(QStringLiteral("保存完毕。")));
    // The valid total 60 and the new remark were not stored either.
    QCOMPARE(d.row(42), QString("1.5|12.5|52.5|月卡用户"));
    QVERIFY(d.logTexts().isEmpty());
}

// Covers a passage that is missing when it is opened and one that disappears while it is on show.
void TestRecordView::passageNoLongerStored()
{
    Desk d(kAdmin);
    QSignalSpy front(d.view.get(), &RecordViewPage::frontRequested);
    d.view->loaddata(42);
    QVERIFY_THROWS_EXCEPTION(core::Error, d.view->loaddata(99));
    // The one signal stems from loading 42. The failed load of 99 sends none and leaves 42 as the
    // viewed passage, so a later save still addresses what is on screen.
    QCOMPARE(front.size(), 1);
    QCOMPARE(d.view->ViewedRecordID(), QString("42"));

    // Deleted from the list after it was opened here: the save says so and logs nothing.
    d.station.exec(QStringLiteral("delete from 数据表 where ID=42"));
    d.click("FlatButton2");
    // The update finds no row for ID 42, and that has to surface as an error instead of a silent
    // success.
    QCOMPARE(errors().size(), 1);
    QVERIFY(!ui::Dialogs::shownTexts().contains(QStringLiteral("保存完毕。")));
    QVERIFY(d.logTexts().isEmpty());
}

// Enlarging opens images/temp.jpg, not the photo stored under the plate, so the plate's photo
// alone gives no request.
void TestRecordView::enlargeOpensTheWorkingPhoto()
{
    Desk d(kClerk);
    writeJpeg(d.station.file(QStringLiteral("images/粤C42.jpg")), Qt::red);
    d.view->loaddata(42);
    // Without a working photo nothing is opened.
    d.click("FlatButton6");
    QVERIFY(devices::ShellOpen::requests().isEmpty());
    writeJpeg(d.station.file(QStringLiteral("images/temp.jpg")), Qt::green);
    d.click("FlatButton6");
    QTest::mouseDClick(d.label("Image1"), Qt::LeftButton);
    // The first click came before temp.jpg existed and added nothing; the second click and the
    // double click on the picture add one request each.
    QCOMPARE(devices::ShellOpen::requests().size(), 2);
    for (const devices::ShellOpen::Request& r : devices::ShellOpen::requests())
        QCOMPARE(r.path, d.station.file(QStringLiteral("images/temp.jpg")));
}

// The test class is declared in this source file, so its generated moc code has to be included at
// the end.
QTEST_MAIN(TestRecordView)
#include "test_recordview.moc"
