// The XML node tree: shared nodes, handles, tree changes, searches,
// attributes, options and deep copies.
#include "ZIZXmlObject.h"

#include <atomic>
#include <cstddef>
#include <new>

#include "_xmlNodeSlab.h"
#include "zizReport.h"

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/ZIZXmlObject";

#define xmlCHECK(expr, text)                                                                                  \
    do                                                                                                        \
    {                                                                                                         \
        if (!(expr))                                                                                          \
            zizErrorMessage(kSource, __LINE__, "%s", text);                                                   \
    } while (0)

bool hasAttributeList(xmlType type)
{
    return type == XT_DECLARATION || type == XT_ELEMENT || type == XT_DOCUMENT;
}

xmlNodeData* firstElementFrom(xmlNodeData* p, const phraseConstStringA* pName)
{
    for (; p != nullptr; p = p->m_pNext)
        if (p->payload()->m_nType == XT_ELEMENT && (pName == nullptr || sameXmlKeyName(p->payload()->m_strName, *pName)))
            return p;
    return nullptr;
}

xmlNodeData* elementWithAttribute(xmlNodeData* p, const phraseConstStringA& attribute,
                                  const phraseConstStringA& value)
{
    for (; p != nullptr; p = p->m_pNext)
    {
        if (p->payload()->m_nType != XT_ELEMENT)
            continue;
        chXmlElement element{chXmlObject(p)};
        const chReferenceStringT<char>* pValue = element.FindAttributeValue(attribute);
        if (pValue != nullptr && sameXmlKeyName(*pValue, value))
            return p;
    }
    return nullptr;
}
} // namespace

const phraseConstStringA __strName__("name");

// ------------------------------------------------------------ node slabs

namespace
{
// Slabs double from a small one, so that a small document takes a small
// slab and a large one few heap blocks. A slab is about as large as all the
// slabs of its parse before it, which bounds what a few survivors hold.
constexpr int kFirstSlabSize = 2048;
constexpr int kMostSlabSize = 64 * 1024;
// What a slab counts before its scope lets go of it: the scope adds up what
// it handed out and settles the count once, when it moves on.
constexpr int kScopeHold = 1 << 30;

} // namespace

struct xmlNodeSlabScope::slab
{
    // First, so that a string block's owner is its slab.
    chStringBlockOwner owner;
    // The nodes and strings handed out and not yet given back, plus
    // kScopeHold less what was handed out while the scope still cuts from it.
    std::atomic<int> nLive;
    static constexpr int kHeaderSize = 16;

    // Gives back one block: while a tree is being released on this thread,
    // the counts are summed per slab and settled once per run of blocks.
    void giveBack();
    // Gives back n of what the slab counts; the last frees it.
    void drop(int n)
    {
        if (nLive.fetch_sub(n, std::memory_order_acq_rel) == n)
        {
            this->~slab();
            baseDymicAlloc().free(this);
        }
    }
    static void releaseString(chStringBlockOwner* pOwner) { reinterpret_cast<slab*>(pOwner)->giveBack(); }
};

namespace
{
// The blocks given back by the tree release running on this thread.
struct slabReleaseBatch
{
    int nDepth = 0;
    xmlNodeSlabScope::slab* pSlab = nullptr;
    int nCount = 0;
    void settle()
    {
        if (pSlab != nullptr)
            pSlab->drop(nCount);
        pSlab = nullptr;
        nCount = 0;
    }
};
thread_local slabReleaseBatch t_releaseBatch;
} // namespace

void xmlNodeSlabScope::slab::giveBack()
{
    slabReleaseBatch& batch = t_releaseBatch;
    if (batch.nDepth == 0)
    {
        drop(1);
        return;
    }
    if (batch.pSlab != this)
    {
        batch.settle();
        batch.pSlab = this;
    }
    ++batch.nCount;
}

