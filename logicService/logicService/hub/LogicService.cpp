#include "LogicService.h"

#include <stdio.h>
#include <string.h>
#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "CoreMessages.h"
#include "InternetIPv4Helper.h"
#include "LogicCapture.h"
#include "LogicDiagnoseInit.h"
#include "LogicLayout.h"
#include "LogicNeighbours.h"
#include "LogicNotification.h"
#include "NetworkService.h"
#include "QxsTalkApi.h"
#include "RegistryService.h"
#include "TalkCalls.h"
#include "TalkDataDef.h"
#include "VolumeData.h"
#include "ZIZDamagedFile.h"
#include "ZIZRegistry.h"
#include "ZIZRegistryApi.h"
#include "_chMisc.h"
#include "_chMsgGroup.h"
#include "zizReport.h"
#include "zizTrace.h"

// Standard output and standard error belong to the diagnostics capture
// (initDiagnose): it writes them into the rotating application log that the
// log archive collects. The base library's zizStartOutputCapture redirects
// the same descriptors into the trace, so it is not started here: two
// captures would fight over descriptors 1 and 2. The media libraries' trace
// lines reach the core's trace through the installer the media layer hands
// over (SetLogicMediaTraceInstaller).

bool g_bIsStartInit = false;
std::atomic<LogicMediaTraceInstaller> g_pfnMediaTraceInstaller{nullptr};
std::atomic<bool> g_bIsInitSucess{false};
// Readiness against the stop: the SIP service's running notice (on the
// LogicService thread) and the stop's beginning (on the caller's) take this
// lock, so the core becomes ready at most once per start and never once a
// stop has begun (a late notice would start AudioD again and leave the entry
// points open while the services go away).
std::mutex g_readyLock;
bool g_bReadyThisStart = false;
bool g_bStopping = false;
// The start's outcome was told to the user interface: from then on a damaged
// data file is reported as it is found.
std::atomic<bool> g_bInitReported{false};
LogicServiceThread* m_logicServiceThread = nullptr;

#define LOGIC_TAG "I:LogicService"

