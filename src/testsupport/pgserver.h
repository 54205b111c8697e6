#pragma once

#include "server/connection.h"

#include <QString>
#include <QTemporaryDir>
#include <memory>

namespace testsupport {

// A real PostgreSQL 15 for one test run, from Debian's binaries (/usr/lib/postgresql/15/bin):
// a cluster made by initdb in a temporary folder, its socket there too, listening on 127.0.0.1 and
// a free port, stopped and removed at the end. As root it runs as the unprivileged user "nobody"
// (PostgreSQL refuses to run as root). Local socket connections are trusted (the superuser
// "postgres"); TCP connections need a password (SCRAM), as the lanes' roles do.
class PgServer
{
public:
    // Makes and starts the cluster and a database "wharftoll". Throws core::Error when it cannot.
    // walSegmentMb: the size of the write-ahead log's files (16 by default; 1 for a server whose
    // files are limited, see limitFileSize()).
    // durable: the server syncs its writes to disk as a production server does (benchmarks); tests
    // run without.
    explicit PgServer(int walSegmentMb = 0, bool durable = false);
    ~PgServer();
    PgServer(const PgServer&) = delete;
    PgServer& operator=(const PgServer&) = delete;

    static bool available();

    int port() const;
    QString socketDir() const;
    // The superuser on the socket, database "wharftoll".
    server::ConnectionSettings admin() const;
    // A role on TCP at 127.0.0.1 (or another port: a proxy in front of the server), its password
    // in a password file of mode 0600 written for it.
    server::ConnectionSettings tcp(const QString& role, const QString& password, int port = 0);
    // pg_ctl stop -m immediate (a crash, as a power cut leaves it) or -m fast; and start again.
    void stop(bool immediate = false);
    void start();
    bool running() const;
    QString dir() const;
    // Runs the server's next start with each of its files limited to `bytes` (the process's
    // RLIMIT_FSIZE): a table that outgrows it cannot be extended, as on a full disk. 0 lifts it.
    void limitFileSize(qint64 bytes);

private:
    void run(const QStringList& command, int timeoutMs = 60000) const;

    std::unique_ptr<QTemporaryDir> m_tmp;
    QString m_base;
    int m_port = 0;
    bool m_running = false;
    bool m_asNobody = false;
    bool m_durable = false;
    qint64 m_fileLimit = 0;
    int m_passFiles = 0;
};

} // namespace testsupport
