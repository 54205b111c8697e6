#pragma once

#include <QString>

namespace server {

class Connection;

// The station server's schema, versioned: each version is one script (schema/vN.sql) applied in a
// transaction of its own and recorded in schema_version. The program makes and upgrades it; nothing
// is done by hand.
class Schema
{
public:
    // The highest version whose script the program carries.
    static int latestVersion();
    // The version the database holds; 0 when it has no schema of ours. Throws server::Error.
    static int currentVersion(Connection& conn);
    // Makes the schema on a database that has none of ours yet. Throws server::Error (also when the
    // schema is there already: upgrade it instead).
    static void init(Connection& conn);
    // Applies every version the program carries that the database has not recorded, lowest first,
    // each all or nothing; refuses a database that records a version the program does not know.
    // The number applied.
    static int upgrade(Connection& conn);

    // The role lane `lane` connects as.
    static QString laneRole(int lane);
    // Makes (or gives a new password to) the role of a lane and registers the lane. Only the
    // password's SCRAM verifier reaches the server. Throws server::Error.
    static void addLane(Connection& conn, int lane, const QString& password);
    // A role that reads the whole station (administrators, the web view) and writes nothing.
    static void addReader(Connection& conn, const QString& role, const QString& password);
    // A station administrator's role: reads the whole station as a reader does and may settle the
    // conflicts and quarantined changes the server holds (through its functions only). Throws
    // server::Error.
    static void addAdmin(Connection& conn, const QString& role, const QString& password);
    // Sets a station account as the server holds it (登陆表: the web view signs in against it): its
    // role ("管理员" or "操作员") and its password, stored as the same Argon2id hash the lanes keep.
    // Throws server::Error.
    static void setAccount(Connection& conn, const QString& account, const QString& role,
                           const QString& password);
};

} // namespace server
