#include "netUrl.h"
#include "_chConvert.h"
#include "_chEncode.h"
#include "_chSocketAddr.h"
#include "_chStringCompare.h"
#include "zizReport.h"
#include "zizTrace.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

namespace
{
const char szUrlModule[] = "netUrl.cpp";

struct schemeEntry
{
    const char* lpszName;
    int nDefaultPort;
};

// Searched in this order: "https" before "http", so that "https" wins.
const schemeEntry arrSchemes[] = {
    {"https", 443}, {"http", 80}, {"tftp", 69}, {"file", 0}, {"ftp", 21},
};
constexpr int nSchemes = sizeof(arrSchemes) / sizeof(arrSchemes[0]);

// The table entry whose name is the scheme text exactly (case-sensitive);
// -1 when none is.
int findScheme(const chConstStringT<char>& strScheme)
{
    for (int k = 0; k < nSchemes; ++k)
        if (sameString(strScheme, arrSchemes[k].lpszName))
            return k;
    return -1;
}

// A host name or address: no blank, control byte or delimiter of the URL.
bool isHostText(const chConstStringT<char>& strHost)
{
    if (strHost.empty())
        return false;
    for (int i = 0; i < strHost.length(); ++i)
    {
        const unsigned char c = (unsigned char)strHost.c_ptr()[i];
        if (c <= 0x20 || c == 0x7F || strchr("/?#@[]\\", c) != nullptr)
            return false;
    }
    return true;
}

const char szHexDigits[] = "0123456789ABCDEF";
} // namespace

const chAssicTable tabUrlChar("09AZaz--__..~~", 7);

int urlSchemeDefaultPort(const chConstStringT<char>& strScheme)
{
    for (const schemeEntry& entry : arrSchemes)
        if (sameString(strScheme, entry.lpszName))
            return entry.nDefaultPort;
    return -1;
}

urlInfo::urlInfo() : port(0) {}

urlInfo::urlInfo(const chConstStringT<char>& strText) : port(0)
{
    fromText(strText);
}

urlInfo& urlInfo::operator=(const urlInfo& other)
{
    scheme = other.scheme;
    user = other.user;
    password = other.password;
    host = other.host;
    port = other.port;
    path = other.path;
    query = other.query;
    fragment = other.fragment;
    return *this;
}

void urlInfo::clear()
{
    scheme.clear();
    user.clear();
    password.clear();
    host.clear();
    port = 0;
    path.clear();
    query.clear();
    fragment.clear();
}

bool urlInfo::fromText(const chConstStringT<char>& strText)
{
    clear();
    if (strText.empty())
        return false;
    if (strText[0] == '/')
    {
        scheme = "file";
        host = "127.0.0.1";
        port = -1;
        path = strText;
        return true;
    }
    chConstStringT<char> strRemain;
    chSplitResultT<char> sr = strText.splitBy(chConstStringT<char>("://"));
    if (sr.m_iMatched < 0)
    {
        scheme = "http";
        port = 80;
        strRemain = strText;
    }
    else
    {
        scheme = sr.m_strLeft;
        // The scheme is one of the table's names exactly ("xhttpsx" is none).
        const int iScheme = findScheme(sr.m_strLeft);
        if (iScheme < 0)
        {
            // The default-port table has no entry for it: the parse fails.
            zizWarningMessage(szUrlModule, __LINE__, "Unknow protocol:%s", zizPrintableText(scheme).c_str());
            return false;
        }
        port = arrSchemes[iScheme].nDefaultPort;
        strRemain = sr.m_strRight;
    }
    // The authority ends at the first "/", "?" or "#"; what follows is path,
    // query and fragment. Views are made by range: the text may hold any
    // byte, a zero at its end included.
    const int iEnd = strRemain.indexOneOf(chConstStringT<char>("/?#"));
    const chConstStringT<char> strAuthority(strRemain.c_ptr(), iEnd < 0 ? strRemain.ending() : strRemain.c_ptr() + iEnd);
    if (iEnd < 0)
        path = "/";
    else
    {
        chReferenceStringT<char> strTail;
        if (strRemain[iEnd] != '/')
            strTail << "/"; // "h?q" has the path "/" before its query
        strTail << chConstStringT<char>(strRemain.c_ptr() + iEnd, strRemain.ending());
        parsePathQuaryFragment(strTail);
    }
    return parseUserPinHostPort(strAuthority);
}

bool urlInfo::parsePathQuaryFragment(const chConstStringT<char>& strURL)
{
    chASSERT_AT(szUrlModule, strURL[0] == '/');
    // The first "#" starts the fragment wherever it stands; the query is
    // what lies between the first "?" before it and the fragment.
    chSplitResultT<char> srFragment = strURL.splitBy('#');
    if (srFragment.m_iMatched >= 0)
        fragment = srFragment.m_strRight;
    chSplitResultT<char> sr = srFragment.m_strLeft.splitBy('?');
    path = sr.m_strLeft;
    if (sr.m_iMatched >= 0)
        query = sr.m_strRight;
    return true;
}

