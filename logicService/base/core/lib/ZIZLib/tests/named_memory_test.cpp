// Named memory, named shared objects and the pool-resident strings kept in
// them.
#include <gtest/gtest.h>

#include <atomic>
#include <malloc.h>
#include <sys/mman.h>
#include <vector>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "_chNamedMemory.h"
#include "_chPoolString.h"
#include "test_folder.h"
#include "zizlib_test_util.h"

namespace
{
std::atomic<int> g_nConstructed(0);

// A shared object as the core lays them out: header, pool, pool memory.
struct testObject
{
    enum
    {
        kSize = 16384,
        kVersion = 0x1234
    };
    testObject()
    {
        header.InitHeader(kSize, kVersion);
        pool.init_pool(this + 1, kSize - (int)sizeof(testObject));
        ++g_nConstructed;
    }
    ipcObjectHeader header;
    basePoolAlloc pool;
};

// The pool owner: a singleton that is its object frame.
class uCTestPoolHelper : public ipcObjectFrame<testObject, chMapFile, chMutex>
{
public:
    static uCTestPoolHelper* getInstance()
    {
        static uCTestPoolHelper s_helper;
        return &s_helper;
    }

private:
    uCTestPoolHelper()
    {
        OpenShareObject(chConstStringT<char>("ipc_zizlib_test_pool"), testObject::kSize);
        getObject()->header.AssertHeader(chConstStringT<char>("ipc_zizlib_test_pool"), testObject::kSize,
                                         testObject::kVersion);
    }
};

typedef chShareStringT<uCTestPoolHelper> testShareString;

class poolLocked
{
public:
    poolLocked() { uCTestPoolHelper::getInstance()->mutex.Lock(-1); }
    ~poolLocked() { uCTestPoolHelper::getInstance()->mutex.Unlock(); }
};
} // namespace

TEST(NamedMemory, BlockIsSharedByNameWithinTheProcess)
{
    const std::string strName = uniqueTestName("block");
    chMapFile first, second;
    unsigned char* p = (unsigned char*)first.OpenMapFile(view(strName), 64);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(first.IsCreateByMe());
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(p[i], 0);
    p[0] = 42;
    EXPECT_EQ(second.OpenMapFile(view(strName), 128), p); // the size is not compared
    EXPECT_FALSE(second.IsCreateByMe());
    EXPECT_EQ(second.getData(), nullptr);
    second.CloseMapFile();
    EXPECT_TRUE(zizIsNamedMemoryRegistered(view(strName)));
    first.Flush();
    first.CloseMapFile();
    EXPECT_FALSE(zizIsNamedMemoryRegistered(view(strName)));

    chMapFile again;
    unsigned char* q = (unsigned char*)again.OpenMapFile(view(strName), 64);
    ASSERT_NE(q, nullptr);
    EXPECT_TRUE(again.IsCreateByMe());
    EXPECT_EQ(q[0], 0);
    again.DestroyMapFile();
}

TEST(NamedMemory, ALargeBlockTakesMemoryOnlyWhereItIsWritten)
{
    // The core keeps 1 MB pools in named blocks and uses a few pages of each
    // at rest. Large blocks come from fresh pages here (glibc's threshold
    // fixed, so that earlier tests' frees cannot raise it; the sanitizer's
    // heap maps every large block and ignores this).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const long nPage = sysconf(_SC_PAGESIZE);
    const int nSize = 1 << 20;
    const std::string strName = uniqueTestName("large");
    dymicAllocHelper* pHeap = dymicAllocHelper::getInstance();
    const auto outstanding = [pHeap] { return pHeap->m_nAllocCount.load() - pHeap->m_nFreeCount.load(); };
    const int nOutstanding = outstanding();
    chMapFile block;
    unsigned char* p = (unsigned char*)block.OpenMapFile(view(strName), nSize);
    ASSERT_NE(p, nullptr);
    EXPECT_GT(outstanding(), nOutstanding);
    p[nSize / 2] = 7;
    // Resident pages of the block's whole pages, counted before anything
    // reads the rest.
    const uintptr_t uBegin = ((uintptr_t)p + nPage - 1) / nPage * nPage;
    const uintptr_t uEnd = ((uintptr_t)p + nSize) / nPage * nPage;
    std::vector<unsigned char> vResident((uEnd - uBegin) / nPage);
    ASSERT_EQ(mincore((void*)uBegin, uEnd - uBegin, vResident.data()), 0);
    int nResident = 0;
    for (unsigned char c : vResident)
        nResident += c & 1;
    EXPECT_LE(nResident, 2) << "of " << vResident.size() << " pages";
    for (int i = 0; i < nSize; ++i)
        ASSERT_EQ(p[i], i == nSize / 2 ? 7 : 0) << i;
    // Counted as any block: the heap counter balances after the close.
    block.CloseMapFile();
    EXPECT_EQ(outstanding(), nOutstanding);
    EXPECT_FALSE(zizIsNamedMemoryRegistered(view(strName)));
}

