// Dotted keys: how they split, and reads and writes through the registry.
#include <gtest/gtest.h>

#include "test_folder.h"

#include <stdlib.h>
#include <string>
#include <sys/stat.h>

#include "ZIZRegistryHandle.h"
#include "counting_daemon.h"
#include "cfgInterface.h"

namespace
{
const bool g_bRootReady = !testRoot().empty();
} // namespace

TEST(CfgKeys, SplitTable)
{
    struct
    {
        const char* key;
        const char* file;
        const char* section;
        const char* name;
    } cases[] = {
        {"sip.fecc.enable", "sip.ini", "fecc", "enable"},
        {"sip.min_udp_port", "default.ini", "sip", "min_udp_port"},
        {"account.1.sip_server.1.port", "account.ini", "1", "sip_server.1.port"},
        {"account_h323.gk_server.1.address", "account_h323.ini", "gk_server", "1.address"},
        {"account_h323.enable", "default.ini", "account_h323", "enable"},
        {"word", "default.ini", "default", "word"},
        {"..sip.fecc.enable", "sip.ini", "fecc", "enable"},
        {"sip.fecc.enable..", "sip.ini", "fecc", "enable"},
        {"a..b", "default.ini", "default", "a"},
    };
    for (const auto& c : cases)
    {
        cfgRegistryWords words = fetchRegistryWords(chConstStringT<char>(c.key));
        EXPECT_STREQ(words.strFile.c_str(), c.file) << c.key;
        EXPECT_STREQ(words.strSection.c_str(), c.section) << c.key;
        EXPECT_STREQ(words.strKey.c_str(), c.name) << c.key;
    }
}

TEST(CfgKeysDeath, MalformedKeys)
{
    EXPECT_DEATH(fetchRegistryWords(chConstStringT<char>("...")), "resultFile.first.empty");
    EXPECT_DEATH(fetchRegistryWords(chConstStringT<char>("a.b...")), "key.empty");
    int n;
    EXPECT_DEATH(cfg_get_int(nullptr, "", &n, 0), "textEMPTY");
}

TEST(CfgInterface, ReadsAndWritesThroughTheRegistry)
{
    ASSERT_TRUE(g_bRootReady);
    countingDaemon daemon;
    registrySetScheduler(&daemon);
    uCRegistryHelper::getInstance()->SetDaemonTask(3);

    char szBuffer[32];
    EXPECT_EQ(cfg_get_string(nullptr, "sip.nat_stun.server", szBuffer, sizeof(szBuffer), "dflt"), 0);
    EXPECT_STREQ(szBuffer, "dflt");
    EXPECT_EQ(cfg_set_string(nullptr, "sip.nat_stun.server", "0123456789012345678901234567890123456789"), 0);
    EXPECT_EQ(daemon.nRequests, 1);
    EXPECT_EQ(cfg_get_string(nullptr, "sip.nat_stun.server", szBuffer, sizeof(szBuffer), ""), 0);
    EXPECT_EQ(std::string(szBuffer), "0123456789012345678901234567890");
    EXPECT_EQ(cfg_get_string(nullptr, "sip.nat_stun.server", szBuffer, 1, ""), 0);
    EXPECT_STREQ(szBuffer, "");

    int n = -1;
    EXPECT_EQ(cfg_set_string(nullptr, "sip.port", "5061"), 0);
    EXPECT_EQ(cfg_get_int(nullptr, "sip.port", &n, 0), 0);
    EXPECT_EQ(n, 5061);
    const int nBefore = daemon.nRequests;
    EXPECT_EQ(cfg_set_int(nullptr, "sip.port", 5061), 0);
    EXPECT_EQ(daemon.nRequests, nBefore) << "an unchanged value schedules no write";
    EXPECT_EQ(cfg_get_int(nullptr, "absent.key", &n, 77), 0);
    EXPECT_EQ(n, 77);

    uCRegistryHelper::getInstance()->SetDaemonTask(0);
    registrySetScheduler(nullptr);
}

TEST(SysInterface, QueriesAndCopies)
{
    sys_ip_addr ip;
    memset(&ip, 0x5a, sizeof(ip));
    EXPECT_EQ(sys_get_DNS(0, 0, 0, &ip), -1);
    EXPECT_EQ(ip.ipv4.s_addr, 0x5a5a5a5au);
    char szOut[8];
    sys_replace_wildcards("abcdefghij", 0, szOut, 5);
    EXPECT_STREQ(szOut, "abcde");
    EXPECT_EQ(check_debugger(), 0) << "the tests do not run under a debugger";
    EXPECT_EQ(log_syslog(4, "line", 4), 0);
}