namespace
{
using userInfo = std::map<std::string, LogicNotifyValue>;

void post(const char* lpszName, userInfo mapInfo)
{
    LogicNotificationCenter::defaultCenter().postNotification(lpszName, std::move(mapInfo));
}

void postNil(const char* lpszName)
{
    LogicNotificationCenter::defaultCenter().postNotification(lpszName);
}

// A size in whole megabytes, rounded up (0 for 0).
int megabytes(long long nBytes)
{
    return (int)std::min<long long>((nBytes + 1024 * 1024 - 1) / (1024 * 1024), INT32_MAX);
}

// Each damaged data file (kept aside as a copy, read as far as it went, or
// moved aside unread for its size) is told to the user interface once.
void postDamagedFileNotices()
{
    for (const zizDamagedFileNotice& notice : zizTakeDamagedFileNotices())
        post("DataFileDamagedNotify", {{"DataFilePath", notice.strPath},
                                       {"DataFileKeptAs", notice.strKeptAs},
                                       {"DataFileRecovered", notice.nRecovered},
                                       {"DataFileLeftOut", notice.bLeftOut ? 1 : 0},
                                       {"DataFileTooLarge", megabytes(notice.nTooLargeBytes)}});
}

// A contact file the phone book is too full to hold whole is told once.
void postPartlyReadNotice()
{
    std::string strPath;
    int nContacts = 0;
    if (pb_takePartlyReadFile(&strPath, &nContacts))
        post("PhoneBookFullNotify", {{"DataFilePath", strPath}, {"PhoneBookContacts", nContacts}});
}

// The start's outcome; the files found damaged or read in part while
// starting follow it (the user interface listens by then).
void postInitFinish(userInfo mapInfo)
{
    post("ServiceInitFinish", std::move(mapInfo));
    g_bInitReported = true;
    postDamagedFileNotices();
    postPartlyReadNotice();
}

const std::string& charsFilePath()
{
    static const std::string s_strPath = std::string(zizGetAppRootPath().c_str()) + "/phone/resource/chars.txt";
    return s_strPath;
}

// The first 4-byte value of the message's extra data.
template <class T> bool firstExtra(msgObject& objMessage, T* pValue)
{
    static_assert(sizeof(T) == 4);
    const void* pData = objMessage.GetExtraData();
    if (pData == nullptr || objMessage.GetExtraSize() < (int)sizeof(T))
        return false;
    memcpy(pValue, pData, sizeof(T));
    return true;
}

// The call snapshot every talk message starts from (TalkD's copy of the call).
std::shared_ptr<TalkData> snapshotOf(int idCall, bool* pExists)
{
    auto pData = std::make_shared<TalkData>();
    pData->setM_iCallID(idCall);
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    *pExists = call.has_value();
    if (call)
    {
        pData->setM_strRemoteUserName(std::make_shared<std::string>(call->userName.c_str()));
        pData->setM_strRemoteDisplayName(std::make_shared<std::string>(call->displayName.c_str()));
    }
    return pData;
}

void setAccountOfCall(TalkData& data, int idCall)
{
    if (const std::optional<talk::CallCopy> call = talk::callOf(idCall))
        data.setM_iAccountID(call->accountId());
}

// The main encoder after a content change: the negotiated size and rate,
// with fallback 768 x 448 at 30 when nothing was negotiated.
void updateMainEncoder(int idCall, bool bFallback)
{
    const uint64_t uPacked = getEncNegoResolutionById(idCall);
    const int nWidth = (int)((uPacked >> 16) & 0xffff);
    const int nHeight = (int)(uPacked & 0xffff);
    const int nFrameRate = (int)(uint32_t)(uPacked >> 32);
    if (bFallback && ((uPacked & 0xffffffffu) == 0 || nFrameRate == 0))
        mediaUpdateEncParams(idCall, true, 768, 448, 30);
    else
        mediaUpdateEncParams(idCall, true, nWidth, nHeight, nFrameRate);
}

// MediaStart::NoEncryption: the call was hung up because its encryption
// could not be started.
MediaStart startMedia(int idCall, intptr_t lParam, bool bEstablished, std::shared_ptr<TalkData> pData)
{
    zizModuleTrace(6, LOGIC_TAG, "%s callId[%d]",
                   bEstablished ? "MSG_TALK_ESTABLISHED" : "MSG_TALK_CALL_STREAM_UPDATE", idCall);
    bool bVideo = false;
    int idTransferred = 0;
    {
        const std::optional<talk::CallCopy> call = talk::callOf(idCall);
        if (!call)
        {
            zizModuleTrace(6, LOGIC_TAG, "callId[%d] has not data", idCall);
            return MediaStart::Failed;
        }
        bVideo = call->supportsVideo();
        // Whether or not the transferred call's record is still live: its far
        // end may have hung up already (TalkD ends it at once) while its end
        // waits behind this message, and the audio engine takes one stream.
        if (bEstablished)
            idTransferred = call->idTransferredCall;
        // A call with neither stream is reported and goes on: the user
        // interface still learns that the call is established.
        if (!bVideo && !call->supportsAudio())
            zizWarningMessage(__FILE__, __LINE__, "%s",
                              "pTalkData->supportVideoStream() || pTalkData->supportAudioStream()");
    }
    // The call a transfer placed takes the devices over from the transferred
    // call, which only waits for its far end's hang-up (its own end, later,
    // finds no session left).
    if (idTransferred != 0)
    {
        zizModuleTrace(6, LOGIC_TAG, "callId[%d] replaces callId[%d]: its media stop", idCall, idTransferred);
        mediaDestroySession(idTransferred);
    }
    if (bVideo)
        mediaSetVideoRunningStatus(true);
    if (const MediaStart started = StartMediaStream(idCall, lParam == 2); started != MediaStart::Started)
    {
        zizModuleTrace(6, LOGIC_TAG, "StartMediaStream failed!");
        return started;
    }
    {
        const std::optional<talk::CallCopy> call = talk::callOf(idCall);
        if (!call)
        {
            zizModuleTrace(6, LOGIC_TAG, "StartMediaStream failed!");
            return MediaStart::Failed;
        }
        pData->setM_isTalking(call->isTalking());
        pData->setM_isVideoTalking(call->isVideoTalking());
        pData->setM_isAudioTalking(call->isAudioTalking());
        pData->setM_isCallEncrypt(call->encrypted);
        pData->setM_iAccountID(call->accountId());
    }
    post("TalkEstablishedNotify", {{"TalkData", pData}});
    return MediaStart::Started;
}

static_assert(kTalkFinishNoAck == TALK_FINISH_NO_ACK, "the interface reads TalkD's finish code");
static_assert(kTalkFinishPeerNeedsSrtp == TALK_FINISH_PEER_NEEDS_SRTP,
              "the interface reads TalkD's finish code");
static_assert(kTalkFinishNoEncryption == TALK_FINISH_NO_ENCRYPTION,
              "the interface reads TalkD's finish code");

// bNoMedia: the core hung the call up because the far end went silent;
// bNoEncryption: because its media encryption could not be started.
void finishCall(msgObject& objMessage, int idCall, bool bNoMedia, bool bNoEncryption)
{
    int32_t nFinishCode = 0;
    firstExtra(objMessage, &nFinishCode);
    if (bNoMedia && objMessage.lParam == 0)
        nFinishCode = kTalkFinishNoMedia;
    if (bNoEncryption)
        nFinishCode = kTalkFinishNoEncryption;
    zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_FINISHED wParam[%d], lParam[%d], finishCode:[%d]", idCall,
                   (int)objMessage.lParam, nFinishCode);
    mediaMuteVideoInput(false);
    mediaDestroySession(idCall);
    if (devGetInputMute())
        devSetInputMute(false);
    if (devGetOutputMute())
        devSetOutputMute(false);
    post("TalkFinishedNotify", {{"CallID", idCall}, {"CallResult", (int)objMessage.lParam}, {"FinishCode", nFinishCode}});
}