bool urlInfo::parseUserPinHostPort(const chConstStringT<char>& strText)
{
    chConstStringT<char> strHostPart = strText;
    chSplitResultT<char> sr = strText.splitBy('@');
    if (sr.m_iMatched < 0)
    {
        user.clear();
        password.clear();
    }
    else
    {
        chSplitResultT<char> srUser = sr.m_strLeft.splitBy(':');
        if (srUser.m_iMatched < 0)
            return false;
        user = srUser.m_strLeft;
        password = srUser.m_strRight;
        strHostPart = sr.m_strRight;
    }
    // "[address]" or "[address]:port" for an IPv6 literal; otherwise the
    // host ends at the first ":".
    chConstStringT<char> strHost = strHostPart;
    chConstStringT<char> strPort;
    bool bHasPort = false;
    if (!strHostPart.empty() && strHostPart[0] == '[')
    {
        const int iClose = strHostPart.indexOf(']');
        if (iClose < 2)
            return false;
        const chConstStringT<char> strInner(strHostPart.c_ptr() + 1, strHostPart.c_ptr() + iClose);
        for (int i = 0; i < strInner.length(); ++i)
            if (!isxdigit((unsigned char)strInner.c_ptr()[i]) && strchr(":.", strInner.c_ptr()[i]) == nullptr)
                return false;
        host = chConstStringT<char>(strHostPart.c_ptr(), strHostPart.c_ptr() + iClose + 1);
        const chConstStringT<char> strAfter(strHostPart.c_ptr() + iClose + 1, strHostPart.ending());
        if (!strAfter.empty())
        {
            if (strAfter[0] != ':')
                return false;
            bHasPort = true;
            strPort = chConstStringT<char>(strAfter.c_ptr() + 1, strAfter.ending());
        }
    }
    else
    {
        chSplitResultT<char> srHost = strHostPart.splitBy(':');
        strHost = srHost.m_strLeft;
        if (!isHostText(strHost))
            return false;
        host = strHost;
        bHasPort = srHost.m_iMatched >= 0;
        strPort = srHost.m_strRight;
    }
    if (bHasPort)
    {
        // Digits only, 1 to 65535: no sign, no wrap, nothing behind them.
        const int nPort = sockParsePort(strPort);
        if (nPort < 0)
        {
            port = 0;
            return false;
        }
        port = nPort;
    }
    return true;
}

int urlInfo::GetURLPort() const
{
    return port != -1 ? port : urlSchemeDefaultPort(scheme);
}

bool urlInfo::IsValidURL() const
{
    return !scheme.empty() && !host.empty() && port != 0;
}

bool urlInfo::IsURLFile() const
{
    return !path.empty() && path[path.length() - 1] != '/';
}

chReferenceStringT<char> urlInfo::toString() const
{
    chReferenceStringT<char> strResult;
    if (!IsValidURL())
        return strResult;
    strResult << scheme << "://";
    if (!user.empty())
        strResult << user << ":" << password << "@";
    strResult << host;
    if (port != -1)
        strResult << ":" << port;
    if (!path.empty())
        strResult << path;
    if (!query.empty())
        strResult << "?" << query;
    if (!fragment.empty())
        strResult << "#" << fragment;
    return strResult;
}

chConstStringT<char> urlEncode(const chConstStringT<char>& strText)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(strText.c_ptr());
    const int n = strText.length();
    chReferenceStringT<char> strResult;
    bool bChanged = false;
    int iRun = 0;
    for (int i = 0; i < n; ++i)
    {
        if (tabUrlChar.matched((char)p[i]))
            continue;
        bChanged = true;
        if (i > iRun)
            strResult.append(reinterpret_cast<const char*>(p) + iRun, i - iRun);
        if (p[i] == ' ')
            strResult += '+';
        else
        {
            strResult += '%';
            strResult += szHexDigits[p[i] >> 4];
            strResult += szHexDigits[p[i] & 0x0F];
        }
        iRun = i + 1;
    }
    if (!bChanged)
        return strText;
    if (n > iRun)
        strResult.append(reinterpret_cast<const char*>(p) + iRun, n - iRun);
    return chConstStringT<char>(strResult);
}

chConstStringT<char> urlDecode(const chConstStringT<char>& strText)
{
    const char* p = strText.c_ptr();
    const int n = strText.length();
    chReferenceStringT<char> strResult;
    bool bChanged = false;
    int iRun = 0;
    for (int i = 0; i < n; ++i)
    {
        if (p[i] == '+')
        {
            if (i > iRun)
                strResult.append(p + iRun, i - iRun);
            strResult += ' ';
            iRun = i + 1;
            bChanged = true;
        }
        else if (p[i] == '%' && n - i > 2)
        {
            if (i > iRun)
                strResult.append(p + iRun, i - iRun);
            const unsigned char uHigh = zizA2HEX(p[i + 1]);
            const unsigned char uLow = zizA2HEX(p[i + 2]);
            strResult += (char)(unsigned char)((uHigh << 4) | uLow);
            i += 2;
            iRun = i + 1;
            bChanged = true;
        }
    }
    if (!bChanged)
        return strText;
    if (n > iRun)
        strResult.append(p + iRun, n - iRun);
    return chConstStringT<char>(strResult);
}
