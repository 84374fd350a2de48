// The engine through its flat interface, with sound devices without hardware
// (the loopback driver: a test microphone and a tapped speaker) and a peer
// stream of the media framework over UDP on loopback: audio both ways, DTMF
// both ways, levels and mute, and the answers of calls out of order.
#include "audio_engine_interface.h"

#include "goertzel.h"
#include "log_syslog_double.h"
#include "loopback_socket.h"
#include "sound_side.h"
#include "test_folder.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pjmedia.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The far end: a framework stream on its own endpoint, PCMU at 8 kHz, paced
// by a thread at 20 ms per frame.
class peer
{
public:
    explicit peer(double toneHz) : m_toneHz(toneHz)
    {
        pj_init();
        pj_caching_pool_init(&m_cp, nullptr, 0);
        pjmedia_endpt_create(&m_cp.factory, nullptr, 1, &m_endpt);
        pjmedia_codec_register_audio_codecs(m_endpt, nullptr);
        const pj_str_t lo = pj_str("127.0.0.1");
        pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "peer", &lo, 0, 0, &m_tp);
        pjmedia_transport_info info;
        pjmedia_transport_get_info(m_tp, &info);
        port = pj_sockaddr_get_port(&info.sock_info.rtp_addr_name);
        m_pool = pj_pool_create(&m_cp.factory, "peer", 4096, 4096, nullptr);
    }
    ~peer()
    {
        m_quit = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_stream != nullptr)
            pjmedia_stream_destroy(m_stream);
        if (m_tp != nullptr)
            pjmedia_transport_close(m_tp);
        if (m_pool != nullptr)
            pj_pool_release(m_pool);
        if (m_endpt != nullptr)
            pjmedia_endpt_destroy(m_endpt);
        pj_caching_pool_destroy(&m_cp);
        pj_shutdown();
    }

    bool start(pj_uint16_t enginePort)
    {
        pjmedia_stream_info si{};
        si.type = PJMEDIA_TYPE_AUDIO;
        si.proto = PJMEDIA_TP_PROTO_RTP_AVP;
        si.dir = PJMEDIA_DIR_ENCODING_DECODING;
        const pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(pj_AF_INET(), &si.rem_addr, &lo, enginePort);
        pj_sockaddr_init(pj_AF_INET(), &si.rem_rtcp, &lo, static_cast<pj_uint16_t>(enginePort + 1));
        si.fmt = pjmedia_codec_info{PJMEDIA_TYPE_AUDIO, 0, pj_str("PCMU"), 8000, 1};
        si.tx_pt = si.rx_pt = 0;
        si.tx_event_pt = si.rx_event_pt = 101;
        si.ssrc = static_cast<pj_uint32_t>(pj_rand());
        si.jb_init = si.jb_min_pre = si.jb_max_pre = si.jb_max = -1;
        if (pjmedia_stream_create(m_endpt, m_pool, &si, m_tp, nullptr, &m_stream) != PJ_SUCCESS ||
            pjmedia_stream_start(m_stream) != PJ_SUCCESS || pjmedia_stream_get_port(m_stream, &m_port) != PJ_SUCCESS)
            return false;
        pjmedia_stream_set_dtmf_callback(
            m_stream, [](pjmedia_stream*, void* user, int digit) { static_cast<peer*>(user)->onDigit(digit); }, this);
        m_thread = std::thread([this] { run(); });
        return true;
    }

    // From now on the peer's RTP payloads are AES-CBC under these keys (an
    // H.323 channel's); before start.
    bool useCbcKeys(const std::string& txKey, const std::string& rxKey)
    {
        const pj_str_t tx{const_cast<char*>(txKey.data()), static_cast<pj_ssize_t>(txKey.size())};
        const pj_str_t rx{const_cast<char*>(rxKey.data()), static_cast<pj_ssize_t>(rxKey.size())};
        pjmedia_transport* cbc = nullptr;
        if (pjmedia_transport_cbc_create(m_endpt, m_tp, &tx, &rx, PJ_TRUE, &cbc) != PJ_SUCCESS)
            return false;
        m_tp = cbc;
        return true;
    }
    unsigned undecrypted() { return pjmedia_transport_cbc_rx_failures(m_tp); }

    void setTone(double hz) { m_toneHz = hz; }
    void dial(const char* digits)
    {
        const pj_str_t text = pj_str(digits);
        pjmedia_stream_dial_dtmf(m_stream, &text);
    }
    std::string digits()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_digits;
    }
    double share(double hz, size_t n = 1600)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_heard.size() < n)
            return 0.0;
        return testSupport::toneShare(m_heard.data() + m_heard.size() - n, n, hz, 8000.0);
    }
    // The root mean square of the last n samples heard (-1 before that many came).
    double rms(size_t n)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        if (m_heard.size() < n)
            return -1.0;
        double sum = 0.0;
        for (size_t i = m_heard.size() - n; i < m_heard.size(); ++i)
            sum += double(m_heard[i]) * m_heard[i];
        return std::sqrt(sum / double(n));
    }
    // The strongest share of a DTMF row tone over the whole of what was heard.
    double dtmfShare(double hz)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        double best = 0.0;
        for (size_t at = 0; at + 400 <= m_heard.size(); at += 200)
            best = std::max(best, testSupport::toneShare(m_heard.data() + at, 400, hz, 8000.0));
        return best;
    }
    void clearHeard()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_heard.clear();
    }
    size_t heard()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_heard.size();
    }

    pj_uint16_t port = 0;

