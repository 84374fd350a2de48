// Path texts, folders, the folder lister and the file key.
#include <gtest/gtest.h>

#include "test_table.h"

#include <fcntl.h>
#include <set>
#include <sys/ipc.h>
#include <sys/stat.h>
#include <unistd.h>

#include "ZIZFile.h"
#include "test_folder.h"
#include "zizlib_test_util.h"


TEST(PathText, Tidy)
{
    const char* cases[][2] = {
        {"/", "/"},
        {"/a/..", "/"},
        {"/a/b/", "/a/b"},
        {"/a/./b/../c/", "/a/c"},
        {"//x//y", "/x/y"},
        {"/../a", "/a"},
        {"/a/b/../../..", "/"},
        {"/.hidden/./x", "/.hidden/x"},
        {"/a/...", "/a/..."},
        {"/a/b/c/../../d", "/a/d"},
    };
    for (auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(str(pathTidy(chConstStringT<char>(c[0]))), c[1]) << c[0];
    }
}

TEST(PathText, AppendAndParts)
{
    const char* appendCases[][3] = {
        {"/a/", "/b", "/a/b"}, {"/a", "", "/a/"}, {"", "x", "/x"}, {"/a//", "//b/c", "/a/b/c"}};
    for (auto& c : appendCases)
    {
        TABLE_ROW_TRACE(appendCases, c);
        EXPECT_EQ(str(pathAppend(chConstStringT<char>(c[0]), chConstStringT<char>(c[1]))), c[2])
            << c[0] << "+" << c[1];
    }

    struct Case
    {
        const char* lpszPath;
        const char* lpszFirst;
        const char* lpszLast;
        const char* lpszRemoveLast;
        const char* lpszFileName;
        const char* lpszExtension;
    };
    const Case cases[] = {
        {"/a/b", "a", "b", "/a", "b", ""},
        {"/a/b/", "a", "b", "/a", "", ""},
        {"/a", "a", "a", "", "a", ""},
        {"/a//b", "a", "b", "/a/", "b", ""},
        {"b.txt", "b.txt", "b.txt", "", "b.txt", ".txt"},
        {"/a/b.tar.gz", "a", "b.tar.gz", "/a", "b.tar.gz", ".gz"},
        {"/a/.profile", "a", ".profile", "/a", ".profile", ".profile"},
        {"/a.d/b", "a.d", "b", "/a.d", "b", ""},
        {"/", "", "", "", "", ""},
        {"", "", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const chConstStringT<char> path(c.lpszPath);
        EXPECT_EQ(str(pathGetFirstPart(path)), c.lpszFirst) << c.lpszPath;
        EXPECT_EQ(str(pathGetLastPart(path)), c.lpszLast) << c.lpszPath;
        EXPECT_EQ(str(pathRemoveLastPart(path)), c.lpszRemoveLast) << c.lpszPath;
        EXPECT_EQ(str(pathGetFileName(path)), c.lpszFileName) << c.lpszPath;
        EXPECT_EQ(str(pathGetFileExtension(path)), c.lpszExtension) << c.lpszPath;
    }
}

TEST(PathText, ReplaceAndAbsolute)
{
    EXPECT_EQ(str(pathReplaceFileName(chConstStringT<char>("/a/b.txt"), chConstStringT<char>("c.ini"))),
              "/a/c.ini");
    EXPECT_EQ(str(pathReplaceFileName(chConstStringT<char>("b.txt"), chConstStringT<char>("c.ini"))),
              "c.ini");
    EXPECT_EQ(str(pathReplaceExtern(chConstStringT<char>("/a/b.txt"), chConstStringT<char>(".ini"))),
              "/a/b.ini");
    EXPECT_EQ(str(pathReplaceExtern(chConstStringT<char>("/a.d/b"), chConstStringT<char>(".ini"))),
              "/a.d/b.ini");

    EXPECT_EQ(str(pathGetAbsolutePath(chConstStringT<char>("/x/../y"), chConstStringT<char>("/base"))), "/y");
    EXPECT_EQ(str(pathGetAbsolutePath(chConstStringT<char>("c/./d"), chConstStringT<char>("/base/"))),
              "/base/c/d");
    // Relative to the running program's folder when no base is given.
    const chReferenceStringT<char> strExe = zizGetExeFileName();
    ASSERT_FALSE(strExe.empty());
    const std::string strExpected = str(pathRemoveLastPart(strExe)) + "/f";
    EXPECT_EQ(str(pathGetAbsolutePath(chConstStringT<char>("f"), chConstStringT<char>())), strExpected);
    // The drive-letter form has no meaning here: an empty result, no stop.
    EXPECT_TRUE(pathGetAbsolutePath(chConstStringT<char>("C:x"), chConstStringT<char>("/b")).empty());
    EXPECT_TRUE(pathGetRelativePath("a", "/b").empty());
}

TEST(PathFolders, SpecialFolders)
{
    EXPECT_STREQ(zizGetTempDirectory().c_str(), "/tmp");
    const char* lpszHome = getenv("HOME");
    EXPECT_STREQ(zizGetHomeDirectory().c_str(), lpszHome != NULL ? lpszHome : "");
    char szCwd[4096];
    ASSERT_NE(getcwd(szCwd, sizeof(szCwd)), nullptr);
    if (strlen(szCwd) < 256)
    {
        EXPECT_STREQ(zizGetCurrentDirectory().c_str(), szCwd);
    }
}

TEST(PathFolders, CreateStatAndRemove)
{
    testFolder dir;
    const std::string strDeep = dir / "x/y/z/";
    EXPECT_TRUE(pathCreateDirectory(view(strDeep)));
    EXPECT_EQ(pathStat(view(dir / "x/y")) & 0xF000, 0x4000);
    EXPECT_TRUE(pathCreateDirectory(view(dir / "x/y/z"))); // already there
    EXPECT_FALSE(pathMkdir(view(dir / "x")));
    // Folders are private to the user, whatever the process's mask allows.
    const mode_t nOldMask = umask(0);
    EXPECT_TRUE(pathMkdir(view(dir / "private")));
    umask(nOldMask);
    EXPECT_EQ(pathStat(view(dir / "private")) & 0777, 0700);

    testFolder::writeAll(dir / "x/f1", "12345");
    testFolder::writeAll(dir / "x/y/f2", "");
    EXPECT_EQ(pathFileSize(view(dir / "x/f1")), 5);
    EXPECT_EQ(pathFileSize(view(dir / "none")), -1);
    EXPECT_EQ(pathStat(view(dir / "none")), 0);
    EXPECT_TRUE(pathFileExist(view(dir / "x/y/f2")));
    EXPECT_FALSE(pathRemoveFile(view(dir / "x/y"))); // a folder is not a file

    EXPECT_TRUE(pathRenameFile(view(dir / "x/f1"), view(dir / "x/f3")));
    EXPECT_FALSE(pathFileExist(view(dir / "x/f1")));

    // A link inside the tree is removed as a link, never its target's contents.
    const std::string strOutside = dir / "outside";
    ASSERT_TRUE(pathMkdir(view(strOutside)));
    testFolder::writeAll(strOutside + "/keep", "k");
    ASSERT_EQ(symlink(strOutside.c_str(), (dir / "x/y/link").c_str()), 0);

    EXPECT_TRUE(pathRemoveDirectory(view(dir / "x")));
    EXPECT_FALSE(pathFileExist(view(dir / "x")));
    EXPECT_TRUE(pathFileExist(view(strOutside + "/keep")));
    EXPECT_TRUE(pathRemoveDirectory(view(dir / "missing")));
    EXPECT_TRUE(pathRemoveEmptyDirectory(view(strOutside + "/keep")));
}

TEST(PathFolders, WalkerListsEntriesWithoutDots)
{
    testFolder dir;
    testFolder::writeAll(dir / "a", "");
    testFolder::writeAll(dir / "b", "");
    chPathWalker walker(view(dir.path()));
    std::set<std::string> names;
    chReferenceStringT<char> strName;
    while (walker.ReadFileName(strName))
        names.insert(strName.c_str());
    EXPECT_EQ(names, (std::set<std::string>{"a", "b"}));
    walker.ClosePath();
    EXPECT_FALSE(walker.ReadFileName(strName));

    chPathWalker closed{chConstStringT<char>()};
    EXPECT_FALSE(closed.ReadFileName(strName));
    EXPECT_FALSE(closed.OpenPath(view(dir / "missing")));
}

TEST(FileKey, CreatesPrivateKeyFileAndKeepsItsKey)
{
    const std::string strName = uniqueTestName("key1");
    const std::string strPath = "/tmp/ziz_" + strName;
    unlink(strPath.c_str());

    xFileKey key;
    EXPECT_EQ(key.OpenFileKey(view(strName), 1, false), -1);
    EXPECT_NE(access(strPath.c_str(), F_OK), 0);

    const int nKey = key.OpenFileKey(view(strName), 1, true);
    EXPECT_NE(nKey, -1);
    EXPECT_EQ(nKey, (int)ftok(strPath.c_str(), 1));
    struct stat st;
    ASSERT_EQ(lstat(strPath.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(key.OpenFileKey(view(strName), 1, true), nKey);
    xFileKey other;
    EXPECT_EQ(other.OpenFileKey(view(strName), 1, false), nKey);
    other.CloseFileKey();
    EXPECT_EQ(other.DestroyFileKey(), 1); // closed: no path
    EXPECT_EQ(key.DestroyFileKey(), 0);
    EXPECT_NE(access(strPath.c_str(), F_OK), 0);
    EXPECT_EQ(key.DestroyFileKey(), 1);
}

TEST(FileKey, RefusesSeparatorsLinksAndOtherFiles)
{
    xFileKey key;
    EXPECT_EQ(key.OpenFileKey(chConstStringT<char>("../etc/x"), 1, true), -1);
    EXPECT_EQ(key.OpenFileKey(chConstStringT<char>("a\\b"), 1, true), -1);
    EXPECT_EQ(key.DestroyFileKey(), 1);

    testFolder dir;
    const std::string strTarget = dir / "target";
    testFolder::writeAll(strTarget, "");

    // A link planted under the key name is never followed, nor removed later.
    const std::string strLinkName = uniqueTestName("link");
    const std::string strLink = "/tmp/ziz_" + strLinkName;
    unlink(strLink.c_str());
    ASSERT_EQ(symlink(strTarget.c_str(), strLink.c_str()), 0);
    EXPECT_EQ(key.OpenFileKey(view(strLinkName), 1, true), -1);
    EXPECT_EQ(key.DestroyFileKey(), 1);
    struct stat st;
    EXPECT_EQ(lstat(strLink.c_str(), &st), 0);
    unlink(strLink.c_str());

    // A fifo or a folder under the key name is refused without waiting.
    const std::string strFifoName = uniqueTestName("fifo");
    const std::string strFifo = "/tmp/ziz_" + strFifoName;
    unlink(strFifo.c_str());
    ASSERT_EQ(mkfifo(strFifo.c_str(), 0600), 0);
    EXPECT_EQ(key.OpenFileKey(view(strFifoName), 1, true), -1);
    unlink(strFifo.c_str());
    const std::string strDirName = uniqueTestName("dir");
    const std::string strDir = "/tmp/ziz_" + strDirName;
    ASSERT_EQ(mkdir(strDir.c_str(), 0700), 0);
    EXPECT_EQ(key.OpenFileKey(view(strDirName), 1, true), -1);
    rmdir(strDir.c_str());
}
