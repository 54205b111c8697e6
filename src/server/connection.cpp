/*
 * Wraps libpq: Connection opens the link and runs statements, and Result owns the rows that come
 * back. Values travel as text in both directions, so Result's readers parse text and exec binds
 * text. Failures leave as server::Error, built by lastError once a connection exists; its
 * connectionLost flag tells callers a dead link from a refused statement.
 */
#include "server/connection.h"

#include "server/error.h"

#include <libpq-fe.h>

#include <QScopeGuard>

#include <vector>

namespace server {

Result::Result(pg_result* result) : m_result(result) {}

Result::~Result()
{
    if (m_result)
        PQclear(m_result);
}

// The source is left null so that PQclear runs once for the rows, by the new owner.
Result::Result(Result&& other) noexcept : m_result(other.m_result)
{
    other.m_result = nullptr;
}

int Result::rows() const
{
    return PQntuples(m_result);
}

int Result::columns() const
{
    return PQnfields(m_result);
}

bool Result::isNull(int row, int column) const
{
    return PQgetisnull(m_result, row, column);
}

QString Result::columnName(int column) const
{
    return QString::fromUtf8(PQfname(m_result, column));
}

unsigned Result::typeOid(int column) const
{
    return PQftype(m_result, column);
}

// SQL null gives a null QString, while an empty text gives an empty one that is not null.
QString Result::value(int row, int column) const
{
    if (PQgetisnull(m_result, row, column))
        return QString();
    return QString::fromUtf8(PQgetvalue(m_result, row, column), PQgetlength(m_result, row, column));
}

// SQL null reads as 0, because libpq returns an empty text for it; isNull tells the two apart. A
// text with a fraction, such as 12.5, also gives 0.
qint64 Result::number(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column)).toLongLong();
}

double Result::real(int row, int column) const
{
    return QByteArray(PQgetvalue(m_result, row, column)).toDouble();
}

// libpq gives an empty text for statements that have no row count, which becomes 0 here.
int Result::affected() const
{
    return QByteArray(PQcmdTuples(m_result)).toInt();
}

// The null password is skipped by add, which leaves libpq to find one itself.
Connection::Connection(const ConnectionSettings& s) : Connection(s, QString()) {}

Connection::Connection(const ConnectionSettings& s, const QString& typedPassword)
{
    const QByteArray port = QByteArray::number(s.port);
    const QByteArray timeout = QByteArray::number(s.connectTimeoutSeconds);
    const QByteArray host = s.host.toUtf8(), db = s.database.toUtf8(), user = s.user.toUtf8(),
                     passFile = s.passFile.toUtf8(), ssl = s.sslMode.toUtf8(),
                     app = s.applicationName.toUtf8();
    std::vector<const char*> keys, values;
    // Empty settings are left out so that libpq uses its own defaults. The vectors hold bare
    // pointers, so each QByteArray must live until PQconnectdbParams returns.
    const auto add = [&](const char* key, const QByteArray& value) {
        if (!value.isEmpty()) {
            keys.push_back(key);
            values.push_back(value.constData());
        }
    };
    add("host", host);
    add("port", port);
    add("dbname", db);
    add("user", user);
    add("passfile", passFile);
    QByteArray password = typedPassword.toUtf8();
    // Overwrites this UTF-8 copy when the constructor is left, by the throw below as well.
    const auto wipe = qScopeGuard([&] { password.fill('\0'); });
    add("password", password);
    add("sslmode", ssl);
    add("connect_timeout", timeout);
    add("application_name", app);
    // A cut link is noticed within seconds, not after the system's two hours of TCP keep-alive.
    static const QByteArray on("1"), idle("5"), interval("2"), count("2"), userTimeout("8000"),
        options("-c statement_timeout=60000 -c client_encoding=UTF8 -c client_min_messages=warning");
    // On an idle link probing starts after 5 s and repeats every 2 s, and two unanswered probes
    // end it: about 9 s in all. Sent data may stay unacknowledged for 8000 ms.
    add("keepalives", on);
    add("keepalives_idle", idle);
    add("keepalives_interval", interval);
    add("keepalives_count", count);
    add("tcp_user_timeout", userTimeout);
    // The server cancels a statement after 60 s. The UTF8 client encoding is what the fromUtf8 and
    // toUtf8 calls here rely on.
    add("options", options);
    keys.push_back(nullptr);
    values.push_back(nullptr);
    m_conn = PQconnectdbParams(keys.data(), values.data(), 0);
    // A failed attempt still returns an object to free. The destructor does not run when the
    // constructor throws, so PQfinish is called here, after the message has been copied.
    if (!m_conn || PQstatus(m_conn) != CONNECTION_OK) {
        const QString reason =
            m_conn ? QString::fromUtf8(PQerrorMessage(m_conn)).trimmed() : QStringLiteral("内存不足");
        if (m_conn)
            PQfinish(m_conn);
        m_conn = nullptr;
        throw Error(QStringLiteral("无法连接站点服务器：%1").arg(reason), QString(), true);
    }
}

