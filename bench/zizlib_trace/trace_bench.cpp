#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "zizTrace.h"

namespace
{
// A private folder for the log files, and the system-log echo sent to
// /dev/null so that only the line's own cost is measured.
struct benchSetup
{
    std::string strFolder;
    benchSetup()
    {
        char szTemplate[] = "/tmp/zizlib_trace_bench_XXXXXX";
        strFolder = mkdtemp(szTemplate) ? szTemplate : "/tmp";
        traceSetSystemLogFd(open("/dev/null", O_WRONLY | O_CLOEXEC));
    }
    ~benchSetup()
    {
        const std::string strCommand = "rm -rf '" + strFolder + "'";
        if (system(strCommand.c_str()) != 0)
            fprintf(stderr, "could not remove %s\n", strFolder.c_str());
    }
};

benchSetup& setup()
{
    static benchSetup s_setup;
    return s_setup;
}

void BM_TraceFilteredOut(benchmark::State& state)
{
    setup();
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.ResetTraceLevel(3);
    int n = 0;
    for (auto _ : state)
        zizModuleTrace(7, "D:Bench", "call %d of %s with %f", ++n, "bench", 1.5);
}
BENCHMARK(BM_TraceFilteredOut);

void BM_TraceWrittenToLogFile(benchmark::State& state)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.ResetTraceLevel(9);
    trace.RedirectToFileTrace((setup().strFolder + "/trace").c_str(), 4096, 2);
    int n = 0;
    for (auto _ : state)
        zizModuleTrace(7, "D:Bench", "call %d of %s with %f", ++n, "bench", 1.5);
    trace.RedirectToNull();
}
BENCHMARK(BM_TraceWrittenToLogFile);

void BM_SnprintfFwrite(benchmark::State& state)
{
    FILE* pFile = fopen((setup().strFolder + "/plain.log").c_str(), "ab");
    int n = 0;
    char szLine[512];
    for (auto _ : state)
    {
        const int nLength = snprintf(szLine, sizeof(szLine), "%u.%.6d [%s+%d:%d] call %d of %s with %f\n", 12u, 34,
                                     "D:Bench", 1, 2, ++n, "bench", 1.5);
        fwrite(szLine, 1, (size_t)nLength, pFile);
        fflush(pFile);
    }
    fclose(pFile);
}
BENCHMARK(BM_SnprintfFwrite);
} // namespace
