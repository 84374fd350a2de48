// Wildcard filters and the folder walk (in a private temporary folder).
#include <gtest/gtest.h>

#include "test_table.h"

#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZIZFileFilter.h"
#include "test_folder.h"

TEST(FileFilter, AcceptAndDenyTable)
{
    struct
    {
        const char* filter;
        const char* name;
        bool accept;
        bool deny;
    } cases[] = {
        {"", "anything", true, false},
        {"*.ini", "a.ini", true, false},
        {"*.ini", "B.INI", true, false},
        {"*.ini", "a.ini.bak", false, false},
        {"*.ini", "aXini", false, false},
        {"*;-*.tmp", "x.tmp", true, true},
        {"*;-*.tmp", "x.txt", true, false},
        {"-tmp", "TMP", true, true},
        {"file?.txt", "file1.txt", true, false},
        {"file?.txt", "file10.txt", false, false},
        {"+a*", "abc", true, false},
        {"a*", "abc", true, false},
        {"+a*", "bac", false, false},
        {"f(1)[2]{3}^$+-.txt", "F(1)[2]{3}^$+-.TXT", true, false},
        {"a;;b;", "b", true, false},
        {"a;;b;", "c", false, false},
        {"-", "x", true, false},
        // A backslash is a byte like any other, not an expression escape.
        {"a\\d", "a\\d", true, false},
        {"a\\d", "a1", false, false},
        {"*?", "", false, false},
        {"**x*", "abxcd", true, false},
        // Many stars against a long name that almost matches: decided after
        // a few thousand steps, not after billions of backtracking ones.
        {"*a*a*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false, false},
        {"*a*a*a*a*a*a*b;-*a*a*a*a*a*a*c", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", true, false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        chFileFilter filter(c.filter);
        EXPECT_EQ(filter.IsAcceptFileName(c.name), c.accept) << c.filter << " / " << c.name;
        EXPECT_EQ(filter.IsDenyFileName(c.name), c.deny) << c.filter << " / " << c.name;
    }
}

TEST(FileFilter, ConversionText)
{
    EXPECT_EQ(fileExpress2REText("*.i?i"), chConstStringT<char>(".*\\.i.i"));
    EXPECT_EQ(fileExpress2REText("a(b)"), chConstStringT<char>("a\\(b\\)"));
    EXPECT_EQ(fileExpress2REText("a\\d"), chConstStringT<char>("a\\d")); // copied unchanged
}

namespace
{
void touch(const std::string& path)
{
    int fd = open(path.c_str(), O_CREAT | O_WRONLY, 0600);
    ASSERT_GE(fd, 0) << path;
    close(fd);
}

std::vector<std::string> found(chFileNameList& list, const std::string& root)
{
    std::vector<std::string> out;
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        const auto& item = it;
        std::string s((*item).c_str());
        out.push_back(s.compare(0, root.size(), root) == 0 ? s.substr(root.size()) : s);
    }
    return out;
}
} // namespace

TEST(FileSearch, RecursiveSortedDeniedFoldersAndLinkCycle)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    ASSERT_EQ(mkdir((dir / "a").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "Tmp").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((dir / "a/deep").c_str(), 0700), 0);
    touch(dir / "a-b");
    touch(dir / "a/x.ini");
    touch(dir / "a/deep/y.INI");
    touch(dir / "Tmp/z.ini");
    touch(dir / "c.ini");
    touch(dir / "c.ini.bak");
    // A link back to the top and a link to a file.
    ASSERT_EQ(symlink(dir.path().c_str(), (dir / "a/loop").c_str()), 0);
    ASSERT_EQ(symlink((dir / "c.ini").c_str(), (dir / "link.ini").c_str()), 0);

    chFileNameList list;
    list.push_back("/0-kept");
    ASSERT_TRUE(zizFindFile((dir.path() + "/").c_str(), "*.ini;a-b;-tmp", list, true));
    const std::vector<std::string> expected = {"/a-b", "/a/deep/y.INI", "/a/x.ini", "/c.ini", "/link.ini"};
    std::vector<std::string> got = found(list, dir.path());
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[0], "/0-kept"); // the list is added to, not cleared
    EXPECT_EQ(std::vector<std::string>(got.begin() + 1, got.end()), expected);

    chFileNameList flat;
    ASSERT_TRUE(zizFindFile(dir.path().c_str(), "*", flat, false));
    EXPECT_EQ(found(flat, dir.path()),
              (std::vector<std::string>{"/a-b", "/c.ini", "/c.ini.bak", "/link.ini"}));
}

TEST(FileSearch, MissingFolderLeavesListAlone)
{
    testFolder dir;
    chFileNameList list;
    list.push_back("x");
    EXPECT_FALSE(zizFindFile((dir / "missing").c_str(), "*", list, true));
    EXPECT_EQ(list.size(), 1);
}
