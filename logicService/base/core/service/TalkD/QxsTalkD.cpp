// The stack bridge: opening and closing both signalling services, the
// network block, and every service event turned into changes of the call
// and account records on TalkD.
#include "QxsTalkD.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

// SHA256_Init and its siblings are deprecated in OpenSSL 3 in favour of the
// EVP calls, which are what deviceIdentityOf avoids.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/sha.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "QxsTalkDCommands.h"
#include "QxsTalkDump.h"
#include "TalkWireText.h"
#include "ZIZRegistryApi.h"
#include "_QxsDialling.h"
#include "_QxsMediaRecords.h"
#include "_chAdapter.h"
#include "_chMisc.h"
#include "h323_service_api.h"
#include "sip_cfg.h"
#include "sip_client.h"
#include "sip_msg_ids.h"
#include "sip_params.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

namespace
{
const char* const kModule = "TalkD/QxsTalkD";

// The SIP service does not say why it could not start. The usual cause is
// its signalling port taken by another program: the port as the service
// reads it when a UDP or TCP socket cannot be bound to it, else 0.
int sipPortInUse()
{
    const int nPort = zizGetRegistryInt("/config/system/system.ini", "sipServerOptions", "SipPort", 5060);
    if (nPort <= 0 || nPort > 65535)
        return 0;
    for (int nType : {SOCK_DGRAM, SOCK_STREAM})
    {
        const int fd = socket(AF_INET, nType | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const int nOn = 1;
        if (nType == SOCK_STREAM) // a listener may rebind over connections in TIME_WAIT
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &nOn, sizeof nOn);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons((uint16_t)nPort);
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bInUse = bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0 && errno == EADDRINUSE;
        close(fd);
        if (bInUse)
            return nPort;
    }
    return 0;
}

bool postTalk(unsigned int uId, uintptr_t wParam, intptr_t lParam)
{
    return getTalkThreadGroup().PostGroupMessage(uId, wParam, lParam);
}

// A terminated text of at most nWidth bytes at nOffset of the event's data.
// A text field of a stack's event: names and agents as the peer sent them,
// cleaned of what would steer how they are drawn.
std::string textAt(const vexo_message_t& ev, size_t nOffset, size_t nWidth)
{
    if (ev.data == nullptr || ev.length <= nOffset)
        return std::string();
    const char* p = static_cast<const char*>(ev.data) + nOffset;
    const size_t nMax = std::min<size_t>(nWidth, ev.length - nOffset);
    return tk_shownText(p, nMax);
}

int firstByte(const vexo_message_t& ev)
{
    return ev.data != nullptr && ev.length >= 1 ? *static_cast<const uint8_t*>(ev.data) : -1;
}

bool int32At(const vexo_message_t& ev, size_t nOffset, int32_t& n)
{
    if (ev.data == nullptr || ev.length < nOffset + 4)
        return false;
    memcpy(&n, static_cast<const char*>(ev.data) + nOffset, 4);
    return true;
}

// A ringing report {int32 kind, audio channel, video channel}: kind 1 when the
// far end's early answer completed the offer, with the channel of its audio.
// That audio stream is taken into the call; true when it was.
bool takeEarlyMedia(const vexo_message_t& ev, dataQxsCall& call)
{
    int32_t nKind = 0;
    if (!int32At(ev, 0, nKind) || nKind != 1 || ev.data == nullptr || ev.length < 4 + sizeof(sip_channel_t))
        return false;
    sip_channel_t audio;
    memcpy(&audio, static_cast<const char*>(ev.data) + 4, sizeof audio);
    if (audio.channel_type != SIP_CALL_CHANNEL_TYPE_AUDIO)
        return false;
    fetchQxsAudioStreamFrom_sip_channels_t(audio, call.m_streamAudio);
    if (!call.supportAudioStream())
        return false;
    zizModuleTrace(6, "I:TalkD", "early media on callid:%d", call.m_idCall);
    return true;
}

// The names of a SIP call the user is asked about, from the identity the stack sent.
void nameSipCall(dataQxsCall* pCall, const std::string& strDisplay, const std::string& strUser,
                 const std::string& strServer)
{
    pCall->m_strVoipName = chConstStringT<char>(!strDisplay.empty() ? strDisplay.c_str() : strUser.c_str());
    pCall->m_strSiteName = chConstStringT<char>(strUser.c_str());
    pCall->m_strServerName = chConstStringT<char>(strServer.c_str());
    pCall->m_strDisplayName = chConstStringT<char>(pCall->m_strVoipName);
}

std::atomic<QxsTalkHandler*> s_pTalkHandler{nullptr};
int s_eSta_QxsTalkHandler = 0;
chCriticalSection s_lockHandlerCreate;
chCriticalSection s_lockHandlerRelease;
} // namespace

// ---------------------------------------------------------------- maps

_RegState sipAccountState2RegStateT(int nState)
{
    if (nState >= -1 && nState <= 6)
        return nState;
    zizModuleTrace(4, "W:TalkD", "Unknow sip account status : %d", nState);
    return -1;
}

_RegState h323AccountState2RegStateT(int nState)
{
    if (nState == 0)
        return -1;
    if (nState >= 1 && nState <= 5)
        return nState;
    zizModuleTrace(4, "W:TalkD", "Unknow h323 account status : %d", nState);
    return -1;
}

int sipCameraAction2CameraAction(int nAction)
{
    static const int s_map[8] = {3, 4, 2, 1, 6, 5, 8, 7};
    return nAction >= 0 && nAction < 8 ? s_map[nAction] : -1;
}

int h323CameraAction2CameraAction(int nAction)
{
    return sipCameraAction2CameraAction(nAction);
}

void onRemoteCameraControl(CameraEventE eEvent, int nValue)
{
    zizModuleTrace(6, "I:TalkD", "%s receive event %d, value = %d", "onRemoteCameraControl", (int)eEvent, nValue);
    switch (eEvent)
    {
    case CAMERA_ACTION_START:
        if (nValue == 5 || nValue == 6)
            postTalk(MSG_TALK_CAMERA_ZOOM_START, nValue == 5 ? 1 : 0, 0);
        else
            postTalk(MSG_TALK_CAMERA_MOVE_START, (uintptr_t)nValue, 0);
        break;
    case CAMERA_ACTION_STOP:
        postTalk(MSG_TALK_CAMERA_MOVE_STOP, 0, 0);
        postTalk(MSG_TALK_CAMERA_ZOOM_STOP, 0, 0);
        break;
    case CAMERA_PRESET_ACTIVATE:
        postTalk(MSG_TALK_CAMERA_PRESET_ACTIVATE, (uintptr_t)nValue, 0);
        break;
    case CAMERA_PRESET_STORE:
        postTalk(MSG_TALK_CAMERA_PRESET_STORE, (uintptr_t)nValue, 0);
        break;
    default:
        zizModuleTrace(4, "W:TalkD", "Unknow CameraEventE %d, value = %d", (int)eEvent, nValue);
    }
}

