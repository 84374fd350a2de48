// The TalkD service on its own thread with both signalling services: the
// SIP service shell on its thread (over the recording user agent) and the
// recording H.323 service. Start, stop, start again.
#include <gtest/gtest.h>

#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "fake_h323_service.h"
#include "main_thread_environment.h"
#include "settings_fixture.h"
#include "sipua_double.h"
#include "wait_until.h"

namespace
{
struct settingsRoot : testSettings
{
    static bool ready() { return !root().empty(); }
};
const bool g_bRoot = settingsRoot::ready();

mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("talkd_life_main")));

class ServiceLife : public testSettings
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRoot);
        testSettings::SetUp();
        sipuaDouble::get().reset();
        fakeH323Service::get().reset();
    }
    void TearDown() override
    {
        fakeH323Service::get().reset();
        testSettings::TearDown();
    }
};

TEST_F(ServiceLife, StartsBothServicesAndStopsThemAgain)
{
    for (int nRound = 0; nRound < 2; ++nRound) // a second start after a stop works
    {
        SCOPED_TRACE(nRound);
        tk_startService();
        tk_startService(); // one service, one thread
        ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable() && tk_isH323ServiceAvailable()));
        {
            TalkAutoLock lock;
            const dataQxsAccount* pP2P = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P);
            ASSERT_NE(pP2P, nullptr);
            EXPECT_EQ(pP2P->m_eRegState, 2) << "the direct SIP account is ready once the service runs";
        }
        EXPECT_EQ(fakeH323Service::get().calls("h323_service_start").size(), 1u)
            << "started when it reported itself initialised";
        EXPECT_EQ(fakeH323Service::get().listArgv,
                  (std::vector<std::string>{"h323", "-l", "any=7", "-m", "stdout"}));
        EXPECT_FALSE(fakeH323Service::get().calls("h323_service_set_option").empty()) << "the network block";

        tk_stopService(); // waits for both stop reports; the process goes on
        EXPECT_EQ(fakeH323Service::get().calls("h323_service_exit").size(), 1u);
        EXPECT_FALSE(QxsTalkHandler::hasInstance());
        EXPECT_FALSE(QxsTalkManager::hasInstance());
        fakeH323Service::get().reset();
    }
}

TEST_F(ServiceLife, AServiceThatNeverOpenedIsNotWaitedFor)
{
    fakeH323Service::get().bInitFails = true;
    tk_startService();
    ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable()));
    EXPECT_FALSE(tk_isH323ServiceAvailable());
    tk_stopService(); // returns once the SIP service stopped, without the 15 s wait
    EXPECT_TRUE(fakeH323Service::get().calls("h323_service_stop").empty());
}
} // namespace