private:
    void onDigit(int digit)
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_digits.push_back(static_cast<char>(digit));
    }
    void run()
    {
        pj_thread_desc desc;
        pj_thread_t* self = nullptr;
        pj_thread_register("peer", desc, &self);
        std::vector<pj_int16_t> buf(160);
        uint64_t phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (!m_quit)
        {
            for (auto& s : buf)
                s = static_cast<pj_int16_t>(8000.0 * std::sin(2.0 * M_PI * m_toneHz * double(phase++) / 8000.0));
            pjmedia_frame out{PJMEDIA_FRAME_TYPE_AUDIO, buf.data(), buf.size() * 2, {}, 0};
            pjmedia_port_put_frame(m_port, &out);
            // Nothing is read before the first packet: concealment of a
            // stream that never had audio is not what this peer is for.
            pjmedia_rtcp_stat stat;
            if (pjmedia_stream_get_stat(m_stream, &stat) != PJ_SUCCESS || stat.rx.pkt == 0)
            {
                next += std::chrono::milliseconds(20);
                std::this_thread::sleep_until(next);
                continue;
            }
            std::vector<pj_int16_t> in(160);
            pjmedia_frame got{};
            got.buf = in.data();
            got.size = in.size() * 2;
            pjmedia_port_get_frame(m_port, &got);
            if (got.type == PJMEDIA_FRAME_TYPE_AUDIO)
            {
                std::lock_guard<std::mutex> guard(m_mutex);
                m_heard.insert(m_heard.end(), in.begin(), in.begin() + got.size / 2);
            }
            next += std::chrono::milliseconds(20); // real-time pacing of a media peer
            std::this_thread::sleep_until(next);
        }
    }

    std::atomic<double> m_toneHz;
    pj_caching_pool m_cp{};
    pjmedia_endpt* m_endpt = nullptr;
    pjmedia_transport* m_tp = nullptr;
    pj_pool_t* m_pool = nullptr;
    pjmedia_stream* m_stream = nullptr;
    pjmedia_port* m_port = nullptr;
    std::thread m_thread;
    std::atomic<bool> m_quit{false};
    std::mutex m_mutex;
    std::vector<pj_int16_t> m_heard;
    std::string m_digits;
};

// A free even UDP port pair for the engine: taken below the kernel's
// ephemeral range and checked, as a port next to one the kernel handed out
// may be anybody's.
pj_uint16_t freePortPair()
{
    const int first = testSupport::freeListenPorts(3);
    return first > 0 ? static_cast<pj_uint16_t>((first + 1) & ~1) : 0;
}

