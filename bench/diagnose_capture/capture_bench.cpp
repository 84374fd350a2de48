// The output capture path: lines printed to standard output travel through
// the capture pipe and thread into the rotating log (and the echo), beside
// the same lines written into a pipe to tee(1) appending to a file. Each
// batch is timed until its last byte is in the file.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <string>
#include <thread>

#include "LogicCapture.h"

namespace
{
constexpr int kLinesPerBatch = 1000;
const char kLine[] = "virtual_size:1234.500000, resident_size:321.250000, resident_size_max400.000000\n";
constexpr long kLineBytes = sizeof(kLine) - 1;

struct benchFolder
{
    benchFolder()
    {
        char szTemplate[] = "/tmp/capture_benchXXXXXX";
        strPath = mkdtemp(szTemplate) != nullptr ? szTemplate : "";
    }
    ~benchFolder()
    {
        if (!strPath.empty())
            system(("rm -rf '" + strPath + "'").c_str());
    }
    std::string strPath;
};

long sizeOf(const std::string& strPath)
{
    struct stat st;
    return stat(strPath.c_str(), &st) == 0 ? (long)st.st_size : 0;
}

void waitForSize(const std::string& strPath, long nSize)
{
    while (sizeOf(strPath) < nSize)
        std::this_thread::yield();
}

void BM_CaptureIntoRotatingLog(benchmark::State& state)
{
    benchFolder folder;
    const int savedErr = dup(STDERR_FILENO);
    const int devNull = open("/dev/null", O_WRONLY);
    dup2(devNull, STDERR_FILENO); // the echo goes nowhere, as tee's copy below
    // No rotation while measuring: one log grows.
    if (!startOutputCapture(folder.strPath, LONG_MAX / 2))
    {
        state.SkipWithError("capture did not start");
        return;
    }
    const std::string strLog = folder.strPath + "/app_1.log";
    long nExpected = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kLinesPerBatch; ++i)
            printf("%s", kLine);
        nExpected += kLinesPerBatch * kLineBytes;
        waitForSize(strLog, nExpected);
    }
    stopOutputCapture();
    dup2(savedErr, STDERR_FILENO);
    close(savedErr);
    close(devNull);
    state.SetBytesProcessed(state.iterations() * kLinesPerBatch * kLineBytes);
}
BENCHMARK(BM_CaptureIntoRotatingLog)->Unit(benchmark::kMicrosecond)->UseRealTime();

void BM_PipeIntoTee(benchmark::State& state)
{
    benchFolder folder;
    const std::string strLog = folder.strPath + "/tee.log";
    FILE* pTee = popen(("tee -a '" + strLog + "' >/dev/null").c_str(), "w");
    if (pTee == nullptr)
    {
        state.SkipWithError("no tee");
        return;
    }
    setvbuf(pTee, nullptr, _IOLBF, 0);
    long nExpected = 0;
    for (auto _ : state)
    {
        for (int i = 0; i < kLinesPerBatch; ++i)
            fprintf(pTee, "%s", kLine);
        fflush(pTee);
        nExpected += kLinesPerBatch * kLineBytes;
        waitForSize(strLog, nExpected);
    }
    pclose(pTee);
    state.SetBytesProcessed(state.iterations() * kLinesPerBatch * kLineBytes);
}
BENCHMARK(BM_PipeIntoTee)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace
