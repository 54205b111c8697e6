/*
 * The first help or version switch decides, so "-v --help" prints the version, and other arguments
 * are passed over.
 */
#include "core/commandline.h"

#include <cstdio>
#include <cstring>

#ifndef WHARFTOLL_VERSION
// A build may define its own version.
#define WHARFTOLL_VERSION "2.07"
#endif

namespace core {

std::optional<int> answerHelpOrVersion(int argc, char** argv, const char* program, const char* usage)
{
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            std::fputs(usage, stdout);
            // Flushed here, so the text is out however the caller ends the program.
            std::fflush(stdout);
            return 0;
        }
        if (std::strcmp(a, "--version") == 0 || std::strcmp(a, "-v") == 0) {
            std::printf("%s %s\n", program, WHARFTOLL_VERSION);
            std::fflush(stdout);
            return 0;
        }
    }
    return std::nullopt;
}

} // namespace core
