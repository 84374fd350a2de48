#include "httpMessage.h"
#include "_chConvert.h"
#include "_chStringCompare.h"
#include "zizReport.h"

namespace
{
const char szHttpModule[] = "httpMessage.cpp";
const char szUserAgent[] = "VU-Zedudo";
} // namespace

const char szCRLF[] = "\r\n";
const char keyHttp[] = "HTTP";
const char keyHost[] = "Host";
const char keyContentLength[] = "Content-Length";

chReferenceStringT<char>& HttpAttribute::value(const chConstStringT<char>& strName)
{
    for (iterator it = begin(); it.hasData(); ++it)
        if (sameStringNC(it->key, strName))
            return it->value;
    return *alloc_push_back(chReferenceStringT<char>(strName));
}

bool HttpAttribute::hasAttribute(const chConstStringT<char>& strName) const
{
    for (iterator it = begin(); it.hasData(); ++it)
        if (sameStringNC((*static_cast<const iterator&>(it)).key, strName))
            return true;
    return false;
}

chReferenceStringT<char> HttpHead::toString() const
{
    chReferenceStringT<char> strText;
    for (HttpAttribute::iterator it = m_objAttribute.begin(); it.hasData(); ++it)
    {
        const auto& pair = *static_cast<const HttpAttribute::iterator&>(it);
        strText << pair.key << ": " << pair.value << szCRLF;
    }
    return strText;
}

bool HttpRequestHead::setAttribute(const chConstStringT<char>& strName, const chConstStringT<char>& strValue)
{
    m_objAttribute.value(strName) = strValue;
    return true;
}

bool HttpRequest::setMethod(const chConstStringT<char>& strMethod)
{
    chASSERT_AT(szHttpModule, !strMethod.empty());
    method = strMethod;
    return true;
}

bool HttpRequest::setTimeout(const httpTimeout& objTimeout)
{
    timeout_ = objTimeout;
    return true;
}

chReferenceStringT<char> HttpRequest::toString() const
{
    chASSERT_AT(szHttpModule, !m_objHead.attribute().hasAttribute(keyHost));
    chReferenceStringT<char> strText;
    strText << method << " " << url.path;
    if (!url.query.empty())
        strText << "?" << url.query;
    if (!url.fragment.empty())
        strText << "#" << url.fragment;
    strText << " HTTP/1.1" << szCRLF;
    // A port other than the scheme's default belongs in the Host line, or a
    // server with virtual hosts answers for the wrong site.
    strText << keyHost << ": " << url.host;
    if (url.port > 0 && url.port != urlSchemeDefaultPort(url.scheme))
        strText << ":" << url.port;
    strText << szCRLF << m_objHead.toString() << szCRLF;
    return strText;
}

HttpGetRequest::HttpGetRequest()
{
    method = "GET";
    m_objHead.setAttribute("User-Agent", szUserAgent);
    m_objHead.setAttribute("Accept", "*/*");
}

HttpGetRequest::HttpGetRequest(const urlInfo& objUrl) : HttpGetRequest()
{
    url = objUrl;
}

HttpPostStringRequest::HttpPostStringRequest()
{
    method = "POST";
    m_objHead.setAttribute("User-Agent", szUserAgent);
    m_objHead.setAttribute("Accept", "*/*");
    m_objHead.setAttribute("Content-Type", "application/x-www-form-urlencoded");
}

HttpPostStringRequest::HttpPostStringRequest(const urlInfo& objUrl) : HttpPostStringRequest()
{
    url = objUrl;
}

bool HttpPostStringRequest::setAttribute(const chConstStringT<char>& strName,
                                         const chConstStringT<char>& strValue)
{
    m_objForm.value(strName) = strValue;
    m_objHead.setAttribute(keyContentLength, ::toString(toBodyString().length()));
    return true;
}

chReferenceStringT<char> HttpPostStringRequest::toBodyString() const
{
    chReferenceStringT<char> strBody;
    bool bFirst = true;
    for (HttpAttribute::iterator it = m_objForm.begin(); it.hasData(); ++it)
    {
        const auto& pair = *static_cast<const HttpAttribute::iterator&>(it);
        if (!bFirst)
            strBody << "&";
        strBody << pair.key << "=" << pair.value;
        bFirst = false;
    }
    return strBody;
}

chReferenceStringT<char> HttpPostStringRequest::toString() const
{
    chReferenceStringT<char> strText = HttpRequest::toString();
    strText << toBodyString();
    return strText;
}
