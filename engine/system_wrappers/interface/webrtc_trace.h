// Trace interface of the WebRTC-derived modules, mapped onto the engine trace
// writer.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

enum TraceLevel
{
    kTraceNone = 0x0000,
    kTraceStateInfo = 0x0001,
    kTraceWarning = 0x0002,
    kTraceError = 0x0004,
    kTraceCritical = 0x0008,
    kTraceApiCall = 0x0010,
    kTraceDefault = 0x00ff,
    kTraceModuleCall = 0x0020,
    kTraceMemory = 0x0100,
    kTraceTimer = 0x0200,
    kTraceStream = 0x0400,
    kTraceDebug = 0x0800,
    kTraceInfo = 0x1000,
    kTraceAll = 0xffff
};

enum TraceModule
{
    kTraceUndefined = 0,
    kTraceVoice = 0x0001,
    kTraceVideo = 0x0002,
    kTraceUtility = 0x0003,
    kTraceRtpRtcp = 0x0004,
    kTraceTransport = 0x0005,
    kTraceSrtp = 0x0006,
    kTraceAudioCoding = 0x0007,
    kTraceAudioMixerServer = 0x0008,
    kTraceAudioMixerClient = 0x0009,
    kTraceFile = 0x000a,
    kTraceAudioProcessing = 0x000b,
    kTraceVideoCoding = 0x0010,
    kTraceVideoMixer = 0x0011,
    kTraceAudioDevice = 0x0012,
    kTraceVideoRenderer = 0x0014,
    kTraceVideoCapture = 0x0015,
    kTraceVideoPreocessing = 0x0016
};

class TraceCallback
{
public:
    virtual void Print(TraceLevel level, const char* message, int length) = 0;

protected:
    virtual ~TraceCallback() = default;
};

class SYSBASE_API Trace
{
public:
    static void CreateTrace();
    static void ReturnTrace();

    // Level filters, trace files and callbacks are the engine writer's
    // business: these change nothing and return -1.
    static int SetLevelFilter(unsigned int filter);
    static int LevelFilter(unsigned int& filter);
    static int TraceFile(char* fileName);
    static int SetTraceFile(const char* fileName, bool addFileCounter = false);
    static int SetTraceCallback(TraceCallback* callback);

    static void Add(TraceLevel level, TraceModule module, int id, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
};

} // namespace webrtc
