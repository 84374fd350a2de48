// The XML text form: escaping, the recursive parser behind parseContent,
// ParseDocument with its fault report, and the indented export.
#include "ZIZXmlObject.h"

#include "ZIZFile.h"
#include "zizReport.h"
#include "zizTrace.h"

#include <string>
#include <unordered_map>

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZXmlText";

const chStringToken& tokenNodeHead()
{
    static const chStringToken token("<!--", "<![CDATA[", "<?", "</", "<", nullptr);
    return token;
}
const chStringToken& tokenElementEnd()
{
    static const chStringToken token("/>", ">", nullptr);
    return token;
}
enum
{
    nodeComment = 0,
    nodeCData = 1,
    nodeDeclaration = 2,
    nodeClose = 3,
    nodeElement = 4,
};

constexpr chAssicTable tabInvalidXmlKey(" \t\r\n\"=<>");
constexpr chAssicTable tabSpecial("\"&'<>");

[[noreturn]] void parseFault(const char* lpszPosition)
{
    throw xmlParseFault{lpszPosition};
}

// Elements nest by recursion: the depth of one parse is bounded, so that a
// hostile document ends in a fault instead of overflowing the stack. The
// bound holds with room to spare on a 256 KiB thread stack, sanitizers
// included.
thread_local int t_nElementDepth = 0;

struct elementDepthGuard
{
    explicit elementDepthGuard(const char* lpszPosition)
    {
        if (t_nElementDepth >= nMaxXmlElementDepth)
            parseFault(lpszPosition);
        ++t_nElementDepth;
    }
    ~elementDepthGuard() { --t_nElementDepth; }
    elementDepthGuard(const elementDepthGuard&) = delete;
    elementDepthGuard& operator=(const elementDepthGuard&) = delete;
};

const char* escapeOf(char ch)
{
    switch (ch)
    {
    case '"':
        return "&quot;";
    case '&':
        return "&amp;";
    case '\'':
        return "&apos;";
    case '<':
        return "&lt;";
    default:
        return "&gt;";
    }
}

chConstStringT<char> trimmed(chConstStringT<char> str)
{
    return str.trimWhiteSpace();
}

phraseConstStringA phrase(const chConstStringT<char>& str)
{
    return phraseConstStringA(trimmed(str));
}

void indent(chReferenceStringT<char>& strOut, int nLevel, bool compact)
{
    if (!compact)
        for (int i = 0; i < nLevel; ++i)
            strOut.append("  ", 2);
}

void lineEnd(chReferenceStringT<char>& strOut, bool compact)
{
    if (!compact)
        strOut += chConstStringT<char>(szFileNewLine);
}
} // namespace

chConstStringT<char> xmlText2XMLPhrase(const phraseConstStringA& text)
{
    if (text.indexOneOf(tabSpecial) < 0)
        return text;
    chReferenceStringT<char> strOut;
    const char* p = text.c_ptr();
    const char* pRun = p;
    const char* pEnd = p + text.length();
    for (; p < pEnd; ++p)
    {
        if (!tabSpecial.matched(*p))
            continue;
        strOut.append(pRun, (int)(p - pRun));
        strOut += chConstStringT<char>(escapeOf(*p));
        pRun = p + 1;
    }
    strOut.append(pRun, (int)(pEnd - pRun));
    return chConstStringT<char>(strOut);
}

chConstStringT<char> xmlXMLPhrase2Text(const phraseConstStringA& text)
{
    if (text.indexOf('&') < 0)
        return text;
    static const struct
    {
        const char* lpszName;
        int nLength;
        char ch;
    } refs[] = {{"apos;", 5, '\''}, {"quot;", 5, '"'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}};
    chReferenceStringT<char> strOut;
    const char* p = text.c_ptr();
    const char* pRun = p;
    const char* pEnd = p + text.length();
    while (p < pEnd)
    {
        if (*p != '&')
        {
            ++p;
            continue;
        }
        bool bMatched = false;
        for (const auto& ref : refs)
        {
            if (pEnd - (p + 1) >= ref.nLength && memcmp(p + 1, ref.lpszName, (size_t)ref.nLength) == 0)
            {
                strOut.append(pRun, (int)(p - pRun));
                strOut += ref.ch;
                p += 1 + ref.nLength;
                pRun = p;
                bMatched = true;
                break;
            }
        }
        if (!bMatched)
            ++p;
    }
    strOut.append(pRun, (int)(pEnd - pRun));
    return chConstStringT<char>(strOut);
}

