// The settings and network entry points of the user interface.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include "LogicSettingsInterface.h"
#include "ZIZRegistryApi.h"
#include "diagnose_env.h"

namespace
{
const bool g_bRootReady = !testRoot().empty();
} // namespace

TEST(SettingsInterface, ValuesRoundTripAndMissingOnesGiveTheDefault)
{
    ASSERT_TRUE(g_bRootReady);
    EXPECT_EQ(getIntConfig("user.ini", "ui", "missing", 7), 7);
    EXPECT_EQ(getStringConfig("user.ini", "ui", "missing", "dflt"), "dflt");
    EXPECT_TRUE(setIntConfig("user.ini", "ui", "volume", 42));
    EXPECT_EQ(getIntConfig("user.ini", "UI", "Volume", 0), 42) << "names compare ignoring case";
    EXPECT_TRUE(setStringConfig("user.ini", "ui", "name", std::string(3000, 'n').c_str()));
    EXPECT_EQ(getStringConfig("user.ini", "ui", "name", ""), std::string(3000, 'n')) << "no length limit";
    EXPECT_FALSE(setIntConfig("user.ini", "ui", "volume", 42)) << "an unchanged value reports no change";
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
