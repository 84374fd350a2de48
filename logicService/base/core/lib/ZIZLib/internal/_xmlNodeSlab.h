#pragma once
// Node and text blocks of one parse. A parse makes many nodes and strings at
// once; they are cut one after another from a few larger blocks (slabs)
// instead of one heap block each. Each node and each string still has its
// own reference count and lives as long as anything holds it: a slab counts
// what it handed out and not yet got back, and goes back to the heap with
// the last.

#include "_chString.h"

struct xmlNodeData;

// While one is alive on a thread, the nodes that thread makes and the
// strings the reader makes come from it.
class xmlNodeSlabScope
{
public:
    xmlNodeSlabScope();
    ~xmlNodeSlabScope();
    xmlNodeSlabScope(const xmlNodeSlabScope&) = delete;
    xmlNodeSlabScope& operator=(const xmlNodeSlabScope&) = delete;

    // A block of nSize bytes and its distance from its slab's start, or
    // nullptr when the block should come from the heap.
    static void* takeBlock(int nSize, int* pnSlabOffset)
    {
        xmlNodeSlabScope* pScope = s_pCurrent;
        if (pScope == nullptr)
            return nullptr;
        // Every block holds pointers: each starts at a multiple of 8.
        const int nBytes = (nSize + 7) & ~7;
        if (pScope->m_pEnd - pScope->m_pNext < nBytes)
            pScope->newSlab();
        char* p = pScope->m_pNext;
        pScope->m_pNext = p + nBytes;
        ++pScope->m_nHanded;
        *pnSlabOffset = (int)(p - pScope->m_pStart);
        return p;
    }
    // Gives back a block that takeBlock handed out.
    static void releaseBlock(void* pBlock, int nSlabOffset);
    // A block for a node of nSize bytes, or nullptr when the node should
    // come from the heap.
    static xmlNodeData* takeNode(int nSize);
    // Gives back a node block that takeNode handed out.
    static void releaseNode(xmlNodeData* pNode);
    // A string block for nCapacity characters with one hold, to be filled in
    // and adopted by a string; nullptr when the string should come from the
    // heap.
    static chReferenceStringT<char>::stringData* takeString(int nCapacity)
    {
        if (nCapacity > kMostSlabString)
            return nullptr;
        int nOffset = 0;
        char* p = static_cast<char*>(takeBlock(chReferenceStringT<char>::ownedBlockSize(nCapacity), &nOffset));
        if (p == nullptr)
            return nullptr;
        // A slab starts with its owner record.
        return chReferenceStringT<char>::placeOwnedBlock(p, reinterpret_cast<chStringBlockOwner*>(p - nOffset),
                                                         nCapacity);
    }
    // Around the release of a tree: the blocks it gives back are counted
    // off their slabs in runs, not one by one.
    static void beginRelease();
    static void endRelease();

    struct slab;

private:
    // Longer strings are heap blocks of their own; every slab has room for one.
    static constexpr int kMostSlabString = 1024;

    // Moves on to a new slab.
    void newSlab();
    void dropSlab();

    static inline thread_local xmlNodeSlabScope* s_pCurrent = nullptr;

    xmlNodeSlabScope* m_pPrevious;
    char* m_pStart;
    char* m_pNext;
    char* m_pEnd;
    int m_nHanded;
    int m_nNextSize;
};
