// Lists kept inside a named shared object: nodes from the object's pool,
// linked by distances, so a copy of the whole object at another address
// still reads as the same lists.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "_chMapList.h"
#include "_chNamedMemory.h"

namespace
{
struct listObject;

// The pool owner: a singleton that is its object frame.
class uCTestListHelper : public ipcObjectFrame<listObject, chMapFile, chMutex>
{
public:
    static uCTestListHelper* getInstance();

private:
    uCTestListHelper();
};

// Header, pool, then the pool memory, as the core lays out its objects.
struct listObject
{
    enum
    {
        kSize = 16384,
        kVersion = 0x2211
    };
    listObject()
    {
        header.InitHeader(kSize, kVersion);
        pool.init_pool(this + 1, kSize - static_cast<int>(sizeof(listObject)));
    }
    ipcObjectHeader header;
    basePoolAlloc pool;
};

uCTestListHelper* uCTestListHelper::getInstance()
{
    static uCTestListHelper s_helper;
    return &s_helper;
}

uCTestListHelper::uCTestListHelper()
{
    OpenShareObject(chConstStringT<char>("ipc_zizlib_test_lists"), listObject::kSize);
}

typedef chMapList_global<int, long long, uCTestListHelper> PoolMap;

// A record allocated from the pool that holds a map list, as a registry
// section holds its keys.
struct section
{
    int nId;
    PoolMap keys;
};

class listPoolLocked
{
public:
    listPoolLocked() { uCTestListHelper::getInstance()->mutex.Lock(-1); }
    ~listPoolLocked() { uCTestListHelper::getInstance()->mutex.Unlock(); }
};

std::vector<int> keysOf(const PoolMap& map)
{
    std::vector<int> v;
    for (PoolMap::iterator it = map.begin(); it.hasData(); ++it)
        v.push_back(static_cast<const PoolMap::iterator&>(it)->key);
    return v;
}
} // namespace

TEST(PoolGlobalList, ListsInsideTheSharedObjectSurviveACopyOfIt)
{
    listPoolLocked lock;
    basePoolAlloc* pPool = chPoolOwnerTraits<uCTestListHelper>::getPoolAlloc();
    ASSERT_EQ(pPool, &uCTestListHelper::getInstance()->getObject()->pool);
    listObject* pObject = uCTestListHelper::getInstance()->getObject();

    section* pSection = new (pPool->alloc(sizeof(section))) section;
    pSection->nId = 7;
    for (int k : {30, 10, 20})
        pSection->keys[k] = k * 100LL;
    EXPECT_EQ(keysOf(pSection->keys), (std::vector<int>{10, 20, 30}));

    // The whole object, pool and lists, copied byte for byte elsewhere.
    std::unique_ptr<unsigned char[]> copy(new unsigned char[listObject::kSize]);
    memcpy(copy.get(), pObject, listObject::kSize);
    const ptrdiff_t nShift =
        reinterpret_cast<unsigned char*>(pSection) - reinterpret_cast<unsigned char*>(pObject);
    const section* pCopied = reinterpret_cast<const section*>(copy.get() + nShift);
    EXPECT_EQ(keysOf(pCopied->keys), (std::vector<int>{10, 20, 30}));
    const long long* pValue = pCopied->keys.value_at(30);
    ASSERT_NE(pValue, nullptr);
    EXPECT_EQ(*pValue, 3000);
    EXPECT_GE(reinterpret_cast<const unsigned char*>(pValue), copy.get());
    EXPECT_LT(reinterpret_cast<const unsigned char*>(pValue), copy.get() + listObject::kSize);

    pSection->~section();
    pPool->free(pSection);
    EXPECT_EQ(pPool->find_big_enough_cell(listObject::kSize), nullptr);
    EXPECT_NE(pPool->find_big_enough_cell(listObject::kSize - static_cast<int>(sizeof(listObject)) - 8),
              nullptr)
        << "every node went back: the pool is one free cell again";
}
