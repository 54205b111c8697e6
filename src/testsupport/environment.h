#pragma once

namespace testsupport {

// Puts the program's seams in test mode for as long as it lives: message boxes and questions
// are recorded and answered from a queue, files and programs are not really opened.
// Restores them when it ends.
class Environment
{
public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;
};

} // namespace testsupport
