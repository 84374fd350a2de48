#pragma once
// XML documents in memory: trees of shared, reference-counted nodes reached
// through handle objects (a handle is one node pointer; copying a handle
// shares the node), with the text form (parse and indented export) and the
// escaping of the five special characters.

#include "_chString.h"
#include "_chStringCompare.h"
#include "_chPairList.h"
#include "_chHeap.h"

typedef int xmlType;
enum
{
    XT_COMMENT = 1,
    XT_TEXT = 2,
    XT_DECLARATION = 3,
    XT_ELEMENT = 4,
    XT_CDATA = 5,
    XT_DOCUMENT = 6,
};

// The attributes of one element, in their order: pairs of name and value.
// A pair stays where it is while it is in the list, so the address of a
// value stays good until that pair is removed. The pairs of a parse are cut
// from its slabs, the others are heap blocks.
class xmlAttributeList
{
public:
    typedef chReferenceStringT<char> key_type;
    typedef chReferenceStringT<char> mapped_type;
    typedef pair_type<key_type, mapped_type, 0> pair_value_type;

    struct node
    {
        node* pNext;
        node* pPrev;
        // -1: a heap block, else the distance in bytes from its slab's start.
        int nSlabOffset;
        pair_value_type pair;
    };

    // Reading leaves the list as it is; so does writing through ->, as the
    // pairs belong to this list alone.
    class iterator
    {
    public:
        iterator() : m_pNode(nullptr) {}
        explicit iterator(node* pNode) : m_pNode(pNode) {}
        bool hasData() const { return m_pNode != nullptr; }
        const iterator& operator++() const
        {
            if (m_pNode != nullptr)
                m_pNode = m_pNode->pNext;
            return *this;
        }
        const pair_value_type& operator*() const { return m_pNode->pair; }
        const pair_value_type* operator->() const { return &m_pNode->pair; }
        pair_value_type& operator*() { return m_pNode->pair; }
        pair_value_type* operator->() { return &m_pNode->pair; }
        bool operator==(const iterator& other) const { return m_pNode == other.m_pNode; }
        bool operator!=(const iterator& other) const { return m_pNode != other.m_pNode; }

    private:
        mutable node* m_pNode;
    };

    xmlAttributeList() : m_pFirst(nullptr), m_pLast(nullptr), m_nCount(0) {}
    ~xmlAttributeList() { clear(); }
    xmlAttributeList(const xmlAttributeList&) = delete;
    xmlAttributeList& operator=(const xmlAttributeList&) = delete;

    int size() const { return m_nCount; }
    bool empty() const { return m_nCount == 0; }
    iterator begin() const { return iterator(m_pFirst); }

    void push_back(const key_type& key, const mapped_type& value)
    {
        pair_value_type* p = alloc_push_back();
        p->key = key;
        p->value = value;
    }
    mapped_type* alloc_push_back(const key_type& key)
    {
        pair_value_type* p = alloc_push_back();
        p->key = key;
        return &p->value;
    }
    // A new pair of empty strings at the end.
    pair_value_type* alloc_push_back();
    // pValue must be the value of a pair this list holds.
    void fast_erase_value_pointer(const mapped_type* pValue);
    void clear();

private:
    node* m_pFirst;
    node* m_pLast;
    int m_nCount;
};

// The deepest nesting of elements the text form is read with; a deeper
// document is a parse fault.
constexpr int nMaxXmlElementDepth = 64;

class dataXmlBase
{
public:
    dataXmlBase(xmlType nType, const chConstStringT<char>& strName) : m_nType(nType), m_strName(strName) {}
    virtual ~dataXmlBase() {}

    xmlType m_nType;
    chReferenceStringT<char> m_strName;
};

class dataXmlElement : public dataXmlBase
{
public:
    dataXmlElement(xmlType nType, const chConstStringT<char>& strName) : dataXmlBase(nType, strName) {}
    ~dataXmlElement() override {}

    xmlAttributeList m_listAttribute;
};

struct xmlNodeData
{
    int m_nReferenceCount;
    // Where the block came from: -1 the heap, else its distance in bytes
    // from the start of a slab of the parse that made it.
    int m_nSlabOffset;
    xmlNodeData* m_pParent;
    xmlNodeData* m_pFirstChild;
    xmlNodeData* m_pLastChild;
    xmlNodeData* m_pNext;
    xmlNodeData* m_pPrev;

    // The payload follows the links in the same block.
    dataXmlBase* payload() { return reinterpret_cast<dataXmlBase*>(this + 1); }
    dataXmlElement* element()
    {
        xmlType t = payload()->m_nType;
        return t == XT_DECLARATION || t == XT_ELEMENT || t == XT_DOCUMENT ? static_cast<dataXmlElement*>(payload())
                                                                            : nullptr;
    }
};

// Escapes the five special characters; a text without any comes back as given.
chConstStringT<char> xmlText2XMLPhrase(const phraseConstStringA& text);
// Replaces the five named references; anything else stays as it is.
chConstStringT<char> xmlXMLPhrase2Text(const phraseConstStringA& text);

// A syntax fault of the parser: where in the input it was found.
struct xmlParseFault
{
    const char* lpszPosition;
};

