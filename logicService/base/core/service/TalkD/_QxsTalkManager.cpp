// The call manager: command channel, call states, incoming calls and the
// reactions to content streams, network loss, microphone mute and reloads.
#include "_QxsTalkManager.h"

#include <algorithm>
#include <atomic>

#include "ZIZRegistryHandle.h"
#include "_QxsDialling.h"
#include "_chMisc.h"
#include "cfgInterface.h"
#include "sip_client.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

namespace
{
const char* const kModule = "TalkD/_QxsTalkManager";

bool postTalk(unsigned int uId, uintptr_t wParam, intptr_t lParam)
{
    return getTalkThreadGroup().PostGroupMessage(uId, wParam, lParam);
}

chThreadGroupSnap& groupByName(chThreadGroupSnap& group, const char* lpszName)
{
    if (!group.IsThreadGroupAlive())
        group.OpenThreadGroup(chConstStringT<char>(lpszName));
    return group;
}

// The listener of the TalkD commands as TalkD stored it in the talk data.
talkListener readListener()
{
    TalkAutoLock lock;
    return uCTalkDataHelper::getInstance()->manager()->m_listenerTalkD;
}
} // namespace

chThreadGroupSnap& getTalkThreadGroup()
{
    static chThreadGroupSnap s_group;
    return groupByName(s_group, "talkGroup");
}

chThreadGroupSnap& getUtilThreadGroup()
{
    static chThreadGroupSnap s_group;
    return groupByName(s_group, "utilGroup");
}

chThreadSnap& getTalkDThread()
{
    static chThreadSnap s_thread;
    // A TalkD started again may run on another thread.
    const int idTask = readListener().idTask;
    if (!s_thread.IsThreadAlive() || s_thread.GetTaskId() != idTask)
    {
        s_thread.CloseThread();
        if (idTask != 0)
            s_thread.OpenThread(idTask);
    }
    return s_thread;
}

namespace
{
// The calling thread's deadline for its waits on TalkD (0: none), and
// whether one of them was cut short by it.
thread_local uint64_t t_uSyncDeadline = 0;
thread_local bool t_bSyncCut = false;
std::atomic<int> g_nAnswerDeadlineMs{5000};
} // namespace

TalkSyncDeadline::TalkSyncDeadline(int nMilliseconds)
    : m_uPrevious(t_uSyncDeadline), m_bPreviousCut(t_bSyncCut)
{
    const uint64_t uEnd = zizGetTickCount() + (uint64_t)std::max(nMilliseconds, 0);
    if (t_uSyncDeadline == 0 || uEnd < t_uSyncDeadline)
        t_uSyncDeadline = uEnd;
    t_bSyncCut = false;
}

TalkSyncDeadline::~TalkSyncDeadline()
{
    t_uSyncDeadline = m_uPrevious;
    t_bSyncCut = m_uPrevious != 0 && (m_bPreviousCut || t_bSyncCut);
}

bool TalkSyncDeadline::cutShort() const
{
    return t_bSyncCut;
}

int talkAnswerDeadlineMs()
{
    return g_nAnswerDeadlineMs;
}

void talkSetAnswerDeadlineMs(int nMilliseconds)
{
    g_nAnswerDeadlineMs = nMilliseconds;
}

int talkSyncCall(chByteCollecter& cmd)
{
    const talkListener listener = readListener();
    if (listener.pHandler == nullptr)
        return -1; // TalkD is not running: nothing would ever answer
    chThreadSnap& thread = getTalkDThread();
    if (thread.IsCalledByThisThread())
        return (int)thread.MsgSyncCall(listener.pHandler, listener.method, TALK_CMD_VEXO, 0, 0, cmd.size(),
                                       cmd.data(), -1);
    int nTimeout = -1;
    if (t_uSyncDeadline != 0)
    {
        const uint64_t uNow = zizGetTickCount();
        if (t_bSyncCut || uNow >= t_uSyncDeadline)
        {
            t_bSyncCut = true;
            return -1; // the deadline ran out on an earlier step
        }
        nTimeout = (int)(t_uSyncDeadline - uNow);
    }
    // TalkD takes the talk-data lock while it runs the command: give it up
    // completely while waiting and take it back with the same depth. A
    // command still queued when the deadline ends is taken off the queue; one
    // running then finishes unobserved.
    const int nTimes = talkMutex().Release();
    const long lResult = thread.MsgSyncCall(listener.pHandler, listener.method, TALK_CMD_VEXO, 0, 0,
                                            cmd.size(), cmd.data(), nTimeout);
    talkMutex().ReLock(nTimes);
    if (t_uSyncDeadline != 0 && zizGetTickCount() >= t_uSyncDeadline)
        t_bSyncCut = true;
    return (int)lResult;
}