// ------------------------------------------------------------------ parse

chConstStringT<char> chXmlObject::parseContent(const chConstStringT<char>& textIn)
{
    chConstStringT<char> text = textIn;
    for (;;)
    {
        chSplitResultT<char> split = text.splitBy(tokenNodeHead());
        chConstStringT<char> strBefore = trimmed(split.m_strLeft);
        if (!strBefore.empty())
            AddChildObject(XT_TEXT, phraseConstStringA(xmlXMLPhrase2Text(phraseConstStringA(strBefore))));
        if (split.m_iMatched < 0)
            return chConstStringT<char>();
        chConstStringT<char> rest = split.m_strRight;
        switch (split.m_iMatched)
        {
        case nodeComment:
        case nodeCData:
        {
            const bool bComment = split.m_iMatched == nodeComment;
            int iEnd = rest.indexOf(chConstStringT<char>(bComment ? "-->" : "]]>"));
            if (iEnd < 0)
                parseFault(rest.c_ptr());
            AddChildObject(bComment ? XT_COMMENT : XT_CDATA, phrase(chConstStringT<char>(rest.c_ptr(), iEnd)));
            text = rest + (iEnd + 3);
            break;
        }
        case nodeDeclaration:
        {
            chXmlDeclaration declaration;
            text = declaration.parseContent(rest);
            AddChildObject(declaration);
            break;
        }
        case nodeClose:
            return chConstStringT<char>(rest.c_ptr() - 2, rest.length() + 2);
        default:
        {
            chXmlElement element;
            text = element.parseContent(rest);
            AddChildObject(element);
            break;
        }
        }
    }
}

chConstStringT<char> chXmlDeclaration::parseContent(const chConstStringT<char>& text)
{
    const int iEnd = text.indexOf(chConstStringT<char>("?>"));
    if (iEnd < 0)
        parseFault(text.c_ptr());
    take_node(new_node(XT_DECLARATION, chConstStringT<char>()));
    chXmlAttributeObject::parseContent(chConstStringT<char>(text.c_ptr(), iEnd));
    return text + (iEnd + 2);
}

chConstStringT<char> chXmlElement::parseContent(const chConstStringT<char>& text)
{
    const elementDepthGuard depth(text.c_ptr());
    chSplitResultT<char> split = text.splitBy(tokenElementEnd());
    if (split.m_iMatched < 0)
        parseFault(text.c_ptr());
    take_node(new_node(XT_ELEMENT, chConstStringT<char>()));
    chXmlAttributeObject::parseContent(split.m_strLeft);
    if (split.m_iMatched == 0)
        return split.m_strRight;
    chConstStringT<char> rest = chXmlObject::parseContent(split.m_strRight);
    if (!rest.startWith(chConstStringT<char>("</")))
        parseFault(rest.c_ptr());
    rest += 2;
    const int iEnd = rest.indexOf('>');
    if (iEnd < 0 || !sameString(trimmed(chConstStringT<char>(rest.c_ptr(), iEnd)),
                                chConstStringT<char>(m_pNodeData->payload()->m_strName)))
        parseFault(rest.c_ptr());
    return rest + (iEnd + 1);
}

