#include "cpu_features.h"

#if defined(__i386__) || defined(__x86_64__)
#include <cpuid.h>
#endif

int GetCPUInfo(CPUFeature feature)
{
#if defined(__i386__) || defined(__x86_64__)
    unsigned int eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
    {
        return 0;
    }
    if (feature == kSSE2)
    {
        return static_cast<int>(edx & (1u << 26));
    }
    if (feature == kSSE3)
    {
        return static_cast<int>(ecx & 1u);
    }
#else
    (void)feature;
#endif
    return 0;
}

int GetCPUInfoNoASM(CPUFeature)
{
    return 0;
}

WebRtc_CPUInfo WebRtc_GetCPUInfo = GetCPUInfo;
WebRtc_CPUInfo WebRtc_GetCPUInfoNoASM = GetCPUInfoNoASM;