bool talkAsyncCall(unsigned int uId, unsigned long wParam, long lParam, int nSize, const void* pData)
{
    const talkListener listener = readListener();
    if (listener.pHandler == nullptr)
        return false;
    return getTalkDThread().MsgAsyncCall(listener.pHandler, listener.method, uId, wParam, lParam, nSize, pData, 0);
}

// ---------------------------------------------------------------- call handlers

QxsCallHandler* QxsCallHandlerManger::findCallHandlerById(int id) const
{
    for (const auto& p : m_listHandler)
        if (p->m_pCall != nullptr && p->m_pCall->m_idCall == id)
            return p.get();
    return nullptr;
}

void QxsCallHandlerManger::removeCallHandlerById(int id)
{
    std::erase_if(m_listHandler, [id](const std::unique_ptr<QxsCallHandler>& p) {
        return p->m_pCall != nullptr && p->m_pCall->m_idCall == id;
    });
}

void QxsReopenShareStreamHandler::DealyToReopenShareStream()
{
    m_pCall->m_streamShare.eState = MSS_CLOSED;
    m_timer.SingleShot(2000, this, static_cast<msgMethod>(&QxsReopenShareStreamHandler::onReopenShareStream));
}

bool QxsReopenShareStreamHandler::onReopenShareStream(msgObject&)
{
    TalkAutoLock lock;
    m_pCall->requestToStartShareStreamAsSender();
    return true;
}

// ---------------------------------------------------------------- hooks

namespace
{
int regValue(const char* lpszSection, const char* lpszKey)
{
    chRegKey key("user.ini", lpszSection, lpszKey);
    return key.GetIntValue(0);
}

bool isInBlackList()
{
    return false;
}

bool isCodecRestrict()
{
    return false;
}

const int kCallCapacity = 1;

int checkRefused(dataQxsAccount*)
{
    int nReason = 0;
    if (regValue("Guide", "bShowGuide") != 0)
        nReason = -96;
    if (regValue("DND", "bEnable") != 0 || QxsCallHelper::isTalkingDnd())
        nReason = -100;
    else if (isInBlackList())
        nReason = -98;
    else if (isCodecRestrict())
        nReason = -97;
    else if (QxsCallHelper::isInOutgoingStatus())
        nReason = -95;
    else if (QxsCallHelper::isInIncomingStatus())
        nReason = -94;
    else if (QxsCallHelper::countTalkingCalls() >= kCallCapacity)
        nReason = -93;
    return nReason;
}

// A transfer replaces the call it transfers: that call neither counts as busy
// nor fills the capacity. Do-not-disturb keeps callers out; it does not drop
// the party the user already talks with.
int checkTransferRefused(const dataQxsCall* pTransferred)
{
    bool bOutgoing = false, bRinging = false;
    int nTalking = 0;
    forEachLiveCall([&](dataQxsCall* p) {
        if (p == pTransferred)
            return;
        bOutgoing = bOutgoing || p->m_eCallStatus == CS_UNPLACED || p->m_eCallStatus == CS_CONNECTING ||
                    p->m_eCallStatus == CS_RINGBACK;
        bRinging = bRinging || p->m_eCallStatus == CS_RINGING;
        nTalking += p->isTalking() ? 1 : 0;
    });
    return bOutgoing ? -95 : bRinging ? -94 : nTalking >= kCallCapacity ? -93 : 0;
}

// Calls to the direct-address account (or on an account that is not
// registered) are answered automatically only when the settings allow
// auto-answer of direct calls, as the SIP service does.
bool autoAnswerAllowedFor(const dataCall* pCall)
{
    const dataQxsAccount* pAccount = pCall->m_pAccount.data();
    const bool bDirect = pAccount == nullptr || pAccount->m_idAccount == ACCOUNT_INDEX_P2P || !pAccount->isRegisted();
    if (!bDirect)
        return true;
    int nAllowed = 0;
    cfg_get_int(nullptr, "sip.direct_ip_auto_answer.enable", &nAllowed, 0);
    return nAllowed != 0;
}

bool checkAutoAnswer(dataCall* pCall)
{
    const char* lpszKey = QxsCallHelper::countTalkingCalls() == 0 ? "bAutoAnswer" : "bAutoAnswerMultiway";
    if (regValue("CallControl", lpszKey) == 0)
        return false;
    if (!autoAnswerAllowedFor(pCall))
    {
        zizModuleTrace(6, "I:TalkManager", "auto answer of direct call %d from %s not allowed", pCall->m_idCall,
                       pCall->m_strUserName.c_str());
        return false;
    }
    zizModuleTrace(6, "I:TalkManager", "auto answer call %d from %s", pCall->m_idCall, pCall->m_strUserName.c_str());
    return true;
}

std::atomic<QxsTalkManager*> s_pTalkManager{nullptr};
int s_eSta_QxsTalkManager = 0;
chCriticalSection s_lockTalkCreate;
chCriticalSection s_lockTalkRelease;
} // namespace