namespace
{
// A far-end camera start: the action byte is checked against the map before use.
void cameraStart(const vexo_message_t& ev)
{
    const int nAction = sipCameraAction2CameraAction(firstByte(ev));
    if (nAction < 0)
    {
        zizModuleTrace(4, "W:TalkD", "far-end camera action %d out of range, dropped", firstByte(ev));
        return;
    }
    onRemoteCameraControl(CAMERA_ACTION_START, nAction);
}

void cameraPreset(const vexo_message_t& ev, CameraEventE eEvent)
{
    const int nPreset = firstByte(ev);
    if (nPreset < 0)
        return;
    onRemoteCameraControl(eEvent, nPreset);
}
} // namespace

// ---------------------------------------------------------------- network block

std::string deviceIdentityOf(const std::string& strMachine)
{
    if (strMachine.empty())
        return std::string();
    // As systemd's application-specific ids: HMAC-SHA256 keyed with the
    // machine id over this application's own id; the machine id itself never
    // leaves the host. The HMAC is built on the plain SHA-256 functions: the
    // HMAC and EVP calls load OpenSSL's providers and configuration, about
    // 2 MB of the library resident for the program's whole life, for one
    // hash at start.
    static const char kAppId[] = "confclient.device-identity.v1";
    constexpr size_t kBlock = SHA256_CBLOCK;
    unsigned char key[kBlock] = {};
    if (strMachine.size() > kBlock)
        SHA256(reinterpret_cast<const unsigned char*>(strMachine.data()), strMachine.size(), key);
    else
        memcpy(key, strMachine.data(), strMachine.size());
    unsigned char pad[kBlock];
    unsigned char inner[SHA256_DIGEST_LENGTH];
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_CTX ctx;
    for (size_t i = 0; i < kBlock; ++i)
        pad[i] = key[i] ^ 0x36;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pad, kBlock);
    SHA256_Update(&ctx, kAppId, sizeof(kAppId) - 1);
    SHA256_Final(inner, &ctx);
    for (size_t i = 0; i < kBlock; ++i)
        pad[i] = key[i] ^ 0x5c;
    SHA256_Init(&ctx);
    SHA256_Update(&ctx, pad, kBlock);
    SHA256_Update(&ctx, inner, sizeof(inner));
    SHA256_Final(digest, &ctx);
    OPENSSL_cleanse(key, sizeof(key));
    OPENSSL_cleanse(pad, sizeof(pad));
    static const char kHex[] = "0123456789abcdef";
    std::string strHex;
    for (unsigned i = 0; i < 16; ++i)
    {
        strHex += kHex[digest[i] >> 4];
        strHex += kHex[digest[i] & 15];
    }
    return strHex;
}

chReferenceStringT<char> talkDeviceIdentity()
{
    static const std::string s_strId = [] {
        std::string strMachine;
        std::ifstream file("/etc/machine-id");
        std::getline(file, strMachine);
        return deviceIdentityOf(strMachine);
    }();
    return chReferenceStringT<char>(s_strId.c_str());
}

namespace
{
// Why a SIP registration failed, from the code of the stack's reason record
// (a final answer's status, or a failure inside the stack).
int sipRegisterFailReason(int code)
{
    switch (code)
    {
    case SIP_REASON_CERT_UNTRUSTED:
        return ACCOUNT_FAIL_CERT_UNTRUSTED;
    case SIP_REASON_BAD_SERVER_ADDRESS:
        return ACCOUNT_FAIL_BAD_SERVER_ADDRESS;
    case SIP_REASON_BAD_SETTING:
        return ACCOUNT_FAIL_BAD_SETTING;
    case SIP_REASON_CERT_NAME_MISMATCH:
        return ACCOUNT_FAIL_CERT_NAME;
    case SIP_REASON_NO_RESPONSE:
    case 408:
        return ACCOUNT_FAIL_NO_RESPONSE;
    case SIP_REASON_DNS_FAILED:
        return ACCOUNT_FAIL_DNS;
    case 401:
    case 403:
    case 407:
        return ACCOUNT_FAIL_AUTH;
    default:
        if (code >= 200 && code < 300)
            return ACCOUNT_FAIL_AUTH; // a 2xx that says "Auth Failed"
        if (code >= 500 && code < 700)
            return ACCOUNT_FAIL_SERVER;
        // Other failures inside the stack (no usable server configured, a
        // request it could not build) name no cause the user can act on.
        return code >= 300 ? ACCOUNT_FAIL_REFUSED : ACCOUNT_FAIL_NONE;
    }
}

// The same for a gatekeeper registration (H323_REG_FAIL_*).
int h323RegisterFailReason(int failure)
{
    switch (failure)
    {
    case H323_REG_FAIL_NO_RESPONSE:
        return ACCOUNT_FAIL_NO_RESPONSE;
    case H323_REG_FAIL_AUTH:
        return ACCOUNT_FAIL_AUTH;
    case H323_REG_FAIL_DNS:
        return ACCOUNT_FAIL_DNS;
    case H323_REG_FAIL_REFUSED:
        return ACCOUNT_FAIL_REFUSED;
    default:
        return ACCOUNT_FAIL_NONE;
    }
}

bool validAddress(const std::string& str)
{
    return !str.empty() && str != "0.0.0.0" && str != "255.255.255.255";
}

std::string addressText(const in_addr& a)
{
    char sz[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a, sz, sizeof(sz));
    return sz;
}

void adjustOne(const std::string& strLocal, in_addr& dns, const char* lpszKey)
{
    if (validAddress(addressText(dns)))
    {
        zizSetRegistryString("network.ini", "NetInfo", "localIp", strLocal.c_str());
        zizSetRegistryString("network.ini", "NetInfo", lpszKey, addressText(dns).c_str());
        return;
    }
    const chReferenceStringT<char> strStoredIp = zizGetRegistryString("network.ini", "NetInfo", "localIp", "");
    if (strLocal == strStoredIp.c_str())
    {
        const chReferenceStringT<char> strStored = zizGetRegistryString("network.ini", "NetInfo", lpszKey, "");
        in_addr stored{};
        if (inet_pton(AF_INET, strStored.c_str(), &stored) == 1)
            dns = stored;
    }
}
} // namespace

void adjustNetInfo(chReferenceStringT<char>& strLocalIp, in_addr& dns1, in_addr& dns2)
{
    const std::string strLocal(strLocalIp.c_str(), strLocalIp.length());
    if (validAddress(strLocal))
    {
        adjustOne(strLocal, dns1, "primaryDNS");
        adjustOne(strLocal, dns2, "secondaryDNS");
    }
    if (!validAddress(addressText(dns1)))
        zizModuleTrace(3, "E:TalkD", "no DNS server known: name look-ups of the signalling services will fail");
}

