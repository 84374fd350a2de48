// Start-up of the media subsystem, called by the application before any
// engine exists and after the last one is gone: EmbeddedSystemInit,
// AvEngineInit, ... engines ..., AvEngineUnInit, EmbeddedSystemUnInit.
#pragma once

#include "QxsVideoEngineDefines.h"
#include "vengine_export.h"

struct QxsStaticImageSnapshotParams; // accepted, not used

class VENGINE_API IQxsEngineGlobalApi
{
public:
    // Engine events: (event id, stream kind, stream id, data size, data).
    using EventCallback = void (*)(int, int, int, int, const void*);

    static int EmbeddedSystemInit();
    static int EmbeddedSystemUnInit();
    // 0, or the codec subsystem's start result; the callback is installed only on success.
    static int AvEngineInit(EventCallback callback, const QxsStaticImageSnapshotParams& snapshot);
    static void AvEngineUnInit();
    // The private video capability this client advertises to peers of the same maker.
    static void GetPrivateVideoCapacity(QxsPrivateVideoCapacity& outPrivCaps);
};
