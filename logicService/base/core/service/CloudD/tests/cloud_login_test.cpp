// The cloud account login against the scripted service: replies x account
// events x network events x cancel, each row from a fresh "CloudD".
#include <gtest/gtest.h>

#include <algorithm>

#include "CloudAccountWork.h"
#include "CloudHelper.h"
#include "PhoneBookApi.h"
#include "ZIZRegistryApi.h"
#include "_chMsgGroup.h"
#include "cloud_fixture.h"
#include "test_table.h"
#include "wait_until.h"

using namespace cloudTest;

namespace
{
const char szScript[] =
    "{\"key\": \"7391_RvSync_Tag9\","
    " \"pins\": {\"123456\": {\"username\": \"8001\", \"password\": \"s3cret pw\", \"email\": \"a@example.com\"}},"
    " \"emails\": {\"8002\": \"b@example.com\"},"
    " \"passwords\": {\"8001\": \"s3cret pw\", \"8002\": \"pw2\"},"
    " \"md5\": \"m1\","
    " \"directory\": [{\"firstName\": \"\\u5f20\\u4e09\", \"extension\": \"22\", \"number\": \"8003\"},"
    "                 {\"firstName\": \"\", \"extension\": \"23\", \"number\": \"8004\"},"
    "                 {\"firstName\": \"Anna\", \"extension\": \"24\", \"number\": \"8005\"}]}";

CloudAccountHelper& cloud()
{
    return *CloudAccountHelper::getInstance();
}

class cloudLoginTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        scriptedService::get().setScript(szScript);
        startCloud();
    }
    void TearDown() override { stopCloud(); }
    static int state() { return cloud().getCurrentStatus(); }
};

