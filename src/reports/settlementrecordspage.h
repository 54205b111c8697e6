#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class SettlementRecordsPage;
}
namespace store {
class Session;
}

// The settlement records page (Panel40): the shift settlements of a date range, optionally for one
// operator, and the correction of a settlement's total. The page holds its title only so far.
class SettlementRecordsPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettlementRecordsPage(store::Session& session, QWidget* parent = nullptr);
    ~SettlementRecordsPage() override;

    // The main window's show, first of all: the page's two date pickers go to 31 days back and to
    // tomorrow (once the page has them).
    void mainWindowShown();
    // The main window's show, after the login is logged: the operator box lists "全部" and every
    // account name of 登陆表 (once the page has it).
    void loadClerkFilter();

private:
    store::Session& m_session;
    std::unique_ptr<Ui::SettlementRecordsPage> m_ui;
};
