/*
 * Sets up file name handling and the font library before the command line is read, then hands over
 * to the launcher or the service and returns its exit code.
 */
#include "debuglog.h"
#include "orvpaths.h"
#include "launcher.h"
#include "orvfontfile.h"

#include <cstdio>

int main(int argc, char **argv)
{
    orv::useFileNameBytes();
    initFontFileLibraryResources();
    StartOptions options;
    if (!parseCommandLine(options, argc, argv)) {
        std::fputs("Invalid cmd line params\nExiting...\n", stderr);
        return 1;
    }
    if (options.outfile.isEmpty())
        return runLauncher(argc, argv, options);
    const int code = runService(argc, argv, options);
    orv::debugLog("M_0_") << "Application terminated reqularly";
    return code;
}
