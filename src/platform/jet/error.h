#pragma once

#include "core/error.h"

namespace jet {

// A failed statement or connection, carrying the engine's message for the user.
class Error : public core::Error
{
public:
    using core::Error::Error;
};

} // namespace jet
