// The XML text form: escaping, the recursive parser behind parseContent,
// ParseDocument with its fault report, and the indented export.
#include "ZIZXmlObject.h"

#include "ZIZFile.h"
#include "_chNameIndex.h"
#include "_xmlNodeSlab.h"
#include "zizReport.h"
#include "zizTrace.h"

#include <cstdint>
#include <new>
#include <string>
#include <string_view>

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZXmlText";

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

// Attributes of one element read so far, for the rule that a repeated name
// keeps its first place and takes the later value: a short list is searched
// in place, a long one through an index, so that reading stays linear.
class readAttributes
{
public:
    typedef xmlAttributeList::pair_value_type pair;

    chReferenceStringT<char>* find(const chConstStringT<char>& strKey)
    {
        const std::string_view key(strKey.c_ptr(), (size_t)strKey.length());
        if (m_nSmall <= kSmall)
        {
            for (int i = 0; i < m_nSmall; ++i)
                if (keyOf(m_arrSmall[i]) == key)
                    return m_arrSmall[i];
            return nullptr;
        }
        return m_index.find(hashOf(key), [&key](chReferenceStringT<char>* pValue) { return keyOf(pValue) == key; });
    }
    // pValue: the value of a pair of the element's list.
    void add(chReferenceStringT<char>* pValue)
    {
        if (m_nSmall < kSmall)
        {
            m_arrSmall[m_nSmall++] = pValue;
            return;
        }
        if (m_nSmall == kSmall)
        {
            for (int i = 0; i < kSmall; ++i)
                m_index.insert(hashOf(keyOf(m_arrSmall[i])), m_arrSmall[i]);
            ++m_nSmall;
        }
        m_index.insert(hashOf(keyOf(pValue)), pValue);
    }

private:
    static std::string_view keyOf(const chReferenceStringT<char>* pValue)
    {
        const chReferenceStringT<char>& strKey = pair::from_value(pValue)->key;
        return std::string_view(strKey.c_str(), (size_t)strKey.length());
    }
    static uint32_t hashOf(std::string_view key) { return chNameHash(key.data(), (int)key.size()); }

    static constexpr int kSmall = 16;
    chReferenceStringT<char>* m_arrSmall[kSmall];
    int m_nSmall = 0;
    chNameIndex<chReferenceStringT<char>> m_index;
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

namespace
{
// The named reference at p (just after its "&"), if it is one of the five.
struct namedReference
{
    const char* lpszName;
    int nLength;
    char ch;
};

const namedReference* referenceAt(const char* p, const char* pEnd)
{
    static const namedReference refs[] = {
        {"apos;", 5, '\''}, {"quot;", 5, '"'}, {"lt;", 3, '<'}, {"gt;", 3, '>'}, {"amp;", 4, '&'}};
    for (const namedReference& ref : refs)
        if (pEnd - p >= ref.nLength && memcmp(p, ref.lpszName, (size_t)ref.nLength) == 0)
            return &ref;
    return nullptr;
}

// Writes the text [p, pEnd) with the five named references replaced to
// pOut (room for pEnd - p characters); returns the length written.
int decodeTo(char* pOut, const char* p, const char* pEnd)
{
    char* const pStart = pOut;
    while (p < pEnd)
    {
        const char* pAmp = static_cast<const char*>(memchr(p, '&', (size_t)(pEnd - p)));
        const char* pRunEnd = pAmp != nullptr ? pAmp : pEnd;
        memcpy(pOut, p, (size_t)(pRunEnd - p));
        pOut += pRunEnd - p;
        if (pAmp == nullptr)
            break;
        const namedReference* pRef = referenceAt(pAmp + 1, pEnd);
        if (pRef != nullptr)
        {
            *pOut++ = pRef->ch;
            p = pAmp + 1 + pRef->nLength;
        }
        else
        {
            *pOut++ = '&';
            p = pAmp + 1;
        }
    }
    return (int)(pOut - pStart);
}
} // namespace

chConstStringT<char> xmlXMLPhrase2Text(const phraseConstStringA& text)
{
    if (text.indexOf('&') < 0)
        return text;
    // The text only gets shorter: one block of its length takes it all.
    chReferenceStringT<char> strOut;
    strOut.GetBuffer(text.length())[0] = 0;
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
        const namedReference* pRef = referenceAt(p + 1, pEnd);
        if (pRef == nullptr)
        {
            ++p;
            continue;
        }
        strOut.append(pRun, (int)(p - pRun));
        strOut += pRef->ch;
        p += 1 + pRef->nLength;
        pRun = p;
    }
    strOut.append(pRun, (int)(pEnd - pRun));
    return chConstStringT<char>(strOut);
}

