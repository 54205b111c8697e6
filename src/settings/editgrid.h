#pragma once

#include <QPointer>
#include <QTableView>

namespace settings {

class EditTableModel;
class CellDelegate;

// A grid whose cells are edited in place, over an EditTableModel: a double click, F2 or typing opens
// a cell, a column with a pick list offers its values in a drop-down box. Moving to another row
// leaves the pending one first (posting what was typed); a row the database refuses shows the
// engine's message and keeps the cursor. Esc drops the edits of the pending row.
class EditGrid : public QTableView
{
    Q_OBJECT
public:
    explicit EditGrid(QWidget* parent = nullptr);
    ~EditGrid() override;

    void setEditModel(EditTableModel* model);
    EditTableModel* editModel() const;
    // Takes the text of a cell editor still open into its row and closes the editor.
    void commitEditor();
    // Closes a cell editor still open without taking its text.
    void discardEditor();
    // The row with the cursor; -1 when the list is empty.
    int currentRowIndex() const;
    void setCurrentRowIndex(int row);

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;
    QModelIndex moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers) override;
    void mousePressEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    // Leaves the pending row unless it is `row`; false (the message shown) when it was refused.
    bool mayMoveTo(int row);

    EditTableModel* m_model = nullptr;
    CellDelegate* m_delegate = nullptr;
};

} // namespace settings
