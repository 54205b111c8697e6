#include "settings/editgrid.h"

#include "settings/edittablemodel.h"
#include "ui/guard.h"

#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QStyledItemDelegate>

namespace settings {

// Cell editors: a drop-down box with the column's pick list (other text may still be typed, as the
// list only offers values), a line editor otherwise. The editor open last is remembered, so that a
// button can take its text before it posts the row.
class CellDelegate : public QStyledItemDelegate
{
public:
    explicit CellDelegate(EditGrid* grid) : QStyledItemDelegate(grid), m_grid(grid) {}

    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override
    {
        const QStringList picks = pickList(index);
        QWidget* editor = nullptr;
        if (picks.isEmpty()) {
            editor = QStyledItemDelegate::createEditor(parent, option, index);
        } else {
            auto* box = new QComboBox(parent);
            box->setEditable(true);
            box->addItems(picks);
            editor = box;
        }
        m_open = editor;
        return editor;
    }
    void setEditorData(QWidget* editor, const QModelIndex& index) const override
    {
        if (auto* box = qobject_cast<QComboBox*>(editor))
            box->setEditText(index.data(Qt::EditRole).toString());
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget* editor, QAbstractItemModel* model, const QModelIndex& index) const override
    {
        if (auto* box = qobject_cast<QComboBox*>(editor))
            model->setData(index, box->currentText(), Qt::EditRole);
        else
            QStyledItemDelegate::setModelData(editor, model, index);
    }
    QWidget* openEditor() const { return m_open; }

private:
    QStringList pickList(const QModelIndex& index) const
    {
        EditTableModel* model = m_grid->editModel();
        return model ? model->columns().value(index.column()).pickList : QStringList();
    }

    EditGrid* m_grid;
    mutable QPointer<QWidget> m_open;
};

EditGrid::EditGrid(QWidget* parent) : QTableView(parent), m_delegate(new CellDelegate(this))
{
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed |
                    QAbstractItemView::AnyKeyPressed | QAbstractItemView::SelectedClicked);
    setAlternatingRowColors(true);
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    verticalHeader()->setMinimumWidth(fontMetrics().horizontalAdvance(QLatin1Char('*')) * 3);
    horizontalHeader()->setStretchLastSection(true);
}

EditGrid::~EditGrid() = default;

void EditGrid::setEditModel(EditTableModel* model)
{
    m_model = model;
    setModel(model);
    for (int c = 0; c < model->columns().size(); ++c)
        setColumnWidth(c, model->columns()[c].width);
}

EditTableModel* EditGrid::editModel() const
{
    return m_model;
}

void EditGrid::commitEditor()
{
    QWidget* editor = m_delegate->openEditor();
    if (!editor || state() != QAbstractItemView::EditingState)
        return;
    commitData(editor);
    closeEditor(editor, QAbstractItemDelegate::NoHint);
}

void EditGrid::discardEditor()
{
    QWidget* editor = m_delegate->openEditor();
    if (editor && state() == QAbstractItemView::EditingState)
        closeEditor(editor, QAbstractItemDelegate::NoHint);
}

int EditGrid::currentRowIndex() const
{
    return currentIndex().isValid() ? currentIndex().row() : -1;
}

void EditGrid::setCurrentRowIndex(int row)
{
    if (!m_model || row < 0 || row >= m_model->rowCount())
        return;
    const int column = currentIndex().isValid() ? currentIndex().column() : 0;
    // The pending row is left before the move: leaving a new row left empty takes it out, which
    // moves the rows after it, so the target is held as a persistent index.
    const QPersistentModelIndex target = m_model->index(row, column);
    if (!mayMoveTo(row) || !target.isValid())
        return;
    setCurrentIndex(target);
}

bool EditGrid::mayMoveTo(int row)
{
    if (!m_model || m_model->pendingRow() == -1 || m_model->pendingRow() == row)
        return true;
    commitEditor();
    return ui::guard(window(), [this] { m_model->leaveRow(); });
}

void EditGrid::currentChanged(const QModelIndex& current, const QModelIndex& previous)
{
    // The view takes the text of an editor open on the row left before anything else.
    QTableView::currentChanged(current, previous);
    if (!m_model || !previous.isValid() || current.row() == previous.row() ||
        m_model->pendingRow() != previous.row())
        return;
    // Moved by the program rather than by a click or a key: leave the row now, or go back to it.
    const QPersistentModelIndex back(previous);
    if (!mayMoveTo(current.row()) && back.isValid())
        setCurrentIndex(back);
}

QModelIndex EditGrid::moveCursor(CursorAction cursorAction, Qt::KeyboardModifiers modifiers)
{
    // Persistent: leaving a new row nothing was typed into takes it out and moves the rows after it.
    const QPersistentModelIndex target = QTableView::moveCursor(cursorAction, modifiers);
    if (target.isValid() && !mayMoveTo(target.row()))
        return currentIndex();
    return target;
}

void EditGrid::mousePressEvent(QMouseEvent* event)
{
    const QPersistentModelIndex target = indexAt(event->position().toPoint());
    if (target.isValid()) {
        if (!mayMoveTo(target.row())) {
            event->accept();
            return;
        }
        if (indexAt(event->position().toPoint()) != target) {
            // The new row left empty went away and the row clicked moved up.
            setCurrentIndex(target);
            event->accept();
            return;
        }
    }
    QTableView::mousePressEvent(event);
}

void EditGrid::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && m_model && state() != QAbstractItemView::EditingState &&
        m_model->pendingRow() != -1) {
        const int row = currentRowIndex();
        m_model->cancel();
        setCurrentRowIndex(qMin(row, m_model->rowCount() - 1));
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

} // namespace settings
