#pragma once

#include "jet/query.h"

#include <QWidget>
#include <memory>

namespace Ui {
class TSetForm;
}
namespace settings {
class EditGrid;
class EditTableModel;
class PriceRows;
class UnitRows;
class AccountRows;
} // namespace settings
namespace store {
class Session;
}

// The settings dialog: ticket texts, printing, ports, image source, options, accounts, vehicle types
// and prices, owner units, the history clearing. Created hidden at program start and shown modeless
// by the main window to administrators. The setting fields are filled once by the main window at its
// show, from the snapshot it loaded; saving writes the database only, so the running program keeps
// the values it loaded until the next start. The three lists are read anew each time it is shown.
class TSetForm : public QWidget
{
    Q_OBJECT
public:
    explicit TSetForm(store::Session& session, QWidget* parent = nullptr);
    ~TSetForm() override;

    // The main window's show: the setting fields take the values of the session's snapshot.
    void mainWindowShown();

    settings::EditGrid* userGrid() const;
    settings::EditGrid* priceGrid() const;
    settings::EditGrid* unitGrid() const;

public slots:
    void FormShow();
    void FormClose();
    void FlatButton9Click();
    void FlatButton19Click();
    void FlatButton2Click();
    // 用户管理
    void FlatButton4Click();
    void FlatButton5Click();
    void FlatButton6Click();
    void FlatButton7Click();
    void FlatButton17Click();
    // 价格管理
    void FlatButton8Click();
    void FlatButton10Click();
    void FlatButton11Click();
    void FlatButton12Click();
    void FlatButton18Click();
    // 车属单位
    void FlatButton13Click();
    void FlatButton14Click();
    void FlatButton15Click();
    void FlatButton16Click();

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void connectHandlers();
    // 新增: a new row before the cursor's row, or at the end; the cursor goes to it.
    void addRow(settings::EditGrid* grid, bool append);
    void deleteRow(settings::EditGrid* grid);
    void postRow(settings::EditGrid* grid);
    void reopen(settings::EditGrid* grid);

    store::Session& m_session;
    std::unique_ptr<Ui::TSetForm> m_ui;
    // The queries of the three lists: users, prices, units.
    jet::Query m_ADOQuery1;
    jet::Query m_ADOQuery2;
    jet::Query m_ADOQuery3;
    std::unique_ptr<settings::AccountRows> m_userRows;
    std::unique_ptr<settings::PriceRows> m_priceRows;
    std::unique_ptr<settings::UnitRows> m_unitRows;
    settings::EditTableModel* m_users = nullptr;
    settings::EditTableModel* m_prices = nullptr;
    settings::EditTableModel* m_units = nullptr;
};