// ---------------------------------------------------------------- singleton

QxsTalkManager::QxsTalkManager()
{
    {
        TalkAutoLock lock;
        talkListener& listener = uCTalkDataHelper::getInstance()->manager()->m_listenerTalkD;
        // A listener of a TalkD that is still running elsewhere cannot be replaced.
        chASSERT_SAYS(kModule, listener.idTask == 0 || listener.idTask == zizGetCurrentTaskId() || !zizIsValidTaskID(listener.idTask),
                      "TalkD exist, please kill it by TaskManager.");
        listener.idTask = zizGetCurrentTaskId();
        listener.pHandler = this;
        listener.method = static_cast<msgMethod>(&QxsTalkManager::onTalkCommand);
    }
    setupRefuseHook(checkRefused);
    setupAutoAnswerHook(checkAutoAnswer);
    QxsCallHelper::clearGhostCalls();
    msgJoinMessageGroup("networkGroup", this, static_cast<msgMethod>(&QxsTalkManager::onNetworkMessage));
    msgJoinMessageGroup("volumeGroup", this, static_cast<msgMethod>(&QxsTalkManager::onVolumeMessage));
}

QxsTalkManager::~QxsTalkManager()
{
    QxsCallHelper::clearGhostCalls();
    TalkAutoLock lock;
    talkListener& listener = uCTalkDataHelper::getInstance()->manager()->m_listenerTalkD;
    if (listener.pHandler == this)
        listener = talkListener();
}

QxsTalkManager* QxsTalkManager::getInstance()
{
    // A manager released when TalkD stopped is made again when it starts again.
    if (s_pTalkManager != nullptr)
        return s_pTalkManager;
    s_lockTalkCreate.Lock();
    if (s_pTalkManager == nullptr)
    {
        s_eSta_QxsTalkManager = 1;
        s_pTalkManager = new QxsTalkManager();
    }
    s_lockTalkCreate.Unlock();
    return s_pTalkManager;
}

void QxsTalkManager::releaseInstance()
{
    if (s_pTalkManager == nullptr)
        return;
    s_lockTalkRelease.Lock();
    if (s_eSta_QxsTalkManager != 1)
        zizTrace(1, "[E:] re-enter QxsTalkManager::releaseInstance()");
    s_eSta_QxsTalkManager = -1;
    delete s_pTalkManager;
    s_pTalkManager = nullptr;
    s_lockTalkRelease.Unlock();
}

bool QxsTalkManager::hasInstance()
{
    return s_pTalkManager != nullptr && s_eSta_QxsTalkManager == 1;
}

// ---------------------------------------------------------------- commands