TEST_F(cloudLoginTest, pinLoginEndsRegisteredAndRevokesThePin)
{
    noticeSink sink;
    ASSERT_TRUE(cloud().asyncLoginByPinCode(chConstStringT<char>("123456")));
    ASSERT_TRUE(CLOUD_WAIT(iniValue("/config/account.ini", "2", "user_name") == "8001"));
    EXPECT_EQ(iniValue("/config/account.ini", "2", "auth_name"), "a@example.com");
    EXPECT_EQ(iniValue("/config/account.ini", "2", "password"), "s3cret pw");
    // The service writes the account's number after the account itself.
    EXPECT_TRUE(CLOUD_WAIT(iniValue("user.ini", "account", "number") == "8001"))
        << iniValue("user.ini", "account", "number");
    EXPECT_EQ(state(), CLOUD_STATE_LOGGING_IN);
    // The password is stored with the settings' rule, never in the clear.
    const std::string strList = testFolder::readAll(root() + "/data/account-list.xml");
    EXPECT_NE(strList.find("Number=\"8001\""), std::string::npos);
    EXPECT_EQ(strList.find("s3cret"), std::string::npos);
    EXPECT_EQ(std::string(cloud().getPasswordByNumber(chConstStringT<char>("8001")).c_str()), "s3cret pw");

    postAccountState(2);
    ASSERT_TRUE(CLOUD_WAIT(state() == CLOUD_STATE_LOGIN));
    ASSERT_TRUE(CLOUD_WAIT(contains(scriptedService::get().requests(), "pin/revoke")));
    const std::vector<std::string> requests = scriptedService::get().requests();
    // What crossed the wire: the PIN only enciphered in the query, the
    // password only enciphered in a body.
    EXPECT_TRUE(contains(requests, "\"plain\": \"Pin=123456&Random="));
    EXPECT_TRUE(contains(requests, "\"password\": \"s3cret pw\""));
    for (const std::string& r : requests)
    {
        // From the query to the service's own deciphered fields.
        const size_t nQuery = r.find("\"query\"");
        const size_t nEnd = r.find(", \"password\"") != std::string::npos ? r.find(", \"password\"") : r.find(", \"plain\"");
        const std::string strWire = r.substr(nQuery, nEnd - nQuery);
        // (The revoke names the used PIN, as the interface asks; like every
        // request it travels inside TLS.)
        if (r.find("pin/revoke") == std::string::npos)
        {
            EXPECT_EQ(strWire.find("123456"), std::string::npos) << r;
        }
        EXPECT_EQ(strWire.find("s3cret"), std::string::npos) << r;
    }
    ASSERT_TRUE(CLOUD_WAIT(std::count(sink.listAccount.begin(), sink.listAccount.end(), CLOUD_ACCOUNT_ADD) == 1));
    EXPECT_EQ(std::count(sink.listAccount.begin(), sink.listAccount.end(), CLOUD_ACCOUNT_LOGIN_FAIL), 0);

    // The cloud account's section switched the directory on: it is fetched,
    // cached and searched (an entry without a name is left out).
    ASSERT_TRUE(CLOUD_WAIT(pb_getCloudContact(chConstStringT<char>("")).size() == 2));
    EXPECT_STREQ(pb_getCloudNumberByExtNum(chConstStringT<char>("Anna")).c_str(), "8005");
    const PhoneBookDataArray byPinyin = pb_getCloudContact(chConstStringT<char>("zs"));
    ASSERT_EQ(byPinyin.size(), 1);
    EXPECT_STREQ(byPinyin[0].m_strUserNumber.c_str(), "8003");
    EXPECT_TRUE(pb_getCloudContact(chConstStringT<char>("22")).empty()); // extensions only exactly
    EXPECT_STREQ(pb_getContactNameByNumber(chConstStringT<char>("22"), true).c_str(), "\xE5\xBC\xA0\xE4\xB8\x89");
    ASSERT_TRUE(CLOUD_WAIT(testFolder::readAll(root() + "/data/cloud-contact.xml").find("8005") != std::string::npos));
    const std::vector<unsigned int> directoryNotices = {0xa0030 + 0x100, 0xa0031, 0xa0032};
    ASSERT_TRUE(CLOUD_WAIT(std::search(sink.listDirectory.begin(), sink.listDirectory.end(), directoryNotices.begin(),
                                       directoryNotices.end()) != sink.listDirectory.end()));

    // The network drops and comes back while the account is not registered
    // with the manager: logging in again.
    msgPostGroupMessage(chConstStringT<char>("networkGroup"), 0xb0004, 0, 0);
    ASSERT_TRUE(CLOUD_WAIT(state() == CLOUD_STATE_NETWORK_LOST));
    postAccountState(2); // ignored while the network is lost
    msgPostGroupMessage(chConstStringT<char>("networkGroup"), 0xb0003, 0, 0);
    ASSERT_TRUE(CLOUD_WAIT(state() == CLOUD_STATE_LOGGING_IN));
    // A registration failure now keeps the account (automatic retry).
    postAccountState(3);
    postAccountState(2);
    ASSERT_TRUE(CLOUD_WAIT(state() == CLOUD_STATE_LOGIN));

    // Logout: the section is cleared and the directory switched off.
    cloud().cancelLogin();
    ASSERT_TRUE(CLOUD_WAIT(iniValue("/config/account.ini", "2", "user_name").empty() &&
                           iniValue("user.ini", "account", "number").empty()));
    EXPECT_EQ(state(), CLOUD_STATE_LOGOUT);
    ASSERT_TRUE(CLOUD_WAIT(!pb_isCloudContactAvailable()));
}