// ------------------------------------------------------------------ parse

// The reader behind the parseContent functions: it walks the text with plain
// pointers and builds the nodes directly. Every rule, and the place every
// fault is reported at, is the one of the text form described in the header.
class xmlTextReader
{
public:
    // Reads a sequence of nodes as children of *ppParent (a document node is
    // made there when the first child comes and there is none). Returns the
    // "</" that ends the sequence, or nullptr at the end of the text.
    static const char* readContent(xmlNodeData** ppParent, const char* p, const char* pEnd);
    // Reads one element from just after its "<". take() receives the new node
    // once the end of its start tag is known; the children are read into it.
    template <class Take> static const char* readElement(const char* p, const char* pEnd, Take take);
    // Reads a declaration from just after its "<?".
    template <class Take> static const char* readDeclaration(const char* p, const char* pEnd, Take take);
    // Reads a tag's name and attributes into the node.
    static void readTag(xmlNodeData* pNode, const char* p, const char* pEnd);

private:
    static xmlNodeData* newNode(xmlType type) { return chXmlObject::new_node(type, chConstStringT<char>()); }
    static void release(xmlNodeData* pNode) { chXmlObject::release_node_data(pNode); }
    static void appendChild(xmlNodeData** ppParent, xmlNodeData* pChild);
    static void appendText(xmlNodeData** ppParent, xmlType type, const char* p, const char* pEnd, bool bDecode);
};

namespace
{
bool isSpace(char ch)
{
    return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n';
}

const char* skipSpace(const char* p, const char* pEnd)
{
    while (p < pEnd && isSpace(*p))
        ++p;
    return p;
}

const char* trimSpaceRight(const char* p, const char* pEnd)
{
    while (pEnd > p && isSpace(pEnd[-1]))
        --pEnd;
    return pEnd;
}

// The first place of a (non-empty) text in [p, pEnd), or nullptr.
const char* findText(const char* p, const char* pEnd, const char* lpszText, int nLength)
{
    while (pEnd - p >= nLength)
    {
        p = static_cast<const char*>(memchr(p, lpszText[0], (size_t)(pEnd - p - nLength + 1)));
        if (p == nullptr)
            return nullptr;
        if (strncmp(p, lpszText, (size_t)nLength) == 0)
            return p;
        ++p;
    }
    return nullptr;
}

const char* findChar(const char* p, const char* pEnd, char ch)
{
    return p < pEnd ? static_cast<const char*>(memchr(p, ch, (size_t)(pEnd - p))) : nullptr;
}

bool startsWith(const char* p, const char* pEnd, const char* lpszText, int nLength)
{
    return pEnd - p >= nLength && strncmp(p, lpszText, (size_t)nLength) == 0;
}

// A name holds none of the characters that end or split a name.
bool isValidKey(const char* p, const char* pEnd)
{
    for (; p < pEnd; ++p)
        if (tabInvalidXmlKey.matched(*p))
            return false;
    return true;
}

// The text [p, pEnd), with the five named references replaced as
// xmlXMLPhrase2Text does when bDecode. Within a ParseDocument the string is
// cut from the parse's slab.
void setText(chReferenceStringT<char>& strOut, const char* p, const char* pEnd, bool bDecode)
{
    const int n = (int)(pEnd - p);
    const char* pAmp = bDecode ? findChar(p, pEnd, '&') : nullptr;
    chReferenceStringT<char>::stringData* pData = n > 0 ? xmlNodeSlabScope::takeString(n) : nullptr;
    if (pData != nullptr)
    {
        char* pOut = pData->data();
        int nOut = n;
        if (pAmp == nullptr)
            memcpy(pOut, p, (size_t)n);
        else
            nOut = decodeTo(pOut, p, pEnd);
        memset(pOut + nOut, 0, (size_t)(n - nOut) + 1);
        pData->m_nLength = nOut;
        strOut.adoptOwnedBlock(pData);
        return;
    }
    if (pAmp == nullptr)
        strOut = chConstStringT<char>(p, n);
    else
        strOut = xmlXMLPhrase2Text(phraseConstStringA(chConstStringT<char>(p, n)));
}

// The names of one ParseDocument: element and attribute names repeat from
// node to node, so each distinct one is stored once, in the parse's slab, and
// the nodes share it (a change to one node's name gives that node its own
// copy). While the parse runs, nothing outside its thread can reach its
// strings, so a share is taken with a plain increment; letting one go later
// is the string's usual atomic step. Up to kMaxNames distinct names are kept;
// a document of ever new names reads its further names as plain copies.
class xmlNameTable
{
public:
    xmlNameTable() : m_arrSlots{} {}
    ~xmlNameTable()
    {
        for (int i = 0; i < m_nNames; ++i)
            chReferenceStringT<char>().adoptOwnedBlock(m_arrNames[i]);
    }
    xmlNameTable(const xmlNameTable&) = delete;
    xmlNameTable& operator=(const xmlNameTable&) = delete;

