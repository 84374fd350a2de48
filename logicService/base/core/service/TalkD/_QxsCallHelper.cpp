// Call records, their classification, the global call state and the
// content-stream state machine of each call.
#include "_QxsTalkManager.h"

#include "NetworkData.h"
#include "zizTrace.h"

namespace
{
const char* const kModule = "TalkD/_QxsCallHelper";

TalkDataManager* talkData()
{
    return uCTalkDataHelper::getInstance()->manager();
}

bool postTalk(unsigned int uId, uintptr_t wParam, intptr_t lParam)
{
    return getTalkThreadGroup().PostGroupMessage(uId, wParam, lParam);
}

typedef chObjList_global<share_data<dataQxsCall>, uCTalkDataHelper> callList;

// The first call of that id in the list, with its position.
bool findIn(const callList& list, int id, callList::iterator* pPosition, dataQxsCall** ppCall)
{
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        dataQxsCall* p = (*it).data();
        if (p->m_idCall == id)
        {
            if (pPosition != nullptr)
                *pPosition = it;
            *ppCall = p;
            return true;
        }
    }
    return false;
}

dataQxsCall* newCall(int id)
{
    assertTalkLockHeld();
    dataQxsCall* pCall = uCTalkDataHelper::dataNew<dataQxsCall>();
    pCall->m_idCall = id;
    pCall->m_timeBornTick = timeGetLocalTime();
    talkData()->m_listCall.alloc_push_back()->setPointer(pCall);
    return pCall;
}
} // namespace

// ---------------------------------------------------------------- records

dataQxsCall* QxsCallHelper::allocOutgoingCall(int id)
{
    dataQxsCall* pCall = newCall(id);
    pCall->m_bIncomingCall = false;
    pCall->m_eCallStatus = CS_UNPLACED;
    postTalk(MSG_TALK_CALL_NEW, id, 0);
    return pCall;
}

dataQxsCall* QxsCallHelper::allocIncomingCall(int id, dataQxsAccount* pAccount,
                                              const chConstStringT<char>& strUserName)
{
    dataQxsCall* pCall = newCall(id);
    pCall->m_pAccount.setPointer(pAccount);
    pCall->m_bIncomingCall = true;
    pCall->m_eCallStatus = CS_RINGING;
    pCall->m_strUserName = strUserName;
    postTalk(MSG_TALK_CALL_NEW, id, 0);
    return pCall;
}

void QxsCallHelper::setCallPassed(int id)
{
    assertTalkLockHeld();
    callList::iterator it;
    dataQxsCall* pCall = nullptr;
    if (!findIn(talkData()->m_listCall, id, &it, &pCall))
        return;
    it.remove();
    talkData()->m_listPassedCall.alloc_push_back()->setPointer(pCall);
}

void QxsCallHelper::freeCall(int id)
{
    assertTalkLockHeld();
    callList::iterator it;
    dataQxsCall* pCall = nullptr;
    if (!findIn(talkData()->m_listPassedCall, id, &it, &pCall))
        return;
    zizModuleTrace(7, "D:TalkManager", "remove passed %s", pCall->toTraceString().c_str());
    it.remove();
    deleteCall(pCall);
}

bool QxsCallHelper::deleteCall(dataQxsCall* pCall)
{
    const int id = pCall->m_idCall;
    // A handler must not outlive its call: its pointer would name the next
    // record made at that place.
    if (QxsTalkManager::hasInstance())
        QxsTalkManager::getInstance()->handlers().removeCallHandlerById(id);
    uCTalkDataHelper::dataDelete(pCall);
    return postTalk(MSG_TALK_CALL_DELETED, id, 0);
}

void QxsCallHelper::clearGhostCalls()
{
    TalkAutoLock lock;
    for (callList* pList : {&talkData()->m_listCall, &talkData()->m_listPassedCall})
    {
        while (!pList->empty())
        {
            dataQxsCall* pCall = pList->front().data();
            pList->pop_front();
            zizModuleTrace(7, "D:TalkManager", "remove %s", pCall->toTraceString().c_str());
            if (pCall->m_eCallStatus != CS_FINISHED)
                postTalk(MSG_TALK_FINISHED, pCall->m_idCall, FINISH_GHOST);
            deleteCall(pCall);
        }
    }
}

dataQxsCall* QxsCallHelper::findCall(int id)
{
    assertTalkLockHeld();
    dataQxsCall* pCall = nullptr;
    return findIn(talkData()->m_listCall, id, nullptr, &pCall) ? pCall : nullptr;
}

