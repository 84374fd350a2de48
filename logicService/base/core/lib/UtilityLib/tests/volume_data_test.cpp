// Volume data over the registry of this test program's private root (set up
// by the registry text-method tests) and the test's own message thread.
#include <gtest/gtest.h>

#include <vector>

#include "zizMessage.h"
#include "VolumeData.h"
#include "_chMsgGroup.h"
#include "_chThread.h"

namespace
{
class volumeListener : public chMessageHandler
{
public:
    bool onVolume(msgObject& msg)
    {
        m_listSeen.push_back({msg.message, msg.wParam});
        return true;
    }
    std::vector<std::pair<unsigned int, uintptr_t>> m_listSeen;
};

void pumpAll()
{
    chThreadLocal* pMain = msgGetCurrentThreadObject();
    ASSERT_NE(pMain, nullptr);
    while (pMain->ProcessOneMessageFromQueue() != 0)
    {
    }
}
} // namespace

TEST(VolumeData, ChangesAreStoredAndAnnouncedOnce)
{
    volumeListener listener;
    ASSERT_TRUE(msgJoinMessageGroup("volumeGroup", &listener, static_cast<msgMethod>(&volumeListener::onVolume)));
    EXPECT_EQ(devGetInputVolume(), 50);
    EXPECT_EQ(devGetRingVolume(), 50);
    EXPECT_EQ(devGetTalkVolume(), 50);

    EXPECT_TRUE(devSetTalkVolume(70));
    EXPECT_FALSE(devSetTalkVolume(70));
    EXPECT_EQ(devGetTalkVolume(), 70);
    EXPECT_TRUE(devSetRingVolume(-5)) << "no range is enforced";
    EXPECT_EQ(devGetRingVolume(), -5);
    EXPECT_TRUE(devSetInputMute(true));
    EXPECT_FALSE(devSetInputMute(true));
    EXPECT_TRUE(devGetInputMute());
    devSetOutputTalkingMode(true);
    devSetOutputTalkingMode(true);
    EXPECT_TRUE(devGetOutputTalkingMode());
    pumpAll();
    const std::vector<std::pair<unsigned int, uintptr_t>> expected = {
        {VOLUME_MSG_TALK_VOLUME, 0}, {VOLUME_MSG_RING_VOLUME, 0}, {VOLUME_MSG_INPUT_MUTE, 1}, {VOLUME_MSG_OUTPUT_MODE, 2}};
    EXPECT_EQ(listener.m_listSeen, expected);
    msgLeaveMessageGroup("volumeGroup", &listener);
}
