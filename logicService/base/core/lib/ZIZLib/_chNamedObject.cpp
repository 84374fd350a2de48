#include "_chNamedObject.h"
#include "_chHeapKept.h"

#include <atomic>

#include "_chMessage.h"
#include "_chStringCompare.h"
#include "zizReport.h"

#define kNamedSource "base/core/lib/ZIZLib/_chNamedObject"

namespace
{
// A named object's block: its links, its name, then the object's bytes.
struct namedNode
{
    list_chain_offset chain;
    chShareStringT<uCSystemNamedObjectHelper> strName;
    int nSize;
    int nReserved;
};
const int kHeadSize = (int)((sizeof(namedNode) + 15) / 16 * 16);

namedNode* nodeOf(list_chain_offset* p)
{
    return reinterpret_cast<namedNode*>(p);
}

void* dataOf(namedNode* p)
{
    return (char*)p + kHeadSize;
}

basePoolAlloc& namedAlloc()
{
    return uCSystemNamedObjectHelper::getInstance()->getObject()->m_alloc;
}
} // namespace

chNamedObjectManager::chNamedObjectManager()
{
    msgChainInit(&m_root);
}

void* chNamedObjectManager::GetNamedObject(const chConstStringT<char>& strName, int nSize, bool* pCreated)
{
    list_chain_offset* p = m_root.next_chain();
    for (; p != &m_root; p = p->next_chain())
    {
        const int nDiff = uCTextHelper<char, true>::diff(chConstStringT<char>(nodeOf(p)->strName), strName);
        if (nDiff == 0)
        {
            if (pCreated)
                *pCreated = false;
            if (nodeOf(p)->nSize < nSize)
                zizErrorMessage(kNamedSource, __LINE__, "dismatch object size for %.*s", strName.length(),
                                strName.c_ptr());
            return dataOf(nodeOf(p));
        }
        if (nDiff < 0)
            break;
    }
    if (pCreated)
        *pCreated = true;
    namedNode* pNode = (namedNode*)namedAlloc().alloc(kHeadSize + nSize);
    new (pNode) namedNode();
    msgChainInit(&pNode->chain);
    pNode->strName = strName;
    pNode->nSize = nSize;
    msgChainInsertBefore(&pNode->chain, p);
    return dataOf(pNode);
}

void* chNamedObjectManager::FindNamedObject(const chConstStringT<char>& strName)
{
    for (list_chain_offset* p = m_root.next_chain(); p != &m_root; p = p->next_chain())
    {
        const int nDiff = uCTextHelper<char, true>::diff(chConstStringT<char>(nodeOf(p)->strName), strName);
        if (nDiff == 0)
            return dataOf(nodeOf(p));
        if (nDiff < 0)
            break;
    }
    return NULL;
}

void* chNamedObjectManager::FreeNamedObject(const chConstStringT<char>& strName)
{
    void* pObject = FindNamedObject(strName);
    if (pObject != NULL)
        FreeObject(pObject);
    return NULL;
}

void chNamedObjectManager::FreeObject(void* pObject)
{
    namedNode* pNode = (namedNode*)((char*)pObject - kHeadSize);
    msgChainUnlink(&pNode->chain);
    pNode->~namedNode();
    namedAlloc().free(pNode);
}

chSystemNamedObject::chSystemNamedObject()
{
    m_header.InitHeader(kRegionSize, kRegionVersion);
    const int nHead = (int)((sizeof(chSystemNamedObject) + 7) / 8 * 8);
    m_alloc.init_pool((char*)this + nHead, kRegionSize - nHead);
}

uCSystemNamedObjectHelper* uCSystemNamedObjectHelper::getInstance()
{
    static std::atomic<uCSystemNamedObjectHelper*> s_pObj(nullptr);
    static int s_eSta = 0;
    return chSingletonInstance(s_pObj, s_eSta,
                               "uCSystemNamedObjectHelper s_objGlobleuCSystemNamedObjectHelper",
                               []
                               {
                                   // Kept until the process is gone: threads may still use it during exit.
                                   chHeapProcessLifetime kept;
                                   return new uCSystemNamedObjectHelper();
                               });
}

uCSystemNamedObjectHelper::uCSystemNamedObjectHelper()
{
    const chConstStringT<char> strName("ipc_system_named");
    chASSERT_AT(kNamedSource, OpenShareObject(strName, chSystemNamedObject::kRegionSize));
    getObject()->m_header.AssertHeader(strName, chSystemNamedObject::kRegionSize,
                                       chSystemNamedObject::kRegionVersion);
}