chConstStringT<char> chXmlAttributeObject::parseContent(const chConstStringT<char>& text)
{
    chASSERT_AT(kSource, m_pNodeData != nullptr);
    int iSpace = text.indexOneOf(tabWhiteSpace);
    chConstStringT<char> strName(text.c_ptr(), iSpace < 0 ? text.length() : iSpace);
    if (strName.empty() || strName.indexOneOf(tabInvalidXmlKey) >= 0)
        parseFault(text.c_ptr());
    m_pNodeData->payload()->m_strName = strName;
    chConstStringT<char> rest = text + strName.length();
    // The attributes read so far by name, so that an element with many of
    // them is read in linear time; the first of two equal names keeps its
    // place and takes the later value, as SetAttributeValue does.
    std::unordered_map<std::string, chReferenceStringT<char>*> mapRead;
    xmlAttributeList& list = m_pNodeData->element()->m_listAttribute;
    for (;;)
    {
        rest.trimLeftWhiteSpace();
        if (rest.empty())
            return chConstStringT<char>();
        const int iEqual = rest.indexOf('=');
        if (iEqual < 0)
            parseFault(rest.c_ptr());
        chConstStringT<char> strAttribute(rest.c_ptr(), iEqual);
        strAttribute.trimRightWhiteSpace();
        if (strAttribute.indexOneOf(tabInvalidXmlKey) >= 0)
            parseFault(rest.c_ptr());
        chConstStringT<char> strValue = rest + (iEqual + 1);
        strValue.trimLeftWhiteSpace();
        if (strValue.empty() || strValue.c_ptr()[0] != '"')
            parseFault(strValue.c_ptr());
        strValue += 1;
        strValue.trimLeftWhiteSpace();
        const int iQuote = strValue.indexOf('"');
        if (iQuote < 0)
            parseFault(strValue.c_ptr());
        chConstStringT<char> strText(strValue.c_ptr(), iQuote);
        strText.trimRightWhiteSpace();
        rest = strValue + (iQuote + 1);
        if (!rest.empty() && !chIsWhiteSpace(rest.c_ptr()[0]))
            parseFault(rest.c_ptr());
        const chConstStringT<char> strKey = xmlXMLPhrase2Text(phraseConstStringA(strAttribute));
        const chConstStringT<char> strDecoded = xmlXMLPhrase2Text(phraseConstStringA(strText));
        std::string strIndex(strKey.c_ptr(), (size_t)strKey.length());
        auto found = mapRead.find(strIndex);
        if (found != mapRead.end())
            *found->second = strDecoded;
        else
        {
            chReferenceStringT<char>* pValue = list.alloc_push_back(chReferenceStringT<char>(strKey));
            *pValue = strDecoded;
            mapRead.emplace(std::move(strIndex), pValue);
        }
    }
}

chXmlDocument chXmlDocument::ParseDocument(const chConstStringT<char>& text, bool* pbFault)
{
    chXmlDocument document;
    try
    {
        // A zero byte has no place in the text form: the text ends in a fault
        // there, like any other broken input.
        const void* pZero = text.length() > 0 ? memchr(text.c_ptr(), 0, (size_t)text.length()) : nullptr;
        if (pZero != nullptr)
            parseFault(static_cast<const char*>(pZero));
        document.parseContent(text);
        if (pbFault)
            *pbFault = false;
    }
    catch (const xmlParseFault& fault)
    {
        char szExcerpt[40];
        int n = 0;
        const char* pEnd = text.c_ptr() + text.length();
        for (const char* p = fault.lpszPosition; p < pEnd && n < 39 && *p != 0; ++p)
            szExcerpt[n++] = *p;
        szExcerpt[n] = 0;
        zizTrace(7, "Error at \"%20s", szExcerpt);
        if (pbFault)
            *pbFault = true;
        return chXmlDocument();
    }
    return document;
}

// ------------------------------------------------------------------ export