bool callSupportsShare(int idCall, bool* pExists = nullptr)
{
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    if (pExists != nullptr)
        *pExists = call.has_value();
    return call && call->supportsShare();
}

void sendKeyFrame(int idCall, intptr_t lParam)
{
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    if (!call)
        return;
    const int nProtocol = call->protocol;
    if (nProtocol == 2)
    {
        mediaSendKeyFrame(idCall, true);
        if (tk_hasShareStream() && callSupportsShare(idCall))
            mediaSendKeyFrame(idCall, false);
    }
    else if (nProtocol == 1)
        mediaSendKeyFrame(idCall, lParam != 0);
}

void controlBitrate(msgObject& objMessage, int idCall)
{
    zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_MEDIA_BITRATE_CONTROL callId[%d] bVideoStream %d.", idCall,
                   (int)objMessage.lParam);
    const std::optional<talk::CallCopy> call = talk::callOf(idCall);
    const bool bExists = call.has_value();
    const bool bVideoTalking = bExists && call->isVideoTalking();
    const bool bShare = bExists && call->supportsShare();
    uint32_t uBitrate = 0;
    if (!bExists || !firstExtra(objMessage, &uBitrate))
        return;
    if (objMessage.lParam != 0)
    {
        if (bVideoTalking)
            mediaResetVideoBitrate(idCall, true, uBitrate);
    }
    else if (tk_hasShareStream() && bShare)
        mediaResetVideoBitrate(idCall, false, uBitrate);
}
// One finished trace line of a media library, at a core trace level.
void mediaTraceReceiver(int nLevel, const char* lpszText, int nLength)
{
    if (lpszText != nullptr && nLength > 0)
        zizModuleTrace(nLevel, "I:Media", "%.*s", nLength, lpszText);
}

// Ready: AudioD starts (once per start) and the user interface is told.
void onSipServiceRunning()
{
    // Told once per start: a second running notice (the SIP service reports
    // again when the groups are joined) is not a second start, and a notice
    // that lands after the stop began starts nothing.
    {
        std::lock_guard<std::mutex> lock(g_readyLock);
        if (g_bStopping || g_bReadyThisStart)
            return;
        g_bReadyThisStart = true;
        startAudio();
        g_bIsInitSucess = true;
    }
    postInitFinish({{"InitResult", 1}});
}

