#include "CallLogManager.h"

#include <map>
#include <mutex>

#include "CoreMessages.h"
#include "NetworkData.h"
#include "PhoneBookApi.h"
#include "TalkCalls.h"
#include "ZIZRegistryHandle.h"
#include "_chByteCollecter.h"
#include "_chMsgGroup.h"
#include "_chMsgObject.h"
#include "_chStringCompare.h"
#include "_chThread.h"
#include "zizReport.h"
#include "zizTrace.h"

namespace
{
const char szModule[] = "helper/CallLogManager";
const char szInfo[] = "I:CalllogHelper";
const char szWarn[] = "W:CalllogHelper";

enum
{
    FINISH_REASON_DECLINED = 2,
};

chConstStringT<char> view(const std::string& str)
{
    return chConstStringT<char>(str.c_str(), (int)str.length());
}

bool same(const std::string& a, const std::string& b)
{
    return sameString(view(a), view(b));
}

class CallLogRecorder : public CallLogManager, public chMessageHandler
{
public:
    CallLogRecorder()
        : m_keySave(phraseConstStringA("user.ini"), phraseConstStringA("CallControl"),
                    phraseConstStringA("bSaveCallHistory")),
          m_keyMiss(phraseConstStringA("user.ini"), phraseConstStringA("MissCalls"), phraseConstStringA("nMissCallCount"))
    {
        msgJoinMessageGroup(chConstStringT<char>("talkGroup"), this,
                            static_cast<msgMethod>(&CallLogRecorder::onTalkMessage));
    }
    ~CallLogRecorder() override { LeaveMessageGroup(); }

    bool onTalkMessage(msgObject& objMessage)
    {
        if (m_keySave.GetIntValue(1) == 0)
            return true;
        return addCallLog(objMessage);
    }

    bool addCallLog(msgObject& objMessage);

private:
    struct callState
    {
        chTime timeEstablished;
        bool bEstablished = false;
        bool bVideo = false;
    };

    void raiseMissCount()
    {
        m_keyMiss.SetIntValue(m_keyMiss.GetIntValue(0) + 1);
        m_keyMiss.FlushKey();
    }
    void onRefused(msgObject& objMessage);
    void onFinished(msgObject& objMessage);

    chRegKey m_keySave;
    chRegKey m_keyMiss;
    std::map<int, callState> m_mapCall;
};

bool CallLogRecorder::addCallLog(msgObject& objMessage)
{
    switch (objMessage.message)
    {
    case MSG_TALK_INCOMING_REFUSED:
        onRefused(objMessage);
        break;
    case MSG_TALK_ESTABLISHED:
    case MSG_TALK_CALL_STREAM_UPDATE:
    {
        const int idCall = (int)objMessage.wParam;
        callState& state = m_mapCall[idCall];
        if (objMessage.message == MSG_TALK_ESTABLISHED)
        {
            state.timeEstablished = timeGetLocalTime();
            state.bEstablished = true;
        }
        if (const std::optional<talk::CallCopy> call = talk::callOf(idCall))
            state.bVideo = call->isVideoTalking();
        break;
    }
    case MSG_TALK_FINISHED:
        onFinished(objMessage);
        break;
    default: break;
    }
    return true;
}

void CallLogRecorder::onRefused(msgObject& objMessage)
{
    chReferenceStringT<char> strUser;
    chReferenceStringT<char> strDisplay;
    unsigned int uProtocol = 0;
    chByteBrusher args(objMessage.GetExtraData(), objMessage.GetExtraSize());
    args >> strUser >> strDisplay >> uProtocol;
    if (args.isBroken())
    {
        zizModuleTrace(4, szWarn, "refused call without its caller");
        return;
    }
    // The call ended when the core declined it: it is logged now, at its
    // own time, rather than held until some other call ends.
    CallLogData data;
    data.m_eType = CLT_MISSED;
    data.m_uProtocol = uProtocol;
    data.m_tickBorn = timeGetLocalTime();
    data.m_strNumber = strUser;
    data.m_strName = strDisplay;
    raiseMissCount();
    pb_addCallLog(data);
}

void CallLogRecorder::onFinished(msgObject& objMessage)
{
    const int idCall = (int)objMessage.wParam;
    const int nReason = (int)objMessage.lParam;
    callState state;
    const auto itState = m_mapCall.find(idCall);
    if (itState != m_mapCall.end())
    {
        state = itState->second;
        m_mapCall.erase(itState);
    }
    CallLogData data;
    bool bMissed = false;
    bool bIncoming = false;
    bool bEstablished = false;
    {
        const std::optional<talk::CallCopy> call = talk::passedCallOf(idCall);
        if (!call)
        {
            zizModuleTrace(4, szWarn, "Save call log after call removed.");
            return;
        }
        const int nProtocol = call->protocol;
        if (call->inBurst)
        {
            zizModuleTrace(6, szInfo, "call %d came in a burst of calls: no call log", idCall);
            return;
        }
        if (call->fromConference || nProtocol == 0)
        {
            zizModuleTrace(4, szWarn, "won't gen calllog m_bCallFromConference=%d, protocol=%d",
                           call->fromConference ? 1 : 0, nProtocol);
            return;
        }
        bIncoming = call->incoming;
        bEstablished = call->established;
        data.m_bCloudCallLog = nProtocol == PROTOCOL_SIP && call->accountId() == ACCOUNT_INDEX_CLOUD;
        bMissed = bIncoming && !bEstablished && nReason != FINISH_REASON_DECLINED;
        data.m_eType = bMissed ? CLT_MISSED : (bIncoming ? CLT_RECEIVED : CLT_DIALED);
        data.m_iStreamType = state.bVideo ? CLST_VIDEO : CLST_AUDIO;
        data.m_strNumber = getCallLogNumber(*call);
        data.m_strName = chReferenceStringT<char>(call->voipName.c_str(), (int)call->voipName.length());
        data.m_uProtocol = (unsigned int)nProtocol;
        data.m_tickBorn = call->timeBorn;
    }
    if (bEstablished && state.bEstablished)
    {
        const long long nSeconds = (timeGetLocalTime() - state.timeEstablished).toSeconds();
        data.m_nDuration = nSeconds > 0 ? (unsigned int)nSeconds : 0;
    }
    if (bMissed)
        raiseMissCount();
    zizModuleTrace(6, szInfo,
                   "talk finish add calllog, etype = %d, eStreamType = %d, bIncomingCall = %d, bCallEstablished = %d, "
                   "reason = %d name = %s, number = %s",
                   data.m_eType, data.m_iStreamType, bIncoming ? 1 : 0, bEstablished ? 1 : 0, nReason,
                   data.m_strName.c_str(), data.m_strNumber.c_str());
    pb_addCallLog(data);
}

std::mutex s_lockLife;
CallLogRecorder* s_pInstance = nullptr;
int s_eSta_CallLogManager = 0;
} // namespace

