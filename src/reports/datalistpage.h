#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class DataListPage;
}
namespace store {
class Session;
}

// The data list page (Panel12): passages by one chosen criterion, with their count and the sum of their
// totals, deletion and corrections of a passage, the way to the record view, export and print preview.
// The page holds its title only so far.
class DataListPage : public QWidget
{
    Q_OBJECT
public:
    explicit DataListPage(store::Session& session, QWidget* parent = nullptr);
    ~DataListPage() override;

    // The main window's show, first of all: the page's two date pickers go to 31 days back and to
    // tomorrow, and its grid's layout comes from "dbgirdset.ini" (once the page has them).
    void mainWindowShown();

private:
    store::Session& m_session;
    std::unique_ptr<Ui::DataListPage> m_ui;
};
