#pragma once
// The call manager of TalkD: call records (QxsCallHelper), the TalkD command
// channel, the states of a call with their "talkGroup" messages, incoming
// calls and the reactions to content streams, network loss, microphone mute
// and SIP account reloads.

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CoreMessages.h"
#include "_QxsAccountManager.h"
#include "_TalkData.h"
#include "_chByteCollecter.h"
#include "_chMsgGroup.h"
#include "_chThreadSnap.h"
#include "_chThreadTimer.h"

// Commands on the TalkD listener.
enum
{
    TALK_CMD_PLACE_CALL = 0x90001,
    TALK_CMD_FINISH_CALL = 0x90002,
    TALK_CMD_VEXO = 0x90003,
    TALK_MSG_CLEAR_PASSED = 0x8000,
};

// Finish reasons (lParam of MSG_TALK_FINISHED).
enum
{
    FINISH_ESTABLISHED = 0,
    FINISH_FAILED = 1,
    FINISH_LOCAL_INCOMING = 2,
    FINISH_LOCAL_OUTGOING = 3,
    FINISH_FLAGGED = 4,
    FINISH_NO_PROTOCOL = 6,
    FINISH_NO_ACCOUNT = 7,
    FINISH_GHOST = 8,
};

enum
{
    TALK_PASSED_CALL_KEEP_MS = 30000,
    TALK_NETWORK_GRACE_MS = 5000,
    TALK_CODE_HANGUP = 487,
    TALK_CODE_REFUSE = 486,
    // Hung up because the call's media could not start (the BYE says why).
    TALK_CODE_MEDIA_FAILED = 1,
    TALK_CODE_MEDIA_NO_ENCRYPTION = 2,
};

// Runs a command on the TalkD thread and waits for its result (-1 when
// TalkD is not running or a deadline of the calling thread ran out first).
int talkSyncCall(chByteCollecter& cmd);
// While one lives, the calling thread's talkSyncCall waits at most until
// it ends; nested deadlines keep the earliest.
class TalkSyncDeadline
{
public:
    explicit TalkSyncDeadline(int nMilliseconds);
    ~TalkSyncDeadline();
    TalkSyncDeadline(const TalkSyncDeadline&) = delete;
    TalkSyncDeadline& operator=(const TalkSyncDeadline&) = delete;
    // True once a wait of this thread on TalkD was cut short by a deadline.
    bool cutShort() const;

private:
    uint64_t m_uPrevious;
    bool m_bPreviousCut;
};
// How long an answer waits for TalkD (5 s; the tests shorten it).
int talkAnswerDeadlineMs();
void talkSetAnswerDeadlineMs(int nMilliseconds);
bool talkAsyncCall(unsigned int uId, unsigned long wParam, long lParam, int nSize, const void* pData);
chThreadSnap& getTalkDThread();
chThreadGroupSnap& getTalkThreadGroup();
chThreadGroupSnap& getUtilThreadGroup();

class QxsCallHelper
{
public:
    static dataQxsCall* allocOutgoingCall(int id);
    static dataQxsCall* allocIncomingCall(int id, dataQxsAccount* pAccount,
                                          const chConstStringT<char>& strUserName);
    static void setCallPassed(int id);
    static void freeCall(int id);
    static bool deleteCall(dataQxsCall* pCall);
    static void clearGhostCalls();
    static dataQxsCall* findCall(int id);
    static dataQxsCall* findPassedCall(int id);
    // The live call the stack knows by that id (its own id or a retry's).
    static dataQxsCall* findCallByStackId(int idStack);
    // The id to hand the stack for the live call of that id.
    static int toStackCallId(int id);
    static dataQxsCall* dialUrl(const chConstStringT<char>& strUrl, bool bVideo, int nBandwidth);
    static std::vector<int> getCallIdList();

    static int countTalkingCalls();
    static int countVideoTalkingCalls();
    static bool supportShareStream();
    static bool isInOutgoingStatus();
    static bool isInIncomingStatus();
    static bool isHasCall();
    static void hangupAllCalls();

