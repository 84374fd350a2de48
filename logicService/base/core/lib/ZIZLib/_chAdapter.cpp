#include "zizSockCall.h"
#include "_chAdapter.h"
#include "zizSockCall.h"

#include <arpa/inet.h>
#include <fnmatch.h>
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include "ZIZRegistryApi.h"
#include "_chSocketAddr.h"
#include "zizReport.h"
#include "zizSockCall.h"

const char* const sockDefaultAdapterPatterns[sockAdapterClassCount] = {"tun*,wg*,ppp*", "en*,eth*", "wl*",
                                                                       "wwan*"};

namespace
{
const char* const kAdapterSection = "netAdapter";
const char* const kPatternKeys[sockAdapterClassCount] = {"adapterVPN", "adapterWired", "adapterWireless",
                                                         "adapterMobile"};

// The settings of these queries live in network.ini.
chReferenceStringT<char> readNetworkSetting(const char* lpszSection, const char* lpszKey,
                                            const char* lpszDefault)
{
    return zizGetRegistryString(chConstStringT<char>("network.ini"), lpszSection, lpszKey, lpszDefault);
}

void readAdapterPatterns(chReferenceStringT<char> arrPatterns[])
{
    for (int i = 0; i < sockAdapterClassCount; ++i)
        arrPatterns[i] = readNetworkSetting(kAdapterSection, kPatternKeys[i], sockDefaultAdapterPatterns[i]);
}

chReferenceStringT<char> configuredAdapter()
{
    return readNetworkSetting(kAdapterSection, "netAdapterName", "");
}

// Whether a name matches one of the ','-separated patterns.
bool matchesPatterns(const chReferenceStringT<char>& strName, const chReferenceStringT<char>& strPatterns)
{
    const char* p = strPatterns.c_str();
    while (*p != '\0')
    {
        const char* pEnd = strchr(p, ',');
        const int nLength = pEnd ? (int)(pEnd - p) : (int)strlen(p);
        chReferenceStringT<char> strPattern(p, nLength);
        strPattern.TrimLeftWhiteSpace();
        strPattern.TrimRight(" \t");
        if (!strPattern.empty() && fnmatch(strPattern.c_str(), strName.c_str(), 0) == 0)
            return true;
        p += nLength;
        if (*p == ',')
            ++p;
    }
    return false;
}

unsigned char s_arrHardwareAddress[6];
} // namespace

int sockAdapterClassOf(const chConstStringT<char>& strName, const chReferenceStringT<char> arrPatterns[])
{
    const chReferenceStringT<char> strCopy(strName);
    if (strCopy.empty())
        return -1;
    for (int i = 0; i < sockAdapterClassCount; ++i)
        if (matchesPatterns(strCopy, arrPatterns[i]))
            return i;
    return -1;
}

bool isVisableIP(chReferenceStringT<char>& strIP)
{
    return !strIP.empty() && strIP != chConstStringT<char>("0.0.0.0") &&
           strIP != chConstStringT<char>("255.255.255.255");
}

