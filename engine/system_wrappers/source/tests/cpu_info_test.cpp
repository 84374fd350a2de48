// Processor features and load, checked against what /proc reports.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "cpu_features.h"
#include "cpu_info.h"
#include "file_test_util.h"

using namespace webrtc;

namespace
{
unsigned int CountProcStatCpus()
{
    const std::string stat = ReadFile("/proc/stat");
    const std::regex cpu_line("^cpu[0-9]+ ", std::regex::multiline);
    return static_cast<unsigned int>(
        std::distance(std::sregex_iterator(stat.begin(), stat.end(), cpu_line), std::sregex_iterator()));
}

bool CpuinfoHasFlag(const std::string& flag)
{
    const std::string info = ReadFile("/proc/cpuinfo");
    return info.find(" " + flag + " ") != std::string::npos ||
           info.find(" " + flag + "\n") != std::string::npos;
}
} // namespace

TEST(CpuFeatures, AgreeWithProcCpuinfo)
{
#if defined(__x86_64__) || defined(__i386__)
    EXPECT_EQ(GetCPUInfo(kSSE2) != 0, CpuinfoHasFlag("sse2"));
    EXPECT_EQ(GetCPUInfo(kSSE3) != 0, CpuinfoHasFlag("pni")); // the kernel's name for SSE3
#endif
    EXPECT_EQ(GetCPUInfo(static_cast<CPUFeature>(7)), 0);
    EXPECT_EQ(GetCPUInfoNoASM(kSSE2), 0);
    EXPECT_EQ(WebRtc_GetCPUInfo(kSSE2), GetCPUInfo(kSSE2));
    EXPECT_EQ(WebRtc_GetCPUInfoNoASM(kSSE2), 0);
}

TEST(CpuInfo, CoreCountMatchesTheSystem)
{
    EXPECT_EQ(ComCpuInfo::GetCpuCoreNums(), sysconf(_SC_NPROCESSORS_ONLN));
    unsigned long max = 7, min = 9;
    EXPECT_EQ(ComCpuInfo::GetCpuFrequences(max, min), 0);
    EXPECT_EQ(max, 7u); // never known here: outputs untouched
    EXPECT_EQ(min, 9u);
}

TEST(CpuInfo, LoadPerCoreFromProcStat)
{
    CpuWrapper* cpu = CpuWrapper::CreateCpu();
    uint32_t cores = 0;
    uint32_t* loads = nullptr;
    // Within 500 ms of construction nothing has been measured yet.
    EXPECT_EQ(cpu->CpuUsageMultiCore(cores, loads), 0);
    EXPECT_EQ(cores, CountProcStatCpus());
    ASSERT_NE(loads, nullptr);
    EXPECT_EQ(cpu->CpuUsage(), cpu->CpuUsage());
    EXPECT_EQ(cpu->CpuUsage(nullptr, 0), -1);

    // Keep one processor busy for a little over the update interval: the
    // loads then add up to at least a good part of one processor.
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(600);
    volatile uint64_t spin = 0;
    while (std::chrono::steady_clock::now() < end)
    {
        spin = spin + 1;
    }
    const int32_t average = cpu->CpuUsageMultiCore(cores, loads);
    uint64_t total = 0;
    for (uint32_t i = 0; i < cores; ++i)
    {
        EXPECT_LE(loads[i], 150u) << "core " << i;
        total += loads[i];
    }
    EXPECT_GE(total, 40u);
    EXPECT_EQ(average, static_cast<int32_t>(total / cores));
    delete cpu;
}
