#pragma once

#include <optional>

namespace core {

// "--help" and "--version" (also "-h" and "-v") answered on standard output before anything else
// runs, without a display or a database: the exit code to end with, or nothing when the command
// line asks neither. `usage` is the program's own help text, in UTF-8.
std::optional<int> answerHelpOrVersion(int argc, char** argv, const char* program, const char* usage);

} // namespace core