xmlNodeSlabScope::xmlNodeSlabScope()
    : m_pPrevious(s_pCurrent), m_pStart(nullptr), m_pNext(nullptr), m_pEnd(nullptr), m_nHanded(0),
      m_nNextSize(kFirstSlabSize)
{
    static_assert(sizeof(slab) <= slab::kHeaderSize, "slab header fits its room");
    static_assert(offsetof(slab, owner) == 0, "a string's owner is its slab");
    static_assert(kFirstSlabSize - slab::kHeaderSize >= kMostSlabString + 64, "a slab holds the longest string");
    s_pCurrent = this;
}

xmlNodeSlabScope::~xmlNodeSlabScope()
{
    dropSlab();
    s_pCurrent = m_pPrevious;
}

void xmlNodeSlabScope::dropSlab()
{
    if (m_pStart != nullptr)
        reinterpret_cast<slab*>(m_pStart)->drop(kScopeHold - m_nHanded);
    m_pStart = m_pNext = m_pEnd = nullptr;
}

void xmlNodeSlabScope::newSlab()
{
    dropSlab();
    const int nSize = m_nNextSize;
    void* pMemory = baseDymicAlloc().alloc(nSize);
    xmlCHECK(pMemory != nullptr, "pSlab != NULL");
    slab* pSlab = new (pMemory) slab;
    pSlab->owner.pfnRelease = &slab::releaseString;
    pSlab->nLive.store(kScopeHold, std::memory_order_relaxed);
    m_pStart = static_cast<char*>(pMemory);
    m_pNext = m_pStart + slab::kHeaderSize;
    m_pEnd = m_pStart + nSize;
    m_nHanded = 0;
    m_nNextSize = nSize * 2 > kMostSlabSize ? kMostSlabSize : nSize * 2;
}

void xmlNodeSlabScope::releaseBlock(void* pBlock, int nSlabOffset)
{
    reinterpret_cast<slab*>(static_cast<char*>(pBlock) - nSlabOffset)->giveBack();
}

xmlNodeData* xmlNodeSlabScope::takeNode(int nSize)
{
    int nOffset = 0;
    xmlNodeData* pNode = static_cast<xmlNodeData*>(takeBlock(nSize, &nOffset));
    if (pNode != nullptr)
        pNode->m_nSlabOffset = nOffset;
    return pNode;
}

void xmlNodeSlabScope::releaseNode(xmlNodeData* pNode)
{
    releaseBlock(pNode, pNode->m_nSlabOffset);
}

void xmlNodeSlabScope::beginRelease()
{
    ++t_releaseBatch.nDepth;
}

void xmlNodeSlabScope::endRelease()
{
    slabReleaseBatch& batch = t_releaseBatch;
    if (--batch.nDepth == 0)
        batch.settle();
}

// ------------------------------------------------------------ attribute lists

xmlAttributeList::pair_value_type* xmlAttributeList::alloc_push_back()
{
    int nOffset = -1;
    void* pMemory = xmlNodeSlabScope::takeBlock((int)sizeof(node), &nOffset);
    if (pMemory == nullptr)
    {
        pMemory = baseDymicAlloc().alloc((int)sizeof(node));
        xmlCHECK(pMemory != nullptr, "pNode != NULL");
        nOffset = -1;
    }
    node* pNode = new (pMemory) node{nullptr, m_pLast, nOffset, {}};
    if (m_pLast != nullptr)
        m_pLast->pNext = pNode;
    else
        m_pFirst = pNode;
    m_pLast = pNode;
    ++m_nCount;
    return &pNode->pair;
}

namespace
{
void freeAttribute(xmlAttributeList::node* pNode)
{
    const int nOffset = pNode->nSlabOffset;
    pNode->~node();
    if (nOffset >= 0)
        xmlNodeSlabScope::releaseBlock(pNode, nOffset);
    else
        baseDymicAlloc().free(pNode);
}
} // namespace

