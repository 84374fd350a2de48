#include "webrtc_trace.h"

#include <cstdarg>
#include <cstdio>

#include "com_trace.h"

namespace webrtc
{

void Trace::CreateTrace()
{
    CMyTrace_::UpdateOutputSysLogLevel(0);
}

void Trace::ReturnTrace() {}

int Trace::SetLevelFilter(unsigned int)
{
    return -1;
}

int Trace::LevelFilter(unsigned int&)
{
    return -1;
}

int Trace::TraceFile(char*)
{
    return -1;
}

int Trace::SetTraceFile(const char*, bool)
{
    return -1;
}

int Trace::SetTraceCallback(TraceCallback*)
{
    return -1;
}

void Trace::Add(TraceLevel level, TraceModule module, int id, const char* format, ...)
{
    switch (module)
    {
    case kTraceVoice:
    case kTraceAudioCoding:
    case kTraceAudioMixerServer:
    case kTraceAudioMixerClient:
    case kTraceFile:
    case kTraceAudioProcessing:
    case kTraceAudioDevice:
    case kTraceVideoRenderer:
        return;
    default:
        break;
    }
    if (format == nullptr)
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    vsnprintf(message, 1023, format, args);
    va_end(args);

    CMyTextFormat text;
    MTRACE_LEVEL_TYPE engineLevel = MTRACE_LEVEL_DEBUG;
    switch (static_cast<int>(level))
    {
    case kTraceError:
        text << "[TF]:" << message;
        engineLevel = MTRACE_LEVEL_ERROR;
        break;
    case kTraceWarning:
        text << "[TF]:" << message;
        engineLevel = MTRACE_LEVEL_WARNING;
        break;
    case kTraceStateInfo:
    case kTraceCritical:
    case kTraceApiCall:
    case kTraceModuleCall:
    case kTraceInfo:
        text << "[TF]: id=" << id << ", " << message;
        engineLevel = MTRACE_LEVEL_INFO;
        break;
    default:
        text << "[TF]: id=" << id << ", " << message;
        break;
    }
    unsigned int length = 0;
    const char* content = text.GetContent(length);
    CMyTrace_::Write(MTRACE_OUTPUT_SYSLOG, engineLevel, content, length);
}

} // namespace webrtc
