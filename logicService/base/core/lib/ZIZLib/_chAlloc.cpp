// The pool allocator and the heap block node allocator.
#include "_chAlloc.h"

#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include <atomic>

#include "xBaseLinux.h"

namespace
{
// A split leaves a free cell behind the block only when that cell can hold its
// header and a free-list link.
const long long kSplitSlack = static_cast<long long>(sizeof(pool_chain) + sizeof(list_chain_offset));
std::atomic<chPoolDumpFolderFn> s_pfnPoolDumpFolder(nullptr);
} // namespace

void chSetPoolDumpFolder(chPoolDumpFolderFn pfnFolder)
{
    s_pfnPoolDumpFolder.store(pfnFolder);
}

chPoolDumpFolderFn chGetPoolDumpFolder()
{
    return s_pfnPoolDumpFolder.load();
}

// ======================================================================= pool

basePoolAlloc::basePoolAlloc() : m_nPoolSize(0), m_iOffsetBeginCell(0)
{
    link_list_node(&m_chainFree, &m_chainFree);
}

basePoolAlloc::~basePoolAlloc()
{
    cleanup_pool();
}

bool basePoolAlloc::init_pool(void* pBlock, int nSize)
{
    chASSERT_AT(chALLOC_MODULE, m_nPoolSize == 0);
    const intptr_t iDistance = reinterpret_cast<intptr_t>(pBlock) - reinterpret_cast<intptr_t>(this);
    chASSERT_SAYS(chALLOC_MODULE,
                  pBlock != NULL && (reinterpret_cast<uintptr_t>(pBlock) % kCellAlign) == 0 &&
                      nSize >= static_cast<int>(kSplitSlack) && iDistance >= INT32_MIN &&
                      iDistance <= INT32_MAX - static_cast<intptr_t>(nSize),
                  "pBlock aligned to 8, near the pool record and nSize >= 24");
    // Cells are multiples of 8 bytes; a tail shorter than that stays unused.
    m_nPoolSize = nSize - nSize % kCellAlign;
    m_iOffsetBeginCell = static_cast<int>(iDistance);

    pool_chain* pCell = begin_cell();
    pCell->set_cell_free(true);
    pCell->set_pRight(end_cell());
    link_list_node(&m_chainFree, pCell->get_pData());
    link_list_node(pCell->get_pData(), &m_chainFree);
    return true;
}

inline int basePoolAlloc::round_request(int nSize)
{
    long long n = nSize < kMinCellData ? kMinCellData : nSize;
    n = (n + kCellAlign - 1) / kCellAlign * kCellAlign;
    return n > INT32_MAX - kCellAlign ? INT32_MAX - kCellAlign + 1 : static_cast<int>(n);
}

bool basePoolAlloc::is_valid_pointer(const void* p) const
{
    if (m_nPoolSize == 0 || p == NULL)
        return false;
    const char* pCell = static_cast<const char*>(p) - sizeof(pool_chain);
    return pCell >= reinterpret_cast<const char*>(begin_cell()) &&
           pCell < reinterpret_cast<const char*>(end_cell());
}

bool basePoolAlloc::is_valid_cell(pool_chain* pCell) const
{
    pool_chain* pBegin = begin_cell();
    pool_chain* pEnd = end_cell();
    if (pCell < pBegin || pCell >= pEnd)
    {
        zizOutputWarningString("pCell %p not in [%p %p]", static_cast<void*>(pCell),
                               static_cast<void*>(pBegin), static_cast<void*>(pEnd));
        return false;
    }
    // Compare as distances: a broken header must not make us form a wild pointer.
    const unsigned long nRight = pCell->get_iOffsetRightCell();
    const unsigned long nRoom =
        static_cast<unsigned long>(reinterpret_cast<char*>(pEnd) - reinterpret_cast<char*>(pCell));
    if (nRight == 0 || nRight > nRoom)
    {
        zizOutputWarningString(
            "pRight %p not in [%p %p %p]", static_cast<void*>(reinterpret_cast<char*>(pCell) + nRight),
            static_cast<void*>(pBegin), static_cast<void*>(pCell), static_cast<void*>(pEnd));
        return false;
    }
    return true;
}

