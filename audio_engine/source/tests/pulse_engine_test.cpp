// The engine on PulseAudio (a private server with null sinks): device lists,
// the device in use, switching the speaker, a key sound that comes out of
// the device selected, a call's outgoing audio that starts with its stream
// even while the speaker does not ask for audio yet, and a call that moves to
// a headset plugged in mid-call and back when it goes.
#include "audio_engine_interface.h"

#include "goertzel.h"
#include "loopback_socket.h"
#include "pulse_server.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <paudio/sound_device.h>
#include <pjmedia/codecs.h>

#include <atomic>
#include <chrono>
#include <cmath>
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

// The microphone is the monitor of a null sink "mic" into which the test
// plays a steady 1 kHz tone. The engine's speaker is a sink that asks nothing
// of a new stream after its first fill: an idle null sink that has rendered
// up to two seconds ahead does so until that block has run out; here the test
// holds the sink suspended for the whole call, so the stall outlasts any
// delay of a loaded machine. The outgoing RTP must not wait for the speaker:
// it starts with the stream and carries the microphone packet after packet.
TEST(audioEnginePulse, OutgoingAudioStartsWithTheStreamWhileTheSpeakerStalls)
{
    pulseServer server(48000);
    ASSERT_TRUE(server.start()) << server.log();
    ASSERT_GE(server.loadModule("module-null-sink sink_name=mic rate=48000 channels=1"), 0);
    server.pactl("set-default-source mic.monitor");
    server.pactl("set-default-sink nullsink");
    int suspended = -1;
    server.pactl("suspend-sink nullsink 1", &suspended);
    ASSERT_EQ(suspended, 0);
    const auto speakerSuspended = [&] {
        const std::string sinks = server.pactl("list sinks short");
        const size_t at = sinks.find("\tnullsink\t");
        return at != std::string::npos && sinks.substr(at, sinks.find('\n', at) - at).ends_with("\tSUSPENDED");
    };
    ASSERT_TRUE(speakerSuspended()) << server.pactl("list sinks short");

    int status = -1;
    auto devices = paudio::soundDeviceFactory::create(server.server(), &status);
    ASSERT_NE(devices, nullptr);
    uint32_t micSink = 0, micMonitor = 0;
    for (size_t i = 0; i < devices->deviceCount(); ++i)
    {
        paudio::soundDeviceInfo info;
        if (!devices->deviceInfo(i, &info))
            continue;
        if (info.serverName == "mic" && info.outputChannels > 0)
            micSink = info.devId;
        if (info.serverName == "mic.monitor")
            micMonitor = info.devId;
    }
    ASSERT_NE(micSink, 0u);
    ASSERT_NE(micMonitor, 0u);

    uint64_t phase = 0;
    paudio::soundStreamParam feedParam;
    feedParam.dir = paudio::soundDir::Playback;
    feedParam.playbackDevId = micSink;
    auto feeder = devices->createStream(
        feedParam, nullptr,
        [&](int16_t* s, size_t n, uint64_t, bool* isAudio) {
            for (size_t i = 0; i < n; ++i, ++phase)
                s[i] = static_cast<int16_t>(12000.0 * std::sin(2.0 * M_PI * 1000.0 * double(phase) / 16000.0));
            *isAudio = true;
            return 0;
        },
        &status);
    ASSERT_NE(feeder, nullptr);
    std::atomic<uint64_t> loudFrames{0};
    paudio::soundStreamParam monitorParam;
    monitorParam.dir = paudio::soundDir::Capture;
    monitorParam.captureDevId = micMonitor;
    auto monitor = devices->createStream(
        monitorParam,
        [&](const int16_t* s, size_t n, uint64_t) {
            if (testSupport::toneShare(s, n, 1000.0, 16000.0) > 0.5)
                ++loudFrames;
            return 0;
        },
        nullptr, &status);
    ASSERT_NE(monitor, nullptr);
    ASSERT_EQ(feeder->start(), paudio::SOUND_OK);
    ASSERT_EQ(monitor->start(), paudio::SOUND_OK);
    // The microphone's sink is awake once its tone comes back.
    ASSERT_TRUE(WAIT_UNTIL(loudFrames >= 10));

    setenv("PULSE_SERVER", server.server().c_str(), 1);
    struct engineGuard
    {
        ~engineGuard()
        {
            audioEngineDeleteStream();
            audioEngineDeinit();
            unsetenv("PULSE_SERVER");
        }
    } guard;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);

    // The far end: a plain UDP socket that only listens.
    int peerPort = 0;
    const int peer = testSupport::bindLoopback(SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    struct socketGuard
    {
        int fd;
        ~socketGuard() { close(fd); }
    } closePeer{peer};
    const int localPort = testSupport::freeLoopbackPort() & ~1;
    ASSERT_GT(localPort, 0);

    mediaCodecInf codec{};
    codec.rxEventPt = codec.txEventPt = 101;
    codec.clockRate = 8000;
    codec.rxCodecType = codec.txCodecType = AUDIO_CODEC_PCMU;
    codec.dtmfMode = 1;
    mediaTransInf trans{};
    trans.uiIpv4Enable = 1;
    trans.pcIpAddr = "127.0.0.1";
    trans.usLocRtpPort = static_cast<uint16_t>(localPort);
    trans.usRemRtpPort = static_cast<uint16_t>(peerPort);
    trans.usRemRtcpPort = static_cast<uint16_t>(peerPort + 1);

    // Each packet the far end gets: whether it carries the microphone's tone.
    std::vector<bool> arrivals;
    size_t loud = 0;
    auto receive = [&] {
        unsigned char buf[1500];
        ssize_t n;
        while ((n = recv(peer, buf, sizeof buf, MSG_DONTWAIT)) > 12)
        {
            if ((buf[1] & 0x7f) != 0)
                continue; // not PCMU (RTCP, events)
            // Bytes of mu-law other than the codes next to zero.
            int voiced = 0;
            for (ssize_t i = 12; i < n; ++i)
                voiced += (buf[i] & 0x7f) < 0x70 ? 1 : 0;
            arrivals.push_back(voiced > (n - 12) / 4);
            loud += arrivals.back() ? 1 : 0;
        }
    };
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);
    // Two seconds of the microphone (100 packets of 20 ms) reach the far end
    // while the speaker asks for nothing; a sender clocked by the speaker
    // leaves the handful of its first fill.
    ASSERT_TRUE(WAIT_UNTIL((receive(), loud >= 100))) << loud << " of " << arrivals.size() << " packets";
    ASSERT_TRUE(speakerSuspended()) << "the speaker stalled all along: " << server.pactl("list sinks short");

    // The tone leaves within the first quarter second of packets (what the
    // capture side's processing holds back as it settles), and then goes on
    // in most packets rather than in a burst here and there.
    size_t firstLoud = 0;
    while (!arrivals[firstLoud])
        ++firstLoud;
    EXPECT_LE(firstLoud, 12u) << "packets before the microphone's tone";
    const size_t after = arrivals.size() - firstLoud;
    EXPECT_GE(loud * 10, after * 7) << loud << " of the " << after << " packets from the first with the tone";
    monitor->stop();
    feeder->stop();
}

