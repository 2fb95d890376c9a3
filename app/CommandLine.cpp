/*
 * Answers the version option on the command line. The first -v or --version prints the version and
 * returns 0. Each other argument before it prints the key list once.
 */
#include "app/CommandLine.h"

#include "core/Version.h"

#include <cstdio>
#include <cstring>

int parseArgs(int argc, char** argv)
{
    // With no arguments, nothing is printed and 1 is returned.
    if (argc < 2)
        return 1;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "-v") == 0 || std::strcmp(argv[i], "--version") == 0) {
            std::printf("Application Version: %s\n", Version::text().toUtf8().constData());
            std::fflush(stdout);
            return 0;
        }
        std::printf("Invalid key.\n"
                    "Available keys:\n"
                    "  -v, --version  Display application version information\n"
                    "\n");
        std::fflush(stdout);
    }
    return 1;
}
