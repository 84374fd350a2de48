// Copy-on-write isolation of the string: copy, then write through either
// copy; the other copy keeps its text and its block.
#include <gtest/gtest.h>

#include <functional>
#include <thread>
#include <vector>

#include "_chString.h"

namespace
{
struct CowCase
{
    const char* name;
    std::function<void(chReferenceStringT<char>&)> write;
    const char* after;
};

const CowCase cowCases[] = {
    {"append char", [](chReferenceStringT<char>& s) { s += 'x'; }, "hello worldx"},
    {"append view", [](chReferenceStringT<char>& s) { s << chConstStringT<char>("!!"); }, "hello world!!"},
    {"index write", [](chReferenceStringT<char>& s) { s[0] = 'H'; }, "Hello world"},
    {"buffer write", [](chReferenceStringT<char>& s) { s.GetBuffer(-1)[1] = 'E'; }, "hEllo world"},
    {"assign text", [](chReferenceStringT<char>& s) { s = "other"; }, "other"},
    {"clear", [](chReferenceStringT<char>& s) { s.Clear(); }, ""},
    {"format", [](chReferenceStringT<char>& s) { s.Format("%d", 42); }, "42"},
    {"replace", [](chReferenceStringT<char>& s) { s.Replace('o', '0'); }, "hell0 w0rld"},
    {"upper", [](chReferenceStringT<char>& s) { s.MakeUpper(); }, "HELLO WORLD"},
    {"remove", [](chReferenceStringT<char>& s) { s.RemoveAt(0, 6); }, "world"},
    {"trim right", [](chReferenceStringT<char>& s) { s.TrimRight(chConstStringT<char>("dl")); }, "hello wor"},
    {"repeat fill", [](chReferenceStringT<char>& s) { s.RepeatFill('x', 3); }, "xxx"},
    {"copy own tail", [](chReferenceStringT<char>& s) { s.CopyTextFrom(s.c_str() + 6, -1); }, "world"},
    {"cut to own view", [](chReferenceStringT<char>& s) { s = chConstStringT<char>(s.c_str(), 5); }, "hello"},
};
void PrintTo(const CowCase& c, std::ostream* os)
{
    *os << c.name;
}
} // namespace

class CowString : public testing::TestWithParam<CowCase>
{
};

TEST_P(CowString, WriteThroughOriginalLeavesCopy)
{
    chReferenceStringT<char> original("hello world");
    chReferenceStringT<char> copy(original);
    ASSERT_EQ(copy.c_str(), original.c_str());
    const char* pShared = copy.c_str();
    GetParam().write(original);
    EXPECT_STREQ(original.c_str(), GetParam().after);
    EXPECT_STREQ(copy.c_str(), "hello world");
    EXPECT_EQ(copy.c_str(), pShared);
    EXPECT_EQ(copy.getStringData()->m_nReferenceCount, 1);
}

TEST_P(CowString, WriteThroughCopyLeavesOriginal)
{
    chReferenceStringT<char> original("hello world");
    chReferenceStringT<char> copy;
    copy = original;
    chConstStringT<char> view(original); // a view shares the block as well
    GetParam().write(copy);
    EXPECT_STREQ(copy.c_str(), GetParam().after);
    EXPECT_STREQ(original.c_str(), "hello world");
    EXPECT_STREQ(view.c_str(), "hello world");
}

namespace
{
// Memory of one string block lent by an owner that counts the blocks given
// back to it.
struct countingOwner : chStringBlockOwner
{
    countingOwner() { pfnRelease = [](chStringBlockOwner* p) { ++static_cast<countingOwner*>(p)->nReleased; }; }
    int nReleased = 0;
    alignas(void*) char arrMemory[64];

    chReferenceStringT<char> lend(const char* lpszText)
    {
        const int n = (int)strlen(lpszText);
        auto* pData = chReferenceStringT<char>::placeOwnedBlock(arrMemory, this, n);
        memcpy(pData->data(), lpszText, (size_t)n + 1);
        pData->m_nLength = n;
        chReferenceStringT<char> s;
        s.adoptOwnedBlock(pData);
        return s;
    }
};
} // namespace

// A block in an owner's memory is never written: a writer copies the text
// out, the other holder keeps it, and the owner gets the block back once,
// with its last holder.
TEST_P(CowString, WriteLeavesAnOwnedBlock)
{
    countingOwner owner;
    ASSERT_LE(chReferenceStringT<char>::ownedBlockSize(11), (int)sizeof(owner.arrMemory));
    {
        chReferenceStringT<char> lent = owner.lend("hello world");
        chReferenceStringT<char> copy(lent);
        const char* pLent = lent.c_str();
        GetParam().write(copy);
        EXPECT_STREQ(copy.c_str(), GetParam().after);
        EXPECT_EQ(lent.c_str(), pLent);
        EXPECT_STREQ(lent.c_str(), "hello world");
        GetParam().write(lent);
        EXPECT_STREQ(lent.c_str(), GetParam().after);
        EXPECT_EQ(owner.nReleased, 1);
    }
    EXPECT_EQ(owner.nReleased, 1);
}

INSTANTIATE_TEST_SUITE_P(Writes, CowString, testing::ValuesIn(cowCases),
                         [](const testing::TestParamInfo<CowCase>& info)
                         {
                             std::string name = info.param.name;
                             for (char& c : name)
                                 if (!isalnum((unsigned char)c))
                                     c = '_';
                             return name;
                         });

// Copies of one block live and die on several threads; each thread also
// writes through its own copy. The block is freed once, by its last holder.
TEST(CowStringThreads, CopiesOnManyThreads)
{
    chReferenceStringT<char> original("shared across threads");
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(
            [original, t]
            {
                for (int i = 0; i < 2000; ++i)
                {
                    chReferenceStringT<char> copy(original);
                    chConstStringT<char> view(copy);
                    if (i % 7 == t)
                        copy += 'x';
                    EXPECT_TRUE(view == "shared across threads");
                }
            });
    }
    for (std::thread& th : threads)
        th.join();
    EXPECT_EQ(original.getStringData()->m_nReferenceCount, 1);
    EXPECT_STREQ(original.c_str(), "shared across threads");
}

// An owned block copied on several threads goes back to its owner once.
TEST(CowStringThreads, OwnedBlockOnManyThreads)
{
    countingOwner owner;
    {
        chReferenceStringT<char> lent = owner.lend("lent text");
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back(
                [lent]
                {
                    for (int i = 0; i < 2000; ++i)
                    {
                        chReferenceStringT<char> copy(lent);
                        EXPECT_TRUE(chConstStringT<char>(copy) == "lent text");
                    }
                });
        for (std::thread& th : threads)
            th.join();
        EXPECT_EQ(owner.nReleased, 0);
    }
    EXPECT_EQ(owner.nReleased, 1);
}