CallLogManager* CallLogManager::getInstance()
{
    std::lock_guard<std::mutex> guard(s_lockLife);
    chASSERT_SAYS(szModule, s_eSta_CallLogManager != -1, "s_eSta_CallLogManager != -1");
    if (s_pInstance != nullptr)
        return s_pInstance;
    if (s_eSta_CallLogManager != 0)
        zizTrace(1, "[E:] re-enter CallLogManager::getInstance()");
    s_eSta_CallLogManager = 1;
    s_pInstance = new CallLogRecorder();
    static chExitMethodWrap s_wrapRelease(&CallLogManager::releaseInstance, &msgProcessExitList());
    return s_pInstance;
}

void CallLogManager::releaseInstance()
{
    std::lock_guard<std::mutex> guard(s_lockLife);
    if (s_pInstance == nullptr)
        return;
    if (s_eSta_CallLogManager != 1)
        traceWrite(true, "[E:] re-enter CallLogManager::releaseInstance()");
    // Released when the core stops: a later start makes it again.
    s_eSta_CallLogManager = 0;
    delete s_pInstance;
    s_pInstance = nullptr;
}

bool callLogManagerHasInstance()
{
    std::lock_guard<std::mutex> guard(s_lockLife);
    return s_pInstance != nullptr && s_eSta_CallLogManager == 1;
}

chReferenceStringT<char> getCallLogNumber(const talk::CallCopy& call)
{
    const std::string& strUser = call.userName;
    const std::string& strServer = call.serverName;
    const std::string& strExt = call.extNumber;
    const bool bUsable = call.account && call.account->usable;
    const bool bOwnServer = bUsable && same(call.account->server, strServer);
    if (call.incoming)
    {
        if (strServer.empty() || same(strServer, strUser) || bOwnServer)
            return chReferenceStringT<char>(strUser.c_str(), (int)strUser.length());
        // A caller from another server is logged by its number there, so
        // that it can be called back (not by the server's name alone).
        return fmtString<char>("%s@%s", strUser.c_str(), strServer.c_str());
    }
    chReferenceStringT<char> strNumber;
    if (!strServer.empty() && !same(strServer, strUser) && bUsable && !bOwnServer)
        strNumber = fmtString<char>("%s@%s", strUser.c_str(), strServer.c_str());
    else
        strNumber = chReferenceStringT<char>(strUser.c_str(), (int)strUser.length());
    if (!strExt.empty())
        strNumber = fmtString<char>("%s##%s", strNumber.c_str(), strExt.c_str());
    return strNumber;
}
