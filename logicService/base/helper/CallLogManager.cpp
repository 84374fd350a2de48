#include "CallLogManager.h"

#include <map>
#include <mutex>

#include "NetworkData.h"
#include "PhoneBookApi.h"
#include "ZIZRegistryHandle.h"
#include "_QxsAccountManager.h"
#include "_QxsTalkManager.h"
#include "_TalkData.h"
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
    TALK_MSG_CALL_ESTABLISHED = 0x301004,
    TALK_MSG_MEDIA_UPDATED = 0x30100d,
    TALK_MSG_CALL_FINISHED = 0x301005,
    TALK_MSG_CALL_REFUSED = 0x301103,
    FINISH_REASON_DECLINED = 2,
};

chConstStringT<char> view(const talkString& str)
{
    return chConstStringT<char>(str.c_str(), str.length());
}

bool same(const talkString& a, const talkString& b)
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
    case TALK_MSG_CALL_REFUSED: onRefused(objMessage); break;
    case TALK_MSG_CALL_ESTABLISHED:
    case TALK_MSG_MEDIA_UPDATED:
    {
        const int idCall = (int)objMessage.wParam;
        callState& state = m_mapCall[idCall];
        if (objMessage.message == TALK_MSG_CALL_ESTABLISHED)
        {
            state.timeEstablished = timeGetLocalTime();
            state.bEstablished = true;
        }
        TalkAutoLock lock;
        if (const dataQxsCall* pCall = QxsCallHelper::findCall(idCall))
            state.bVideo = pCall->isVideoTalking();
        break;
    }
    case TALK_MSG_CALL_FINISHED: onFinished(objMessage); break;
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
        TalkAutoLock lock;
        const dataQxsCall* pCall = QxsCallHelper::findPassedCall(idCall);
        if (pCall == nullptr)
        {
            zizModuleTrace(4, szWarn, "Save call log after call removed.");
            return;
        }
        const int nProtocol = pCall->getProtocol();
        if (pCall->m_bCallFromConference || nProtocol == 0)
        {
            zizModuleTrace(4, szWarn, "won't gen calllog m_bCallFromConference=%d, protocol=%d",
                           pCall->m_bCallFromConference ? 1 : 0, nProtocol);
            return;
        }
        bIncoming = pCall->m_bIncomingCall;
        bEstablished = pCall->m_bCallEstablished;
        const dataQxsAccount* pAccount = pCall->ownerAccount();
        data.m_bCloudCallLog = nProtocol == PROTOCOL_SIP && pAccount->m_idAccount == ACCOUNT_INDEX_CLOUD;
        bMissed = bIncoming && !bEstablished && nReason != FINISH_REASON_DECLINED;
        data.m_eType = bMissed ? CLT_MISSED : (bIncoming ? CLT_RECEIVED : CLT_DIALED);
        data.m_iStreamType = state.bVideo ? CLST_VIDEO : CLST_AUDIO;
        data.m_strNumber = getCallLogNumber(*pCall);
        data.m_strName = chReferenceStringT<char>(pCall->m_strVoipName.c_str(), pCall->m_strVoipName.length());
        data.m_uProtocol = (unsigned int)nProtocol;
        data.m_tickBorn = pCall->m_timeBornTick;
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

chReferenceStringT<char> getCallLogNumber(const dataQxsCall& call)
{
    const talkString& strUser = call.m_strUserName;
    const talkString& strServer = call.m_strServerName;
    const talkString& strExt = call.m_strExtNumber;
    const dataQxsAccount* pAccount = call.ownerAccount();
    const bool bUsable = pAccount != nullptr && pAccount->usable();
    const bool bOwnServer = bUsable && same(pAccount->m_strServer, strServer);
    if (call.m_bIncomingCall)
    {
        if (strServer.empty() || same(strServer, strUser) || bOwnServer)
            return chReferenceStringT<char>(strUser.c_str(), strUser.length());
        // A caller from another server is logged by its number there, so
        // that it can be called back (not by the server's name alone).
        return fmtString<char>("%s@%s", strUser.c_str(), strServer.c_str());
    }
    chReferenceStringT<char> strNumber;
    if (!strServer.empty() && !same(strServer, strUser) && bUsable && !bOwnServer)
        strNumber = fmtString<char>("%s@%s", strUser.c_str(), strServer.c_str());
    else
        strNumber = chReferenceStringT<char>(strUser.c_str(), strUser.length());
    if (!strExt.empty())
        strNumber = fmtString<char>("%s##%s", strNumber.c_str(), strExt.c_str());
    return strNumber;
}
