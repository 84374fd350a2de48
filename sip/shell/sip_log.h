#pragma once
// The SIP stack's own log: one line per call, filtered by a level per module,
// written to one target chosen at start. Target 1 is the core's trace (the
// process's system-log path), 2 standard output with colour for errors and
// warnings, 3 a file named by the start options. A line that repeats the
// line just before it is counted, and its count written as "… repeated N
// times" before the next other line, once it goes quiet, or at an interval.
#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

enum sip_log_module
{
    SIP_LOG_ANY = 0,
    SIP_LOG_MEM,
    SIP_LOG_DNS,
    SIP_LOG_NET,
    SIP_LOG_FSM,
    SIP_LOG_DLG,
    SIP_LOG_SIP,
    SIP_LOG_SUA,
    SIP_LOG_CAL,
    SIP_LOG_REG,
    SIP_LOG_SUB,
    SIP_LOG_APP,
    SIP_LOG_SVC,
    SIP_LOG_TLG,
    SIP_LOG_GUI,
    SIP_LOG_BFC,
    SIP_LOG_FEC,
    SIP_LOG_ICE,
    SIP_LOG_MODULES
};

enum sip_log_level
{
    SIP_LOG_EMERG = 0,
    SIP_LOG_ALERT,
    SIP_LOG_CRIT,
    SIP_LOG_ERROR,
    SIP_LOG_WARNING,
    SIP_LOG_NOTICE,
    SIP_LOG_INFO,
    SIP_LOG_DEBUG,
};

enum sip_log_method
{
    SIP_LOG_METHOD_TRACE = 1,
    SIP_LOG_METHOD_STDOUT = 2,
    SIP_LOG_METHOD_FILE = 3,
};

// Size of the buffer one line is built in; longer texts are cut.
#define SIP_LOG_LINE_MAX 30848

void sip_log(int module, int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
void sip_vlog(int module, int level, const char* format, va_list args);

// Resets, stores method, time flag (mode bit 0) and the four-character tag,
// opens the target and announces itself. 0.
int sip_log_init(const char* tag, int method, int mode, const char* path);
// Switches to another method (1 to 3) and opens it; the same method or one
// outside 1 to 3 changes nothing. 0.
int sip_log_open(int method, const char* path);
// Closes the target and returns to the reset state. 0.
int sip_log_exit(void);
// Module 0 sets every module and gives 0; 1 to 17 set one and give its
// previous level; others -1.
int sip_log_set(int module, int level);
// As sip_log_set, the module found by name (case ignored, up to the first
// blank, at most five characters); -1 when no module matches.
int sip_log_set2(const char* name, int level);
// The module's level, -1 outside 0 to 17.
int sip_log_get(int module);
// The module's four-character name with its trailing blank, null outside 0 to 17.
const char* sip_log_name(int module);
// The ten-character name of a level ("<6+info  >").
const char* sip_log_level_name(int level);
// The current method (1 to 3).
int sip_log_method(void);
// The clock (monotonic milliseconds) that times the counting of repeated
// lines; null for the system's. For tests.
void sip_log_set_clock(long long (*now_ms)(void));

#ifdef __cplusplus
}
#endif
