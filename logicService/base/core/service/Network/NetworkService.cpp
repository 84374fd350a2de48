#include "NetworkService.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstring>
#include <mutex>

#include "_chAdapter.h"
#include "_chMsgGroup.h"
#include "_chSocketAddr.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

#define szNetworkServiceModule "base/core/service/Network/NetworkService"

namespace
{
networkService* s_pNetworkService = nullptr;

// A group handle opened on first use and again whenever it is not alive.
struct groupHandle
{
    std::mutex mutex;
    chThreadGroupSnap snap;
    bool post(const char* lpszName, unsigned int uMessage, unsigned long wParam, long lParam, bool* pbAlive)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!snap.IsThreadGroupAlive())
            snap.OpenThreadGroup(lpszName);
        const bool bAlive = snap.IsThreadGroupAlive();
        if (pbAlive)
            *pbAlive = bAlive;
        return bAlive && snap.PostGroupMessage(uMessage, wParam, lParam);
    }
};

groupHandle& networkGroupHandle()
{
    static groupHandle s_group;
    return s_group;
}

groupHandle& timeGroupHandle()
{
    static groupHandle s_group;
    return s_group;
}

void announceConnection(bool bConnected)
{
    PostNetworkGroupMessage(bConnected ? NETWORK_MSG_CONNECTED : NETWORK_MSG_DISCONNECTED, 0, 0);
}

chReferenceStringT<char> dottedText(in_addr addr)
{
    char szText[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &addr, szText, sizeof(szText));
    return chReferenceStringT<char>(szText);
}

void traceAddress(const chReferenceStringT<char>& strName, in_addr addr)
{
    zizTrace(9, "%s = %s", strName.c_str(), dottedText(addr).c_str());
}

void traceAddress(const chReferenceStringT<char>& strName, const in6_addr& addr)
{
    char szText[INET6_ADDRSTRLEN] = {};
    inet_ntop(AF_INET6, &addr, szText, sizeof(szText));
    zizTrace(9, "%s = %s", strName.c_str(), szText);
}

void traceValue(const chReferenceStringT<char>& strName, long long nValue)
{
    zizTrace(9, "%s = %lld", strName.c_str(), nValue);
}

// One line per field of the record, named "<name>.<field>".
void traceNetworkData(const char* lpszName, const networkData& data)
{
#define NET_FIELD(f) chReferenceStringT<char>(fmtString<char>("%s.%s", lpszName, #f))
    traceValue(NET_FIELD(idDaemonTask), data.idDaemonTask);
    traceValue(NET_FIELD(eErrorCode), data.eErrorCode);
    traceValue(NET_FIELD(bWanCableConnected), data.bWanCableConnected);
    traceValue(NET_FIELD(eWanIPMode), data.eWanIPMode);
    traceValue(NET_FIELD(eWanIPv4Sta), data.eWanIPv4Sta);
    traceValue(NET_FIELD(eWanIPv4Type), data.eWanIPv4Type);
    traceValue(NET_FIELD(bIPv4Conflicted), data.bIPv4Conflicted);
    traceAddress(NET_FIELD(addWanIP), data.addWanIP);
    traceAddress(NET_FIELD(addWanMask), data.addWanMask);
    traceAddress(NET_FIELD(addWanGateway), data.addWanGateway);
    traceAddress(NET_FIELD(addWanPrimaryDNS), data.addWanPrimaryDNS);
    traceAddress(NET_FIELD(addWanSecondaryDNS), data.addWanSecondaryDNS);
    traceValue(NET_FIELD(eWanIPv6Sta), data.eWanIPv6Sta);
    traceValue(NET_FIELD(eWanIPv6Type), data.eWanIPv6Type);
    traceValue(NET_FIELD(bIPv6Conflicted), data.bIPv6Conflicted);
    traceAddress(NET_FIELD(addWanIP_ipv6), data.addWanIP_ipv6);
    traceAddress(NET_FIELD(addWanMask_ipv6), data.addWanMask_ipv6);
    traceAddress(NET_FIELD(addWanGateway_ipv6), data.addWanGateway_ipv6);
    traceAddress(NET_FIELD(addWanPrimaryDNS_ipv6), data.addWanPrimaryDNS_ipv6);
    traceAddress(NET_FIELD(addWanSecondaryDNS_ipv6), data.addWanSecondaryDNS_ipv6);
    traceValue(NET_FIELD(bBridgeMode), data.bBridgeMode);
    traceAddress(NET_FIELD(addLanIP), data.addLanIP);
    traceAddress(NET_FIELD(addLanMask), data.addLanMask);
    traceAddress(NET_FIELD(addLanIP_ipv6), data.addLanIP_ipv6);
    traceAddress(NET_FIELD(addLanMask_ipv6), data.addLanMask_ipv6);
    traceValue(NET_FIELD(bIsTimeTrusted), data.bIsTimeTrusted);
    traceValue(NET_FIELD(offsetDSTSecond), data.offsetDSTSecond);
    traceValue(NET_FIELD(offsetTZSeconds), data.offsetTZSeconds);
#undef NET_FIELD
}
} // namespace