void xmlAttributeList::fast_erase_value_pointer(const mapped_type* pValue)
{
    xmlCHECK(m_nCount > 0 && pValue != nullptr, "m_nElementCount > 0 && pNode != NULL");
    node* pNode = reinterpret_cast<node*>(reinterpret_cast<char*>(pair_value_type::from_value(pValue)) -
                                          offsetof(node, pair));
    if (pNode->pPrev != nullptr)
        pNode->pPrev->pNext = pNode->pNext;
    else
        m_pFirst = pNode->pNext;
    if (pNode->pNext != nullptr)
        pNode->pNext->pPrev = pNode->pPrev;
    else
        m_pLast = pNode->pPrev;
    --m_nCount;
    freeAttribute(pNode);
}

void xmlAttributeList::clear()
{
    node* pNode = m_pFirst;
    m_pFirst = m_pLast = nullptr;
    m_nCount = 0;
    while (pNode != nullptr)
    {
        node* pNext = pNode->pNext;
        freeAttribute(pNode);
        pNode = pNext;
    }
}

// ------------------------------------------------------------ construction

xmlNodeData* chXmlObject::new_node(xmlType type, const chConstStringT<char>& name)
{
    xmlCHECK(type >= XT_COMMENT && type <= XT_DOCUMENT, "FALSE");
    const bool bElement = hasAttributeList(type);
    const int nSize = (int)(sizeof(xmlNodeData) + (bElement ? sizeof(dataXmlElement) : sizeof(dataXmlBase)));
    xmlNodeData* pNode = xmlNodeSlabScope::takeNode(nSize);
    if (pNode == nullptr)
    {
        pNode = static_cast<xmlNodeData*>(baseDymicAlloc().alloc(nSize));
        xmlCHECK(pNode != nullptr, "pNodeData != NULL");
        pNode->m_nSlabOffset = -1;
    }
    pNode->m_nReferenceCount = 1;
    pNode->m_pParent = pNode->m_pFirstChild = pNode->m_pLastChild = pNode->m_pNext = pNode->m_pPrev = nullptr;
    if (bElement)
        new (pNode->payload()) dataXmlElement(type, name);
    else
        new (pNode->payload()) dataXmlBase(type, name);
    return pNode;
}

chXmlObject::chXmlObject(xmlType type, const phraseConstStringA& name) : m_pNodeData(new_node(type, name)) {}

chXmlObject::chXmlObject(const chXmlObject& other) : baseDymicAlloc(), m_pNodeData(other.m_pNodeData)
{
    if (m_pNodeData)
        zizInterlockedIncrement(m_pNodeData->m_nReferenceCount);
}

chXmlObject::chXmlObject(xmlNodeData* pNode) : m_pNodeData(pNode)
{
    if (m_pNodeData)
        zizInterlockedIncrement(m_pNodeData->m_nReferenceCount);
}

chXmlObject& chXmlObject::operator=(const chXmlObject& other)
{
    if (other.m_pNodeData)
        zizInterlockedIncrement(other.m_pNodeData->m_nReferenceCount);
    release_node_data();
    m_pNodeData = other.m_pNodeData;
    return *this;
}

void chXmlObject::take_node(xmlNodeData* pNode)
{
    release_node_data();
    m_pNodeData = pNode;
}