bool QxsTalkManager::onTalkCommand(msgObject& msg)
{
    if (msg.message == TALK_CMD_VEXO)
    {
        msg.ReplyMessage(processVexoCommand(msg.GetExtraData(), msg.GetExtraSize()));
        return true;
    }
    TalkAutoLock lock;
    const int id = (int)msg.wParam;
    if (msg.message == TALK_CMD_PLACE_CALL)
    {
        dataQxsCall* pCall = QxsCallHelper::findCall(id);
        if (pCall == nullptr)
        {
            // The call was hung up before TalkD reached it.
            zizModuleTrace(4, "W:TalkManager", "place call %d: no such call", id);
            return true;
        }
        QxsDilerHandler* pHandler = m_handlers.getCallHandlerById<QxsDilerHandler>(pCall);
        if (!pHandler->unpackMakeCallData(msg.GetExtraData(), msg.GetExtraSize()))
        {
            setCallFinished(pCall, FINISH_NO_PROTOCOL, -1);
            return true;
        }
        pHandler->PlaceCall();
    }
    else if (msg.message == TALK_CMD_FINISH_CALL)
    {
        dataQxsCall* pCall = QxsCallHelper::findCall(id);
        if (pCall != nullptr)
        {
            const int nReason = pCall->m_bCallEstablished ? FINISH_ESTABLISHED
                                : pCall->m_bFlaggedFinish ? FINISH_FLAGGED
                                : pCall->m_bIncomingCall  ? FINISH_LOCAL_INCOMING
                                                          : FINISH_LOCAL_OUTGOING;
            setCallFinished(pCall, nReason, -1);
        }
    }
    else
        chASSERT_SAYS(kModule, false, "FALSE");
    return true;
}

bool QxsTalkManager::onTalkMessage(msgObject&)
{
    TalkAutoLock lock;
    return true;
}

bool QxsTalkManager::onClearPassedCall(msgObject& msg)
{
    TalkAutoLock lock;
    QxsCallHelper::freeCall((int)msg.wParam);
    return true;
}

// ---------------------------------------------------------------- call states

void QxsTalkManager::setCallConnecting(dataQxsCall* pCall)
{
    if (pCall->m_eCallStatus != CS_UNPLACED)
    {
        zizWarningMessage(kModule, __LINE__, "pCall->m_eCallStatus == CS_UNPLACED");
        return;
    }
    chTraceStack trace(9, "void QxsTalkManager::setCallConnecting(dataQxsCall *)", "(%d)", pCall->m_idCall);
    pCall->m_eCallStatus = CS_CONNECTING;
    postTalk(MSG_TALK_CONNECTING, pCall->m_idCall, pCall->m_idTransferredCall);
}

void QxsTalkManager::setCallRingback(dataQxsCall* pCall, bool bEarlyMedia)
{
    // The far end's sound before the answer, after a ringing without it.
    if (pCall->m_eCallStatus == CS_RINGBACK && bEarlyMedia && !pCall->m_bEarlyMedia)
    {
        pCall->m_bEarlyMedia = true;
        postTalk(MSG_TALK_RINGBACK, pCall->m_idCall, 1);
        return;
    }
    if (pCall->m_eCallStatus != CS_CONNECTING)
    {
        zizWarningMessage(kModule, __LINE__, "pCall->m_eCallStatus == CS_CONNECTING");
        return;
    }
    chTraceStack trace(9, "void QxsTalkManager::setCallRingback(dataQxsCall *)", "(%d)", pCall->m_idCall);
    pCall->m_eCallStatus = CS_RINGBACK;
    pCall->m_bEarlyMedia = bEarlyMedia;
    postTalk(MSG_TALK_RINGBACK, pCall->m_idCall, bEarlyMedia ? 1 : 0);
}

void QxsTalkManager::setCallEstabished(dataQxsCall* pCall)
{
    if (pCall->m_bCallEstablished)
        zizWarningMessage(kModule, __LINE__, "!pCall->m_bCallEstablished");
    else
    {
        chTraceStack trace(9, "void QxsTalkManager::setCallEstabished(dataQxsCall *)", "(%d)", pCall->m_idCall);
        pCall->m_bCallEstablished = true;
        pCall->m_eCallStatus = CS_TALKING;
        if (QxsCallHelper::getTalkStartTime() == 0)
        {
            if (QxsCallHelper::isSharing())
                zizWarningMessage(kModule, __LINE__, "!QxsCallHelper::isSharing()");
            if (QxsCallHelper::isTalkingDnd())
                zizWarningMessage(kModule, __LINE__, "!QxsCallHelper::isTalkingDnd()");
            QxsCallHelper::setTalkStartTime(zizGetTickCount());
        }
        postTalk(MSG_TALK_ESTABLISHED, pCall->m_idCall, pCall->m_bVideoOnlyUpdate ? 2 : 0);
    }
    postTalk(MSG_TALK_REMOTE_HOLD_CHANGED, pCall->m_idCall, pCall->m_bRemoteHold ? 1 : 0);
}

