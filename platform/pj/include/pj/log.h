#pragma once
// Logging: levels 0 (fatal) to 6 (trace). A writer is pluggable; the
// application points it at the core's trace.
#include <pj/types.h>

typedef void pj_log_func(int level, const char* data, int len);
void pj_log_set_log_func(pj_log_func* func);
pj_log_func* pj_log_get_log_func();
void pj_log_set_level(int level);
int pj_log_get_level();
void pj_log_write(int level, const char* sender, const char* format, ...) __attribute__((format(printf, 3, 4)));

// PJ_LOG(4, ("sender", "format %d", x));
#define PJ_LOG(level, arg) \
    do {                   \
        if ((level) <= pj_log_get_level()) pj_log_wrapper_##level arg; \
    } while (0)
#define PJ_LOG_DECLARE_WRAPPER(n) \
    void pj_log_wrapper_##n(const char* sender, const char* format, ...) __attribute__((format(printf, 2, 3)))
PJ_LOG_DECLARE_WRAPPER(1);
PJ_LOG_DECLARE_WRAPPER(2);
PJ_LOG_DECLARE_WRAPPER(3);
PJ_LOG_DECLARE_WRAPPER(4);
PJ_LOG_DECLARE_WRAPPER(5);
PJ_LOG_DECLARE_WRAPPER(6);