dataQxsCall* QxsCallHelper::findPassedCall(int id)
{
    assertTalkLockHeld();
    dataQxsCall* pCall = nullptr;
    return findIn(talkData()->m_listPassedCall, id, nullptr, &pCall) ? pCall : nullptr;
}

dataQxsCall* QxsCallHelper::findCallByStackId(int idStack)
{
    dataQxsCall* pFound = nullptr;
    forEachLiveCall([&](dataQxsCall* p) {
        if (pFound == nullptr && p->stackCallId() == idStack)
            pFound = p;
    });
    return pFound;
}

int QxsCallHelper::toStackCallId(int id)
{
    const dataQxsCall* p = findCall(id);
    return p != nullptr ? p->stackCallId() : id;
}

std::vector<int> QxsCallHelper::getCallIdList()
{
    std::vector<int> list;
    forEachLiveCall([&](dataQxsCall* p) { list.push_back(p->m_idCall); });
    return list;
}

// ---------------------------------------------------------------- classification

int QxsCallHelper::countTalkingCalls()
{
    int n = 0;
    forEachLiveCall([&](dataQxsCall* p) { n += p->isTalking() ? 1 : 0; });
    return n;
}

int QxsCallHelper::countVideoTalkingCalls()
{
    int n = 0;
    forEachLiveCall([&](dataQxsCall* p) { n += p->isVideoTalking() ? 1 : 0; });
    return n;
}

bool QxsCallHelper::supportShareStream()
{
    bool b = false;
    forEachLiveCall([&](dataQxsCall* p) { b = b || p->supportShareStream(); });
    return b;
}

bool QxsCallHelper::isInOutgoingStatus()
{
    bool b = false;
    forEachLiveCall([&](dataQxsCall* p) {
        b = b || p->m_eCallStatus == CS_UNPLACED || p->m_eCallStatus == CS_CONNECTING ||
            p->m_eCallStatus == CS_RINGBACK;
    });
    return b;
}

bool QxsCallHelper::isInIncomingStatus()
{
    bool b = false;
    forEachLiveCall([&](dataQxsCall* p) { b = b || p->m_eCallStatus == CS_RINGING; });
    return b;
}

bool QxsCallHelper::isHasCall()
{
    return isInOutgoingStatus() || isInIncomingStatus() || countTalkingCalls() > 0;
}

void QxsCallHelper::hangupAllCalls()
{
    // hangupCall posts the finish to TalkD; the list does not change here.
    forEachLiveCall([](dataQxsCall* p) { p->hangupCall(TALK_CODE_HANGUP); });
}

void QxsCallHelper::setTalkingDnd(bool b)
{
    if (global()->m_bTalkingDnd == b)
        return;
    postTalk(MSG_TALK_DND_CHANGED, b ? 1 : 0, 0);
    global()->m_bTalkingDnd = b;
}

// ---------------------------------------------------------------- sharing across calls

bool QxsCallHelper::startShareLocalContent(unsigned long hHandle)
{
    if (isSharing())
        zizWarningMessage(kModule, __LINE__, "!QxsCallHelper::isSharing()");
    int nCount = 0;
    forEachLiveCall([&](dataQxsCall* p) {
        if (p->isVideoTalking() && p->supportShareStream())
        {
            p->requestToStartShareStreamAsSender();
            ++nCount;
        }
    });
    if (nCount == 0)
        return false;
    setSharing(true);
    setShareLocalContent(true);
    setShareLocalHandle(hHandle);
    return true;
}

void QxsCallHelper::stopShareLocalContent()
{
    if (!isShareLocalContent())
        return;
    if (!isSharing())
        zizWarningMessage(kModule, __LINE__, "QxsCallHelper::isSharing()");
    setSharing(false);
    setShareLocalContent(false);
    setShareLocalHandle(0);
    forEachLiveCall([](dataQxsCall* p) {
        if (p->m_streamShare.eState == MSS_CLOSED)
            return;
        if (p->m_bShareStreamAsSend)
            p->requestToStopShareStreamAsSender();
        else
            zizModuleTrace(4, "W:TalkManager", "Unexcepted condition for stop share receiver.");
        p->notifyShareStreamStopedAsSender();
    });
}