in_addr networkReadLocalIPv4()
{
    in_addr addr;
    addr.s_addr = 0xFFFFFFFFu;
    const chReferenceStringT<char> strIP = sockGetLocalIPAddress(chConstStringT<char>());
    if (!strIP.empty() && inet_pton(AF_INET, strIP.c_str(), &addr) != 1)
        addr.s_addr = 0xFFFFFFFFu;
    return addr;
}

void PostNetworkGroupMessage(unsigned int uMessage, unsigned long wParam, long lParam)
{
    bool bAlive = false;
    networkGroupHandle().post("networkGroup", uMessage, wParam, lParam, &bAlive);
    zizModuleTrace(6, "I:NetworkD", "PostNetworkGroupMessage(%.8X, %d, %d) %d", uMessage, (int)wParam, (int)lParam,
                   bAlive ? 1 : 0);
}

void networkReachabilityChanged(bool bReachable)
{
    zizModuleTrace(6, "I:NetworkD", "network %s", bReachable ? "reachable" : "unreachable");
    PostNetworkGroupMessage(NETWORK_MSG_REACHABILITY, bReachable ? 1 : 0, 0);
}

void PostTimeGroupMessage(unsigned int uMessage, unsigned long wParam, long lParam)
{
    timeGroupHandle().post("timeGroup", uMessage, wParam, lParam, nullptr);
}

// --------------------------------------------------------- networkService

networkService::networkService() : m_pNetworkData(networkData::getNetworkData())
{
}

networkService::~networkService()
{
    m_timerSync.KillTimer();
}

bool networkService::AfterServiceStarted()
{
    chTraceStack trace(9, "virtual bool networkService::AfterServiceStarted()");
    networkData& data = *m_pNetworkData;
    data.idDaemonTask = zizGetCurrentTaskId();
    data.eWanIPv4Sta = WAN_PORT_STA_CONNECTED;
    data.eWanIPv4Type = WAN_PORT_TYPE_IPV4;
    data.addWanIP = m_pReadAddress();
    data.refreshAdapterState(data.addWanIP);
    data.refreshTimeZone();
    traceNetworkData("*m_pNetworkData", data);

    PostNetworkGroupMessage(NETWORK_MSG_ADDRESS_CHANGED, 0, 0);
    announceConnection(data.bWanCableConnected);
    const int nConflict = data.bIPv4Conflicted ? 1 : (data.bIPv6Conflicted ? 2 : 0);
    PostNetworkGroupMessage(NETWORK_MSG_CONFLICT, nConflict, nConflict != 0 ? 1 : 0);
    PostTimeGroupMessage(TIME_MSG_TIME_CHANGED, 0, 0);
    PostTimeGroupMessage(TIME_MSG_TIME_SET, 0, 0);
    m_timerSync.SingleShot(NETWORK_POLL_MS, this, static_cast<msgMethod>(&networkService::onSyncNetworkData));
    return true;
}

bool networkService::onSyncNetworkData(msgObject&)
{
    networkData& data = *m_pNetworkData;
    const in_addr addNew = m_pReadAddress();
    const chReferenceStringT<char> strNew = dottedText(addNew);
    // The cable flag, mask, name servers and MAC follow the adapter's state.
    data.refreshAdapterState(addNew);
    data.refreshTimeZone();
    if (strNew != dottedText(data.addWanIP))
    {
        zizModuleTrace(6, "I:NetworkD", "onSyncNetworkData ip changed to %s", strNew.c_str());
        data.addWanIP = addNew;
        PostNetworkGroupMessage(NETWORK_MSG_ADDRESS_CHANGED, 0, 0);
        announceConnection(netIsUsableIPv4(addNew));
    }
    m_timerSync.SingleShot(NETWORK_POLL_MS, this, static_cast<msgMethod>(&networkService::onSyncNetworkData));
    return true;
}

void networkService::BeforeServiceStop()
{
    chTraceStack trace(9, "virtual void networkService::BeforeServiceStop()");
    m_timerSync.KillTimer();
    LeaveMessageGroup();
    // The thread that hosted the service lives on: the service is no longer
    // running although that thread's task still is.
    m_pNetworkData->idDaemonTask = 0;
}

void startNetwork()
{
    chTraceStack trace(9, "void startNetwork()");
    startnetworkService(false);
}

void stopNetwork()
{
    stopnetworkService(nullptr);
}

