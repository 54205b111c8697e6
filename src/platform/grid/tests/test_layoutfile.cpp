#include "core/error.h"
#include "core/rowsource.h"
#include "grid/datagrid.h"
#include "grid/layoutfile.h"

#include <QStringEncoder>
#include <QTemporaryDir>
#include <QtTest>

using grid::ColumnSpec;
using grid::DataGrid;

namespace {

QVector<ColumnSpec> listColumns()
{
    ColumnSpec id{"流水号", "ID", 77, "######000000"};
    ColumnSpec plate{"车牌号", "车牌号", 77};
    ColumnSpec op{"操作员", "操作员", 55};
    op.visible = false;
    ColumnSpec note{"备注", "备注", 66};
    note.sortable = false;
    return {id, plate, op, note};
}

QStringList orderOf(const DataGrid& g)
{
    QStringList fields;
    for (int c : g.displayOrder())
        fields.append(g.columns().at(c).field);
    return fields;
}

} // namespace

// The data list's layout file as the main window keeps it: in the program folder, under the grid's name.
class TestLayoutFile : public QObject
{
    Q_OBJECT
private slots:
    void closeAndShowAgain()
    {
        QTemporaryDir dir;
        QCOMPARE(grid::layoutFilePath(dir.path()), dir.filePath("dbgirdset.ini"));
        {
            DataGrid g;
            g.setObjectName("DBGrid2");
            g.setColumns(listColumns());
            g.setSource(std::make_shared<core::VectorRowSource>(QVector<QVariantMap>{{{"ID", 1}}}));
            g.moveColumn(1, 0);       // 车牌号 to the front
            g.setColumnWidth(3, 140); // 备注 wider
            g.sortByColumn(1, Qt::AscendingOrder);
            grid::saveGridLayout(g, dir.path());
        }
        QFile f(dir.filePath("dbgirdset.ini"));
        QVERIFY(f.open(QIODevice::ReadOnly));
        QStringEncoder gbk("GBK");
        const QByteArray expected = gbk.encode(QStringLiteral("[main]\r\nDBGrid2.车牌号=0,77,1,1,1,7,0\r\n"));
        QVERIFY(f.readAll().startsWith(expected));

        DataGrid shown;
        shown.setObjectName("DBGrid2");
        shown.setColumns(listColumns());
        QVERIFY(grid::restoreGridLayout(shown, dir.path()));
        QCOMPARE(orderOf(shown), QStringList({"车牌号", "ID", "操作员", "备注"}));
        QCOMPARE(shown.columnWidth(3), 140);
        QVERIFY(!shown.isColumnVisible(2));
        QCOMPARE(shown.sortColumn(), -1); // sort markers are not restored

        // Another grid's keys are not this grid's.
        DataGrid other;
        other.setObjectName("DBGridEh1");
        other.setColumns(listColumns());
        QVERIFY(grid::restoreGridLayout(other, dir.path()));
        QCOMPARE(orderOf(other), QStringList({"ID", "车牌号", "操作员", "备注"}));
    }

    // No file: the design layout. A file that cannot be written: an error for the main window to show.
    void missingAndUnwritable()
    {
        QTemporaryDir dir;
        DataGrid g;
        g.setObjectName("DBGrid2");
        g.setColumns(listColumns());
        QVERIFY(!grid::restoreGridLayout(g, dir.path()));
        QCOMPARE(orderOf(g), QStringList({"ID", "车牌号", "操作员", "备注"}));
        QVERIFY_THROWS_EXCEPTION(core::Error, grid::saveGridLayout(g, dir.filePath("missing")));
        QVERIFY(QDir(dir.path()).mkdir("dbgirdset.ini")); // a folder in the file's place
        QVERIFY_THROWS_EXCEPTION(core::Error, grid::saveGridLayout(g, dir.path()));
    }
};

QTEST_MAIN(TestLayoutFile)
#include "test_layoutfile.moc"