bool QxsCallHelper::updateShareLocalContent(unsigned long hHandle)
{
    setShareLocalHandle(hHandle);
    forEachLiveCall([](dataQxsCall* p) {
        if (p->m_streamShare.eState != MSS_OPENED)
            return;
        if (p->m_bShareStreamAsSend)
            p->notifyShareSourceUpdateAsSender();
        else
            zizModuleTrace(4, "W:TalkManager", "Unexcepted condition for update share source on share unopened.");
    });
    return true;
}

bool QxsCallHelper::startShareFromRecv2Send(unsigned long hHandle)
{
    setSharing(true);
    setShareLocalContent(true);
    setShareLocalHandle(hHandle);
    dataQxsCall* pFound = nullptr;
    forEachLiveCall([&](dataQxsCall* p) {
        if (pFound == nullptr && p->m_streamShare.eState == MSS_OPENED && !p->m_bShareStreamAsSend)
            pFound = p;
    });
    if (pFound != nullptr)
    {
        pFound->requestToStopShareStreamAsSender();
        pFound->requestToStartShareStreamAsSender();
    }
    return true;
}

namespace
{
dataQxsCall* firstVideoTalkingCall()
{
    dataQxsCall* pFound = nullptr;
    forEachLiveCall([&](dataQxsCall* p) {
        if (pFound == nullptr && p->isVideoTalking())
            pFound = p;
    });
    return pFound;
}
} // namespace

bool QxsCallHelper::startShareAsSource(unsigned long hHandle)
{
    dataQxsCall* pCall = firstVideoTalkingCall();
    if (pCall == nullptr)
        return false;
    setShareAsSource(true);
    return postTalk(MSG_TALK_SHARE_AS_SOURCE_START, pCall->m_idCall, (intptr_t)hHandle);
}

void QxsCallHelper::stopShareAsSource()
{
    if (!isShareAsSource())
        return;
    dataQxsCall* pCall = firstVideoTalkingCall();
    setShareAsSource(false);
    postTalk(MSG_TALK_SHARE_AS_SOURCE_STOP, pCall != nullptr ? pCall->m_idCall : 0, 0);
}

// ---------------------------------------------------------------- per call

int dataQxsCall::getProtocol() const
{
    const dataQxsAccount* p = m_pAccount.data();
    return p != nullptr ? (int)p->m_eProtocol : 0;
}

dataQxsAccount* dataQxsCall::ownerAccount() const
{
    dataQxsAccount* pAccount = m_pAccount.data();
    chASSERT_AT(kModule, pAccount != NULL);
    return pAccount;
}

bool dataQxsCall::answerCall()
{
    return ownerAccount()->voipAnswerCall(m_idCall);
}

void dataQxsCall::hangupCall(int nCode)
{
    m_bLocalHangup = true;
    if (dataQxsAccount* pAccount = m_pAccount.data())
        pAccount->voipHangupCall(m_idCall, nCode);
    talkAsyncCall(TALK_CMD_FINISH_CALL, m_idCall, 0, 0, nullptr);
}

void dataQxsCall::refuseCall(int nReason)
{
    m_bLocalHangup = true;
    ownerAccount()->voipRefuseCall(m_idCall, nReason);
    talkAsyncCall(TALK_CMD_FINISH_CALL, m_idCall, 0, 0, nullptr);
}

int dataQxsCall::sendDTMF(char cDigit)
{
    return ownerAccount()->voipSendDtmf(m_idCall, cDigit);
}

namespace
{
void traceShare(const char* lpszWhat, const dataQxsCall* p)
{
    zizModuleTrace(7, "D:TalkManager", "%s: id=%d bSender=%d eSta=%d", lpszWhat, p->m_idCall,
                   p->m_bShareStreamAsSend ? 1 : 0, (int)p->m_streamShare.eState);
}
void infoShare(const char* lpszText)
{
    zizModuleTrace(6, "I:TalkManager", "%s", lpszText);
}
void warnShare(const char* lpszText)
{
    zizModuleTrace(4, "W:TalkManager", "%s", lpszText);
}
bool isOpeningOrOpened(MediaStreamStateE e)
{
    return e == MSS_OPENING || e == MSS_OPENED;
}
} // namespace