// The configuration folder exists before any service writes a setting, so a
// setting changed on a first start reaches its file instead of staying in
// memory only. Created private (0700), as every folder of user data.
void ensureConfigFolder()
{
    const std::string strRoot = appRootPath().c_str();
    if (strRoot.empty())
        return;
    for (const std::string& strDir : {strRoot, strRoot + "/config"})
    {
        if (mkdir(strDir.c_str(), 0700) != 0 && errno != EEXIST)
            zizModuleTrace(3, LOGIC_TAG, "Cannot create %s: %s", strDir.c_str(), strerror(errno));
    }
}
} // namespace

// ------------------------------------------------------------ entry points

void StartLogicService()
{
    if (g_bIsStartInit)
        return;
    g_bIsStartInit = true;
    {
        std::lock_guard<std::mutex> lock(g_readyLock);
        g_bStopping = false;
        g_bReadyThisStart = false;
    }
    zizSetDamagedFileListener([] {
        if (g_bInitReported)
            postDamagedFileNotices();
    });
    ensureConfigFolder();
    initDiagnose();
    if (const LogicMediaTraceInstaller pfnInstall = g_pfnMediaTraceInstaller.load())
        pfnInstall(&mediaTraceReceiver);
    if (m_logicServiceThread == nullptr)
    {
        m_logicServiceThread = new LogicServiceThread();
        m_logicServiceThread->m_strThreadName = "LogicService";
    }
    m_logicServiceThread->Start();
}

void StopLogicService()
{
    if (!g_bIsStartInit)
        return;
    g_bIsStartInit = false;
    // Entry points refuse at once from here on instead of waiting on
    // services that are going away; a running notice still queued on the
    // LogicService thread finds the stop begun.
    {
        std::lock_guard<std::mutex> lock(g_readyLock);
        g_bStopping = true;
        g_bIsInitSucess = false;
    }
    zizModuleTrace(7, LOGIC_TAG, "Stop Service.");
    if (m_logicServiceThread != nullptr)
    {
        m_logicServiceThread->Stop();
        delete m_logicServiceThread;
        m_logicServiceThread = nullptr;
    }
    if (const LogicMediaTraceInstaller pfnInstall = g_pfnMediaTraceInstaller.load())
        pfnInstall(nullptr);
    zizSetDamagedFileListener(nullptr);
    g_bInitReported = false;
    // The output capture the start's diagnostics began ends with the core:
    // its thread writes the log under a lock of static life, and must not
    // outlive the program's main (the lock would go while it holds it).
    if (isOutputCaptureRunning())
        stopOutputCapture();
    zizModuleTrace(7, LOGIC_TAG, "Stop Service finish.");
}

void SetLogicMediaTraceInstaller(LogicMediaTraceInstaller pfnInstaller)
{
    g_pfnMediaTraceInstaller = pfnInstaller;
}

bool isInitSucess()
{
    return g_bIsInitSucess;
}

// ------------------------------------------------------------ the thread

LogicServiceThread::LogicServiceThread() : chThreadLocal(chConstStringT<char>("")) {}

LogicServiceThread::~LogicServiceThread() = default;

bool LogicServiceThread::AfterThreadLaunched()
{
    initChineseToMandarinLatin(charsFilePath().c_str());
    // Each service is started once the one it needs has run its start:
    // RegistryD's and TalkD's start functions return when their services'
    // threads are ready, so no fixed wait lies on the way to registration.
    // The phone book reads its files on its own thread meanwhile.
    startRegistryD();
    tk_startService();
    pb_startService();
    cloud_startService();
    startNetwork();
    startVideo();
    m_pMediaWatch = std::make_unique<LogicMediaWatch>();
    msgJoinMessageGroup("talkGroup", this, static_cast<msgMethod>(&LogicServiceThread::OnTalkMessage));
    msgJoinMessageGroup("accountGroup", this, static_cast<msgMethod>(&LogicServiceThread::OnAccountMessage));
    msgJoinMessageGroup("PhoneBookGroup", this, static_cast<msgMethod>(&LogicServiceThread::OnPhoneBookMessage));
    msgJoinMessageGroup("mediaGroup", this, static_cast<msgMethod>(&LogicServiceThread::OnMediaMessage));
    msgJoinMessageGroup("utilGroup", this, static_cast<msgMethod>(&LogicServiceThread::OnUtilMessage));
    msgJoinMessageGroup("networkGroup", this, static_cast<msgMethod>(&LogicServiceThread::OnNetworkMessage));
    msgJoinMessageGroup("cloud_account_msg_group", this,
                        static_cast<msgMethod>(&LogicServiceThread::OnCloudAccountMessage));
    // The SIP service may have reported that it runs before the groups were
    // joined (its notice is then lost): the core becomes ready all the same.
    if (tk_isSipServiceAvailable())
        onSipServiceRunning();
    CallLogManager::getInstance();
    InternetIPv4Helper::getInstance();
    return true;
}

