#include "InternetIPv4Helper.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <mutex>

#include "InternetIPv4Reply.h"
#include "NetworkService.h"
#include "_chMsgGroup.h"
#include "_chSocketAddr.h"
#include "zizSelectThread.h"
#include "zizTrace.h"

#define szInternetIPv4HelperModule "logicService/InternetIPv4Helper"

namespace
{
const int kFirstUpdateMs = 1000;
const int kUpdatePeriodMs = 43200000;
const int kConnectTimeoutMs = 60000;
const int kReceiveWaitMs = 100;

std::atomic<InternetIPv4Helper*> s_pHelper(nullptr);
// 0 never made, 1 alive, -1 released.
int s_eSta_InternetIPv4Helper = 0;

std::mutex& helperMutex()
{
    static std::mutex s_mutex;
    return s_mutex;
}

template <class T> msgMethod helperMethod(bool (T::*method)(msgObject&))
{
    return static_cast<msgMethod>(method);
}
} // namespace

InternetIPv4Helper& InternetIPv4Helper::getInstance()
{
    if (InternetIPv4Helper* p = s_pHelper.load(std::memory_order_acquire))
        return *p;
    std::lock_guard<std::mutex> lock(helperMutex());
    if (InternetIPv4Helper* p = s_pHelper.load(std::memory_order_acquire))
        return *p;
    if (s_eSta_InternetIPv4Helper != 0)
        traceWrite(true, "[E:] re-enter InternetIPv4Helper::getInstance()");
    s_eSta_InternetIPv4Helper = 1;
    InternetIPv4Helper* pNew = new InternetIPv4Helper();
    s_pHelper.store(pNew, std::memory_order_release);
    static chExitMethodWrap s_wrapRelease(&InternetIPv4Helper::releaseInstance,
                                          &msgProcessExitList());
    return *pNew;
}

void InternetIPv4Helper::releaseInstance()
{
    std::lock_guard<std::mutex> lock(helperMutex());
    InternetIPv4Helper* p = s_pHelper.load(std::memory_order_acquire);
    if (p == nullptr)
        return;
    if (s_eSta_InternetIPv4Helper != 1)
        traceWrite(true, "[E:] re-enter InternetIPv4Helper::releaseInstance()");
    // Released with the core's stop: a later start makes it again.
    s_eSta_InternetIPv4Helper = 0;
    s_pHelper.store(nullptr, std::memory_order_release);
    delete p;
}

bool InternetIPv4Helper::hasInstance()
{
    return s_pHelper.load(std::memory_order_acquire) != nullptr && s_eSta_InternetIPv4Helper == 1;
}

InternetIPv4Helper::InternetIPv4Helper() : m_nMode(0), m_bKnown(false)
{
    m_sectionNat.OpenSection("/config/network.ini", "static_nat");
    m_timerUpdate.SingleShot(kFirstUpdateMs, this, helperMethod(&InternetIPv4Helper::onUpdateInternetIPv4ByHttp));
    msgJoinMessageGroup("networkGroup", this, helperMethod(&InternetIPv4Helper::onNetworkGroupMessage));
    msgJoinMessageGroup(registryGetGroupName(m_sectionNat), this, helperMethod(&InternetIPv4Helper::onNatConfigChanged));
    readSettings(m_nMode, m_strRequestUrl);
    if (m_nMode == 1)
        onNATIPChange(m_sectionNat.GetTextValue("ManualNatAddr", chConstStringT<char>()));
}

InternetIPv4Helper::~InternetIPv4Helper()
{
    m_timerUpdate.KillTimer();
    m_timerConnect.KillTimer();
    closeConnection();
}

void InternetIPv4Helper::readSettings(int& nMode, chReferenceStringT<char>& strUrl)
{
    nMode = m_sectionNat.GetIntValue("mode", 0);
    chRegKey keyUrl("/config/network.ini", "Network", "RequestUrl");
    strUrl = keyUrl.GetTextValue(chConstStringT<char>());
}

void InternetIPv4Helper::closeConnection()
{
    if (!m_socketHttp.IsValidSocket())
        return;
    msgDisconnectReadEvent(m_socketHttp);
    msgDisconnectWriteEvent(m_socketHttp);
    m_socketHttp.DestroySocket();
}

void InternetIPv4Helper::setDynamicAddress(const chConstStringT<char>& strAddress)
{
    m_sectionNat.SetTextValue("dynamic_addr", strAddress);
    m_sectionNat.FlushSection();
}

bool InternetIPv4Helper::PostNetworkGroupMessageEx(unsigned int uMessage, unsigned long wParam, long lParam,
                                                   int nSize, const void* pData)
{
    static chThreadGroupSnap s_snapGroup;
    if (!s_snapGroup.IsThreadGroupAlive())
        s_snapGroup.OpenThreadGroup("networkGroup");
    const bool bAlive = s_snapGroup.IsThreadGroupAlive();
    zizModuleTrace(6, "I:InternetIPv4Helper", "PostNetworkGroupMessage(%.8X, %d, %d) %d", uMessage, (int)wParam,
                   (int)lParam, bAlive ? 1 : 0);
    return s_snapGroup.PostGroupMessageEx(uMessage, wParam, lParam, nSize, pData);
}

bool InternetIPv4Helper::onUpdateInternetIPv4ByHttp(msgObject&)
{
    m_timerUpdate.SingleShot(kUpdatePeriodMs, this, helperMethod(&InternetIPv4Helper::onUpdateInternetIPv4ByHttp));
    if (m_nMode != 2 || m_socketHttp.IsValidSocket())
        return false;
    setDynamicAddress(chConstStringT<char>());
    if (!m_objUrl.fromText(m_strRequestUrl))
    {
        zizModuleTrace(3, "E:InternetIPv4Helper", "Fail to parser url : %s", m_strRequestUrl.c_str());
        return false;
    }
    if (!m_socketHttp.CreateSocket(AF_INET))
        return false;
    netStartDNSAction(m_objUrl.host.c_str(), this, helperMethod(&InternetIPv4Helper::onDNSFinished));
    return true;
}

