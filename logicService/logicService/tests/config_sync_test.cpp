// The configuration and data upgrade before the first start.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "LogicConfigSync.h"
#include "ZIZDamagedFile.h"
#include "ZIZEncryption.h"
#include "ZIZIniFile.h"
#include "ZIZRegistryApi.h"
#include "test_folder.h"
#include "test_root_ready.h"

namespace
{
class ConfigSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRootReady);
        // The root is the application root, which the registry reads too.
        std::error_code ignored;
        for (const char* lpszSub : {"/config", "/data", "/phone"})
            std::filesystem::remove_all(testRoot() + lpszSub, ignored);
        for (const std::string& strFolder :
             {bundle(), bundle() + "/config", bundle() + "/config/sub", bundle() + "/data", bundle() + "/phone",
              bundle() + "/phone/resource", root() + "/config"})
            ASSERT_EQ(mkdir(strFolder.c_str(), 0700), 0) << strFolder;
        ship("config/system.ini", "[Version]\nProductName=! Tarnvik Desk\n[Call]\nalways=! 1\nasked=? x\n"
                                  "kept=? x\nplain=y\n:1 password=\npw2=\n");
        ship("config/sub/extra.ini", "[S]\nk=v\n");
        ship("data/book.xml", "<book version=\"2\"><e/></book>\n");
        ship("data/notes.txt", "shipped notes\n");
        ship("phone/resource/chars.txt", "shipped chars\n");
    }
    void ship(const std::string& strName, const std::string& strText) { testFolder::writeAll(bundle() + "/" + strName, strText); }
    std::string bundle() const { return folder.path() + "/b"; }
    static std::string root() { return testRoot(); }
    std::string userValue(const char* lpszFile, const char* lpszSection, const char* lpszKey) const
    {
        const iniFile ini{chConstStringT<char>((root() + "/config/" + lpszFile).c_str())};
        return ini.GetTextValue(phraseConstStringA(lpszSection), phraseConstStringA(lpszKey), chConstStringT<char>("(none)"))
            .c_str();
    }
    void sync() { SyncConfig(bundle().c_str(), root().c_str(), "ABC123"); }

    testFolder folder;
};

std::string registryText(const char* lpszDocument, const char* lpszSection, const char* lpszKey)
{
    char szValue[256];
    zizGetRegistryString(lpszDocument, lpszSection, lpszKey, szValue, sizeof(szValue), "(none)");
    return szValue;
}
} // namespace

TEST_F(ConfigSyncTest, FirstStartBringsEverythingWithMarkersRemoved)
{
    sync();
    EXPECT_EQ(userValue("system.ini", "Version", "ProductVersion"), GetProductVersion());
    EXPECT_FALSE(GetProductVersion().empty());
    EXPECT_EQ(userValue("system.ini", "Version", "ProductName"), "Tarnvik Desk");
    EXPECT_EQ(userValue("system.ini", "Call", "always"), "1");
    EXPECT_EQ(userValue("system.ini", "Call", "asked"), "x");
    EXPECT_EQ(userValue("sub/extra.ini", "S", "k"), "v");
    EXPECT_EQ(testFolder::readAll(root() + "/data/book.xml"), "<book version=\"2\"><e/></book>\n");
    EXPECT_EQ(testFolder::readAll(root() + "/data/notes.txt"), "shipped notes\n");
    EXPECT_EQ(testFolder::readAll(root() + "/phone/resource/chars.txt"), "shipped chars\n");
    EXPECT_EQ(registryText("/config/system.ini", "System", "UDID"), "ABC123");
    const std::string strPrefix = registryText("/config/default.ini", "sip", "user_agent_prefix");
    EXPECT_EQ(strPrefix, registryText("/config/default.ini", "h323", "user_agent_prefix"));
    EXPECT_EQ(strPrefix, "Tarnvik Desk " + GetProductVersion());
}