// A ring file as the program ships them: 8 kHz mono, 16-bit, here half a
// second of a tone.
std::string ringWav(double hz)
{
    std::string pcm;
    for (int i = 0; i < 4000; ++i)
    {
        const auto v = static_cast<int16_t>(8000.0 * std::sin(2.0 * M_PI * hz * i / 8000.0));
        pcm.append(reinterpret_cast<const char*>(&v), 2);
    }
    std::string wav("RIFF");
    auto u32 = [&wav](uint32_t v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
    auto u16 = [&wav](uint16_t v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
    u32(36 + uint32_t(pcm.size()));
    wav += "WAVEfmt ";
    u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
    wav += "data";
    u32(uint32_t(pcm.size()));
    return wav + pcm;
}

class audioEngineTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // No sound server: the engine falls back to devices without hardware.
        setenv("PULSE_SERVER", "unix:/nonexistent/pulse/native", 1);
        pjmedia_aud_loopback_config cfg{};
        cfg.user = &sound;
        cfg.capture = &soundSide::capture;
        cfg.playback = &soundSide::playback;
        pjmedia_aud_loopback_configure(&cfg);
    }
    void TearDown() override
    {
        audioEngineDeleteStream();
        audioEngineDeinit();
        pjmedia_aud_loopback_configure(nullptr);
        unsetenv("PULSE_SERVER");
    }

    // The peer started towards a free local port pair, and the request of
    // the engine's stream towards the peer.
    static ::testing::AssertionResult connect(peer& far, mediaCodecInf* codec, mediaTransInf* trans,
                                              unsigned dtmfMode)
    {
        const pj_uint16_t local = freePortPair();
        if (local == 0)
            return ::testing::AssertionFailure() << "no free local port pair";
        if (!far.start(local))
            return ::testing::AssertionFailure() << "the peer's stream did not start";
        request(codec, trans, local, far.port, dtmfMode);
        return ::testing::AssertionSuccess();
    }

    static void request(mediaCodecInf* codec, mediaTransInf* trans, pj_uint16_t localPort, pj_uint16_t peerPort,
                        unsigned dtmfMode)
    {
        *codec = mediaCodecInf{};
        codec->rxEventPt = codec->txEventPt = 101;
        codec->rxPayLoad = codec->txPayLoad = 0;
        codec->clockRate = 8000;
        codec->rxCodecType = codec->txCodecType = AUDIO_CODEC_PCMU;
        codec->dtmfMode = dtmfMode;
        *trans = mediaTransInf{};
        trans->uiIpv4Enable = 1;
        trans->pcIpAddr = "127.0.0.1";
        trans->usLocRtpPort = localPort;
        trans->usRemRtpPort = peerPort;
        trans->usRemRtcpPort = static_cast<uint16_t>(peerPort + 1);
    }

    soundSide sound;
};
} // namespace

TEST_F(audioEngineTest, CallsBeforeInitAnswerNotInitialised)
{
    mediaCodecInf codec{};
    mediaTransInf trans{};
    audioNetStatInfo stat{};
    unsigned vol = 0;
    int level = 0;
    const struct
    {
        const char* name;
        int result;
        int expected;
    } cases[] = {
        {"create stream", audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_EINIT},
        {"send dtmf", audioEngineSendDTMF('5'), AUDIO_ENGINE_EINIT},
        {"mute", audioEngineMuteMic(), AUDIO_ENGINE_EINIT},
        {"unmute", audioEngineUnmuteMic(), AUDIO_ENGINE_EINIT},
        {"play volume", audioEngineCfgPlayVol(100), AUDIO_ENGINE_EINIT},
        {"get play volume", audioEngineGetPlayVol(&vol), AUDIO_ENGINE_EINIT},
        {"statistics", audioEngineGetStatistics(&stat), AUDIO_ENGINE_EINIT},
        {"play file", audioEngineStartPlayfile("/nonexistent.wav"), AUDIO_ENGINE_EINIT},
        {"deinit", audioEngineDeinit(), AUDIO_ENGINE_EINIT},
        {"level", audioEngineGetCapingVolLevel(&level), AUDIO_ENGINE_OK},
        // No sound stream to switch: a failure, not a success.
        {"select input", audioEngineSetInputDevice(3), AUDIO_ENGINE_ENULL},
        {"select output", audioEngineSetOutputDevice(2), AUDIO_ENGINE_ENULL},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result, c.expected);
    }
}