void QxsTalkManager::setShareEstabished(dataQxsCall* pCall)
{
    if (pCall->m_bShareEstablished)
    {
        zizWarningMessage(kModule, __LINE__, "!pCall->m_bShareEstablished");
        return;
    }
    if (!pCall->m_bCallEstablished || !pCall->supportShareStream())
        return;
    chTraceStack trace(9, "void QxsTalkManager::setShareEstabished(dataQxsCall *)", "(%d)", pCall->m_idCall);
    pCall->m_bShareEstablished = true;
    postTalk(MSG_TALK_DATA_STREAM_ESTABLISH, pCall->m_idCall, 0);
    if (pCall->isVideoTalking() && pCall->supportVideoStream() && QxsCallHelper::isSharing())
        pCall->requestToStartShareStreamAsSender();
}

void QxsTalkManager::setCallFinished(dataQxsCall* pCall, int nReason, int nFinishCode)
{
    if (pCall->m_eCallStatus == CS_FINISHED)
        zizWarningMessage(kModule, __LINE__, "pCall->m_eCallStatus != CS_FINISHED");
    else
    {
        const int id = pCall->m_idCall;
        chTraceStack trace(9, "void QxsTalkManager::setCallFinished(dataQxsCall *, int, int)", "(%d)", id);
        pCall->m_eCallStatus = CS_FINISHED;
        m_handlers.removeCallHandlerById(id);
        if (QxsCallHelper::countTalkingCalls() == 0 && QxsCallHelper::getTalkStartTime() != 0)
        {
            if (QxsCallHelper::isSharing())
                zizWarningMessage(kModule, __LINE__, "!QxsCallHelper::isSharing()");
            if (QxsCallHelper::isTalkingDnd())
                zizWarningMessage(kModule, __LINE__, "!QxsCallHelper::isTalkingDnd()");
            QxsCallHelper::setTalkStartTime(0);
        }
        if (pCall->m_streamShare.eState != MSS_CLOSED)
            onShareStreamClosed(pCall);
        QxsCallHelper::setCallPassed(id);
        const int32_t nCode = nFinishCode;
        getTalkThreadGroup().PostGroupMessageEx(MSG_TALK_FINISHED, id, nReason, sizeof(nCode), &nCode);
        chThreadSnap(hostTaskId()).MsgAsyncCall(this, static_cast<msgMethod>(&QxsTalkManager::onClearPassedCall),
                                  TALK_MSG_CLEAR_PASSED, id, 0, 0, nullptr, TALK_PASSED_CALL_KEEP_MS);
    }
    reloadSipAccountAfterCallFinished();
}

// ---------------------------------------------------------------- incoming calls

namespace
{
long long burstKey(const dataQxsAccount* pAccount)
{
    return (long long)pAccount->m_eProtocol << 32 | (uint32_t)pAccount->m_idAccount;
}
} // namespace

void QxsTalkManager::setupRefuseHook(int (*pMethod)(dataQxsAccount*))
{
    chASSERT_AT(kModule, m_pMethodCheckRefuse == NULL);
    m_pMethodCheckRefuse = pMethod;
}

void QxsTalkManager::setupAutoAnswerHook(bool (*pMethod)(dataCall*))
{
    chASSERT_AT(kModule, m_pMethodCheckAutoAnswer == NULL);
    m_pMethodCheckAutoAnswer = pMethod;
}