void chXmlObject::release_node_data(xmlNodeData* pNode)
{
    xmlCHECK(pNode->m_nReferenceCount >= 1, "pNodeData->m_nReferenceCount >= 1");
    // The last holder needs no atomic write: with one reference no other
    // thread can hold the node, and the acquiring load sees every change a
    // holder made before it let go.
    if (std::atomic_ref<int>(pNode->m_nReferenceCount).load(std::memory_order_acquire) == 1)
        pNode->m_nReferenceCount = 0;
    else if (zizInterlockedDecrement(pNode->m_nReferenceCount) != 0)
        return;
    xmlNodeSlabScope::beginRelease();
    pNode->payload()->~dataXmlBase();
    // Front to back, in the order a parse laid the nodes out. A child held
    // elsewhere is detached before this hold goes, so that its holders find
    // a root; when its predecessor was detached or freed before it, nothing
    // the holders can walk leads into the freed part. A child held only here
    // is freed as it is: writing its links would only cost.
    xmlNodeData* pChild = pNode->m_pFirstChild;
    while (pChild != nullptr)
    {
        xmlNodeData* pNext = pChild->m_pNext;
        if (std::atomic_ref<int>(pChild->m_nReferenceCount).load(std::memory_order_acquire) != 1)
            pChild->m_pParent = pChild->m_pPrev = pChild->m_pNext = nullptr;
        release_node_data(pChild);
        pChild = pNext;
    }
    if (pNode->m_nSlabOffset >= 0)
        xmlNodeSlabScope::releaseNode(pNode);
    else
        baseDymicAlloc().free(pNode);
    xmlNodeSlabScope::endRelease();
}

void chXmlObject::release_node_data()
{
    xmlNodeData* pNode = m_pNodeData;
    m_pNodeData = nullptr;
    if (pNode)
        release_node_data(pNode);
}

// ------------------------------------------------------------ walking

chXmlObject chXmlObject::getChild() const
{
    return chXmlObject(m_pNodeData ? m_pNodeData->m_pFirstChild : nullptr);
}

chXmlElement chXmlObject::getChildElement() const
{
    return chXmlElement(chXmlObject(m_pNodeData ? firstElementFrom(m_pNodeData->m_pFirstChild, nullptr) : nullptr));
}

chXmlElement chXmlObject::getNextElement() const
{
    return chXmlElement(chXmlObject(m_pNodeData ? firstElementFrom(m_pNodeData->m_pNext, nullptr) : nullptr));
}

chXmlObject chXmlObject::getParent() const
{
    xmlCHECK(m_pNodeData != nullptr, "chXmlObject::hasData()");
    return chXmlObject(m_pNodeData->m_pParent);
}

int chXmlObject::getLevel() const
{
    if (m_pNodeData == nullptr)
        return 0;
    int nLevel = 0;
    xmlNodeData* pTop = m_pNodeData;
    for (xmlNodeData* p = m_pNodeData->m_pParent; p != nullptr; p = p->m_pParent)
    {
        ++nLevel;
        pTop = p;
    }
    return pTop->payload()->m_nType == XT_DOCUMENT ? nLevel - 1 : nLevel;
}

chXmlObject& chXmlObject::operator++()
{
    xmlCHECK(m_pNodeData != nullptr, "chXmlObject::hasData()");
    *this = chXmlObject(m_pNodeData->m_pNext);
    return *this;
}

chXmlElement& chXmlElement::operator++()
{
    xmlCHECK(m_pNodeData != nullptr, "chXmlObject::hasData()");
    *this = chXmlElement(chXmlObject(firstElementFrom(m_pNodeData->m_pNext, nullptr)));
    return *this;
}

chXmlElement chXmlObject::FindChildElement(const phraseConstStringA& name) const
{
    return chXmlElement(chXmlObject(m_pNodeData ? firstElementFrom(m_pNodeData->m_pFirstChild, &name) : nullptr));
}

chXmlElement chXmlObject::operator[](const phraseConstStringA& name) const
{
    return FindChildElement(name);
}

chXmlElement chXmlObject::FindNextElement(const phraseConstStringA& name) const
{
    return chXmlElement(chXmlObject(m_pNodeData ? firstElementFrom(m_pNodeData->m_pNext, &name) : nullptr));
}

// ------------------------------------------------------------ changing

