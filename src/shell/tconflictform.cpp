/*
 * Lists the conflicts and refused changes held on a station server and sends the administrator's
 * decision on one of them back. Signing in creates m_conn; a refresh then reads both lists through
 * server::HeldChanges, turns the entries into grid rows and fills the memos for the current row.
 * Grid row n stands for list entry n, which the memos and the settling buttons rely on. A settling
 * button checks the connection, takes a copy of the current open entry, calls the server and
 * refreshes. Hiding the window drops the connection and both lists, so the next showing starts
 * with a new sign-in.
 */
#include "shell/tconflictform.h"

#include "core/rowsource.h"
#include "grid/datagrid.h"
#include "lanes/lanesettings.h"
#include "server/connection.h"
#include "server/error.h"
#include "store/session.h"
#include "ui/dialogs.h"
#include "ui/guard.h"
#include "ui/windows.h"
#include "ui_tconflictform.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>

#include <optional>

namespace {

// An invalid time gives an empty text, so a time that was not set leaves its cell blank.
QString timeText(const QDateTime& t)
{
    return t.isValid() ? t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

// A code other than I, U or D is returned unchanged, so it stays visible in the grid.
QString opText(const QString& op)
{
    if (op == QLatin1String("I"))
        return QStringLiteral("新增");
    if (op == QLatin1String("U"))
        return QStringLiteral("修改");
    if (op == QLatin1String("D"))
        return QStringLiteral("删除");
    return op;
}

// The differing columns of one side in a line; all of them when none differ.
QString briefly(const QString& json, const QStringList& differing)
{
    QStringList parts;
    // Text that is not a JSON object gives an empty object here, so the lane prefix below is
    // simply left out.
    const QJsonObject o = QJsonDocument::fromJson(json.toUtf8()).object();
    for (const QString& line : server::HeldChanges::rowLines(json)) {
        // The column name is what stands before the first full-width colon; further colons belong
        // to the value and do no harm. The lane is skipped here because it goes in front below, as
        // "3号车道" for lane 3, whether or not it differs.
        const QString key = line.section(QStringLiteral("："), 0, 0);
        if ((differing.isEmpty() || differing.contains(key)) && key != QLatin1String("lane"))
            parts << line;
    }
    if (o.contains(QLatin1String("lane")))
        parts.prepend(QStringLiteral("%1号车道").arg(o.value(QLatin1String("lane")).toInt()));
    QString text = parts.join(QStringLiteral("，"));
    // A cut text is 79 characters plus the ellipsis, so the result has at most 80.
    if (text.size() > 80)
        text = text.left(79) + QStringLiteral("…");
    return text;
}

// A number sent again whose first change's row is no longer on the server: that change's record.
QString firstChangeGone(const server::HeldConflict& c)
{
    const QJsonObject o = QJsonDocument::fromJson(c.stored.toUtf8()).object();
    // Both marks are needed: the kind, and a "digest" key that tells the change's record from an
    // ordinary stored row. An empty result tells the callers to show the stored side in the usual
    // way.
    if (c.kind != QLatin1String("resent-different") || !o.contains(QLatin1String("digest")))
        return QString();
    return QStringLiteral("第 %1 号原是%2第 %3 行的%4，该行现已不在服务器上")
        .arg(c.seq)
        .arg(o.value(QLatin1String("tbl")).toString())
        .arg(o.value(QLatin1String("row_id")).toInteger())
        .arg(opText(o.value(QLatin1String("op")).toString()));
}

// Without an account the role stands in both places. The three texts are filled in by one arg
// call, so a percent sign inside a name is not taken for a place marker.
QString by(const QString& role, const QString& account, const QDateTime& when)
{
    return QStringLiteral("%1（%2，%3）").arg(account.isEmpty() ? role : account, role, timeText(when));
}

// The list's entry at the grid's current row while it is open; otherwise none, after telling why.
template <class Held>
std::optional<Held> currentOpen(QWidget* parent, const grid::DataGrid* grid, const QList<Held>& list,
                                const QString& noneChosen, const QString& settled)
{
    const int row = grid->currentRowIndex();
    // The grid's row number is used directly as the list index, so the range check also covers a
    // grid without a current row.
    if (row < 0 || row >= list.size()) {
        ui::Dialogs::information(parent, noneChosen);
        return std::nullopt;
    }
    // Open or settled is judged from the last refresh, not by asking the server again.
    if (!list.at(row).isOpen()) {
        ui::Dialogs::information(parent, settled);
        return std::nullopt;
    }
    // A copy is returned, because callers go on using the entry after FlatButton2Click has
    // replaced the list.
    return list.at(row);
}

} // namespace

TConflictForm::TConflictForm(store::Session& session, QWidget* parent)
    : QWidget(parent), m_session(session), m_ui(std::make_unique<Ui::TConflictForm>())
{
    // The widgets exist from here on; the column setup and the connections below need them.
    m_ui->setupUi(this);
    const auto column = [](const QString& field, int width) {
        grid::ColumnSpec c(field, field, width);
        // Sorting in the grid would break the match between grid rows and list entries.
        c.sortable = false;
        return c;
    };
    // These names are also the keys of the map built by conflictRow, so a renamed column must be
    // renamed in both places. The same holds for DBGrid2 and quarantineRow.
    m_ui->DBGrid1->setColumns({column(QStringLiteral("编号"), 45), column(QStringLiteral("状态"), 50),
                               column(QStringLiteral("类别"), 90), column(QStringLiteral("车道"), 40),
                               column(QStringLiteral("表"), 70), column(QStringLiteral("行号"), 50),
                               column(QStringLiteral("队列号"), 55),
                               column(QStringLiteral("服务器现有"), 170),
                               column(QStringLiteral("到达内容"), 170),
                               column(QStringLiteral("发现时间"), 130), column(QStringLiteral("处理"), 170)});
    m_ui->DBGrid2->setColumns({column(QStringLiteral("编号"), 45), column(QStringLiteral("状态"), 50),
                               column(QStringLiteral("车道"), 40), column(QStringLiteral("表"), 70),
                               column(QStringLiteral("行号"), 50), column(QStringLiteral("操作"), 40),
                               column(QStringLiteral("队列号"), 55), column(QStringLiteral("原因"), 230),
                               column(QStringLiteral("重试"), 40), column(QStringLiteral("收到时间"), 130),
                               column(QStringLiteral("处理"), 170)});
    for (grid::DataGrid* g : {m_ui->DBGrid1, m_ui->DBGrid2}) {
        g->setFetchAll(true);
        g->setFooterVisible(false);
    }
    const auto on = [this](QPushButton* button, void (TConflictForm::*slot)()) {
        ui::connectGuarded(button, &QPushButton::clicked, this, slot);
    };
    on(m_ui->FlatButton1, &TConflictForm::FlatButton1Click);
    on(m_ui->FlatButton2, &TConflictForm::FlatButton2Click);
    on(m_ui->FlatButton3, &TConflictForm::FlatButton3Click);
    on(m_ui->FlatButton4, &TConflictForm::FlatButton4Click);
    on(m_ui->FlatButton5, &TConflictForm::FlatButton5Click);
    on(m_ui->FlatButton6, &TConflictForm::FlatButton6Click);
    // Enter in the password box goes through the button's click, and so takes the same guarded
    // path as the mouse.
    connect(m_ui->Edit2, &QLineEdit::returnPressed, m_ui->FlatButton1, &QPushButton::click);
    // Before a sign-in the box can be ticked without a message; the first refresh then reads its
    // state.
    connect(m_ui->CheckBox1, &QCheckBox::toggled, this, [this] {
        if (m_conn)
            ui::guard(this, [this] { FlatButton2Click(); });
    });
    connect(m_ui->DBGrid1, &grid::DataGrid::currentRowChanged, this, &TConflictForm::showConflict);
    connect(m_ui->DBGrid2, &grid::DataGrid::currentRowChanged, this, &TConflictForm::showQuarantined);
}

// Defined here because the unique_ptr members need the full types of the form and the connection,
// which the header only declares.
TConflictForm::~TConflictForm() = default;

grid::DataGrid* TConflictForm::conflictGrid() const
{
    return m_ui->DBGrid1;
}

grid::DataGrid* TConflictForm::quarantineGrid() const
{
    return m_ui->DBGrid2;
}

// m_conn can still hold a connection that has closed, so both tests are needed.
bool TConflictForm::connected() const
{
    return m_conn && m_conn->isOpen();
}

// The clerk logged in to the program, passed along with each settlement. It is separate from the
// server role typed in Edit1.
QString TConflictForm::account() const
{
    return m_session.op.OperatorName;
}

void TConflictForm::FlatButton1Click()
{
    const QString role = m_ui->Edit1->text().trimmed();
    QString password = m_ui->Edit2->text();
    // Emptied before the checks below, so a failed attempt also needs the password typed again.
    m_ui->Edit2->clear();
    if (role.isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("请输入站点服务器的管理角色。"));
        return;
    }
    const std::optional<lanes::LaneSettings> lane = lanes::LaneSettings::load();
    if (!lane) {
        ui::Dialogs::information(this,
                                 QStringLiteral("本车道没有设置站点服务器（wharftoll.ini 的 [server]）。"));
        return;
    }
    // The lane's own connection settings are the base. The user is replaced and the password file
    // removed, so that the sign-in uses the typed role and password instead of the lane's own.
    server::ConnectionSettings s = lane->connection;
    s.user = role;
    s.passFile.clear();
    // Lane 3 gives "wharftoll-admin-3", which tells this connection from the lane's others by
    // name.
    s.applicationName = QStringLiteral("wharftoll-admin-%1").arg(lane->lane);
    // The old connection and its label go first: if the new connection throws, the window shows
    // 未连接 and holds no connection of the earlier role.
    m_conn.reset();
    m_ui->Label3->setText(QStringLiteral("未连接"));
    // Runs when the method is left, also by an exception, and overwrites the characters of this
    // local string.
    const auto wipe = qScopeGuard([&] { password.fill(QLatin1Char('\0')); });
    m_conn = std::make_unique<server::Connection>(s, password);
    m_ui->Label3->setText(
        QStringLiteral("已连接：%1@%2%3")
            .arg(role, s.host, m_conn->encrypted() ? QStringLiteral("（加密）") : QString()));
    // The label is already set, so the window still shows the connection if this first read fails.
    FlatButton2Click();
}