void chXmlObject::exportTo(chReferenceStringT<char>& strOut, bool compact) const
{
    if (m_pNodeData == nullptr)
        return;
    dataXmlBase* pData = m_pNodeData->payload();
    const phraseConstStringA strName(chConstStringT<char>(pData->m_strName));
    switch (pData->m_nType)
    {
    case XT_COMMENT:
    case XT_CDATA:
        indent(strOut, getLevel(), compact);
        strOut += chConstStringT<char>(pData->m_nType == XT_COMMENT ? "<!-- " : "<![CDATA[");
        strOut += strName;
        strOut += chConstStringT<char>(pData->m_nType == XT_COMMENT ? " -->" : "]]>");
        lineEnd(strOut, compact);
        break;
    case XT_TEXT:
        indent(strOut, getLevel(), compact);
        strOut += xmlText2XMLPhrase(strName);
        lineEnd(strOut, compact);
        break;
    case XT_DECLARATION:
        indent(strOut, getLevel(), compact);
        strOut.append("<?", 2);
        strOut += xmlText2XMLPhrase(strName);
        strOut += ExportAttributes();
        strOut.append("?>", 2);
        lineEnd(strOut, compact);
        break;
    case XT_ELEMENT:
    {
        const chConstStringT<char> strTag = xmlText2XMLPhrase(strName);
        const int nLevel = getLevel();
        indent(strOut, nLevel, compact);
        strOut += '<';
        strOut += strTag;
        strOut += ExportAttributes();
        xmlNodeData* pFirst = m_pNodeData->m_pFirstChild;
        if (pFirst == nullptr)
        {
            if (m_pNodeData->element()->m_listAttribute.empty())
            {
                strOut.append("></", 3);
                strOut += strTag;
                strOut += '>';
            }
            else
                strOut.append("/>", 2);
        }
        else if (pFirst->m_pNext == nullptr && pFirst->payload()->m_nType == XT_TEXT)
        {
            strOut += '>';
            strOut += xmlText2XMLPhrase(phraseConstStringA(chConstStringT<char>(pFirst->payload()->m_strName)));
            strOut.append("</", 2);
            strOut += strTag;
            strOut += '>';
        }
        else
        {
            strOut += '>';
            lineEnd(strOut, compact);
            for (xmlNodeData* p = pFirst; p != nullptr; p = p->m_pNext)
                chXmlObject(p).exportTo(strOut, compact);
            indent(strOut, nLevel, compact);
            strOut.append("</", 2);
            strOut += strTag;
            strOut += '>';
        }
        lineEnd(strOut, compact);
        break;
    }
    case XT_DOCUMENT:
        for (xmlNodeData* p = m_pNodeData->m_pFirstChild; p != nullptr; p = p->m_pNext)
            chXmlObject(p).exportTo(strOut, compact);
        break;
    default:
        break;
    }
}

chReferenceStringT<char> chXmlObject::ExportToText(bool compact) const
{
    chReferenceStringT<char> strOut;
    exportTo(strOut, compact);
    return strOut;
}

chReferenceStringT<char> chXmlObject::ExportChildren(bool compact) const
{
    chReferenceStringT<char> strOut;
    for (xmlNodeData* p = m_pNodeData ? m_pNodeData->m_pFirstChild : nullptr; p != nullptr; p = p->m_pNext)
        chXmlObject(p).exportTo(strOut, compact);
    return strOut;
}

chReferenceStringT<char> chXmlObject::ExportElement(bool compact) const
{
    return type() == XT_ELEMENT ? ExportToText(compact) : chReferenceStringT<char>();
}

chReferenceStringT<char> chXmlObject::ExportAttributes() const
{
    chReferenceStringT<char> strOut;
    dataXmlElement* pData = m_pNodeData ? m_pNodeData->element() : nullptr;
    if (pData == nullptr)
        return strOut;
    for (xmlAttributeList::iterator it = pData->m_listAttribute.begin(); it.hasData(); ++it)
    {
        const auto& pair = *static_cast<const xmlAttributeList::iterator&>(it);
        strOut += ' ';
        strOut += xmlText2XMLPhrase(phraseConstStringA(chConstStringT<char>(pair.key)));
        strOut.append("=\"", 2);
        strOut += xmlText2XMLPhrase(phraseConstStringA(chConstStringT<char>(pair.value)));
        strOut += '"';
    }
    return strOut;
}
