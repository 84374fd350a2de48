// TalkD over the whole SIP stack as the application runs it: the service
// shell, the real user agent and its call layer, started by tk_startService.
#include <gtest/gtest.h>

#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "cu_call_ctl.h"
#include "fake_h323_service.h"
#include "main_thread_environment.h"
#include "settings_fixture.h"
#include "sip_service.h"
#include "wait_until.h"

namespace
{
struct settingsRoot : testSettings
{
    static bool ready() { return !root().empty(); }
};
const bool g_bRoot = settingsRoot::ready();

mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("talkd_stack_main")));

class RealStack : public testSettings
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRoot);
        testSettings::SetUp();
        fakeH323Service::get().reset();
    }
    void TearDown() override
    {
        tk_stopService();
        fakeH323Service::get().reset();
        testSettings::TearDown();
    }
};

// The agent the started service made keeps a call table: without the call
// layer it could neither place nor take a call.
TEST_F(RealStack, StartedServiceMakesItsAgentWithTheCallLayer)
{
    tk_startService();
    ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable()));
    sip_app_t* app = app_get_context();
    ASSERT_TRUE(WAIT_UNTIL(app->ua_h.load() != nullptr));
    EXPECT_NE(nullptr, cu_ua_of(static_cast<sipua_t*>(app->ua_h.load())));
}
} // namespace