// system.ini went through the registry before the first start (the crash
// report keeps its marks there too): the registry holds its own, older copy,
// and the prefix still names what the upgrade wrote to the file.
TEST_F(ConfigSyncTest, PrefixFollowsTheWrittenFileWhenTheRegistryHeldAnOlderCopy)
{
    zizSetRegistryString("/config/system.ini", "Version", "ProductName", "Old Name");
    ASSERT_EQ(registryText("/config/system.ini", "Version", "ProductName"), "Old Name");
    sync();
    EXPECT_EQ(userValue("system.ini", "Version", "ProductName"), "Tarnvik Desk");
    EXPECT_EQ(registryText("/config/default.ini", "sip", "user_agent_prefix"), "Tarnvik Desk " + GetProductVersion());
    EXPECT_EQ(registryText("/config/default.ini", "h323", "user_agent_prefix"), "Tarnvik Desk " + GetProductVersion());
}

TEST_F(ConfigSyncTest, SameVersionLeavesTheUsersFilesAlone)
{
    sync();
    iniFile user{chConstStringT<char>((root() + "/config/system.ini").c_str())};
    user.SetTextValue(phraseConstStringA("Call"), phraseConstStringA("always"), phraseConstStringA("0"));
    ASSERT_TRUE(user.SaveToFile(chConstStringT<char>((root() + "/config/system.ini").c_str())));
    testFolder::writeAll(root() + "/data/book.xml", "<book version=\"1\"/>\n");
    sync();
    EXPECT_EQ(userValue("system.ini", "Call", "always"), "0");
    EXPECT_EQ(testFolder::readAll(root() + "/data/book.xml"), "<book version=\"1\"/>\n");
}

// A numbered list (codecs) is the user's or the shipped one, never a mix:
// a user's entry gets no shipped field, a user's list no shipped entry.
TEST_F(ConfigSyncTest, NumberedListsAreTakenWholeOrNotAtAll)
{
    ship("config/account.ini", "[1]\ncodec.1.payload_type=G722\ncodec.1.rtpmap=9\ncodec.2.payload_type=PCMU\n"
                               "video.1.payload_type=H264\ndtmf.type=1\n[2]\ncodec.1.payload_type=G722\n");
    ship("config/account_h323.ini", "[Audio]\n0.payload_type=G722\n1.payload_type=PCMU\n[Video]\n0.payload_type=H264\n");
    testFolder::writeAll(root() + "/config/account.ini", "[1]\nCodec.1.payload_type=PCMU\nsip_server.1.address=x\n");
    testFolder::writeAll(root() + "/config/account_h323.ini", "[Audio]\n0.payload_type=PCMA\n");
    sync();
    const struct
    {
        const char* file;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"account.ini", "1", "codec.1.payload_type", "PCMU"},
        {"account.ini", "1", "codec.1.rtpmap", "(none)"},       // no shipped field in the user's entry
        {"account.ini", "1", "codec.2.payload_type", "(none)"}, // no shipped entry in the user's list
        {"account.ini", "1", "video.1.payload_type", "H264"},   // a list the user has not: shipped
        {"account.ini", "1", "dtmf.type", "1"},                 // no list: by key
        {"account.ini", "2", "codec.1.payload_type", "G722"},
        {"account_h323.ini", "Audio", "0.payload_type", "PCMA"},
        {"account_h323.ini", "Audio", "1.payload_type", "(none)"},
        {"account_h323.ini", "Video", "0.payload_type", "H264"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.file) + " [" + c.section + "] " + c.key);
        EXPECT_EQ(userValue(c.file, c.section, c.key), c.value);
    }
}

