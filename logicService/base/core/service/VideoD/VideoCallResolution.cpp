// The encoder size of a call's main video, read from the call manager's
// record (kept apart from the rest of VideoD, which needs no call manager).
#include "QxsTalkApi.h"
#include "VideoCodecNames.h"
#include "_TalkData.h"
#include "zizTrace.h"

uint64_t getEncNegoResolutionById(int callId)
{
    QxsVideoCodec local;
    {
        TalkAutoLock lock;
        dataQxsCall* call = tk_getCallData(callId);
        if (call == nullptr || !call->supportVideoStream())
        {
            zizModuleTrace(4, "W:MediaAdapter", "getEncNegoResolutionById: no video for call %d", callId);
            return 0;
        }
        local = call->m_streamVideo.localCodec;
    }
    return encNegoResolutionOf(local);
}