TEST_F(audioEngineTest, VolumesAndMuteOnTheSoundDevice)
{
    clearTraceLines();
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    // The engine's lines reach the core's trace, information as debug.
    EXPECT_NE(traceLines().find("7|"), std::string::npos);
    EXPECT_NE(traceLines().find("audio engine init end!"), std::string::npos) << traceLines();
    const struct
    {
        int set;
        unsigned expected;
    } volumes[] = {{0, 0}, {128, 128}, {600, 512}, {-5, 0}, {300, 300}};
    for (const auto& v : volumes)
    {
        SCOPED_TRACE(v.set);
        ASSERT_EQ(audioEngineCfgPlayVol(v.set), AUDIO_ENGINE_OK);
        unsigned got = 1234;
        ASSERT_EQ(audioEngineGetPlayVol(&got), AUDIO_ENGINE_OK);
        EXPECT_EQ(got, v.expected);
    }
    int gain = -1;
    ASSERT_EQ(audioEngineGetCapVol(&gain), AUDIO_ENGINE_OK);
    EXPECT_EQ(gain, 128);
    ASSERT_EQ(audioEngineMuteMic(), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineMuteMic(), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineGetCapVol(&gain), AUDIO_ENGINE_OK);
    EXPECT_EQ(gain, 0);
    ASSERT_EQ(audioEngineUnmuteMic(), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineGetCapVol(&gain), AUDIO_ENGINE_OK);
    EXPECT_EQ(gain, 128) << "un-mute restores the level before the mute, twice muted or not";
    ASSERT_EQ(audioEngineUnmuteMic(), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineGetCapVol(&gain), AUDIO_ENGINE_OK);
    EXPECT_EQ(gain, 128);

    // Devices: the loopback device is listed both ways and is the one in use.
    audioDevList in{}, out{};
    ASSERT_EQ(audioEngineGetInputDeviceList(&in), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineGetOutputDeviceList(&out), AUDIO_ENGINE_OK);
    ASSERT_GE(in.devCount, 1u);
    ASSERT_GE(out.devCount, 1u);
    audioDevInUse using_{};
    ASSERT_EQ(audioEngineGetUsingOutputDevice(&using_), AUDIO_ENGINE_OK);
    EXPECT_EQ(using_.devId, out.devInfo[0].devId);

    // Key sounds reach the speaker.
    const size_t beforeKey = sound.mark();
    audioEnginePlayKeySound('1');
    EXPECT_TRUE(WAIT_UNTIL(sound.bestShareSince(beforeKey, 697.0, 800) > 0.2));
}