bool LogicServiceThread::BeforeThreadShutdown()
{
    InternetIPv4Helper::releaseInstance();
    CallLogManager::releaseInstance();
    LeaveMessageGroup();
    m_pMediaWatch.reset();
    stopAudio();
    stopVideo();
    stopNetwork();
    cloud_stopService();
    pb_stopService();
    tk_stopService();
    // Settings written lazily by the services above are saved now, while
    // RegistryD still runs; nothing written during the stop is lost.
    uCRegistryHelper::getInstance()->SaveDocuments();
    stopRegistryD();
    return chThreadLocal::BeforeThreadShutdown();
}

// ------------------------------------------------------------ group handlers

bool LogicServiceThread::OnTalkMessage(msgObject& objMessage)
{
    const int idCall = (int)objMessage.wParam;
    const intptr_t lParam = objMessage.lParam;
    bool bExists = false;
    std::shared_ptr<TalkData> pData = snapshotOf(idCall, &bExists);
    zizModuleTrace(6, LOGIC_TAG, "LogicServiceThread message id:0x%x", objMessage.message);
    switch (objMessage.message)
    {
    case MSG_TALK_CONNECTING:
        setAccountOfCall(*pData, idCall);
        // lParam: the call this one replaces after the far end transferred it.
        if (lParam > 0)
            post("TalkConnectingNotify", {{"TalkData", pData}, {"TransferredCallID", (int)lParam}});
        else
            post("TalkConnectingNotify", {{"TalkData", pData}});
        break;
    case MSG_TALK_RINGBACK:
        setAccountOfCall(*pData, idCall);
        // lParam 1: the far end's own sound plays instead of our ringing tone.
        if (lParam == 1 && StartEarlyMedia(idCall))
            post("TalkRingbackNotify", {{"TalkData", pData}, {"EarlyMedia", 1}});
        else
            post("TalkRingbackNotify", {{"TalkData", pData}});
        break;
    case MSG_TALK_ESTABLISHED:
    case MSG_TALK_CALL_STREAM_UPDATE:
        if (startMedia(idCall, lParam, objMessage.message == MSG_TALK_ESTABLISHED, pData) ==
            MediaStart::NoEncryption)
            m_setNoEncryption.insert(idCall);
        break;
    case MSG_TALK_FINISHED:
        finishCall(objMessage, idCall, m_pMediaWatch->takeEnded(idCall),
                   m_setNoEncryption.erase(idCall) != 0);
        break;
    case MSG_TALK_INCOMING:
        setAccountOfCall(*pData, idCall);
        post("TalkIncomingNotify", {{"TalkData", pData}});
        break;
    case MSG_TALK_REMOTE_HOLD_CHANGED:
        zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_REMOTE_HOLD_CHANGED");
        pData->setM_bHold(lParam != 0);
        post("TalkRemoteHoldNotify", {{"TalkData", pData}});
        break;
    case MSG_TALK_FAR_MUTE_CHANGED:
        zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_FAR_MUTE_CHANGED");
        post("TalkFarMuteNotify", {{"TalkData", pData}});
        break;
    case MSG_TALK_AUTO_ANSWER:
        post("TalkAutoAnswerNotify", {{"TalkData", pData}});
        break;
    case MSG_TALK_DATA_STREAM_STARTED:
        zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_DATA_STREAM_STARTED CALLID:%d, objMessage.lParam:%d", idCall, (int)lParam);
        if (lParam != 0)
        {
            mediaStartShareSend(idCall, toShareInfo(idCall, true), tk_getShareHandle());
            post("ScreenShareSendNotify", {{"CallID", idCall}});
        }
        else
        {
            mediaStartShareRecv(idCall, toShareInfo(idCall, false));
            post("ScreenShareReceivedNotify", {{"CallID", idCall}});
        }
        updateMainEncoder(idCall, true);
        break;
    case MSG_TALK_DATA_STREAM_RESTARTED:
        mediaStopShareStream(idCall);
        if (lParam != 0)
            mediaStartShareSend(idCall, toShareInfo(idCall, true), tk_getShareHandle());
        else
            mediaStartShareRecv(idCall, toShareInfo(idCall, false));
        break;
    case MSG_TALK_DATA_STREAM_STOPPED:
        mediaStopShareStream(idCall);
        updateMainEncoder(idCall, false);
        post("ScreenShareStopedNotify", {{"CallID", idCall}, {"ShareSend", (int)lParam}});
        break;
    case MSG_TALK_DATA_STREAM_DIRECTION_CHANGE:
        zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_DATA_STREAM_DIRECTION_CHANGE callId[%d] bAsSender:%u ", idCall,
                       (unsigned)(lParam != 0));
        if (lParam == 0)
        {
            mediaStopShareStream(idCall);
            post("ScreenShareStopedNotify", {{"CallID", idCall}, {"ShareSend", 1}});
            mediaStartShareRecv(idCall, toShareInfo(idCall, false));
            post("ScreenShareReceivedNotify", {{"CallID", idCall}});
            updateMainEncoder(idCall, true);
        }
        break;
    case MSG_TALK_DATA_STREAM_ESTABLISH:
        zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_DATA_STREAM_ESTABLISH callId[%d]", idCall);
        mediaOpenShareStream(idCall, toShareInfo(idCall, false));
        break;
    case MSG_TALK_DATA_SOURCE_UPDATE:
    {
        zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_DATA_SOURCE_UPDATE");
        const unsigned long hShare = tk_getShareHandle();
        mediaStopShareStream(idCall);
        mediaStartShareSend(idCall, toShareInfo(idCall, true), hShare);
        break;
    }
    case MSG_TALK_SHARE_AS_SOURCE_START:
    {
        zizModuleTrace(6, LOGIC_TAG, "MSG_TALK_DATA_STREAM_STARTED CALLID:%d, HWND:%d", idCall, (int)lParam);
        double dWidth = 0, dHeight = 0;
        getMainScreenSize(&dWidth, &dHeight);
        mediaStartShareAsSource((unsigned long)lParam, (int)dWidth, (int)dHeight);
        post("ScreenShareSendNotify", {{"CallID", idCall}});
        break;
    }
    case MSG_TALK_SHARE_AS_SOURCE_STOP:
        mediaStopShareAsSource();
        updateMainEncoder(idCall, false);
        post("ScreenShareStopedNotify", {{"CallID", idCall}});
        break;
    case MSG_TALK_MEDIA_KEY_FRAME_SEND:
        sendKeyFrame(idCall, lParam);
        break;
    case MSG_TALK_MEDIA_BITRATE_CONTROL:
        controlBitrate(objMessage, idCall);
        break;
    case MSG_TALK_CODEC_LIST_UPDATE:
        UpdateCodecList(idCall);
        break;
    default: // 0x30100b, MSG_TALK_INCOMING_REFUSED and anything else
        break;
    }
    return true;
}

