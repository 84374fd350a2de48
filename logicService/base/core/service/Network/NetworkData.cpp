#include "NetworkData.h"

#include <arpa/inet.h>
#include <arpa/nameser.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <resolv.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>

#include "_chAdapter.h"
#include "xBaseLinux.h"

namespace
{
std::atomic<networkData*> s_pNetworkData(nullptr);

// The IPv4 name servers of the system resolver's configuration, at most two.
int readNameServers(in_addr (&aServers)[2])
{
    struct __res_state state;
    memset(&state, 0, sizeof(state));
    if (res_ninit(&state) != 0)
        return 0;
    int nFound = 0;
    for (int i = 0; i < state.nscount && nFound < 2; ++i)
    {
        if (state.nsaddr_list[i].sin_family == AF_INET && netIsUsableIPv4(state.nsaddr_list[i].sin_addr))
            aServers[nFound++] = state.nsaddr_list[i].sin_addr;
    }
    res_nclose(&state);
    return nFound;
}
} // namespace

bool netIsUsableIPv4(in_addr addr)
{
    return addr.s_addr != 0 && addr.s_addr != 0xFFFFFFFFu;
}

networkData* networkData::getNetworkData()
{
    if (networkData* p = s_pNetworkData.load(std::memory_order_acquire))
        return p;
    static std::once_flag s_once;
    std::call_once(s_once, [] {
        static networkData s_data;
        s_data.construct();
        s_pNetworkData.store(&s_data, std::memory_order_release);
    });
    return s_pNetworkData.load(std::memory_order_acquire);
}

void networkData::construct()
{
    memset(static_cast<void*>(this), 0, sizeof(*this));
    bWanCableConnected = true;
    eWanIPv4Sta = WAN_PORT_STA_CONNECTED;
    eWanIPv4Type = WAN_PORT_TYPE_IPV4;
    refreshTimeZone();
}

void networkData::refreshTimeZone()
{
    offsetTZSeconds = timeZoneOffsetAt(static_cast<int64_t>(time(nullptr)));
    offsetDSTSecond = 0;
}

void networkData::refreshAdapterState(in_addr addr)
{
    bool bUp = false;
    in_addr addMask{};
    char szAdapter[IF_NAMESIZE + 1] = {};
    struct ifaddrs* pList = nullptr;
    if (netIsUsableIPv4(addr) && getifaddrs(&pList) == 0)
    {
        for (struct ifaddrs* p = pList; p; p = p->ifa_next)
        {
            if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET)
                continue;
            const sockaddr_in* pAddr = reinterpret_cast<const sockaddr_in*>(p->ifa_addr);
            if (pAddr->sin_addr.s_addr != addr.s_addr)
                continue;
            bUp = (p->ifa_flags & IFF_UP) && (p->ifa_flags & IFF_RUNNING);
            if (p->ifa_netmask)
                addMask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr;
            snprintf(szAdapter, sizeof(szAdapter), "%s", p->ifa_name);
            break;
        }
        freeifaddrs(pList);
    }
    bWanCableConnected = bUp;
    addWanMask = addMask;
    in_addr aServers[2] = {};
    const int nServers = bUp ? readNameServers(aServers) : 0;
    addWanPrimaryDNS = nServers > 0 ? aServers[0] : in_addr{};
    addWanSecondaryDNS = nServers > 1 ? aServers[1] : in_addr{};
    if (szAdapter[0])
        memcpy(byMAC, sockGetHardwareAddress(szAdapter), sizeof(byMAC));
}

bool netServiceRuning()
{
    return zizIsValidTaskID(networkData::getNetworkData()->idDaemonTask);
}

int netGetNetworkErrorCode()
{
    return networkData::getNetworkData()->eErrorCode;
}

bool netIsCableConnected()
{
    return networkData::getNetworkData()->bWanCableConnected;
}

int netGetWanIPMode()
{
    return networkData::getNetworkData()->eWanIPMode;
}

