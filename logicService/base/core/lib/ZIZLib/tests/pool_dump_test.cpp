// An exhausted pool writes its cell map (offsets, sizes, free or used) to
// "<folder>/<pid>-<page>.data.dump", created 0600, and never the contents of
// its cells, which hold settings and passwords. The folder comes from the
// installed hook: "<app root>/log" unless something else is installed.
#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "_chAlloc.h"
#include "_chMisc.h"

namespace
{
struct SmallPool
{
    basePoolAlloc pool;
    alignas(16) unsigned char block[512];
};

const char kSecret[] = "hunter2-password";

// The death test's child runs this test again from the start: both must use
// the same folder, so the parent leaves its name in the environment.
std::string dumpRoot()
{
    if (const char* p = getenv("ZIZ_POOL_DUMP_TEST_ROOT"))
    {
        // An earlier test of this run may have removed it.
        const std::string strRoot = p;
        mkdir(strRoot.c_str(), 0700);
        mkdir((strRoot + "/log").c_str(), 0700);
        return strRoot;
    }
    char szTemplate[] = "/tmp/pooldumpXXXXXX";
    const char* p = mkdtemp(szTemplate);
    EXPECT_NE(p, nullptr);
    std::string strRoot = p ? p : "/tmp";
    mkdir((strRoot + "/log").c_str(), 0700);
    setenv("ZIZ_POOL_DUMP_TEST_ROOT", strRoot.c_str(), 1);
    return strRoot;
}

void exhaustPool()
{
    std::unique_ptr<SmallPool> p(new SmallPool);
    p->pool.init_pool(p->block, sizeof(p->block));
    char* a = static_cast<char*>(p->pool.alloc(40));
    char* b = static_cast<char*>(p->pool.alloc(100));
    strcpy(a, kSecret);
    strcpy(b, kSecret);
    p->pool.free(a);
    p->pool.alloc(1000);
}

void exhaust(const std::string& strRoot)
{
    setenv("APP_ROOT", strRoot.c_str(), 1);
    exhaustPool();
}

// The one dump file in a folder, or "" when there is none.
std::string dumpFileIn(const std::string& strFolder)
{
    std::string strFile;
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return strFile;
    while (dirent* pEntry = readdir(pDir))
    {
        std::string strName = pEntry->d_name;
        if (strName.size() > 10 && strName.compare(strName.size() - 10, 10, ".data.dump") == 0)
            strFile = strFolder + "/" + strName;
    }
    closedir(pDir);
    return strFile;
}

const char* hookFolder()
{
    return getenv("ZIZ_POOL_DUMP_TEST_HOOK");
}

const char* noFolder()
{
    return nullptr;
}

void exhaustInto(const std::string& strFolder)
{
    setenv("ZIZ_POOL_DUMP_TEST_HOOK", strFolder.c_str(), 1);
    chSetPoolDumpFolder(&hookFolder);
    exhaustPool();
}

void exhaustWithoutFolder()
{
    chSetPoolDumpFolder(&noFolder);
    exhaustPool();
}

void removeFolder(const std::string& strFolder)
{
    for (std::string strFile = dumpFileIn(strFolder); !strFile.empty(); strFile = dumpFileIn(strFolder))
        unlink(strFile.c_str());
    rmdir(strFolder.c_str());
}
} // namespace

TEST(PoolDump, ExhaustionWritesTheCellMapOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string strRoot = dumpRoot();
    EXPECT_DEATH(exhaust(strRoot), "Fail to alloc 1000 bytes");

    const std::string strFile = dumpFileIn(strRoot + "/log");
    ASSERT_FALSE(strFile.empty()) << "no dump file written";

    struct stat st;
    ASSERT_EQ(stat(strFile.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    std::ifstream in(strFile);
    std::stringstream text;
    text << in.rdbuf();
    const std::string strDump = text.str();
    EXPECT_EQ(strDump.find("hunter2"), std::string::npos) << "cell contents must not be written";
    EXPECT_NE(strDump.find("offset size state\n0 40 free\n48 104 used\n160 344 free\n"), std::string::npos)
        << strDump;

    removeFolder(strRoot + "/log");
    rmdir(strRoot.c_str());
}

// A root too long for the 256-character file name: the dump is skipped and
// the report still ends the process.
TEST(PoolDump, RootTooLongForTheNameSkipsTheDump)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(exhaust("/tmp/" + std::string(300, 'r')), "Fail to alloc 1000 bytes");
}

// The allocator names no folder itself: the map goes exactly where the
// installed hook says, not under the application root.
TEST(PoolDump, TheMapIsWrittenIntoTheInstalledFolder)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string strRoot = dumpRoot();
    const std::string strHook = strRoot + "/hooked";
    mkdir(strHook.c_str(), 0700);
    EXPECT_DEATH(exhaustInto(strHook), "Fail to alloc 1000 bytes");

    EXPECT_FALSE(dumpFileIn(strHook).empty()) << "no dump in the installed folder";
    EXPECT_TRUE(dumpFileIn(strRoot + "/log").empty()) << "dump written under the application root";
    removeFolder(strHook);
    removeFolder(strRoot + "/log");
    rmdir(strRoot.c_str());
}

// A hook that gives no folder: nothing is written, the report still ends the
// process.
TEST(PoolDump, NoFolderFromTheHookSkipsTheDump)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string strRoot = dumpRoot();
    setenv("APP_ROOT", strRoot.c_str(), 1);
    EXPECT_DEATH(exhaustWithoutFolder(), "Fail to alloc 1000 bytes");
    EXPECT_TRUE(dumpFileIn(strRoot + "/log").empty());
    removeFolder(strRoot + "/log");
    rmdir(strRoot.c_str());
}

// This program links the misc layer, which installs "<app root>/log" before
// main runs.
TEST(PoolDump, TheMiscLayerInstallsTheLogFolderOfTheRoot)
{
    const chPoolDumpFolderFn pfnFolder = chGetPoolDumpFolder();
    ASSERT_NE(pfnFolder, nullptr);
    ASSERT_NE(pfnFolder(), nullptr);
    EXPECT_EQ(std::string(pfnFolder()), std::string(appRootPath().c_str()) + "/log");
}
