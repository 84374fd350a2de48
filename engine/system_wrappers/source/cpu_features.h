// Processor feature queries of the WebRTC-style layer.
#pragma once

#include "sysbase_export.h"

// Of a fixed type, so that a value outside the list (one a peer, a file or a
// caller gives) is still a value of it and is reported as unknown.
enum CPUFeature : int
{
    kSSE2 = 0,
    kSSE3 = 1
};

extern "C"
{
    typedef int (*WebRtc_CPUInfo)(CPUFeature feature);
    // Point to GetCPUInfo and GetCPUInfoNoASM.
    SYSBASE_API extern WebRtc_CPUInfo WebRtc_GetCPUInfo;
    SYSBASE_API extern WebRtc_CPUInfo WebRtc_GetCPUInfoNoASM;
}

// Non-zero when the processor has the feature (identification leaf 1).
SYSBASE_API int GetCPUInfo(CPUFeature feature);
// Always 0.
SYSBASE_API int GetCPUInfoNoASM(CPUFeature feature);