    static bool isSipServiceAvailable() { return global()->m_bSipServiceAvailable; }
    static void setSipServiceAvailable(bool b) { global()->m_bSipServiceAvailable = b; }
    static bool isH323ServiceAvailable() { return global()->m_bH323ServiceAvailable; }
    static void setH323ServiceAvailable(bool b) { global()->m_bH323ServiceAvailable = b; }
    static bool isTalkingDnd() { return global()->m_bTalkingDnd; }
    static void setTalkingDnd(bool b);
    static unsigned long long getTalkStartTime() { return global()->m_nTalkStartTime; }
    static void setTalkStartTime(unsigned long long n) { global()->m_nTalkStartTime = n; }
    static bool isSharing() { return global()->m_bSharing; }
    static void setSharing(bool b) { global()->m_bSharing = b; }
    static bool isShareLocalContent() { return global()->m_bShareLocalContent; }
    static void setShareLocalContent(bool b) { global()->m_bShareLocalContent = b; }
    static unsigned long getShareLocalHandle() { return (unsigned long)global()->m_hShareLocalHandle; }
    static void setShareLocalHandle(unsigned long h) { global()->m_hShareLocalHandle = h; }
    static bool isShareAsSource() { return global()->m_bShareAsSource; }
    static void setShareAsSource(bool b) { global()->m_bShareAsSource = b; }

    static bool startShareLocalContent(unsigned long hHandle);
    static bool updateShareLocalContent(unsigned long hHandle);
    static void stopShareLocalContent();
    static bool startShareFromRecv2Send(unsigned long hHandle);
    static bool startShareAsSource(unsigned long hHandle);
    static void stopShareAsSource();

private:
    static QxsGlobalData* global() { return QxsGlobalData::getInstance(); }
};

// Walks the live calls in list order; the callback may not change the list.
template <class Fn> void forEachLiveCall(Fn fn)
{
    assertTalkLockHeld();
    const auto& list = uCTalkDataHelper::getInstance()->manager()->m_listCall;
    for (auto it = list.begin(); it.hasData(); ++it)
        fn((*it).data());
}

class QxsCallHandler : public chMessageHandler
{
public:
    virtual ~QxsCallHandler() {}
    dataQxsCall* m_pCall = nullptr;
};

class QxsCallHandlerManger
{
public:
    QxsCallHandler* findCallHandlerById(int id) const;
    void removeCallHandlerById(int id);
    template <class T> T* getCallHandlerById(dataQxsCall* pCall)
    {
        if (T* pFound = dynamic_cast<T*>(findCallHandlerById(pCall->m_idCall)))
            return pFound;
        auto pNew = std::make_unique<T>();
        pNew->m_pCall = pCall;
        T* p = pNew.get();
        m_listHandler.push_back(std::move(pNew));
        return p;
    }

private:
    std::vector<std::unique_ptr<QxsCallHandler>> m_listHandler;
};

class QxsReopenShareStreamHandler : public QxsCallHandler
{
public:
    void DealyToReopenShareStream();
    bool onReopenShareStream(msgObject& msg);

private:
    chThreadTimer m_timer;
};

class QxsTalkManager : public chMessageHandler
{
public:
    static QxsTalkManager* getInstance();
    static void releaseInstance();
    static bool hasInstance();

    bool onTalkCommand(msgObject& msg);
    bool onTalkMessage(msgObject& msg);
    bool onClearPassedCall(msgObject& msg);
    bool onNetworkMessage(msgObject& msg);
    bool onNetworkBroken(msgObject& msg);
    bool onVolumeMessage(msgObject& msg);

    void setCallConnecting(dataQxsCall* pCall);
    // bEarlyMedia: the far end answered the offer before the call (its
    // audio stream is set); MSG_TALK_RINGBACK then carries lParam 1, also
    // when it comes after a ringing without it.
    void setCallRingback(dataQxsCall* pCall, bool bEarlyMedia = false);
    void setCallEstabished(dataQxsCall* pCall);
    void setShareEstabished(dataQxsCall* pCall);
    void setCallFinished(dataQxsCall* pCall, int nReason, int nFinishCode);