void dataQxsCall::requestToStartShareStreamAsSender()
{
    traceShare("Request to start share as sender", this);
    MediaStreamStateE& eState = m_streamShare.eState;
    if (m_bShareStreamAsSend && isOpeningOrOpened(eState))
    {
        infoShare("Ignor start share request on started sender.");
        return;
    }
    if (!m_bShareStreamAsSend && eState == MSS_OPENED)
    {
        postTalk(MSG_TALK_DATA_STREAM_STOPPED, m_idCall, 0);
        if (ownerAccount()->m_eProtocol == PROTOCOL_H323)
            ownerAccount()->voipStopShareStream(m_idCall);
    }
    // The request is recorded before it goes out: the stack's answer may be
    // handled on TalkD's thread while this one waits for the command, and
    // must find the stream opening.
    eState = MSS_OPENING;
    m_bShareStreamAsSend = true;
    ownerAccount()->voipStartShareStream(m_idCall);
}

void dataQxsCall::notifyShareStreamStartedAsSender()
{
    traceShare("Notify share started as sender", this);
    MediaStreamStateE& eState = m_streamShare.eState;
    if (!m_bShareStreamAsSend)
        warnShare("Unexpected notify of share starded as sender on receiver.");
    else if (eState == MSS_OPENING)
    {
        eState = MSS_OPENED;
        postTalk(MSG_TALK_DATA_STREAM_STARTED, m_idCall, 1);
    }
    else if (eState == MSS_OPENED)
        postTalk(MSG_TALK_DATA_STREAM_RESTARTED, m_idCall, 1);
    else
        warnShare("Unexpected notify of share starded as sender on closing.");
}

void dataQxsCall::requestToStopShareStreamAsSender()
{
    traceShare("Request to stop share as sender", this);
    if (!m_bShareStreamAsSend)
        warnShare("Unexceped request on stop share as sender.");
    else if (isOpeningOrOpened(m_streamShare.eState))
    {
        // Closing before the request goes out, as when starting.
        m_streamShare.eState = MSS_CLOSEING;
        ownerAccount()->voipStopShareStream(m_idCall);
    }
    else
        infoShare("Ingor stop share request on stoped sender.");
}

void dataQxsCall::notifyShareStreamStopedAsSender()
{
    traceShare("Notify share stoped as sender", this);
    MediaStreamStateE& eState = m_streamShare.eState;
    if (!m_bShareStreamAsSend)
        warnShare("Unexceped notify on share stoped as sender on receiver.");
    else if (eState == MSS_CLOSEING)
    {
        eState = MSS_CLOSED;
        m_bShareStreamAsSend = false;
        postTalk(MSG_TALK_DATA_STREAM_STOPPED, m_idCall, 1);
    }
    else if (eState == MSS_CLOSED)
        infoShare("Ignor notify of share stoped as sender.");
    else
        warnShare("Unexpected notify of share stoped as sender on openning.");
}

void dataQxsCall::notifyShareStreamStartedAsReceiver()
{
    traceShare("Notify share started as receiver", this);
    MediaStreamStateE& eState = m_streamShare.eState;
    if (m_bShareStreamAsSend && isOpeningOrOpened(eState))
    {
        m_bShareStreamAsSend = false;
        eState = MSS_OPENED;
        postTalk(MSG_TALK_DATA_STREAM_DIRECTION_CHANGE, m_idCall, 0);
    }
    else if (!m_bShareStreamAsSend && eState == MSS_OPENED)
        infoShare("Ignor notify of share started as receiver.");
    else
    {
        m_bShareStreamAsSend = false;
        eState = MSS_OPENED;
        postTalk(MSG_TALK_DATA_STREAM_STARTED, m_idCall, 0);
    }
}

void dataQxsCall::notifyShareStreamStopedAsReceiver()
{
    traceShare("Notify share stoped as receiver", this);
    if (m_bShareStreamAsSend)
        warnShare("Unexceped request on stop share as sender.");
    else if (m_streamShare.eState == MSS_OPENED)
    {
        m_streamShare.eState = MSS_CLOSED;
        postTalk(MSG_TALK_DATA_STREAM_STOPPED, m_idCall, 0);
    }
    else
        infoShare("Ignor notify of share stoped as receiver.");
}

void dataQxsCall::notifyShareSourceUpdateAsSender()
{
    traceShare("Notify share source update", this);
    if (!m_bShareStreamAsSend)
        warnShare("Unexceped notify on share source update as sender on receiver.");
    else if (m_streamShare.eState == MSS_OPENED)
        postTalk(MSG_TALK_DATA_SOURCE_UPDATE, m_idCall, 0);
    else
        warnShare("Unexpected notify of share source update as sender on unopened.");
}