dataQxsCall* QxsTalkManager::openTransferCall(dataQxsAccount* pAccount, int idCall,
                                              const chConstStringT<char>& strUserName,
                                              const dataQxsCall* pTransferred)
{
    chASSERT_AT(kModule, pAccount != NULL && pTransferred != NULL);
    const int nReason = checkTransferRefused(pTransferred);
    if (nReason != 0)
    {
        zizModuleTrace(6, "I:TalkManager", "Transfer Call(%d) of call(%d) refused (%d).", idCall,
                       pTransferred->m_idCall, nReason);
        pAccount->voipRefuseCall(idCall, nReason);
        return nullptr;
    }
    dataQxsCall* pCall = QxsCallHelper::allocOutgoingCall(idCall);
    pCall->m_pAccount.setPointer(pAccount);
    pCall->m_strUserName = strUserName;
    pCall->m_idTransferredCall = pTransferred->m_idCall;
    // Accepting the stack's new call is what places its INVITE.
    if (!pAccount->voipAnswerCall(idCall))
    {
        zizModuleTrace(3, "E:TalkManager", "Transfer Call(%d) could not be placed.", idCall);
        QxsCallHelper::freeCall(idCall);
        return nullptr;
    }
    zizModuleTrace(6, "I:TalkManager", "Transfer Call(%d) of call(%d) placed on %s.", idCall,
                   pTransferred->m_idCall, pAccount->toTraceString().c_str());
    setCallConnecting(pCall);
    return pCall;
}

void QxsTalkManager::reportRefused(dataQxsAccount* pAccount, int nReason,
                                   const chConstStringT<char>& strUserName,
                                   const chConstStringT<char>& strDisplayName)
{
    postRefused(nReason, pAccount->m_eProtocol, strUserName, strDisplayName);
}

void QxsTalkManager::postRefused(int nReason, unsigned int uProtocol, const chConstStringT<char>& strUserName,
                                 const chConstStringT<char>& strDisplayName)
{
    chByteCollecter cmd(byteof(strUserName) + byteof(strDisplayName) + byteof(uProtocol));
    cmd << strUserName << strDisplayName << uProtocol;
    getTalkThreadGroup().PostGroupMessageEx(MSG_TALK_INCOMING_REFUSED, (uintptr_t)(intptr_t)nReason, 0,
                                            cmd.size(), cmd.data());
}

dataQxsCall* QxsTalkManager::openIncomingCall(dataQxsAccount* pAccount, int idCall,
                                              const chConstStringT<char>& strUserName,
                                              const chConstStringT<char>& strDisplayName)
{
    chASSERT_AT(kModule, pAccount != NULL);
    if (noteIncomingBurst(pAccount))
    {
        // Refused as busy and not reported to the user one by one: no row in the call log.
        zizModuleTrace(6, "I:TalkManager", "Incoming Call(%d) from %s refused: it came in a burst of calls",
                       idCall, pAccount->toTraceString().c_str());
        pAccount->voipRefuseCall(idCall, -94);
        return nullptr;
    }
    const int nReason = m_pMethodCheckRefuse(pAccount);
    if (nReason != 0)
    {
        zizModuleTrace(6, "I:TalkManager", "Incoming Call(%d) from %s refused (%d), caller %s.", idCall,
                       pAccount->toTraceString().c_str(), nReason, chReferenceStringT<char>(strUserName).c_str());
        pAccount->voipRefuseCall(idCall, nReason);
        incomingBurst& burst = m_mapBursts[burstKey(pAccount)];
        if (burst.listArrivals.size() > 1)
        {
            // Another call came within the last second: a burst may be starting.
            burst.listPending.push_back({burst.listArrivals.back(), nReason,
                                         (unsigned int)pAccount->m_eProtocol,
                                         chReferenceStringT<char>(strUserName).c_str(),
                                         chReferenceStringT<char>(strDisplayName).c_str()});
            if (!m_timerBurst.IsTimerRuning())
                m_timerBurst.SingleShot((int)kBurstMs, this,
                                        static_cast<msgMethod>(&QxsTalkManager::onBurstTimer));
        }
        else
            reportRefused(pAccount, nReason, strUserName, strDisplayName);
        return nullptr;
    }
    dataQxsCall* pCall = QxsCallHelper::allocIncomingCall(idCall, pAccount, strUserName);
    incomingBurst& burst = m_mapBursts[burstKey(pAccount)];
    burst.idRinging = idCall;
    burst.nRingingAt = burst.listArrivals.back();
    pAccount->voipRingbackCall(idCall, 180);
    if (m_pMethodCheckAutoAnswer(pCall))
    {
        pCall->answerCall();
        postTalk(MSG_TALK_AUTO_ANSWER, idCall, 0);
    }
    else
        postTalk(MSG_TALK_INCOMING, idCall, 0);
    zizModuleTrace(6, "I:TalkManager", "Incoming Call(%d) from %s.", idCall, pAccount->toTraceString().c_str());
    return pCall;
}

