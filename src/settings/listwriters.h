#pragma once

#include "settings/edittablemodel.h"

namespace jet {
class Query;
}
namespace store {
class Session;
}

namespace settings {

// The price list (类别表) of the settings dialog, on the dialog's own query. Each change is written
// with its row of the operation log.
class PriceRows : public RowWriter
{
public:
    PriceRows(jet::Query& query, store::Session& session);
    store::TableRows read() override;
    QVector<QVariant> insert(const QVector<QVariant>& values) override;
    QVector<QVariant> update(const QVector<QVariant>& stored, const QVector<QVariant>& values) override;
    void remove(const QVector<QVariant>& stored) override;

private:
    QString typeOf(const QVector<QVariant>& row) const;

    jet::Query& m_query;
    store::Session& m_session;
    store::TableRows m_shape; // the fields and kinds of the last read
};

// The owner units (单位表) of the settings dialog, on the dialog's own query.
class UnitRows : public RowWriter
{
public:
    explicit UnitRows(jet::Query& query);
    store::TableRows read() override;
    QVector<QVariant> insert(const QVector<QVariant>& values) override;
    QVector<QVariant> update(const QVector<QVariant>& stored, const QVector<QVariant>& values) override;
    void remove(const QVector<QVariant>& stored) override;

private:
    jet::Query& m_query;
    store::TableRows m_shape;
};

// The accounts (登陆表) of the users page: name and role are edited, the password never. The last
// account with the role "管理员" can be neither deleted nor given another role, or nobody could open
// the settings any more. On a lane of several no administrator's account is made, changed or
// deleted here: those are the station server's (store::Accounts::keptOnServer). Each change is
// written with its row of the operation log.
class AccountRows : public RowWriter
{
public:
    AccountRows(jet::Query& query, store::Session& session);
    store::TableRows read() override;
    QVector<QVariant> insert(const QVector<QVariant>& values) override;
    QVector<QVariant> update(const QVector<QVariant>& stored, const QVector<QVariant>& values) override;
    void remove(const QVector<QVariant>& stored) override;

    static const QString kLastAdministratorDeleted;
    static const QString kLastAdministratorDemoted;

private:
    QString valueOf(const QVector<QVariant>& row, const QString& field) const;
    bool isLastAdministrator(const QVector<QVariant>& stored);

    jet::Query& m_query;
    store::Session& m_session;
    QStringList m_fields;
};

} // namespace settings
