#include "_chSocketAddr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <stdio.h>
#include <string.h>

#include "zizReport.h"
#include "zizTrace.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/_chSocketAddr";

// Copies a view into a terminated buffer; false when it does not fit.
bool copyText(const chConstStringT<char>& strText, char* lpszBuffer, int nSize)
{
    if (strText.length() >= nSize)
        return false;
    memcpy(lpszBuffer, strText.c_ptr(), (size_t)strText.length());
    lpszBuffer[strText.length()] = '\0';
    return true;
}

// The one IPv4 reader of this file: dotted decimal as inet_pton reads it
// (exactly four numbers 0..255, digits only, no leading zeros).
bool parseIPv4(const chConstStringT<char>& strText, in_addr& addr)
{
    char szText[16];
    return copyText(strText, szText, sizeof(szText)) && inet_pton(AF_INET, szText, &addr) == 1;
}

bool parseIPv6(const chConstStringT<char>& strText, in6_addr& addr)
{
    char szText[INET6_ADDRSTRLEN + 8];
    return copyText(strText, szText, sizeof(szText)) && inet_pton(AF_INET6, szText, &addr) == 1;
}

// The address part of an IPv6 text that may carry "/prefix".
chConstStringT<char> ipv6Address(const chConstStringT<char>& strText)
{
    const int iSlash = strText.indexOf('/');
    return iSlash < 0 ? strText : chConstStringT<char>(strText.c_ptr(), strText.c_ptr() + iSlash);
}

bool isBroadcast(const in_addr& addr)
{
    return addr.s_addr == INADDR_NONE;
}
} // namespace

int sockParsePort(const chConstStringT<char>& strPort)
{
    if (strPort.empty() || strPort.length() > 5)
        return -1;
    int nPort = 0;
    for (int i = 0; i < strPort.length(); ++i)
    {
        const char c = strPort.c_ptr()[i];
        if (c < '0' || c > '9')
            return -1;
        nPort = nPort * 10 + (c - '0');
    }
    return nPort >= 1 && nPort <= 65535 ? nPort : -1;
}

bool sockIsValidIPv4(const chConstStringT<char>& strText)
{
    in_addr addr;
    return parseIPv4(strText, addr);
}

bool sockIsValidIPv6(const chConstStringT<char>& strText)
{
    const char* p = strText.c_ptr();
    const int nLength = strText.length();
    const int iSlash = strText.indexOf('/');
    if (iSlash >= 0)
    {
        const int nPrefixLength = nLength - iSlash - 1;
        if (nPrefixLength <= 0 || nPrefixLength > 3)
            return false;
        int nPrefix = 0;
        for (int i = iSlash + 1; i < nLength; ++i)
        {
            if (p[i] < '0' || p[i] > '9')
                return false;
            nPrefix = nPrefix * 10 + (p[i] - '0');
        }
        if (nPrefix > 128)
            return false;
    }
    // The address itself is read by the same reader as toValue, so that the
    // two always agree ("::" and "::ffff:1.2.3.4" included).
    in6_addr addr;
    return parseIPv6(ipv6Address(strText), addr);
}

chReferenceStringT<char> toString(const in_addr& addr)
{
    char szText[INET_ADDRSTRLEN];
    if (inet_ntop(AF_INET, &addr, szText, sizeof(szText)) == NULL)
        return chReferenceStringT<char>();
    return chReferenceStringT<char>(szText);
}

chReferenceStringT<char> toString(const in6_addr& addr)
{
    char szText[46];
    if (sockInet_ntop(AF_INET6, &addr, szText, sizeof(szText)) == NULL)
        return chReferenceStringT<char>();
    return chReferenceStringT<char>(szText);
}

bool toValue(const chConstStringT<char>& strText, in_addr& addr)
{
    if (parseIPv4(strText, addr))
        return true;
    addr.s_addr = INADDR_NONE;
    return false;
}

bool toValue(const chConstStringT<char>& strText, in6_addr& addr)
{
    in6_addr vParsed;
    if (!parseIPv6(strText, vParsed))
        return false;
    addr = vParsed;
    return true;
}

int sockInet_pton(int family, const char* lpszText, void* pAddress)
{
    return inet_pton(family, lpszText, pAddress);
}

const char* sockInet_ntop(int family, const void* pAddress, char* lpszBuffer, int nSize)
{
    if (nSize <= 0)
        return NULL;
    return inet_ntop(family, pAddress, lpszBuffer, (socklen_t)nSize);
}