bool TConflictForm::requireConnection()
{
    if (connected())
        return true;
    // Dropping a closed connection brings m_conn in line with the label, and later ticks of
    // CheckBox1 stay quiet until the next sign-in.
    m_conn.reset();
    m_ui->Label3->setText(QStringLiteral("未连接"));
    ui::Dialogs::information(this, QStringLiteral("请先以管理角色连接站点服务器。"));
    return false;
}

void TConflictForm::FlatButton2Click()
{
    if (!requireConnection())
        return;
    server::HeldChanges held(*m_conn);
    const bool all = m_ui->CheckBox1->isChecked();
    // The lists are replaced before the grids get their new sources, because a row change
    // signalled by a grid makes showConflict or showQuarantined read them.
    m_conflicts = held.conflicts(all);
    m_quarantined = held.quarantined(all);
    QVector<QVariantMap> conflicts, quarantined;
    // Counted separately from the list sizes, since with CheckBox1 the lists hold settled entries
    // too.
    int openConflicts = 0, openQuarantined = 0;
    for (const server::HeldConflict& c : m_conflicts) {
        conflicts << conflictRow(c);
        openConflicts += c.isOpen() ? 1 : 0;
    }
    for (const server::QuarantinedChange& q : m_quarantined) {
        quarantined << quarantineRow(q);
        openQuarantined += q.isOpen() ? 1 : 0;
    }
    // Read before setSource, so that the selection can be put back after the rows are replaced.
    const int conflictAt = m_ui->DBGrid1->currentRowIndex(), quarantineAt = m_ui->DBGrid2->currentRowIndex();
    m_ui->DBGrid1->setSource(std::make_shared<core::VectorRowSource>(conflicts));
    m_ui->DBGrid2->setSource(std::make_shared<core::VectorRowSource>(quarantined));
    // Keeps the row position, not the entry: with row 4 of 5 current and one row gone, the bound
    // is 3 and the new last row is chosen; -1 becomes 0. An empty list is left out because its
    // upper bound would be -1, below the lower one.
    if (!conflicts.isEmpty())
        m_ui->DBGrid1->setCurrentRowIndex(qBound(0, conflictAt, int(conflicts.size()) - 1));
    if (!quarantined.isEmpty())
        m_ui->DBGrid2->setCurrentRowIndex(qBound(0, quarantineAt, int(quarantined.size()) - 1));
    // Called directly because the row number may be unchanged while the entry behind it is another
    // one. For an empty list this empties the memos.
    showConflict(m_ui->DBGrid1->currentRowIndex());
    showQuarantined(m_ui->DBGrid2->currentRowIndex());
    m_ui->PageControl1->setTabText(0, QStringLiteral("冲突（%1）").arg(openConflicts));
    m_ui->PageControl1->setTabText(1, QStringLiteral("拒收记录（%1）").arg(openQuarantined));
    m_ui->Label7->setText(
        openConflicts + openQuarantined == 0
            ? QStringLiteral("站点服务器上没有待处理的冲突和拒收记录。")
            : QStringLiteral("待处理：冲突 %1 条，拒收 %2 条。").arg(openConflicts).arg(openQuarantined));
}

