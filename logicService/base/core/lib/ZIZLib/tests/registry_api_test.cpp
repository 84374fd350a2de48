// The flat registry and profile interface.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/stat.h>

#include "ZIZRegistryApi.h"
#include "ZIZRegistryHandle.h"
#include "counting_daemon.h"
#include "test_folder.h"

namespace
{
class RegistryApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        registrySetScheduler(&daemon);
        uCRegistryHelper::getInstance()->SetDaemonTask(9);
        static int s_nDocument = 0;
        strName = "api" + std::to_string(++s_nDocument) + ".ini";
    }
    void TearDown() override
    {
        uCRegistryHelper::getInstance()->SetDaemonTask(0);
        registrySetScheduler(nullptr);
    }
    countingDaemon daemon;
    std::string strName;
};
} // namespace

TEST_F(RegistryApiTest, GettersNeverCreate)
{
    const char* doc = strName.c_str();
    EXPECT_EQ(zizGetRegistryInt(doc, "s", "k", 42), 42);
    chRegSection section(doc, "s");
    {
        regAutoLock lock;
        EXPECT_EQ(section.section()->FindKeyObject("k"), nullptr);
    }
    EXPECT_TRUE(zizSetRegistryInt(doc, "s", "k", 5));
    EXPECT_EQ(daemon.nRequests, 1);
    EXPECT_FALSE(zizSetRegistryString(doc, "s", "k", "5"));
    EXPECT_EQ(daemon.nRequests, 1) << "an unchanged value requests no write";
    EXPECT_EQ(zizGetProfileInt(doc, "S", "K", 0), 5);
}

TEST_F(RegistryApiTest, BufferGettersStayInsideTheBuffer)
{
    const char* doc = strName.c_str();
    zizSetRegistryString(doc, "s", "long", "0123456789abcdefghij");
    char szBuffer[8];
    memset(szBuffer, 'x', sizeof(szBuffer));
    EXPECT_EQ(zizGetRegistryString(doc, "s", "long", szBuffer, sizeof(szBuffer), ""), 1);
    EXPECT_STREQ(szBuffer, "0123456");
    EXPECT_EQ(zizGetRegistryString(doc, "s", "none", szBuffer, sizeof(szBuffer), ""), 1);
    EXPECT_STREQ(szBuffer, "");
    char szOne[1] = {'x'};
    zizGetRegistryString(doc, "s", "long", szOne, 1, "");
    EXPECT_EQ(szOne[0], 0);

    _HREGISTRY_* h = registryOpen(doc, "s");
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(registryGetString(h, "long", szBuffer, 4, "d"), 1);
    EXPECT_STREQ(szBuffer, "012");
    _HINIFILE_* hDoc = profileOpen(doc);
    EXPECT_TRUE(profileGetString(hDoc, "s", "missing", szBuffer, sizeof(szBuffer), "default!"));
    EXPECT_STREQ(szBuffer, "default");
}

TEST_F(RegistryApiTest, ZeroHandlesNameNothing)
{
    char szBuffer[8];
    EXPECT_EQ(registryGetInt(nullptr, "k", 3), 3);
    EXPECT_FALSE(registrySetInt(nullptr, "k", 3));
    EXPECT_EQ(registryGetString(nullptr, "k", szBuffer, sizeof(szBuffer), "d"), 1);
    EXPECT_STREQ(szBuffer, "d");
    EXPECT_EQ(profileGetInt(nullptr, "s", "k", 4), 4);
    _HREGISTRY_* h = registryOpen(strName.c_str(), "s");
    EXPECT_TRUE(registrySetFloat(h, "f", 2.5));
    EXPECT_DOUBLE_EQ(registryGetFloat(h, "f", 0), 2.5);
}

TEST(RegistryProfile, ReadsAFileByPathWithItsRepair)
{
    testFolder dir;
    const std::string path = dir / "p.ini";
    testFolder::writeAll(path + ".new", "[s]\nk = 0x20\nt = text\n");
    EXPECT_EQ(zizGetProfileInt(chConstStringT<char>(path.c_str()), "s", "k", 0), 32);
    EXPECT_EQ(std::string(zizGetProfileString(chConstStringT<char>(path.c_str()), "s", "t", "d").c_str()), "text");
    EXPECT_EQ(zizGetProfileInt(chConstStringT<char>((dir / "none.ini").c_str()), "s", "k", 7), 7);
}