    // Gives str a share of the stored name [p, pEnd); false when the name is
    // not (and will not be) stored.
    bool share(chReferenceStringT<char>& str, const char* p, const char* pEnd)
    {
        const int n = (int)(pEnd - p);
        if (n <= 0)
            return false;
        uint32_t uHash = 2166136261u;
        for (int i = 0; i < n; ++i)
            uHash = (uHash ^ (unsigned char)p[i]) * 16777619u;
        // Linear probing in a table kept at most half full.
        for (uint32_t i = uHash & (kSlots - 1);; i = (i + 1) & (kSlots - 1))
        {
            slot& s = m_arrSlots[i];
            if (s.pName == nullptr)
            {
                if (m_nNames >= kMaxNames)
                    return false;
                chReferenceStringT<char>::stringData* pData = xmlNodeSlabScope::takeString(n);
                if (pData == nullptr)
                    return false;
                memcpy(pData->data(), p, (size_t)n);
                pData->data()[n] = 0;
                pData->m_nLength = n;
                m_arrNames[m_nNames++] = pData;
                s.pName = pData;
                s.uHash = uHash;
            }
            else if (s.uHash != uHash || s.pName->m_nLength != n || memcmp(s.pName->data(), p, (size_t)n) != 0)
                continue;
            ++s.pName->m_nReferenceCount;
            str.adoptOwnedBlock(s.pName);
            return true;
        }
    }

private:
    static constexpr int kMaxNames = 256;
    static constexpr uint32_t kSlots = 512;
    struct slot
    {
        uint32_t uHash;
        chReferenceStringT<char>::stringData* pName;
    };
    slot m_arrSlots[kSlots];
    chReferenceStringT<char>::stringData* m_arrNames[kMaxNames];
    int m_nNames = 0;
};

// The table of the ParseDocument running on this thread (null outside one).
thread_local xmlNameTable* t_pNameTable = nullptr;

struct nameTableScope
{
    explicit nameTableScope(xmlNameTable& table) : m_pPrevious(t_pNameTable) { t_pNameTable = &table; }
    ~nameTableScope() { t_pNameTable = m_pPrevious; }
    nameTableScope(const nameTableScope&) = delete;
    nameTableScope& operator=(const nameTableScope&) = delete;
    xmlNameTable* m_pPrevious;
};

// An element or attribute name, shared with the other nodes of the parse
// that carry it where it can be.
void setName(chReferenceStringT<char>& str, const char* p, const char* pEnd)
{
    if (t_pNameTable == nullptr || !t_pNameTable->share(str, p, pEnd))
        setText(str, p, pEnd, false);
}

// The start of the tag's end: the first "/>" or ">", or nullptr.
const char* findTagEnd(const char* p, const char* pEnd, bool& bEmpty)
{
    for (; p < pEnd; ++p)
    {
        if (*p == '>')
        {
            bEmpty = false;
            return p;
        }
        if (*p == '/' && pEnd - p >= 2 && p[1] == '>')
        {
            bEmpty = true;
            return p;
        }
    }
    return nullptr;
}

// Releases a node being read when a fault ends the read.
struct pendingNode
{
    xmlNodeData* pNode = nullptr;
    void (*pRelease)(xmlNodeData*) = nullptr;
    ~pendingNode()
    {
        if (pNode != nullptr)
            pRelease(pNode);
    }
};
} // namespace

