#pragma once

#include "server/connection.h"

#include <optional>

namespace lanes {

// The lane's place in a station of several lanes, read from the start-up settings beside the
// database path ("wharftoll.ini", section [server]):
//   Lane=2                 this lane's number (1–99); without it the station is a single lane
//   Host=192.168.1.10      the station server
//   Port=5432
//   Database=wharftoll
//   User=wharftoll_lane_2  (default: the lane's role)
//   PasswordFile=server.pgpass  the password in PostgreSQL's password-file form, mode 0600,
//                          relative to the program folder; the program itself never reads it
//   SslMode=prefer         TLS when the server offers it (the default); verify-full with the
//                          server's certificate authority in ~/.postgresql/root.crt checks whom it talks to
//   Reader=wharftoll_admin the role the administrators' station-wide lists read as (one that reads
//                          every lane and writes nothing: wharftoll-server add-reader); without it
//                          the lists show this lane only
//   ReaderPasswordFile=reader.pgpass  its password file, as PasswordFile

struct LaneSettings
{
    int lane = 0;
    server::ConnectionSettings connection;
    // The station-wide lists' reader on the same server; nothing when none is set, or when its
    // settings are wrong: then `readerProblem` says why (the lane's own sync goes on regardless).
    std::optional<server::ConnectionSettings> reader;
    QString readerProblem;

    // Nothing when the station is a single lane. Throws core::Error, with the message to show, when
    // the settings are incomplete or the password file may be read by others.
    static std::optional<LaneSettings> load();
};

} // namespace lanes