TEST(NamedMemory, LocalBlockBelongsToOneHandle)
{
    chMapFile_Local local;
    void* p = local.OpenMapFile(chConstStringT<char>("unused"), 32);
    ASSERT_NE(p, nullptr);
    memset(p, 1, 32);
    EXPECT_TRUE(local.IsCreateByMe());
    local.CloseMapFile();
    EXPECT_EQ(local.getData(), nullptr);
}

TEST(NamedMemory, RawMapFileIsSharedThroughAPrivateFile)
{
    testFolder dir;
    const std::string strFile = dir / "raw.map";
    {
        chRawMapFile map;
        char* p = (char*)map.OpenMapFile(view(strFile), 4096);
        ASSERT_NE(p, nullptr);
        EXPECT_TRUE(map.IsCreateByMe());
        strcpy(p, "mapped");
        map.Flush();
        map.CloseMapFile();
    }
    struct stat st;
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(st.st_size, 4096);
    {
        chRawMapFile map;
        const char* p = (const char*)map.OpenMapFile(view(strFile), -1);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(map.IsCreateByMe());
        EXPECT_STREQ(p, "mapped");
        map.DestroyMapFile();
    }
    EXPECT_NE(access(strFile.c_str(), F_OK), 0);

    // A link is never followed; a short file is extended rather than mapped
    // past its end.
    testFolder::writeAll(dir / "target", "t");
    ASSERT_EQ(symlink((dir / "target").c_str(), (dir / "link").c_str()), 0);
    chRawMapFile linked;
    EXPECT_EQ(linked.OpenMapFile(view(dir / "link"), 4096), nullptr);
    chRawMapFile shortFile;
    char* p = (char*)shortFile.OpenMapFile(view(dir / "target"), 8192);
    ASSERT_NE(p, nullptr);
    p[8191] = 'x';
    EXPECT_EQ(p[0], 't');
    shortFile.CloseMapFile();
}

TEST(NamedObject, FrameConstructsTheObjectOnceAndChecksTheHeader)
{
    const std::string strName = uniqueTestName("object");
    const int nBefore = g_nConstructed.load();
    ipcObjectFrame<testObject, chMapFile, chMutex> first, second;
    ASSERT_TRUE(first.OpenShareObject(view(strName), testObject::kSize));
    EXPECT_EQ(g_nConstructed.load(), nBefore + 1);
    ASSERT_TRUE(second.OpenShareObject(view(strName), testObject::kSize));
    EXPECT_EQ(g_nConstructed.load(), nBefore + 1);
    EXPECT_EQ(first.getObject(), second.getObject());
    EXPECT_TRUE(
        second.getObject()->header.AssertHeader(view(strName), testObject::kSize, testObject::kVersion));
    EXPECT_EQ(first.getObject()->header.getVersion(), testObject::kVersion);
    second.CloseShareObject(); // handles that only found the block close first
    first.CloseShareObject();
    EXPECT_FALSE(zizIsNamedMemoryRegistered(view(strName)));
}

using NamedObjectDeathTest = testing::Test;

TEST(NamedObjectDeathTest, HeaderMismatchAndClosedFrameStop)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    typedef ipcObjectFrame<testObject, chMapFile, chMutex> testFrame;
    EXPECT_DEATH(
        {
            testFrame frame;
            frame.OpenShareObject(chConstStringT<char>("death_header"), testObject::kSize);
            frame.getObject()->header.AssertHeader(chConstStringT<char>("death_header"), testObject::kSize,
                                                   0x99);
        },
        "Open Mapfile Object \\[death_header:16384:0x1234\\] expect \\(16384:0x99\\)");
    EXPECT_DEATH(
        {
            testFrame frame;
            frame.getObject();
        },
        "m_pIPCObject != NULL");
    EXPECT_DEATH(
        {
            testFrame frame;
            frame.OpenShareObject(chConstStringT<char>("death_twice"), testObject::kSize);
            frame.OpenShareObject(chConstStringT<char>("death_twice"), testObject::kSize);
        },
        "m_pIPCObject == NULL");
}

