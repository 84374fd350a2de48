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

namespace
{
// Path or query text for the request line: control bytes, the blank, '#',
// DEL and bytes above 0x7F become "%XX"; everything else (escapes already
// made included) passes unchanged.
void appendRequestTarget(chReferenceStringT<char>& strText, const chConstStringT<char>& strPart)
{
    static const char szHex[] = "0123456789ABCDEF";
    for (int i = 0; i < strPart.length(); ++i)
    {
        const unsigned char c = (unsigned char)strPart.c_ptr()[i];
        if (c <= 0x20 || c == '#' || c >= 0x7F)
        {
            strText += '%';
            strText += szHex[c >> 4];
            strText += szHex[c & 0x0F];
        }
        else
            strText += (char)c;
    }
}

} // namespace

chReferenceStringT<char>& HttpAttribute::value(const chConstStringT<char>& strName)
{
    if (referenceCount() > 1)
    {
        // Shared with a copy: the write below gives this list a block of its
        // own, so the index is rebuilt on the next look-up.
        m_index.clear();
        m_pIndexedBox = nullptr;
        for (iterator it = begin(); it.hasData(); ++it)
            if (sameStringNC(it->key, strName))
                return it->value;
        return *alloc_push_back(chReferenceStringT<char>(strName));
    }
    auto named = [](const chConstStringT<char>& str) {
        return [&str](const pair_value_type* pPair) { return sameStringNC(pPair->key, str); };
    };
    if (const_pointer() != m_pIndexedBox || size() != m_nIndexedSize)
    {
        m_index.clear();
        for (iterator it = begin(); it.hasData(); ++it)
        {
            pair_value_type* pPair = pair_value_type::from_value(&it->value);
            const chConstStringT<char> strKey(pPair->key);
            const uint32_t uHash = chNameHashNoCase(strKey.c_ptr(), strKey.length());
            if (m_index.find(uHash, named(strKey)) == nullptr)
                m_index.insert(uHash, pPair);
        }
        m_pIndexedBox = const_pointer();
        m_nIndexedSize = size();
    }
    const uint32_t uHash = chNameHashNoCase(strName.c_ptr(), strName.length());
    if (pair_value_type* pFound = m_index.find(uHash, named(strName)))
        return pFound->value;
    chReferenceStringT<char>* pValue = alloc_push_back(chReferenceStringT<char>(strName));
    m_index.insert(uHash, pair_value_type::from_value(pValue));
    m_pIndexedBox = const_pointer();
    m_nIndexedSize = size();
    return *pValue;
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
    // The fragment belongs to the client and is never sent; path and query
    // go out with every byte that could end or split the request line
    // escaped.
    strText << method << " ";
    appendRequestTarget(strText, url.path.empty() ? chConstStringT<char>("/") : chConstStringT<char>(url.path));
    if (!url.query.empty())
    {
        strText << "?";
        appendRequestTarget(strText, url.query);
    }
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
