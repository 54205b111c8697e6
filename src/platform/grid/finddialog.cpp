#include "grid/finddialog.h"

#include "grid/datagrid.h"
#include "ui/dialogs.h"
#include "ui/guard.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace grid {

namespace {

enum Direction { All = 0, Down = 1, Up = 2 };

QLabel* caption(const QString& text, QWidget* buddy, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(buddy);
    return label;
}

} // namespace

FindDialog::FindDialog(DataGrid* grid) : QDialog(grid), m_grid(grid)
{
    setWindowTitle(QStringLiteral("查找"));
    m_text = new QLineEdit(this);
    m_text->setObjectName(QStringLiteral("findText"));
    m_scope = new QComboBox(this);
    m_scope->setObjectName(QStringLiteral("findScope"));
    m_match = new QComboBox(this);
    m_match->setObjectName(QStringLiteral("findMatch"));
    m_match->addItem(QStringLiteral("字段任意部分"), int(core::FindMatch::AnyPart));
    m_match->addItem(QStringLiteral("整个字段"), int(core::FindMatch::WholeField));
    m_match->addItem(QStringLiteral("字段开头"), int(core::FindMatch::FromStart));
    m_direction = new QComboBox(this);
    m_direction->setObjectName(QStringLiteral("findDirection"));
    m_direction->addItem(QStringLiteral("全部"), int(All));
    m_direction->addItem(QStringLiteral("向下"), int(Down));
    m_direction->addItem(QStringLiteral("向上"), int(Up));
    m_case = new QCheckBox(QStringLiteral("区分大小写(&C)"), this);
    m_case->setObjectName(QStringLiteral("findCase"));

    auto* form = new QFormLayout;
    form->addRow(caption(QStringLiteral("查找内容(&N)："), m_text, this), m_text);
    form->addRow(caption(QStringLiteral("查找范围(&L)："), m_scope, this), m_scope);
    form->addRow(caption(QStringLiteral("匹配(&H)："), m_match, this), m_match);
    form->addRow(caption(QStringLiteral("搜索(&S)："), m_direction, this), m_direction);
    form->addRow(QString(), m_case);

    auto* next = new QPushButton(QStringLiteral("查找下一个(&F)"), this);
    next->setObjectName(QStringLiteral("findNext"));
    next->setDefault(true);
    auto* cancel = new QPushButton(QStringLiteral("取消"), this);
    cancel->setObjectName(QStringLiteral("findCancel"));
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(next);
    buttons->addWidget(cancel);
    buttons->addStretch(1);

    auto* layout = new QHBoxLayout(this);
    layout->addLayout(form, 1);
    layout->addLayout(buttons);

    next->setEnabled(false);
    connect(m_text, &QLineEdit::textChanged, next,
            [next](const QString& t) { next->setEnabled(!t.isEmpty()); });
    connect(next, &QPushButton::clicked, this, [this] { ui::guard(this, [this] { findNext(); }); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

void FindDialog::prepare(int column)
{
    m_scope->clear();
    m_scope->addItem(QStringLiteral("全部列"), -1);
    const QVector<ColumnSpec> columns = m_grid->columns();
    for (int c : m_grid->displayOrder(true)) {
        m_scope->addItem(columns.at(c).title, c);
        if (c == column)
            m_scope->setCurrentIndex(m_scope->count() - 1);
    }
    m_text->selectAll();
    m_text->setFocus();
}

core::FindRequest FindDialog::request(int fromRow) const
{
    core::FindRequest r;
    const QVector<ColumnSpec> columns = m_grid->columns();
    const int column = m_scope->currentData().toInt();
    if (column >= 0 && column < columns.size()) {
        r.fields << columns.at(column).field;
    } else {
        for (int c : m_grid->displayOrder(true))
            r.fields << columns.at(c).field;
    }
    r.text = m_text->text();
    r.match = core::FindMatch(m_match->currentData().toInt());
    r.caseSensitive = m_case->isChecked();
    r.fromRow = fromRow;
    r.forward = m_direction->currentData().toInt() != Up;
    return r;
}

void FindDialog::findNext()
{
    if (m_text->text().isEmpty())
        return;
    const int current = m_grid->currentRowIndex();
    const int direction = m_direction->currentData().toInt();
    int found = -1;
    if (direction == Up) {
        found = m_grid->find(request((current < 0 ? m_grid->model()->rowCount() : current) - 1));
    } else {
        found = m_grid->find(request(current + 1));
        if (found < 0 && direction == All && current >= 0)
            found = m_grid->find(request(0));
    }
    if (found < 0)
        ui::Dialogs::information(this, QStringLiteral("找不到“%1”。").arg(m_text->text()));
}

} // namespace grid
