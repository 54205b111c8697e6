#pragma once

#include <QStringList>

namespace grid {
class DataGrid;
}

namespace testsupport {

// Every text of a grid that is drawn cut short: each row from the first to the last is scrolled into
// view (so that the grid sees it, as a clerk scrolling does), and each visible column's title, its
// cells and its footer are compared with the column's width: a cell through the view's own item
// delegate (what the text needs in the view's font, margins included, in a cell one grid line
// narrower than its column), the title through the header's size for its contents, the footer text in
// the footer's font inside its framed cell. Each cut text is described as
// "<title> row <n>: <text> needs <px>, has <px>"; empty when nothing is cut. The grid must be shown.
QStringList cutTexts(grid::DataGrid& grid);

} // namespace testsupport