TEST_F(audioEngineTest, CallCarriesAudioAndDigitsBothWays)
{
    sound.micHz = 1000.0;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    peer far(0.0);
    mediaCodecInf codec;
    mediaTransInf trans;
    ASSERT_TRUE(connect(far, &codec, &trans, 1));
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);
    clearTraceLines(); // what the stream's sound device logs from here
    EXPECT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_EFAIL) << "one stream at a time";

    // The microphone reaches the peer; the peer reaches the speaker.
    // (One direction at a time: with the far end talking, the echo
    // canceller rightly holds the microphone back.)
    // Bursts, cut at 8 kHz and mu-law coded: the tone dominates, nothing else is there.
    ASSERT_TRUE(WAIT_UNTIL(far.share(1000.0) > 0.5));
    EXPECT_LT(far.share(1500.0), 0.05);

    // Mute silences what the peer hears; un-mute brings back the level of
    // before (not twice the gain). A second of the peer's hearing spans
    // four of the microphone's bursts; what was on the way (jitter buffer,
    // device buffers) passes in the half second before it.
    // The levels are compared once the echo canceller rests: with the far
    // end silent it goes to rest after five seconds of the speaker, and from
    // then on the microphone passes without its processing, louder. Compared
    // any earlier, that step, or the processing still settling, could fall
    // between the two measures on a slow machine.
    ASSERT_TRUE(WAIT_UNTIL(traceLines().find("EC suspended because of inactivity") != std::string::npos));
    constexpr size_t kSecond = 8000;
    auto secondHeard = [&] {
        const size_t from = far.heard();
        return WAIT_UNTIL(far.heard() >= from + kSecond + kSecond / 2);
    };
    ASSERT_TRUE(secondHeard());
    const double before = far.rms(kSecond);
    ASSERT_GT(before, 300.0);
    ASSERT_EQ(audioEngineMuteMic(), AUDIO_ENGINE_OK);
    ASSERT_TRUE(secondHeard());
    EXPECT_LT(far.rms(kSecond), before / 20) << "muted";
    ASSERT_EQ(audioEngineUnmuteMic(), AUDIO_ENGINE_OK);
    ASSERT_TRUE(secondHeard());
    const double after = far.rms(kSecond);
    EXPECT_GT(after, before * 0.6);
    EXPECT_LT(after, before * 1.3) << "un-muted louder than before";
    far.setTone(500.0);
    ASSERT_TRUE(WAIT_UNTIL(sound.share(500.0) > 0.8));

    // RFC 2833 out, and in.
    ASSERT_EQ(audioEngineSendDTMF('7'), AUDIO_ENGINE_OK);
    ASSERT_TRUE(WAIT_UNTIL(far.digits() == "7"));
    // The digit's tone is short: looked for in all played since it was sent.
    const size_t beforeDigit = sound.mark();
    far.dial("1");
    EXPECT_TRUE(WAIT_UNTIL(sound.bestShareSince(beforeDigit, 697.0, 800) > 0.1)) << "the peer's digit is heard locally";

    audioNetStatInfo stat{};
    ASSERT_EQ(audioEngineGetStatistics(&stat), AUDIO_ENGINE_OK);
    EXPECT_GT(stat.txBitRate + stat.rxBitRate, 0u);
    EXPECT_EQ(stat.rxLossPercent, 0u);

    ASSERT_EQ(audioEngineStopStream(), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineStartStream(), AUDIO_ENGINE_OK);
    audioEngineDeleteStream();
    audioEngineDeleteStream();
    EXPECT_EQ(audioEngineSendDTMF('1'), AUDIO_ENGINE_ENULL) << "no stream: the digit went nowhere";
    EXPECT_EQ(audioEngineGetStatistics(&stat), AUDIO_ENGINE_ENULL);
    EXPECT_EQ(audioEngineStartStream(), AUDIO_ENGINE_ENULL);
}

// An H.323 channel's keys: the engine's payloads are AES-CBC both ways. The
// peer's transport drops whatever does not decrypt under its keys, so the tone
// it hears came encrypted under the engine's send key, and the tone the engine
// plays came from the peer's encrypted packets.
TEST_F(audioEngineTest, CbcKeysEncryptTheCallBothWays)
{
    sound.micHz = 1000.0;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    const std::string engineKey = "0123456789abcdef", peerKey = "fedcba9876543210";
    peer far(500.0);
    ASSERT_TRUE(far.useCbcKeys(peerKey, engineKey));
    mediaCodecInf codec;
    mediaTransInf trans;
    ASSERT_TRUE(connect(far, &codec, &trans, 1));
    trans.stEncryptInf.mode = 1;
    trans.stEncryptInf.sendEncryptMethod = trans.stEncryptInf.receiveEncryptMethod = AUDIO_ENCRYPTION_AES_CBC_128;
    trans.stEncryptInf.sendEncryptKey = reinterpret_cast<const uint8_t*>(engineKey.data());
    trans.stEncryptInf.receiveEncryptKey = reinterpret_cast<const uint8_t*>(peerKey.data());
    trans.stEncryptInf.sendKeyLen = trans.stEncryptInf.receiveKeyLen = 16;
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);
    ASSERT_TRUE(WAIT_UNTIL(far.share(1000.0) > 0.5)) << "the peer decrypts the microphone";
    EXPECT_EQ(far.undecrypted(), 0u) << "nothing the engine sent was clear or under another key";
    far.setTone(500.0);
    ASSERT_TRUE(WAIT_UNTIL(sound.share(500.0) > 0.8)) << "the engine decrypts the peer";
    audioEngineDeleteStream();

    // A key for one direction only is refused, never carried in the clear.
    request(&codec, &trans, freePortPair(), far.port, 1);
    trans.stEncryptInf.mode = 1;
    trans.stEncryptInf.sendEncryptMethod = AUDIO_ENCRYPTION_AES_CBC_128;
    trans.stEncryptInf.sendEncryptKey = reinterpret_cast<const uint8_t*>(engineKey.data());
    trans.stEncryptInf.sendKeyLen = 16;
    EXPECT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_EFAIL);
}

