/*
 * Tests ticket templates from file to paper: saving and loading, refusing bad files, failed saves,
 * and rendering to PDF, image and printer. Most data starts from sample() or from XML written out
 * in the rows, and each test that needs files works in its own QTemporaryDir. PDF contents are
 * read back with the external tools pdftotext and pdfinfo, and those checks are skipped where the
 * tool is not installed. The print tests steer the Renderer through static hooks, which outlive a
 * single Renderer and have to be reset after use.
 */
#include "report/renderer.h"
#include "report/template.h"

#include <QDir>
#include <QFile>
#include <QPrinter>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using report::Alignment;
using report::Item;
using report::Template;
using report::TemplateError;

namespace {

// Sets values that a careless writer or reader would lose: leading blanks, XML special characters,
// both kinds of quotes, a line break, fractional measures and non-default options. Several tests
// compare with a fresh sample(), so it has to give equal templates on each call.
Template sample()
{
    Template t;
    t.setPaperSize(QSizeF(80, 60));
    // Left, top, right, bottom. The content is 80 - 3 - 3 = 74 mm wide, the width of the title and
    // of the line.
    t.setMargins(QMarginsF(3, 2.5, 3, 4));
    t.printOptions() = {QStringLiteral("票据打印机"), 2, true};
    Item title = Item::textField(QRectF(0, 0, 74, 7), QStringLiteral("  进场登记 <&> \"'\n流水号:[流水号]"));
    title.bold = true;
    title.alignment = Alignment::Center;
    title.wordWrap = true;
    title.fontSize = 12.5;
    title.fontFamily = QStringLiteral("Noto Sans");
    // 流水号 stands in the title already, so variables() has a repeat across two items to drop.
    Item right = Item::textField(QRectF(10.25, 20, 30, 5), QStringLiteral("[车牌号] [卡号] [流水号]"));
    right.alignment = Alignment::Right;
    t.items() << title << Item::lineItem(QLineF(0, 8, 74, 8.5), 0.4) << right;
    return t;
}

// A file that cannot be opened gives an empty array, the same as an empty file.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Returns void because QVERIFY and QCOMPARE leave the function with a bare return.
void writeFile(const QString& path, const QByteArray& data)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(data), data.size());
}

// The last argument "-" sends the text to standard output. A failed or slow run (over 30 seconds)
// gives an empty string, which then fails the caller's contains() checks.
QString pdfText(const QString& pdf)
{
    QProcess p;
    p.start(QStringLiteral("pdftotext"),
            {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!p.waitForFinished(30000) || p.exitCode() != 0)
        return QString();
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Count of pixels darker than mid-gray inside a rectangle of the image.
int darkPixels(const QImage& image, const QRect& area)
{
    int n = 0;
    // Clipped so that pixel() is not asked for points outside the image. right() and bottom() are
    // the last column and row inside the rectangle, hence the <= in the loops.
    const QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x)
            if (qGray(image.pixel(x, y)) < 128)
                ++n;
    return n;
}

// Lists hidden files too, since a temporary file left by a save may have a name starting with a
// dot.
QStringList leftovers(const QString& dir, const QString& except)
{
    QStringList names = QDir(dir).entryList(QDir::Files | QDir::Hidden);
    names.removeAll(except);
    return names;
}

} // namespace

