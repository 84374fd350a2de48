#pragma once
// The talk data: the records of all calls and accounts, the global call state
// and the address of the TalkD command listener, kept in one named 1 MiB
// region ("ipc_talkData") behind the talk-data lock. Everything inside the
// region names other things inside it by self-relative offsets, so the region
// may sit at any address.
//
// Every access happens with TalkMutex held (normally a TalkAutoLock on the
// stack). The lock is re-entrant per thread; a thread that must wait for TalkD
// gives it up completely with Release() and takes it back with ReLock().

#include <stdint.h>

#include "_chAlloc.h"
#include "_chBaseClass.h"
#include "_chList.h"
#include "_chMsgObject.h"
#include "_chThread.h"
#include "_chNamedLock.h"
#include "_chNamedMemory.h"
#include "_chPoolString.h"
#include "_chString.h"
#include "_chTime.h"

#include "TalkRecords.h"

#define nameTalkDataObject "ipc_talkData"

enum
{
    talkDataRegionSize = 0x100000,
    talkDataVersion = 1000,
};

// ---------------------------------------------------------------- the lock

class CAPABILITY("mutex") TalkMutex : public chThreadLock<chMutex>
{
public:
    // Gives the lock up however deeply this thread holds it; returns the count
    // to hand to ReLock (0 when this thread did not hold it). Callers may or
    // may not hold the lock, and the pair leaves it as it found it, so the
    // thread-safety check sees neither.
    int Release();
    // Takes the lock back with the count Release returned (nothing for n < 1).
    void ReLock(int n);
};

// The talk-data lock of this process.
TalkMutex& talkMutex();
// Stops the process when the calling thread does not hold the talk-data lock.
// The helpers that walk the region's lists start with it: they are reached
// from many entry points that each hold the lock, a path the thread-safety
// check does not follow, and the check here makes the rule hold at run time.
void assertTalkLockHeld() ASSERT_CAPABILITY(talkMutex());

class uCTalkDataHelper;
typedef chShareStringT<uCTalkDataHelper> talkString;

// ------------------------------------------------------------ media records

struct dataChannel
{
    bool hasData = false;
    int32_t rtpPort = 0;
    int32_t rtcpPort = 0;
    int8_t dtmfPayload = 0;
    talkString ipAddr;
    talkString srtpKey;
    talkString rtcp_fb;
};

struct dataStream
{
    dataChannel channelSend;
    dataChannel channelReceive;
};

struct QxsAudioStream : public dataStream
{
    int32_t payloadDtmf = -1;
    int32_t rtpKeepLiveTime = 0;
    QxsAudioCodec localCodec;
    QxsAudioCodec remoteCodec;
    chObjList_global<QxsAudioCodec, uCTalkDataHelper> listLocalCodec;
    chObjList_global<QxsAudioCodec, uCTalkDataHelper> listRemoteCodec;
    MediaStreamStateE eState = MSS_CLOSED;
};

struct QxsVideoStream : public dataStream
{
    // Agreed recvonly or inactive: nothing is sent on the stream.
    bool sendHeld = false;
    int32_t rtpKeepLiveTime = 0;
    talkString privateCapset;
    QxsVideoCodec localCodec;
    QxsVideoCodec remoteCodec;
    chObjList_global<QxsVideoCodec, uCTalkDataHelper> listLocalCodec;
    chObjList_global<QxsVideoCodec, uCTalkDataHelper> listRemoteCodec;
    MediaStreamStateE eState = MSS_CLOSED;
};

// ------------------------------------------------------------ accounts

class dataQxsAccount;

class dataAccount
{
public:
    bool isRegisted() const { return m_eRegState == 2; }
    static const char* accountState2String(_RegState eState);

    _RegState m_eRegState = -1;
    int32_t m_nFailReason = ACCOUNT_FAIL_NONE; // of the failed state, none in any other
    talkString m_strFailDetail;                // what the reason names (a setting, a certificate's names)
    int32_t m_idAccount = -1;
    uint32_t m_eProtocol = 0;
    talkString m_strServer;
    talkString m_strUser;
};

// ------------------------------------------------------------ calls

class dataCall
{
public:
    dataCall();
    bool setupSiteName(const chConstStringT<char>& strName);
    static const char* callState2String(CallStateE eState);

    int32_t m_idCall = -1;
    bool m_bIncomingCall = false;
    bool m_bCallEstablished = false;
    bool m_bShareEstablished = false;
    bool m_bLocalHangup = false;
    bool m_bFlaggedFinish = false;
    CallStateE m_eCallStatus = CS_UNKNOWN;
    chTime m_timeBornTick;
    talkString m_strUserName;
    talkString m_strSiteName;
    talkString m_strVoipName;
    talkString m_strServerName;
    talkString m_strDisplayName;
    talkString m_strUserAgent;
    talkString m_strExtNumber;
    share_data<dataQxsAccount> m_pAccount;
};

class dataQxsCall : public dataCall
{
public:
    bool isTalking() const { return m_bCallEstablished && m_eCallStatus != CS_FINISHED; }
    bool supportAudioStream() const { return bothWays(m_streamAudio); }
    bool supportVideoStream() const { return bothWays(m_streamVideo); }
    bool supportShareStream() const { return bothWays(m_streamShare); }
    bool isVideoTalking() const { return isTalking() && supportAudioStream() && supportVideoStream(); }
    bool isAudioTalking() const { return isTalking() && supportAudioStream() && !supportVideoStream(); }
    bool isCallEncrypt() const;
    int getProtocol() const;
    // The id the signalling stack knows the call by: a retry on another
    // account is a new call for the stack, while everyone else keeps m_idCall.
    int stackCallId() const { return m_idStackCall != 0 ? m_idStackCall : m_idCall; }
    dataQxsAccount* ownerAccount() const;
    chReferenceStringT<char> toTraceString() const;
    static const char* shareState2String(MediaStreamStateE eState);