void setNetInfo()
{
    zizModuleTrace(6, "I:TalkD", "set net info...");
    chReferenceStringT<char> strLocalIp = sockGetLocalIPAddress(chConstStringT<char>(""));
    in_addr dns1{}, dns2{};
    zizModuleTrace(6, "I:TalkD", "get dns...");
    struct __res_state state;
    memset(&state, 0, sizeof(state));
    if (res_ninit(&state) != 0)
        zizModuleTrace(6, "I:TalkD", "get dns failed!");
    else
    {
        if (state.nscount >= 1 && state.nsaddr_list[0].sin_family == AF_INET)
            dns1 = state.nsaddr_list[0].sin_addr;
        if (state.nscount >= 2 && state.nsaddr_list[1].sin_family == AF_INET)
            dns2 = state.nsaddr_list[1].sin_addr;
    }
    res_nclose(&state);
    adjustNetInfo(strLocalIp, dns1, dns2);
    zizModuleTrace(6, "I:TalkD", "ip:%s primarydns:%s secondarydns:%s", strLocalIp.c_str(), addressText(dns1).c_str(),
                   addressText(dns2).c_str());

    sip_network_t block;
    memset(&block, 0, sizeof(block));
    block.network_status = 1;
    in_addr local{};
    inet_pton(AF_INET, strLocalIp.c_str(), &local);
    memcpy(block.ip4, &local, 4);
    memcpy(block.dns[0], &dns1, 4);
    memcpy(block.dns[1], &dns2, 4);
    sip_network_t blockH323 = block;
    const chReferenceStringT<char> strId = talkDeviceIdentity();
    memcpy(block.mac, strId.c_str(), std::min<size_t>(strId.length(), sizeof(block.mac)));
    if (sip_service_set_option(nullptr, 2, &block, sizeof(block)) != 0)
        zizModuleTrace(6, "I:TalkD", "sip_service_set_option SIP_SERVICE_OPT_NETWORK_INFO failed!");
    if (h323_service_set_option(nullptr, 2, &blockH323, sizeof(blockH323)) != 0)
        zizModuleTrace(6, "I:TalkD", "h323_service_set_option SIP_SERVICE_OPT_NETWORK_INFO failed!");
}

// ---------------------------------------------------------------- singleton and life

QxsTalkHandler::QxsTalkHandler(bool bOpenServices) : m_bOpenServices(bOpenServices)
{
    m_pTalkManager = QxsTalkManager::getInstance();
    m_pAccountManager = QxsAccountManager::getInstance();
    if (bOpenServices)
        openVexoService();
    bSipStoppedSucc = false;
    bH323StoppedSucc = false;
    m_bSipServerRunning = false;
}

QxsTalkHandler::~QxsTalkHandler()
{
    closeVexoService();
}

QxsTalkHandler* QxsTalkHandler::getInstance()
{
    // Made again when TalkD starts again after a stop.
    if (s_pTalkHandler != nullptr)
        return s_pTalkHandler;
    s_lockHandlerCreate.Lock();
    if (s_pTalkHandler == nullptr)
    {
        s_eSta_QxsTalkHandler = 1;
        s_pTalkHandler = new QxsTalkHandler(true);
    }
    s_lockHandlerCreate.Unlock();
    return s_pTalkHandler;
}

void QxsTalkHandler::releaseInstance()
{
    if (s_pTalkHandler == nullptr)
        return;
    s_lockHandlerRelease.Lock();
    if (s_eSta_QxsTalkHandler != 1)
        zizTrace(1, "[E:] re-enter QxsTalkHandler::releaseInstance()");
    s_eSta_QxsTalkHandler = -1;
    delete s_pTalkHandler;
    s_pTalkHandler = nullptr;
    s_lockHandlerRelease.Unlock();
}

bool QxsTalkHandler::hasInstance()
{
    return s_pTalkHandler != nullptr && s_eSta_QxsTalkHandler == 1;
}

void QxsTalkHandler::openVexoService()
{
    chTraceStack trace(9, "void QxsTalkHandler::openVexoService()");
    setNetInfo();
    // The services keep the argument vectors and read them from their own
    // threads: they must live as long as the process.
    static char szSip[] = "sip", szL[] = "-l", szSipLevel[] = "any=6", szM[] = "-m", szOut[] = "stdout";
    static char* argvSip[] = {szSip, szL, szSipLevel, szM, szOut, nullptr};
    zizModuleTrace(6, "I:TalkD", "sip_service_init2 begin");
    const int nInit = sip_service_init2(nullptr, 5, argvSip, cbSIPVexoMessage, this);
    zizModuleTrace(6, "I:TalkD", "sip_service_init2 end");
    if (nInit == 0)
    {
        m_bSipOpened = true;
        zizModuleTrace(6, "I:TalkD", "sip_service_start begin");
        const int nStart = sip_service_start(nullptr);
        zizModuleTrace(6, "I:TalkD", "sip_service_start end");
        if (nStart == 0)
        {
            const int nVideo = 1;
            sip_service_set_option(nullptr, 1, &nVideo, sizeof(nVideo));
            onSIPStarted();
        }
    }
    static char szH323[] = "h323", szH323L[] = "-l", szH323Level[] = "any=7", szH323M[] = "-m", szH323Out[] = "stdout";
    static char* argvH323[] = {szH323, szH323L, szH323Level, szH323M, szH323Out, nullptr};
    zizModuleTrace(6, "I:TalkD", "h323_service_init2 begin");
    m_bH323Opened = h323_service_init2(nullptr, 5, argvH323, cbH323VexoMessage, this) == 0;
    zizModuleTrace(6, "I:TalkD", "h323_service_init2 end");
}

void QxsTalkHandler::closeVexoService()
{
    if (m_bSipOpened)
    {
        zizModuleTrace(6, "I:TalkD", "sip_service_stop begin");
        const int n = sip_service_stop(nullptr);
        zizModuleTrace(6, "I:TalkD", "sip_service_stop end");
        if (n == 0)
            zizModuleTrace(6, "I:TalkD", "sip_service_stop successful!");
        else
        {
            zizModuleTrace(4, "W:TalkD", "sip_service_stop failed!");
            m_bSipOpened = false; // a stop that was refused will not be reported
        }
    }
    if (m_bH323Opened)
    {
        zizModuleTrace(6, "I:TalkD", "h323_service_stop begin");
        const int n = h323_service_stop(nullptr);
        zizModuleTrace(6, "I:TalkD", "h323_service_stop end");
        if (n == 0)
            zizModuleTrace(6, "I:TalkD", "h323_service_stop successful!");
        else
        {
            zizModuleTrace(4, "W:TalkD", "h323_service_stop failed!");
            m_bH323Opened = false;
        }
    }
    // Only a service that was opened is waited for; the stop reports are
    // handled by turning this thread's queue by hand.
    chThreadLocal* pHost = hostThread();
    chTimeout timeout(m_nStopWaitMs);
    while ((m_bSipOpened && !bSipStoppedSucc) || (m_bH323Opened && !bH323StoppedSucc))
    {
        if (timeout.IsTimeout())
        {
            // The process goes on: the services are abandoned, never killed
            // from here.
            zizModuleTrace(4, "W:TalkD", "exit Voip failed,bSipStoppedSucc:%d, bH323StoppedSucc:%d", bSipStoppedSucc ? 1 : 0,
                           bH323StoppedSucc ? 1 : 0);
            return;
        }
        if (pHost == nullptr || pHost->ProcessOneMessageFromQueue() == 0)
            zizSleep(10);
    }
}

