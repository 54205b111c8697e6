#pragma once

#include "server/heldchanges.h"

#include <QWidget>
#include <memory>
#include <optional>

namespace Ui {
class TConflictForm;
}
namespace grid {
class DataGrid;
}
namespace server {
class Connection;
}
namespace store {
class Session;
}

// 冲突与拒收处理: an administrator of a lane of several signs in to the station server with a server
// administrator's role, sees the conflicts and quarantined changes the server holds (and with
// CheckBox1 the settled ones) and settles them: keep the server's version or take the one that
// arrived; retry a quarantined change or discard it with a reason. The statements are
// server::HeldChanges'; the server checks the role, the window only asks and shows.
class TConflictForm : public QWidget
{
    Q_OBJECT
public:
    explicit TConflictForm(store::Session& session, QWidget* parent = nullptr);
    ~TConflictForm() override;

    grid::DataGrid* conflictGrid() const;
    grid::DataGrid* quarantineGrid() const;
    bool connected() const;

    // "连接服务器": the role of Edit1 with the password of Edit2 (emptied at once, never kept).
    void FlatButton1Click();
    // "刷新" (and CheckBox1): the lists read again.
    void FlatButton2Click();
    // "保留服务器版本" / "采用到达版本" for the current conflict, with an optional note.
    void FlatButton3Click();
    void FlatButton4Click();
    // "重试" / "作废…" for the current quarantined change.
    void FlatButton5Click();
    void FlatButton6Click();

    // The texts of a list's row, as the grids show them.
    static QVariantMap conflictRow(const server::HeldConflict& c);
    static QVariantMap quarantineRow(const server::QuarantinedChange& q);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    bool requireConnection();
    void settleConflict(bool take);
    // Connected, the current quarantined change while it is open (FlatButton5Click, FlatButton6Click);
    // otherwise none, the clerk told why.
    std::optional<server::QuarantinedChange> currentQuarantined();
    void showConflict(int row);
    void showQuarantined(int row);
    QString account() const;

    store::Session& m_session;
    std::unique_ptr<Ui::TConflictForm> m_ui;
    std::unique_ptr<server::Connection> m_conn;
    QList<server::HeldConflict> m_conflicts;
    QList<server::QuarantinedChange> m_quarantined;
};