bool QxsTalkManager::noteIncomingBurst(dataQxsAccount* pAccount)
{
    const long long nNow = (long long)chTimer::GetTimeFromBoot_ms();
    incomingBurst& burst = m_mapBursts[burstKey(pAccount)];
    std::deque<long long>& list = burst.listArrivals;
    while (!list.empty() && nNow - list.front() >= kBurstMs)
        list.pop_front();
    list.push_back(nNow);
    if ((int)list.size() <= kBurstCalls)
        return false;
    if (burst.idRinging != 0 && nNow - burst.nRingingAt < kBurstMs)
    {
        // The call of the burst that rang ends with it, without a row in the call log.
        dataQxsCall* pRinging = QxsCallHelper::findCall(burst.idRinging);
        if (pRinging != nullptr && pRinging->m_eCallStatus == CS_RINGING)
        {
            zizModuleTrace(4, "W:TalkManager", "Incoming Call(%d) came first in a burst of calls: released",
                           burst.idRinging);
            pRinging->m_bInBurst = true;
            pRinging->refuseCall(-94);
        }
    }
    burst.idRinging = 0;
    // The calls refused just before it were its start, not anyone's calls.
    burst.listPending.clear();
    return true;
}

bool QxsTalkManager::onBurstTimer(msgObject&)
{
    const long long nNow = (long long)chTimer::GetTimeFromBoot_ms();
    long long nNext = -1;
    for (auto& [key, burst] : m_mapBursts)
    {
        std::deque<pendingRefusal>& list = burst.listPending;
        while (!list.empty() && nNow - list.front().nAt >= kBurstMs)
        {
            const pendingRefusal& r = list.front();
            postRefused(r.nReason, r.uProtocol, r.strUserName.c_str(), r.strDisplayName.c_str());
            list.pop_front();
        }
        if (!list.empty())
        {
            const long long nLeft = kBurstMs - (nNow - list.front().nAt);
            nNext = nNext < 0 ? nLeft : std::min(nNext, nLeft);
        }
    }
    if (nNext >= 0)
        m_timerBurst.SingleShot((int)std::max(1LL, nNext), this,
                                static_cast<msgMethod>(&QxsTalkManager::onBurstTimer));
    return true;
}

// ---------------------------------------------------------------- content streams

void QxsTalkManager::onShareStreamOpenedAsSender(dataQxsCall* pCall)
{
    chASSERT_AT(kModule, pCall != NULL);
    m_handlers.removeCallHandlerById(pCall->m_idCall);
    zizModuleTrace(7, "D:TalkManager", "on share opened as sender: %s", pCall->toTraceString().c_str());
    if (pCall->m_streamShare.eState != MSS_OPENED)
    {
        QxsCallHelper::setSharing(true);
        QxsCallHelper::setShareLocalContent(true);
        pCall->m_streamShare.eState = MSS_OPENING;
        pCall->m_bShareStreamAsSend = true;
    }
    pCall->notifyShareStreamStartedAsSender();
}

void QxsTalkManager::onShareStreamOpenedAsReceiver(dataQxsCall* pCall)
{
    chASSERT_AT(kModule, pCall != NULL);
    zizModuleTrace(7, "D:TalkManager", "on share opened as receiver: %s", pCall->toTraceString().c_str());
    if (!pCall->m_bShareStreamAsSend && pCall->m_streamShare.eState == MSS_OPENED)
    {
        zizModuleTrace(4, "W:TalkManager", "Unexpected share opened as receiver message.");
        return;
    }
    forEachLiveCall([pCall](dataQxsCall* p) {
        if (p == pCall)
            p->notifyShareStreamStartedAsReceiver();
        else if (p->isVideoTalking() && p->supportShareStream())
            p->requestToStartShareStreamAsSender();
    });
    QxsCallHelper::setShareLocalContent(false);
    QxsCallHelper::setSharing(true);
    if (pCall->m_bShareStreamAsSend)
        QxsCallHelper::setShareLocalHandle(0);
}

