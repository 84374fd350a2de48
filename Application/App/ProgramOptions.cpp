#include "ProgramOptions.h"

#include <cstring>

#if !defined(CONFCLIENT_NAME) || !defined(CONFCLIENT_VERSION)
#error "the build names the program and its version (CONFCLIENT_NAME, CONFCLIENT_VERSION)"
#endif

ProgramOptions parseProgramOptions(int argc, const char* const* argv, const char* verboseVariable)
{
    ProgramOptions options;
    options.verbose =
        verboseVariable != nullptr && verboseVariable[0] != 0 && std::strcmp(verboseVariable, "0") != 0;
    for (int i = 1; i < argc; ++i)
    {
        const std::string argument = argv[i] != nullptr ? argv[i] : "";
        if (argument == "--help" || argument == "-h")
            options.action = ProgramOptions::Action::Help;
        else if (argument == "--version")
            options.action = ProgramOptions::Action::Version;
        else if (argument == "--verbose")
            options.verbose = true;
        else
        {
            options.action = ProgramOptions::Action::Refused;
            options.error = argument.size() > 1 && argument[0] == '-'
                                ? "unknown option '" + argument + "'"
                                : "unexpected argument '" + argument + "'";
            return options;
        }
    }
    return options;
}

std::string programUsage(const std::string& program)
{
    return "Usage: " + program +
           " [--verbose]\n"
           "A desktop video-conferencing client (SIP and H.323).\n"
           "\n"
           "Options:\n"
           "  -h, --help     print this help and exit\n"
           "      --version  print the version and exit\n"
           "      --verbose  print the diagnostic output on the terminal as well as\n"
           "                 into the log files (also when " +
           std::string(kVerboseVariable) +
           " is set)\n"
           "\n"
           "One copy runs per profile: starting it again brings its window to the front.\n";
}

std::string programVersionLine()
{
    return std::string(CONFCLIENT_NAME) + " " + CONFCLIENT_VERSION + "\n";
}
