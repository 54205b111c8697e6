/*
 * Converts the message to UTF-8 once, so what() returns a pointer the object owns.
 */
#include "core/error.h"

namespace core {

Error::Error(const QString& message) : m_message(message), m_utf8(message.toUtf8()) {}

QString Error::message() const
{
    return m_message;
}

const char* Error::what() const noexcept
{
    return m_utf8.constData();
}

} // namespace core
