#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

namespace core {

// The one error type of the program: a message for the user, in the station's language.
// The engine's, the printer's, the template's and the port's errors derive from it; the handler
// guard shows message() in the application's error box.
class Error : public std::exception
{
public:
    explicit Error(const QString& message);
    QString message() const;
    // UTF-8 form of the message, for logs and for code that only knows std::exception.
    const char* what() const noexcept override;

private:
    QString m_message;
    QByteArray m_utf8;
};

} // namespace core
