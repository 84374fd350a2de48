#pragma once
// Adapter and address queries: which local IPv4 address to announce and
// which network adapter is in use. Adapters fall into four classes, in order
// of precedence: VPN (index 0), wired (1), wireless (2) and mobile data (3).
// Each class is a list of interface name patterns, a setting of network.ini
// [netAdapter] with the defaults below; the adapter the user chose is
// network.ini [netAdapter] "netAdapterName".
#include "_chList.h"
#include "_chString.h"

enum
{
    sockAdapterVPN = 0,
    sockAdapterWired = 1,
    sockAdapterWireless = 2,
    sockAdapterMobile = 3,
    sockAdapterClassCount = 4,
};

// Default name patterns of the classes (shell wildcards, separated by ','):
// "tun*,wg*,ppp*", "en*,eth*", "wl*", "wwan*".
extern const char* const sockDefaultAdapterPatterns[sockAdapterClassCount];

// One IPv4 address of an interface, as the system lists them.
struct sockAdapterAddress
{
    chReferenceStringT<char> strName;
    chReferenceStringT<char> strIP;
};
typedef chObjList_reference<sockAdapterAddress> sockAdapterAddressList;

// The class of an interface name under the given patterns, or -1.
int sockAdapterClassOf(const chConstStringT<char>& strName, const chReferenceStringT<char> arrPatterns[]);
// The selection of getIPAddress over a listed set of addresses: for an empty
// name the first class in order with a usable address, else the named
// adapter's class and address (empty when it has none); -1 and an empty
// text for a name outside every class.
chReferenceStringT<char> sockSelectAdapterAddress(const sockAdapterAddressList& listAddresses,
                                                  const chReferenceStringT<char> arrPatterns[],
                                                  const chConstStringT<char>& strAdapter, int& index);
// The system's IPv4 interface addresses (getifaddrs); false when the walk fails.
bool sockListAdapterAddresses(sockAdapterAddressList& listAddresses);

chReferenceStringT<char> getIPAddress(const chConstStringT<char>& strAdapter, int& index);
chReferenceStringT<char> sockGetLocalIPAddress(const chConstStringT<char>& strUnused);
void sockGetIPAddressList(chObjList_reference<chReferenceStringT<char>>& listIPs);
chReferenceStringT<char> sockGetAdapterByIPAddress(const char* lpszIP);
bool sockIsMobileTraffic();
bool isVisableIP(chReferenceStringT<char>& strIP);
// The 6-byte hardware address of the adapter (of the default adapter for an
// empty name) in one process-wide buffer that every call overwrites; a
// failed query leaves the buffer as it was.
const unsigned char* sockGetHardwareAddress(const chConstStringT<char>& strAdapter);
bool xSockGetHardwareAddress(unsigned char* pOut, int hSocket, const chConstStringT<char>& strAdapter);
// The first interface, by class precedence, that is up; empty when none is.
chReferenceStringT<char> xSockGetDeafultAdaptor(int hSocket);
