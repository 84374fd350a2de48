// An exhausted pool writes its cell map (offsets, sizes, free or used) to
// "<app root>/log/<pid>-<page>.data.dump", created 0600, and never the
// contents of its cells, which hold settings and passwords.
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
        return p;
    char szTemplate[] = "/tmp/pooldumpXXXXXX";
    const char* p = mkdtemp(szTemplate);
    EXPECT_NE(p, nullptr);
    std::string strRoot = p ? p : "/tmp";
    mkdir((strRoot + "/log").c_str(), 0700);
    setenv("ZIZ_POOL_DUMP_TEST_ROOT", strRoot.c_str(), 1);
    return strRoot;
}

void exhaust(const std::string& strRoot)
{
    setenv("APP_ROOT", strRoot.c_str(), 1);
    std::unique_ptr<SmallPool> p(new SmallPool);
    p->pool.init_pool(p->block, sizeof(p->block));
    char* a = static_cast<char*>(p->pool.alloc(40));
    char* b = static_cast<char*>(p->pool.alloc(100));
    strcpy(a, kSecret);
    strcpy(b, kSecret);
    p->pool.free(a);
    p->pool.alloc(1000);
}
} // namespace

TEST(PoolDump, ExhaustionWritesTheCellMapOnly)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string strRoot = dumpRoot();
    EXPECT_DEATH(exhaust(strRoot), "Fail to alloc 1000 bytes");

    std::string strFile;
    DIR* pDir = opendir((strRoot + "/log").c_str());
    ASSERT_NE(pDir, nullptr);
    while (dirent* pEntry = readdir(pDir))
    {
        std::string strName = pEntry->d_name;
        if (strName.size() > 10 && strName.compare(strName.size() - 10, 10, ".data.dump") == 0)
            strFile = strRoot + "/log/" + strName;
    }
    closedir(pDir);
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

    unlink(strFile.c_str());
    rmdir((strRoot + "/log").c_str());
    rmdir(strRoot.c_str());
}

// A root too long for the 256-character file name: the dump is skipped and
// the report still ends the process.
TEST(PoolDump, RootTooLongForTheNameSkipsTheDump)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(exhaust("/tmp/" + std::string(300, 'r')), "Fail to alloc 1000 bytes");
}
