// The fatal checks that remain in the container layers and allocators: each
// is a broken invariant of the library's own callers and ends the process
// with the check's text.
#include <gtest/gtest.h>
#include <vector>

#include "test_table.h"

#include <functional>
#include <memory>
#include <string>

#include "_chArray.h"
#include "_chFrame.h"
#include "_chList.h"
#include "zizlib_test_util.h"

namespace
{
struct PoolOf256
{
    basePoolAlloc pool;
    alignas(16) unsigned char block[256];
};

struct PolyBase
{
    virtual ~PolyBase() {}
};

struct ContainerDeathCase
{
    const char* lpszName;
    std::function<void()> run;
    const char* lpszCheck;
};
} // namespace

TEST(ContainerDeath, FatalChecks)
{
    const ContainerDeathCase cases[] = {
        {"unlink null", [] { unlink_list_node<list_chain_pointer>(NULL); }, "pNode != NULL"},
        {"insert before null",
         []
         {
             chObjList_stack<int, 16> list;
             list.insert_node(NULL);
         },
         "pNode != NULL"},
        {"erase the end position",
         []
         {
             chObjList_stack<int, 16> list;
             list.push_back(1);
             list.erase(list.begin() + 1);
         },
         "m_nElementCount > 0 && pNode != NULL && pNode != &m_vRootChain"},
        {"erase a node of another shared list",
         []
         {
             chObjList_reference<int, 16, true> a, b;
             a.push_back(1);
             b.push_back(2);
             chObjList_reference<int, 16, true> c = a;
             a.erase(b.begin());
         },
         "pReturnNode != NULL"},
        {"remove without a list",
         []
         {
             chObjList_stack<int, 16>::iterator it;
             it.remove();
         },
         "m_pListObject != NULL"},
        {"front of an empty list",
         []
         {
             chObjList_stack<int, 16> list;
             list.front() = 1;
         },
         "!empty()"},
        {"node allocator destroyed with a node out",
         []
         {
             chNodeAlloc_dynamic<list_node_pointer<int>, 4> alloc;
             alloc.BorrowNode(0);
         },
         "m_nBorrowedCount == 0"},
        {"node returned that was never borrowed",
         []
         {
             chNodeAlloc_dynamic<list_node_pointer<int>, 4> alloc;
             list_node_pointer<int>* p = alloc.BorrowNode(0);
             list_node_pointer<int> other;
             alloc.ReturnNode(&other);
             alloc.ReturnNode(p);
         },
         "m_nBorrowedCount > 0 && IsValidPointer(pData)"},
        {"node returned that was never borrowed, blocks indexed",
         []
         {
             chNodeAlloc_dynamic<list_node_pointer<int>, 4> alloc;
             std::vector<list_node_pointer<int>*> nodes;
             for (int i = 0; i < 40; ++i)
                 nodes.push_back(alloc.BorrowNode(0));
             list_node_pointer<int>* pOutside = new list_node_pointer<int>;
             alloc.ReturnNode(pOutside);
         },
         "m_nBorrowedCount > 0 && IsValidPointer(pData)"},
        {"array index at the size",
         []
         {
             chObjArray_reference<int, true, 4, true> a;
             a.push_back(1);
             (void)static_cast<const chObjArray_reference<int, true, 4, true>&>(a).at(1);
         },
         chARRAY_AT_CHECK_TEXT},
        {"array index -1",
         []
         {
             chObjArray_stack<int, true, 4> a;
             a.push_back(1);
             a[-1] = 0;
         },
         chARRAY_AT_CHECK_TEXT},
        {"array never written",
         []
         {
             chObjArray_reference<unsigned char, false, 256, true> a;
             (void)static_cast<const chObjArray_reference<unsigned char, false, 256, true>&>(a)[0];
         },
         chARRAY_AT_CHECK_TEXT},
        {"negative array size",
         []
         {
             chObjArray_stack<int, true, 4> a;
             a.resize(-1);
         },
         "nNewCount >= 0"},
        {"shared remove_at past the size",
         []
         {
             chObjArray_reference<int, true, 4, true> a;
             a.resize(5);
             chObjArray_reference<int, true, 4, true> b = a;
             a.remove_at(6, 1);
         },
         "iIndex >= 0 && iIndex <= m_nElementCount"},
        {"insert past the size",
         []
         {
             chObjArray_stack<int, true, 4> a;
             static_cast<chObjArray_stack<int, true, 4>::frame_type&>(a).data()->insertAt(1, NULL, 1);
         },
         "iIndex >= 0 && iIndex <= m_nElementCount && nCount > 0"},
        {"pool block released twice",
         []
         {
             std::unique_ptr<PoolOf256> p(new PoolOf256);
             p->pool.init_pool(p->block, 256);
             void* q = p->pool.alloc(16);
             p->pool.free(q);
             p->pool.free(q);
         },
         "!pFreeCell->is_free_cell()"},
        {"pool initialised twice",
         []
         {
             std::unique_ptr<PoolOf256> p(new PoolOf256);
             p->pool.init_pool(p->block, 256);
             p->pool.init_pool(p->block, 256);
         },
         "m_nPoolSize == 0"},
        {"pool destroyed with a block in use",
         []
         {
             std::unique_ptr<PoolOf256> p(new PoolOf256);
             p->pool.init_pool(p->block, 256);
             p->pool.alloc(16);
         },
         "begin_cell()->get_pRight() == end_cell()"},
        {"pool exhausted",
         []
         {
             std::unique_ptr<PoolOf256> p(new PoolOf256);
             p->pool.init_pool(p->block, 256);
             p->pool.alloc(5000);
         },
         "Fail to alloc 5000 bytes"},
        {"polymorphic object created twice",
         []
         {
             polymorphic_frame<PolyBase> frame;
             frame.create<PolyBase>();
             frame.create<PolyBase>();
         },
         "m_pFrame == NULL"},
    };
    for (const ContainerDeathCase& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_DEATH(c.run(), escapeRegex(c.lpszCheck)) << c.lpszName;
    }
}
