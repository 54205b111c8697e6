/*
 * Drives the report designer dialog as a user would, with mouse clicks, drags and editor changes,
 * and checks the template both in memory and in the file written to disk. A test here starts with
 * a path in its own temporary directory, opens a DesignerDialog on it, changes or selects items,
 * then compares dialog.model() with expected values or with what Template::load reads back.
 * Message boxes are not displayed but looked up through ui::Dialogs, whose answers have to be
 * queued before the click that asks the question.
 */
#include "environment.h"
#include "report/designercanvas.h"
#include "report/designerdialog.h"
#include "report/template.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDoubleSpinBox>
#include <QFile>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QtTest>

using report::DesignerDialog;
using report::Item;
using report::Template;

namespace {

using testsupport::child;

// Sends a real mouse event instead of calling the slot, so a disabled button ignores it and the
// checks that follow fail.
void click(QWidget& dialog, const char* button)
{
    QTest::mouseClick(child<QPushButton>(dialog, button), Qt::LeftButton);
}

// A drag with the left button from one point of the canvas to another.
void drag(report::DesignerCanvas* canvas, QPointF from, QPointF to)
{
    QTest::mousePress(canvas, Qt::LeftButton, {}, from.toPoint());
    // The stop halfway gives the canvas two moves in one drag, so the tests also notice a move
    // that is added up wrongly between steps.
    QTest::mouseMove(canvas, ((from + to) / 2).toPoint());
    QTest::mouseMove(canvas, to.toPoint());
    QTest::mouseRelease(canvas, Qt::LeftButton, {}, to.toPoint());
}

// The fields lie apart, at 0 to 5 mm and 10 to 15 mm from the top, so a point on the paper hits at
// most one. Only the first holds a variable; the second is there to be deleted.
Template twoFields()
{
    Template t;
    t.items() << Item::textField(QRectF(0, 0, 60, 5), QStringLiteral("卡号：[卡号]"))
              << Item::textField(QRectF(0, 10, 60, 5), QStringLiteral("要删掉的字段"));
    return t;
}

// A file that cannot be opened gives an empty array, the same as an empty file, so callers save
// the file first.
QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots as tests, except init(), cleanup() and the _data() slots, which
// supply the rows for the test of the same name.
class TestReportDesigner : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_env = std::make_unique<testsupport::Environment>(); }
    // Runs after each test and each data row, also after a failed check. Without it the assignment
    // in init() would build the next Environment while the previous one was still alive.
    void cleanup() { m_env.reset(); }

    // One long session in which steps depend on earlier ones: the field added at index 2 is moved,
    // resized and restyled, then slides to index 1 when the field before it is deleted.
    void editSaveAndReload()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("登记小票.fr3"));
        twoFields().save(path);
        // Declared before the dialog because the callback holds a reference to it; the dialog is
        // destroyed first.
        QStringList asked;
        DesignerDialog dialog(path, [&](const QString& name) {
            asked << name;
            return name == QStringLiteral("车牌号") ? QStringLiteral("粤B12345") : QString();
        });
        dialog.setVariables({QStringLiteral("流水号"), QStringLiteral("车牌号")});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        QVERIFY(dialog.isModal());
        // The names handed over come first, in their order, followed by the one found in the
        // template's own text.
        QCOMPARE(dialog.variables(), (QStringList{"流水号", "车牌号", "卡号"}));

        // Add a field and write its text.
        click(dialog, "addTextButton");
        QCOMPARE(dialog.model().items().size(), 3);
        QCOMPARE(dialog.selectedIndex(), 2);
        child<QPlainTextEdit>(dialog, "textEdit")->setPlainText(QStringLiteral("车牌：[车牌号]"));
        QCOMPARE(dialog.model().items()[2].text, QStringLiteral("车牌：[车牌号]"));
        QVERIFY(asked.contains(QStringLiteral("车牌号"))); // the preview asked for its value
        QVERIFY(!child<QLabel>(dialog, "previewLabel")->pixmap().isNull());

        // Place it with the spin boxes, then drag it 10 mm right and 5 mm down.
        child<QDoubleSpinBox>(dialog, "xSpin")->setValue(5);
        child<QDoubleSpinBox>(dialog, "ySpin")->setValue(30);
        child<QDoubleSpinBox>(dialog, "widthSpin")->setValue(40);
        // Only x, y and width were set; the height of 5 is the one the new field came with.
        QCOMPARE(dialog.model().items()[2].rect, QRectF(5, 30, 40, 5));
        report::DesignerCanvas* canvas = dialog.canvas();
        const double zoom = canvas->zoom();
        // The centre of the field: 5 + 40 / 2 = 25 and 30 + 5 / 2 = 32.5.
        const QPointF middle = canvas->toWidget(QPointF(25, 32.5));
        QCOMPARE(canvas->itemAt(middle), 2);
        // The drag is in widget pixels, so millimetres are multiplied by the zoom; x goes from 5
        // to 15 and y from 30 to 35.
        drag(canvas, middle, middle + QPointF(10 * zoom, 5 * zoom));
        QCOMPARE(dialog.model().items()[2].rect, QRectF(15, 35, 40, 5));
        QCOMPARE(child<QDoubleSpinBox>(dialog, "xSpin")->value(), 15.0); // the editors follow the mouse

        // Resize it by its corner handle.
        const QPointF corner = canvas->toWidget(QPointF(55, 40));
        drag(canvas, corner, corner + QPointF(4 * zoom, 2 * zoom));
        QCOMPARE(dialog.model().items()[2].rect, QRectF(15, 35, 44, 7));

        // Centre it, bold, and append a variable at the cursor.
        child<QComboBox>(dialog, "alignCombo")->setCurrentIndex(1);
        child<QCheckBox>(dialog, "boldCheck")->setChecked(true);
        auto* text = child<QPlainTextEdit>(dialog, "textEdit");
        // The variable goes in at the text cursor, so the cursor has to be at the end for the new
        // name to follow the existing one.
        text->moveCursor(QTextCursor::End);
        child<QComboBox>(dialog, "variableCombo")->setCurrentText(QStringLiteral("流水号"));
        click(dialog, "insertVariableButton");
        QCOMPARE(dialog.model().items()[2].text, QStringLiteral("车牌：[车牌号][流水号]"));

        // Clicking empty paper selects nothing; the list selects the field to delete.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->toWidget(QPointF(5, 80)).toPoint());
        QCOMPARE(dialog.selectedIndex(), -1);
        QVERIFY(!child<QPushButton>(dialog, "deleteButton")->isEnabled());
        // List rows and item indexes run in step: row 1 is item 1.
        child<QListWidget>(dialog, "itemList")->setCurrentRow(1);
        QCOMPARE(dialog.selectedIndex(), 1);
        click(dialog, "deleteButton");
        QCOMPARE(dialog.model().items().size(), 2);

        // A line, its end moved by the spin box.
        click(dialog, "addLineButton");
        child<QDoubleSpinBox>(dialog, "x2Spin")->setValue(50);
        child<QDoubleSpinBox>(dialog, "lineWidthSpin")->setValue(0.5);

        // Paper and print options.
        child<QDoubleSpinBox>(dialog, "paperWidthSpin")->setValue(58);
        child<QDoubleSpinBox>(dialog, "marginLeftSpin")->setValue(2);
        child<QComboBox>(dialog, "printerCombo")->setCurrentText(QStringLiteral("小票机"));
        child<QSpinBox>(dialog, "copiesSpin")->setValue(2);
        child<QCheckBox>(dialog, "showDialogCheck")->setChecked(true);

        QVERIFY(dialog.isModified());
        click(dialog, "saveButton");
        QVERIFY(!dialog.isModified());
        QVERIFY(ui::Dialogs::shownTexts().isEmpty());

        // Equality with the model shows that the file lost nothing; the literal values below also
        // catch an edit that went wrong in both.
        const Template saved = Template::load(path);
        QVERIFY(saved == dialog.model());
        QCOMPARE(saved.items().size(), 3);
        QCOMPARE(saved.items()[0].text, QStringLiteral("卡号：[卡号]"));
        const Item& field = saved.items()[1];
        QCOMPARE(field.text, QStringLiteral("车牌：[车牌号][流水号]"));
        QCOMPARE(field.rect, QRectF(15, 35, 44, 7));
        QCOMPARE(field.alignment, report::Alignment::Center);
        QVERIFY(field.bold);
        QCOMPARE(saved.items()[2].kind, Item::Kind::Line);
        QCOMPARE(saved.items()[2].line.x2(), 50.0);
        QCOMPARE(saved.items()[2].lineWidth, 0.5);
        QCOMPARE(saved.paperSize().width(), 58.0);
        QCOMPARE(saved.margins().left(), 2.0);
        QCOMPARE(saved.printOptions(), (report::PrintOptions{QStringLiteral("小票机"), 2, true}));

        // Reopened, the designer shows what was saved.
        DesignerDialog again(path, {});
        QVERIFY(again.model() == saved);
        QVERIFY(!again.isModified());
    }

    // Showing another object's or the page's values in the editors is no edit: the template stays
    // as loaded and closing asks nothing.
    void selectingIsNoEdit()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("登记小票.fr3"));
        Template t = twoFields();
        t.items() << Item::lineItem(QLineF(0, 20, 50, 20), 0.5);
        // Bold on one field and a line as the third item make the editors change their values with
        // the selection. Qt widgets emit change signals for values set by code too, and those must
        // not reach the template as edits.
        t.items()[1].bold = true;
        t.save(path);
        DesignerDialog dialog(path, {});
        dialog.show();
        QVERIFY(QTest::qWaitForWindowExposed(&dialog));
        dialog.selectItem(0);
        dialog.selectItem(2);
        QCOMPARE(child<QDoubleSpinBox>(dialog, "lineWidthSpin")->value(), 0.5);
        child<QListWidget>(dialog, "itemList")->setCurrentRow(1);
        QCOMPARE(dialog.selectedIndex(), 1);
        QVERIFY(child<QCheckBox>(dialog, "boldCheck")->isChecked());
        report::DesignerCanvas* canvas = dialog.canvas();
        // Inside the first field, which covers 0 to 60 by 0 to 5. Selection is thus tried through
        // selectItem(), the list and the canvas.
        QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->toWidget(QPointF(2.5, 2.5)).toPoint());
        QCOMPARE(dialog.selectedIndex(), 0);
        QTest::mouseClick(canvas, Qt::LeftButton, {}, canvas->toWidget(QPointF(5, 80)).toPoint());
        QCOMPARE(dialog.selectedIndex(), -1);
        QVERIFY(!dialog.isModified());
        QVERIFY(dialog.model() == Template::load(path));
        click(dialog, "closeButton");
        QVERIFY(ui::Dialogs::shownTexts().isEmpty());
    }

    void closingAsksAboutChanges_data()
    {
        QTest::addColumn<bool>("save");
        QTest::newRow("save") << true;
        QTest::newRow("discard") << false;
    }
    void closingAsksAboutChanges()
    {
        QFETCH(bool, save);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("结算小票.fr3"));
        twoFields().save(path);
        const QByteArray before = readAll(path);
        DesignerDialog dialog(path, {});
        dialog.selectItem(0);
        child<QPlainTextEdit>(dialog, "textEdit")->setPlainText(QStringLiteral("操作员：[操作员]"));
        // Has to come before the click: in test mode a question with an empty queue is answered No
        // and recorded as a fault.
        ui::Dialogs::setNextAnswer(save);
        click(dialog, "closeButton");
        QCOMPARE(ui::Dialogs::lastText(), QStringLiteral("小票格式已修改，是否保存？"));
        QCOMPARE(dialog.result(), int(QDialog::Rejected));
        // With save true the bytes must differ, so false is compared with false; with save false
        // they must be equal, so true is compared with true.
        QCOMPARE(readAll(path) == before, !save);
        if (save)
            QCOMPARE(Template::load(path).items()[0].text, QStringLiteral("操作员：[操作员]"));
    }

    void damagedOrMissingFileStartsBlank_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::newRow("damaged") << true;
        QTest::newRow("missing") << false;
    }
    void damagedOrMissingFileStartsBlank()
    {
        QFETCH(bool, exists);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("登记小票.fr3"));
        if (exists) {
            // The file object lives only in this block, so its destructor flushes and closes the
            // file before the dialog reads it. The text breaks off inside a tag.
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("<wharftoll-template version=\"1\"><paper width=\"80\"");
        }
        DesignerDialog dialog(path, {});
        // A missing file is an ordinary new template and shows no box; a damaged one is reported
        // once.
        QCOMPARE(ui::Dialogs::shownTexts().size(), exists ? 1 : 0);
        if (exists)
            QVERIFY(ui::Dialogs::lastText().contains(QStringLiteral("登记小票.fr3")));
        QVERIFY(dialog.model().items().isEmpty());
        QCOMPARE(dialog.model().paperSize().width(), 80.0);
        // With no item to insert into, the call creates a text field that holds just the variable.
        dialog.insertVariable(QStringLiteral("流水号"));
        QCOMPARE(dialog.model().items().size(), 1);
        QCOMPARE(dialog.model().items()[0].text, QStringLiteral("[流水号]"));
        QVERIFY(dialog.saveTemplate());
        QCOMPARE(Template::load(path).variables(), QStringList{"流水号"});
    }

    void failedSaveIsReported()
    {
        QTemporaryDir dir;
        // The subdirectory does not exist in the fresh temporary directory, so the file cannot be
        // created there.
        const QString path = dir.filePath(QStringLiteral("没有/登记小票.fr3"));
        DesignerDialog dialog(path, {});
        dialog.addTextField();
        QVERIFY(!dialog.saveTemplate());
        // A failed save must leave the change marked as unsaved, or closing would drop it without
        // asking.
        QVERIFY(dialog.isModified());
        QVERIFY(ui::Dialogs::lastText().contains(QStringLiteral("登记小票.fr3")));
    }

private:
    std::unique_ptr<testsupport::Environment> m_env;
};

// The Q_OBJECT class is declared in a .cpp file, so moc's output has to be included below it for
// the program to link.
QTEST_MAIN(TestReportDesigner)
#include "test_report_designer.moc"
