#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class DutyRecordsPage;
}
namespace store {
class Session;
}

// The duty records page (Panel9): the shifts of a date range. The page holds its title only so far.
class DutyRecordsPage : public QWidget
{
    Q_OBJECT
public:
    explicit DutyRecordsPage(store::Session& session, QWidget* parent = nullptr);
    ~DutyRecordsPage() override;

    // The main window's show, first of all: the page's two date pickers go to 31 days back and to
    // tomorrow (once the page has them).
    void mainWindowShown();

private:
    store::Session& m_session;
    std::unique_ptr<Ui::DutyRecordsPage> m_ui;
};