bool LogicServiceThread::OnAccountMessage(msgObject& objMessage)
{
    if (objMessage.message == MSG_ACCOUNT_STATE_CHANGED)
    {
        const int idAccount = (int)objMessage.wParam;
        const int nProtocol = (int)(objMessage.lParam & 0xffff);
        const int nState = (int)(int16_t)((objMessage.lParam >> 16) & 0xffff);
        zizModuleTrace(7, LOGIC_TAG, "OnAccountMessage account id = %d, protocol:%d state:%d", idAccount, nProtocol,
                       nState);
        post("AccountStateChangeNotify", {{"AccountProtocol", nProtocol}, {"AccountState", nState}, {"AccountID", idAccount}});
    }
    else if (objMessage.message == MSG_ACCOUNT_SIP_SERVICE)
    {
        zizModuleTrace(6, LOGIC_TAG, "MSG_SIP_SERVICE_STATUS_CHANGED ... %d", (int)objMessage.wParam);
        if (objMessage.wParam == 1)
            onSipServiceRunning();
        else
        {
            // lParam: the SIP port found taken by another program, or 0.
            char szReason[64];
            if (objMessage.lParam > 0 && objMessage.lParam <= 65535)
                snprintf(szReason, sizeof szReason, "SIP port %d is in use", (int)objMessage.lParam);
            else
                snprintf(szReason, sizeof szReason, "SIP service failed to start");
            postInitFinish({{"InitResult", 0}, {"InitFailReason", std::string(szReason)}});
        }
    }
    return true;
}