void TConflictForm::showConflict(int row)
{
    // An index outside the list, such as the -1 passed by hideEvent, empties both memos.
    if (row < 0 || row >= m_conflicts.size()) {
        m_ui->Memo1->clear();
        m_ui->Memo2->clear();
        return;
    }
    const server::HeldConflict& c = m_conflicts.at(row);
    const QStringList differing = server::HeldChanges::differingColumns(c.stored, c.incoming);
    QStringList stored = server::HeldChanges::rowLines(c.stored, differing);
    // The JSON text "null" counts as no row, just like an empty text. This test comes first, so
    // the record of a vanished first change is looked for only when something is stored.
    if (c.stored.isEmpty() || c.stored == QLatin1String("null"))
        stored = {QStringLiteral("（服务器上没有这一行）")};
    else if (const QString gone = firstChangeGone(c); !gone.isEmpty())
        stored = {gone};
    m_ui->Memo1->setPlainText(stored.join(QLatin1Char('\n')));
    QStringList incoming = server::HeldChanges::rowLines(c.incoming, differing);
    // A settled conflict gets a blank line and the same settlement text as its grid row, taken
    // from conflictRow so that the two cannot differ.
    if (!c.isOpen())
        incoming << QString()
                 << QStringLiteral("处理：%1").arg(conflictRow(c).value(QStringLiteral("处理")).toString());
    m_ui->Memo2->setPlainText(incoming.join(QLatin1Char('\n')));
}