class chXmlObject : public baseDymicAlloc
{
public:
    chXmlObject() : m_pNodeData(nullptr) {}
    chXmlObject(xmlType type, const phraseConstStringA& name);
    chXmlObject(const chXmlObject& other);
    chXmlObject(xmlNodeData* pNode);
    chXmlObject& operator=(const chXmlObject& other);
    ~chXmlObject() { release_node_data(); }

    bool hasData() const { return m_pNodeData != nullptr; }
    xmlType type() const { return m_pNodeData ? m_pNodeData->payload()->m_nType : 0; }
    const chReferenceStringT<char>* tagName() const { return m_pNodeData ? &m_pNodeData->payload()->m_strName : nullptr; }
    bool hasChildren() const { return m_pNodeData != nullptr && m_pNodeData->m_pFirstChild != nullptr; }
    chXmlObject getChild() const;
    class chXmlElement getChildElement() const;
    class chXmlElement getNextElement() const;
    chXmlObject getParent() const;
    int getLevel() const;
    chXmlObject& operator++();
    class chXmlElement FindChildElement(const phraseConstStringA& name) const;
    class chXmlElement operator[](const phraseConstStringA& name) const;
    class chXmlElement FindNextElement(const phraseConstStringA& name) const;

    chXmlObject AddChildObject(const chXmlObject& child);
    chXmlObject AddChildObject(xmlType type, const phraseConstStringA& name);
    class chXmlElement AddChildElement(const phraseConstStringA& tag);
    void RemoveChildObject(const chXmlObject& child);
    chXmlObject clone() const;
    void release_node_data();

    // Reads a sequence of nodes as children; returns the unread remainder.
    virtual chConstStringT<char> parseContent(const chConstStringT<char>& text);

    chReferenceStringT<char> ExportToText(bool compact) const;
    chReferenceStringT<char> ExportChildren(bool compact) const;
    chReferenceStringT<char> ExportElement(bool compact) const;
    chReferenceStringT<char> ExportAttributes() const;

    xmlNodeData* nodeData() const { return m_pNodeData; }

protected:
    // The text form's reader builds nodes directly.
    friend class xmlTextReader;
    static xmlNodeData* new_node(xmlType type, const chConstStringT<char>& name);
    static void release_node_data(xmlNodeData* pNode);
    void take_node(xmlNodeData* pNode);
    void exportTo(chReferenceStringT<char>& strOut, bool compact) const;

    xmlNodeData* m_pNodeData;
};

class chXmlAttributeObject : public chXmlObject
{
public:
    chXmlAttributeObject() {}
    chXmlAttributeObject(const chXmlAttributeObject& other) : chXmlObject(other) {}
    chXmlAttributeObject& operator=(const chXmlAttributeObject& other)
    {
        chXmlObject::operator=(other);
        return *this;
    }

    int GetAttributeCount() const;
    xmlAttributeList& GetAttributeData() const;
    chReferenceStringT<char>* FindAttributeValue(const phraseConstStringA& name) const;
    chReferenceStringT<char> GetAttributeValue(const phraseConstStringA& name,
                                               const chConstStringT<char>& def) const;
    bool SetAttributeValue(const phraseConstStringA& name, const phraseConstStringA& value);
    void FastRemoveAttributeValue(chReferenceStringT<char>* value);

    // Reads a tag's name and attributes.
    chConstStringT<char> parseContent(const chConstStringT<char>& text) override;
};

class chXmlElement : public chXmlAttributeObject
{
public:
    chXmlElement() {}
    explicit chXmlElement(const phraseConstStringA& tag);
    chXmlElement(const chXmlElement& other) : chXmlAttributeObject(other) {}
    chXmlElement(const chXmlObject& other);
    chXmlElement& operator=(const chXmlElement& other)
    {
        chXmlObject::operator=(other);
        return *this;
    }

    chXmlElement& operator++();
    chReferenceStringT<char> GetOption(const phraseConstStringA& name, const chConstStringT<char>& def) const;
    bool SetOption(const phraseConstStringA& name, const phraseConstStringA& value);
    chXmlElement FindChildAttribute(const phraseConstStringA& attribute, const phraseConstStringA& value) const;
    chXmlElement FindNextAttribute(const phraseConstStringA& attribute, const phraseConstStringA& value) const;
    chXmlElement clone() const;

    // Reads one element, given the text just after its "<".
    chConstStringT<char> parseContent(const chConstStringT<char>& text) override;
};

class chXmlDeclaration : public chXmlAttributeObject
{
public:
    chXmlDeclaration() {}
    // Reads one declaration, given the text just after its "<?".
    chConstStringT<char> parseContent(const chConstStringT<char>& text) override;
};

class chXmlDocument : public chXmlObject
{
public:
    chXmlDocument();
    chXmlDocument(const chXmlDocument& other) : chXmlObject(other) {}
    chXmlDocument& operator=(const chXmlDocument& other)
    {
        chXmlObject::operator=(other);
        return *this;
    }

    // A new document holding what the text describes, or an empty document
    // when the text has a syntax fault. pbFault (optional) tells which.
    static chXmlDocument ParseDocument(const chConstStringT<char>& text, bool* pbFault = nullptr);
};

// The attribute name under which the object dumps record a field's name.
extern const phraseConstStringA __strName__;