int netGetWanType_ipv4()
{
    return networkData::getNetworkData()->eWanIPv4Type;
}

int netGetWanSta_ipv4()
{
    return networkData::getNetworkData()->eWanIPv4Sta;
}

bool netIsIPConflictting_ipv4()
{
    return networkData::getNetworkData()->bIPv4Conflicted;
}

in_addr netGetLocalIP_ipv4()
{
    return networkData::getNetworkData()->addWanIP;
}

in_addr netGetWanNetmask_ipv4()
{
    return networkData::getNetworkData()->addWanMask;
}

in_addr netGetWanGateway_ipv4()
{
    return networkData::getNetworkData()->addWanGateway;
}

in_addr netGetWanPrimaryDNS_ipv4()
{
    return networkData::getNetworkData()->addWanPrimaryDNS;
}

in_addr netGetWanSecondaryDNS_ipv4()
{
    return networkData::getNetworkData()->addWanSecondaryDNS;
}

int netGetWanType_ipv6()
{
    return networkData::getNetworkData()->eWanIPv6Type;
}

int netGetWanSta_ipv6()
{
    return networkData::getNetworkData()->eWanIPv6Sta;
}

bool netIsIPConflictting_ipv6()
{
    return networkData::getNetworkData()->bIPv6Conflicted;
}

in6_addr netGetLocalIP_ipv6()
{
    return networkData::getNetworkData()->addWanIP_ipv6;
}

in6_addr netGetWanNetmask_ipv6()
{
    return networkData::getNetworkData()->addWanMask_ipv6;
}

in6_addr netGetWanGateway_ipv6()
{
    return networkData::getNetworkData()->addWanGateway_ipv6;
}

in6_addr netGetWanPrimaryDNS_ipv6()
{
    return networkData::getNetworkData()->addWanPrimaryDNS_ipv6;
}

in6_addr netGetWanSecondaryDNS_ipv6()
{
    return networkData::getNetworkData()->addWanSecondaryDNS_ipv6;
}

int netGetVPNStatus()
{
    return networkData::getNetworkData()->nVPNStatus;
}

bool timeIsTrusted()
{
    return networkData::getNetworkData()->bIsTimeTrusted;
}

const unsigned char* netReadMachineMAC()
{
    return sockGetHardwareAddress(chConstStringT<char>());
}

const char* netGetMACText(char chSeparator)
{
    static char s_szMACText[18];
    const unsigned char* p = netServiceRuning() ? networkData::getNetworkData()->byMAC : netReadMachineMAC();
    if (chSeparator)
        snprintf(s_szMACText, sizeof(s_szMACText), "%.2x%c%.2x%c%.2x%c%.2x%c%.2x%c%.2x", p[0], chSeparator, p[1],
                 chSeparator, p[2], chSeparator, p[3], chSeparator, p[4], chSeparator, p[5]);
    else
        snprintf(s_szMACText, sizeof(s_szMACText), "%.2x%.2x%.2x%.2x%.2x%.2x", p[0], p[1], p[2], p[3], p[4], p[5]);
    return s_szMACText;
}

int32_t timeZoneOffsetAt(int64_t nUtcSeconds)
{
    const time_t t = static_cast<time_t>(nUtcSeconds);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr)
        return 0;
    return static_cast<int32_t>(local.tm_gmtoff);
}

chTime timeGetLocalTime()
{
    const chTime objNow = chTime::getSystemTime();
    const int64_t nNow = (objNow - chTime::time1970()).toSeconds();
    return objNow + chTime(0, timeZoneOffsetAt(nNow) * 1000);
}

int64_t timeToLocalSeconds(const chTime& objLocal)
{
    const int64_t nLocal = (objLocal - chTime::time1970()).toSeconds();
    // The offset of the UTC second that this local time names: guess with the
    // offset at the local reading, then take the offset at the guess.
    const int64_t nGuess = nLocal - timeZoneOffsetAt(nLocal);
    return nLocal - timeZoneOffsetAt(nGuess);
}
