// One SIP log line (level filter, head, formatted text, one write) beside
// glibc's vsyslog formatting and sending the same text.
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <syslog.h>

#include "sip_log.h"

namespace
{
void viaSyslog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void viaSyslog(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    vsyslog(LOG_LOCAL0 | LOG_NOTICE, format, args);
    va_end(args);
}

void BM_SipLogLine(benchmark::State& state)
{
    sip_log_init("sua ", SIP_LOG_METHOD_FILE, 0, "/dev/null");
    sip_log_set(0, 7);
    for (auto _ : state)
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[%03d] linestatus lid:%d, enable=%d, tick=%d, old_status:%d\n", 3, 3, 1,
                1200, 2);
    sip_log_exit();
}
BENCHMARK(BM_SipLogLine);

void BM_SipLogFiltered(benchmark::State& state)
{
    sip_log_init("sua ", SIP_LOG_METHOD_FILE, 0, "/dev/null");
    for (auto _ : state)
        sip_log(SIP_LOG_APP, SIP_LOG_DEBUG, "[%03d] dropped %d\n", 3, 1);
    sip_log_exit();
}
BENCHMARK(BM_SipLogFiltered);

void BM_Vsyslog(benchmark::State& state)
{
    openlog("sua", LOG_PID | LOG_NDELAY, LOG_LOCAL0);
    for (auto _ : state)
        viaSyslog("[%03d] linestatus lid:%d, enable=%d, tick=%d, old_status:%d\n", 3, 3, 1, 1200, 2);
    closelog();
}
BENCHMARK(BM_Vsyslog);
} // namespace
