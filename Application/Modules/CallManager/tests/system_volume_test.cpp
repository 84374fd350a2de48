// The system volume against a PulseAudio server of the test's own: its
// default sink's level and mute as pactl reads them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "ZRSystemVolume.h"
#include "pulse_server.h"

namespace
{
class SystemVolumeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(server.start()) << server.log();
        setenv("PULSE_SERVER", server.server().c_str(), 1);
        ASSERT_EQ(server.pactl("set-default-sink nullsink").size(), 0u);
    }
    void TearDown() override
    {
        unsetenv("PULSE_SERVER");
        server.stop();
    }
    // The sink's level in percent of the first channel, as pactl prints it.
    int pactlPercent()
    {
        const std::string out = server.pactl("get-sink-volume nullsink");
        const size_t slash = out.find('/');
        const size_t percent = out.find('%', slash);
        if (slash == std::string::npos || percent == std::string::npos)
            return -1;
        return std::atoi(out.substr(slash + 1, percent - slash - 1).c_str());
    }
    bool pactlMuted() { return server.pactl("get-sink-mute nullsink").find("yes") != std::string::npos; }

    pulseServer server;
};
} // namespace

TEST_F(SystemVolumeTest, ReadsAndSetsTheDefaultOutputClampedToItsRange)
{
    EXPECT_EQ(SystemVolume::obtainDefaultOutputDevice(), "nullsink");
    const struct
    {
        float asked;
        int percent;
    } rows[] = {{0.2f, 20}, {0.5f, 50}, {1.7f, 100}, {0.8f, 80}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.asked);
        ASSERT_TRUE(SystemVolume::setSystemVolume(row.asked));
        EXPECT_EQ(pactlPercent(), row.percent);
        EXPECT_NEAR(SystemVolume::systemVolume(), row.percent / 100.0f, 0.01f);
        EXPECT_FALSE(pactlMuted());
    }
    ASSERT_TRUE(SystemVolume::decreaseSystemVolumeBy(0.3f));
    EXPECT_EQ(pactlPercent(), 50);
}

TEST_F(SystemVolumeTest, SilenceMutesAndKeepsTheLevelARaisedVolumeUnmutes)
{
    ASSERT_TRUE(SystemVolume::setSystemVolume(0.6f));
    ASSERT_TRUE(SystemVolume::setSystemVolume(0.004f));
    EXPECT_TRUE(pactlMuted());
    EXPECT_EQ(pactlPercent(), 60) << "the level is kept";
    EXPECT_EQ(SystemVolume::isMuted(), std::optional<bool>(true));
    ASSERT_TRUE(SystemVolume::setSystemVolume(-0.2f));
    EXPECT_TRUE(pactlMuted());
    ASSERT_TRUE(SystemVolume::setSystemVolume(0.5f));
    EXPECT_FALSE(pactlMuted());
    EXPECT_EQ(pactlPercent(), 50);
    ASSERT_TRUE(SystemVolume::applyMute(true));
    EXPECT_TRUE(pactlMuted());
    ASSERT_TRUE(SystemVolume::applyMute(false));
    EXPECT_FALSE(pactlMuted());
}

TEST_F(SystemVolumeTest, NoServerAnswersNothingAndChangesNothing)
{
    server.stop();
    EXPECT_EQ(SystemVolume::readSystemVolume(), std::nullopt);
    EXPECT_EQ(SystemVolume::systemVolume(), 0.0f);
    EXPECT_FALSE(SystemVolume::setSystemVolume(0.5f));
    EXPECT_TRUE(SystemVolume::obtainDefaultOutputDevice().empty());
    EXPECT_FALSE(SystemVolume::applyMute(true));
}