bool LogicServiceThread::OnPhoneBookMessage(msgObject& objMessage)
{
    switch (objMessage.message)
    {
    case PHONEBOOK_MSG_CALL_LOG_DATA_CHANGED:
    {
        const int nMissCall = zizGetRegistryInt("user.ini", "MissCalls", "nMissCallCount", 0);
        zizModuleTrace(6, LOGIC_TAG, "PHONEBOOK_MSG_CALL_LOG_DATA_CHANGED... iMissCall:%d", nMissCall);
        post("TalkMissCallNotify", {{"MissCall", nMissCall}});
        break;
    }
    case PHONEBOOK_MSG_CONTACT_FILE_PARTLY_READ:
        if (g_bInitReported)
            postPartlyReadNotice();
        break;
    case PHONEBOOK_MSG_CLOUD_ENABLE:
        post("CloudContactChangeNotify", {{"CloudContactChangeType", std::string("CloudContactEnable")},
                                          {"CloudContactMsgExtra", std::string(objMessage.wParam != 0 ? "1" : "0")}});
        break;
    case PHONEBOOK_MSG_CLOUD_UPDATE:
        post("CloudContactChangeNotify", {{"CloudContactChangeType", std::string("CloudContactUpdate")}});
        break;
    case PHONEBOOK_MSG_CLOUD_UPDATE_OK:
    case PHONEBOOK_MSG_CLOUD_UPDATE_FAILED:
        post("CloudContactChangeNotify",
             {{"CloudContactChangeType", std::string("CloudContactUpdateResult")},
              {"CloudContactMsgExtra",
               std::string(objMessage.message == PHONEBOOK_MSG_CLOUD_UPDATE_OK ? "1" : "0")}});
        break;
    default:
        break;
    }
    return true;
}