chXmlObject chXmlObject::AddChildObject(const chXmlObject& child)
{
    xmlNodeData* pChild = child.m_pNodeData;
    if (pChild == nullptr)
        return chXmlObject();
    xmlCHECK(pChild->m_pParent == nullptr && pChild->m_pPrev == nullptr && pChild->m_pNext == nullptr,
             "pChildNode->m_pParent == NULL && pChildNode->m_pPrev == NULL && pChildNode->m_pNext == NULL");
    if (m_pNodeData == nullptr)
        m_pNodeData = new_node(XT_DOCUMENT, chConstStringT<char>());
    // A node added under itself or under one of its own descendants would
    // make a cycle that is never freed.
    for (xmlNodeData* p = m_pNodeData; p != nullptr; p = p->m_pParent)
        xmlCHECK(p != pChild, "pChildNode is not an ancestor");
    zizInterlockedIncrement(pChild->m_nReferenceCount);
    pChild->m_pParent = m_pNodeData;
    pChild->m_pPrev = m_pNodeData->m_pLastChild;
    if (m_pNodeData->m_pLastChild)
        m_pNodeData->m_pLastChild->m_pNext = pChild;
    else
        m_pNodeData->m_pFirstChild = pChild;
    m_pNodeData->m_pLastChild = pChild;
    return chXmlObject(pChild);
}

chXmlObject chXmlObject::AddChildObject(xmlType type, const phraseConstStringA& name)
{
    chXmlObject child(type, name);
    return AddChildObject(child);
}

chXmlElement chXmlObject::AddChildElement(const phraseConstStringA& tag)
{
    chXmlElement element(tag);
    AddChildObject(element);
    return element;
}

void chXmlObject::RemoveChildObject(const chXmlObject& child)
{
    xmlNodeData* pChild = child.m_pNodeData;
    xmlCHECK(pChild != nullptr && pChild->m_pParent == m_pNodeData && hasChildren(),
             "pChildNode != NULL && pChildNode->m_pParent == m_pNodeData && hasChildren()");
    xmlCHECK(pChild->m_nReferenceCount > 1, "pChildNode->m_nReferenceCount > 1");
    if (pChild->m_pPrev)
        pChild->m_pPrev->m_pNext = pChild->m_pNext;
    else
        m_pNodeData->m_pFirstChild = pChild->m_pNext;
    if (pChild->m_pNext)
        pChild->m_pNext->m_pPrev = pChild->m_pPrev;
    else
        m_pNodeData->m_pLastChild = pChild->m_pPrev;
    pChild->m_pParent = pChild->m_pPrev = pChild->m_pNext = nullptr;
    zizInterlockedDecrement(pChild->m_nReferenceCount);
}

chXmlObject chXmlObject::clone() const
{
    if (m_pNodeData == nullptr)
        return chXmlObject();
    chXmlObject copy;
    dataXmlBase* pData = m_pNodeData->payload();
    copy.m_pNodeData = new_node(pData->m_nType, pData->m_strName);
    if (dataXmlElement* pSource = m_pNodeData->element())
    {
        xmlAttributeList& dst = copy.m_pNodeData->element()->m_listAttribute;
        xmlCHECK(dst.empty(), "dst.empty()");
        for (xmlAttributeList::iterator it = pSource->m_listAttribute.begin(); it.hasData(); ++it)
        {
            const auto& pair = *static_cast<const xmlAttributeList::iterator&>(it);
            dst.push_back(pair.key, pair.value);
        }
    }
    for (xmlNodeData* p = m_pNodeData->m_pFirstChild; p != nullptr; p = p->m_pNext)
        copy.AddChildObject(chXmlObject(p).clone());
    return copy;
}

// ------------------------------------------------------------ attributes

int chXmlAttributeObject::GetAttributeCount() const
{
    dataXmlElement* pData = m_pNodeData ? m_pNodeData->element() : nullptr;
    return pData ? pData->m_listAttribute.size() : 0;
}

xmlAttributeList& chXmlAttributeObject::GetAttributeData() const
{
    xmlCHECK(m_pNodeData != nullptr && m_pNodeData->element() != nullptr, "chXmlObject::hasData()");
    return m_pNodeData->element()->m_listAttribute;
}

