// The talk-data region, its lock and the call and account record basics.
#include "_TalkData.h"

#include <atomic>
#include <cstring>
#include <mutex>

#include "zizTrace.h"

namespace
{
const char* const kModule = "TalkD/_TalkData";

struct stateText
{
    int nValue;
    const char* lpszText;
};

// The text of a value in a table; a value outside it reads "Unknow" and warns.
const char* lookupText(const stateText* pTable, int nCount, int nValue, const char* lpszTag,
                       const char* lpszWarning)
{
    for (int i = 0; i < nCount; ++i)
        if (pTable[i].nValue == nValue)
            return pTable[i].lpszText;
    zizModuleTrace(4, lpszTag, lpszWarning, nValue);
    return "Unknow";
}

// A stream's key: an SRTP crypto text or an H.323 channel's key (the OID of
// AES-128-CBC and the key). The audio transport and the video transport apply
// both kinds; a shorter text carries no key.
bool isAppliedMediaKey(const talkString& strKey)
{
    return strKey.length() > 32;
}
} // namespace

// ---------------------------------------------------------------- TalkMutex

void assertTalkLockHeld()
{
    chASSERT_AT(kModule, talkMutex().IsLockedByThisThread());
}

// Release and ReLock work on the count and the inner lock directly.
int TalkMutex::Release() NO_THREAD_SAFETY_ANALYSIS
{
    if (!chMutex::IsLockedByThisThread())
        return 0;
    const int nTimes = m_nLockedTimes;
    m_nLockedTimes = 0;
    chMutex::Unlock();
    return nTimes;
}

void TalkMutex::ReLock(int n) NO_THREAD_SAFETY_ANALYSIS
{
    if (n < 1)
        return;
    chASSERT_AT(kModule, !chMutex::IsLockedByThisThread());
    chMutex::Lock(-1);
    chASSERT_AT(kModule, m_nLockedTimes == 0);
    m_nLockedTimes = n;
}

// The check sees the lock through talkMutex(); m_pLock is the same object.
TalkAutoLock::TalkAutoLock() NO_THREAD_SAFETY_ANALYSIS : m_pLock(&talkMutex())
{
    chASSERT_AT(kModule, m_pLock != NULL);
    m_pLock->Lock();
}

TalkAutoLock::~TalkAutoLock() NO_THREAD_SAFETY_ANALYSIS
{
    m_pLock->Unlock();
}

// ---------------------------------------------------------------- region

TalkDataManager::TalkDataManager()
{
    m_header.InitHeader(talkDataRegionSize, talkDataVersion);
    m_pool.init_pool(this + 1, talkDataRegionSize - (int)sizeof(TalkDataManager));
}

uCTalkDataHelper::uCTalkDataHelper()
{
    OpenShareObject(chConstStringT<char>(nameTalkDataObject), talkDataRegionSize);
    getObject()->m_header.AssertHeader(chConstStringT<char>(nameTalkDataObject), talkDataRegionSize,
                                       talkDataVersion);
}

uCTalkDataHelper* uCTalkDataHelper::getInstance()
{
    static std::atomic<uCTalkDataHelper*> s_pObj{nullptr};
    static int s_eSta = 0;
    return chSingletonInstance(s_pObj, s_eSta, "uCTalkDataHelper s_objGlobleuCTalkDataHelper", [] {
        static uCTalkDataHelper s_objGlobleuCTalkDataHelper;
        return &s_objGlobleuCTalkDataHelper;
    });
}

bool uCTalkDataHelper::hasRoomFor(int nBytes)
{
    return nBytes >= 0 && getInstance()->manager()->m_pool.find_big_enough_cell(nBytes) != NULL;
}

void* uCTalkDataHelper::tryAlloc(int nBytes)
{
    return hasRoomFor(nBytes) ? getInstance()->manager()->m_pool.alloc(nBytes) : nullptr;
}

void* talkNamedCabin::GetNamedBlock(const chConstStringT<char>& strName, int nBytes, bool& bCreated)
{
    chASSERT_AT(kModule, strName.length() < 0xFFFF && nBytes < 0xFFFF);
    for (auto it = m_listEntry.begin(); it.hasData(); ++it)
    {
        const entry& e = *it;
        if (uCTextHelper<char, true>::equ(chConstStringT<char>(e.strName), strName))
        {
            const int nOldBytes = e.nBytes;
            chASSERT_AT(kModule, nOldBytes == -1 || nOldBytes == nBytes);
            bCreated = false;
            return e.pData.pointer();
        }
    }
    entry* pEntry = m_listEntry.alloc_push_back();
    pEntry->strName = strName;
    pEntry->nBytes = nBytes;
    pEntry->pData.setPointer(uCTalkDataHelper::getInstance()->manager()->m_pool.alloc(nBytes));
    bCreated = true;
    return pEntry->pData.pointer();
}

