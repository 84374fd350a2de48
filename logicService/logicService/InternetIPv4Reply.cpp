#include "InternetIPv4Reply.h"

#include <cstring>

#include "_chSocketAddr.h"

namespace
{
bool hasLineBreak(const chConstStringT<char>& str)
{
    return str.indexOf('\r') >= 0 || str.indexOf('\n') >= 0;
}
} // namespace

chReferenceStringT<char> buildPublicAddressRequest(const chConstStringT<char>& strPath,
                                                   const chConstStringT<char>& strHost, int nPort)
{
    if (strHost.empty() || hasLineBreak(strPath) || hasLineBreak(strHost) || strHost.indexOf(' ') >= 0)
        return chReferenceStringT<char>();
    const chReferenceStringT<char> strPathText(strPath.empty() ? chConstStringT<char>("/") : strPath);
    const chReferenceStringT<char> strHostText(strHost);
    chReferenceStringT<char> strHostField(strHostText);
    if (nPort > 0 && nPort != 80)
        strHostField << chReferenceStringT<char>(fmtString<char>(":%d", nPort));
    return fmtString<char>("GET %s HTTP/1.0\r\nHost: %s\r\nUser-Agent: %s\r\n\r\n", strPathText.c_str(),
                           strHostField.c_str(), "ZEvizidoz");
}

chReferenceStringT<char> parsePublicAddressReply(const char* pReply, int nReply)
{
    if (pReply == nullptr || nReply <= 0)
        return chReferenceStringT<char>();
    if (nReply > INTERNET_IPV4_REPLY_MAX)
        nReply = INTERNET_IPV4_REPLY_MAX;
    const void* pNul = memchr(pReply, 0, static_cast<size_t>(nReply));
    const char* const pEnd = pNul ? static_cast<const char*>(pNul) : pReply + nReply;
    const char* pMarker = static_cast<const char*>(memmem(pReply, static_cast<size_t>(pEnd - pReply), "is:", 3));
    if (pMarker == nullptr)
        return chReferenceStringT<char>();
    const char* pStart = pMarker + 3;
    const char* p = pStart;
    while (p < pEnd && ((*p >= '0' && *p <= '9') || *p == '.'))
        ++p;
    if (p >= pEnd)
        return chReferenceStringT<char>(); // the run reaches the end: possibly cut
    const chConstStringT<char> strAddress(pStart, static_cast<int>(p - pStart));
    if (!sockIsValidIPv4(strAddress))
        return chReferenceStringT<char>();
    return chReferenceStringT<char>(strAddress);
}
