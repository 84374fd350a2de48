// The start of the core's diagnostics.
#include "LogicDiagnoseInit.h"

#include <stdio.h>
#include <string.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "LogicCapture.h"
#include "LogicCrashReport.h"
#include "LogicDiagnose.h"
#include "zizDebugger.h"

namespace
{
constexpr auto kMemoryLinePeriod = std::chrono::milliseconds(10000);
std::atomic<bool> s_bStarted{false};

[[noreturn]] void systemInfoPrint()
{
    for (;;)
    {
        std::this_thread::sleep_for(kMemoryLinePeriod);
        usedMemory();
    }
}
} // namespace

void usedMemory()
{
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return;
    long nVirtualKb = -1, nResidentKb = -1, nResidentMaxKb = -1;
    char szLine[256];
    while (fgets(szLine, sizeof(szLine), f) != nullptr)
    {
        sscanf(szLine, "VmSize: %ld", &nVirtualKb);
        sscanf(szLine, "VmRSS: %ld", &nResidentKb);
        sscanf(szLine, "VmHWM: %ld", &nResidentMaxKb);
    }
    fclose(f);
    if (nVirtualKb < 0 || nResidentKb < 0 || nResidentMaxKb < 0)
        return;
    printf("virtual_size:%lf, resident_size:%lf, resident_size_max%lf\n", nVirtualKb / 1024.0, nResidentKb / 1024.0,
           nResidentMaxKb / 1024.0);
}

void initDiagnose()
{
    if (s_bStarted.exchange(true))
        return;
    startDiagnoseHttpServer();
    InitCrashReport();
    if (!check_debugger())
        startOutputCapture(getDiagnoseInfoPath());
    // The first memory line is printed here, after the capture started, so
    // that it reaches the log; the thread prints the later ones.
    usedMemory();
    std::thread(&systemInfoPrint).detach();
    // A report of the last run is on record before the start returns, so
    // that the first window asks about it; the upload may take its whole
    // time-out: never on the starting thread.
    if (takePendingCrashReport())
        std::thread([] { uploadTakenCrashReport(); }).detach();
}
