/*
 * Carries a failure's message in the base class, and its SQLSTATE and connection-lost flag here,
 * unchanged after construction.
 */
#include "server/error.h"

namespace server {

Error::Error(const QString& message, const QString& sqlState, bool connectionLost)
    : core::Error(message), m_sqlState(sqlState), m_connectionLost(connectionLost)
{
}

QString Error::sqlState() const
{
    return m_sqlState;
}

bool Error::connectionLost() const
{
    return m_connectionLost;
}

} // namespace server