TEST_F(audioEngineTest, InBandModeDoesNotEchoThePeersDigitsBack)
{
    sound.micHz = 0.0; // a silent microphone
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    peer far(500.0);
    mediaCodecInf codec;
    mediaTransInf trans;
    ASSERT_TRUE(connect(far, &codec, &trans, 0));
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);
    ASSERT_TRUE(WAIT_UNTIL(sound.share(500.0) > 0.8));

    // Our in-band digit reaches the peer as tones...
    ASSERT_EQ(audioEngineSendDTMF('1'), AUDIO_ENGINE_OK);
    ASSERT_TRUE(WAIT_UNTIL(far.dtmfShare(1209.0) > 0.2));
    // ...but the peer's RFC 2833 digit is heard here and not sent back.
    far.clearHeard();
    const size_t beforeDigit = sound.mark();
    far.dial("9");
    ASSERT_TRUE(WAIT_UNTIL(sound.bestShareSince(beforeDigit, 852.0, 800) > 0.1));
    const size_t from = far.heard();
    ASSERT_TRUE(WAIT_UNTIL(far.heard() > from + 8000));
    EXPECT_LT(far.dtmfShare(1477.0), 0.05);
    EXPECT_LT(far.dtmfShare(852.0), 0.05);
}

// An incoming call without a sound server: the ring file plays on the
// device's own clock, a second ring replaces the first, the call's stream
// (restarting the device for the microphone) comes up while it rings, and
// the ring plays again once the call is gone.
TEST_F(audioEngineTest, RingFilePlaysAndGivesWayToTheCall)
{
    testFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string ring = folder / "income.wav";
    testFolder::writeAll(ring, ringWav(700.0));
    sound.micHz = 0.0;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineStartPlayfile(ring.c_str()), AUDIO_ENGINE_OK);
    ASSERT_TRUE(WAIT_UNTIL(sound.share(700.0) > 0.8));
    ASSERT_EQ(audioEngineStartPlayfile(ring.c_str()), AUDIO_ENGINE_OK);
    const size_t played = sound.size();
    ASSERT_TRUE(WAIT_UNTIL(sound.size() >= played + 3200 && sound.share(700.0) > 0.8));

    peer far(500.0);
    mediaCodecInf codec;
    mediaTransInf trans;
    ASSERT_TRUE(connect(far, &codec, &trans, 1));
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);
    audioEngineStopPlayfile();
    ASSERT_TRUE(WAIT_UNTIL(sound.share(500.0) > 0.8 && sound.share(700.0) < 0.05)) << "the call, not the ring";
    ASSERT_EQ(audioEngineStopStream(), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineStartStream(), AUDIO_ENGINE_OK);
    ASSERT_TRUE(WAIT_UNTIL(sound.share(500.0) > 0.8));
    audioEngineDeleteStream();

    ASSERT_EQ(audioEngineStartPlayfile(ring.c_str()), AUDIO_ENGINE_OK);
    EXPECT_TRUE(WAIT_UNTIL(sound.share(700.0) > 0.8));
    // The engine goes down with the ring still playing (TearDown).
}

