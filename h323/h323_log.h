#pragma once
// The service's own leveled log: five modules, written to the system log,
// standard output (coloured) or a file, set up from the start-up options.
#include <cstdarg>

enum h323_log_module
{
    H323_LOG_ANY = 0,
    H323_LOG_MEM = 1,
    H323_LOG_H323 = 2,
    H323_LOG_APP = 3,
    H323_LOG_CONS = 4,
};

enum h323_log_target
{
    H323_LOG_SYSLOG = 1,
    H323_LOG_STDOUT = 2,
    H323_LOG_FILE = 3,
};

// The levels of the service's log, in the system log's numbers: a line is
// written when its level is at most its module's level.
enum class h323_log_level : int
{
    emerg = 0,
    alert = 1,
    crit = 2,
    error = 3,
    warning = 4,
    notice = 5,
    info = 6,
    debug = 7,
};

int h323_log(int module, h323_log_level level, const char* format, ...) __attribute__((format(printf, 3, 4)));
int h323_vlog(int module, int level, const char* format, va_list args);
int h323_log_init(const char* tag, int target, int mode, const char* path);
int h323_log_exit();
int h323_log_open(int target, const char* path);
int h323_log_set(int module, int level);
inline int h323_log_set(int module, h323_log_level level)
{
    return h323_log_set(module, static_cast<int>(level));
}
int h323_log_set2(const char* name, int level);
int h323_log_get(int module);
const char* h323_log_name(int module);

// Start-up options.
struct h323_run_options
{
    int level_applied = 0;
    int target = 0;
    int mode = 0;
    const char* path = nullptr;
    const char* levels = nullptr;
};
// 0 when the options were understood; -1 for an unknown option or a malformed
// level list, after the usage text went to standard output (the service goes
// on with its defaults: a bad option never ends the process). 1 for "--help"
// and "--version", which print their text.
int h323_run_cmd_parse(h323_run_options* options, int argc, char** argv);
int h323_run_cmd_log_apply(h323_run_options* options);

// Test seam: where standard-output lines go (fd 1 by default).
void h323_log_set_stdout_fd(int fd);
