/*
 * Carries the edits of three settings lists (vehicle types with prices, owner units, accounts) to
 * the store classes. Each list's read() comes first: it keeps the field names or the whole table
 * shape, by which the later writes find a value's place in a row. Price and account changes run as
 * a callback inside Session::logged, together with a line of text describing them; unit changes go
 * straight to the store. The account writer also refuses some changes to administrators, by
 * throwing before anything is logged or written.
 */
#include "settings/listwriters.h"

#include "core/error.h"
#include "store/accounts.h"
#include "store/ownerunits.h"
#include "store/session.h"
#include "store/vehicletypes.h"

namespace settings {

namespace {
const QString kAdministrator = QStringLiteral("管理员");

// Sets one field of a row laid out in the order of `fields`. A field that isn't in the list gives
// index -1 and is skipped, as is one beyond the row's end.
void put(QVector<QVariant>& row, const QStringList& fields, const QString& field, const QVariant& value)
{
    const qsizetype i = fields.indexOf(field);
    if (i >= 0 && i < row.size())
        row[i] = value;
}
} // namespace

// Both references are kept, not copied, so the query and the session must outlive this object.
PriceRows::PriceRows(jet::Query& query, store::Session& session) : m_query(query), m_session(session) {}

// Used for the log text only. Before read(), or without the field, the index is -1 and value()
// gives a null QVariant, hence an empty string rather than a failure.
QString PriceRows::typeOf(const QVector<QVariant>& row) const
{
    return row.value(static_cast<int>(m_shape.fields.indexOf(QStringLiteral("类别")))).toString();
}

store::TableRows PriceRows::read()
{
    m_shape = store::VehicleTypes(m_query).priceList();
    return m_shape;
}

QVector<QVariant> PriceRows::insert(const QVector<QVariant>& values)
{
    // Filled by the callback through a reference, since logged() is not used here to hand back the
    // stored row.
    QVector<QVariant> out;
    m_session.logged(QStringLiteral("添加车辆类型及价格 类别:") + typeOf(values),
                     [&] { out = store::VehicleTypes(m_query).rowWriter(m_shape).insert(values); });
    return out;
}

QVector<QVariant> PriceRows::update(const QVector<QVariant>& stored, const QVector<QVariant>& values)
{
    QVector<QVariant> out;
    // The log names the type as edited, not as stored: a row changed from A to B is logged under
    // B.
    m_session.logged(QStringLiteral("修改车辆类型及价格 类别:") + typeOf(values),
                     [&] { out = store::VehicleTypes(m_query).rowWriter(m_shape).update(stored, values); });
    return out;
}

void PriceRows::remove(const QVector<QVariant>& stored)
{
    // Only the stored row is at hand here, so the log names the type as last read or written.
    m_session.logged(QStringLiteral("删除车辆类型 类别:") + typeOf(stored),
                     [&] { store::VehicleTypes(m_query).rowWriter(m_shape).remove(stored); });
}

UnitRows::UnitRows(jet::Query& query) : m_query(query) {}

store::TableRows UnitRows::read()
{
    m_shape = store::OwnerUnits(m_query).list();
    return m_shape;
}

QVector<QVariant> UnitRows::insert(const QVector<QVariant>& values)
{
    return store::OwnerUnits(m_query).rowWriter(m_shape).insert(values);
}

QVector<QVariant> UnitRows::update(const QVector<QVariant>& stored, const QVector<QVariant>& values)
{
    return store::OwnerUnits(m_query).rowWriter(m_shape).update(stored, values);
}

void UnitRows::remove(const QVector<QVariant>& stored)
{
    store::OwnerUnits(m_query).rowWriter(m_shape).remove(stored);
}

const QString AccountRows::kLastAdministratorDeleted = QStringLiteral(
    "不能删除最后一个“管理员”权限的帐号：至少要有一个帐号权限是“管理员”，否则无法再进入系统设置。");
const QString AccountRows::kLastAdministratorDemoted = QStringLiteral(
    "不能把最后一个“管理员”权限的帐号改为其他权限：至少要有一个帐号权限是“管理员”，否则无法再进入系统设置。");

AccountRows::AccountRows(jet::Query& query, store::Session& session) : m_query(query), m_session(session) {}

store::TableRows AccountRows::read()
{
    // Only the field names are kept: the account writes name their columns themselves and need no
    // table shape.
    store::TableRows rows = store::Accounts(m_query).list();
    m_fields = rows.fields;
    return rows;
}

QString AccountRows::valueOf(const QVector<QVariant>& row, const QString& field) const
{
    return row.value(static_cast<int>(m_fields.indexOf(field))).toString();
}

// Judged by the stored role, not the edited one. The other administrators are counted only when
// this account is one itself; a count of 0 without its own ID means it is the last.
bool AccountRows::isLastAdministrator(const QVector<QVariant>& stored)
{
    return valueOf(stored, QStringLiteral("权限")) == kAdministrator &&
           store::Accounts(m_query).administratorsBesides(valueOf(stored, QStringLiteral("ID"))) == 0;
}

QVector<QVariant> AccountRows::insert(const QVector<QVariant>& values)
{
    const QString name = valueOf(values, QStringLiteral("帐号"));
    const QString role = valueOf(values, QStringLiteral("权限"));
    if (store::Accounts::keptOnServer(role))
        throw core::Error(store::Accounts::kAdministratorsOnServer);
    QString id;
    m_session.logged(QStringLiteral("添加帐号:") + name + QStringLiteral(" 权限:") + role,
                     [&] { id = store::Accounts(m_query).add(name, role); });
    // As stored: a new account has no password and no login time yet.
    QVector<QVariant> out(m_fields.size());
    // The ID comes back as text and is stored as a number; valueOf() turns it into text again for
    // later updates and deletions.
    put(out, m_fields, QStringLiteral("ID"), id.toLongLong());
    put(out, m_fields, QStringLiteral("帐号"), name);
    put(out, m_fields, QStringLiteral("权限"), role);
    return out;
}

QVector<QVariant> AccountRows::update(const QVector<QVariant>& stored, const QVector<QVariant>& values)
{
    const QString name = valueOf(values, QStringLiteral("帐号"));
    const QString role = valueOf(values, QStringLiteral("权限"));
    const QString before = valueOf(stored, QStringLiteral("帐号"));
    const QString roleBefore = valueOf(stored, QStringLiteral("权限"));
    // An administrator renamed, made or unmade: the account is another administrator's then.
    if ((name != before || role != roleBefore) &&
        (store::Accounts::keptOnServer(role) || store::Accounts::keptOnServer(roleBefore)))
        throw core::Error(store::Accounts::kAdministratorsOnServer);
    // The role is compared first, so the count is queried only when the new role isn't
    // administrator. Renaming the last administrator without a change of role passes this check.
    if (role != kAdministrator && isLastAdministrator(stored))
        throw core::Error(kLastAdministratorDemoted);
    // Built up from what changed: A renamed to B with the new role C gives "修改帐号:A 改名为:B 权限改为:C".
    // With neither changed, the account's name alone is logged and the update still runs.
    QString what = QStringLiteral("修改帐号:") + before;
    if (name != before)
        what += QStringLiteral(" 改名为:") + name;
    if (role != roleBefore)
        what += QStringLiteral(" 权限改为:") + role;
    m_session.logged(
        what, [&] { store::Accounts(m_query).update(valueOf(stored, QStringLiteral("ID")), name, role); });
    // Starts from the stored row, so the ID and the other fields keep their stored values; only
    // the name and role are taken from the edit.
    QVector<QVariant> out = stored;
    put(out, m_fields, QStringLiteral("帐号"), name);
    put(out, m_fields, QStringLiteral("权限"), role);
    return out;
}

void AccountRows::remove(const QVector<QVariant>& stored)
{
    if (store::Accounts::keptOnServer(valueOf(stored, QStringLiteral("权限"))))
        throw core::Error(store::Accounts::kAdministratorsOnServer);
    // Checked before the deletion, while the account still has its row; the count leaves it out by
    // its ID.
    if (isLastAdministrator(stored))
        throw core::Error(kLastAdministratorDeleted);
    m_session.logged(QStringLiteral("删除帐号:") + valueOf(stored, QStringLiteral("帐号")),
                     [&] { store::Accounts(m_query).remove(valueOf(stored, QStringLiteral("ID"))); });
}

} // namespace settings
