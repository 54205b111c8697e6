/*
 * Takes its measurements from the live view and header, so the result holds for the layout at the
 * moment of the call. Cells are measured row by row while scrolling, then the title and footer of
 * each column once; every text too wide adds one line to the same list.
 */
#include "gridcheck.h"

#include "grid/datagrid.h"
#include "grid/gridmodel.h"

#include <QAbstractItemDelegate>
#include <QApplication>
#include <QHeaderView>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTableView>
#include <cmath>

namespace testsupport {

QStringList cutTexts(grid::DataGrid& grid)
{
    QStringList cut;
    QTableView* view = grid.view();
    QHeaderView* header = view->horizontalHeader();
    grid::GridModel* model = grid.model();
    const QVector<int> columns = grid.displayOrder(true);
    // With grid lines shown, a cell has one pixel less than its section: in a section of 80, a
    // text needing 80 is cut and reported as needing 81.
    const int gridLine = view->showGrid() ? 1 : 0;
    auto describe = [&](int column, const QString& where, const QString& text, int need) {
        cut << QStringLiteral("%1 %2: %3 needs %4, has %5")
                   .arg(grid.columns().at(column).title, where, text)
                   .arg(need)
                   .arg(header->sectionSize(column));
    };
    for (int row = 0; row < model->rowCount(); ++row) {
        // Without columns, column 0 still gives an index to scroll to, and the inner loop does
        // nothing.
        const QModelIndex first = model->index(row, columns.isEmpty() ? 0 : columns.first());
        view->scrollTo(first);
        // Work queued by the scroll has to run before the row is measured.
        QApplication::processEvents();
        for (int c : columns) {
            const QModelIndex index = model->index(row, c);
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.font = view->font();
            option.fontMetrics = QFontMetrics(view->font());
            option.widget = view;
            option.rect = view->visualRect(index);
            const int need = view->itemDelegateForIndex(index)->sizeHint(option, index).width();
            if (need > header->sectionSize(c) - gridLine)
                describe(c, QStringLiteral("row %1").arg(row + 1), model->displayText(row, c),
                         need + gridLine);
        }
    }
    QWidget* footer = grid.findChild<QWidget*>(QStringLiteral("gridFooter"));
    for (int c : columns) {
        const int title = header->sectionSizeHint(c);
        if (title > header->sectionSize(c))
            describe(c, QStringLiteral("title"), grid.columns().at(c).title, title);
        const QString text = grid.footerText(c);
        // A text 50.2 pixels wide counts as 51 + 6 + 1 = 58, so it is listed in a section of 57
        // but not of 58.
        if (footer && grid.isFooterVisible() && !text.isEmpty()) {
            // Drawn 3 pixels inside the cell's frame on either side.
            const int need = int(std::ceil(QFontMetricsF(footer->font()).horizontalAdvance(text))) + 6 + 1;
            if (need > header->sectionSize(c))
                describe(c, QStringLiteral("footer"), text, need);
        }
    }
    return cut;
}

} // namespace testsupport
