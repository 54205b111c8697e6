#pragma once

#include "core/clock.h"
#include "pgserver.h"
#include "server/connection.h"
#include "web/webserver.h"

#include <memory>

// A station server holding two lanes' rows, with the web view serving it: a real PostgreSQL 15, the
// rows sent the way lanes send them (batches as each lane's role), two accounts, the web view on a
// free loopback port, reading as its own reader role. The day is fixed at 2024-05-03.
class WebFixture
{
public:
    static const QDate kToday;
    static const QString kAdmin, kAdminPassword, kClerk, kClerkPassword;

    explicit WebFixture(const QString& certificate = QString(), const QString& key = QString());
    ~WebFixture();

    server::Connection& admin() { return *m_admin; }
    int port() const { return m_web->port(); }
    // How the web view here reads the server, for a second one (with TLS, say).
    const web::WebServer::Options& options() const { return m_options; }
    // Sends one more passage of lane `lane` through the lane's own role; returns its id.
    qint64 sendPassage(int lane, const QString& plate, double total, const QString& time);

private:
    class FixedClock : public core::Clock
    {
    public:
        QDateTime currentDateTime() const override;
    };
    void sendBatch(int lane, const QList<QByteArray>& changes, qint64 pendingAfter = -1);

    FixedClock m_clock;
    std::unique_ptr<testsupport::PgServer> m_pg;
    std::unique_ptr<server::Connection> m_admin;
    std::unique_ptr<server::Connection> m_lanes[3];
    web::WebServer::Options m_options;
    std::unique_ptr<web::WebServer> m_web;
    qint64 m_seq[3] = {0, 0, 0};
    qint64 m_nextId[3] = {0, 0, 0};
};
