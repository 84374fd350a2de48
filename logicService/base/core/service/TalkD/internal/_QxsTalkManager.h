#pragma once
// The call manager of TalkD: call records (QxsCallHelper), the TalkD command
// channel, the states of a call with their "talkGroup" messages, incoming
// calls and the reactions to content streams, network loss, microphone mute
// and SIP account reloads.

#include <memory>
#include <vector>

#include "_QxsAccountManager.h"
#include "_TalkData.h"
#include "_chByteCollecter.h"
#include "_chMsgGroup.h"
#include "_chThreadSnap.h"
#include "_chThreadTimer.h"

// "talkGroup": wParam is the call id unless said otherwise.
enum
{
    MSG_TALK_CALL_NEW = 0x301001,
    MSG_TALK_CONNECTING = 0x301002, // lParam: the call a transfer replaces, or 0
    MSG_TALK_RINGBACK = 0x301003,   // lParam 1: the far end's early media plays
    MSG_TALK_ESTABLISHED = 0x301004,
    MSG_TALK_FINISHED = 0x301005,
    MSG_TALK_INCOMING = 0x301006,
    MSG_TALK_REMOTE_HOLD_CHANGED = 0x301007,
    MSG_TALK_FAR_MUTE_CHANGED = 0x301008,
    MSG_TALK_CALL_DELETED = 0x30100a,
    MSG_TALK_AUTO_ANSWER = 0x30100c,
    MSG_TALK_CALL_STREAM_UPDATE = 0x30100d,
    MSG_TALK_MULTI_CALL = 0x301101,
    MSG_TALK_INCOMING_REFUSED = 0x301103,
    MSG_TALK_DND_CHANGED = 0x301104,
    MSG_TALK_DISPLAY_NAME_CHANGED = 0x301105,
    MSG_TALK_DATA_STREAM_STARTED = 0x301201,
    MSG_TALK_DATA_STREAM_RESTARTED = 0x301202,
    MSG_TALK_DATA_STREAM_STOPPED = 0x301203,
    MSG_TALK_DATA_STREAM_DIRECTION_CHANGE = 0x301204,
    MSG_TALK_DATA_STREAM_ESTABLISH = 0x301205,
    MSG_TALK_DATA_STREAM_UPDATE = 0x301206,
    MSG_TALK_DATA_SOURCE_UPDATE = 0x301207,
    MSG_TALK_SHARE_AS_SOURCE_START = 0x301208,
    MSG_TALK_SHARE_AS_SOURCE_STOP = 0x301209,
    MSG_TALK_MEDIA_KEY_FRAME_SEND = 0x301301,
    MSG_TALK_MEDIA_BITRATE_CONTROL = 0x301302,
    MSG_TALK_CAMERA_MOVE_START = 0x301401,
    MSG_TALK_CAMERA_MOVE_STOP = 0x301402,
    MSG_TALK_CAMERA_ZOOM_START = 0x301403,
    MSG_TALK_CAMERA_ZOOM_STOP = 0x301404,
    MSG_TALK_CAMERA_PRESET_ACTIVATE = 0x301405,
    MSG_TALK_CAMERA_PRESET_STORE = 0x301406,
    MSG_TALK_CODEC_LIST_UPDATE = 0x301501,
};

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
};

int talkSyncCall(chByteCollecter& cmd);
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
};