void QxsTalkHandler::onSIPStarted()
{
    chTraceStack trace(9, "void QxsTalkHandler::onSIPStarted()");
    TalkAutoLock lock; // also called from the constructor, outside any event
    QxsCallHelper::setSipServiceAvailable(true);
    if (dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P))
        p->changeAccountState(2);
    getUtilThreadGroup().PostGroupMessage(3, 0, 0);
}

void QxsTalkHandler::onSIPFailed()
{
    chTraceStack trace(9, "void QxsTalkHandler::onSIPFailed()");
    TalkAutoLock lock; // also called from the constructor, outside any event
    QxsCallHelper::setSipServiceAvailable(false);
    for (int nIndex : {ACCOUNT_INDEX_P2P, ACCOUNT_INDEX_USER})
        if (dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_SIP, nIndex))
            p->changeAccountState(0);
    getUtilThreadGroup().PostGroupMessage(2, 0, 0);
}

void QxsTalkHandler::onH323Started()
{
    chTraceStack trace(9, "void QxsTalkHandler::onH323Started()");
    TalkAutoLock lock; // also called from the constructor, outside any event
    QxsCallHelper::setH323ServiceAvailable(true);
    if (dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_H323, ACCOUNT_INDEX_P2P))
        p->changeAccountState(2);
    getUtilThreadGroup().PostGroupMessage(1, 0, 0);
}

void QxsTalkHandler::onH323Failed()
{
    chTraceStack trace(9, "void QxsTalkHandler::onH323Failed()");
    TalkAutoLock lock; // also called from the constructor, outside any event
    QxsCallHelper::setH323ServiceAvailable(false);
    for (int nIndex : {ACCOUNT_INDEX_P2P, ACCOUNT_INDEX_USER})
        if (dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_H323, nIndex))
            p->changeAccountState(0);
    getUtilThreadGroup().PostGroupMessage(0, 0, 0);
}

void QxsTalkHandler::onSIPStoped()
{
    QxsCallHelper::clearGhostCalls();
    TalkAutoLock lock;
    QxsCallHelper::setSipServiceAvailable(false);
}

void QxsTalkHandler::onH323Stoped()
{
    QxsCallHelper::clearGhostCalls();
    TalkAutoLock lock;
    QxsCallHelper::setH323ServiceAvailable(false);
}

// ---------------------------------------------------------------- intake

long QxsTalkHandler::cbSIPVexoMessage(void* user, unsigned msg, unsigned long wParam, unsigned long lParam,
                                      const void* data, int len)
{
    auto* pThis = static_cast<QxsTalkHandler*>(user);
    const int nLen = data != nullptr && len > 0 && len <= 0xFFFF ? len : 0;
    chThreadSnap(pThis->hostTaskId())
        .MsgAsyncCall(pThis, static_cast<msgMethod>(&QxsTalkHandler::onSIPZizMessage), msg, wParam, (intptr_t)lParam,
                      nLen, data, 0);
    return 0;
}

long QxsTalkHandler::cbH323VexoMessage(void* user, unsigned msg, unsigned long wParam, unsigned long lParam,
                                       const void* data, int len)
{
    auto* pThis = static_cast<QxsTalkHandler*>(user);
    const int nLen = data != nullptr && len > 0 && len <= 0xFFFF ? len : 0;
    chThreadSnap(pThis->hostTaskId())
        .MsgAsyncCall(pThis, static_cast<msgMethod>(&QxsTalkHandler::onH323ZizMessage), msg, wParam, (intptr_t)lParam,
                      nLen, data, 0);
    return 0;
}

namespace
{
vexo_message_t eventOf(msgObject& msg)
{
    vexo_message_t ev{msg.message, (uint64_t)msg.wParam, (uint64_t)(uintptr_t)msg.lParam, msg.GetExtraData(),
                      (uint16_t)std::min(msg.GetExtraSize(), 0xFFFF)};
    if (ev.data == nullptr)
        ev.length = 0;
    return ev;
}
} // namespace

bool QxsTalkHandler::onSIPZizMessage(msgObject& msg)
{
    vexo_message_t ev = eventOf(msg);
    onSIPMessage(ev);
    return true;
}

bool QxsTalkHandler::onH323ZizMessage(msgObject& msg)
{
    vexo_message_t ev = eventOf(msg);
    onH323Message(ev);
    return true;
}

// ---------------------------------------------------------------- SIP events