TEST_F(cloudLoginTest, failuresTable)
{
    struct Case
    {
        const char* lpszWhat;
        const char* lpszNumber; // null: a PIN login with lpszPin
        const char* lpszPin;
        const char* lpszPassword;
        const char* lpszFail; // a path the service answers with 500
        int nAccountEvent;    // registration state reported after the request, 0 none
        int nState;
        const char* lpszError; // its beginning
    };
    const Case cases[] = {
        {"unknown PIN", nullptr, "999", nullptr, nullptr, 0, CLOUD_STATE_LOGOUT, "The PIN is not valid."},
        {"unknown number", "8009", nullptr, "pw", nullptr, 0, CLOUD_STATE_LOGOUT, "No such number."},
        {"service fails", "8002", nullptr, "pw2", "user-account/email", 0, CLOUD_STATE_LOGOUT, "Network Error(500,"},
        {"registration fails", "8002", nullptr, "pw2", nullptr, 3, CLOUD_STATE_LOGOUT,
         "Can not register to sip server."},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SCOPED_TRACE(c.lpszWhat);
        std::string strScript = szScript;
        if (c.lpszFail != nullptr)
            strScript.insert(strScript.size() - 1, std::string(", \"fail\": {\"") + c.lpszFail + "\": 500}");
        scriptedService::get().setScript(strScript);
        noticeSink sink;
        if (c.lpszNumber != nullptr)
            ASSERT_TRUE(cloud().asyncLoginByNumber(chConstStringT<char>(c.lpszNumber),
                                                   chConstStringT<char>(c.lpszPassword), true));
        else
            ASSERT_TRUE(cloud().asyncLoginByPinCode(chConstStringT<char>(c.lpszPin)));
        if (c.nAccountEvent != 0)
        {
            ASSERT_TRUE(CLOUD_WAIT(iniValue("/config/account.ini", "2", "user_name") == c.lpszNumber));
            postAccountState(c.nAccountEvent);
        }
        ASSERT_TRUE(CLOUD_WAIT(std::count(sink.listAccount.begin(), sink.listAccount.end(), CLOUD_ACCOUNT_LOGIN_FAIL) == 1));
        EXPECT_EQ(state(), c.nState);
        // (the error number after the status is the transfer's own)
        EXPECT_EQ(std::string(cloud().getLastErrorMsg().c_str()).rfind(c.lpszError, 0), 0u)
            << cloud().getLastErrorMsg().c_str();
        EXPECT_EQ(iniValue("/config/account.ini", "2", "user_name"), "");
    }
}

TEST_F(cloudLoginTest, refusedBeforeAnyRequest)
{
    scriptedService::get().clearRequests();
    {
        // An empty password never reaches the registration.
        noticeSink sink;
        EXPECT_FALSE(cloud().asyncLoginByNumber(chConstStringT<char>("8002"), chConstStringT<char>(""), false));
        ASSERT_TRUE(CLOUD_WAIT(!sink.listAccount.empty()));
        EXPECT_EQ(sink.listAccount.back(), CLOUD_ACCOUNT_LOGIN_FAIL);
        EXPECT_STREQ(cloud().getLastErrorMsg().c_str(), "Password is empty.");
    }
    {
        // The cloud switch is off: the login says so instead of hanging in 1,
        // and fails with a reason the page shows.
        zizSetRegistryInt("/config/system.ini", "Cloud", "enable", 0);
        noticeSink sink;
        ASSERT_TRUE(cloud().asyncLoginByPinCode(chConstStringT<char>("123456")));
        ASSERT_TRUE(CLOUD_WAIT(std::count(sink.listAccount.begin(), sink.listAccount.end(), CLOUD_ACCOUNT_LOGIN_FAIL) == 1));
        EXPECT_EQ(state(), CLOUD_STATE_DISABLED);
        EXPECT_STREQ(cloud().getLastErrorMsg().c_str(), "Cloud is switched off. cannot log in.");
        zizSetRegistryInt("/config/system.ini", "Cloud", "enable", 1);
    }
    {
        // The SIP service does not run.
        setSipServiceAvailable(false);
        ASSERT_TRUE(cloud().asyncLoginByNumber(chConstStringT<char>("8002"), chConstStringT<char>("pw2"), false));
        ASSERT_TRUE(CLOUD_WAIT(cloud().getLastErrorMsg() == chConstStringT<char>("sip protocol error. cannot log in.")));
        EXPECT_EQ(state(), CLOUD_STATE_LOGOUT);
        setSipServiceAvailable(true);
    }
    // (A directory check of the test before may still arrive.)
    EXPECT_FALSE(contains(scriptedService::get().requests(), "\"path\": \"pin\""));
    EXPECT_FALSE(contains(scriptedService::get().requests(), "user-account"));
}

