// The media libraries' way into the process's trace. While the core's trace is
// not installed, lines go to standard error.
#pragma once

#include "sysbase_export.h"

// Receives one finished trace line of exactly `length` bytes at a core trace
// level (3 error, 4 warning, 6 information, 7 debug).
typedef void (*SysLogHook)(int level, const char* text, int length);

// Installs the core's trace as the receiver of every media trace line; null
// goes back to standard error.
SYSBASE_API void log_syslog_set_hook(SysLogHook hook);

// Writes one line to the installed receiver, or to standard error. Always 0.
int log_syslog(int level, const char* text, int length);
