#pragma once

#include <QString>
#include <stdexcept>

namespace jet {

// A failed statement or connection, carrying the engine's message for the user.
class Error : public std::runtime_error
{
public:
    explicit Error(const QString& message);
    QString message() const;
};

} // namespace jet