TEST_F(ConfigSyncTest, NewVersionMergesByMarkerAndMovesPasswords)
{
    testFolder::writeAll(root() + "/config/system.ini",
                         "[Version]\nProductVersion=0.0.0-old\n[Call]\nalways=0\nkept=mine\nown=stays\n"
                         "password=secret\n:1 pw2=" + std::string(pswEncrypt(chConstStringT<char>("secret2")).c_str()) +
                             "\n");
    ASSERT_EQ(mkdir((root() + "/data").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root() + "/phone").c_str(), 0700), 0);
    ASSERT_EQ(mkdir((root() + "/phone/resource").c_str(), 0700), 0);
    testFolder::writeAll(root() + "/data/book.xml", "<book version=\"1\"/>\n");
    testFolder::writeAll(root() + "/data/notes.txt", "my notes\n");
    testFolder::writeAll(root() + "/phone/resource/chars.txt", "my chars\n");
    sync();
    const struct
    {
        const char* lpszKey;
        std::string strValue;
    } aCases[] = {
        {"always", "1"},       // "! " always wins
        {"asked", "x"},        // "? " fills what the user lacks
        {"kept", "mine"},      // "? " never overrides
        {"plain", "y"},        // unmarked: as "? "
        {"own", "stays"},      // user-only keys stay
        {"password", "(none)"}, // moved to its enciphered form...
        {":1 password", std::string(pswEncrypt(chConstStringT<char>("secret")).c_str())},
        {"pw2", "secret2"},    // ...and back
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.lpszKey);
        EXPECT_EQ(userValue("system.ini", "Call", c.lpszKey), c.strValue);
    }
    EXPECT_EQ(testFolder::readAll(root() + "/data/book.xml"), "<book version=\"2\"><e/></book>\n")
        << "a newer XML data file replaces the old one";
    EXPECT_EQ(testFolder::readAll(root() + "/data/notes.txt"), "my notes\n") << "other data files are kept";
    EXPECT_EQ(testFolder::readAll(root() + "/phone/resource/chars.txt"), "my chars\n") << "phone files only added";
}

// The upgrade rewrites the user's system.ini and every other settings file
// the bundle ships: a damaged one keeps its bytes in a ".bad" copy beside it,
// and what is written in its place reads cleanly.
TEST_F(ConfigSyncTest, DamagedUserFilesAreKeptAsideBeforeTheUpgradeRewritesThem)
{
    ship("config/account.ini", "[1]\ndtmf.type=1\n");
    using namespace std::string_literals;
    const std::string strSystem =
        "[Version]\nProductVersion=0.0.0-old\n[Call]\nkept=mine\n\x01\xff garbage\nown=stays\n[tru"s;
    const std::string strAccount = "[1]\nuser_name=me\n\0\0junk"s;
    const struct
    {
        const char* file;
        const std::string& bytes;
        const char* section;
        const char* key;
        const char* value;
    } cases[] = {
        {"system.ini", strSystem, "Call", "own", "stays"},
        {"account.ini", strAccount, "1", "user_name", "me"},
    };
    for (const auto& c : cases)
        testFolder::writeAll(root() + "/config/" + c.file, c.bytes);
    zizTakeDamagedFileNotices();
    sync();
    const std::vector<zizDamagedFileNotice> notices = zizTakeDamagedFileNotices();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.file);
        const std::string strPath = root() + "/config/" + c.file;
        const auto it = std::find_if(notices.begin(), notices.end(),
                                     [&](const zizDamagedFileNotice& n) { return n.strPath == strPath; });
        ASSERT_NE(it, notices.end()) << "no notice of the damaged file";
        EXPECT_TRUE(it->strKeptAs.ends_with(".bad")) << it->strKeptAs;
        EXPECT_EQ(testFolder::readAll(it->strKeptAs), c.bytes) << "the copy holds the damaged bytes";
        iniFile written;
        ASSERT_TRUE(written.LoadFromFile(chConstStringT<char>(strPath.c_str())));
        EXPECT_EQ(written.damagedLines(), 0) << testFolder::readAll(strPath);
        EXPECT_EQ(userValue(c.file, c.section, c.key), c.value);
    }
    EXPECT_EQ(userValue("system.ini", "Version", "ProductVersion"), GetProductVersion());
    EXPECT_EQ(userValue("account.ini", "1", "dtmf.type"), "1");
}