// Qt Test runs the private slots as tests. A slot with a partner named ..._data runs once for each
// row added there, and QFETCH picks the row's values by column name, so column names and variable
// names have to agree.
class TestReport : public QObject
{
    Q_OBJECT
private slots:
    void saveAndLoadRoundTrip()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("登记小票.fr3"));
        const Template original = sample();
        original.save(path);

        const QByteArray xml = readAll(path);
        QVERIFY(xml.startsWith("<?xml"));
        // Fixed text on purpose: raising FormatVersion or renaming the root element breaks this
        // check, and with it the XML rows further down.
        QVERIFY(xml.contains("<wharftoll-template version=\"1\">"));
        QVERIFY(xml.contains(QStringLiteral("流水号").toUtf8())); // UTF-8, not escaped

        const Template loaded = Template::load(path);
        // Compares paper, margins, items and print options. fontSize and lineWidth are plain
        // doubles, so 0.4 has to come back as exactly the same value.
        QVERIFY(loaded == original);
        QCOMPARE(loaded.items()[0].text, original.items()[0].text); // blanks, quotes and newline kept
        QCOMPARE(loaded.printOptions().printerName, QStringLiteral("票据打印机"));
        QCOMPARE(loaded.variables(), (QStringList{"流水号", "车牌号", "卡号"}));
        // The temporary file of the save must be gone from the folder.
        QVERIFY(leftovers(dir.path(), QStringLiteral("登记小票.fr3")).isEmpty());
    }

    // The rows fix what counts as a name: at least one character between brackets, with no bracket
    // or line break inside. "[]" therefore gives nothing, while "[ ]" gives a name of one blank,
    // and "[[操作员]]" gives the inner name without brackets.
    void variables_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("plain text") << "车辆进场" << QStringList{};
        QTest::newRow("repeated, in order") << "[卡号][流水号] [卡号]" << QStringList{"卡号", "流水号"};
        QTest::newRow("label and value") << "总收费额：[总收费额] 元" << QStringList{"总收费额"};
        QTest::newRow("empty brackets") << "[] [ ]" << QStringList{" "};
        QTest::newRow("unclosed") << "[流水号" << QStringList{};
        QTest::newRow("nested takes the inner") << "[[操作员]]" << QStringList{"操作员"};
        QTest::newRow("across lines is no name") << "[卡\n号]" << QStringList{};
    }
    void variables()
    {
        QFETCH(QString, text);
        QFETCH(QStringList, names);
        Template t;
        // The line item in front checks that items without text add no names.
        t.items() << Item::lineItem(QLineF(0, 0, 10, 0)) << Item::textField(QRectF(0, 0, 10, 5), text);
        QCOMPARE(t.variables(), names);
    }

    // Each XML row is meant to break a single rule, so that a check dropped from the reader shows
    // up under its own row name.
    void damagedFileIsRefused_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        const QByteArray good = sample().toXml();
        QTest::newRow("missing") << false << QByteArray();
        QTest::newRow("empty") << true << QByteArray();
        QTest::newRow("truncated") << true << good.left(good.size() / 2);
        // All objects are complete here and just the closing tags are missing, so a reader that
        // stops after the last object without checking the end of the document would accept it.
        QTest::newRow("cut after last object") << true << good.left(good.lastIndexOf("</items>"));
        QTest::newRow("wrong root") << true
                                    << QByteArray(
                                           "<?xml version=\"1.0\"?><report version=\"1\"><paper/></report>");
        // The length is given because the data begins with a zero byte, where a plain C string
        // would end. Nine bytes are written and the literal's own terminator makes the tenth.
        QTest::newRow("binary") << true << QByteArray("\x00\x01\x02PK\x03\x04\xff\xfe", 10);
        QTest::newRow("no version")
            << true
            << QByteArray("<wharftoll-template><paper width=\"80\" height=\"90\"/></wharftoll-template>");
        // 9 stands for any version above FormatVersion; the row loses its point once the format
        // gets that far.
        QTest::newRow("newer version")
            << true << QByteArray("<wharftoll-template version=\"9\"><paper/></wharftoll-template>");
        QTest::newRow("no paper") << true
                                  << QByteArray(
                                         "<wharftoll-template version=\"1\"><items/></wharftoll-template>");
        QTest::newRow("bad number") << true
                                    << QByteArray("<wharftoll-template version=\"1\"><paper width=\"八十\" "
                                                  "height=\"90\"/></wharftoll-template>");
        QTest::newRow("negative size")
            << true
            << QByteArray("<wharftoll-template version=\"1\"><paper width=\"80\" height=\"90\"/><items><text "
                          "x=\"0\" y=\"0\" width=\"-5\" height=\"5\">a</text></items></wharftoll-template>");
        // 40 + 40 mm of margins use up the 80 mm of paper, leaving a printable width of exactly 0.
        // The limit case has to be refused as well.
        QTest::newRow("margins wider than paper")
            << true
            << QByteArray("<wharftoll-template version=\"1\"><paper width=\"80\" height=\"90\" left=\"40\" "
                          "right=\"40\"/></wharftoll-template>");
        QTest::newRow("bad alignment")
            << true
            << QByteArray("<wharftoll-template version=\"1\"><paper width=\"80\" height=\"90\"/><items><text "
                          "align=\"middle\">a</text></items></wharftoll-template>");
        QTest::newRow("element inside text")
            << true
            << QByteArray("<wharftoll-template version=\"1\"><paper width=\"80\" "
                          "height=\"90\"/><items><text>a<b/></text></items></wharftoll-template>");
    }
    // Catches TemplateError alone, so a different exception type from load() also fails the test.
    void damagedFileIsRefused()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("坏的小票.fr3"));
        if (exists)
            writeFile(path, content);
        try {
            Template::load(path);
            QFAIL("a damaged template was accepted");
        } catch (const TemplateError& e) {
            // The path has to come back exactly as it was passed, and what() has to carry the same
            // text as message(), in UTF-8.
            QCOMPARE(e.path(), path);
            QVERIFY2(e.message().contains(QStringLiteral("坏的小票.fr3")), qPrintable(e.message()));
            QCOMPARE(QString::fromUtf8(e.what()), e.message());
        }
    }

    // The kinds are made on disk by the test itself. The reason column is a part of the user's
    // message, so rewording the message means changing these rows.
    void onlyRegularFilesOfATemplatesSizeAreRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason"); // empty: read
        QTest::newRow("link to /dev/zero, an endless file") << "zero"
                                                            << "不是普通文件";
        QTest::newRow("named pipe") << "fifo"
                                    << "不是普通文件";
        QTest::newRow("folder") << "folder"
                                << "不是普通文件";
        QTest::newRow("larger than 4 MB") << "large"
                                          << "超过 4 MB";
        QTest::newRow("link to a template") << "link"
                                            << "";
    }
    // An endless or huge file named like the template is refused at once, naming the file, instead of
    // being read until memory runs out.
    void onlyRegularFilesOfATemplatesSizeAreRead()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("登记小票.fr3"));
        if (kind == "zero") {
            QVERIFY(QFile::link("/dev/zero", path));
        } else if (kind == "fifo") {
            // Opening a pipe for reading normally blocks until someone writes to it. The kind of
            // file has to be checked before that, or load() would hang instead of throwing.
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (kind == "folder") {
            QVERIFY(QDir().mkpath(path));
        } else if (kind == "large") {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(sample().toXml());
            // Valid XML stretched to 4194305 bytes, one more than MaxFileSize, so that the size
            // limit is what refuses it.
            QVERIFY(f.resize(4 * 1024 * 1024 + 1));
        } else {
            // A link is judged by what it points to: this one leads to a regular file and is read,
            // while the one to /dev/zero is refused.
            writeFile(dir.filePath("real.fr3"), sample().toXml());
            QVERIFY(QFile::link(dir.filePath("real.fr3"), path));
        }
        try {
            const Template t = Template::load(path);
            // Reached when load() did not throw, which is right for the row with an empty reason
            // alone.
            QVERIFY2(reason.isEmpty(), "refused file was read");
            QCOMPARE(t, sample());
        } catch (const TemplateError& e) {
            QVERIFY2(!reason.isEmpty(), qPrintable(e.message()));
            QVERIFY2(e.message().contains(reason), qPrintable(e.message()));
            QVERIFY2(e.message().contains(path), qPrintable(e.message()));
        }
    }

    void failedSaveKeepsOldFile_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("missing folder") << "missing";
        QTest::newRow("read-only folder") << "readonly";
        QTest::newRow("disk refuses midway") << "fsize";
    }
    // Saves a small template, makes a second save to the same name fail in one of three ways, then
    // checks that the first is still there byte for byte.
    void failedSaveKeepsOldFile()
    {
        QFETCH(QString, how);
        QTemporaryDir dir;
        QString folder = dir.filePath(QStringLiteral("station"));
        QVERIFY(QDir().mkpath(folder));
        const QString name = QStringLiteral("结算小票.fr3");
        Template old;
        old.items() << Item::textField(QRectF(0, 0, 50, 5), QStringLiteral("旧的[操作员]"));
        old.save(folder + '/' + name);
        const QByteArray before = readAll(folder + '/' + name);

        // 3 + 200 = 203 items, far more XML than the 2048 bytes allowed in the "fsize" case, so
        // the writing starts and then breaks off.
        Template bigger = sample();
        for (int i = 0; i < 200; ++i)
            bigger.items() << Item::textField(QRectF(0, i, 70, 4), QStringLiteral("第%1行 [流水号]").arg(i));

        // The changes to permissions and limits are undone after the save; these flags tell which
        // one was made.
        bool restoreMode = false;
#ifdef Q_OS_UNIX
        rlimit savedLimit{};
        bool restoreLimit = false;
#endif
        if (how == "missing") {
            // Only the target moves to a folder that does not exist. The old file stays in
            // "station", where the checks look for it.
            folder = dir.filePath(QStringLiteral("不存在的文件夹"));
        } else if (how == "readonly") {
            QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
            restoreMode = true;
            // Root may write in spite of the permission bits, and then the save would succeed. The
            // probe finds this out, and write permission is given back before QSKIP returns so
            // that the temporary folder can be deleted.
            QFile probe(folder + QStringLiteral("/probe"));
            if (probe.open(QIODevice::WriteOnly)) {
                probe.remove();
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                  QFileDevice::ExeOwner);
                QSKIP("this account writes into read-only folders (root)");
            }
        } else {
#ifdef Q_OS_UNIX
            // A file size limit makes the writing fail part way, as a full disk would.
            std::signal(SIGXFSZ, SIG_IGN);
            getrlimit(RLIMIT_FSIZE, &savedLimit);
            rlimit small = savedLimit;
            // With SIGXFSZ ignored, a write past the limit returns an error instead of ending the
            // process. Only the soft limit is lowered, so it can be raised again without special
            // rights.
            small.rlim_cur = 2048;
            QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);
            restoreLimit = true;