TEST_F(cloudLoginTest, onlyTheNewestRequestIsCarriedOut)
{
    // Two logins in a row: the first is dropped on "CloudD"; a cancel after
    // a login drops it as well.
    ASSERT_TRUE(cloud().asyncLoginByNumber(chConstStringT<char>("8009"), chConstStringT<char>("pw"), false));
    ASSERT_TRUE(cloud().asyncLoginByNumber(chConstStringT<char>("8002"), chConstStringT<char>("pw2"), false));
    ASSERT_TRUE(CLOUD_WAIT(iniValue("/config/account.ini", "2", "user_name") == "8002"));
    EXPECT_FALSE(contains(scriptedService::get().requests(), "Phone=8009"));
    // Not remembered: no password kept, so it would not be restored.
    EXPECT_TRUE(cloud().getPasswordByNumber(chConstStringT<char>("8002")).empty());
    cloud().cancelLogin();
    ASSERT_TRUE(CLOUD_WAIT(iniValue("/config/account.ini", "2", "user_name").empty()));
    scriptedService::get().clearRequests();
    ASSERT_TRUE(cloud().asyncLoginByNumber(chConstStringT<char>("8002"), chConstStringT<char>("pw2"), true));
    cloud().cancelLogin();
    EXPECT_EQ(state(), CLOUD_STATE_LOGOUT);
    // The account list: numbers in order, deletion.
    const mediaNameList numbers = cloud().getNumberList();
    EXPECT_EQ(numbers, mediaNameList{"8002"});
    EXPECT_TRUE(cloud().deleteAccountByNumber(chConstStringT<char>("8002")));
    EXPECT_FALSE(cloud().deleteAccountByNumber(chConstStringT<char>("8002")));
    EXPECT_TRUE(cloud().getNumberList().empty());
}
} // namespace

namespace
{
TEST_F(cloudLoginTest, failedDownloadBacksOff)
{
    // Every download fails: each failure is announced, and the next attempt
    // waits (first 1 s, doubling, at most the check interval) instead of
    // asking again at once.
    std::string strScript = szScript;
    strScript.insert(strScript.size() - 1, ", \"fail\": {\"phonebook/xml\": 500}");
    scriptedService::get().setScript(strScript);
    noticeSink sink;
    ASSERT_TRUE(cloud().asyncLoginByPinCode(chConstStringT<char>("123456")));
    ASSERT_TRUE(CLOUD_WAIT(std::count(sink.listDirectory.begin(), sink.listDirectory.end(), 0xa0033u) >= 2));
    size_t nDownloads = 0;
    for (const std::string& r : scriptedService::get().requests())
        nDownloads += r.find("phonebook/xml") != std::string::npos;
    EXPECT_LE(nDownloads, 3u);
    EXPECT_EQ(CloudHelper::getInstance()->retryDelay(), CloudHelper::getInstance()->checkInterval());
    // The directory kept what it had and stays available.
    EXPECT_TRUE(pb_isCloudContactAvailable());
}

// The back-off's second turn: a download that works brings the pause back to
// its first step, so a failure after it is asked again after 1 s, not after
// the longest pause the turn before had reached.
TEST_F(cloudLoginTest, aDownloadThatWorksRestartsTheBackOff)
{
    auto failing = [](const char* md5) {
        std::string script = szScript;
        script.replace(script.find("\"m1\""), 4, std::string("\"") + md5 + "\"");
        script.insert(script.size() - 1, ", \"fail\": {\"phonebook/xml\": 500}");
        return script;
    };
    noticeSink sink;
    auto notices = [&](unsigned code) {
        return std::count(sink.listDirectory.begin(), sink.listDirectory.end(), code);
    };
    CloudHelper* helper = nullptr;
    scriptedService::get().setScript(failing("m1"));
    ASSERT_TRUE(cloud().asyncLoginByPinCode(chConstStringT<char>("123456")));
    for (int turn = 0; turn < 2; ++turn)
    {
        SCOPED_TRACE(turn);
        const auto failedBefore = notices(0xa0033u), updatedBefore = notices(0xa0032u);
        ASSERT_TRUE(CLOUD_WAIT(notices(0xa0033u) >= failedBefore + 2));
        helper = CloudHelper::getInstance();
        ASSERT_NE(helper, nullptr);
        EXPECT_EQ(helper->retryDelay(), helper->checkInterval()) << "backed off to the check interval";
        // The service works again: the next attempt downloads, and the
        // pause starts from its first step.
        scriptedService::get().setScript(szScript);
        ASSERT_TRUE(CLOUD_WAIT(notices(0xa0032u) > updatedBefore));
        EXPECT_EQ(helper->retryDelay(), 1000);
        // A changed directory that fails to download starts the next turn.
        scriptedService::get().setScript(failing(turn == 0 ? "m2" : "m3"));
    }
}
} // namespace