void QxsTalkHandler::onSIPMessage(vexo_message_t& ev)
{
    TalkAutoLock lock;
    const int idCall = (int)ev.lParam;
    auto call = [&](bool bWarn) -> dataQxsCall* {
        dataQxsCall* p = QxsCallHelper::findCallByStackId(idCall);
        if (p == nullptr && bWarn)
            zizModuleTrace(4, "W:TalkD", "Unknow CID %d", idCall);
        return p;
    };
    switch (ev.message)
    {
    case SIP_REG_UPDATE_REGISTER: {
        const _RegState eState = sipAccountState2RegStateT((int)ev.lParam);
        if (dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_SIP, (int)ev.wParam))
        {
            // The reason is set first: the state's observers read it.
            sip_reason_info reason{};
            const bool withReason = ev.data != nullptr && ev.length >= sizeof reason;
            if (withReason)
                memcpy(&reason, ev.data, sizeof reason);
            p->m_nFailReason =
                eState == 3 && withReason ? sipRegisterFailReason(reason.code) : ACCOUNT_FAIL_NONE;
            const bool detailed =
                p->m_nFailReason == ACCOUNT_FAIL_BAD_SETTING || p->m_nFailReason == ACCOUNT_FAIL_CERT_NAME;
            reason.text[sizeof reason.text - 1] = 0;
            p->m_strFailDetail = chConstStringT<char>(detailed ? reason.text : "");
            p->changeAccountState(eState);
        }
        else
            zizModuleTrace(4, "W:TalkD", "NO account matched for SIP_REG_UPDATE_REGISTER message (%d,%s)", (int)ev.wParam,
                           dataAccount::accountState2String(eState));
        break;
    }
    case SIP_CALL_INCOMING:
        if (QxsCallHelper::findCallByStackId(idCall) != nullptr)
            zizWarningMessage(kModule, __LINE__, "QxsCallHelper::findCall(msg.lparam) == NULL");
        onSIPIncomingCall(ev);
        break;
    case SIP_CALL_TRANSFERED_BY_REMOTE:
        onSIPTransferredByRemote(ev);
        break;
    case SIP_CALL_PROCEEDING:
    case SIP_CALL_RINGBACK:
        if (dataQxsCall* p = call(true))
        {
            zizModuleTrace(6, "I:TalkD", "ringback message callid:%d", idCall);
            if (p->m_pAccount.hasData() && p->ownerAccount()->m_idAccount == ACCOUNT_INDEX_CLOUD)
            {
                const chReferenceStringT<char> strCloud = pb_getCloudNumberByExtNum(p->m_strUserName);
                if (!strCloud.empty())
                    p->m_strUserName = strCloud;
            }
            m_pTalkManager->setCallRingback(p, takeEarlyMedia(ev, *p));
        }
        break;
    case SIP_CALL_ESTABLISH:
        if (dataQxsCall* p = call(true))
            onSIPEstablished(p, ev);
        break;
    case SIP_CALL_FAIL:
    case SIP_CALL_RELEASED:
        if (dataQxsCall* p = call(true))
        {
            int32_t nCode = 0;
            int32At(ev, 4, nCode); // the reason record's code
            zizModuleTrace(6, "I:TalkD", "Sip call failed nFinishCode[%d]", nCode);
            zizModuleTrace(6, "I:TalkD",
                           ev.message == SIP_CALL_FAIL ? "Sip call failed. callid:%d, nFinishCode[%d]"
                                                       : "Sip call finish. callid:%d, nFinishCode[%d]",
                           idCall, nCode);
            onCallEnd(p, true, ev.message == SIP_CALL_FAIL,
                      nCode == SIP_REASON_NO_ACK            ? TALK_FINISH_NO_ACK
                      : nCode == SIP_REASON_PEER_NEEDS_SRTP ? TALK_FINISH_PEER_NEEDS_SRTP
                      : nCode == SIP_REASON_NO_MEDIA_KEY    ? TALK_FINISH_NO_ENCRYPTION
                                                            : nCode);
        }
        break;
    case SIP_CALL_UPDATE_INFO: {
        const std::string strDisplay = textAt(ev, 0, 128), strUser = textAt(ev, 128, 128),
                          strServer = textAt(ev, 256, 128);
        zizModuleTrace(6, "I:TalkD", "SIP_CALL_UPDATE_INFO displayname:%s username:%s servername:%s", strDisplay.c_str(),
                       strUser.c_str(), strServer.c_str());
        dataQxsCall* p = call(false);
        if (p == nullptr)
            break;
        if (!strDisplay.empty())
            p->m_strDisplayName = chConstStringT<char>(strDisplay.c_str());
        if (!strUser.empty())
        {
            p->m_strUserName = chConstStringT<char>(strUser.c_str());
            if (p->m_strDisplayName.empty())
                p->m_strDisplayName = chConstStringT<char>(strUser.c_str());
        }
        if (!strServer.empty())
            p->m_strServerName = chConstStringT<char>(strServer.c_str());
        break;
    }
    case SIP_CALL_RECV_FRAME_SYNC:
        if (dataQxsCall* p = call(false); p != nullptr && p->isVideoTalking())
        {
            zizModuleTrace(6, "I:TalkD", "Sip request key frame, callid = %d", idCall);
            postTalk(MSG_TALK_MEDIA_KEY_FRAME_SEND, p->m_idCall, 0);
        }
        break;
    case SIP_CALL_CODEC_LIST:
        if (dataQxsCall* p = call(true))
        {
            zizModuleTrace(6, "I:TalkD", "update codec list: callid:%d", idCall);
            fetchDataQxsCallFrom_sip_media_codec_array_t(ev.data, ev.length, *p);
            traceDumpCall(*p);
            postTalk(MSG_TALK_CODEC_LIST_UPDATE, p->m_idCall, 0);
        }
        break;
    case SIP_MSG_UPDATE_SERVICE_STATUS:
        zizModuleTrace(6, "I:TalkD", "SIP_MSG_UPDATE_SERVICE_STATUS %d %d", (int)ev.wParam, (int)ev.lParam);
        if (ev.wParam == 2)
        {
            zizModuleTrace(6, "I:TalkD", "sip service running m_bSipServerRunning=%d", m_bSipServerRunning ? 1 : 0);
            if (!m_bSipServerRunning)
            {
                m_bSipServerRunning = true;
                onSIPStarted();
                getAccountThreadGroup().PostGroupMessage(MSG_ACCOUNT_SIP_SERVICE, 1, 0);
            }
        }
        else if (ev.wParam == 5)
        {
            zizModuleTrace(3, "E:TalkD", "SIP SERVICE START ERROR!");
            m_bSipServerRunning = false;
            onSIPFailed();
            // lParam: the signalling port found taken, 0 when the cause is not known.
            const int nPortInUse = sipPortInUse();
            if (nPortInUse != 0)
                zizModuleTrace(3, "E:TalkD", "SIP port %d is in use", nPortInUse);
            getAccountThreadGroup().PostGroupMessage(MSG_ACCOUNT_SIP_SERVICE, 0, nPortInUse);
        }
        else if (ev.wParam == 0)
        {
            zizModuleTrace(6, "I:TalkD", "sip service stopped, to exit");
            bSipStoppedSucc = true;
            m_bSipServerRunning = false;
            QxsCallHelper::setSipServiceAvailable(false); // a stopped service takes no calls

            if (sip_service_exit(nullptr) == 0)
                zizModuleTrace(6, "I:TalkD", "sip_service_exit successful!");
            else
                zizModuleTrace(4, "W:TalkD", "sip_service_exit failed!");
        }
        break;
    case SIP_MSG_EXT_VIDEO_STATE:
        if (dataQxsCall* p = call(false))
            onContentState(p, firstByte(ev), true);
        break;
    case SIP_MSG_FECC_CAMERA_START:
        cameraStart(ev);
        break;
    case SIP_MSG_FECC_CAMERA_STOP:
        onRemoteCameraControl(CAMERA_ACTION_STOP, 0);
        break;
    case SIP_MSG_FECC_STORE_AS_PRESET:
        cameraPreset(ev, CAMERA_PRESET_STORE);
        break;
    case SIP_MSG_FECC_ACTIVATE_PRESET:
        cameraPreset(ev, CAMERA_PRESET_ACTIVATE);
        break;
    case SIP_CMD_RELOAD_ACCOUNT:
        zizModuleTrace(6, "I:TalkD", "SIP_CMD_RELOAD_ACCOUNT idAccount:%d", (int)ev.wParam);
        m_pTalkManager->onSipAccountReload((int)ev.wParam);
        break;
    default:
        zizModuleTrace(4, "W:TalkD", "Unknow SIP message 0x%x", ev.message);
    }
}