void xmlTextReader::appendChild(xmlNodeData** ppParent, xmlNodeData* pChild)
{
    if (*ppParent == nullptr)
        *ppParent = newNode(XT_DOCUMENT);
    xmlNodeData* pParent = *ppParent;
    pChild->m_pParent = pParent;
    pChild->m_pPrev = pParent->m_pLastChild;
    if (pParent->m_pLastChild)
        pParent->m_pLastChild->m_pNext = pChild;
    else
        pParent->m_pFirstChild = pChild;
    pParent->m_pLastChild = pChild;
}

void xmlTextReader::appendText(xmlNodeData** ppParent, xmlType type, const char* p, const char* pEnd, bool bDecode)
{
    xmlNodeData* pNode = newNode(type);
    setText(pNode->payload()->m_strName, p, pEnd, bDecode);
    appendChild(ppParent, pNode);
}

const char* xmlTextReader::readContent(xmlNodeData** ppParent, const char* p, const char* pEnd)
{
    for (;;)
    {
        const char* pOpen = findChar(p, pEnd, '<');
        const char* pTextEnd = pOpen != nullptr ? pOpen : pEnd;
        const char* pText = skipSpace(p, pTextEnd);
        pTextEnd = trimSpaceRight(pText, pTextEnd);
        if (pText < pTextEnd)
            appendText(ppParent, XT_TEXT, pText, pTextEnd, true);
        if (pOpen == nullptr)
            return nullptr;
        const char chNext = pEnd - pOpen >= 2 ? pOpen[1] : 0;
        const bool bComment = chNext == '!' && startsWith(pOpen, pEnd, "<!--", 4);
        if (bComment || (chNext == '!' && startsWith(pOpen, pEnd, "<![CDATA[", 9)))
        {
            const char* pRest = pOpen + (bComment ? 4 : 9);
            const char* pClose = findText(pRest, pEnd, bComment ? "-->" : "]]>", 3);
            if (pClose == nullptr)
                parseFault(pRest);
            const char* pStart = skipSpace(pRest, pClose);
            appendText(ppParent, bComment ? XT_COMMENT : XT_CDATA, pStart, trimSpaceRight(pStart, pClose), false);
            p = pClose + 3;
            continue;
        }
        pendingNode pending;
        pending.pRelease = &release;
        auto take = [&pending](xmlNodeData* pNode) { pending.pNode = pNode; };
        if (chNext == '?')
            p = readDeclaration(pOpen + 2, pEnd, take);
        else if (chNext == '/')
            return pOpen;
        else
            p = readElement(pOpen + 1, pEnd, take);
        appendChild(ppParent, pending.pNode);
        pending.pNode = nullptr;
    }
}

template <class Take> const char* xmlTextReader::readDeclaration(const char* p, const char* pEnd, Take take)
{
    const char* pClose = findText(p, pEnd, "?>", 2);
    if (pClose == nullptr)
        parseFault(p);
    xmlNodeData* pNode = newNode(XT_DECLARATION);
    take(pNode);
    readTag(pNode, p, pClose);
    return pClose + 2;
}

template <class Take> const char* xmlTextReader::readElement(const char* p, const char* pEnd, Take take)
{
    const elementDepthGuard depth(p);
    bool bEmpty = false;
    const char* pTagEnd = findTagEnd(p, pEnd, bEmpty);
    if (pTagEnd == nullptr)
        parseFault(p);
    xmlNodeData* pNode = newNode(XT_ELEMENT);
    take(pNode);
    readTag(pNode, p, pTagEnd);
    if (bEmpty)
        return pTagEnd + 2;
    const char* pRest = readContent(&pNode, pTagEnd + 1, pEnd);
    if (pRest == nullptr)
        parseFault(pEnd);
    pRest += 2;
    const char* pGreater = findChar(pRest, pEnd, '>');
    if (pGreater == nullptr)
        parseFault(pRest);
    const char* pName = skipSpace(pRest, pGreater);
    const chReferenceStringT<char>& strName = pNode->payload()->m_strName;
    const char* pNameEnd = trimSpaceRight(pName, pGreater);
    if (pNameEnd - pName != strName.length() || memcmp(pName, strName.c_str(), (size_t)(pNameEnd - pName)) != 0)
        parseFault(pRest);
    return pGreater + 1;
}