QxsGlobalData* QxsGlobalData::getInstance()
{
    static QxsGlobalData* s_pData = nullptr;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        TalkAutoLock lock;
        s_pData = uCTalkDataHelper::getInstance()->manager()->m_cabin.GetNamedObject<QxsGlobalData>(
            chConstStringT<char>("QxsGlobalData"));
    });
    return s_pData;
}

// ---------------------------------------------------------------- records

dataCall::dataCall() {}

const char* dataCall::callState2String(CallStateE eState)
{
    static const stateText s_table[] = {{CS_UNPLACED, "Unplaced"}, {CS_CONNECTING, "Connecting"},
                                        {CS_RINGBACK, "Ringback"}, {CS_TALKING, "Talking"},
                                        {CS_FINISHED, "Finished"}, {CS_RINGING, "Ringing"}};
    if (eState == CS_UNKNOWN)
        return "Unknow";
    return lookupText(s_table, 6, eState, "W:TalkData", "Unknow call status : %d");
}

const char* dataQxsCall::shareState2String(MediaStreamStateE eState)
{
    static const stateText s_table[] = {{MSS_UNKNOW, "Unknow"},
                                        {MSS_OPENING, "Openning"},
                                        {MSS_OPENED, "Opened"},
                                        {MSS_CLOSEING, "Closing"},
                                        {MSS_CLOSED, "Closed"}};
    return lookupText(s_table, 5, eState, "W:TalkManager", "Unknow share status : %d");
}

const char* dataAccount::accountState2String(_RegState eState)
{
    static const stateText s_table[] = {{0, "Disable"},      {1, "Registering"},   {2, "Registered"},
                                        {3, "Register Fail"}, {4, "Unregistering"}, {5, "Unregistered"},
                                        {6, "RegisteredOnBoot"}};
    if (eState == -1)
        return "Unknow";
    return lookupText(s_table, 7, eState, "W:TalkData", "Unknow account status : %d");
}

bool dataCall::setupSiteName(const chConstStringT<char>& strName)
{
    zizModuleTrace(7, "D:TalkData",
                   "befor updateDisplayName dataCall.m_strSiteName[%s] dataCall.m_strDisplayName[%s], "
                   "dataCall.m_strUserName[%s], dataCall.m_strVoipName[%s]",
                   m_strSiteName.c_str(), m_strDisplayName.c_str(), m_strUserName.c_str(), m_strVoipName.c_str());
    m_strSiteName = strName;
    if (!strName.empty() && m_strDisplayName == m_strUserName)
        m_strDisplayName = chConstStringT<char>(m_strSiteName);
    else if (m_strDisplayName.empty())
        m_strDisplayName = chConstStringT<char>(m_strUserName);
    zizModuleTrace(7, "D:TalkData",
                   "after updateDisplayName dataCall.m_strSiteName[%s] dataCall.m_strDisplayName[%s], "
                   "dataCall.m_strUserName[%s], dataCall.m_strVoipName[%s]",
                   m_strSiteName.c_str(), m_strDisplayName.c_str(), m_strUserName.c_str(), m_strVoipName.c_str());
    return true;
}

bool dataQxsCall::isCallEncrypt() const
{
    // A video call is encrypted only when its audio is as well.
    if (isVideoTalking())
        return isAppliedMediaKey(m_streamVideo.channelReceive.srtpKey) &&
               isAppliedMediaKey(m_streamAudio.channelReceive.srtpKey);
    if (isAudioTalking())
        return isAppliedMediaKey(m_streamAudio.channelReceive.srtpKey);
    return false;
}

chReferenceStringT<char> dataQxsCall::toTraceString() const
{
    chReferenceStringT<char> str;
    str.Format("Call %d %s (%s) shareSender=%d (%s)", m_idCall, m_strUserName.c_str(),
               callState2String(m_eCallStatus), m_bShareStreamAsSend ? 1 : 0,
               shareState2String(m_streamShare.eState));
    return str;
}