void QxsTalkHandler::onSIPIncomingCall(vexo_message_t& ev)
{
    const int nIndex = (int)ev.wParam;
    const int idCall = (int)ev.lParam;
    dataQxsAccount* pAccount = QxsAccountHelper::findAccount(PROTOCOL_SIP, nIndex);
    if (pAccount == nullptr || !pAccount->usable())
    {
        zizModuleTrace(3, "E:TalkD", "Refuse call(%d) by unknow account id %d of SIP", idCall, nIndex);
        my_sip_call_reject(0, nIndex, idCall, 404);
        return;
    }
    if (ev.data == nullptr || ev.length == 0)
    {
        zizModuleTrace(3, "E:TalkD", "Refuse call(%d) by No UserInfo at %s", idCall, pAccount->toTraceString().c_str());
        pAccount->voipRefuseCall(idCall, 486);
        return;
    }
    const sip_map_layout* pLayout = sip_map_info_layout(SIP_MAP_CALL_IDENTIFY);
    std::vector<uint64_t> record((pLayout->capacity + 7) / 8);
    std::string strText[3];
    if (sip_map_info_recover(record.data(), static_cast<const sip_map_info*>(ev.data), SIP_MAP_CALL_IDENTIFY,
                             ev.length) == 0)
    {
        const sip_map_entry* pEntries = sip_map_info_entries(record.data(), SIP_MAP_CALL_IDENTIFY);
        for (int i = 0; i < 3; ++i)
            if (pEntries[i].length > 0 && pEntries[i].data != nullptr)
                strText[i] = tk_shownText(static_cast<const char*>(pEntries[i].data), pEntries[i].length);
    }
    const std::string& strDisplay = strText[0];
    const std::string& strUser = strText[1];
    const std::string& strServer = strText[2];
    zizModuleTrace(6, "I:TalkD", "sip incoming callid:%d, accountid:%d, userName:%s, displayName:%s, serverName:%s",
                   idCall, nIndex, strUser.c_str(), strDisplay.c_str(), strServer.c_str());
    dataQxsCall* pCall = m_pTalkManager->openIncomingCall(pAccount, idCall, strUser.c_str(), strDisplay.c_str());
    if (pCall != nullptr)
        nameSipCall(pCall, strDisplay, strUser, strServer);
}

// The far end of a call asks us to call someone else instead (SIP_CALL_TRANSFERED_BY_REMOTE
// on the transferred call): {int32 new call id, display name, user, server (128 bytes each)}.
// The new call is placed at once in its place, naming the target; the
// transferred call ends when its far end hangs up.
void QxsTalkHandler::onSIPTransferredByRemote(const vexo_message_t& ev)
{
    enum { kTransferRecordBytes = 4 + 3 * 128 };
    const int nIndex = (int)ev.wParam;
    const int idTransferred = (int)ev.lParam;
    int32_t idNew = 0;
    if (!int32At(ev, 0, idNew) || idNew <= 0)
    {
        zizModuleTrace(3, "E:TalkD", "Transfer of call(%d) without the new call id, ignored", idTransferred);
        return;
    }
    auto decline = [&](const char* lpszWhy) {
        zizModuleTrace(3, "E:TalkD", "Decline transfer of call(%d) as call(%d): %s", idTransferred, idNew, lpszWhy);
        my_sip_call_reject(0, nIndex, idNew, 603);
    };
    if (ev.length < kTransferRecordBytes)
        return decline("short record");
    if (QxsCallHelper::findCallByStackId(idNew) != nullptr)
        return decline("the new call id is in use");
    const dataQxsCall* pTransferred = QxsCallHelper::findCallByStackId(idTransferred);
    if (pTransferred == nullptr)
        return decline("unknown call");
    dataQxsAccount* pAccount = QxsAccountHelper::findAccount(PROTOCOL_SIP, nIndex);
    if (pAccount == nullptr || !pAccount->usable() || pTransferred->m_pAccount.data() != pAccount)
        return decline("unknown account");
    const std::string strDisplay = textAt(ev, 4, 128), strUser = textAt(ev, 132, 128), strServer = textAt(ev, 260, 128);
    zizModuleTrace(6, "I:TalkD", "sip transfer of callid:%d to callid:%d, userName:%s, displayName:%s, serverName:%s",
                   idTransferred, idNew, strUser.c_str(), strDisplay.c_str(), strServer.c_str());
    dataQxsCall* pCall = m_pTalkManager->openTransferCall(pAccount, idNew, strUser.c_str(), pTransferred);
    if (pCall != nullptr)
        nameSipCall(pCall, strDisplay, strUser, strServer);
}

void QxsTalkHandler::onSIPEstablished(dataQxsCall* pCall, const vexo_message_t& ev)
{
    zizModuleTrace(6, "I:TalkD", "call establish: callid:%d", (int)ev.lParam);
    fetchDataQxsCallFrom_sip_channels_t(ev.data, static_cast<int>(ev.length), *pCall);
    traceDumpCall(*pCall);
    if (pCall->m_bCallEstablished)
    {
        postTalk(MSG_TALK_CALL_STREAM_UPDATE, pCall->m_idCall, 0);
        postTalk(MSG_TALK_REMOTE_HOLD_CHANGED, pCall->m_idCall, pCall->m_bRemoteHold ? 1 : 0);
    }
    else
        m_pTalkManager->setCallEstabished(pCall);
    if (pCall->m_bShareEstablished)
        postTalk(MSG_TALK_DATA_STREAM_UPDATE, pCall->m_idCall, 0);
    else
        m_pTalkManager->setShareEstabished(pCall);
    char szAgent[128] = {};
    const int nLine = pCall->m_pAccount.hasData() ? pCall->ownerAccount()->m_idAccount : 0;
    sip_call_get_remote_user_agent(nullptr, nLine, pCall->stackCallId(), szAgent, sizeof(szAgent));
    szAgent[sizeof(szAgent) - 1] = 0;
    pCall->m_strUserAgent = chConstStringT<char>(tk_shownText(szAgent, sizeof(szAgent)).c_str());
    zizModuleTrace(7, "D:TalkD", "SIP_CALL_ESTABLISH UserAgent:%s", szAgent);
}

