#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>
#include <vector>

#include "cpu_info.h"
#include "os_clock.h"
#include "com_trace.h"

namespace webrtc
{

namespace
{
constexpr int64_t kUpdateIntervalMs = 500;

// Busy ticks (user + system) of each processor, from the "cpuN" lines of /proc/stat.
bool ReadProcessorTicks(std::vector<int64_t>& ticks)
{
    FILE* stat = fopen("/proc/stat", "re");
    if (!stat)
    {
        return false;
    }
    ticks.clear();
    char line[512];
    while (fgets(line, sizeof line, stat))
    {
        unsigned int index = 0;
        long long user = 0, nice = 0, system = 0;
        if (strncmp(line, "cpu", 3) != 0 || line[3] < '0' || line[3] > '9')
        {
            continue;
        }
        if (sscanf(line, "cpu%u %lld %lld %lld", &index, &user, &nice, &system) != 4)
        {
            continue;
        }
        ticks.push_back(user + system);
    }
    fclose(stat);
    return !ticks.empty();
}

class CpuWrapperLinux final : public CpuWrapper
{
public:
    CpuWrapperLinux()
    {
        std::vector<int64_t> ticks;
        if (!ReadProcessorTicks(ticks))
        {
            return;
        }
        num_cores_ = static_cast<uint32_t>(ticks.size());
        per_core_.assign(num_cores_, 0);
        last_ticks_ = ticks;
        last_time_ms_ = clock_detail::MonotonicMillis();
        const long hz = sysconf(_SC_CLK_TCK);
        ticks_per_second_ = hz > 0 ? hz : 100;
    }

    int32_t CpuUsage() override
    {
        uint32_t cores = 0;
        uint32_t* loads = nullptr;
        return CpuUsageMultiCore(cores, loads);
    }
    int32_t CpuUsage(char*, uint32_t) override { return -1; }
    int32_t CpuUsage(uint32_t) override { return -1; }

    int32_t CpuUsageMultiCore(uint32_t& num_cores, uint32_t*& cpu_usage) override
    {
        if (per_core_.empty())
        {
            return -1;
        }
        const int64_t now = clock_detail::MonotonicMillis();
        if (now - last_time_ms_ >= kUpdateIntervalMs)
        {
            std::vector<int64_t> ticks;
            if (!ReadProcessorTicks(ticks))
            {
                return -1;
            }
            const int64_t elapsed = now - last_time_ms_;
            total_ = 0;
            for (uint32_t i = 0; i < num_cores_; ++i)
            {
                const int64_t current = i < ticks.size() ? ticks[i] : last_ticks_[i];
                // Busy ticks per second as a percentage of one processor.
                const int64_t load =
                    elapsed > 0 ? (current - last_ticks_[i]) * 1000 * 100 / (elapsed * ticks_per_second_) : 0;
                per_core_[i] = load > 0 ? static_cast<uint32_t>(load) : 0;
                last_ticks_[i] = current;
                total_ += per_core_[i];
            }
            last_time_ms_ = now;
        }
        num_cores = num_cores_;
        cpu_usage = per_core_.data();
        return static_cast<int32_t>(total_ / num_cores_);
    }

    void Reset() override {}
    void Stop() override {}

private:
    uint32_t num_cores_ = 0;
    std::vector<uint32_t> per_core_;
    uint32_t total_ = 0;
    std::vector<int64_t> last_ticks_;
    int64_t last_time_ms_ = 0;
    int64_t ticks_per_second_ = 100;
};
} // namespace

CpuWrapper* CpuWrapper::CreateCpu()
{
    return new CpuWrapperLinux();
}

long ComCpuInfo::_nums_cores = 0;
unsigned long ComCpuInfo::_max_frequency = 0;
unsigned long ComCpuInfo::_min_frequency = 0;
unsigned long ComCpuInfo::_ram_capability = 0;
COM_CPUHW_CATEGORY ComCpuInfo::_cpu_category = COM_CPUHW_UNKNOWN;
COM_CPU_ARCHITECT ComCpuInfo::_cpu_arch = COM_CPU_ARCH_UNKNOWN;

long ComCpuInfo::GetCpuCoreNums()
{
    std::atomic_ref<long> cached(_nums_cores);
    long count = cached.load();
    if (count == 0)
    {
        count = sysconf(_SC_NPROCESSORS_ONLN);
        if (count <= 0)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, "[CCPU]:"
                                              << "GetCpuCoreNums"
                                              << ", failed");
            count = 1;
        }
        cached.store(count);
    }
    return count;
}

long ComCpuInfo::GetCpuFrequences(unsigned long& max_frequency, unsigned long& min_frequency)
{
    if (_max_frequency != 0 && _min_frequency != 0)
    {
        max_frequency = _max_frequency;
        min_frequency = _min_frequency;
    }
    return 0;
}

unsigned long ComCpuInfo::GetRawMemory()
{
    return _ram_capability;
}

long ComCpuInfo::GetCpuCategory(COM_CPUHW_CATEGORY& category, COM_CPU_ARCHITECT& architect)
{
    if (_cpu_category != 0 && _cpu_arch != 0)
    {
        category = _cpu_category;
        architect = _cpu_arch;
    }
    return 0;
}

} // namespace webrtc
