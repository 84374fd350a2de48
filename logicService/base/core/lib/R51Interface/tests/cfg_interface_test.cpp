// Dotted keys: how they split, and reads and writes through the registry.
#include <gtest/gtest.h>

#include "test_table.h"

#include "test_folder.h"

#include <stdio.h>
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
        TABLE_ROW_TRACE(cases, c);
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

    // A section of this run's own: a repeated run finds the key unset again.
    static int s_nRun = 0;
    const std::string strKey = "sip.nat_stun" + std::to_string(++s_nRun) + ".server";
    const char* lpszKey = strKey.c_str();
    char szBuffer[32];
    EXPECT_EQ(cfg_get_string(nullptr, lpszKey, szBuffer, sizeof(szBuffer), "dflt"), 0);
    EXPECT_STREQ(szBuffer, "dflt");
    EXPECT_EQ(cfg_set_string(nullptr, lpszKey, "0123456789012345678901234567890123456789"), 0);
    EXPECT_EQ(daemon.nRequests, 1);
    EXPECT_EQ(cfg_get_string(nullptr, lpszKey, szBuffer, sizeof(szBuffer), ""), 0);
    EXPECT_EQ(std::string(szBuffer), "0123456789012345678901234567890");
    EXPECT_EQ(cfg_get_string(nullptr, lpszKey, szBuffer, 1, ""), 0);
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

// Every password key reaches its file enciphered, whoever set it and
// whether or not the file marked it as a password before; a plain line of
// the same name left in the file is replaced.
TEST(CfgInterface, PasswordKeysNeverReachTheFileInTheClear)
{
    ASSERT_TRUE(g_bRootReady);
    const std::string strConfig = testRoot() + "/config/";
    // A document of this run's own holds the old plain line: a repeated run
    // starts from a file the registry has not loaded yet.
    static int s_nRun = 0;
    const std::string strAcc = "acc" + std::to_string(++s_nRun);
    const std::string strAccKey = strAcc + ".acc.sip_password", strAccFile = strAcc + ".ini";
    struct
    {
        const char* lpszKey;
        const char* lpszFile;
        const char* lpszLine; // the key's line in the file
    } cases[] = {
        {strAccKey.c_str(), strAccFile.c_str(), ":1 sip_password = "},
        {"account.1.sip_password", "account.ini", ":1 sip_password = "},
        {"account_h323.gk_password", "default.ini", ":1 gk_password = "},
        {"sip.nat_turn.password", "sip.ini", ":1 password = "},
        {"cloud.account.Password", "cloud.ini", ":1 Password = "},
    };
    // An old plain line that the first write must take away.
    {
        FILE* pFile = fopen((strConfig + strAccFile).c_str(), "w");
        ASSERT_NE(pFile, nullptr);
        fputs("[acc]\nsip_password = OldPlainSecret\nuser = u\n", pFile);
        fclose(pFile);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lpszKey);
        const std::string strSecret = std::string("Secret-") + c.lpszKey;
        ASSERT_EQ(cfg_set_string(nullptr, c.lpszKey, strSecret.c_str()), 0);
        uCRegistryHelper::getInstance()->SaveDocuments();
        FILE* pFile = fopen((strConfig + c.lpszFile).c_str(), "r");
        ASSERT_NE(pFile, nullptr);
        std::string strFile;
        char szLine[512];
        while (fgets(szLine, sizeof(szLine), pFile) != nullptr)
            strFile += szLine;
        fclose(pFile);
        EXPECT_EQ(strFile.find("Secret"), std::string::npos) << strFile;
        EXPECT_NE(strFile.find(c.lpszLine), std::string::npos) << strFile;
        char szBuffer[128];
        ASSERT_EQ(cfg_get_string(nullptr, c.lpszKey, szBuffer, sizeof(szBuffer), ""), 0);
        EXPECT_EQ(std::string(szBuffer), strSecret);
    }
    EXPECT_FALSE(regIsPasswordKeyName(chConstStringT<char>("password_hint")));
    EXPECT_TRUE(regIsPasswordKeyName(chConstStringT<char>("PASSWORD")));
}

// (The network queries are tested beside the network service.)
TEST(SysInterface, Copies)
{
    char szOut[8];
    sys_replace_wildcards("abcdefghij", 0, szOut, 5);
    EXPECT_STREQ(szOut, "abcde");
    EXPECT_EQ(check_debugger(), 0) << "the tests do not run under a debugger";
    EXPECT_EQ(log_syslog(4, "line", 4), 0);
    // A length that takes in the terminating zero is a line, not a stop.
    EXPECT_EQ(log_syslog(4, "line", 5), 0);
}