void xmlTextReader::readTag(xmlNodeData* pNode, const char* p, const char* pEnd)
{
    const char* pNameEnd = p;
    while (pNameEnd < pEnd && !isSpace(*pNameEnd))
        ++pNameEnd;
    if (pNameEnd == p || !isValidKey(p, pNameEnd))
        parseFault(p);
    setName(pNode->payload()->m_strName, p, pNameEnd);
    // The attributes read so far by name, so that an element with many of
    // them is read in linear time; the first of two equal names keeps its
    // place and takes the later value, as SetAttributeValue does.
    readAttributes read;
    xmlAttributeList& list = pNode->element()->m_listAttribute;
    const char* pRest = pNameEnd;
    chReferenceStringT<char> strKey;
    for (;;)
    {
        pRest = skipSpace(pRest, pEnd);
        if (pRest == pEnd)
            return;
        const char* pEqual = findChar(pRest, pEnd, '=');
        if (pEqual == nullptr)
            parseFault(pRest);
        const char* pKeyEnd = trimSpaceRight(pRest, pEqual);
        if (!isValidKey(pRest, pKeyEnd))
            parseFault(pRest);
        const char* pValue = skipSpace(pEqual + 1, pEnd);
        if (pValue == pEnd || *pValue != '"')
            parseFault(pValue);
        pValue = skipSpace(pValue + 1, pEnd);
        const char* pQuote = findChar(pValue, pEnd, '"');
        if (pQuote == nullptr)
            parseFault(pValue);
        const char* pValueEnd = trimSpaceRight(pValue, pQuote);
        const char* pKey = pRest;
        pRest = pQuote + 1;
        if (pRest < pEnd && !isSpace(*pRest))
            parseFault(pRest);
        const bool bDecodeKey = findChar(pKey, pKeyEnd, '&') != nullptr;
        if (bDecodeKey)
            setText(strKey, pKey, pKeyEnd, true);
        chReferenceStringT<char>* pStored =
            read.find(bDecodeKey ? chConstStringT<char>(strKey) : chConstStringT<char>(pKey, (int)(pKeyEnd - pKey)));
        if (pStored == nullptr)
        {
            xmlAttributeList::pair_value_type* pPair = list.alloc_push_back();
            if (bDecodeKey)
                pPair->key = strKey;
            else
                setName(pPair->key, pKey, pKeyEnd);
            pStored = &pPair->value;
            read.add(pStored);
        }
        setText(*pStored, pValue, pValueEnd, true);
    }
}

chConstStringT<char> chXmlObject::parseContent(const chConstStringT<char>& text)
{
    const char* pEnd = text.c_ptr() + text.length();
    const char* pRest = xmlTextReader::readContent(&m_pNodeData, text.c_ptr(), pEnd);
    if (pRest == nullptr)
        return chConstStringT<char>();
    return chConstStringT<char>(pRest, (int)(pEnd - pRest));
}

chConstStringT<char> chXmlDeclaration::parseContent(const chConstStringT<char>& text)
{
    const char* pEnd = text.c_ptr() + text.length();
    const char* pRest = xmlTextReader::readDeclaration(text.c_ptr(), pEnd, [this](xmlNodeData* pNode) { take_node(pNode); });
    return chConstStringT<char>(pRest, (int)(pEnd - pRest));
}

chConstStringT<char> chXmlElement::parseContent(const chConstStringT<char>& text)
{
    const char* pEnd = text.c_ptr() + text.length();
    const char* pRest = xmlTextReader::readElement(text.c_ptr(), pEnd, [this](xmlNodeData* pNode) { take_node(pNode); });
    return chConstStringT<char>(pRest, (int)(pEnd - pRest));
}

chConstStringT<char> chXmlAttributeObject::parseContent(const chConstStringT<char>& text)
{
    chASSERT_AT(kSource, m_pNodeData != nullptr);
    xmlTextReader::readTag(m_pNodeData, text.c_ptr(), text.c_ptr() + text.length());
    return chConstStringT<char>();
}

chXmlDocument chXmlDocument::ParseDocument(const chConstStringT<char>& text, bool* pbFault)
{
    chXmlDocument document;
    const xmlNodeSlabScope slabs;
    xmlNameTable names;
    const nameTableScope nameScope(names);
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