Service* startnetworkService(int)
{
    if (s_pNetworkService == nullptr)
    {
        s_pNetworkService = new networkService();
        s_pNetworkService->setupService(chConstStringT<char>(), true);
    }
    return s_pNetworkService;
}

void stopnetworkService(void*)
{
    if (s_pNetworkService == nullptr)
        return;
    s_pNetworkService->cleanupService();
    delete s_pNetworkService;
    s_pNetworkService = nullptr;
}

bool timeSetLocalTime(const chTime& objLocal)
{
    const int64_t nUtc = timeToLocalSeconds(objLocal);
    const chTime objUtc = chTime(static_cast<long>(nUtc)) + chTime(0, objLocal.getMillSeconds() % 1000);
    if (!chTime::setSystemTime(objUtc))
    {
        zizModuleTrace(4, "W:NetworkD", "the system clock could not be set (no right to set it)");
        return false;
    }
    PostTimeGroupMessage(TIME_MSG_TIME_CHANGED, 0, 0);
    PostTimeGroupMessage(TIME_MSG_TIME_SET, 0, 0);
    return true;
}

// ------------------------------------------------------------- lookups

void DNSData::getHostByName(void* pData)
{
    DNSData* pRecord = static_cast<DNSData*>(pData);
    struct addrinfo hints;
    memset(&hints, 0, sizeof(hints));
    hints.ai_family = AF_INET;
    struct addrinfo* pResult = nullptr;
    if (getaddrinfo(pRecord->strHost.c_str(), nullptr, &hints, &pResult) == 0 && pResult)
    {
        if (pResult->ai_addr && pResult->ai_family == AF_INET)
            pRecord->uAddress = reinterpret_cast<const sockaddr_in*>(pResult->ai_addr)->sin_addr.s_addr;
    }
    if (pResult)
        freeaddrinfo(pResult);
}

void DNSAction::AfterActionLoaded()
{
    if (!m_bReverse)
    {
        m_objData.uAddress = 0xFFFFFFFFu;
        DNSData::getHostByName(&m_objData);
        setActionFinished(&m_objData.uAddress, sizeof(m_objData.uAddress));
        return;
    }
    in_addr addr;
    char szName[NI_MAXHOST] = {};
    sockaddr_in sa;
    memset(&sa, 0, sizeof(sa));
    sa.sin_family = AF_INET;
    if (inet_pton(AF_INET, m_objData.strHost.c_str(), &addr) == 1)
    {
        sa.sin_addr = addr;
        if (getnameinfo(reinterpret_cast<const sockaddr*>(&sa), sizeof(sa), szName, sizeof(szName), nullptr, 0,
                        NI_NAMEREQD) != 0)
            szName[0] = '\0';
    }
    // Not found: an empty name (its terminating zero only).
    setActionFinished(szName, static_cast<int>(strlen(szName)) + 1);
}

ActionGroup& netGetDNSActionGroup()
{
    static ActionGroup s_groupDNS(10);
    return s_groupDNS;
}

namespace
{
void startLookup(const char* lpszHost, chMessageHandler* pHandler, msgMethod method, bool bReverse,
                 ActionFrame* pFrame, bool bDetach)
{
    const chConstStringT<char> strHost(lpszHost ? lpszHost : "");
    const bool bDotted = sockIsValidIPv4(strHost);
    if (bDotted && !bReverse)
    {
        in_addr addr;
        uint32_t uAddress = 0xFFFFFFFFu;
        if (inet_pton(AF_INET, lpszHost, &addr) == 1 && addr.s_addr != 0)
            uAddress = addr.s_addr;
        chThreadSnap snap(pHandler->hostTaskId());
        snap.MsgAsyncCall(pHandler, method, ACTION_CALL_MESSAGE, 0, 0, sizeof(uAddress), &uAddress, 0);
        return;
    }
    DNSAction& action = pFrame->getAction<DNSAction>();
    action.m_objData.strHost = strHost;
    action.m_bReverse = bDotted;
    if (bDetach)
        netGetDNSActionGroup().startDetachedAction(*pFrame, pHandler, method);
    else
        netGetDNSActionGroup().startAction(*pFrame, pHandler, method, true);
}
} // namespace

void netStartDNSActionEx(const char* lpszHost, chMessageHandler* pHandler, msgMethod method, bool bReverse,
                         ActionFrame* pFrame)
{
    startLookup(lpszHost, pHandler, method, bReverse, pFrame, false);
}

void netStartDNSAction(const char* lpszHost, chMessageHandler* pHandler, msgMethod method)
{
    // A frame of its own, let go of at the start: the lookup runs to its end.
    ActionFrame objFrame;
    startLookup(lpszHost, pHandler, method, false, &objFrame, true);
}

void netCancelDNSAction(ActionFrame* pFrame)
{
    if (pFrame)
        netGetDNSActionGroup().cancelAction(*pFrame);
}
