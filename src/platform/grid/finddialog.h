#pragma once

#include "core/rowsource.h"

#include <QDialog>
#include <memory>

namespace grid {

namespace Ui {
class FindDialog;
}

class DataGrid;

// The grid's find dialog "查找": the text, where to look (one column or all visible columns), how
// the text must match, the direction and the letter case. "查找下一个" finds from the row after the
// current one (before it, upwards); "全部" goes on from the first row when the end is reached. The
// dialog stays open; a text found nowhere is reported.
// Object names: "gridFindDialog", "findText", "findScope", "findMatch", "findDirection", "findCase",
// "findNext", "findCancel".
class FindDialog : public QDialog
{
    Q_OBJECT
public:
    explicit FindDialog(DataGrid* grid);
    ~FindDialog() override;

    // Lists the grid's visible columns, the given design column chosen (-1: all columns).
    void prepare(int column);
    // The request for the text and options as they stand, from the given row on.
    core::FindRequest request(int fromRow) const;
    // "查找下一个".
    void findNext();

private:
    DataGrid* m_grid;
    std::unique_ptr<Ui::FindDialog> m_ui;
};

} // namespace grid