TEST(PoolString, NewStringIsEmpty)
{
    poolLocked lock;
    testShareString s;
    EXPECT_STREQ(s.c_str(), "");
    EXPECT_EQ(s.length(), 0);
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.hasData());
    EXPECT_EQ(s.get_Text(), nullptr);
}

TEST(PoolString, AssignCopiesIntoThePoolAndReleases)
{
    poolLocked lock;
    testShareString s;
    s = chConstStringT<char>("hello");
    EXPECT_STREQ(s.c_str(), "hello");
    EXPECT_EQ(s.length(), 5);
    EXPECT_TRUE(s.hasData());

    // The same text again: nothing is allocated or released.
    char* pRecord = s.get_Text();
    s = chConstStringT<char>("hello");
    EXPECT_EQ(s.get_Text(), pRecord);
    // Other case: a new record.
    s = chConstStringT<char>("HELLO");
    EXPECT_STREQ(s.c_str(), "HELLO");

    // A part of its own text.
    s = chConstStringT<char>(s.c_str() + 1, 3);
    EXPECT_STREQ(s.c_str(), "ELL");

    s = chConstStringT<char>("");
    EXPECT_TRUE(s.empty());
    EXPECT_FALSE(s.hasData());
}

TEST(PoolString, CopiesAreIndependent)
{
    poolLocked lock;
    testShareString* pSource = new testShareString;
    *pSource = chConstStringT<char>("abc");
    testShareString target;
    target = *pSource;
    EXPECT_NE(target.get_Text(), pSource->get_Text());
    testShareString copied(*pSource);
    delete pSource;
    EXPECT_STREQ(target.c_str(), "abc");
    EXPECT_STREQ(copied.c_str(), "abc");
}

TEST(PoolString, WritingWithoutTheLockWarnsAndStillStores)
{
    testShareString* p;
    {
        poolLocked lock;
        p = new testShareString;
        *p = chConstStringT<char>("kept");
    }
    testing::internal::CaptureStderr();
    *p = chConstStringT<char>("kept"); // same text: no warning
    std::string strOut = testing::internal::GetCapturedStderr();
    EXPECT_EQ(strOut.find("NOT locked"), std::string::npos);

    testing::internal::CaptureStderr();
    *p = chConstStringT<char>("changed");
    strOut = testing::internal::GetCapturedStderr();
    EXPECT_NE(strOut.find("NOT locked for chShareStringT writing"), std::string::npos);
    EXPECT_STREQ(p->c_str(), "changed");

    testing::internal::CaptureStderr();
    delete p;
    strOut = testing::internal::GetCapturedStderr();
    EXPECT_NE(strOut.find("NOT locked for ~chShareStringT()"), std::string::npos);
}

TEST(PoolString, ComparisonsAndViews)
{
    poolLocked lock;
    testShareString abc, abd, abcd, abc2, upper;
    abc = chConstStringT<char>("abc");
    abd = chConstStringT<char>("abd");
    abcd = chConstStringT<char>("abcd");
    abc2 = chConstStringT<char>("abc");
    upper = chConstStringT<char>("ABC");
    EXPECT_TRUE(abc < abd);
    EXPECT_TRUE(abc < abcd);
    EXPECT_TRUE(abd > abcd);
    EXPECT_TRUE(abc == abc2);
    EXPECT_FALSE(abc != abc2);
    EXPECT_TRUE(upper != abc);
    EXPECT_TRUE(sameRegKeyName(upper, phraseConstStringA(chConstStringT<char>("abc"))));
    EXPECT_FALSE(sameRegKeyName(abcd, phraseConstStringA(chConstStringT<char>("abc"))));
    const chConstStringT<char> v(abcd);
    EXPECT_EQ(v.length(), 4);
    const phraseConstStringA phrase(abc);
    EXPECT_EQ(phrase.length(), 3);

    // The read side copied elsewhere still reaches the same record.
    const baseShareStringA reader(abcd);
    EXPECT_EQ(reader.get_Text(), abcd.get_Text());
    EXPECT_STREQ(reader.c_str(), "abcd");
}
