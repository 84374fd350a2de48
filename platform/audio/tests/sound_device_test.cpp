// The sound-device layer against a PulseAudio server of the test's own: the
// device table, hot-plug, frames through null sinks at several device rates,
// switching devices of a running stream, and the errors of bad requests.
#include <paudio/sound_device.h>

#include "goertzel.h"
#include "pulse_server.h"
#include "test_table.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <pj/log.h>

#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

using namespace paudio;

namespace
{
pulseServer* g_server = nullptr;

class soundDeviceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        pj_log_set_level(3);
        g_server = new pulseServer(48000);
        ASSERT_TRUE(g_server->start()) << g_server->log();
    }
    static void TearDownTestSuite()
    {
        delete g_server;
        g_server = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(g_server, nullptr);
        int status = -1;
        factory = soundDeviceFactory::create(g_server->server(), &status);
        ASSERT_EQ(status, SOUND_OK);
        ASSERT_NE(factory, nullptr);
    }
    void TearDown() override
    {
        for (long module : modules)
            g_server->unloadModule(module);
    }

    // Loads a module for this test only; unloaded at its end.
    long load(const std::string& module)
    {
        const long index = g_server->loadModule(module);
        EXPECT_GE(index, 0) << module;
        if (index >= 0)
            modules.push_back(index);
        return index;
    }
    void unload(long index)
    {
        EXPECT_TRUE(g_server->unloadModule(index));
        modules.erase(std::remove(modules.begin(), modules.end(), index), modules.end());
    }

    // The table's device of that server name and direction (devId 0: none).
    soundDeviceInfo byName(const std::string& serverName, bool source)
    {
        for (size_t i = 0; i < factory->deviceCount(); ++i)
        {
            soundDeviceInfo info;
            if (factory->deviceInfo(i, &info) && info.serverName == serverName && (info.inputChannels > 0) == source)
                return info;
        }
        return {};
    }
    uint32_t idOf(const std::string& serverName, bool source)
    {
        factory->refresh();
        return byName(serverName, source).devId;
    }

    std::unique_ptr<soundDeviceFactory> factory;
    std::vector<long> modules;
};

// What a stream delivered and how it was asked to play.
struct frameLog
{
    std::mutex mutex;
    std::vector<int16_t> samples;
    std::vector<size_t> frameSizes;
    std::vector<uint64_t> timestamps;
    std::atomic<size_t> captured{0};
    std::atomic<size_t> loud{0};
    std::atomic<size_t> played{0};
    double toneHz = 1000.0;
    uint64_t phase = 0;

    soundCaptureCallback capture()
    {
        return [this](const int16_t* s, size_t n, uint64_t ts) {
            std::lock_guard<std::mutex> guard(mutex);
            samples.insert(samples.end(), s, s + n);
            for (size_t i = 0; i < n; ++i)
                loud += (s[i] > 3000 || s[i] < -3000) ? 1 : 0;
            frameSizes.push_back(n);
            timestamps.push_back(ts);
            ++captured;
            return 0;
        };
    }
    soundPlaybackCallback tone()
    {
        return [this](int16_t* s, size_t n, uint64_t, bool* isAudio) {
            for (size_t i = 0; i < n; ++i, ++phase)
                s[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * toneHz * double(phase) / 16000.0));
            *isAudio = true;
            ++played;
            return 0;
        };
    }
    // The captured tone in every window of count samples that holds it
    // without a gap (the sink playing silence while the player, held back on
    // a loaded machine, was late).
    testSupport::toneWindows toneWithoutGaps(size_t count, double hz)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return testSupport::toneShareWithoutGaps(samples.data(), samples.size(), hz, 16000.0, count);
    }
};
} // namespace

TEST_F(soundDeviceTest, TableListsSinksAndSourcesWithDefaultsFirst)
{
    const soundDeviceInfo sink = byName("nullsink", false);
    const soundDeviceInfo monitor = byName("nullsink.monitor", true);
    ASSERT_NE(sink.devId, 0u);
    ASSERT_NE(monitor.devId, 0u);
    EXPECT_NE(sink.devId, monitor.devId);
    EXPECT_EQ(sink.outputChannels, 2u);
    EXPECT_EQ(sink.inputChannels, 0u);
    EXPECT_EQ(sink.defaultRate, 48000u);
    EXPECT_FALSE(sink.monitor);
    EXPECT_EQ(monitor.inputChannels, 2u);
    EXPECT_TRUE(monitor.monitor);
    EXPECT_LT(sink.name.size(), kDevNameLen);

    // The server's only source (the monitor) is its default: first; the sink second.
    soundDeviceInfo first, second;
    ASSERT_TRUE(factory->deviceInfo(0, &first));
    ASSERT_TRUE(factory->deviceInfo(1, &second));
    EXPECT_EQ(first.devId, factory->defaultInputDevice());
    EXPECT_EQ(second.devId, factory->defaultOutputDevice());
    soundDeviceInfo none;
    EXPECT_FALSE(factory->deviceInfo(factory->deviceCount(), &none));
}

