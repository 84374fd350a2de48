#pragma once
// Name look-ups bounded by a time-out (c-ares on the caller's thread): a
// look-up that outlasts its time is cancelled, never left running.
#include <netinet/in.h>

#include "_chSocketAddr.h"
#include "_chString.h"

// The bound of the blocking look-ups that take no time-out of their own.
constexpr int nDefaultLookupTimeoutMs = 10000;

// The first IPv4 address of the name (literal addresses and the hosts file
// included); false when none arrived within the time-out.
bool netLookupIPv4(const chConstStringT<char>& strName, int nTimeoutMs, in_addr& addrResult);
// The name of an IPv4 address; false when none arrived within the time-out.
bool netLookupName(const in_addr& addr, int nTimeoutMs, chReferenceStringT<char>& strName);

// Tests point the look-ups at their own servers ("127.0.0.1:5353,..."); an
// empty text returns to the system's configuration.
void netSetDnsServersForTest(const chConstStringT<char>& strServers);

// A literal address as it is; a name through netLookupIPv4 (empty address
// when none arrived in time).
chInAddr netGetHostByNameEx(const chConstStringT<char>& strName, int nTimeoutMs);
// netGetHostByNameEx with 3000 ms.
chInAddr netGetHostByName(const chConstStringT<char>& strName);

// The record of one look-up, shaped for running as a plain function.
struct DNSDataInAddr
{
    chReferenceStringT<char> name;
    chInAddr address;
    // Forward look-up of name into address (empty when not found).
    static void getHostByName(void* pRecord);
    // Reverse look-up of an IPv4 address into name (unchanged when not found).
    static void getHostByAddr(void* pRecord);
};
