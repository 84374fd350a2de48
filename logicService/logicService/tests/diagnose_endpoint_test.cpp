// The diagnostic endpoint, driven by libcurl over loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "LogicDiagnose.h"
#include "ZIZRegistryApi.h"
#include "diagnose_env.h"
#include "http_fetch.h"
#include "test_root_ready.h"

namespace
{
std::string serverName()
{
    char szValue[256];
    zizGetRegistryString(kDiagnoseDocument, kSyslogSection, "strServerName", szValue, sizeof(szValue), "");
    return szValue;
}

class DiagnoseEndpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRootReady);
        zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "bHttpEnable", 1);
        zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "nHttpPort", 0);
        zizSetRegistryString(kDiagnoseDocument, kDiagnoseSection, "strHttpPassword", "pw-for-test");
        zizSetRegistryString(kDiagnoseDocument, kSyslogSection, "strServerName", "https://before");
        ASSERT_TRUE(startDiagnoseHttpServer());
        nPort = getDiagnoseHttpPort();
        ASSERT_GT(nPort, 0);
    }
    void TearDown() override
    {
        stopDiagnoseHttpServer();
        zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "bHttpEnable", 0);
    }
    httpFetchResult fetch(const std::string& strPath, bool bPost, bool bAuth = true)
    {
        return httpFetch({"http://127.0.0.1:" + std::to_string(nPort) + strPath, bPost, bAuth ? "diag" : "",
                          bAuth ? "pw-for-test" : ""});
    }

    diagnoseWorld world;
    int nPort = 0;
};
} // namespace

TEST(DiagnoseEndpointSettings, OffUnlessEnabledAndOnlyOnUnprivilegedPorts)
{
    ASSERT_TRUE(g_bRootReady);
    diagnoseWorld world;
    zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "bHttpEnable", 0);
    EXPECT_FALSE(startDiagnoseHttpServer());
    EXPECT_FALSE(isDiagnoseHttpServerRunning());
    zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "bHttpEnable", 1);
    for (int nPort : {80, 1023, 65536, -1})
    {
        SCOPED_TRACE(nPort);
        zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "nHttpPort", nPort);
        EXPECT_FALSE(startDiagnoseHttpServer());
    }
    // Without a stored secret the first start makes one; it is never empty.
    zizSetRegistryString(kDiagnoseDocument, kDiagnoseSection, "strHttpPassword", "");
    zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "nHttpPort", 0);
    ASSERT_TRUE(startDiagnoseHttpServer());
    EXPECT_TRUE(startDiagnoseHttpServer()) << "a second start keeps the one server";
    char szSecret[64];
    zizGetRegistryString(kDiagnoseDocument, kDiagnoseSection, "strHttpPassword", szSecret, sizeof(szSecret), "");
    EXPECT_EQ(strlen(szSecret), 32u);
    const httpFetchResult r =
        httpFetch({"http://127.0.0.1:" + std::to_string(getDiagnoseHttpPort()) + "/", false, "diag", szSecret});
    EXPECT_EQ(r.nStatus, 200);
    stopDiagnoseHttpServer();
    EXPECT_FALSE(isDiagnoseHttpServerRunning());
    zizSetRegistryInt(kDiagnoseDocument, kDiagnoseSection, "bHttpEnable", 0);
}

TEST_F(DiagnoseEndpointTest, RefusesWhatItMustRefuse)
{
    testFolder::writeAll(world.path() + "/cache/confclient/outside.txt", "outside");
    const struct
    {
        const char* lpszPath;
        bool bPost;
        bool bAuth;
        long nStatus;
    } aCases[] = {
        {"/tmp/logs.zip?update", false, false, 401},
        {"/set?syslogserver=https://evil", true, false, 401},
        {"/set?syslogserver=https://evil", false, true, 405},
        {"/../outside.txt", false, true, 404},
        {"/tmp/logs.zip", true, true, 405},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.lpszPath);
        const httpFetchResult r = fetch(c.lpszPath, c.bPost, c.bAuth);
        EXPECT_EQ(r.nStatus, c.nStatus);
        EXPECT_EQ(r.strBody.find("outside"), std::string::npos);
    }
    EXPECT_EQ(serverName(), "https://before") << "no refused request changes the setting";
    struct stat st;
    EXPECT_NE(stat(world.archive().c_str(), &st), 0) << "no refused request builds the archive";
}

TEST_F(DiagnoseEndpointTest, SetStoresTheRawValueOnlyWhenGiven)
{
    const struct
    {
        const char* lpszQuery;
        const char* lpszStored;
    } aCases[] = {
        {"SysLogServer=https%3A%2F%2Fcrash.example%2Fup&x=1", "https%3A%2F%2Fcrash.example%2Fup&x=1"},
        {"syslogserver=", "https%3A%2F%2Fcrash.example%2Fup&x=1"},
        {"other=https://x", "https%3A%2F%2Fcrash.example%2Fup&x=1"},
        {"syslogserver=https://second", "https://second"},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.lpszQuery);
        const httpFetchResult r = fetch(std::string("/set?") + c.lpszQuery, true);
        EXPECT_EQ(r.nStatus, 200);
        EXPECT_EQ(r.strBody, "change server sucess!");
        EXPECT_EQ(serverName(), c.lpszStored);
    }
}

TEST_F(DiagnoseEndpointTest, ServesTheArchiveAndRebuildsItOnUpdate)
{
    testFolder::writeAll(world.diagnose() + "/app_1.log", "first");
    httpFetchResult r = fetch("/tmp/logs.zip", false);
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strBody.compare(0, 4, "PK\x03\x04"), 0);
    EXPECT_EQ(r.strBody, testFolder::readAll(world.archive())) << "a missing archive is built first";

    // Without "update" the existing archive is served as it is.
    testFolder::writeAll(world.archive(), "old archive");
    EXPECT_EQ(fetch("/tmp/logs.zip", false).strBody, "old archive");
    for (const char* lpszQuery : {"?update", "?UPDATE=1"})
    {
        SCOPED_TRACE(lpszQuery);
        testFolder::writeAll(world.archive(), "old archive");
        r = fetch(std::string("/tmp/logs.zip") + lpszQuery, false);
        EXPECT_EQ(r.strBody.compare(0, 4, "PK\x03\x04"), 0);
    }
}

TEST_F(DiagnoseEndpointTest, ListingOffersTheDownloadButton)
{
    testFolder::writeAll(world.diagnose() + "/app_1.log", "x");
    const httpFetchResult r = fetch("/", false);
    ASSERT_EQ(r.nStatus, 200);
    EXPECT_NE(r.strBody.find("app_1.log"), std::string::npos);
    const std::string strTail =
        ".aaa a:hover{height: 22px;background-color: #F38630;width: 102px;font-size: 14px;line-height: "
        "22px;text-align: center;display: block;text-decoration: none;background-repeat:no-repeat;"
        "background-position: 0px 0px;}</style><div class=\"aaa\"><a href=\"/tmp/logs.zip?update\">download "
        "log</a></div></table></body></html>";
    ASSERT_GE(r.strBody.size(), strTail.size());
    EXPECT_EQ(r.strBody.substr(r.strBody.size() - strTail.size()), strTail);
    EXPECT_NE(r.strBody.find("<style type=\"text/css\">.aaa a{height: 22px;"), std::string::npos);
}