    // Per-call actions and the content-stream state machine (call helper).
    bool answerCall();
    void hangupCall(int nCode);
    void refuseCall(int nReason);
    int sendDTMF(char cDigit);
    void requestToStartShareStreamAsSender();
    void notifyShareStreamStartedAsSender();
    void requestToStopShareStreamAsSender();
    void notifyShareStreamStopedAsSender();
    void notifyShareStreamStartedAsReceiver();
    void notifyShareStreamStopedAsReceiver();
    void notifyShareSourceUpdateAsSender();

    bool m_bCallFromConference = false;
    bool m_bInBurst = false; // came in a burst of calls no one could answer (QxsTalkManager)
    bool m_bShareStreamAsSend = false;
    bool m_bSupportFecc = false;
    bool m_bFarMute = false;
    bool m_bRemoteHold = false;
    bool m_bVideoOnlyUpdate = false;
    QxsAudioStream m_streamAudio;
    QxsVideoStream m_streamVideo;
    QxsVideoStream m_streamShare;
    int32_t m_idStackCall = 0;
    // A call placed because the far end of another call transferred us: that
    // call's id (0 for any other call).
    int32_t m_idTransferredCall = 0;
    // The far end sends its own sound (an announcement, a ringing tone)
    // before the answer, on the audio stream its early answer set up.
    bool m_bEarlyMedia = false;

private:
    static bool bothWays(const dataStream& stream)
    {
        return stream.channelSend.hasData && stream.channelReceive.hasData;
    }
};

// ------------------------------------------------------------ global record

struct QxsGlobalData
{
    bool m_bSipServiceAvailable = false;
    bool m_bH323ServiceAvailable = false;
    bool m_bTalkingDnd = false;
    bool m_bSharing = false;
    bool m_bShareLocalContent = false;
    uint64_t m_hShareLocalHandle = 0;
    uint64_t m_nTalkStartTime = 0;
    bool m_bShareAsSource = false;

    // The record of the region's cabin, looked up once per process.
    static QxsGlobalData* getInstance();
};

// Named records kept in the pool, found by name (case-sensitive). A record of
// one name always has one size; asking for it with another type is fatal.
class talkNamedCabin
{
public:
    struct entry
    {
        talkString strName;
        share_pointer pData;
        int32_t nBytes = -1;
        bool operator==(const entry& other) const { return pData == other.pData; }
    };

    template <class T> T* GetNamedObject(const chConstStringT<char>& strName)
    {
        bool bCreated = false;
        void* p = GetNamedBlock(strName, (int)sizeof(T), bCreated);
        return bCreated ? new (p) T() : static_cast<T*>(p);
    }

private:
    void* GetNamedBlock(const chConstStringT<char>& strName, int nBytes, bool& bCreated);

    chObjList_global<entry, uCTalkDataHelper> m_listEntry;
};

// ------------------------------------------------------------ the region

struct talkListener
{
    int32_t idTask = 0;
    chMessageHandler* pHandler = nullptr;
    msgMethod method = nullptr;
};

class TalkDataManager
{
public:
    TalkDataManager();

    ipcObjectHeader m_header;
    basePoolAlloc m_pool;
    talkNamedCabin m_cabin GUARDED_BY(talkMutex());
    talkListener m_listenerTalkD GUARDED_BY(talkMutex());
    chObjList_global<share_data<dataQxsCall>, uCTalkDataHelper> m_listCall GUARDED_BY(talkMutex());
    chObjList_global<share_data<dataQxsCall>, uCTalkDataHelper> m_listPassedCall GUARDED_BY(talkMutex());
    chObjList_global<share_data<dataQxsAccount>, uCTalkDataHelper> m_listAccount GUARDED_BY(talkMutex());
};

class uCTalkDataHelper : public ipcObjectFrame<TalkDataManager, chMapFile, TalkMutex>
{
public:
    static uCTalkDataHelper* getInstance();

    TalkDataManager* manager() const { return getObject(); }

    // A new default-constructed record from the pool. Records of fixed size
    // are part of the program's own budget: exhaustion stops (as the pool does).
    template <class T> static T* dataNew()
    {
        void* p = getInstance()->manager()->m_pool.alloc((int)sizeof(T));
        return new (p) T();
    }
    // The same for a request whose size depends on outside input: null when
    // the pool has no room, so the caller can refuse the request.
    static void* tryAlloc(int nBytes);
    static bool hasRoomFor(int nBytes);
    template <class T> static void dataDelete(T* pData)
    {
        chASSERT_AT("TalkD/_TalkData", pData != NULL);
        pData->~T();
        getInstance()->manager()->m_pool.free(pData);
    }

private:
    uCTalkDataHelper();
};

class SCOPED_CAPABILITY TalkAutoLock
{
public:
    TalkAutoLock() ACQUIRE(talkMutex());
    ~TalkAutoLock() RELEASE();
    TalkAutoLock(const TalkAutoLock&) = delete;
    TalkAutoLock& operator=(const TalkAutoLock&) = delete;

private:
    TalkMutex* m_pLock;
};

inline TalkMutex& talkMutex()
{
    return uCTalkDataHelper::getInstance()->mutex;
}