void basePoolAlloc::pop_free_cell(pool_chain* pCell)
{
    unlink_list_node(pCell->get_pData());
}

void basePoolAlloc::push_free_cell(pool_chain* pCell)
{
    // The free list is in address order: the cell goes before the first free
    // cell above it. That place is looked for three ways in step: along the
    // cells to its right, and along the free list from either end. The search
    // costs the shortest of the three: a queue's messages freed oldest first
    // have all the newer ones to their right and many free cells below, of
    // which the highest is the one freed just before.
    list_chain_offset* pLink = pCell->get_pData();
    pool_chain* pEnd = end_cell();
    pool_chain* pRight = pCell->get_pRight();
    // Most often the right neighbour tells at once (the top of the pool, or
    // a free cell): the first step of the walk to the right, taken before the
    // two walks along the list are set up.
    if (pRight >= pEnd || pRight->is_free_cell())
    {
        list_chain_offset* pNext = pRight >= pEnd ? &m_chainFree : pRight->get_pData();
        link_list_node(pNext->prev_chain(), pLink);
        link_list_node(pLink, pNext);
        return;
    }
    pRight = pRight->get_pRight();
    list_chain_offset* pUp = m_chainFree.next_chain();
    list_chain_offset* pDown = m_chainFree.prev_chain();
    list_chain_offset* pNextLink = NULL;
    while (pNextLink == NULL)
    {
        if (pRight >= pEnd)
            pNextLink = &m_chainFree;
        else if (pRight->is_free_cell())
            pNextLink = pRight->get_pData();
        else
            pRight = pRight->get_pRight();

        if (pNextLink != NULL)
            break;
        if (pUp == &m_chainFree || pool_chain::get_pCell(pUp) > pCell)
            pNextLink = pUp;
        else
            pUp = pUp->next_chain();

        if (pNextLink != NULL)
            break;
        if (pDown == &m_chainFree)
            pNextLink = m_chainFree.next_chain();
        else if (pool_chain::get_pCell(pDown) < pCell)
            pNextLink = pDown->next_chain();
        else
            pDown = pDown->prev_chain();
    }
    link_list_node(pNextLink->prev_chain(), pLink);
    link_list_node(pLink, pNextLink);
}

bool basePoolAlloc::try_join_right_cell(pool_chain* pCell)
{
    pool_chain* pRight = pCell->get_pRight();
    if (pRight >= end_cell() || !pRight->is_free_cell())
        return false;
    pop_free_cell(pRight);
    pCell->set_pRight(pRight->get_pRight());
    return true;
}

// Cuts a free cell of the bytes behind the first nAllocSize data bytes and
// keeps the free list in address order.
void basePoolAlloc::split_cell(pool_chain* pCell, int nAllocSize)
{
    if (pCell->get_nPoolSize() < nAllocSize + kSplitSlack)
        return;
    pool_chain* pNew =
        reinterpret_cast<pool_chain*>(reinterpret_cast<char*>(pCell->get_pData()) + nAllocSize);
    pNew->set_cell_free(true);
    pNew->set_pRight(pCell->get_pRight());
    pCell->set_pRight(pNew);
    if (pCell->is_free_cell())
    {
        list_chain_offset* pLink = pCell->get_pData();
        list_chain_offset* pNext = pLink->next_chain();
        link_list_node(pLink, pNew->get_pData());
        link_list_node(pNew->get_pData(), pNext);
    }
    else
    {
        push_free_cell(pNew);
    }
}

void basePoolAlloc::disjoin_big_cell(pool_chain* pCell, int nAllocSize)
{
    chASSERT_AT(chALLOC_MODULE, is_valid_cell(pCell) && pCell->get_nPoolSize() >= nAllocSize);
    if (!pCell->is_free_cell())
        zizWarningMessage(chALLOC_MODULE, __LINE__, "%s", "pCell->is_free_cell()");
    split_cell(pCell, nAllocSize);
}

