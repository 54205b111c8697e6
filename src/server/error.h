#pragma once

#include "core/error.h"

#include <QString>

namespace server {

// What went wrong talking to the station server: the message for the user, the server's error code
// (SQLSTATE, empty when the connection itself failed) and whether the connection is gone.
class Error : public core::Error
{
public:
    Error(const QString& message, const QString& sqlState, bool connectionLost);
    QString sqlState() const;
    bool connectionLost() const;

private:
    QString m_sqlState;
    bool m_connectionLost;
};

} // namespace server