bool sockListAdapterAddresses(sockAdapterAddressList& listAddresses)
{
    ifaddrs* pList = NULL;
    if (getifaddrs(&pList) != 0)
        return false;
    for (ifaddrs* p = pList; p != NULL; p = p->ifa_next)
    {
        if (p->ifa_addr == NULL || p->ifa_addr->sa_family != AF_INET || p->ifa_name == NULL)
            continue;
        const chReferenceStringT<char> strIP =
            toString(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
        // A later entry of the same interface overwrites an earlier one.
        bool bKnown = false;
        for (auto it = listAddresses.begin(); it.hasData() && !bKnown; ++it)
        {
            const auto& item = it;
            if ((*item).strName == chConstStringT<char>(p->ifa_name))
            {
                it->strIP = strIP;
                bKnown = true;
            }
        }
        if (!bKnown)
        {
            sockAdapterAddress* pEntry = listAddresses.alloc_push_back();
            pEntry->strName = p->ifa_name;
            pEntry->strIP = strIP;
        }
    }
    freeifaddrs(pList);
    return true;
}

chReferenceStringT<char> sockSelectAdapterAddress(const sockAdapterAddressList& listAddresses,
                                                  const chReferenceStringT<char> arrPatterns[],
                                                  const chConstStringT<char>& strAdapter, int& index)
{
    index = -1;
    if (strAdapter.empty())
    {
        for (int k = 0; k < sockAdapterClassCount; ++k)
        {
            for (auto it = listAddresses.begin(); it.hasData(); ++it)
            {
                chReferenceStringT<char> strIP = it->strIP;
                if (matchesPatterns(it->strName, arrPatterns[k]) && isVisableIP(strIP))
                {
                    index = k;
                    return strIP;
                }
            }
        }
        return chReferenceStringT<char>();
    }
    index = sockAdapterClassOf(strAdapter, arrPatterns);
    if (index < 0)
        return chReferenceStringT<char>();
    for (auto it = listAddresses.begin(); it.hasData(); ++it)
        if (it->strName == strAdapter)
            return it->strIP;
    return chReferenceStringT<char>();
}

chReferenceStringT<char> getIPAddress(const chConstStringT<char>& strAdapter, int& index)
{
    chReferenceStringT<char> arrPatterns[sockAdapterClassCount];
    readAdapterPatterns(arrPatterns);
    sockAdapterAddressList listAddresses;
    sockListAdapterAddresses(listAddresses); // a failed walk leaves the list empty
    return sockSelectAdapterAddress(listAddresses, arrPatterns, strAdapter, index);
}

chReferenceStringT<char> sockGetLocalIPAddress(const chConstStringT<char>&)
{
    int index = -1;
    return getIPAddress(configuredAdapter(), index);
}

bool sockIsMobileTraffic()
{
    int index = -1;
    chReferenceStringT<char> strIP = getIPAddress(configuredAdapter(), index);
    return index == sockAdapterMobile && isVisableIP(strIP);
}

void sockGetIPAddressList(chObjList_reference<chReferenceStringT<char>>& listIPs)
{
    chReferenceStringT<char> arrPatterns[sockAdapterClassCount];
    readAdapterPatterns(arrPatterns);
    ifaddrs* pList = NULL;
    if (getifaddrs(&pList) != 0)
        return;
    for (ifaddrs* p = pList; p != NULL; p = p->ifa_next)
    {
        if (p->ifa_addr == NULL || p->ifa_addr->sa_family != AF_INET || p->ifa_name == NULL)
            continue;
        chReferenceStringT<char> strIP =
            toString(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr);
        if (isVisableIP(strIP) && sockAdapterClassOf(p->ifa_name, arrPatterns) >= 0)
            listIPs.push_back(strIP);
    }
    freeifaddrs(pList);
}

chReferenceStringT<char> sockGetAdapterByIPAddress(const char* lpszIP)
{
    chReferenceStringT<char> strResult;
    if (lpszIP == NULL || *lpszIP == '\0')
        return strResult;
    ifaddrs* pList = NULL;
    if (getifaddrs(&pList) != 0)
        return strResult;
    for (ifaddrs* p = pList; p != NULL; p = p->ifa_next)
    {
        if (p->ifa_addr == NULL || p->ifa_addr->sa_family != AF_INET || p->ifa_name == NULL)
            continue;
        if (toString(reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr) ==
            chConstStringT<char>(lpszIP))
        {
            strResult = p->ifa_name;
            break;
        }
    }
    freeifaddrs(pList);
    return strResult;
}

chReferenceStringT<char> xSockGetDeafultAdaptor(int)
{
    chReferenceStringT<char> strResult;
    const int hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (hSocket < 0)
        return strResult;
    chReferenceStringT<char> arrPatterns[sockAdapterClassCount];
    readAdapterPatterns(arrPatterns);
    if (struct if_nameindex* pNames = if_nameindex())
    {
        for (int k = 0; k < sockAdapterClassCount && strResult.empty(); ++k)
        {
            for (struct if_nameindex* p = pNames; p->if_index != 0 && p->if_name != NULL; ++p)
            {
                const chReferenceStringT<char> strName(p->if_name);
                if (!matchesPatterns(strName, arrPatterns[k]))
                    continue;
                ifreq vRequest;
                memset(&vRequest, 0, sizeof(vRequest));
                strncpy(vRequest.ifr_name, p->if_name, IFNAMSIZ - 1);
                if (ioctl(hSocket, SIOCGIFFLAGS, &vRequest) == 0 && (vRequest.ifr_flags & IFF_UP) != 0)
                {
                    strResult = strName;
                    break;
                }
            }
        }
        if_freenameindex(pNames);
    }
    sockClose(hSocket);
    return strResult;
}

bool xSockGetHardwareAddress(unsigned char* pOut, int, const chConstStringT<char>& strAdapter)
{
    const chReferenceStringT<char> strName(strAdapter);
    if (strName.empty() || if_nametoindex(strName.c_str()) == 0)
    {
        printf("Error: if_nametoindex error/n");
        return false;
    }
    ifaddrs* pList = NULL;
    if (getifaddrs(&pList) != 0)
    {
        printf("Error: getifaddrs/n");
        return false;
    }
    bool bFound = false;
    for (ifaddrs* p = pList; p != NULL && !bFound; p = p->ifa_next)
    {
        if (p->ifa_addr == NULL || p->ifa_addr->sa_family != AF_PACKET || p->ifa_name == NULL ||
            strName != chConstStringT<char>(p->ifa_name))
            continue;
        const sockaddr_ll* pLink = reinterpret_cast<const sockaddr_ll*>(p->ifa_addr);
        if (pLink->sll_halen < 6)
            continue;
        memcpy(pOut, pLink->sll_addr, 6);
        bFound = true;
    }
    freeifaddrs(pList);
    if (!bFound)
        printf("Error: no link-layer address/n");
    return bFound;
}

const unsigned char* sockGetHardwareAddress(const chConstStringT<char>& strAdapter)
{
    const int hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (hSocket < 0)
        return s_arrHardwareAddress;
    const chReferenceStringT<char> strName =
        strAdapter.empty() ? xSockGetDeafultAdaptor(hSocket) : chReferenceStringT<char>(strAdapter);
    unsigned char arrAddress[6];
    if (xSockGetHardwareAddress(arrAddress, hSocket, strName))
        memcpy(s_arrHardwareAddress, arrAddress, 6);
    sockClose(hSocket);
    return s_arrHardwareAddress;
}