Connection::~Connection()
{
    if (m_conn)
        PQfinish(m_conn);
}

// Must run before the result is cleared, since it reads the code and message from it. Example: a
// statement timeout is 57014, which does not match 57P, so on an open connection it counts as a
// refused statement.
Error Connection::lastError(pg_result* result) const
{
    QString state;
    if (result) {
        if (const char* s = PQresultErrorField(result, PG_DIAG_SQLSTATE))
            state = QString::fromLatin1(s);
    }
    // No error code is libpq's own failure to talk to the server; class 08 and the shutdown codes
    // of 57P are the server going away.
    const bool lost = PQstatus(m_conn) != CONNECTION_OK || state.isEmpty() ||
                      state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P"));
    const QString text =
        QString::fromUtf8(result ? PQresultErrorMessage(result) : PQerrorMessage(m_conn)).trimmed();
    return Error(lost ? QStringLiteral("与站点服务器的连接中断：%1").arg(text)
                      : QStringLiteral("站点服务器拒绝了语句：%1").arg(text),
                 state, lost);
}

Result Connection::exec(const QString& sql, const QStringList& params)
{
    QList<QByteArray> bytes;
    bytes.reserve(params.size());
    // Keeps null and empty apart: a null QString becomes SQL null, an empty one an empty text.
    for (const QString& p : params)
        bytes.append(p.isNull() ? QByteArray() : p.isEmpty() ? QByteArray("", 0) : p.toUtf8());
    return exec(sql, bytes);
}

Result Connection::exec(const QString& sql, const QList<QByteArray>& params)
{
    const QByteArray text = sql.toUtf8();
    std::vector<const char*> values;
    values.reserve(params.size());
    for (const QByteArray& p : params)
        values.push_back(p.isNull() ? nullptr : p.constData());
    // No parameter types are given, so the server infers them from the statement's casts, such as
    // $1::integer. The final 0 asks for text results, which number and real parse.
    pg_result* r = PQexecParams(m_conn, text.constData(), int(values.size()), nullptr, values.data(), nullptr,
                                nullptr, 0);
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const Error e = lastError(r);
        if (r)
            PQclear(r);
        throw e;
    }
    return Result(r);
}

// PQexec takes several statements at once, without parameters, and stops at the first that fails.
// Without transaction commands of its own the script runs as one transaction.
void Connection::execScript(const QString& script)
{
    const QByteArray text = script.toUtf8();
    pg_result* r = PQexec(m_conn, text.constData());
    const ExecStatusType status = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
        const Error e = lastError(r);
        if (r)
            PQclear(r);
        throw e;
    }
    PQclear(r);
}

QString Connection::passwordVerifier(const QString& role, const QString& password)
{
    char* v = PQencryptPasswordConn(m_conn, password.toUtf8().constData(), role.toUtf8().constData(),
                                    "scram-sha-256");
    if (!v)
        throw lastError(nullptr);
    const QString verifier = QString::fromUtf8(v);
    PQfreemem(v);
    return verifier;
}

// Reads the state libpq last knew and sends nothing, so a cut link may show only after a failed
// call.
bool Connection::isOpen() const
{
    return m_conn && PQstatus(m_conn) == CONNECTION_OK;
}

bool Connection::encrypted() const
{
    return m_conn && PQsslInUse(m_conn);
}

// Adds the surrounding double quotes and doubles those inside: a"b becomes "a""b". The result goes
// into SQL as it is, without more quotes.
QString Connection::quoteIdentifier(const QString& name)
{
    const QByteArray n = name.toUtf8();
    char* q = PQescapeIdentifier(m_conn, n.constData(), n.size());
    if (!q)
        throw lastError(nullptr);
    const QString quoted = QString::fromUtf8(q);
    PQfreemem(q);
    return quoted;
}

} // namespace server
