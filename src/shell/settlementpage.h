#pragma once

#include "shell/settlementslip.h"

#include <QWidget>
#include <memory>

namespace Ui {
class SettlementPage;
}
namespace store {
class Session;
}
class TShowSQLTable;

// The shift settlement page (Panel32): what the clerk collected since the shift began, and the
// settlement that closes the shift, prints the slip and ends the program.
class SettlementPage : public QWidget
{
    Q_OBJECT
public:
    explicit SettlementPage(store::Session& session, QWidget* parent = nullptr);
    ~SettlementPage() override;

    // Computes the figures of the clerk's open shift into the page ("下班结算" of the tree and the
    // menu). The caller brings the page to the front whatever happens here.
    void xiaban();
    // "下班登记并结算": closes the shift and writes the settlement, prints the slip when asked for,
    // and asks the main window to end the program.
    void FlatButton9Click();
    // "显示收费明细" / "显示缴费明细": the passages and the card payments of the shift in the result
    // window.
    void FlatButton11Click();
    void FlatButton13Click();

signals:
    // The settlement is complete: the main window closes, which ends the program.
    void programEndRequested();

private:
    // Prints the slip as the settings say; false when the port refused its first line.
    bool printSlip();
    TShowSQLTable* resultWindow() const;

    store::Session& m_session;
    std::unique_ptr<Ui::SettlementPage> m_ui;
    shell::SettlementSlip m_slip;
};