void QxsTalkManager::onShareStreamClosed(dataQxsCall* pCall)
{
    chASSERT_AT(kModule, pCall != NULL);
    zizModuleTrace(7, "D:TalkManager", "on share stream closed: %s", pCall->toTraceString().c_str());
    if (!QxsCallHelper::isSharing())
        return;
    if (pCall->m_bShareStreamAsSend)
    {
        pCall->m_streamShare.eState = MSS_CLOSEING;
        pCall->notifyShareStreamStopedAsSender();
        bool bOthersOpen = false;
        forEachLiveCall([&](dataQxsCall* p) { bOthersOpen = bOthersOpen || p->m_streamShare.eState != MSS_CLOSED; });
        if (bOthersOpen)
            return;
    }
    else if (pCall->m_streamShare.eState == MSS_OPENED)
    {
        forEachLiveCall([pCall](dataQxsCall* p) {
            if (p == pCall)
                return;
            p->requestToStopShareStreamAsSender();
            p->notifyShareStreamStopedAsSender();
        });
        // The call may already have left the live list (it is finishing).
        pCall->notifyShareStreamStopedAsReceiver();
    }
    else
    {
        // A closed report for a call that neither sends nor receives content:
        // the other calls keep their sharing.
        zizModuleTrace(4, "W:TalkManager", "Unexpected share closed on call %d.", pCall->m_idCall);
        return;
    }
    QxsCallHelper::setSharing(false);
    QxsCallHelper::setShareLocalContent(false);
}

// ---------------------------------------------------------------- network, volume, reloads

bool QxsTalkManager::onNetworkMessage(msgObject& msg)
{
    TalkAutoLock lock;
    if (msg.message == 0xb0004)
    {
        m_timerNetwork.KillTimer();
        m_timerNetwork.SingleShot(TALK_NETWORK_GRACE_MS, this, static_cast<msgMethod>(&QxsTalkManager::onNetworkBroken));
        return true;
    }
    if (msg.message == 0xb0003)
    {
        if (m_timerNetwork.IsTimerRuning())
            m_timerNetwork.KillTimer();
        return true;
    }
    return false;
}

bool QxsTalkManager::onNetworkBroken(msgObject&)
{
    TalkAutoLock lock;
    zizModuleTrace(6, "I:TalkManager", "onNetworkBroken:hang up all calls.");
    QxsCallHelper::hangupAllCalls();
    return true;
}

bool QxsTalkManager::onVolumeMessage(msgObject& msg)
{
    if (msg.message != 0xd0101)
        return false;
    TalkAutoLock lock;
    const bool bMute = msg.wParam != 0;
    forEachLiveCall([bMute](dataQxsCall* p) {
        const auto& list = p->m_streamAudio.listLocalCodec;
        if (list.empty() || list.front().codecType == VOIP_AC_UNKNOWN || !p->m_pAccount.hasData())
            return;
        p->ownerAccount()->voipLocalMute(p->m_idCall, bMute);
        zizModuleTrace(6, "I:TalkManager", "send to voip mute event, --->callid[%d], mute[%ld]", p->m_idCall,
                       (long)bMute);
    });
    return true;
}

void QxsTalkManager::onSipAccountReload(int nIndex)
{
    if (QxsCallHelper::countTalkingCalls() == 0)
    {
        std::erase(m_listReloadAccount, nIndex);
        sip_config_change(nullptr, 3, nIndex);
        return;
    }
    if (std::find(m_listReloadAccount.begin(), m_listReloadAccount.end(), nIndex) == m_listReloadAccount.end())
        m_listReloadAccount.push_back(nIndex);
}

void QxsTalkManager::reloadSipAccountAfterCallFinished()
{
    if (QxsCallHelper::countTalkingCalls() > 0)
        return;
    for (int nIndex : m_listReloadAccount)
        sip_config_change(nullptr, 3, nIndex);
    m_listReloadAccount.clear();
}