// The far end sends 500 Hz in PCMU, a packet every 20 ms; a recorder of the
// test listens on a sink's monitor. A null sink loaded mid-call is a headset
// plugged in: the call's speaker (and microphone, its monitor) move to it,
// and back to the server's defaults when it is unloaded.
TEST(audioEnginePulse, CallMovesToAHeadsetPluggedInMidCallAndBack)
{
    pulseServer server(48000);
    ASSERT_TRUE(server.start()) << server.log();
    server.pactl("set-default-sink nullsink");
    setenv("PULSE_SERVER", server.server().c_str(), 1);
    struct engineGuard
    {
        ~engineGuard()
        {
            audioEngineDeleteStream();
            audioEngineDeinit();
            unsetenv("PULSE_SERVER");
        }
    } guard;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);

    int peerPort = 0;
    const int peer = testSupport::bindLoopback(SOCK_DGRAM, &peerPort);
    ASSERT_GE(peer, 0);
    struct socketGuard
    {
        int fd;
        ~socketGuard() { close(fd); }
    } closePeer{peer};
    const int localPort = testSupport::freeLoopbackPort() & ~1;
    ASSERT_GT(localPort, 0);
    mediaCodecInf codec{};
    codec.rxEventPt = codec.txEventPt = 101;
    codec.clockRate = 8000;
    codec.rxCodecType = codec.txCodecType = AUDIO_CODEC_PCMU;
    codec.dtmfMode = 1;
    mediaTransInf trans{};
    trans.uiIpv4Enable = 1;
    trans.pcIpAddr = "127.0.0.1";
    trans.usLocRtpPort = static_cast<uint16_t>(localPort);
    trans.usRemRtpPort = static_cast<uint16_t>(peerPort);
    trans.usRemRtcpPort = static_cast<uint16_t>(peerPort + 1);
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);

    // The far end's packets, paced as a media source is.
    const sockaddr_in engine = testSupport::loopbackAddress(localPort);
    uint16_t seq = 0;
    uint32_t ts = 0;
    auto next = std::chrono::steady_clock::now();
    auto farEndSends = [&] {
        while (std::chrono::steady_clock::now() >= next)
        {
            unsigned char packet[12 + 160] = {0x80, 0x00};
            packet[2] = uint8_t(seq >> 8);
            packet[3] = uint8_t(seq);
            for (int i = 0; i < 4; ++i)
                packet[4 + i] = uint8_t(ts >> (24 - 8 * i));
            packet[8] = 0x12;
            packet[11] = 0x34;
            for (int i = 0; i < 160; ++i)
                packet[12 + i] = pjmedia_linear2ulaw(int(8000.0 * std::sin(2.0 * M_PI * 500.0 * double(ts + i) / 8000.0)));
            sendto(peer, packet, sizeof packet, 0, reinterpret_cast<const sockaddr*>(&engine), sizeof engine);
            ++seq;
            ts += 160;
            next += std::chrono::milliseconds(20);
        }
    };

    int status = -1;
    auto devices = paudio::soundDeviceFactory::create(server.server(), &status);
    ASSERT_NE(devices, nullptr);
    // What a sink plays, as heard on its monitor: the 500 Hz share of the
    // last 100 ms.
    struct listener
    {
        std::mutex mutex;
        std::vector<int16_t> heard;
        std::unique_ptr<paudio::soundStream> stream;
        double share()
        {
            std::lock_guard<std::mutex> lock(mutex);
            return heard.size() < 1600 ? 0.0
                                       : testSupport::toneShare(heard.data() + heard.size() - 1600, 1600, 500.0, 16000.0);
        }
    };
    auto listen = [&](const std::string& monitorName, listener& l) {
        devices->refresh();
        for (size_t i = 0; i < devices->deviceCount(); ++i)
        {
            paudio::soundDeviceInfo info;
            if (!devices->deviceInfo(i, &info) || info.serverName != monitorName)
                continue;
            paudio::soundStreamParam param;
            param.dir = paudio::soundDir::Capture;
            param.captureDevId = info.devId;
            l.stream = devices->createStream(
                param,
                [&l](const int16_t* s, size_t n, uint64_t) {
                    std::lock_guard<std::mutex> lock(l.mutex);
                    l.heard.insert(l.heard.end(), s, s + n);
                    if (l.heard.size() > 64000)
                        l.heard.erase(l.heard.begin(), l.heard.begin() + 32000);
                    return 0;
                },
                nullptr, &status);
            return l.stream != nullptr && l.stream->start() == paudio::SOUND_OK;
        }
        return false;
    };
    auto outputNamed = [](const char* prefix) {
        audioDevInUse inUse{};
        return audioEngineGetUsingOutputDevice(&inUse) == AUDIO_ENGINE_OK &&
               std::strncmp(inUse.devName, prefix, std::strlen(prefix)) == 0;
    };

    listener speaker;
    ASSERT_TRUE(listen("nullsink.monitor", speaker));
    ASSERT_TRUE(WAIT_UNTIL((farEndSends(), speaker.share() > 0.5)));

    // Plugged in: the far end is heard on the headset, no longer on the speaker.
    const long headset = server.loadModule("module-null-sink sink_name=headset sink_properties=device.description=Headset");
    ASSERT_GE(headset, 0);
    ASSERT_TRUE(WAIT_UNTIL((farEndSends(), outputNamed("Headset"))));
    listener onHeadset;
    ASSERT_TRUE(listen("headset.monitor", onHeadset));
    EXPECT_TRUE(WAIT_UNTIL((farEndSends(), onHeadset.share() > 0.5)));
    EXPECT_TRUE(WAIT_UNTIL((farEndSends(), speaker.share() < 0.05)));
    onHeadset.stream.reset();

    // Unplugged: back on the speaker.
    ASSERT_TRUE(server.unloadModule(headset));
    EXPECT_TRUE(WAIT_UNTIL((farEndSends(), !outputNamed("Headset"))));
    EXPECT_TRUE(WAIT_UNTIL((farEndSends(), speaker.share() > 0.5)));
    speaker.stream.reset();
}