int sockGetHostIPs(const chConstStringT<char>& strHost,
                   chObjList_reference<chReferenceStringT<char>>& listIPs)
{
    chReferenceStringT<char> strName(strHost);
    addrinfo vHints;
    memset(&vHints, 0, sizeof(vHints));
    vHints.ai_family = AF_INET;
    vHints.ai_socktype = SOCK_STREAM;
    addrinfo* pResult = NULL;
    if (strName.empty() || getaddrinfo(strName.c_str(), NULL, &vHints, &pResult) != 0)
        return -1;
    for (addrinfo* p = pResult; p != NULL; p = p->ai_next)
    {
        if (p->ai_family == AF_INET && p->ai_addr != NULL)
            listIPs.push_back(toString(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr));
    }
    freeaddrinfo(pResult);
    return listIPs.size();
}

// ------------------------------------------------------------------ chInAddr

chInAddr::chInAddr() : m_eFamily(0)
{
    memset(m_arrAddress, 0, sizeof(m_arrAddress));
}

chInAddr::chInAddr(const chConstStringT<char>& strText) : chInAddr()
{
    fromString(strText);
}

chInAddr::chInAddr(const in_addr& addr) : chInAddr()
{
    *this = addr;
}

chInAddr::chInAddr(const in6_addr& addr) : chInAddr()
{
    *this = addr;
}

bool chInAddr::fromString(const chConstStringT<char>& strText)
{
    in_addr v4;
    in6_addr v6;
    if (parseIPv4(strText, v4))
        *this = v4;
    else if (sockIsValidIPv6(strText) && parseIPv6(ipv6Address(strText), v6))
        *this = v6;
    else
    {
        m_eFamily = 0;
        memset(m_arrAddress, 0, sizeof(m_arrAddress));
    }
    return hasData();
}

chInAddr& chInAddr::operator=(const in_addr& addr)
{
    m_eFamily = AF_INET;
    memset(m_arrAddress, 0, sizeof(m_arrAddress));
    memcpy(m_arrAddress, &addr, 4);
    return *this;
}

chInAddr& chInAddr::operator=(const in6_addr& addr)
{
    m_eFamily = AF_INET6;
    memcpy(m_arrAddress, &addr, 16);
    return *this;
}

chReferenceStringT<char> chInAddr::toString() const
{
    if (isIPv4())
        return ::toString(toInAddr());
    if (isIPv6())
        return ::toString(toIn6Addr());
    return chReferenceStringT<char>();
}

in_addr chInAddr::toInAddr() const
{
    chASSERT_AT(kSource, m_eFamily == PF_INET);
    in_addr addr;
    memcpy(&addr, m_arrAddress, 4);
    return addr;
}

in6_addr chInAddr::toIn6Addr() const
{
    chASSERT_AT(kSource, m_eFamily == PF_INET6);
    in6_addr addr;
    memcpy(&addr, m_arrAddress, 16);
    return addr;
}

bool chInAddr::isValidLocalAddr() const
{
    return isIPv4() && !isBroadcast(toInAddr());
}

bool chInAddr::isValidRemoteAddr() const
{
    return isValidLocalAddr() && toInAddr().s_addr != INADDR_ANY;
}

bool chInAddr::operator==(const chInAddr& other) const
{
    if (m_eFamily != other.m_eFamily)
        return false;
    if (m_eFamily == 0)
        return true;
    return memcmp(m_arrAddress, other.m_arrAddress, isIPv4() ? 4 : 16) == 0;
}

// -------------------------------------------------------------- chSocketAddr

chSocketAddr::chSocketAddr()
{
    reset();
}

chSocketAddr::chSocketAddr(const in_addr& addr, int nPort) : chSocketAddr()
{
    CreateSocketAddr(addr, nPort);
}

chSocketAddr::chSocketAddr(const in6_addr& addr, int nPort) : chSocketAddr()
{
    CreateSocketAddr(addr, nPort);
}

chSocketAddr::chSocketAddr(const chConstStringT<char>& strIP, int nPort) : chSocketAddr()
{
    CreateSocketAddr(strIP, nPort);
}

chSocketAddr::chSocketAddr(const chConstStringT<char>& strIPAndPort) : chSocketAddr()
{
    CreateSocketAddr(strIPAndPort);
}

chSocketAddr::chSocketAddr(const chInAddr& addr, int nPort) : chSocketAddr()
{
    CreateSocketAddr(addr, nPort);
}

void chSocketAddr::reset()
{
    memset(&m_vAddress, 0, sizeof(m_vAddress));
}

bool chSocketAddr::CreateSocketAddr(const in_addr& addr, int nPort)
{
    reset();
    m_vAddress.v4.sin_family = AF_INET;
    m_vAddress.v4.sin_port = htons((uint16_t)nPort);
    m_vAddress.v4.sin_addr = addr;
    return !isBroadcast(addr) && nPort != 0;
}

