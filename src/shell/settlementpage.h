#pragma once

#include <QWidget>
#include <memory>

namespace Ui {
class SettlementPage;
}
namespace store {
class Session;
}

// The shift settlement page (Panel32): what the clerk collected since the shift began, and the
// settlement that closes the shift and ends the program. The page holds its title only so far.
class SettlementPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettlementPage(store::Session& session, QWidget* parent = nullptr);
    ~SettlementPage() override;

private:
    store::Session& m_session;
    std::unique_ptr<Ui::SettlementPage> m_ui;
};
