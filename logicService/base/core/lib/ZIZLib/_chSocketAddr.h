#pragma once
// IPv4 and IPv6 addresses as text and in network form: the validity rules of
// address texts, the conversions between text and address, chInAddr (an
// IPv4 or IPv6 address) and chSocketAddr (an address with a port, in the
// system's socket address form). Nothing here resolves host names except
// sockGetHostIPs.
#include <netinet/in.h>
#include <sys/socket.h>

#include "_chList.h"
#include "_chString.h"

// A port text: decimal digits only (no sign, no blank), 1 to 65535; -1 else.
int sockParsePort(const chConstStringT<char>& strPort);
// Dotted-decimal IPv4 text: four decimal numbers of 0 to 255 joined by dots,
// nothing before or after, no leading zeros (so "010.1.1.1" is refused rather
// than read as octal by one reader and as decimal by another).
bool sockIsValidIPv4(const chConstStringT<char>& strText);
// IPv6 text in colon-hexadecimal form, optionally with "/prefix" (0..128).
bool sockIsValidIPv6(const chConstStringT<char>& strText);

chReferenceStringT<char> toString(const in_addr& addr);
chReferenceStringT<char> toString(const in6_addr& addr);
// Strict conversions: false for a text that is not an address of the family;
// an invalid IPv4 text leaves 255.255.255.255, an invalid IPv6 text leaves
// the address unchanged.
bool toValue(const chConstStringT<char>& strText, in_addr& addr);
bool toValue(const chConstStringT<char>& strText, in6_addr& addr);

int sockInet_pton(int family, const char* lpszText, void* pAddress);
const char* sockInet_ntop(int family, const void* pAddress, char* lpszBuffer, int nSize);

// Resolves a host name (IPv4 only, blocking); appends each address's dotted
// text. Returns the list's size, or -1 when the lookup fails.
int sockGetHostIPs(const chConstStringT<char>& strHost,
                   chObjList_reference<chReferenceStringT<char>>& listIPs);

class chInAddr
{
public:
    chInAddr();
    explicit chInAddr(const chConstStringT<char>& strText);
    chInAddr(const in_addr& addr);
    chInAddr(const in6_addr& addr);

    // A valid IPv4 text, else a valid IPv6 text, else no address (family 0).
    // True when the text held an address.
    bool fromString(const chConstStringT<char>& strText);
    chInAddr& operator=(const in_addr& addr);
    chInAddr& operator=(const in6_addr& addr);

    chReferenceStringT<char> toString() const;
    int family() const { return m_eFamily; }
    bool hasData() const { return m_eFamily != 0; }
    bool isIPv4() const { return m_eFamily == AF_INET; }
    bool isIPv6() const { return m_eFamily == AF_INET6; }
    in_addr toInAddr() const;
    in6_addr toIn6Addr() const;
    bool isValidLocalAddr() const;
    bool isValidRemoteAddr() const;
    bool operator==(const chInAddr& other) const;
    bool operator!=(const chInAddr& other) const { return !(*this == other); }

    const unsigned char* bytes() const { return m_arrAddress; }

private:
    short m_eFamily;
    unsigned char m_arrAddress[16];
};

class chSocketAddr
{
public:
    chSocketAddr();
    chSocketAddr(const in_addr& addr, int nPort);
    chSocketAddr(const in6_addr& addr, int nPort);
    chSocketAddr(const chConstStringT<char>& strIP, int nPort);
    // "address:port", "address@port" or "address#port".
    explicit chSocketAddr(const chConstStringT<char>& strIPAndPort);
    chSocketAddr(const chInAddr& addr, int nPort);

    bool CreateSocketAddr(const in_addr& addr, int nPort);
    bool CreateSocketAddr(const in6_addr& addr, int nPort);
    bool CreateSocketAddr(const chConstStringT<char>& strIP, int nPort);
    bool CreateSocketAddr(const chConstStringT<char>& strIPAndPort);
    bool CreateSocketAddr(const chInAddr& addr, int nPort);

    void reset();
    bool hasData() const { return Family() != 0; }
    const sockaddr* toSocketAddr() const { return &m_vAddress.sa; }
    sockaddr* toSocketAddr() { return &m_vAddress.sa; }
    // The length the system expects with this address: 16 for IPv4, 28 for IPv6.
    int socketAddrLength() const;
    int Family() const { return m_vAddress.sa.sa_family; }
    int GetPort() const;
    bool isValidLocalAddr() const;
    bool isValidRemoteAddr() const;
    chReferenceStringT<char> GetIPString(bool bWithPort) const;
    bool operator==(const chSocketAddr& other) const;
    bool operator!=(const chSocketAddr& other) const { return !(*this == other); }

private:
    union
    {
        sockaddr sa;
        sockaddr_in v4;
        sockaddr_in6 v6;
    } m_vAddress;
};
static_assert(sizeof(sockaddr_in6) == 28, "the socket address area is 28 bytes");