// The sound device runs only while something needs it: nothing is open at
// rest; a key sound or a ring opens the speaker at once and it closes a
// little after; a call or the level meter opens microphone and speaker at
// once, and the microphone closes the moment the last of them ends.
TEST_F(audioEngineTest, SoundDeviceOpensOnlyWhileSomethingNeedsIt)
{
    const auto open = [] { return pjmedia_aud_loopback_open_dir(); };
    sound.micHz = 0.0;
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    EXPECT_EQ(open(), PJMEDIA_DIR_NONE) << "nothing open at rest";

    const size_t beforeKey = sound.mark();
    audioEnginePlayKeySound('1');
    EXPECT_EQ(open(), PJMEDIA_DIR_PLAYBACK) << "the speaker opens with the key sound";
    EXPECT_TRUE(WAIT_UNTIL(sound.bestShareSince(beforeKey, 697.0, 800) > 0.2)) << "and it is heard";
    EXPECT_TRUE(WAIT_UNTIL(open() == PJMEDIA_DIR_NONE)) << "the speaker closes after the key sound";

    testFolder folder;
    ASSERT_FALSE(folder.path().empty());
    const std::string ring = folder / "income.wav";
    testFolder::writeAll(ring, ringWav(700.0));
    ASSERT_EQ(audioEngineStartPlayfile(ring.c_str()), AUDIO_ENGINE_OK);
    EXPECT_EQ(open(), PJMEDIA_DIR_PLAYBACK) << "a ring opens the speaker at once";
    EXPECT_TRUE(WAIT_UNTIL(sound.share(700.0) > 0.8));

    peer far(500.0);
    mediaCodecInf codec;
    mediaTransInf trans;
    ASSERT_TRUE(connect(far, &codec, &trans, 1));
    ASSERT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_OK);
    EXPECT_EQ(open(), PJMEDIA_DIR_CAPTURE_PLAYBACK) << "the call opens the microphone";
    audioEngineStopPlayfile();
    EXPECT_TRUE(WAIT_UNTIL(sound.share(500.0) > 0.8)) << "the call is heard";
    audioEngineDeleteStream();
    EXPECT_EQ(open(), PJMEDIA_DIR_NONE) << "the microphone closes with the call";

    ASSERT_EQ(audioEngineStartGetCapingVolLevel(), AUDIO_ENGINE_OK);
    EXPECT_EQ(open(), PJMEDIA_DIR_CAPTURE_PLAYBACK) << "the level meter needs the microphone";
    ASSERT_EQ(audioEngineStartPlayfile(ring.c_str()), AUDIO_ENGINE_OK);
    ASSERT_EQ(audioEngineStopGetCapingVolLevel(), AUDIO_ENGINE_OK);
    EXPECT_EQ(open(), PJMEDIA_DIR_PLAYBACK) << "the microphone closes, the ring plays on";
    audioEngineStopPlayfile();
    EXPECT_TRUE(WAIT_UNTIL(open() == PJMEDIA_DIR_NONE));
}

TEST_F(audioEngineTest, BadStreamRequestsAreRefused)
{
    ASSERT_EQ(audioEngineInit(), AUDIO_ENGINE_OK);
    mediaCodecInf codec;
    mediaTransInf trans;
    request(&codec, &trans, freePortPair(), 40000, 1);
    EXPECT_EQ(audioEngineCreateStream(nullptr, &trans), AUDIO_ENGINE_ENULL);
    codec.txCodecType = AUDIO_ENGINE_CODEC_TYPES;
    EXPECT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_EFAIL);
    request(&codec, &trans, freePortPair(), 40000, 1);
    trans.pcIpAddr = nullptr;
    EXPECT_EQ(audioEngineCreateStream(&codec, &trans), AUDIO_ENGINE_EFAIL);
    audioNetStatInfo stat{};
    EXPECT_EQ(audioEngineGetStatistics(&stat), AUDIO_ENGINE_ENULL) << "nothing was left behind";
    EXPECT_EQ(audioEngineStartRecord("/tmp/never.wav"), AUDIO_ENGINE_ENULL);
}
