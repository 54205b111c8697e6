/*
 * Builds a throwaway PostgreSQL cluster and drives it through initdb and pg_ctl, each run as a
 * child process by run(), which throws when a command fails. The constructor prepares the folders,
 * initialises, starts and creates the database; after that stop() and start() may alternate on the
 * same data and port. Settings from admin() go over the socket and those from tcp() over the
 * network port. The file limit and durability take effect at start().
 */
#include "pgserver.h"

#include "core/error.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpServer>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace testsupport {

namespace {

const QString kBin = QStringLiteral("/usr/lib/postgresql/15/bin/");

// Port 0 lets the system choose. The probing socket closes on return, which frees the number for
// the server to bind.
int freePort()
{
    QTcpServer s;
    if (!s.listen(QHostAddress::LocalHost, 0))
        throw core::Error(QStringLiteral("no free port on 127.0.0.1"));
    return s.serverPort();
}

} // namespace

bool PgServer::available()
{
    return QFile::exists(kBin + QStringLiteral("initdb")) && QFile::exists(kBin + QStringLiteral("pg_ctl"));
}

PgServer::PgServer(int walSegmentMb, bool durable) : m_durable(durable)
{
    if (!available())
        throw core::Error(QStringLiteral("PostgreSQL 15 is not installed (scripts/install-deps.sh)"));
    m_tmp = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/wharftoll-pg-XXXXXX"));
    m_base = m_tmp->path();
    m_asNobody = geteuid() == 0;
    QDir(m_base).mkpath(QStringLiteral("data"));
    QDir(m_base).mkpath(QStringLiteral("sock"));
    // The temporary folder is created for its owner alone, so as root it must be opened for nobody
    // to pass through, and the two subfolders must belong to nobody, since both initdb and the
    // server write there. Handing them over has to come before initdb runs.
    if (m_asNobody) {
        const passwd* nobody = getpwnam("nobody");
        if (!nobody)
            throw core::Error(QStringLiteral("no user \"nobody\" to run PostgreSQL as"));
        ::chmod(QFile::encodeName(m_base).constData(), 0755);
        for (const char* sub : {"/data", "/sock"}) {
            const QByteArray p = QFile::encodeName(m_base + QLatin1String(sub));
            if (::chown(p.constData(), nobody->pw_uid, nobody->pw_gid) != 0)
                throw core::Error(QStringLiteral("cannot hand %1 to nobody").arg(QString::fromLocal8Bit(p)));
        }
    }
    ::chmod(QFile::encodeName(m_base + QStringLiteral("/data")).constData(), 0700);
    // The two authentication choices match the two kinds of settings: admin() connects over the
    // socket without a password, tcp() has to give one. Skipping the sync saves time on a cluster
    // that is thrown away.
    QStringList initdb{kBin + QStringLiteral("initdb"),
                       QStringLiteral("-D"),
                       m_base + QStringLiteral("/data"),
                       QStringLiteral("-U"),
                       QStringLiteral("postgres"),
                       QStringLiteral("--auth-local=trust"),
                       QStringLiteral("--auth-host=scram-sha-256"),
                       QStringLiteral("-E"),
                       QStringLiteral("UTF8"),
                       QStringLiteral("--locale=C.UTF-8"),
                       QStringLiteral("--no-sync")};
    // The segment size is fixed when the cluster is made; with 0 the option is left out and initdb
    // uses its own default.
    if (walSegmentMb > 0)
        initdb << QStringLiteral("--wal-segsize=%1").arg(walSegmentMb);
    run(initdb);
    // The port is kept for the object's life, so settings handed out earlier still fit after a
    // stop() and start().
    m_port = freePort();
    start();
    // Should this test process end without its destructors (a crash, a failed check that aborts),
    // a watcher stops the server and removes its folder, so that no cluster outlives the run.
    const QString stop =
        QStringLiteral("%1%2pg_ctl -D %3/data -m immediate stop >/dev/null 2>&1")
            .arg(m_asNobody ? QStringLiteral("runuser -u nobody -- ") : QString(), kBin, m_base);
    // Being detached, the shell outlives this process. It looks once a second whether the process
    // id still exists, then stops the server and removes the folder; the semicolon makes the
    // removal run even when the stop fails, as it does after a normal end.
    QProcess::startDetached(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("while kill -0 %1 2>/dev/null; do sleep 1; done; %2; rm -rf %3")
                                   .arg(QCoreApplication::applicationPid())
                                   .arg(stop, m_base)});
    // The database that admin() names does not exist yet, so this first connection goes to the one
    // initdb has made.
    server::ConnectionSettings s = admin();
    s.database = QStringLiteral("postgres");
    server::Connection c(s);
    c.exec(QStringLiteral("CREATE DATABASE wharftoll"));
}

