/*
 * Builds a check list from a grid's visible columns and hands back the ticked ones. choose()
 * drives it: it takes the columns in display order, notes the titles offered, then either runs the
 * dialog modally or, in test mode, applies a queued answer through setTicked() and reads chosen().
 * Row i of the list is m_columns[i], which chosen() and setTicked() rely on.
 */
#include "cards/columnchoicedialog.h"

#include "core/error.h"
#include "grid/datagrid.h"
#include "ui/dialogs.h"

#include <QDialogButtonBox>
#include <QListWidget>
#include <QPushButton>
#include <QQueue>
#include <QVBoxLayout>

namespace cards {

namespace {
struct TestState
{
    // First in, first out, one entry for each choose() in test mode; nullopt stands for cancel.
    QQueue<std::optional<QStringList>> answers;
    QStringList offered;
};

TestState& testState()
{
    // One state for the whole process, so an answer not taken stays queued for the next choice.
    static TestState s;
    return s;
}
} // namespace

ColumnChoiceDialog::ColumnChoiceDialog(const QVector<grid::ColumnSpec>& columns, QWidget* parent)
    : QDialog(parent), m_columns(columns)
{
    setObjectName(QStringLiteral("columnChoice"));
    setWindowTitle(QStringLiteral("导出字段选定"));
    m_list = new QListWidget(this);
    m_list->setObjectName(QStringLiteral("columnList"));
    for (const grid::ColumnSpec& c : columns) {
        auto* item = new QListWidgetItem(c.title, m_list);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(Qt::Checked);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    m_ok = buttons->button(QDialogButtonBox::Ok);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_list);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connected after the rows are filled, so the first ticks do not call updateOk() row by row;
    // the call below sets the button's first state.
    connect(m_list, &QListWidget::itemChanged, this, &ColumnChoiceDialog::updateOk);
    updateOk();
}

ColumnChoiceDialog::~ColumnChoiceDialog() = default;

QVector<grid::ColumnSpec> ColumnChoiceDialog::chosen() const
{
    QVector<grid::ColumnSpec> out;
    for (int i = 0; i < m_list->count(); ++i) {
        if (m_list->item(i)->checkState() == Qt::Checked)
            out.append(m_columns.at(i));
    }
    return out;
}

void ColumnChoiceDialog::setTicked(const QStringList& titles)
{
    // Titles that match no column are ignored, and columns sharing a title are ticked together.
    for (int i = 0; i < m_list->count(); ++i)
        m_list->item(i)->setCheckState(titles.contains(m_columns.at(i).title) ? Qt::Checked : Qt::Unchecked);
}

void ColumnChoiceDialog::updateOk()
{
    m_ok->setEnabled(!chosen().isEmpty());
}

std::optional<QVector<grid::ColumnSpec>> ColumnChoiceDialog::choose(QWidget* parent,
                                                                    const grid::DataGrid& grid)
{
    const QVector<grid::ColumnSpec> all = grid.columns();
    QVector<grid::ColumnSpec> visible;
    for (int c : grid.displayOrder(true))
        visible.append(all.at(c));
    ColumnChoiceDialog dialog(visible, parent);

    TestState& test = testState();
    test.offered.clear();
    for (const grid::ColumnSpec& c : visible)
        test.offered << c.title;
    if (ui::Dialogs::testMode()) {
        // An empty queue and a queued nullopt both end as a cancel.
        const std::optional<QStringList> answer =
            test.answers.isEmpty() ? std::nullopt : test.answers.dequeue();
        if (!answer)
            return std::nullopt;
        dialog.setTicked(*answer);
        const QVector<grid::ColumnSpec> ticked = dialog.chosen();
        // Nothing ticked would leave OK disabled, so it cannot count as accepted.
        return ticked.isEmpty() ? std::nullopt : std::optional(ticked);
    }
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.chosen();
}

void ColumnChoiceDialog::setNextChoice(const std::optional<QStringList>& titles)
{
    testState().answers.enqueue(titles);
}

QStringList ColumnChoiceDialog::lastOffered()
{
    return testState().offered;
}

} // namespace cards