TEST(soundDeviceNoServer, CreateFailsWithoutServer)
{
    testFolder folder;
    int status = SOUND_OK;
    EXPECT_EQ(soundDeviceFactory::create("unix:" + (folder / "none"), &status), nullptr);
    EXPECT_EQ(status, SOUND_ENOSERVER);
}

TEST_F(soundDeviceTest, HotPlugIsSeenAndTheEngineListHoldsSixteen)
{
    std::atomic<int> changes{0};
    factory->setChangeObserver([&] { ++changes; });
    const long extra = load("module-null-sink sink_name=extra rate=44100");
    ASSERT_TRUE(WAIT_UNTIL(changes > 0 && byName("extra", false).devId != 0));
    EXPECT_EQ(byName("extra", false).defaultRate, 44100u);
    EXPECT_NE(byName("extra.monitor", true).devId, 0u);

    soundDeviceList list;
    ASSERT_EQ(factory->getDeviceList(&list), SOUND_OK);
    EXPECT_EQ(list.devices.size(), 4u);
    EXPECT_EQ(list.newInputId, 0u);
    EXPECT_EQ(list.newOutputId, 0u);

    const int before = changes;
    unload(extra);
    ASSERT_TRUE(WAIT_UNTIL(changes > before && byName("extra", false).devId == 0));

    for (int i = 0; i < 8; ++i)
        load("module-null-sink sink_name=many" + std::to_string(i));
    ASSERT_EQ(factory->getDeviceList(&list), SOUND_OK);
    EXPECT_EQ(list.devices.size(), kMaxEngineDevices);
}

TEST(soundDeviceDetect, NewDevicesAreThoseNotKnown)
{
    auto dev = [](uint32_t id, unsigned in, unsigned out, bool monitor) {
        soundDeviceInfo d;
        d.devId = id;
        d.inputChannels = in;
        d.outputChannels = out;
        d.monitor = monitor;
        return d;
    };
    struct row
    {
        const char* name;
        std::vector<soundDeviceInfo> devices;
        std::vector<uint32_t> known;
        uint32_t newIn, newOut;
    };
    const std::vector<row> rows = {
        {"nothing new", {dev(2, 0, 2, false), dev(3, 1, 0, false)}, {2, 3}, 0, 0},
        {"a headset's two sides", {dev(2, 0, 2, false), dev(4, 0, 2, false), dev(5, 1, 0, false)}, {2}, 5, 4},
        {"a sink's monitor is no microphone", {dev(4, 0, 2, false), dev(5, 2, 0, true)}, {}, 0, 4},
        {"the last new one wins", {dev(4, 0, 2, false), dev(6, 0, 2, false), dev(5, 1, 0, false), dev(7, 1, 0, false)},
         {}, 7, 6},
    };
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.name);
        soundDeviceList list;
        list.devices = r.devices;
        detect_newDevice(&list, r.known);
        EXPECT_EQ(list.newInputId, r.newIn);
        EXPECT_EQ(list.newOutputId, r.newOut);
    }
}

