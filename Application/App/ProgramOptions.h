#pragma once
// The program's command line: what a start is asked to do, read before the
// window system or the core is touched, so that asking for the help or the
// version never opens a window.
#include <string>

struct ProgramOptions
{
    enum class Action
    {
        Run,     // start the program
        Help,    // print the usage and end (status 0)
        Version, // print the name and version and end (status 0)
        Refused, // an option not known: print `error` and the usage hint, end (status 2)
    };
    Action action = Action::Run;
    // The diagnostic output also on the terminal (it always goes to the logs).
    bool verbose = false;
    std::string error;
};

// The environment variable that asks for the diagnostic output on the
// terminal as --verbose does (any value but empty or "0").
inline constexpr const char* kVerboseVariable = "CONFCLIENT_VERBOSE";

// Reads the arguments after the program's name; verboseVariable is the value
// of kVerboseVariable, or null when unset.
ProgramOptions parseProgramOptions(int argc, const char* const* argv, const char* verboseVariable);

// The texts printed for --help and --version.
std::string programUsage(const std::string& program);
std::string programVersionLine();