pool_chain* basePoolAlloc::find_big_enough_cell(int nSize)
{
    if (m_nPoolSize == 0)
        return NULL;
    const long long n = round_request(nSize);
    list_chain_offset* pLink = m_chainFree.next_chain();
    while (pLink != &m_chainFree)
    {
        pool_chain* pCell = pool_chain::get_pCell(pLink);
        const long long nCell = pCell->get_nPoolSize();
        if (nCell == n)
            return pCell;
        if (nCell > n + kSplitSlack)
        {
            disjoin_big_cell(pCell, static_cast<int>(n));
            return pCell;
        }
        if (nCell >= n)
            return pCell;
        if (try_join_right_cell(pCell))
            continue;
        pLink = pLink->next_chain();
    }
    return NULL;
}

bool basePoolAlloc::has_room_for(int nSize) const
{
    if (m_nPoolSize == 0)
        return false;
    const long long n = round_request(nSize);
    const pool_chain* pEnd = end_cell();
    for (const list_chain_offset* pLink = m_chainFree.next_chain(); pLink != &m_chainFree;
         pLink = pLink->next_chain())
    {
        const pool_chain* pCell = pool_chain::get_pCell(const_cast<list_chain_offset*>(pLink));
        long long nRun = pCell->get_nPoolSize();
        for (const pool_chain* pRight = pCell->get_pRight();
             nRun < n && pRight < pEnd && pRight->is_free_cell(); pRight = pRight->get_pRight())
            nRun += static_cast<long long>(sizeof(pool_chain)) + pRight->get_nPoolSize();
        if (nRun >= n)
            return true;
    }
    return false;
}

inline void* basePoolAlloc::take_cell(int nSize)
{
    pool_chain* pCell = find_big_enough_cell(nSize);
    if (pCell == NULL)
        return NULL;
    pop_free_cell(pCell);
    pCell->set_cell_free(false);
    return pCell->get_pData();
}

void* basePoolAlloc::alloc_if_room(int nSize)
{
    return take_cell(nSize);
}

void* basePoolAlloc::alloc(int nSize)
{
    if (void* p = take_cell(nSize))
        return p;
    dump_cell_map();
    zizErrorMessage(chALLOC_MODULE, __LINE__, "Fail to alloc %d bytes", nSize);
    return NULL;
}

void basePoolAlloc::free(void* p)
{
    pool_chain* pFreeCell = pool_chain::get_pCell(static_cast<list_chain_offset*>(p));
    chASSERT_AT(chALLOC_MODULE, !pFreeCell->is_free_cell());
    pFreeCell->set_cell_free(true);
    push_free_cell(pFreeCell);
}

void* basePoolAlloc::realloc(void* p, int nSize)
{
    if (p == NULL)
        return alloc(nSize);
    pool_chain* pFreeCell = pool_chain::get_pCell(static_cast<list_chain_offset*>(p));
    chASSERT_AT(chALLOC_MODULE, !pFreeCell->is_free_cell());
    const int nOldSize = pFreeCell->get_nPoolSize();
    if (nOldSize >= nSize)
        return p;

    while (pFreeCell->get_nPoolSize() < nSize && try_join_right_cell(pFreeCell))
    {
    }
    if (pFreeCell->get_nPoolSize() >= nSize)
    {
        // Keep only what the request needs; the rest of the joined neighbours
        // goes back to the free list.
        split_cell(pFreeCell, round_request(nSize));
        return p;
    }
    // Not enough room here: give back what was joined, then move the block.
    split_cell(pFreeCell, nOldSize);
    void* q = alloc(nSize);
    memcpy(q, p, static_cast<size_t>(nOldSize));
    pFreeCell->set_cell_free(true);
    push_free_cell(pFreeCell);
    return q;
}