void TConflictForm::showQuarantined(int row)
{
    if (row < 0 || row >= m_quarantined.size()) {
        m_ui->Memo3->clear();
        return;
    }
    const server::QuarantinedChange& q = m_quarantined.at(row);
    QStringList lines{QStringLiteral("站点服务器拒收的原因（服务器原话）：%1").arg(q.reason)};
    // The server's words are filled in last, so a percent sign in them is not taken for a place
    // marker.
    if (!q.lastReason.isEmpty())
        lines << QStringLiteral("最近一次重试（共 %1 次）：%2").arg(q.attempts).arg(q.lastReason);
    lines << QString() << server::HeldChanges::rowLines(q.payload);
    m_ui->Memo3->setPlainText(lines.join(QLatin1Char('\n')));
}

QVariantMap TConflictForm::conflictRow(const server::HeldConflict& c)
{
    QString stored, incoming;
    // A gap holds sequence numbers on its two sides instead of rows, so comparing columns would
    // say nothing useful.
    if (c.kind == QLatin1String("gap")) {
        const qint64 last =
            QJsonDocument::fromJson(c.stored.toUtf8()).object().value(QLatin1String("last_seq")).toInteger();
        const qint64 first = QJsonDocument::fromJson(c.incoming.toUtf8())
                                 .object()
                                 .value(QLatin1String("first_seq"))
                                 .toInteger();
        stored = QStringLiteral("已收到第 %1 号为止").arg(last);
        // The missing numbers run from last + 1 to first - 1. With last 5 and first 9 the text
        // names 6 至 8; with last 5 and first 7 both ends are 6, and the single number is shown.
        incoming =
            first - 1 > last + 1
                ? QStringLiteral("第 %1 号（缺第 %2 至 %3 号）").arg(first).arg(last + 1).arg(first - 1)
                : QStringLiteral("第 %1 号（缺第 %2 号）").arg(first).arg(last + 1);
    } else {
        const QStringList differing = server::HeldChanges::differingColumns(c.stored, c.incoming);
        stored = c.stored.isEmpty() || c.stored == QLatin1String("null") ? QStringLiteral("（无）")
                                                                         : briefly(c.stored, differing);
        // Replaces the brief text, which would otherwise list the fields of the change's record as
        // if they were a row.
        if (const QString gone = firstChangeGone(c); !gone.isEmpty())
            stored = gone;
        incoming = briefly(c.incoming, differing);
    }
    QString settled;
    if (!c.isOpen()) {
        // A resolution other than "taken" reads as keeping the server's version, so a new kind of
        // resolution needs its own case here.
        settled = (c.resolution == QLatin1String("taken") ? QStringLiteral("采用到达版本 ")
                                                          : QStringLiteral("保留服务器版本 ")) +
                  by(c.resolvedBy, c.resolvedAccount, c.resolvedAt);
        if (!c.note.isEmpty())
            settled += QStringLiteral("：") + c.note;
    }
    // A row or sequence number of 0 is shown as a blank cell. Both branches are wrapped in
    // QVariant because a conditional needs one common type.
    return {{QStringLiteral("编号"), c.id},
            {QStringLiteral("状态"), c.isOpen() ? QStringLiteral("待处理") : QStringLiteral("已处理")},
            {QStringLiteral("类别"), server::HeldChanges::kindText(c.kind)},
            {QStringLiteral("车道"), c.lane},
            {QStringLiteral("表"), c.table},
            {QStringLiteral("行号"), c.rowId ? QVariant(c.rowId) : QVariant(QString())},
            {QStringLiteral("队列号"), c.seq ? QVariant(c.seq) : QVariant(QString())},
            {QStringLiteral("服务器现有"), stored},
            {QStringLiteral("到达内容"), incoming},
            {QStringLiteral("发现时间"), timeText(c.detectedAt)},
            {QStringLiteral("处理"), settled}};
}

