#include "grid/finddialog.h"

#include "grid/datagrid.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_finddialog.h"

#include <algorithm>

namespace grid {

namespace {

// The items of the direction box, in its order.
enum Direction { All = 0, Down = 1, Up = 2 };

// The items of the match box, in its order.
const core::FindMatch kMatches[] = {core::FindMatch::AnyPart, core::FindMatch::WholeField,
                                    core::FindMatch::FromStart};

} // namespace

FindDialog::FindDialog(DataGrid* grid) : QDialog(grid), m_grid(grid), m_ui(std::make_unique<Ui::FindDialog>())
{
    m_ui->setupUi(this);
    connect(m_ui->findText, &QLineEdit::textChanged, this,
            [this](const QString& t) { m_ui->findNext->setEnabled(!t.isEmpty()); });
    connect(m_ui->findNext, &QPushButton::clicked, this, [this] { ui::guard(this, [this] { findNext(); }); });
    connect(m_ui->findCancel, &QPushButton::clicked, this, &QDialog::reject);
}

FindDialog::~FindDialog() = default;

void FindDialog::prepare(int column)
{
    m_ui->findScope->clear();
    m_ui->findScope->addItem(QStringLiteral("全部列"), -1);
    const QVector<ColumnSpec> columns = m_grid->columns();
    for (int c : m_grid->displayOrder(true)) {
        m_ui->findScope->addItem(columns.at(c).title, c);
        if (c == column)
            m_ui->findScope->setCurrentIndex(m_ui->findScope->count() - 1);
    }
    m_ui->findText->selectAll();
    m_ui->findText->setFocus();
}

core::FindRequest FindDialog::request(int fromRow) const
{
    core::FindRequest r;
    const QVector<ColumnSpec> columns = m_grid->columns();
    const int column = m_ui->findScope->currentData().toInt();
    if (column >= 0 && column < columns.size()) {
        r.fields << columns.at(column).field;
    } else {
        for (int c : m_grid->displayOrder(true))
            r.fields << columns.at(c).field;
    }
    r.text = m_ui->findText->text();
    r.match = kMatches[std::clamp(m_ui->findMatch->currentIndex(), 0, 2)];
    r.caseSensitive = m_ui->findCase->isChecked();
    r.fromRow = fromRow;
    r.forward = m_ui->findDirection->currentIndex() != Up;
    return r;
}

void FindDialog::findNext()
{
    const QString text = m_ui->findText->text();
    if (text.isEmpty())
        return;
    const int current = m_grid->currentRowIndex();
    const int direction = m_ui->findDirection->currentIndex();
    int found = -1;
    if (direction == Up) {
        found = m_grid->find(request((current < 0 ? m_grid->model()->rowCount() : current) - 1));
    } else {
        found = m_grid->find(request(current + 1));
        if (found < 0 && direction == All && current >= 0)
            found = m_grid->find(request(0));
    }
    if (found < 0)
        ui::Dialogs::information(this, QStringLiteral("找不到“%1”。").arg(text));
}

} // namespace grid