chReferenceStringT<char>* chXmlAttributeObject::FindAttributeValue(const phraseConstStringA& name) const
{
    dataXmlElement* pData = m_pNodeData ? m_pNodeData->element() : nullptr;
    if (pData == nullptr)
        return nullptr;
    for (xmlAttributeList::iterator it = pData->m_listAttribute.begin(); it.hasData(); ++it)
    {
        const auto& pair = *static_cast<const xmlAttributeList::iterator&>(it);
        if (sameXmlKeyName(pair.key, name))
            return const_cast<chReferenceStringT<char>*>(&pair.value);
    }
    return nullptr;
}

chReferenceStringT<char> chXmlAttributeObject::GetAttributeValue(const phraseConstStringA& name,
                                                                 const chConstStringT<char>& def) const
{
    chReferenceStringT<char>* pValue = FindAttributeValue(name);
    return pValue ? *pValue : chReferenceStringT<char>(def);
}

bool chXmlAttributeObject::SetAttributeValue(const phraseConstStringA& name, const phraseConstStringA& value)
{
    xmlAttributeList& list = GetAttributeData();
    if (chReferenceStringT<char>* pValue = FindAttributeValue(name))
    {
        if (sameString(chConstStringT<char>(*pValue), value))
            return false;
        *pValue = value;
        return true;
    }
    list.push_back(chReferenceStringT<char>(name), chReferenceStringT<char>(value));
    return true;
}

void chXmlAttributeObject::FastRemoveAttributeValue(chReferenceStringT<char>* value)
{
    xmlCHECK(m_pNodeData != nullptr, "pThisData != NULL");
    GetAttributeData().fast_erase_value_pointer(value);
}

// ------------------------------------------------------------ elements

chXmlElement::chXmlElement(const phraseConstStringA& tag) : chXmlAttributeObject()
{
    m_pNodeData = new_node(XT_ELEMENT, tag);
}

chXmlElement::chXmlElement(const chXmlObject& other) : chXmlAttributeObject()
{
    if (other.type() == XT_ELEMENT)
        chXmlObject::operator=(other);
}

chReferenceStringT<char> chXmlElement::GetOption(const phraseConstStringA& name,
                                                 const chConstStringT<char>& def) const
{
    chXmlElement option = FindChildElement(name);
    chXmlObject text = option.getChild();
    if (text.type() != XT_TEXT)
        return chReferenceStringT<char>(def);
    return *text.tagName();
}

bool chXmlElement::SetOption(const phraseConstStringA& name, const phraseConstStringA& value)
{
    chXmlElement option = FindChildElement(name);
    if (!option.hasData())
    {
        AddChildElement(name).AddChildObject(XT_TEXT, value);
        return true;
    }
    chXmlObject text = option.getChild();
    if (!text.hasData())
    {
        // An option saved with an empty text loads back without a text node.
        if (value.empty())
            return false;
        option.AddChildObject(XT_TEXT, value);
        return true;
    }
    xmlCHECK(text.type() == XT_TEXT, "objOption.type() == XT_TEXT");
    chReferenceStringT<char>& strText = text.nodeData()->payload()->m_strName;
    if (sameString(chConstStringT<char>(strText), value))
        return false;
    strText = value;
    return true;
}

chXmlElement chXmlElement::FindChildAttribute(const phraseConstStringA& attribute,
                                              const phraseConstStringA& value) const
{
    return chXmlElement(
        chXmlObject(m_pNodeData ? elementWithAttribute(m_pNodeData->m_pFirstChild, attribute, value) : nullptr));
}

chXmlElement chXmlElement::FindNextAttribute(const phraseConstStringA& attribute,
                                             const phraseConstStringA& value) const
{
    return chXmlElement(
        chXmlObject(m_pNodeData ? elementWithAttribute(m_pNodeData->m_pNext, attribute, value) : nullptr));
}

chXmlElement chXmlElement::clone() const
{
    return chXmlElement(chXmlObject::clone());
}

chXmlDocument::chXmlDocument()
{
    m_pNodeData = new_node(XT_DOCUMENT, chConstStringT<char>());
}
