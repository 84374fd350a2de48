#pragma once
// Allocators of the container layers:
//  - basePoolAlloc: first-fit allocator over one fixed block it does not own
//    (the pool behind the header of a named shared object);
//  - chNodeAlloc_dynamic / chNodeAlloc_global: list nodes from heap blocks of N
//    nodes, or from a pool owner's pool;
//  - chObjectAlloc_dynamic: the heap allocator behind an array's buffer;
//  - share_pointer / share_data: pointers stored as distances from themselves.

#include <stdint.h>
#include <new>
#include <unordered_map>

#include "_chChain.h"
#include "_chHeap.h"

#define chALLOC_MODULE "base/core/lib/ZIZLib/_chAlloc"

// ------------------------------------------------------------------ pool cells

// The header of a pool cell: one 64-bit word. Bit 63 is the free flag, bits 0
// to 62 the distance to the next cell's header (the block end for the last).
class pool_chain
{
public:
    static const uint64_t kFreeFlag = 0x8000000000000000ULL;

    unsigned long get_iOffsetRightCell() const { return static_cast<unsigned long>(m_uWord & ~kFreeFlag); }
    void set_iOffsetRightCell(unsigned long n) { m_uWord = (m_uWord & kFreeFlag) | (n & ~kFreeFlag); }
    bool is_free_cell() const { return (m_uWord & kFreeFlag) != 0; }
    void set_cell_free(bool bFree) { m_uWord = bFree ? (m_uWord | kFreeFlag) : (m_uWord & ~kFreeFlag); }
    pool_chain* get_pRight() const
    {
        return reinterpret_cast<pool_chain*>(const_cast<char*>(reinterpret_cast<const char*>(this)) +
                                             get_iOffsetRightCell());
    }
    void set_pRight(pool_chain* p)
    {
        set_iOffsetRightCell(
            static_cast<unsigned long>(reinterpret_cast<char*>(p) - reinterpret_cast<char*>(this)));
    }
    list_chain_offset* get_pData() const
    {
        return reinterpret_cast<list_chain_offset*>(const_cast<char*>(reinterpret_cast<const char*>(this)) +
                                                    sizeof(pool_chain));
    }
    static pool_chain* get_pCell(list_chain_offset* p)
    {
        return reinterpret_cast<pool_chain*>(reinterpret_cast<char*>(p) - sizeof(pool_chain));
    }
    int get_nPoolSize() const { return static_cast<int>(get_iOffsetRightCell() - sizeof(pool_chain)); }

private:
    uint64_t m_uWord;
};

static_assert(sizeof(pool_chain) == 8, "a pool cell header is one 64-bit word");

// ------------------------------------------------------------ pool dump folder

// The folder an exhausted pool writes its cell map into. The allocator knows no
// folders of its own: the layer that owns the application root installs the
// hook (the misc layer installs "<app root>/log" at start-up). With no hook
// installed, or when the hook gives NULL, no map is written.
typedef const char* (*chPoolDumpFolderFn)();
void chSetPoolDumpFolder(chPoolDumpFolderFn pfnFolder);
chPoolDumpFolderFn chGetPoolDumpFolder();

// ------------------------------------------------------------------------ pool

// Everything written into the record and the block is a distance, so both keep
// working wherever they are mapped together. The pool has no lock: its owner's
// lock serialises every call. Cells are multiples of 8 bytes so that the 64-bit
// links and fields kept in them are aligned.
class basePoolAlloc
{
public:
    static const int kCellAlign = 8;
    static const int kMinCellData = static_cast<int>(sizeof(list_chain_offset));

    basePoolAlloc();
    ~basePoolAlloc();

    bool init_pool(void* pBlock, int nSize);
    void* alloc(int nSize);
    // As alloc, but NULL when no cell is big enough (alloc ends the process).
    void* alloc_if_room(int nSize);
    void free(void* p);
    void* realloc(void* p, int nSize);
    int get_available_bytes(void* p);
    bool is_valid_pointer(const void* p) const;
    // True when nSize bytes could be allocated now (counting free neighbours
    // an allocation would join); changes nothing.
    bool has_room_for(int nSize) const;
    pool_chain* find_big_enough_cell(int nSize);
    void cleanup_pool();

private:
    friend struct basePoolAlloc_inspector;

    basePoolAlloc(const basePoolAlloc&) = delete;
    basePoolAlloc& operator=(const basePoolAlloc&) = delete;

    // Defined here so that the hot paths inline them (the library is built
    // position independent, where an out-of-line member is called through
    // its symbol).
    pool_chain* begin_cell() const
    {
        return reinterpret_cast<pool_chain*>(const_cast<char*>(reinterpret_cast<const char*>(this)) +
                                             m_iOffsetBeginCell);
    }
    pool_chain* end_cell() const
    {
        return reinterpret_cast<pool_chain*>(reinterpret_cast<char*>(begin_cell()) + m_nPoolSize);
    }
    // The free cell alloc and alloc_if_room take (null: none big enough).
    inline void* take_cell(int nSize);
    bool try_join_right_cell(pool_chain* pCell);
    void disjoin_big_cell(pool_chain* pCell, int nAllocSize);
    void split_cell(pool_chain* pCell, int nAllocSize);
    void push_free_cell(pool_chain* pCell);
    void pop_free_cell(pool_chain* pCell);
    bool is_valid_cell(pool_chain* pCell) const;
    static int round_request(int nSize);
    void dump_cell_map() const;

    int m_nPoolSize;
    int m_iOffsetBeginCell;
    list_chain_offset m_chainFree;
};

// --------------------------------------------------------- heap node allocator