// A tone played through a sink comes back from its monitor, in frames of
// exactly 160 samples at 16 kHz, whatever rate the device runs at.
TEST_F(soundDeviceTest, ToneComesBackThroughSinksAtEachRate)
{
    struct row
    {
        unsigned rate;
        bool resamples;
    };
    const std::vector<row> rows = {{48000, true}, {44100, true}, {16000, false}, {8000, true}};
    for (const row& r : rows)
    {
        SCOPED_TRACE(r.rate);
        const std::string name = "rate" + std::to_string(r.rate);
        load("module-null-sink sink_name=" + name + " rate=" + std::to_string(r.rate) + " channels=1");
        const uint32_t sink = idOf(name, false);
        const uint32_t monitor = idOf(name + ".monitor", true);
        ASSERT_NE(sink, 0u);
        ASSERT_NE(monitor, 0u);
        frameLog log;
        soundStreamParam player;
        player.dir = soundDir::Playback;
        player.playbackDevId = sink;
        int status = -1;
        auto out = factory->createStream(player, nullptr, log.tone(), &status);
        ASSERT_EQ(status, SOUND_OK);
        soundStreamParam recorder;
        recorder.dir = soundDir::Capture;
        recorder.captureDevId = monitor;
        auto in = factory->createStream(recorder, log.capture(), nullptr, &status);
        ASSERT_EQ(status, SOUND_OK);
        EXPECT_EQ(in->usingInputDevice(), monitor);
        EXPECT_EQ(out->usingOutputDevice(), sink);
        ASSERT_EQ(out->start(), SOUND_OK);
        ASSERT_EQ(in->start(), SOUND_OK);
        // Half a second of tone after the first loud sample.
        ASSERT_TRUE(WAIT_UNTIL(log.loud > 8000 && log.toneWithoutGaps(4000, 1000.0).windows > 0));
        EXPECT_GT(log.toneWithoutGaps(4000, 1000.0).least, 0.9);
        EXPECT_LT(log.toneWithoutGaps(4000, 1500.0).most, 0.05);
        EXPECT_EQ(in->takeEchoResetRequest(true), r.resamples);
        EXPECT_TRUE(out->takeEchoResetRequest(false));
        EXPECT_FALSE(out->takeEchoResetRequest(false)) << "taking the request clears it";
        ASSERT_EQ(out->stop(), SOUND_OK);
        ASSERT_EQ(in->stop(), SOUND_OK);
        std::lock_guard<std::mutex> guard(log.mutex);
        for (size_t i = 0; i < log.frameSizes.size(); ++i)
        {
            ASSERT_EQ(log.frameSizes[i], 160u) << "frame " << i;
            ASSERT_EQ(log.timestamps[i], i * 160u) << "frame " << i;
        }
    }
}

TEST_F(soundDeviceTest, RunningStreamFollowsDevicesThatComeAndGo)
{
    load("module-null-source source_name=mic1 rate=48000 channels=1");
    const uint32_t mic1 = idOf("mic1", true);
    const uint32_t speaker = idOf("nullsink", false);
    ASSERT_NE(mic1, 0u);
    frameLog log;
    soundStreamParam param;
    param.captureDevId = mic1;
    param.playbackDevId = speaker;
    int status = -1;
    auto stream = factory->createStream(param, log.capture(), log.tone(), &status);
    ASSERT_EQ(status, SOUND_OK);
    ASSERT_EQ(stream->start(), SOUND_OK);
    ASSERT_TRUE(WAIT_UNTIL(log.captured > 5 && log.played > 5));
    stream->takeEchoResetRequest(false);

    // A headset is plugged in: both sides move to it.
    const long headsetOut = load("module-null-sink sink_name=headset rate=48000");
    const long headsetIn = load("module-null-source source_name=headsetmic rate=44100 channels=1");
    ASSERT_TRUE(WAIT_UNTIL(stream->usingOutputDevice() == idOf("headset", false) &&
                           stream->usingInputDevice() == idOf("headsetmic", true)));
    EXPECT_EQ(stream->serverPlaybackDevice(), idOf("headset", false));
    EXPECT_TRUE(stream->takeEchoResetRequest(false)) << "a new speaker changes the echo path";
    size_t captured = log.captured, played = log.played;
    ASSERT_TRUE(WAIT_UNTIL(log.captured > captured + 5 && log.played > played + 5));

    // Unplugged again: back to what the server offers.
    unload(headsetOut);
    unload(headsetIn);
    ASSERT_TRUE(WAIT_UNTIL(stream->usingOutputDevice() == speaker && stream->usingInputDevice() != 0 &&
                           stream->usingInputDevice() != idOf("headsetmic", true)));
    EXPECT_EQ(stream->serverPlaybackDevice(), speaker);
    captured = log.captured;
    played = log.played;
    ASSERT_TRUE(WAIT_UNTIL(log.captured > captured + 5 && log.played > played + 5));

    // Removing a device the stream does not use changes nothing.
    const uint32_t input = stream->usingInputDevice();
    const long other = load("module-null-sink sink_name=other");
    ASSERT_TRUE(WAIT_UNTIL(stream->usingOutputDevice() == idOf("other", false)));
    ASSERT_EQ(stream->setOutputDevice(speaker), SOUND_OK);
    EXPECT_EQ(stream->serverPlaybackDevice(), speaker);
    unload(other);
    ASSERT_TRUE(WAIT_UNTIL(idOf("other", false) == 0));
    EXPECT_EQ(stream->usingOutputDevice(), speaker);
    EXPECT_EQ(stream->usingInputDevice(), input);
    stream->stop();
}

