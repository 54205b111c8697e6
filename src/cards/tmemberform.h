#pragma once

#include "jet/query.h"

#include <QString>
#include <QWidget>
#include <memory>

namespace Ui {
class TMemberForm;
}
namespace grid {
class DataGrid;
}
namespace store {
class Session;
}
class QTreeWidgetItem;

// The monthly card window "月卡管理": issuing cards, taking monthly fees, the card list and the
// payment list with their searches, deletions and export. Created hidden at program start and shown
// modeless by the main window; closing it only hides it. The lists read through the window's own
// queries (ADOQuery4 the cards, ADOQuery1 the payments); writes and single-card lookups go through
// the main window's TempADO. Handlers throw to their caller; the window's own buttons, keys and
// grids run them inside the handler guard.
class TMemberForm : public QWidget
{
    Q_OBJECT
public:
    explicit TMemberForm(store::Session& session, QWidget* parent = nullptr);
    ~TMemberForm() override;

    // The main window's show after login: the new-card page's type list becomes every 类别 of the
    // vehicle types, in table order.
    void loadTypes();

    void FormShow();
    void FormClose();
    void TreeView1Click(QTreeWidgetItem* item);
    void FlatButton1Click();  // "查询" on 月卡总表, and Enter in its search box
    void FlatButton4Click();  // "删除该卡"
    void Button4Click();      // "导出下表"
    void DBGridEh1DblClick(); // the card grid's double-click: the payment page for that card
    void FlatButton2Click();  // "确定" on 发行新卡
    void FlatButton3Click();  // "清空" on 发行新卡
    void CheckBox1Click();    // "临时卡"
    void readmember();        // Enter in the payment page's card box
    void FlatButton5Click();  // "确定" on 月卡缴费
    void FlatButton6Click();  // "清空" on 月卡缴费
    void FlatButton8Click();  // "查询" on 缴费记录
    void FlatButton9Click();  // "删除" on 缴费记录
    void FlatButton7Click();  // "导出" on 缴费记录

    grid::DataGrid* cardGrid() const;
    grid::DataGrid* paymentGrid() const;

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showCards(bool all);
    void showPayments(bool newestFirst);
    void bringToFront(QWidget* page);
    // Export of a list as a worksheet: the columns to write, the file, then the rows the list holds.
    void exportList(grid::DataGrid* grid, const QString& fileName);

    store::Session& m_session;
    std::unique_ptr<Ui::TMemberForm> m_ui;
    jet::Query m_cardQuery;    // ADOQuery4: the card list
    jet::Query m_paymentQuery; // ADOQuery1 of this window: the payment list
};