bool LogicServiceThread::OnMediaMessage(msgObject& objMessage)
{
    const int idCall = (int)objMessage.wParam;
    const bool bVideo = objMessage.lParam == 0;
    switch (objMessage.message)
    {
    case MEDIA_MSG_AUDIO_DEAD:
    case MEDIA_MSG_VIDEO_DEAD:
        // The content stream is not the far end's voice or face: its
        // silence says nothing about the call.
        if (objMessage.message == MEDIA_MSG_VIDEO_DEAD && !bVideo)
            break;
        zizModuleTrace(7, LOGIC_TAG, "media dead hangup, callid:%d", idCall);
        // A dead stream may be a dip of the network: the watch ends the
        // call only once the far end stayed silent on every stream for
        // long enough that it is surely gone.
        m_pMediaWatch->onStreamDead(idCall);
        break;
    case MEDIA_MSG_VIDEO_ALIVE:
        if (bVideo)
            m_pMediaWatch->onVideoAlive(idCall);
        break;
    case MEDIA_MSG_KEYFRAME_REQUEST:
        zizModuleTrace(7, LOGIC_TAG, "MEDIA_REQUEST_KEY_FRAME callId:%d, bVideo:%d", idCall, (int)bVideo);
        tk_requestKeyFrame(idCall, bVideo);
        break;
    case MEDIA_MSG_FLOW_CONTROL:
    {
        uint32_t uBitrate = 0;
        if (!firstExtra(objMessage, &uBitrate))
            break;
        zizModuleTrace(7, LOGIC_TAG, "MEDIA_FLOW_CONTROL callId:%d, bVideo:%d, bitrate:%u", idCall, (int)bVideo,
                       uBitrate);
        tk_requestVideoBitrate(idCall, bVideo, uBitrate);
        break;
    }
    case MEDIA_MSG_VOICE_REPORT:
    {
        MediaVoiceReportMsg report;
        const void* pData = objMessage.GetExtraData();
        if (pData == nullptr || objMessage.GetExtraSize() != (int)sizeof(report))
            break;
        memcpy(&report, pData, sizeof(report));
        mediaVoiceReport(idCall, report);
        break;
    }
    case MEDIA_MSG_RECV_ASPECT:
    {
        double adRatio[2];
        const void* pData = objMessage.GetExtraData();
        if (pData == nullptr || objMessage.GetExtraSize() < (int)sizeof(adRatio))
            break;
        memcpy(adRatio, pData, sizeof(adRatio));
        const int nVideoType = objMessage.lParam != 0 ? 4 : 2;
        zizModuleTrace(7, LOGIC_TAG, "MEDIA_VIDEO_RECV_RATIO_CHANGED... ration:%f, callID:%d, videoType:%d", adRatio[1],
                       idCall, nVideoType);
        post("VideoSizeChangeNotify", {{"CallID", idCall}, {"VideoType", nVideoType}, {"Ratio", adRatio[1]}});
        break;
    }
    case MEDIA_MSG_CAMERA_SOURCE:
    case MEDIA_MSG_PICTURE_SOURCE:
        post("CameraOpenResultNotify", {{"Result", objMessage.message == MEDIA_MSG_CAMERA_SOURCE ? 1 : 0}});
        break;
    default:
        break;
    }
    return true;
}

bool LogicServiceThread::OnUtilMessage(msgObject& objMessage)
{
    zizModuleTrace(7, LOGIC_TAG, "OnUtilMessage %d", (int)objMessage.message);
    if (objMessage.message == 0)
        postNil("H323ServiceErrorNotify");
    return true;
}

bool LogicServiceThread::OnNetworkMessage(msgObject& objMessage)
{
    if (objMessage.message == NETWORK_MSG_ADDRESS_CHANGED)
    {
        zizModuleTrace(7, LOGIC_TAG, "network changed!");
        postNil("NetworkChangeNotify");
    }
    else if (objMessage.message == NETWORK_MSG_PUBLIC_ADDRESS)
    {
        const int nSuccess = (int)objMessage.wParam;
        const char* pData = static_cast<const char*>(objMessage.GetExtraData());
        const int nSize = objMessage.GetExtraSize();
        // The address ends at its terminator or at the end of the data.
        const std::string strAddress = pData == nullptr || nSize <= 0 ? std::string()
                                                                      : std::string(pData, strnlen(pData, nSize));
        zizModuleTrace(7, LOGIC_TAG, "NAT state changed NATSuccess=%d,NATIPAddress=%s", nSuccess, strAddress.c_str());
        if (nSuccess != 0)
            post("NATStatusChangeNotify", {{"NATSuccess", nSuccess}, {"NATIPAddress", strAddress}});
        else
            post("NATStatusChangeNotify", {{"NATSuccess", 0}});
    }
    return true;
}

bool LogicServiceThread::OnCloudAccountMessage(msgObject& objMessage)
{
    if (objMessage.message != CLOUD_ACCOUNT_MSG)
        return true;
    const char* lpszType = "";
    switch (objMessage.lParam)
    {
    case CLOUD_ACCOUNT_STATUS:
        lpszType = "CloudAccountStatus";
        break;
    case CLOUD_ACCOUNT_LOGIN_FAIL:
        lpszType = "CloudAccountLoginFail";
        break;
    case CLOUD_ACCOUNT_DELETE:
        lpszType = "CloudAccountDelete";
        break;
    case CLOUD_ACCOUNT_ADD:
        lpszType = "CloudAccountAdd";
        break;
    default: break;
    }
    post("CloudContactAccountNotify", {{"CloudAccountChangeType", std::string(lpszType)}});
    return true;
}