bool chSocketAddr::CreateSocketAddr(const in6_addr& addr, int nPort)
{
    reset();
    m_vAddress.v6.sin6_family = AF_INET6;
    m_vAddress.v6.sin6_port = htons((uint16_t)nPort);
    m_vAddress.v6.sin6_addr = addr;
    char szText[46];
    return nPort != 0 && sockInet_ntop(AF_INET6, &addr, szText, sizeof(szText)) != NULL;
}

bool chSocketAddr::CreateSocketAddr(const chConstStringT<char>& strIP, int nPort)
{
    // The text comes from settings and peers: an empty one or a port beyond
    // 16 bits is refused, never stopped on or wrapped.
    if (strIP.empty() || nPort < 0 || nPort > 65535)
    {
        reset();
        return false;
    }
    in6_addr v6;
    if (parseIPv6(strIP, v6))
        return CreateSocketAddr(v6, nPort);
    in_addr v4;
    toValue(strIP, v4); // 255.255.255.255 when invalid, refused below
    return CreateSocketAddr(v4, nPort);
}

bool chSocketAddr::CreateSocketAddr(const chConstStringT<char>& strIPAndPort)
{
    const char* p = strIPAndPort.c_ptr();
    const char* pEnd = strIPAndPort.ending();
    if (!strIPAndPort.empty() && p[0] == '[')
    {
        // "[IPv6]:port"
        const int iClose = strIPAndPort.indexOf(']');
        in6_addr v6;
        if (iClose < 2 || iClose + 1 >= strIPAndPort.length() || p[iClose + 1] != ':' ||
            !parseIPv6(chConstStringT<char>(p + 1, p + iClose), v6))
        {
            reset();
            return false;
        }
        const int nPort = sockParsePort(chConstStringT<char>(p + iClose + 2, pEnd));
        if (nPort < 0)
        {
            reset();
            return false;
        }
        return CreateSocketAddr(v6, nPort);
    }
    const int iColon = strIPAndPort.indexOf(':');
    if (iColon >= 0 && chConstStringT<char>(p + iColon + 1, pEnd).indexOf(':') >= 0)
    {
        // Two colons or more: an IPv6 address without a port.
        in6_addr v6;
        if (!parseIPv6(strIPAndPort, v6))
        {
            reset();
            return false;
        }
        CreateSocketAddr(v6, 0);
        return false;
    }
    const int iSeparator = strIPAndPort.indexOneOf(chConstStringT<char>(":@#"));
    if (iSeparator <= 0)
    {
        reset();
        return false;
    }
    // Digits only, 1 to 65535: "-1" or "99999" no longer wrap into a port.
    // An empty port builds the address without one (and fails).
    const chConstStringT<char> strPort(p + iSeparator + 1, pEnd);
    const int nPort = strPort.empty() ? 0 : sockParsePort(strPort);
    if (nPort < 0)
    {
        reset();
        return false;
    }
    return CreateSocketAddr(chConstStringT<char>(p, p + iSeparator), nPort);
}

bool chSocketAddr::CreateSocketAddr(const chInAddr& addr, int nPort)
{
    reset();
    if (!addr.hasData())
        return false;
    if (addr.isIPv4())
        CreateSocketAddr(addr.toInAddr(), nPort);
    else
        CreateSocketAddr(addr.toIn6Addr(), nPort);
    return nPort != 0;
}

int chSocketAddr::socketAddrLength() const
{
    return Family() == AF_INET6 ? (int)sizeof(sockaddr_in6) : (int)sizeof(sockaddr_in);
}

int chSocketAddr::GetPort() const
{
    return ntohs(Family() == AF_INET6 ? m_vAddress.v6.sin6_port : m_vAddress.v4.sin_port);
}

bool chSocketAddr::isValidLocalAddr() const
{
    return Family() == AF_INET && GetPort() != 0 && !isBroadcast(m_vAddress.v4.sin_addr);
}

bool chSocketAddr::isValidRemoteAddr() const
{
    return isValidLocalAddr() && m_vAddress.v4.sin_addr.s_addr != INADDR_ANY;
}

chReferenceStringT<char> chSocketAddr::GetIPString(bool bWithPort) const
{
    chReferenceStringT<char> strIP =
        Family() == AF_INET6 ? toString(m_vAddress.v6.sin6_addr) : toString(m_vAddress.v4.sin_addr);
    if (!bWithPort)
        return strIP;
    return fmtString<char>("%s:%d", strIP.c_str(), GetPort());
}

bool chSocketAddr::operator==(const chSocketAddr& other) const
{
    if (Family() != other.Family() || GetPort() != other.GetPort())
        return false;
    if (Family() == AF_INET6)
        return memcmp(&m_vAddress.v6.sin6_addr, &other.m_vAddress.v6.sin6_addr, 16) == 0;
    return memcmp(&m_vAddress.v4.sin_addr, &other.m_vAddress.v4.sin_addr, 4) == 0;
}