#else
            QSKIP("needs a file size limit");
#endif
        }

        const QString target = folder + '/' + name;
        bool threw = false;
        try {
            bigger.save(target);
        } catch (const TemplateError& e) {
            threw = true;
            QVERIFY2(e.message().contains(name), qPrintable(e.message()));
        }
#ifdef Q_OS_UNIX
        // The limit holds for the whole process and would cut off files written by later tests
        // too.
        if (restoreLimit)
            setrlimit(RLIMIT_FSIZE, &savedLimit);
#endif
        // Built anew because folder points elsewhere in the "missing" case.
        const QString kept = dir.filePath(QStringLiteral("station"));
        if (restoreMode)
            QFile::setPermissions(kept,
                                  QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

        QVERIFY(threw);
        QCOMPARE(readAll(kept + '/' + name), before);
        QVERIFY(Template::load(kept + '/' + name) == old);
        // A save that failed part way must remove its temporary file as well.
        QCOMPARE(leftovers(kept, name), QStringList{});
        // save() must not create the missing folder.
        if (how == "missing")
            QVERIFY(!QFileInfo::exists(folder));
    }

    // Checks both sides of the replacement: which names the renderer asks for, and what text ends
    // up in the PDF.
    void pdfCarriesTheValues()
    {
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("小票.pdf"));
        Template t;
        t.setPaperSize(QSizeF(80, 100));
        t.items() << Item::textField(QRectF(0, 0, 72, 6), QStringLiteral("流水号：[流水号]"))
                  << Item::textField(QRectF(0, 8, 72, 6), QStringLiteral("车牌号：[车牌号]"))
                  << Item::textField(QRectF(0, 16, 72, 6), QStringLiteral("金额[总收费额]元"))
                  << Item::textField(QRectF(0, 24, 72, 6), QStringLiteral("未知[不存在]结束"))
                  << Item::lineItem(QLineF(0, 30, 72, 30));
        t.items()[2].alignment = Alignment::Right;
        QStringList asked;
        const report::Values values = [&](const QString& name) -> QString {
            asked << name;
            if (name == QStringLiteral("流水号"))
                return QStringLiteral("000042");
            if (name == QStringLiteral("车牌号"))
                return QStringLiteral("粤B12345");
            if (name == QStringLiteral("总收费额"))
                return QStringLiteral("12.5");
            // An unknown name gets a null string and prints as nothing, so "未知[不存在]结束" becomes
            // "未知结束".
            return QString();
        };
        report::Renderer().printToPdf(t, values, pdf);
        QVERIFY(QFileInfo(pdf).size() > 0);
        // Also fails when a name is asked for twice or out of item order. It comes before the skip
        // below, so it is checked without pdftotext too.
        QCOMPARE(asked, (QStringList{"流水号", "车牌号", "总收费额", "不存在"}));

        if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
            QSKIP("pdftotext (poppler-utils) is not installed");
        const QString text = pdfText(pdf);
        QVERIFY2(text.contains(QStringLiteral("流水号：000042")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("车牌号：粤B12345")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("金额12.5元")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("未知结束")), qPrintable(text));
        // No placeholder may reach the paper with its brackets.
        QVERIFY(!text.contains(QLatin1Char('[')));
    }

    // A point is 1/72 inch, so 80 mm is 80 / 25.4 * 72 = 226.8, given as 227, and 100 mm is 283.5,
    // given as 283. The second row makes sure that a page wider than high is not turned.
    void pdfPageIsThePaper_data()
    {
        QTest::addColumn<QSizeF>("paper");
        QTest::addColumn<QString>("points");
        QTest::newRow("receipt roll") << QSizeF(80, 100) << "227 x 283";
        QTest::newRow("wider than high") << QSizeF(100, 60) << "283 x 170";
    }
    void pdfPageIsThePaper()
    {
        QFETCH(QSizeF, paper);
        QFETCH(QString, points);
        if (QStandardPaths::findExecutable(QStringLiteral("pdfinfo")).isEmpty())
            QSKIP("pdfinfo (poppler-utils) is not installed");
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("page.pdf"));
        Template t;
        t.setPaperSize(paper);
        report::Renderer().printToPdf(t, {}, pdf);
        QProcess info;
        info.start(QStringLiteral("pdfinfo"), {pdf});
        QVERIFY(info.waitForFinished(30000));
        const QString out = QString::fromUtf8(info.readAllStandardOutput());
        // A template without items still gives one page. The \b keeps 10 or more pages from
        // matching.
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\b"))), qPrintable(out));
        QVERIFY2(out.contains(QRegularExpression(QStringLiteral("Page size:\\s+") + points + " pts")),
                 qPrintable(out));
    }

    void pdfToMissingFolderFails()
    {
        QTemporaryDir dir;
        // The folder 无 was not created, so the PDF cannot be opened for writing.
        QVERIFY_THROWS_EXCEPTION(report::PrintError,
                                 report::Renderer().printToPdf(sample(), {}, dir.filePath("无/小票.pdf")));
    }

    void imageShowsTextWhereThereIsText_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("inked");
        QTest::newRow("value") << "浙A88888" << true;
        QTest::newRow("empty value") << "" << false;
    }
    // Counts dark pixels to see that the value is drawn inside its field and nothing is drawn
    // elsewhere.
    void imageShowsTextWhereThereIsText()
    {
        QFETCH(QString, value);
        QFETCH(bool, inked);
        Template t;
        t.setPaperSize(QSizeF(80, 40));
        t.setMargins(QMarginsF(5, 5, 5, 5));
        t.items() << Item::textField(QRectF(10, 10, 50, 8), QStringLiteral("[车牌号]"));
        // 14 points are about 4.9 mm, which fits the field's height of 8 mm.
        t.items()[0].fontSize = 14;
        const int dpi = 203;
        const QImage image = report::Renderer().renderImage(
            t, [&](const QString&) { return value; }, dpi);
        // Part pixels are rounded up: 80 mm at 203 dpi is 639.4, so 640 pixels, and 40 mm is
        // 319.7, so 320.
        QCOMPARE(image.width(), qCeil(80 * dpi / 25.4));
        QCOMPARE(image.height(), qCeil(40 * dpi / 25.4));
        const double k = dpi / 25.4;
        // The field sits at (15, 15) mm on the paper, margins included.
        const QRect field = QRectF(15 * k, 15 * k, 50 * k, 8 * k).toRect();
        // More than 50 dark pixels count as text, which leaves room for a few stray ones in the
        // empty case.
        QCOMPARE(darkPixels(image, field) > 50, inked);
        // The whole image and the field have to hold the same count, so no ink lies outside the
        // field.
        QCOMPARE(darkPixels(image, image.rect()) - darkPixels(image, field), 0);
    }

    // In the "no dialog" row accept is false but has no effect, because the hook is not called and
    // the ticket prints anyway.
    void printUsesTemplateOptions_data()
    {
        QTest::addColumn<bool>("showDialog");
        QTest::addColumn<bool>("accept");
        QTest::addColumn<bool>("printed");
        QTest::newRow("no dialog") << false << false << true;
        QTest::newRow("dialog accepted") << true << true << true;
        QTest::newRow("dialog cancelled") << true << false << false;
    }
    void printUsesTemplateOptions()
    {
        QFETCH(bool, showDialog);
        QFETCH(bool, accept);
        QFETCH(bool, printed);
        QTemporaryDir dir;
        const QString pdf = dir.filePath(QStringLiteral("printer.pdf"));
        Template t = sample();
        t.printOptions() = {QStringLiteral("票据打印机"), 3, showDialog};
        int dialogs = 0;
        // Takes the dialog's place; returning false means cancelled. Asking for 3 copies here
        // checks that the template's options are on the printer before the dialog opens.
        report::Renderer::setPrintDialogHook([&](QPrinter& printer) {
            ++dialogs;
            return accept && printer.copyCount() == 3;
        });
        report::Renderer::setPrintRedirect(pdf);
        const bool result = report::Renderer().print(t, {});
        // Both settings are static, and the hook refers to local variables of this test. They are
        // cleared before the checks, since a failing QCOMPARE returns at once.
        report::Renderer::setPrintRedirect({});
        report::Renderer::setPrintDialogHook({});

        QCOMPARE(result, printed);
        QCOMPARE(dialogs, showDialog ? 1 : 0);
        QCOMPARE(QFileInfo::exists(pdf), printed);
        // The job is recorded for a cancelled dialog too, with printed false, and names the
        // template's printer although the output went to a file.
        const report::PrintJob job = report::Renderer::lastPrintJob();
        QCOMPARE(job.printerName, QStringLiteral("票据打印机"));
        QCOMPARE(job.copies, 3);
        QCOMPARE(job.dialogShown, showDialog);
        QCOMPARE(job.printed, printed);
    }

    void printToUnknownPrinterFails()
    {
        Template t = sample();
        // The dialog is switched on here to show that the printer's name is checked first: the
        // user is not asked about a print that cannot happen.
        t.printOptions() = {QStringLiteral("没有这台打印机-7f3a"), 1, true};
        int dialogs = 0;
        report::Renderer::setPrintDialogHook([&](QPrinter&) { return ++dialogs > 0; });
        try {
            report::Renderer().print(t, {});
            QFAIL("printed to a printer that does not exist");
        } catch (const report::PrintError& e) {
            QVERIFY(QString::fromUtf8(e.what()).contains(QStringLiteral("没有这台打印机-7f3a")));
        }
        report::Renderer::setPrintDialogHook({});
        QCOMPARE(dialogs, 0);
    }

    // The names each shipped template has to use. Their order is free, but a name added to or
    // dropped from a template has to be changed here too.
    void startingTemplates_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<QStringList>("names");
        QTest::newRow("entry ticket")
            << "登记小票.fr3"
            << QStringList{"流水号",   "卡号",     "车牌号",   "车辆类型", "车型费用", "超重额度",
                           "超重费用", "总收费额", "进入时间", "备注",     "操作员", "验票码"};
        QTest::newRow("settlement slip")
            << "结算小票.fr3" << QStringList{"操作员", "上班时间", "下班时间", "收费次数", "收费总额"};
    }
    void startingTemplates()
    {
        QFETCH(QString, file);
        QFETCH(QStringList, names);
        // The environment variable has to name the folder with the templates; without it the test
        // fails rather than being skipped.
        const QString dataDir = qEnvironmentVariable("WHARFTOLL_DATA_DIR");
        QVERIFY(!dataDir.isEmpty());
        const Template t = Template::load(dataDir + '/' + file);
        QCOMPARE(t.paperSize().width(), 80.0);
        QVERIFY(t.printOptions().printerName.isEmpty());
        QCOMPARE(t.printOptions().showDialog, false);
        QStringList used = t.variables();
        // variables() lists a name once, so each expected name removes exactly one entry. Whatever
        // is left afterwards is a variable this list does not know.
        for (const QString& name : names)
            QVERIFY2(used.removeAll(name) == 1, qPrintable(name));
        QVERIFY2(used.isEmpty(), qPrintable(used.join(',')));
        // Everything within the printable width of the roll and the page.
        const QSizeF content = t.contentRect().size();
        // Item positions count from the corner of the printable area, so its size is enough and
        // the margins play no part. The 0.01 mm allows for rounding in the sums.
        auto inside = [&](const QPointF& p) {
            return p.x() >= -0.01 && p.y() >= -0.01 && p.x() <= content.width() + 0.01 &&
                   p.y() <= content.height() + 0.01;
        };
        for (const Item& item : t.items()) {
            const bool fits = item.kind == Item::Kind::Text
                                  ? inside(item.rect.topLeft()) && inside(item.rect.bottomRight())
                                  : inside(item.line.p1()) && inside(item.line.p2());
            QVERIFY2(fits, qPrintable(item.text));
        }
    }
};

// The moc output is included below because the Q_OBJECT class is declared in a .cpp and not in a
// header.
QTEST_MAIN(TestReport)
#include "test_report.moc"
