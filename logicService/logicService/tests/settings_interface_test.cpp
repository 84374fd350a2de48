// The settings and network entry points of the user interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "LogicSettingsInterface.h"
#include "ZIZRegistryApi.h"
#include "diagnose_env.h"
#include "test_root_ready.h"


// The registry keeps every document of the process and has no way to drop a
// key: each test gets a document of its own, so its keys start missing.
class SettingsValues : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRootReady);
        static int s_nDocuments = 0;
        strDocument = "settings-values-" + std::to_string(++s_nDocuments) + ".ini";
    }
    const char* document() const { return strDocument.c_str(); }

    std::string strDocument;
};

TEST_F(SettingsValues, RoundTripAndMissingOnesGiveTheDefault)
{
    EXPECT_EQ(getIntConfig(document(), "ui", "missing", 7), 7);
    EXPECT_EQ(getStringConfig(document(), "ui", "missing", "dflt"), "dflt");
    EXPECT_TRUE(setIntConfig(document(), "ui", "volume", 42));
    EXPECT_EQ(getIntConfig(document(), "UI", "Volume", 0), 42) << "names compare ignoring case";
    EXPECT_TRUE(setStringConfig(document(), "ui", "name", std::string(3000, 'n').c_str()));
    EXPECT_EQ(getStringConfig(document(), "ui", "name", ""), std::string(3000, 'n')) << "no length limit";
    EXPECT_FALSE(setIntConfig(document(), "ui", "volume", 42)) << "an unchanged value reports no change";
    EXPECT_EQ(getStringConfig(nullptr, nullptr, nullptr, nullptr), "");
}

TEST(SettingsInterface, ChosenAdapterIsTheOneHoldingTheAddress)
{
    ASSERT_TRUE(g_bRootReady);
    setCurrentUseIP("127.0.0.1");
    EXPECT_EQ(getStringConfig("network.ini", "netAdapter", "netAdapterName", "(none)"), "lo");
    setCurrentUseIP("203.0.113.9"); // no adapter holds it
    EXPECT_EQ(getStringConfig("network.ini", "netAdapter", "netAdapterName", "(none)"), "");
    for (const std::string& strAddress : getNetIPList())
    {
        in_addr addr;
        EXPECT_EQ(inet_pton(AF_INET, strAddress.c_str(), &addr), 1) << strAddress;
    }
}

TEST(SettingsInterface, LogReportsAreTheArchive)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    EXPECT_EQ(generateLogReports(), world.archive());
}