int basePoolAlloc::get_available_bytes(void* p)
{
    pool_chain* pFreeCell = pool_chain::get_pCell(static_cast<list_chain_offset*>(p));
    chASSERT_AT(chALLOC_MODULE, !pFreeCell->is_free_cell());
    return pFreeCell->get_nPoolSize();
}

void basePoolAlloc::cleanup_pool()
{
    if (m_nPoolSize == 0)
        return; // never given a block: nothing to check
    chASSERT_AT(chALLOC_MODULE, find_big_enough_cell(m_nPoolSize + 1) == NULL);
    chASSERT_AT(chALLOC_MODULE, begin_cell()->get_pRight() == end_cell());
}

// The diagnostic written when the pool runs out: the map of its cells (offset
// from the block start, data size, free or used), never their contents, which
// may hold settings and passwords. Written into the folder the installed hook
// gives, created 0600; skipped when no folder is given, the name does not fit or
// the file cannot be created.
void basePoolAlloc::dump_cell_map() const
{
    const uintptr_t uPageStart = reinterpret_cast<uintptr_t>(this) & ~static_cast<uintptr_t>(4095);
    const chPoolDumpFolderFn pfnFolder = chGetPoolDumpFolder();
    const char* lpszFolder = pfnFolder ? pfnFolder() : NULL;
    if (lpszFolder == NULL)
        return;
    char szFile[256];
    const int nName = snprintf(szFile, sizeof(szFile), "%s/%d-%lx.data.dump", lpszFolder,
                               zizGetCurrentProcessId(), static_cast<unsigned long>(uPageStart));
    if (nName < 0 || nName >= static_cast<int>(sizeof(szFile)))
        return;
    const int fd = open(szFile, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return;
    FILE* pFile = fdopen(fd, "w");
    if (pFile == NULL)
    {
        close(fd);
        return;
    }
    fprintf(pFile, "pool size %d record-to-block %d\n", m_nPoolSize, m_iOffsetBeginCell);
    fprintf(pFile, "offset size state\n");
    const char* pBegin = reinterpret_cast<const char*>(begin_cell());
    pool_chain* pEnd = end_cell();
    for (pool_chain* pCell = begin_cell(); pCell < pEnd; pCell = pCell->get_pRight())
    {
        if (!is_valid_cell(pCell))
        {
            fprintf(pFile, "%ld broken\n", static_cast<long>(reinterpret_cast<const char*>(pCell) - pBegin));
            break;
        }
        fprintf(pFile, "%ld %d %s\n", static_cast<long>(reinterpret_cast<const char*>(pCell) - pBegin),
                pCell->get_nPoolSize(), pCell->is_free_cell() ? "free" : "used");
    }
    fclose(pFile);
}

// ============================================================ heap node blocks

baseDynamicNodeAlloc_block::baseDynamicNodeAlloc_block()
    : m_nBorrowedCount(0), m_pFirstFreeNode(NULL), m_pFirstBlock(NULL), m_nChunkShift(0)
{
}

baseDynamicNodeAlloc_block::~baseDynamicNodeAlloc_block()
{
    cleanup_nodes();
}

void* baseDynamicNodeAlloc_block::borrow_node(int nNodeSize, int nRowCount)
{
    chASSERT_AT(chALLOC_MODULE, nNodeSize >= (int)sizeof(type_chain) && nRowCount > 0);
    if (m_pFirstFreeNode == NULL)
        m_pFirstFreeNode = static_cast<type_chain*>(AllocHashBlock(nNodeSize, nRowCount));
    type_chain* pNode = m_pFirstFreeNode;
    m_pFirstFreeNode = pNode->next_chain();
    ++m_nBorrowedCount;
    return pNode;
}

void* baseDynamicNodeAlloc_block::AllocHashBlock(int nNodeSize, int nRowCount)
{
    chASSERT_AT(chALLOC_MODULE, m_pFirstFreeNode == NULL);
    const long long nBytes = kHeaderSize + static_cast<long long>(nNodeSize) * nRowCount;
    chASSERT_SAYS(chALLOC_MODULE, nBytes <= INT32_MAX, "nBlockSize <= INT32_MAX");
    block_header* pNewBlock = static_cast<block_header*>(alloc(static_cast<int>(nBytes)));
    chASSERT_AT(chALLOC_MODULE, pNewBlock != NULL);
    pNewBlock->nBlockSize = static_cast<int>(nBytes);

    char* pFirst = reinterpret_cast<char*>(pNewBlock) + kHeaderSize;
    type_chain* pPrev = NULL;
    for (int i = 0; i < nRowCount; ++i)
    {
        type_chain* pSlot = reinterpret_cast<type_chain*>(pFirst + static_cast<long long>(i) * nNodeSize);
        link_list_node(pPrev, pSlot);
        pPrev = pSlot;
    }
    link_list_node(pPrev, static_cast<type_chain*>(NULL));

    pNewBlock->pNextBlock.set_pNext(m_pFirstBlock == NULL ? NULL : &m_pFirstBlock->pNextBlock);
    m_pFirstBlock = pNewBlock;
    // A list of one block needs no index; the second block indexes both.
    if (next_block(pNewBlock) != NULL)
    {
        if (m_mapChunkBlocks.empty())
            index_block(next_block(pNewBlock));
        index_block(pNewBlock);
    }
    return pFirst;
}

void baseDynamicNodeAlloc_block::index_block(block_header* pBlock)
{
    if (m_nChunkShift == 0)
    {
        m_nChunkShift = 4;
        while ((1LL << m_nChunkShift) < pBlock->nBlockSize)
            ++m_nChunkShift;
    }
    const uintptr_t uFirst = reinterpret_cast<uintptr_t>(pBlock) + kHeaderSize;
    const uintptr_t uLast = reinterpret_cast<uintptr_t>(pBlock) + pBlock->nBlockSize - 1;
    for (uintptr_t uChunk = uFirst >> m_nChunkShift; uChunk <= (uLast >> m_nChunkShift); ++uChunk)
        m_mapChunkBlocks.emplace(uChunk, pBlock);
}

void baseDynamicNodeAlloc_block::return_node(void* pData)
{
    chASSERT_AT(chALLOC_MODULE, m_nBorrowedCount > 0 && IsValidPointer(pData));
    type_chain* pNode = static_cast<type_chain*>(pData);
    link_list_node(pNode, m_pFirstFreeNode);
    m_pFirstFreeNode = pNode;
    --m_nBorrowedCount;
}

// Looks the pointer up among the blocks entered under its chunk (or in the
// one block there is).
bool baseDynamicNodeAlloc_block::IsValidPointer(void* pData)
{
    const char* p = static_cast<const char*>(pData);
    if (m_mapChunkBlocks.empty())
        return m_pFirstBlock != NULL && p >= reinterpret_cast<const char*>(m_pFirstBlock) + kHeaderSize &&
               p < reinterpret_cast<const char*>(m_pFirstBlock) + m_pFirstBlock->nBlockSize;
    auto range = m_mapChunkBlocks.equal_range(reinterpret_cast<uintptr_t>(p) >> m_nChunkShift);
    for (auto it = range.first; it != range.second; ++it)
    {
        const char* pFirst = reinterpret_cast<const char*>(it->second) + kHeaderSize;
        const char* pEnd = reinterpret_cast<const char*>(it->second) + it->second->nBlockSize;
        if (p >= pFirst && p < pEnd)
            return true;
    }
    return false;
}

void baseDynamicNodeAlloc_block::cleanup_nodes()
{
    chASSERT_AT(chALLOC_MODULE, m_nBorrowedCount == 0);
    block_header* pBlock = m_pFirstBlock;
    while (pBlock != NULL)
    {
        block_header* pNext = next_block(pBlock);
        free(pBlock);
        pBlock = pNext;
    }
    m_nBorrowedCount = 0;
    m_pFirstFreeNode = NULL;
    m_pFirstBlock = NULL;
    m_mapChunkBlocks.clear();
}
