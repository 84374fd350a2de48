// Processor load and the static processor description of the WebRTC-style layer.
#pragma once

#include <stdint.h>

#include "sysbase_export.h"

namespace webrtc
{

class SYSBASE_API CpuWrapper
{
public:
    virtual ~CpuWrapper() = default;

    // A new load reader, owned by the caller.
    static CpuWrapper* CreateCpu();

    // Average load per processor in percent, or -1.
    virtual int32_t CpuUsage() = 0;
    // Not supported: -1.
    virtual int32_t CpuUsage(char* process_name, uint32_t length) = 0;
    virtual int32_t CpuUsage(uint32_t process_id) = 0;
    // As CpuUsage(), and hands out the processor count and the per-processor
    // loads (the object's own array, valid until the next update).
    virtual int32_t CpuUsageMultiCore(uint32_t& num_cores, uint32_t*& cpu_usage) = 0;
    virtual void Reset() = 0;
    virtual void Stop() = 0;
};

enum COM_CPUHW_CATEGORY
{
    COM_CPUHW_UNKNOWN = 0
};

enum COM_CPU_ARCHITECT
{
    COM_CPU_ARCH_UNKNOWN = 0
};

class SYSBASE_API ComCpuInfo
{
public:
    // Number of available processors, asked once and cached (1 when the query fails).
    static long GetCpuCoreNums();
    // 0; fills max and min only when both are known.
    static long GetCpuFrequences(unsigned long& max_frequency, unsigned long& min_frequency);
    static unsigned long GetRawMemory();
    // 0; fills both only when both are known.
    static long GetCpuCategory(COM_CPUHW_CATEGORY& category, COM_CPU_ARCHITECT& architect);

private:
    static long _nums_cores;
    static unsigned long _max_frequency;
    static unsigned long _min_frequency;
    static unsigned long _ram_capability;
    static COM_CPUHW_CATEGORY _cpu_category;
    static COM_CPU_ARCHITECT _cpu_arch;
};

} // namespace webrtc
