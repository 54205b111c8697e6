#pragma once

#include <QString>
#include <QStringList>

#include "server/error.h"
#include <memory>
#include <type_traits>

struct pg_conn;
struct pg_result;

namespace server {

// Where the station server is and who connects. The password is never held here: libpq reads it
// from a password file (passFile, mode 0600, the PostgreSQL password file format) or, for the
// server command, from its own environment.
struct ConnectionSettings
{
    QString host;
    int port = 5432;
    QString database;
    QString user;
    QString passFile;
    // TLS when the server offers it.
    QString sslMode = QStringLiteral("prefer");
    int connectTimeoutSeconds = 5;
    QString applicationName = QStringLiteral("wharftoll");
};

// The rows of one statement's result.
class Result
{
public:
    explicit Result(pg_result* result);
    ~Result();
    Result(Result&& other) noexcept;
    Result(const Result&) = delete;
    Result& operator=(const Result&) = delete;

    int rows() const;
    int columns() const;
    bool isNull(int row, int column) const;
    // A column's name as the result gives it, and the server's type of it (its OID, see pg_type).
    QString columnName(int column) const;
    unsigned typeOid(int column) const;
    QString value(int row, int column = 0) const;
    qint64 number(int row, int column = 0) const;
    double real(int row, int column = 0) const;
    // Rows changed by an INSERT, UPDATE or DELETE.
    int affected() const;

private:
    pg_result* m_result;
};

// One connection to the station server through libpq, used by one thread at a time.
class Connection
{
public:
    // Connects; throws server::Error with libpq's reason (which never holds the password).
    explicit Connection(const ConnectionSettings& settings);
    // Connects with a password typed for this connection (an administrator signing in): it goes to
    // libpq for the sign-in exchange only and is not kept.
    Connection(const ConnectionSettings& settings, const QString& password);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // One statement, with values bound as text ($1, $2, ...; a null QString is SQL null).
    // Throws server::Error.
    Result exec(const QString& sql, const QStringList& params = {});
    // The same with the values as UTF-8 text already (a null QByteArray is SQL null): a batch of
    // megabytes is handed to libpq as it is.
    Result exec(const QString& sql, const QList<QByteArray>& params);
    // Several statements of a script, in one call. Throws server::Error.
    void execScript(const QString& script);
    // The password verifier PostgreSQL stores (SCRAM-SHA-256), made here, so that the password
    // itself never travels to the server or into its statement log.
    QString passwordVerifier(const QString& role, const QString& password);
    bool isOpen() const;
    // Whether the connection uses TLS.
    bool encrypted() const;
    // The role name as the server spells it (a quoted identifier).
    QString quoteIdentifier(const QString& name);

private:
    Error lastError(pg_result* result) const;

    pg_conn* m_conn = nullptr;
};

// Runs `work` as one transaction on `conn`: committed when it returns, rolled back when it throws
// (the exception goes on to the caller). Returns what `work` returns.
template <typename F> auto inTransaction(Connection& conn, F&& work) -> decltype(work())
{
    conn.exec(QStringLiteral("BEGIN"));
    try {
        if constexpr (std::is_void_v<decltype(work())>) {
            work();
            conn.exec(QStringLiteral("COMMIT"));
        } else {
            auto result = work();
            conn.exec(QStringLiteral("COMMIT"));
            return result;
        }
    } catch (...) {
        if (conn.isOpen()) {
            try {
                conn.exec(QStringLiteral("ROLLBACK"));
            } catch (const Error&) {
            }
        }
        throw;
    }
}

} // namespace server
