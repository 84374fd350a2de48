// Volume data over the registry of this test program's private root (set up
// by the registry text-method tests) and the test's own message thread.
#include <gtest/gtest.h>

#include <vector>

#include "zizMessage.h"
#include "VolumeData.h"
#include "_chMsgGroup.h"
#include "_chThread.h"
#include "utility_test_util.h"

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

} // namespace

// The volume data is one object for the whole process: the test puts back
// what it found, and the notices of that are taken before it leaves the group.
class VolumeDataTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(msgJoinMessageGroup("volumeGroup", &listener, static_cast<msgMethod>(&volumeListener::onVolume)));
        m_bJoined = true;
        m_nInput = devGetInputVolume();
        m_nRing = devGetRingVolume();
        m_nTalk = devGetTalkVolume();
        m_bInputMute = devGetInputMute();
        m_bTalking = devGetOutputTalkingMode();
    }
    void TearDown() override
    {
        if (!m_bJoined)
            return;
        devSetInputVolume(m_nInput);
        devSetRingVolume(m_nRing);
        devSetTalkVolume(m_nTalk);
        devSetInputMute(m_bInputMute);
        devSetOutputTalkingMode(m_bTalking);
        pumpAll();
        msgLeaveMessageGroup("volumeGroup", &listener);
    }

    volumeListener listener;

private:
    bool m_bJoined = false;
    int m_nInput = 0, m_nRing = 0, m_nTalk = 0;
    bool m_bInputMute = false, m_bTalking = false;
};

TEST_F(VolumeDataTest, ChangesAreStoredAndAnnouncedOnce)
{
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
}
