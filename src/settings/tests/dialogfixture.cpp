/*
 * Builds the settings dialog on a test station and drives it through its widgets. The
 * constructor's order matters: the station is prepared, the session's queries are pointed at it,
 * the settings are loaded, and only then is the form created, filled and shown. The helpers find
 * widgets by object name or work on the grid's cell editors.
 */
#include "dialogfixture.h"

#include "settings/editgrid.h"
#include "ui/dialogs.h"
#include "widgets.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

DialogFixture::DialogFixture(const std::function<void(testsupport::TestStation&)>& prepare, bool show)
{
    if (prepare)
        prepare(station);
    session.ConnectionString = station.connectionString();
    session.WorkingDatabase = QStringLiteral("ProjData.mdb");
    session.pointQueriesAt(session.ConnectionString);
    session.op.OperatorName = QStringLiteral("管理员");
    session.op.OperatorRole = QStringLiteral("管理员");
    session.settings.StationName = store::Settings::loadStationName(session.TempADO);
    session.settings.load(session.TempADO);
    form = std::make_unique<TSetForm>(session);
    form->mainWindowShown();
    if (show)
        form->show();
}

DialogFixture::~DialogFixture()
{
    form.reset();
}

void DialogFixture::click(const char* button)
{
    testsupport::child<QPushButton>(*form, button)->click();
}

void DialogFixture::showPage(const char* page)
{
    testsupport::child<QTabWidget>(*form, "pageControl")
        ->setCurrentWidget(testsupport::child<QWidget>(*form, page));
}

void DialogFixture::type(settings::EditGrid* grid, int row, int column, const QString& text)
{
    const QModelIndex index = grid->model()->index(row, column);
    grid->setCurrentIndex(index);
    grid->edit(index);
    // Combo boxes come first because an editable one contains a QLineEdit of its own, which the
    // second search would also find.
    for (QComboBox* box : grid->viewport()->findChildren<QComboBox*>()) {
        if (box->isVisible()) {
            box->setEditText(text);
            return;
        }
    }
    for (QLineEdit* line : grid->viewport()->findChildren<QLineEdit*>()) {
        if (line->isVisible()) {
            line->setText(text);
            return;
        }
    }
    // Marks the test as failed but returns only from this helper; the caller's next lines still
    // run.
    QFAIL("no cell editor opened");
}

QStringList DialogFixture::columnTexts(settings::EditGrid* grid, int column)
{
    QStringList out;
    for (int r = 0; r < grid->model()->rowCount(); ++r)
        out << grid->model()->index(r, column).data().toString();
    return out;
}

QStringList DialogFixture::errors()
{
    return ui::Dialogs::shownTexts(ui::Dialogs::Kind::Error);
}
