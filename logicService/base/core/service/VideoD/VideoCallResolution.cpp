// The encoder size of a call's main video, read from the call manager's
// record (kept apart from the rest of VideoD, which needs no call manager).
#include "TalkCalls.h"
#include "VideoCodecNames.h"
#include "zizTrace.h"

uint64_t getEncNegoResolutionById(int callId)
{
    const std::optional<talk::CallCopy> call = talk::callOf(callId);
    if (!call || !call->supportsVideo())
    {
        zizModuleTrace(4, "W:MediaAdapter", "getEncNegoResolutionById: no video for call %d", callId);
        return 0;
    }
    return encNegoResolutionOf(call->video.localCodec);
}