TEST_F(soundDeviceTest, BadRequestsAreRefused)
{
    const uint32_t speaker = idOf("nullsink", false);
    const uint32_t monitor = idOf("nullsink.monitor", true);
    int status = -1;
    soundStreamParam capOnly;
    capOnly.dir = soundDir::Capture;
    capOnly.captureDevId = monitor;
    auto recorder = factory->createStream(capOnly, [](const int16_t*, size_t, uint64_t) { return 0; }, nullptr,
                                          &status);
    ASSERT_EQ(status, SOUND_OK);
    soundStreamParam playOnly;
    playOnly.dir = soundDir::Playback;
    auto player = factory->createStream(
        playOnly, nullptr, [](int16_t*, size_t, uint64_t, bool* a) { return *a = false, 0; }, &status);
    ASSERT_EQ(status, SOUND_OK);
    EXPECT_EQ(player->usingOutputDevice(), factory->defaultOutputDevice());
    EXPECT_EQ(player->usingInputDevice(), 0u);

    struct row
    {
        const char* name;
        int status;
    };
    const std::vector<std::pair<row, std::function<int()>>> rows = {
        {{"unknown capture device", SOUND_EINVALIDDEV}, [&] { return recorder->setInputDevice(999999); }},
        {{"a sink as microphone", SOUND_EINVALIDDEV}, [&] { return recorder->setInputDevice(speaker); }},
        {{"a source as speaker", SOUND_EINVALIDDEV}, [&] { return player->setOutputDevice(monitor); }},
        {{"speaker of a capture-only stream", SOUND_ENOTRUNNING}, [&] { return recorder->setOutputDevice(speaker); }},
        {{"microphone of a playback-only stream", SOUND_ENOTRUNNING}, [&] { return player->setInputDevice(monitor); }},
        {{"volume above 100", SOUND_EINVAL}, [&] { return player->setOutputVolume(101); }},
        {{"volume of a capture-only stream", SOUND_ENOTRUNNING}, [&] { return recorder->setOutputVolume(50); }},
        {{"stream on a source as speaker", SOUND_EINVALIDDEV},
         [&] {
             soundStreamParam p = playOnly;
             p.playbackDevId = monitor;
             int s = -1;
             EXPECT_EQ(factory->createStream(p, nullptr, nullptr, &s), nullptr);
             return s;
         }},
        {{"stream at no rate", SOUND_EINVAL},
         [&] {
             soundStreamParam p = playOnly;
             p.clockRate = 0;
             int s = -1;
             EXPECT_EQ(factory->createStream(p, nullptr, nullptr, &s), nullptr);
             return s;
         }},
    };
    for (const auto& [r, call] : rows)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(call(), r.status);
    }
    EXPECT_EQ(recorder->usingInputDevice(), monitor) << "a refused switch keeps the device";

    unsigned percent = 0;
    ASSERT_EQ(player->setOutputVolume(40), SOUND_OK);
    ASSERT_EQ(player->outputVolume(&percent), SOUND_OK);
    EXPECT_EQ(percent, 40u);
}

// The server goes away mid-call: nothing hangs, requests fail, and the
// stream and the factory still close.
TEST(soundDeviceServerLoss, StreamsAndFactoryCloseAfterTheServerDied)
{
    pulseServer server(48000);
    ASSERT_TRUE(server.start()) << server.log();
    int status = -1;
    auto factory = soundDeviceFactory::create(server.server(), &status);
    ASSERT_NE(factory, nullptr);
    std::atomic<size_t> played{0};
    soundStreamParam param;
    param.dir = soundDir::Playback;
    auto stream = factory->createStream(
        param, nullptr,
        [&](int16_t* s, size_t n, uint64_t, bool*) {
            std::fill(s, s + n, int16_t(0));
            ++played;
            return 0;
        },
        &status);
    ASSERT_NE(stream, nullptr);
    ASSERT_EQ(stream->start(), SOUND_OK);
    ASSERT_TRUE(WAIT_UNTIL(played > 5));
    const uint32_t speaker = stream->usingOutputDevice();

    server.stop();
    std::atomic<bool> done{false};
    std::thread closer([&] {
        EXPECT_NE(stream->setOutputDevice(speaker), SOUND_OK);
        soundDeviceList list;
        EXPECT_EQ(factory->getDeviceList(&list), SOUND_ENOSERVER);
        stream->stop();
        stream.reset();
        factory.reset();
        done = true;
    });
    const bool closed = WAIT_UNTIL(done.load());
    if (closed)
        closer.join();
    else
        closer.detach();
    EXPECT_TRUE(closed);
}
