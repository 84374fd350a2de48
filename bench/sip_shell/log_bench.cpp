// One SIP log line (level filter, head, formatted text, one write) beside
// stdio doing the same work: a line-buffered stream to the same file, the same
// head (tag, process id, module and level) and text, flushed by its newline
// in one write per line. (glibc's vsyslog is no reference here: without a
// system log socket every call fails before sending anything.)
#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <unistd.h>

#include "sip_log.h"

namespace
{
void viaStdio(FILE* file, const char* format, ...) __attribute__((format(printf, 2, 3)));
void viaStdio(FILE* file, const char* format, ...)
{
    fprintf(file, "%s[%d]: %s%s ", "sua ", static_cast<int>(getpid()), sip_log_name(SIP_LOG_APP),
            sip_log_level_name(SIP_LOG_NOTICE));
    va_list args;
    va_start(args, format);
    vfprintf(file, format, args);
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

void BM_StdioLine(benchmark::State& state)
{
    FILE* file = fopen("/dev/null", "a");
    if (file == nullptr)
    {
        state.SkipWithError("cannot open /dev/null");
        return;
    }
    setvbuf(file, nullptr, _IOLBF, 1024);
    for (auto _ : state)
        viaStdio(file, "[%03d] linestatus lid:%d, enable=%d, tick=%d, old_status:%d\n", 3, 3, 1, 1200, 2);
    fclose(file);
}
BENCHMARK(BM_StdioLine);
} // namespace
