#include "netUrl.h"
#include "_chConvert.h"
#include "_chEncode.h"
#include "_chStringCompare.h"
#include "zizReport.h"
#include "zizTrace.h"

#include <cstdlib>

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

// The table entry whose name occurs at the earliest position of the scheme
// text (case-sensitive, anywhere in it); -1 when none occurs.
int findScheme(const chConstStringT<char>& strScheme)
{
    const char* p = strScheme.c_ptr();
    const int n = strScheme.length();
    for (int i = 0; i < n; ++i)
    {
        for (int k = 0; k < nSchemes; ++k)
        {
            const int nName = (int)strlen(arrSchemes[k].lpszName);
            if (n - i >= nName && memcmp(p + i, arrSchemes[k].lpszName, (size_t)nName) == 0)
                return k;
        }
    }
    return -1;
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
        const int iScheme = findScheme(sr.m_strLeft);
        if (iScheme < 0)
        {
            // The default-port table has no entry for it: the parse fails.
            zizWarningMessage(szUrlModule, __LINE__, "Unknow protocol:%s", scheme.c_str());
            return false;
        }
        port = arrSchemes[iScheme].nDefaultPort;
        strRemain = sr.m_strRight;
    }
    chSplitResultT<char> srPath = strRemain.splitBy('/');
    if (srPath.m_iMatched < 0)
        path = "/";
    else
        parsePathQuaryFragment(chConstStringT<char>(strRemain.c_ptr() + srPath.m_strLeft.length(),
                                                    strRemain.length() - srPath.m_strLeft.length()));
    return parseUserPinHostPort(srPath.m_strLeft);
}

bool urlInfo::parsePathQuaryFragment(const chConstStringT<char>& strURL)
{
    chASSERT_AT(szUrlModule, strURL[0] == '/');
    chSplitResultT<char> sr = strURL.splitBy('?');
    path = sr.m_strLeft;
    if (sr.m_iMatched >= 0)
    {
        chSplitResultT<char> srFragment = sr.m_strRight.splitBy('#');
        query = srFragment.m_strLeft;
        if (srFragment.m_iMatched >= 0)
            fragment = srFragment.m_strRight;
    }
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
    chSplitResultT<char> srHost = strHostPart.splitBy(':');
    host = srHost.m_strLeft;
    if (srHost.m_iMatched >= 0)
        port = chAtoi(srHost.m_strRight, 10);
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
