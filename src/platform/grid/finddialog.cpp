/*
 * Lets the user search a grid's rows for a text. prepare() has to fill the scope box before a
 * search, as request() reads the chosen column back from the item data stored there. findNext()
 * turns the widgets into a core::FindRequest through request(), with a start row counted from the
 * grid's current row, and leaves the search itself to the grid.
 */
#include "grid/finddialog.h"

#include "grid/datagrid.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui_finddialog.h"

#include <QFontMetricsF>
#include <QPushButton>
#include <QStyle>
#include <algorithm>
#include <cmath>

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
    // The buttons as wide as their captions need in the font the dialog really gets (a Chinese
    // caption is drawn in a fallback font the button's own size hint may not measure).
    for (QPushButton* b : {m_ui->findNext, m_ui->findCancel}) {
        // The & only marks the shortcut letter and is not drawn, so it must not count towards the
        // width.
        const QString caption = QString(b->text()).remove(u'&');
        const int margins = 2 * (style()->pixelMetric(QStyle::PM_ButtonMargin, nullptr, b) +
                                 style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, b));
        b->setMinimumWidth(
            std::max(b->sizeHint().width(),
                     int(std::ceil(QFontMetricsF(b->font()).horizontalAdvance(caption))) + margins + 8));
    }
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
    // A hidden column, or -1, matches no entry here and leaves the first one, all columns, chosen.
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
    // All and Down both search forwards; the wrap of All is left to findNext().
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
        // From current row 5 the search goes up from row 4; with no current row in a list of 10 it
        // starts at row 9, the last.
        found = m_grid->find(request((current < 0 ? m_grid->model()->rowCount() : current) - 1));
    } else {
        found = m_grid->find(request(current + 1));
        // With row 7 current, the rows from 8 on are tried first, then those from row 0, so row 7
        // itself can be found again. Without a current row the first search already began at row
        // 0.
        if (found < 0 && direction == All && current >= 0)
            found = m_grid->find(request(0));
    }
    if (found < 0)
        ui::Dialogs::information(this, QStringLiteral("找不到“%1”。").arg(text));
}

} // namespace grid
