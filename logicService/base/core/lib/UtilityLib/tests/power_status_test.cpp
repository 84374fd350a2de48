// Power and debug notices on "powerGroup", heard by a listener on the test's
// own message thread (attached by the action tests' environment).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zizMessage.h"
#include "PowerStatus.h"
#include "_chMsgGroup.h"
#include "_chThread.h"
#include "utility_test_util.h"

namespace
{
class powerListener : public chMessageHandler
{
public:
    bool onPower(msgObject& msg)
    {
        m_listSeen.push_back(msg.message);
        if (msg.GetExtraData())
            m_strLastText.assign(static_cast<const char*>(msg.GetExtraData()), msg.GetExtraSize());
        return true;
    }
    std::vector<unsigned int> m_listSeen;
    std::string m_strLastText;
};

} // namespace

TEST(PowerStatus, StateChangesAreAnnouncedOnce)
{
    powerListener listener;
    ASSERT_TRUE(msgJoinMessageGroup("powerGroup", &listener, static_cast<msgMethod>(&powerListener::onPower)));
    hw_powerResume(); // not suspended: nothing
    hw_powerSuspend();
    hw_powerSuspend();
    EXPECT_TRUE(hw_isPowerSuspended());
    hw_powerResume();
    EXPECT_FALSE(hw_isPowerSuspended());
    hw_powerPrepareResetFactory();
    hw_powerCancelResetFactory();
    hw_powerCancelResetFactory();
    hw_debugStart("why");
    hw_debugStart("again"); // warned, nothing posted
    EXPECT_TRUE(hw_isDebuging());
    pumpAll();
    const std::vector<unsigned int> expected = {POWER_MSG_SUSPEND, POWER_MSG_RESUME, POWER_MSG_PREPARE_RESET_FACTORY,
                                                POWER_MSG_CANCEL_RESET_FACTORY, POWER_MSG_DEBUG_START};
    EXPECT_EQ(listener.m_listSeen, expected);
    EXPECT_EQ(listener.m_strLastText, std::string("why", 4)) << "the text with its terminating zero";
    msgLeaveMessageGroup("powerGroup", &listener);
    hw_debugStop();
    EXPECT_FALSE(hw_isDebuging());
}
