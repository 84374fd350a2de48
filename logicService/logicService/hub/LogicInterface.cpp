// The entry points over the talk API, the call records and the media services.
#include "LogicInterface.h"

#include "LogicLayout.h"
#include "LogicNeighbours.h"
#include "LogicService.h"
#include "LogicStatistics.h"
#include "QxsTalkApi.h"
#include "WindowLayer.h"
#include "_TalkData.h"
#include "zizTrace.h"

namespace
{
const char* const kTag = "I:LogicService";

bool ready()
{
    if (isInitSucess())
        return true;
    iLog("service not ready, skip!");
    return false;
}
} // namespace

int makeCall(int, bool bVideo, const char* lpszUrl, int nDialType)
{
    if (!ready())
        return -1;
    // A missing text dials nothing: the call manager answers that as an empty dial.
    return tk_makeCall(chConstStringT<char>(lpszUrl == nullptr ? "" : lpszUrl), bVideo, 0, nDialType);
}

bool answer(int idCall)
{
    if (!ready())
        return false;
    iLog("[Talk Interface] answer call, callid:%d", idCall);
    return tk_AnswerCall(idCall);
}

bool refuse(int idCall)
{
    if (!ready())
        return false;
    iLog("[Talk Interface] refuse call, callid:%d", idCall);
    tk_refuseCall(idCall, false);
    return true;
}

void hangup(int idCall)
{
    iLog("[Talk Interface] Hang up, callid:%d", idCall);
    tk_hangupCall(idCall, false);
}

bool isDndOn()
{
    return tk_isTalkDnd();
}

bool setDndOn()
{
    iLog("[Talk Interface] setDndOn.");
    tk_setTalkDnd(true);
    return true;
}

bool setDndOff()
{
    iLog("[Talk Interface] setDndOff.");
    tk_setTalkDnd(false);
    return true;
}

bool isHasTalk()
{
    return tk_hasCall();
}

bool isVideoTalking()
{
    return tk_getVideoStreamCount() > 0;
}

bool isSupportDataShare()
{
    return ready() && tk_supportDataShare();
}

bool startDataShare(unsigned long hHandle)
{
    return ready() && tk_startDataShare(hHandle);
}

bool updateDataShare(unsigned long hHandle)
{
    return ready() && tk_updateDataShare(hHandle);
}

void stopDataShare()
{
    if (ready())
        tk_stopDataShare();
}

std::shared_ptr<TalkStatistics> getCallStatistics(int idCall)
{
    if (!ready())
        return nullptr;
    if (!VideoD_VideoInterface::vmdIsVideoReady())
    {
        iLog("getCallStatistics: VideoD not ready, skip!");
        return nullptr;
    }
    // The record is read whole under the talk lock (TalkD changes it on its
    // own thread); the media services are asked after the lock is released.
    statisticsCall call;
    int idMediaCall = 0;
    {
        TalkAutoLock lock;
        const dataQxsCall* pCall = tk_getCallData(idCall);
        if (pCall == nullptr)
        {
            zizModuleTrace(7, kTag, "not found session:%d!", idCall);
            return nullptr;
        }
        idMediaCall = pCall->m_idCall;
        call.iCallID = idCall;
        call.strName = pCall->m_strDisplayName.c_str();
        call.strNumber = pCall->m_strUserName.c_str();
        call.strUserAgent = pCall->m_strUserAgent.c_str();
        call.nProtocol = pCall->getProtocol();
        call.bVideoTalking = pCall->isVideoTalking();
        call.bShareOpened = pCall->m_streamShare.eState == MSS_OPENED;
        call.bShareSender = call.bShareOpened && tk_isShareStreamAsSender();
    }
    SessionInfo info;
    mediaGetSessionStatistics(idMediaCall, info);
    return buildCallStatistics(call, info.stream);
}

float getRatio(int layoutType)
{
    int idCall = -1;
    {
        // The records stay alive only while the talk lock is held.
        TalkAutoLock lock;
        auto listCall = tk_snapCalls();
        if (!listCall.empty())
            idCall = listCall.front()->m_idCall;
    }
    return (float)getRatio(idCall, layoutType);
}

void setLayout(void* pView, int, int layoutType)
{
    iLog("[Video Interface] setLayout: win:%p layouttype:%d", pView, layoutType);
    chRect bounds;
    GetWindowRect(pView, &bounds); // a missing view leaves the rectangle empty
    const chRect rect = fitVideoRect(bounds, getRatio(layoutType));
    setDisplayLayout(pView, rect, layoutType);
    iLog("[Video Interface] setLayout finish");
}

void updateCaptureOrientation(int nOrientation)
{
    if (!ready())
        return;
    iLog("[Video Interface] updateCaptureOrientation:%d", nOrientation);
    mediaUpdateCapturedOrientation(nOrientation);
}
