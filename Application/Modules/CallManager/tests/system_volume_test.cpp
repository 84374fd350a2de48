// The system volume and the microphone watch against a PulseAudio server of
// the test's own: its default sink's level and mute as pactl reads them, and
// sources loaded and unloaded there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include <QCoreApplication>

#include <memory>
#include <vector>

#include "ZRCaptureDeviceListener.h"
#include "ZRMicrophoneWatcher.h"
#include "ZRSystemVolume.h"
#include "pulse_server.h"
#include "wait_until.h"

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

TEST_F(SystemVolumeTest, MicrophonesPluggedAndPulledReachTheMainThreadOnce)
{
    int argc = 0;
    std::unique_ptr<QCoreApplication> app;
    if (!QCoreApplication::instance())
        app = std::make_unique<QCoreApplication>(argc, nullptr);
    struct Change
    {
        bool connected;
        QString modelId, name;
    };
    std::vector<Change> changes;
    ZRMicrophoneWatcher watcher;
    ASSERT_TRUE(watcher.start(
        [&changes](bool connected, const QString& modelId, const QString& name) {
            changes.push_back({connected, modelId, name});
        }));
    EXPECT_TRUE(changes.empty()) << "the devices already there are not announced";

    const long module = server.loadModule("module-null-source source_name=usbmic");
    ASSERT_GE(module, 0);
    ASSERT_TRUE(WAIT_UNTIL((QCoreApplication::processEvents(), changes.size() == 1u)));
    EXPECT_TRUE(changes[0].connected);
    EXPECT_EQ(changes[0].modelId, QStringLiteral("usbmic (Audio)"));
    EXPECT_EQ(captureDeviceKind(changes[0].modelId), ZRCaptureDeviceKind::Audio);

    // A new output's monitor is not a microphone.
    const long sink = server.loadModule("module-null-sink sink_name=headset");
    ASSERT_GE(sink, 0);
    ASSERT_TRUE(server.unloadModule(module));
    ASSERT_TRUE(WAIT_UNTIL((QCoreApplication::processEvents(), changes.size() == 2u)));
    EXPECT_FALSE(changes[1].connected);
    EXPECT_EQ(changes[1].modelId, QStringLiteral("usbmic (Audio)"));

    // Stopped: nothing more arrives.
    watcher.stop();
    ASSERT_GE(server.loadModule("module-null-source source_name=late"), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(changes.size(), 2u);
}