bool InternetIPv4Helper::onDNSFinished(msgObject& objMessage)
{
    if (!m_socketHttp.IsValidSocket())
        return true; // released or timed out meanwhile
    uint32_t uAddress = 0xFFFFFFFFu;
    if (objMessage.GetExtraSize() == sizeof(uAddress))
        memcpy(&uAddress, objMessage.GetExtraData(), sizeof(uAddress));
    if (uAddress == 0xFFFFFFFFu)
    {
        closeConnection();
        zizModuleTrace(3, "E:InternetIPv4Helper", "Fault to get IP of %s", m_objUrl.host.c_str());
        return true;
    }
    const int nPort = m_objUrl.GetURLPort();
    m_strRequest = buildPublicAddressRequest(m_objUrl.path, m_objUrl.host, nPort);
    in_addr addr;
    addr.s_addr = uAddress;
    char szAddress[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, szAddress, sizeof(szAddress));
    zizModuleTrace(6, "I:InternetIPv4Helper", "connect to %s:%d", szAddress, nPort);
    if (m_strRequest.empty())
    {
        closeConnection();
        return true;
    }
    m_socketHttp.ConnectTo(chSocketAddr(addr, nPort), 0);
    m_timerConnect.SingleShot(kConnectTimeoutMs, this, helperMethod(&InternetIPv4Helper::onSocketTimeout));
    msgConnectWriteEvent(m_socketHttp, this, helperMethod(&InternetIPv4Helper::onHttpConnected), true);
    return true;
}

bool InternetIPv4Helper::onHttpConnected(msgObject&)
{
    m_timerConnect.KillTimer();
    if (!m_socketHttp.CheckTCPConnected() || !m_socketHttp.Send(m_strRequest.c_str(), m_strRequest.length()))
    {
        closeConnection();
        return true;
    }
    m_timerConnect.SingleShot(kConnectTimeoutMs, this, helperMethod(&InternetIPv4Helper::onSocketTimeout));
    msgConnectReadEvent(m_socketHttp, this, helperMethod(&InternetIPv4Helper::onReceiveHttpRespond), true);
    return true;
}

bool InternetIPv4Helper::onReceiveHttpRespond(msgObject&)
{
    zizModuleTrace(6, "I:InternetIPv4Helper", "Receive HTTP respond.");
    m_timerConnect.KillTimer();
    char szReply[INTERNET_IPV4_REPLY_MAX + 1] = {};
    const int nRead = m_socketHttp.Receive(szReply, 1, INTERNET_IPV4_REPLY_MAX, kReceiveWaitMs);
    closeConnection();
    if (m_nMode != 2 || nRead <= 0)
        return true;
    zizTrace(7, "%s", szReply);
    const chReferenceStringT<char> strAddress = parsePublicAddressReply(szReply, nRead);
    if (strAddress.empty())
        return true;
    setDynamicAddress(strAddress);
    zizModuleTrace(7, "D:InternetIPv4Helper", "set dynamic_addr public ip=%s", strAddress.c_str());
    return true;
}

bool InternetIPv4Helper::onSocketTimeout(msgObject&)
{
    closeConnection();
    return true;
}

bool InternetIPv4Helper::onNetworkGroupMessage(msgObject& objMessage)
{
    if (objMessage.message != NETWORK_MSG_ADDRESS_CHANGED)
        return false;
    if (netGetWanSta_ipv4() == WAN_PORT_STA_CONNECTED)
    {
        msgObject objUpdate;
        onUpdateInternetIPv4ByHttp(objUpdate);
    }
    else
        setDynamicAddress(chConstStringT<char>());
    return false;
}

bool InternetIPv4Helper::onNatConfigChanged(msgObject&)
{
    int nMode = 0;
    chReferenceStringT<char> strUrl;
    readSettings(nMode, strUrl);
    if (nMode != m_nMode || strUrl != m_strRequestUrl)
    {
        m_nMode = nMode;
        m_strRequestUrl = strUrl;
        msgObject objUpdate;
        onUpdateInternetIPv4ByHttp(objUpdate);
    }
    chReferenceStringT<char> strAddress;
    switch (m_nMode)
    {
    case 0:
        break;
    case 1:
        strAddress = m_sectionNat.GetTextValue("ManualNatAddr", chConstStringT<char>());
        break;
    case 2:
        strAddress = m_sectionNat.GetTextValue("dynamic_addr", chConstStringT<char>());
        break;
    default:
        zizModuleTrace(3, "E:InternetIPv4Helper", "Unknow NAT type:%d", m_nMode);
        break;
    }
    m_sectionNat.SetTextValue("addr", strAddress);
    m_sectionNat.FlushSection();
    onNATIPChange(strAddress);
    return true;
}

void InternetIPv4Helper::onNATIPChange(const chConstStringT<char>& strAddress)
{
    const bool bKnown = m_nMode != 0 && !strAddress.empty();
    if (bKnown == m_bKnown && m_strAddress == strAddress)
        return;
    m_strAddress = strAddress;
    m_bKnown = bKnown;
    PostNetworkGroupMessageEx(NETWORK_MSG_PUBLIC_ADDRESS, bKnown ? 1 : 0, 0, m_strAddress.length() + 1,
                              m_strAddress.c_str());
}
