// The engine on PulseAudio (a private server with null sinks): device lists,
// the device in use, switching the speaker, and a key sound that comes out of
// the device selected.
#include "audio_engine_interface.h"

#include "goertzel.h"
#include "pulse_server.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <paudio/sound_device.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{
const audioDevInfo* named(const audioDevList& list, const char* prefix)
{
    for (unsigned i = 0; i < list.devCount; ++i)
        if (std::strncmp(list.devInfo[i].devName, prefix, std::strlen(prefix)) == 0)
            return &list.devInfo[i];
    return nullptr;
}
} // namespace

TEST(audioEnginePulse, DevicesListedSelectedAndHeard)
{
    pulseServer server(48000);
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_GE(server.loadModule("module-null-sink sink_name=headset sink_properties=device.description=Headset"), 0);
    ASSERT_GE(server.loadModule("module-null-source source_name=mic"),
              0);
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    struct engineGuard
    {
        ~engineGuard()
        {
            audioEngineDeinit();
            unsetenv("PULSE_SERVER");
        }
    } guard;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);

    audioDevList in{}, out{};
    ASSERT_EQ(audioEngineGetInputDeviceList(&in), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineGetOutputDeviceList(&out), AUDIO_ENGINE_OK);
    const audioDevInfo* headset = named(out, "Headset");
    ASSERT_NE(headset, nullptr);
    EXPECT_NE(named(in, "Null Input"), nullptr);
    EXPECT_EQ(named(out, "Null Input"), nullptr) << "a source is no speaker";
    EXPECT_EQ(named(in, "Headset"), nullptr) << "a sink is no microphone";

    // Listen to the headset's monitor with the sound-device layer itself.
    int status = -1;
    auto devices = paudio::soundDeviceFactory::create(server.server(), &status);
    ASSERT_NE(devices, nullptr);
    uint32_t monitor = 0;
    for (size_t i = 0; i < devices->deviceCount(); ++i)
    {
        paudio::soundDeviceInfo info;
        if (devices->deviceInfo(i, &info) && info.serverName == "headset.monitor")
            monitor = info.devId;
    }
    ASSERT_NE(monitor, 0u);
    std::mutex mutex;
    std::vector<int16_t> heard;
    paudio::soundStreamParam param;
    param.dir = paudio::soundDir::Capture;
    param.captureDevId = monitor;
    auto recorder = devices->createStream(
        param,
        [&](const int16_t* s, size_t n, uint64_t) {
            std::lock_guard<std::mutex> lock(mutex);
            heard.insert(heard.end(), s, s + n);
            return 0;
        },
        nullptr, &status);
    ASSERT_NE(recorder, nullptr);
    ASSERT_EQ(recorder->start(), paudio::SOUND_OK);

    // The speaker moves to the headset; a key sound comes out there.
    ASSERT_EQ(audioEngineSetOutputDevice(static_cast<int>(headset->devId)), AUDIO_ENGINE_OK);
    audioDevInUse inUse{};
    ASSERT_EQ(audioEngineGetUsingOutputDevice(&inUse), AUDIO_ENGINE_OK);
    EXPECT_EQ(inUse.devId, headset->devId);
    EXPECT_STREQ(inUse.devName, "Headset");
    auto keyHeard = [&] {
        audioEnginePlayKeySound('#');
        std::lock_guard<std::mutex> lock(mutex);
        double best = 0.0;
        for (size_t at = 0; at + 1600 <= heard.size(); at += 800)
            best = std::max(best, testSupport::toneShare(heard.data() + at, 1600, 941.0, 16000.0));
        return best > 0.2;
    };
    EXPECT_TRUE(WAIT_UNTIL(keyHeard()));

    // Selecting what is not there fails and changes nothing.
    EXPECT_EQ(audioEngineSetOutputDevice(999999), AUDIO_ENGINE_EFAIL);
    EXPECT_EQ(audioEngineSetInputDevice(static_cast<int>(headset->devId)), AUDIO_ENGINE_EFAIL);
    ASSERT_EQ(audioEngineGetUsingOutputDevice(&inUse), AUDIO_ENGINE_OK);
    EXPECT_EQ(inUse.devId, headset->devId);
    recorder->stop();
}