    // A call the user does not get to answer (refused for nReason): reported to
    // "talkGroup" (MSG_TALK_INCOMING_REFUSED), which makes it a missed call. The
    // reason of one that the signalling stack refused or released before it
    // was ever offered is kRefusedByStack.
    static constexpr int kRefusedByStack = -91;
    void reportRefused(dataQxsAccount* pAccount, int nReason, const chConstStringT<char>& strUserName,
                       const chConstStringT<char>& strDisplayName);
    // A call the user is asked about.
    dataQxsCall* openIncomingCall(dataQxsAccount* pAccount, int idCall,
                                  const chConstStringT<char>& strUserName,
                                  const chConstStringT<char>& strDisplayName);
    // The call the peer of pTransferred asks us to place instead (a transfer):
    // placed at once as an outgoing call in its place, connecting with
    // MSG_TALK_CONNECTING whose lParam names pTransferred. Refused (603 to the
    // stack, nullptr) only when another call is being placed or rings, or no
    // room is left.
    dataQxsCall* openTransferCall(dataQxsAccount* pAccount, int idCall,
                                  const chConstStringT<char>& strUserName, const dataQxsCall* pTransferred);
    void setupRefuseHook(int (*pMethod)(dataQxsAccount*));
    void setupAutoAnswerHook(bool (*pMethod)(dataCall*));
    void onShareStreamOpenedAsSender(dataQxsCall* pCall);
    void onShareStreamOpenedAsReceiver(dataQxsCall* pCall);
    void onShareStreamClosed(dataQxsCall* pCall);
    void onSipAccountReload(int nIndex);
    void reloadSipAccountAfterCallFinished();

    // The stack commands run on TalkD (command 0x90003).
    static int processVexoCommand(void* pData, int nSize);

    QxsCallHandlerManger& handlers() { return m_handlers; }
    bool isNetworkTimerRunning() { return m_timerNetwork.IsTimerRuning(); }

private:
    QxsTalkManager();
    ~QxsTalkManager();

    QxsCallHandlerManger m_handlers;
    chThreadTimer m_timerNetwork;
    int (*m_pMethodCheckRefuse)(dataQxsAccount*) = nullptr;
    bool (*m_pMethodCheckAutoAnswer)(dataCall*) = nullptr;
    std::vector<int> m_listReloadAccount;

    // Incoming calls that come faster than a person could answer them: more than
    // kBurstCalls within kBurstMs through one account. Such a burst is no one's call:
    // its calls are refused busy and left out of the call log, and the one of them that
    // rang (it came first) ends with it; a call that rang before the burst began is
    // left alone. The burst is over when a second passes without such a rate.
    // A call refused while another came within the last kBurstMs may be the
    // start of a burst: its report waits kBurstMs and is dropped when the burst
    // comes, so a burst leaves no rows however its calls are spaced when they
    // reach this thread (a busy machine delivers a burst in runs, each of which
    // would otherwise leave its first calls behind).
    static constexpr int kBurstCalls = 4;
    static constexpr long long kBurstMs = 1000;
    struct pendingRefusal
    {
        long long nAt;
        int nReason;
        unsigned int uProtocol;
        std::string strUserName, strDisplayName;
    };
    struct incomingBurst
    {
        std::deque<long long> listArrivals; // within the last kBurstMs, oldest first
        int idRinging = 0;                  // the call that rang of these, if any
        long long nRingingAt = 0;
        std::deque<pendingRefusal> listPending; // refusals not yet reported, oldest first
    };
    std::map<long long, incomingBurst> m_mapBursts; // by protocol and account
    chThreadTimer m_timerBurst;
    // Counts a new incoming call in its account's arrivals; true when it belongs to a burst.
    bool noteIncomingBurst(dataQxsAccount* pAccount);
    // Reports the refusals that waited kBurstMs without a burst; runs again while any wait.
    bool onBurstTimer(msgObject& msg);
    void postRefused(int nReason, unsigned int uProtocol, const chConstStringT<char>& strUserName,
                     const chConstStringT<char>& strDisplayName);
};