QVariantMap TConflictForm::quarantineRow(const server::QuarantinedChange& q)
{
    QString settled;
    if (!q.isOpen()) {
        // A resolution other than "discarded" and "superseded" reads as a successful retry.
        settled = (q.resolution == QLatin1String("discarded")    ? QStringLiteral("作废 ")
                   : q.resolution == QLatin1String("superseded") ? QStringLiteral("已有之后的更改 ")
                                                                 : QStringLiteral("重试成功 ")) +
                  by(q.settledBy, q.settledAccount, q.settledAt);
        if (!q.note.isEmpty())
            settled += QStringLiteral("：") + q.note;
    }
    // The reason column shows the latest retry's refusal when there is one, otherwise the first
    // reason; showQuarantined shows both.
    return {{QStringLiteral("编号"), q.id},
            {QStringLiteral("状态"), q.isOpen() ? QStringLiteral("待处理") : QStringLiteral("已处理")},
            {QStringLiteral("车道"), q.lane},
            {QStringLiteral("表"), q.table},
            {QStringLiteral("行号"), q.rowId},
            {QStringLiteral("操作"), opText(q.op)},
            {QStringLiteral("队列号"), q.seq},
            {QStringLiteral("原因"), q.lastReason.isEmpty() ? q.reason : q.lastReason},
            {QStringLiteral("重试"), q.attempts},
            {QStringLiteral("收到时间"), timeText(q.receivedAt)},
            {QStringLiteral("处理"), settled}};
}

void TConflictForm::settleConflict(bool take)
{
    if (!requireConnection())
        return;
    const std::optional<server::HeldConflict> chosen =
        currentOpen(this, m_ui->DBGrid1, m_conflicts, QStringLiteral("请先选择一条冲突。"),
                    QStringLiteral("这条冲突已经处理过了。"));
    if (!chosen)
        return;
    const server::HeldConflict& c = *chosen;
    QString note;
    const QString title = take ? QStringLiteral("采用到达版本") : QStringLiteral("保留服务器版本");
    // Cancelling the box ends here with nothing sent to the server. An empty note is accepted,
    // unlike the reason for a discard.
    if (!ui::Dialogs::input(this, title,
                            QStringLiteral("%1：第 %2 号冲突（%3，%4号车道）。\n处理说明（可不填）：")
                                .arg(title)
                                .arg(c.id)
                                .arg(server::HeldChanges::kindText(c.kind))
                                .arg(c.lane),
                            note))
        return;
    server::HeldChanges held(*m_conn);
    if (take)
        held.takeIncoming(c.id, account(), note);
    else
        held.keepStored(c.id, account(), note);
    // Reached only when the server call has returned without an exception. The entry then shows as
    // settled, or leaves the list when CheckBox1 is off.
    FlatButton2Click();
}

