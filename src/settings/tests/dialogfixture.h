#pragma once

#include "environment.h"
#include "settings/tsetform.h"
#include "store/session.h"
#include "teststation.h"

#include <QStringList>
#include <memory>

namespace settings {
class EditGrid;
}

// A station with the settings dialog on it, as the main window leaves it after an administrator's
// login: queries pointed at the database, snapshot loaded, fields filled, dialog shown.
struct DialogFixture
{
    testsupport::Environment env;
    testsupport::TestStation station;
    store::Session session;
    std::unique_ptr<TSetForm> form;

    // `prepare` runs on the fresh station before anything is read from it.
    explicit DialogFixture(const std::function<void(testsupport::TestStation&)>& prepare = {},
                           bool show = true);
    ~DialogFixture();

    void click(const char* button);
    // Brings a page of the dialog to the front, as a click on its tab does.
    void showPage(const char* page);
    // Opens the cell editor as a double click does and types the text; the editor stays open.
    static void type(settings::EditGrid* grid, int row, int column, const QString& text);
    static QStringList columnTexts(settings::EditGrid* grid, int column);
    // The error boxes shown so far.
    static QStringList errors();
};