// Nodes carved from heap blocks of nRowCount slots. Free slots are chained
// through their first pointer; blocks live until the allocator is destroyed.
// A returned pointer is checked against the blocks through an index by
// address, so returning a node costs the same however many blocks there are.
class baseDynamicNodeAlloc_block : public baseDymicAlloc
{
public:
    baseDynamicNodeAlloc_block();
    ~baseDynamicNodeAlloc_block();

    void* borrow_node(int nNodeSize, int nRowCount);
    void return_node(void* pData);
    void cleanup_nodes();
    void* AllocHashBlock(int nNodeSize, int nRowCount);
    bool IsValidPointer(void* pData);

    int borrowed_count() const { return m_nBorrowedCount; }

protected:
    typedef list_chain_pointer type_chain;

private:
    baseDynamicNodeAlloc_block(const baseDynamicNodeAlloc_block&) = delete;
    baseDynamicNodeAlloc_block& operator=(const baseDynamicNodeAlloc_block&) = delete;

    struct block_header
    {
        pointer_chain_pNext pNextBlock;
        int nBlockSize;
    };
    static block_header* next_block(block_header* p)
    {
        return reinterpret_cast<block_header*>(p->pNextBlock.get_pNext());
    }
    // Slots start at a boundary fit for any element type.
    static const int kHeaderSize = static_cast<int>((sizeof(block_header) + alignof(max_align_t) - 1) /
                                                    alignof(max_align_t) * alignof(max_align_t));

    void index_block(block_header* pBlock);

    int m_nBorrowedCount;
    type_chain* m_pFirstFreeNode;
    block_header* m_pFirstBlock;
    // Once there are two blocks or more, each is entered under the number of
    // every chunk of 2^m_nChunkShift bytes it touches. The chunk size is fixed
    // by the first block indexed to at least that block's size, so a block of
    // the usual size touches at most two chunks and a chunk at most three
    // blocks.
    int m_nChunkShift;
    std::unordered_multimap<uintptr_t, block_header*> m_mapChunkBlocks;
};

template <class Node, int N> class chNodeAlloc_dynamic : public baseDynamicNodeAlloc_block
{
public:
    typedef Node node_type;

    // nExtraSize is accepted for the pool allocator's sake and ignored here.
    Node* BorrowNode(int nExtraSize)
    {
        (void)nExtraSize;
        void* pSlot = borrow_node(static_cast<int>(sizeof(Node)), N);
        return new (pSlot) Node;
    }
    void ReturnNode(Node* pNode)
    {
        DestructObject(pNode);
        return_node(pNode);
    }
};

// ----------------------------------------------------------- pool node allocator

class ipcObjectHeader;

template <class T, class> struct chDependentType
{
    typedef T type;
};

// The pool of a pool owner: Helper::getInstance() gives the owner, whose
// getObject() (its object frame's, or one forwarding to its frame) gives the
// shared object: an ipcObjectHeader followed directly by the basePoolAlloc.
// An owner laid out otherwise specialises this template.
template <class Helper> struct chPoolOwnerTraits
{
    static basePoolAlloc* getPoolAlloc()
    {
        typedef typename chDependentType<ipcObjectHeader, Helper>::type header_type;
        char* pObject = reinterpret_cast<char*>(Helper::getInstance()->getObject());
        return reinterpret_cast<basePoolAlloc*>(pObject + sizeof(header_type));
    }
};

template <class Node, class Helper> class chNodeAlloc_global
{
public:
    typedef Node node_type;

    // A node of sizeof(Node) + nExtraSize bytes; the extra bytes follow the node.
    Node* BorrowNode(int nExtraSize)
    {
        chASSERT_AT(chALLOC_MODULE, nExtraSize >= 0);
        void* p = getPoolAlloc()->alloc(static_cast<int>(sizeof(Node)) + nExtraSize);
        if (p == NULL)
            return NULL;
        return new (p) Node;
    }
    void ReturnNode(Node* pNode)
    {
        chASSERT_AT(chALLOC_MODULE, pNode != NULL);
        DestructObject(pNode);
        getPoolAlloc()->free(pNode);
    }
    static basePoolAlloc* getPoolAlloc() { return chPoolOwnerTraits<Helper>::getPoolAlloc(); }
};

// ------------------------------------------------------------ array allocator

template <class T> class chObjectAlloc_dynamic : public baseDymicAlloc
{
public:
    typedef T value_type;

    chObjectAlloc_dynamic() {}
};

// ------------------------------------------------------- self-relative pointers

// Stores the target as its distance from the share_pointer itself (-1: none),
// so records in a pool can name each other wherever the pool is mapped.
class share_pointer
{
public:
    // A default-constructed share_pointer (a new list element) names nothing; a
    // copy names the same target, re-expressed from its own address.
    share_pointer(const void* p = NULL) { setPointer(p); }
    share_pointer(const share_pointer& other) { setPointer(other.pointer()); }

    void setPointer(const void* p) { m_iOffset = chSelfOffsetTo(this, p); }
    void* pointer() const { return chSelfOffsetTarget(this, m_iOffset); }
    bool hasData() const { return m_iOffset != -1; }
    share_pointer& operator=(const share_pointer& other)
    {
        setPointer(other.pointer());
        return *this;
    }
    bool operator==(const share_pointer& other) const { return pointer() == other.pointer(); }
    bool operator!=(const share_pointer& other) const { return !(*this == other); }
    template <class T> T& data() const { return *static_cast<T*>(pointer()); }

private:
    int64_t m_iOffset;
};

template <class T> class share_data : public share_pointer
{
public:
    share_data() : share_pointer(NULL) {}
    share_data(const share_data& other) : share_pointer(other) {}
    share_data& operator=(const share_data& other)
    {
        share_pointer::operator=(other);
        return *this;
    }
    T* data() const { return static_cast<T*>(pointer()); }
};