void TConflictForm::FlatButton3Click()
{
    settleConflict(false);
}

void TConflictForm::FlatButton4Click()
{
    settleConflict(true);
}

std::optional<server::QuarantinedChange> TConflictForm::currentQuarantined()
{
    // Checked before the selection, so a lost connection gives one message and not a second one
    // about the row.
    if (!requireConnection())
        return std::nullopt;
    return currentOpen(this, m_ui->DBGrid2, m_quarantined, QStringLiteral("请先选择一条拒收记录。"),
                       QStringLiteral("这条拒收记录已经处理过了。"));
}

void TConflictForm::FlatButton5Click()
{
    const std::optional<server::QuarantinedChange> chosen = currentQuarantined();
    if (!chosen)
        return;
    const server::QuarantinedChange& q = *chosen;
    server::HeldChanges held(*m_conn);
    const server::HeldChanges::Retry r = held.retry(q.id, account());
    // Refreshed before the result is told, because the refused case below reads the new reason
    // from the fresh list. q stays valid, being part of the copy in chosen.
    FlatButton2Click();
    switch (r) {
    case server::HeldChanges::Retry::Applied:
        ui::Dialogs::information(this, QStringLiteral("第 %1 号拒收记录已重新写入站点服务器。").arg(q.id));
        break;
    case server::HeldChanges::Retry::Superseded:
        ui::Dialogs::information(
            this,
            QStringLiteral("服务器上这一行已有车道之后的更改：第 %1 号拒收记录已了结，无需写入。").arg(q.id));
        break;
    case server::HeldChanges::Retry::Refused: {
        QString reason;
        // Searched by number, since the refresh may have moved the entry to another row. If it is
        // no longer listed, the reason stays empty.
        for (const server::QuarantinedChange& now : m_quarantined)
            if (now.id == q.id)
                reason = now.lastReason;
        ui::Dialogs::information(
            this, QStringLiteral("站点服务器仍然拒收第 %1 号记录：%2\n请先排除原因再重试，或写明原因作废。")
                      .arg(q.id)
                      .arg(reason));
        break;
    }
    }
}

void TConflictForm::FlatButton6Click()
{
    const std::optional<server::QuarantinedChange> chosen = currentQuarantined();
    if (!chosen)
        return;
    const server::QuarantinedChange& q = *chosen;
    QString reason;
    if (!ui::Dialogs::input(
            this, QStringLiteral("作废拒收记录"),
            QStringLiteral("作废第 %1 号拒收记录（%2号车道 %3 第 %4 行）。记录仍会保留。\n作废原因：")
                .arg(q.id)
                .arg(q.lane)
                .arg(q.table)
                .arg(q.rowId),
            reason))
        return;
    // A reason of nothing but spaces counts as empty, and the change stays open. Cancelling the
    // box has already returned above without this message.
    if (reason.trimmed().isEmpty()) {
        ui::Dialogs::information(this, QStringLiteral("请写明作废的原因。"));
        return;
    }
    server::HeldChanges(*m_conn).discard(q.id, account(), reason.trimmed());
    FlatButton2Click();
}

// hideEvent leaves the role in Edit1, so on a later showing the focus goes straight to the
// password box; with no role yet, it goes to Edit1.
void TConflictForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    ui::centreOnScreen(this);
    (m_ui->Edit1->text().isEmpty() ? m_ui->Edit1 : m_ui->Edit2)->setFocus();
}

void TConflictForm::hideEvent(QHideEvent* event)
{
    // The administrator's session on the server ends with the window, and what it read goes too.
    m_conn.reset();
    m_ui->Label3->setText(QStringLiteral("未连接"));
    // The lists go before the grids, so a row change signalled while a grid is being cleared finds
    // no entry to show.
    m_conflicts.clear();
    m_quarantined.clear();
    m_ui->DBGrid1->clear();
    m_ui->DBGrid2->clear();
    // Empties the memos even if clearing the grids signals no row change.
    showConflict(-1);
    showQuarantined(-1);
    // The titles go back to their form without a count, since nothing is known of the server until
    // the next refresh.
    m_ui->PageControl1->setTabText(0, QStringLiteral("冲突"));
    m_ui->PageControl1->setTabText(1, QStringLiteral("拒收记录"));
    m_ui->Label7->clear();
    QWidget::hideEvent(event);
}