// The server must be down before m_tmp, destroyed after this body, removes the folder. A failed
// stop is swallowed because an exception must not leave a destructor.
PgServer::~PgServer()
{
    if (m_running) {
        try {
            stop(false);
        } catch (const core::Error&) {
        }
    }
}

// Wraps the command from the inside out: as root with a limit of 1000 it becomes "runuser -u
// nobody -- prlimit --fsize=1000 pg_ctl ... start". The word "start" must be a whole argument, so
// initdb and stop run without the limit.
void PgServer::run(const QStringList& command, int timeoutMs) const
{
    QProcess p;
    QStringList args = command;
    // The limit is set last, inside runuser, whose login session would otherwise set the user's own.
    if (m_fileLimit > 0 && command.contains(QStringLiteral("start")))
        args = QStringList{QStringLiteral("prlimit"), QStringLiteral("--fsize=%1").arg(m_fileLimit)} + args;
    QString program;
    if (m_asNobody) {
        program = QStringLiteral("runuser");
        args = QStringList{QStringLiteral("-u"), QStringLiteral("nobody"), QStringLiteral("--")} + args;
    } else {
        // Without root the first word is the program itself: prlimit when a limit was put in
        // front, otherwise the command.
        program = args.takeFirst();
    }
    p.setProcessChannelMode(QProcess::MergedChannels);
    // The caller's working directory may be closed to nobody, while m_base is open to it.
    p.setWorkingDirectory(m_base);
    p.start(program, args);
    // After a timeout the process is still running and is killed before the error is thrown; the
    // error carries the output read so far.
    if (!p.waitForFinished(timeoutMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        const QString out = QString::fromLocal8Bit(p.readAll());
        if (p.state() != QProcess::NotRunning)
            p.kill();
        throw core::Error(QStringLiteral("%1 failed: %2").arg(command.first(), out));
    }
}

int PgServer::port() const
{
    return m_port;
}

QString PgServer::socketDir() const
{
    return m_base + QStringLiteral("/sock");
}

QString PgServer::dir() const
{
    return m_base;
}

// A host that is a path means the folder of a Unix socket to PostgreSQL; the port is still needed,
// as it is part of the socket file's name.
server::ConnectionSettings PgServer::admin() const
{
    server::ConnectionSettings s;
    s.host = socketDir();
    s.port = m_port;
    s.database = QStringLiteral("wharftoll");
    s.user = QStringLiteral("postgres");
    s.sslMode = QStringLiteral("disable");
    return s;
}

// Each call writes a new file, pass-1, pass-2 and so on, so settings handed out before keep their
// own password. The wildcards for host, port and database let the same line serve a proxy's port
// too.
server::ConnectionSettings PgServer::tcp(const QString& role, const QString& password, int port)
{
    server::ConnectionSettings s;
    s.host = QStringLiteral("127.0.0.1");
    s.port = port ? port : m_port;
    s.database = QStringLiteral("wharftoll");
    s.user = role;
    s.connectTimeoutSeconds = 3;
    s.passFile = m_base + QStringLiteral("/pass-%1").arg(++m_passFiles);
    QFile f(s.passFile);
    if (!f.open(QIODevice::WriteOnly))
        throw core::Error(QStringLiteral("cannot write %1").arg(s.passFile));
    // The mode is narrowed before the password is written; PostgreSQL clients ignore a password
    // file that others can read.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QStringLiteral("*:*:*:%1:%2\n").arg(role, password).toUtf8());
    return s;
}

// Returns once the server accepts connections, because pg_ctl waits for it. The log goes to the
// socket folder, where nobody may write. If run() throws, m_running keeps its value.
void PgServer::start()
{
    run({kBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_base + QStringLiteral("/data"),
         QStringLiteral("-l"), socketDir() + QStringLiteral("/server.log"), QStringLiteral("-w"),
         QStringLiteral("-t"), QStringLiteral("60"), QStringLiteral("-o"),
         QStringLiteral("-p %1 -k %2 -c listen_addresses=127.0.0.1 -c max_connections=40%3")
             .arg(m_port)
             .arg(socketDir(), m_durable ? QString() : QStringLiteral(" -c fsync=off")),
         QStringLiteral("start")});
    m_running = true;
}

// An immediate stop skips the shutdown checkpoint, so the next start() goes through recovery. If
// the command fails, m_running stays true and the destructor tries again.
void PgServer::stop(bool immediate)
{
    run({kBin + QStringLiteral("pg_ctl"), QStringLiteral("-D"), m_base + QStringLiteral("/data"),
         QStringLiteral("-m"), immediate ? QStringLiteral("immediate") : QStringLiteral("fast"),
         QStringLiteral("-w"), QStringLiteral("stop")});
    m_running = false;
}

bool PgServer::running() const
{
    return m_running;
}

// A server already running keeps the limit it was started with.
void PgServer::limitFileSize(qint64 bytes)
{
    m_fileLimit = bytes;
}

} // namespace testsupport