void QxsTalkHandler::onCallEnd(dataQxsCall* pCall, bool bSip, bool, int nFinishCode)
{
    if (pCall->m_eCallStatus == CS_CONNECTING && !pCall->m_bLocalHangup)
    {
        auto* pDialler = dynamic_cast<QxsDilerHandler*>(m_pTalkManager->handlers().findCallHandlerById(pCall->m_idCall));
        if (pDialler != nullptr)
        {
            if (bSip)
            {
                // A new stack id for the next account; when nothing places the
                // call it ends instead of staying unplaced.
                if (pDialler->beEnableMakeCall())
                {
                    pDialler->resetBeforeSndCall();
                    if (pDialler->makeCallByAvalibleAccount())
                        return;
                }
            }
            else if (pDialler->makeCallByAvalibleAccount())
                return;
        }
        m_pTalkManager->setCallFinished(pCall, FINISH_FAILED, nFinishCode);
        return;
    }
    const int nReason = pCall->m_bCallEstablished ? FINISH_ESTABLISHED
                        : pCall->m_bLocalHangup    ? (pCall->m_bIncomingCall ? FINISH_LOCAL_INCOMING : FINISH_LOCAL_OUTGOING)
                                                   : FINISH_FAILED;
    m_pTalkManager->setCallFinished(pCall, nReason, nFinishCode);
}

void QxsTalkHandler::onContentState(dataQxsCall* pCall, int nState, bool bSip)
{
    if (!pCall->isVideoTalking())
        return;
    const int id = pCall->m_idCall;
    switch (nState)
    {
    case 0:
        if (bSip)
            zizModuleTrace(6, "I:TalkD", "share stream closed. callid:%d", id);
        m_pTalkManager->onShareStreamClosed(pCall);
        break;
    case 1:
        if (bSip)
            zizModuleTrace(6, "I:TalkD", "share stream open as sender. callid:%d", id);
        m_pTalkManager->onShareStreamOpenedAsSender(pCall);
        break;
    case 2:
        if (bSip)
            zizModuleTrace(6, "I:TalkD", "share stream open as receiver. callid:%d", id);
        m_pTalkManager->onShareStreamOpenedAsReceiver(pCall);
        break;
    default:
        break;
    }
}

// ---------------------------------------------------------------- H.323 events

void QxsTalkHandler::onH323Message(vexo_message_t& ev)
{
    TalkAutoLock lock;
    const int idCall = (int)ev.lParam;
    auto call = [&](bool bWarn) -> dataQxsCall* {
        dataQxsCall* p = QxsCallHelper::findCallByStackId(idCall);
        if (p == nullptr && bWarn)
            zizModuleTrace(4, "W:TalkD", "Unknow CID %d", idCall);
        return p;
    };
    switch (ev.message)
    {
    case H323_MSG_ACCOUNT_STATE: {
        const _RegState eState = h323AccountState2RegStateT((int)(int64_t)ev.lParam);
        if (dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_H323, (int)ev.wParam))
        {
            // The reason is set first: the state's observers read it.
            int32_t nFailure = H323_REG_FAIL_NONE;
            if (ev.data != nullptr && ev.length >= sizeof nFailure)
                memcpy(&nFailure, ev.data, sizeof nFailure);
            p->m_nFailReason = eState == 3 ? h323RegisterFailReason(nFailure) : ACCOUNT_FAIL_NONE;
            p->changeAccountState(eState);
        }
        else
            zizModuleTrace(4, "W:TalkD", "NO account matched for H323_REG_UPDATE_STATUS message (%d,%s)", (int)ev.wParam,
                           dataAccount::accountState2String(eState));
        break;
    }
    case H323_MSG_SERVICE_STATUS:
        switch ((int)ev.lParam)
        {
        case 0:
            h323_service_start(nullptr);
            break;
        case 2:
            onH323Started();
            break;
        case 3:
            zizModuleTrace(6, "I:TalkD", "h323 service stopped, to exit");
            bH323StoppedSucc = true;
            QxsCallHelper::setH323ServiceAvailable(false);
            if (h323_service_exit(nullptr) == 0)
                zizModuleTrace(6, "I:TalkD", "h323_service_exit successful!");
            else
                zizModuleTrace(4, "W:TalkD", "h323_service_exit failed!");
            break;
        case 5:
            zizModuleTrace(3, "E:TalkD", "H323 SERVICE START ERROR!");
            onH323Failed();
            break;
        default:
            break;
        }
        break;
    case H323_MSG_CALL_INCOMING:
        if (QxsCallHelper::findCallByStackId(idCall) != nullptr)
            zizWarningMessage(kModule, __LINE__, "QxsCallHelper::findCall(msg.lparam) == NULL");
        onH323IncomingCall(ev);
        break;
    case H323_MSG_CALL_NOT_OFFERED:
        onH323CallNotOffered(ev);
        break;
    case 0x80102:
    case H323_MSG_CALL_RINGBACK:
        if (dataQxsCall* p = call(true))
        {
            if (ev.data != nullptr && ev.length > 0)
            {
                p->setupSiteName(chConstStringT<char>(textAt(ev, 0, ev.length).c_str()));
                zizModuleTrace(7, "D:TalkD", "site_name:%s", p->m_strSiteName.c_str());
            }
            m_pTalkManager->handlers().removeCallHandlerById(p->m_idCall);
            m_pTalkManager->setCallRingback(p);
        }
        break;
    case H323_MSG_CALL_ACCEPTED:
        break;
    case H323_MSG_CALL_REFUSED:
        // The far end refused the call: it ends like a failed attempt instead
        // of staying in "connecting".
        if (dataQxsCall* p = call(true))
            onCallEnd(p, false, true, 0);
        break;
    case H323_MSG_CALL_RELEASED:
    case H323_MSG_CALL_RELEASED_EARLY:
        if (dataQxsCall* p = call(true))
        {
            int32_t nCode = 0;
            int32At(ev, 0, nCode);
            onCallEnd(p, false, false, nCode);
        }
        break;
    case H323_MSG_FAR_MUTE_ON:
    case H323_MSG_FAR_MUTE_OFF:
        if (dataQxsCall* p = call(false))
        {
            p->m_bFarMute = ev.message == H323_MSG_FAR_MUTE_ON;
            postTalk(MSG_TALK_FAR_MUTE_CHANGED, p->m_idCall, p->m_bFarMute ? 1 : 0);
        }
        break;
    case H323_MSG_CHANNEL_OPENED:
        if (dataQxsCall* p = call(true))
            onH323Channel(p, ev);
        break;
    case H323_MSG_CONTENT_STATE:
        if (dataQxsCall* p = call(false))
            onContentState(p, firstByte(ev), false);
        break;
    case H323_MSG_FAST_UPDATE: {
        int32_t nType = 0;
        dataQxsCall* p = call(false);
        if (p != nullptr && p->isVideoTalking() && int32At(ev, 0, nType))
        {
            zizModuleTrace(6, "I:TalkD", "h323 request key frame, id = %d, videoType = %d", idCall, nType);
            postTalk(MSG_TALK_MEDIA_KEY_FRAME_SEND, p->m_idCall, nType == 2 ? 1 : 0);
        }
        break;
    }
    case H323_MSG_CAMERA_ACTION_START:
        cameraStart(ev);
        break;
    case H323_MSG_CAMERA_ACTION_STOP:
        onRemoteCameraControl(CAMERA_ACTION_STOP, 0);
        break;
    case H323_MSG_PRESET_STORE:
        cameraPreset(ev, CAMERA_PRESET_STORE);
        break;
    case H323_MSG_PRESET_ACTIVATE:
        cameraPreset(ev, CAMERA_PRESET_ACTIVATE);
        break;
    case H323_MSG_CODEC_REPORT:
        if (dataQxsCall* p = call(true))
        {
            zizModuleTrace(6, "I:TalkD", "update codec list: callid:%d", idCall);
            const std::string strName = textAt(ev, 8, 32);
            if (ev.length >= 168 && voipCodecName2VideoCodecE(strName.c_str()) == VOIP_VC_TARNVIK_FPR)
            {
                const std::string strCap = textAt(ev, 40, 128);
                p->m_streamVideo.privateCapset = chConstStringT<char>(strCap.c_str());
                p->m_streamShare.privateCapset = chConstStringT<char>(strCap.c_str());
            }
            traceDumpCall(*p);
        }
        break;
    case H323_MSG_USER_AGENT:
        if (dataQxsCall* p = call(true))
        {
            p->m_strUserAgent = chConstStringT<char>(textAt(ev, 0, ev.length).c_str());
            zizModuleTrace(7, "D:TalkD", "H323_CALL_UPDATE_REMOTE_USER_AGENT UserAgent:%s", p->m_strUserAgent.c_str());
        }
        break;
    case H323_MSG_FLOW_CTRL_RATE: {
        int32_t nSession = 0, nRate = 0;
        dataQxsCall* p = call(false);
        if (p != nullptr && p->isVideoTalking() && int32At(ev, 0, nSession) && int32At(ev, 4, nRate) &&
            (nSession == 2 || nSession == 4))
            getTalkThreadGroup().PostGroupMessageEx(MSG_TALK_MEDIA_BITRATE_CONTROL, p->m_idCall, nSession == 2 ? 1 : 0,
                                                    sizeof(nRate), &nRate);
        break;
    }
    default:
        zizModuleTrace(4, "W:TalkD", "Unknow H323 message 0x%x", ev.message);
    }
}

void QxsTalkHandler::onH323CallNotOffered(const vexo_message_t& ev)
{
    dataQxsAccount* pAccount = QxsAccountHelper::findUsableAccountByProtocol(PROTOCOL_H323);
    if (pAccount == nullptr || ev.data == nullptr || ev.length == 0)
        return;
    const std::string strDisplay = textAt(ev, 0, 128), strUser = textAt(ev, 128, 128),
                      strFrom = textAt(ev, 256, 128);
    zizModuleTrace(6, "I:TalkD", "h323 call from %s (%s) not offered by the stack", strFrom.c_str(),
                   strUser.c_str());
    m_pTalkManager->reportRefused(pAccount, QxsTalkManager::kRefusedByStack, strUser.c_str(),
                                  strDisplay.c_str());
}

void QxsTalkHandler::onH323IncomingCall(vexo_message_t& ev)
{
    const int nIndex = (int)ev.wParam;
    const int idCall = (int)ev.lParam;
    dataQxsAccount* pAccount = QxsAccountHelper::findAccount(PROTOCOL_H323, nIndex);
    if (pAccount == nullptr || !pAccount->usable())
        pAccount = QxsAccountHelper::findUsableAccountByProtocol(PROTOCOL_H323);
    if (pAccount == nullptr)
    {
        zizModuleTrace(3, "E:TalkD", "Refuse call(%d) by unknow account id %d of H323", idCall, nIndex);
        my_h323_call_reject(0, idCall);
        return;
    }
    if (ev.data == nullptr || ev.length == 0)
    {
        zizModuleTrace(3, "E:TalkD", "Refuse call(%d) by No UserInfo at %s", idCall, pAccount->toTraceString().c_str());
        pAccount->voipRefuseCall(idCall, 486);
        return;
    }
    const std::string strDisplay = textAt(ev, 0, 128), strUser = textAt(ev, 128, 128), strServer = textAt(ev, 256, 128);
    dataQxsCall* pCall = m_pTalkManager->openIncomingCall(pAccount, idCall, strUser.c_str(), strDisplay.c_str());
    if (pCall != nullptr)
    {
        pCall->m_strVoipName = chConstStringT<char>(!strDisplay.empty() ? strDisplay.c_str() : strUser.c_str());
        pCall->m_strServerName = chConstStringT<char>(strServer.c_str());
        pCall->m_strDisplayName = chConstStringT<char>(pCall->m_strVoipName);
    }
    zizModuleTrace(6, "I:TalkD", "h323 incoming info userName:%s, displayName:%s, serverName:%s", strUser.c_str(),
                   strDisplay.c_str(), strServer.c_str());
}

void QxsTalkHandler::onH323Channel(dataQxsCall* pCall, const vexo_message_t& ev)
{
    const int nType = firstByte(ev);
    zizModuleTrace(6, "I:TalkD", "H323_CALL_OPEN_LOGIC_CHANNEL channelType:%d", nType);
    // The record has one size; a shorter one would be read past its end.
    if (ev.data == nullptr || ev.length < (int)sizeof(h323_channel_t))
    {
        zizModuleTrace(4, "W:TalkD", "H.323 channel refused: %d bytes", (int)ev.length);
        return;
    }
    h323_channel_t channel;
    memcpy(&channel, ev.data, sizeof(channel));
    fetchDataQxsCallFrom_h323_channel_t_setcodeclist(channel, *pCall);
    if (nType == 1)
        // Posted, never sent and waited for: TalkD holds the talk-data lock
        // here, and a listener that takes it would stall both.
        postTalk(MSG_TALK_CODEC_LIST_UPDATE, pCall->m_idCall, 0);
    fetchDataQxsCallFrom_h323_channel_t(channel, *pCall);
    switch (nType)
    {
    case 1:
    case 2:
        if (!pCall->m_bCallEstablished)
            m_pTalkManager->setCallEstabished(pCall);
        else
            postTalk(MSG_TALK_CALL_STREAM_UPDATE, pCall->m_idCall, nType == 2 ? 2 : 1);
        break;
    case 5:
        if (!pCall->m_bShareEstablished)
            m_pTalkManager->setShareEstabished(pCall);
        else
            postTalk(MSG_TALK_DATA_STREAM_UPDATE, pCall->m_idCall, 0);
        break;
    default:
        break;
    }
}
