// The sound side: the bridge's slot 0 on the loopback driver (manual clock),
// restarts between playback-only and capture-and-playback, device selection
// passed down, the echo canceller's backend choice and its reset after a
// device switch.
#include <atomic>
#include <mutex>

#include <wait_until.h>

#include "media_test_support.h"

using namespace mediaTest;

namespace {
struct Hooks
{
    std::vector<pj_int16_t> played;
    std::vector<pj_int16_t> mic; // what the microphone "hears", consumed in order
    std::size_t micPos = 0;
};

void capture(void* user, pj_int16_t* s, unsigned n)
{
    auto* h = static_cast<Hooks*>(user);
    for (unsigned i = 0; i < n; ++i)
        s[i] = h->micPos < h->mic.size() ? h->mic[h->micPos++] : 0;
}
void playback(void* user, const pj_int16_t* s, unsigned n)
{
    auto* h = static_cast<Hooks*>(user);
    h->played.insert(h->played.end(), s, s + n);
}
} // namespace

class DeviceTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        pjmedia_aud_loopback_config cfg{};
        cfg.manual_clock = PJ_TRUE;
        cfg.user = &m_hooks;
        cfg.capture = &capture;
        cfg.playback = &playback;
        cfg.extra_devices = 1;
        pjmedia_aud_loopback_configure(&cfg);
        ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_subsys_init(&m_cp.factory));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_register_factory(&pjmedia_loopback_audio_factory));
    }
    void TearDown() override
    {
        if (m_conf)
            pjmedia_conf_destroy(m_conf);
        pjmedia_aud_subsys_shutdown();
        pjmedia_aud_loopback_configure(nullptr);
        MediaFixture::TearDown();
    }
    // A tone generator on the bridge, connected to the speaker, playing
    // digit 5 (770 + 1336 Hz) for 300 ms; the caller removes and destroys it.
    void playDigitFive(pjmedia_port** tone, unsigned* toneSlot)
    {
        ASSERT_EQ(PJ_SUCCESS, pjmedia_tonegen_create(m_pool, 16000, 1, 160, 16, 0, tone));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(m_conf, m_pool, *tone, nullptr, toneSlot));
        pjmedia_conf_connect_port(m_conf, *toneSlot, 0, 0);
        const pjmedia_tone_digit d{'5', 300, 0, 16000};
        ASSERT_EQ(PJ_SUCCESS, pjmedia_tonegen_play_digits(*tone, 1, &d, 0));
    }
    Hooks m_hooks;
    pjmedia_conf* m_conf = nullptr;
};

TEST_F(DeviceTest, DriverListsDevicesAndDefaults)
{
    EXPECT_EQ(2u, pjmedia_aud_dev_count());
    pjmedia_aud_dev_list list{};
    ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_get_device_list(&list));
    ASSERT_EQ(2u, list.devCount);
    EXPECT_STREQ("Loopback", list.devs[0].devName);
    EXPECT_EQ(0x100u, list.devs[0].devId);
    EXPECT_EQ(1u, list.devs[1].inputChannels);
    pjmedia_aud_dev_index cap;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_dev_lookup_default(PJMEDIA_AUD_DEFAULT_CAPTURE_DEV, &cap));
    EXPECT_EQ(0, cap);
    pjmedia_aud_dev_info info;
    EXPECT_EQ(PJMEDIA_EAUD_INVDEV, pjmedia_aud_dev_get_info(5, &info));

    // Querying a stream's output latency is a read: asking twice gives the
    // same value and leaves the stored one alone.
    pjmedia_aud_param p;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_dev_default_param(0, &p));
    p.samples_per_frame = 160;
    pjmedia_aud_stream* strm;
    auto rec = [](void*, pjmedia_frame*) { return PJ_SUCCESS; };
    ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_stream_create(&p, rec, rec, nullptr, &strm));
    unsigned l1 = 0, l2 = 0;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_stream_get_cap(strm, PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &l1));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_stream_get_cap(strm, PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &l2));
    EXPECT_EQ(l1, l2);
    pjmedia_aud_param after;
    pjmedia_aud_stream_get_param(strm, &after);
    EXPECT_EQ(p.output_latency_ms, after.output_latency_ms);
    pjmedia_aud_stream_destroy(strm);
}

TEST_F(DeviceTest, BridgeMixesMicrophoneAndTonesThroughSlotZero)
{
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, 0, &m_conf));
    pjmedia_snd_port* snd = pjmedia_conf_get_snd_port(m_conf);
    ASSERT_NE(nullptr, snd);
    EXPECT_EQ(PJMEDIA_DIR_CAPTURE_PLAYBACK, pjmedia_snd_port_get_dir(snd));
    ASSERT_NE(nullptr, pjmedia_snd_port_get_ec(snd)) << "software canceller on by default";
    EXPECT_STREQ("ZR_AUDIO_ALG", pjmedia_echo_get_backend_name(pjmedia_snd_port_get_ec(snd)));
    unsigned tail = 0;
    pjmedia_snd_port_get_ec_tail(snd, &tail);
    EXPECT_EQ(128u, tail);

    pjmedia_port* tone = nullptr;
    unsigned toneSlot = 0;
    ASSERT_NO_FATAL_FAILURE(playDigitFive(&tone, &toneSlot));
    pjmedia_aud_loopback_tick(25);
    ASSERT_GE(m_hooks.played.size(), 4000u);
    const std::vector<pj_int16_t> t(m_hooks.played.begin() + 800, m_hooks.played.begin() + 4000);
    // Digit 5 is 770 + 1336 Hz, each at half the volume.
    EXPECT_NEAR(8000, toneAmplitude(t, 16000, 770), 400);
    EXPECT_NEAR(8000, toneAmplitude(t, 16000, 1336), 400);
    EXPECT_LT(toneAmplitude(t, 16000, 941), 100);
    EXPECT_GT(getPlayingVolLevel_Conf(m_conf), 60u);

    // Microphone to speaker (the device test): slot 0 to itself. The
    // canceller is taken out here: it would rightly cancel a microphone that
    // hears exactly what was just played.
    ASSERT_EQ(PJ_SUCCESS, pjmedia_snd_port_set_ec(snd, m_pool, 0, 0));
    EXPECT_EQ(nullptr, pjmedia_snd_port_get_ec(snd));
    m_hooks.played.clear();
    m_hooks.mic = sine(16000, 440, 16000, 5000);
    pjmedia_conf_connect_port(m_conf, 0, 0, 0);
    pjmedia_aud_loopback_tick(60);
    const std::vector<pj_int16_t> m(m_hooks.played.end() - 3200, m_hooks.played.end());
    EXPECT_GT(toneAmplitude(m, 16000, 440), 1000) << "the microphone reaches the speaker";
    EXPECT_GT(getCapingVolLevel_Conf(m_conf), 40u);
    pjmedia_conf_remove_port(m_conf, toneSlot);
    pjmedia_port_destroy(tone);
}

TEST_F(DeviceTest, RestartsAndDeviceSwitchResetTheCanceller)
{
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, 0, &m_conf));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_set_aud_playback(m_pool, m_conf));
    pjmedia_snd_port* snd = pjmedia_conf_get_snd_port(m_conf);
    EXPECT_EQ(PJMEDIA_DIR_PLAYBACK, pjmedia_snd_port_get_dir(snd));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_set_aud_play_record(m_pool, m_conf));
    EXPECT_EQ(PJMEDIA_DIR_CAPTURE_PLAYBACK, pjmedia_snd_port_get_dir(snd));
    pjmedia_echo_state* ec = pjmedia_snd_port_get_ec(snd);
    ASSERT_NE(nullptr, ec);
    m_hooks.mic = sine(16000, 300, 16000 * 3, 3000);
    pjmedia_aud_loopback_tick(10);
    // The first played frame after a start raises the playback-side request.
    EXPECT_EQ(1u, pjmedia_echo_get_backend_resets(ec));

    // Switching the microphone: the capture side restarts and asks for a
    // reset, and so does the playback side; the library's canceller is reset.
    ASSERT_EQ(PJ_SUCCESS, setInputDevice_Conf(0x101, m_conf));
    pjmedia_aud_loopback_tick(5);
    EXPECT_EQ(3u, pjmedia_echo_get_backend_resets(ec));
    pjmedia_aud_dev_in_use in{};
    ASSERT_EQ(PJ_SUCCESS, get_using_input_device_Conf(&in, m_conf));
    EXPECT_EQ(0x101u, in.devId);
    EXPECT_STREQ("Loopback 2", in.devName);
    ASSERT_EQ(PJ_SUCCESS, setOutputDevice_Conf(0x101, m_conf));
    pjmedia_aud_loopback_tick(2);
    EXPECT_EQ(4u, pjmedia_echo_get_backend_resets(ec));
    pjmedia_aud_dev_in_use out{};
    get_using_output_device_Conf(&out, m_conf);
    EXPECT_EQ(0x101u, out.devId);

    // A restart opens a new stream on the devices chosen.
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_set_aud_play_record(m_pool, m_conf));
    get_using_input_device_Conf(&in, m_conf);
    EXPECT_EQ(0x101u, in.devId);
}

// The far end silent for longer than the canceller's rest (five seconds of
// silent frames played), then talking again: the canceller rests and wakes
// on the same devices, so it keeps what it learnt; a reset there restarts
// its start-up, which mutes our words as the far end begins.
TEST_F(DeviceTest, TheCancellerWakesFromItsRestWithoutAReset)
{
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, 0, &m_conf));
    pjmedia_echo_state* ec = pjmedia_snd_port_get_ec(pjmedia_conf_get_snd_port(m_conf));
    ASSERT_NE(nullptr, ec);
    m_hooks.mic = sine(16000, 300, 16000 * 8, 3000);
    pjmedia_aud_loopback_tick(10);
    const unsigned started = pjmedia_echo_get_backend_resets(ec);
    pjmedia_aud_loopback_tick(520);
    pjmedia_port* tone = nullptr;
    unsigned toneSlot = 0;
    ASSERT_NO_FATAL_FAILURE(playDigitFive(&tone, &toneSlot));
    m_hooks.played.clear();
    pjmedia_aud_loopback_tick(20);
    ASSERT_GT(toneAmplitude(m_hooks.played, 16000, 770), 4000.0) << "the far end plays again";
    EXPECT_EQ(started, pjmedia_echo_get_backend_resets(ec));
    pjmedia_conf_remove_port(m_conf, toneSlot);
    pjmedia_port_destroy(tone);
}

// With the device closed a choice is checked, remembered, reported as the
// device in use, and taken when the device opens again; the defaults are
// reported until something is chosen.
TEST_F(DeviceTest, DevicesChosenWhileClosedAreTakenWhenTheDeviceOpens)
{
    ASSERT_EQ(PJ_SUCCESS,
              pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, PJMEDIA_CONF_DEVICE_ON_DEMAND, &m_conf));
    EXPECT_EQ(PJMEDIA_DIR_NONE, pjmedia_conf_aud_dir(m_conf)) << "created closed";
    pjmedia_aud_dev_in_use in{}, out{};
    ASSERT_EQ(PJ_SUCCESS, get_using_input_device_Conf(&in, m_conf));
    EXPECT_EQ(0x100u, in.devId);
    EXPECT_STREQ("Loopback", in.devName);

    EXPECT_EQ(PJMEDIA_EAUD_INVDEV, setInputDevice_Conf(0x1ff, m_conf)) << "no such device";
    ASSERT_EQ(PJ_SUCCESS, setInputDevice_Conf(0x101, m_conf));
    ASSERT_EQ(PJ_SUCCESS, setOutputDevice_Conf(0x101, m_conf));
    ASSERT_EQ(PJ_SUCCESS, get_using_output_device_Conf(&out, m_conf));
    EXPECT_EQ(0x101u, out.devId);
    EXPECT_STREQ("Loopback 2", out.devName);
    EXPECT_EQ(PJMEDIA_DIR_NONE, pjmedia_conf_aud_dir(m_conf)) << "choosing opens nothing";

    // Playback only: the output is taken, the input kept for later.
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_set_aud_playback(m_pool, m_conf));
    EXPECT_EQ(PJMEDIA_DIR_PLAYBACK, pjmedia_conf_aud_dir(m_conf));
    out = {};
    get_using_output_device_Conf(&out, m_conf);
    EXPECT_EQ(0x101u, out.devId);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_set_aud_play_record(m_pool, m_conf));
    in = {};
    get_using_input_device_Conf(&in, m_conf);
    EXPECT_EQ(0x101u, in.devId);

    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_close_aud(m_conf));
    EXPECT_EQ(PJMEDIA_DIR_NONE, pjmedia_conf_aud_dir(m_conf));
    EXPECT_EQ(nullptr, pjmedia_snd_port_get_snd_stream(pjmedia_conf_get_snd_port(m_conf)));
}

// What the microphone feeds (a call's sender) gets each captured frame in
// the device cycle that captured it, however the speaker asks: a speaker that
// asks for several frames at once, as a sound server filling its buffer
// does, must not hold the microphone's frames back until its next request
// (and send them in its bursts). Each captured frame carries its number.
TEST_F(DeviceTest, CapturedFramesGoToTheSenderAsTheyArrive)
{
    struct sender
    {
        pjmedia_port base{};
        Hooks* hooks;
        std::vector<int> numbers;  // of the frames put, in order
        std::vector<int> captured; // frames captured when each was put
    };
    for (unsigned burst : {1u, 4u})
    {
        SCOPED_TRACE(testing::Message() << "the speaker asks for " << burst << " frame(s) at a time");
        pjmedia_aud_loopback_config cfg{};
        cfg.manual_clock = PJ_TRUE;
        cfg.user = &m_hooks;
        cfg.capture = &capture;
        cfg.playback = &playback;
        cfg.playback_burst = burst;
        pjmedia_aud_loopback_configure(&cfg);
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, 0, &m_conf));
        // Without the canceller the numbers pass unchanged.
        ASSERT_EQ(PJ_SUCCESS, pjmedia_snd_port_set_ec(pjmedia_conf_get_snd_port(m_conf), m_pool, 0, 0));
        constexpr int kFrames = 40;
        m_hooks = Hooks{};
        for (int k = 0; k < kFrames; ++k)
            m_hooks.mic.insert(m_hooks.mic.end(), 160, pj_int16_t(1000 + k));

        sender out;
        out.hooks = &m_hooks;
        const pj_str_t name = pj_str(const_cast<char*>("sender"));
        pjmedia_port_info_init(&out.base.info, &name, PJMEDIA_SIG_PORT_MEM, 16000, 1, 16, 160);
        out.base.port_data.pdata = &out;
        out.base.put_frame = [](pjmedia_port* p, pjmedia_frame* f) {
            auto* o = static_cast<sender*>(p->port_data.pdata);
            // Silence comes before the first captured frame: the speaker's
            // cycle feeds the sender until the microphone runs.
            if (f->type == PJMEDIA_FRAME_TYPE_AUDIO && static_cast<const pj_int16_t*>(f->buf)[0] != 0)
            {
                o->numbers.push_back(static_cast<const pj_int16_t*>(f->buf)[0] - 1000);
                o->captured.push_back(int(o->hooks->micPos / 160));
            }
            return PJ_SUCCESS;
        };
        unsigned slot = 0;
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(m_conf, m_pool, &out.base, &name, &slot));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(m_conf, 0, slot, 0));
        pjmedia_aud_loopback_tick(kFrames);

        ASSERT_EQ(size_t(kFrames), out.numbers.size()) << "one frame sent per frame captured";
        for (int k = 0; k < kFrames; ++k)
        {
            EXPECT_EQ(k, out.numbers[k]) << "in order, none lost or repeated";
            EXPECT_EQ(out.numbers[k] + 1, out.captured[k]) << "frame " << out.numbers[k] << " waited";
        }
        pjmedia_conf_remove_port(m_conf, slot);
        pjmedia_conf_destroy(m_conf);
        m_conf = nullptr;
    }
}

// A microphone held back while the speaker runs on (its sound server was
// late), which then gives all it held at once: once nothing has come for a
// while the speaker's cycles keep the sender going with silence, so the
// late frames that silence stood for must not follow it, or the call's
// sound is stretched by the stall and its delay grows for good. A
// microphone whose held sound was lost goes on at its pace, and every frame
// it gives then is sent. On the device's own clock, each captured frame
// carrying its number.
TEST_F(DeviceTest, AMicrophoneHeldBackCatchesUpInsteadOfStretchingTheSender)
{
    struct sender
    {
        pjmedia_port base{};
        // Written on the device's thread, read by the test's.
        std::atomic<unsigned> frames{0};   // put, silence or not
        std::atomic<unsigned> captured{0}; // numbered frames the microphone made since the first put
        std::atomic<unsigned> played{0};   // speaker frames since the first put
        std::vector<int> numbers;          // of the numbered frames put, in order
        std::atomic<int> made{0};          // the number of the microphone's last frame
    };
    for (const bool lost : {false, true})
    {
        SCOPED_TRACE(lost ? "what it held is lost" : "what it held comes late");
        sender out;
        pjmedia_aud_loopback_config cfg{};
        cfg.user = &out;
        cfg.capture = [](void* user, pj_int16_t* s, unsigned n) {
            auto* o = static_cast<sender*>(user);
            std::fill(s, s + n, pj_int16_t(++o->made));
            if (o->frames > 0)
                ++o->captured;
        };
        cfg.playback = [](void* user, const pj_int16_t*, unsigned) {
            auto* o = static_cast<sender*>(user);
            if (o->frames > 0)
                ++o->played;
        };
        pjmedia_aud_loopback_configure(&cfg); // paced by its own thread
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, 0, &m_conf));
        // Without the canceller the numbers pass unchanged.
        ASSERT_EQ(PJ_SUCCESS, pjmedia_snd_port_set_ec(pjmedia_conf_get_snd_port(m_conf), m_pool, 0, 0));
        const pj_str_t name = pj_str(const_cast<char*>("sender"));
        pjmedia_port_info_init(&out.base.info, &name, PJMEDIA_SIG_PORT_MEM, 16000, 1, 16, 160);
        out.base.port_data.pdata = &out;
        out.base.put_frame = [](pjmedia_port* p, pjmedia_frame* f) {
            auto* o = static_cast<sender*>(p->port_data.pdata);
            if (f->type != PJMEDIA_FRAME_TYPE_AUDIO)
                return PJ_SUCCESS;
            if (const pj_int16_t number = static_cast<const pj_int16_t*>(f->buf)[0])
                o->numbers.push_back(number);
            ++o->frames;
            return PJ_SUCCESS;
        };
        unsigned slot = 0;
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(m_conf, m_pool, &out.base, &name, &slot));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(m_conf, 0, slot, 0));

        // Running, then held back for 40 of the speaker's frames (the cycle
        // writes the sender for most of them), let go, and running again.
        ASSERT_TRUE(WAIT_UNTIL(out.played >= 20));
        pjmedia_aud_loopback_hold_capture(PJ_TRUE, lost);
        ASSERT_TRUE(WAIT_UNTIL(out.played >= 60));
        // The frames made from here on (the device may make one more before
        // it sees the let-go) are on time: all of them are sent.
        const int onTimeFrom = out.made + 2;
        pjmedia_aud_loopback_hold_capture(PJ_FALSE, lost);
        ASSERT_TRUE(WAIT_UNTIL(out.played >= 100));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_close_aud(m_conf)); // the device's thread has ended

        // In order, none repeated; the numbers skip once, where the hold
        // lost frames or late ones were left out, and no frame on time is
        // left out.
        size_t skips = 0;
        int resumed = 0; // the first number after the skip
        for (size_t i = 1; i < out.numbers.size(); ++i)
        {
            EXPECT_LT(out.numbers[i - 1], out.numbers[i]) << "at " << i;
            if (out.numbers[i] > out.numbers[i - 1] + 1)
            {
                ++skips;
                resumed = out.numbers[i];
            }
        }
        EXPECT_EQ(1u, skips);
        EXPECT_LE(resumed, onTimeFrom) << "frames made after the microphone was let go were left out";
        if (!lost)
        {
            // As long as the microphone gave (a frame more for where the
            // first put fell in a device frame).
            EXPECT_NEAR(double(out.frames), double(out.captured), 1.0)
                << "frames sent against frames captured (" << out.played << " played)";
        }
        pjmedia_conf_remove_port(m_conf, slot);
        pjmedia_conf_destroy(m_conf);
        m_conf = nullptr;
    }
}

// Without a microphone the speaker's requests still feed the sender (a call
// keeps sending, silence, rather than nothing).
TEST_F(DeviceTest, WithoutAMicrophoneTheSpeakerFeedsTheSender)
{
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, PJMEDIA_CONF_NO_MIC, &m_conf));
    unsigned puts = 0;
    pjmedia_port out{};
    const pj_str_t name = pj_str(const_cast<char*>("sender"));
    pjmedia_port_info_init(&out.info, &name, PJMEDIA_SIG_PORT_MEM, 16000, 1, 16, 160);
    out.port_data.pdata = &puts;
    out.put_frame = [](pjmedia_port* p, pjmedia_frame* f) {
        if (f->type == PJMEDIA_FRAME_TYPE_AUDIO)
            ++*static_cast<unsigned*>(p->port_data.pdata);
        return PJ_SUCCESS;
    };
    unsigned slot = 0;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(m_conf, m_pool, &out, &name, &slot));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(m_conf, 0, slot, 0));
    pjmedia_aud_loopback_tick(10);
    EXPECT_EQ(10u, puts);
    pjmedia_conf_remove_port(m_conf, slot);
}

TEST_F(DeviceTest, CancellerBackendsAndTheirLimits)
{
    struct Row
    {
        unsigned options;
        const char* backend;
    };
    const Row rows[] = {{0, "ZR_AUDIO_ALG"}, {3, "ZR_AUDIO_ALG"},   {0x40, "ZR_AUDIO_ALG"},
                        {1, "Echo suppressor"}, {2, "Echo suppressor"}, {4, "Echo suppressor"}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.options);
        pjmedia_echo_state* ec = nullptr;
        ASSERT_EQ(PJ_SUCCESS, pjmedia_echo_create2(m_pool, 16000, 1, 160, 128, 150, r.options, &ec));
        EXPECT_STREQ(r.backend, pjmedia_echo_get_backend_name(ec));
        pjmedia_echo_destroy(ec);
    }
    pjmedia_echo_state* ec = nullptr;
    EXPECT_EQ(PJ_ENOTSUP, pjmedia_echo_create2(m_pool, 16000, 2, 320, 128, 150, 0, &ec)) << "stereo";
    EXPECT_EQ(nullptr, ec);

    // The library's canceller serves 10 ms frames at 16 kHz only.
    const struct
    {
        unsigned clockRate, spf;
    } formats[] = {{16000, 320}, {16000, 80}, {8000, 80}, {8000, 160}, {32000, 320}, {48000, 480}};
    for (const auto& f : formats)
    {
        SCOPED_TRACE(testing::Message() << f.clockRate << " Hz, " << f.spf << " samples");
        ec = nullptr;
        EXPECT_EQ(PJ_ENOTSUP, pjmedia_echo_create2(m_pool, f.clockRate, 1, f.spf, 128, 150, 0, &ec));
        EXPECT_EQ(nullptr, ec);
    }
}

TEST_F(DeviceTest, FormatWithoutACancellerRunsTheDeviceWithoutOne)
{
    // A format the canceller cannot serve still gives a working device: the
    // microphone reaches the speaker (slot 0 to itself) at its own level,
    // which a canceller would have taken out as the echo of what just played.
    const struct
    {
        unsigned clockRate, spf;
    } formats[] = {{16000, 320}, {8000, 80}, {8000, 160}, {48000, 480}};
    for (const auto& f : formats)
    {
        SCOPED_TRACE(testing::Message() << f.clockRate << " Hz, " << f.spf << " samples");
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, f.clockRate, 1, f.spf, 16, 0, &m_conf));
        pjmedia_snd_port* snd = pjmedia_conf_get_snd_port(m_conf);
        ASSERT_NE(nullptr, snd);
        ASSERT_NE(nullptr, pjmedia_snd_port_get_snd_stream(snd));
        EXPECT_EQ(PJMEDIA_DIR_CAPTURE_PLAYBACK, pjmedia_snd_port_get_dir(snd));
        EXPECT_EQ(nullptr, pjmedia_snd_port_get_ec(snd));
        unsigned tail = 1;
        pjmedia_snd_port_get_ec_tail(snd, &tail);
        EXPECT_EQ(0u, tail);
        // A restart (as at every call's start) takes the same way.
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_set_aud_play_record(m_pool, m_conf));
        EXPECT_EQ(nullptr, pjmedia_snd_port_get_ec(snd));

        m_hooks.played.clear();
        m_hooks.mic = sine(f.clockRate, 440, f.clockRate * 2, 5000);
        m_hooks.micPos = 0;
        pjmedia_conf_connect_port(m_conf, 0, 0, 0);
        pjmedia_aud_loopback_tick(f.clockRate / f.spf); // one second
        ASSERT_GE(m_hooks.played.size(), f.clockRate / 2);
        const std::vector<pj_int16_t> m(m_hooks.played.end() - f.clockRate / 4, m_hooks.played.end());
        EXPECT_NEAR(5000, toneAmplitude(m, f.clockRate, 440), 250);
        pjmedia_conf_destroy(m_conf);
        m_conf = nullptr;
    }
}

TEST_F(DeviceTest, CancellerRemovesAnEchoOfThePlayedSignal)
{
    // Far end: speech-like signal; the microphone hears it 8 frames later at
    // half amplitude. After convergence the cleaned capture holds far less.
    pjmedia_echo_state* ec = nullptr;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_echo_create2(m_pool, 16000, 1, 160, 128, 0, 0, &ec));
    const auto far = voiceLike(16000, 16000 * 6);
    const unsigned delay = 8 * 160;
    double inEnergy = 0, outEnergy = 0;
    for (std::size_t off = 0; off + 160 <= far.size(); off += 160)
    {
        std::vector<pj_int16_t> play(far.begin() + off, far.begin() + off + 160), rec(160, 0);
        for (unsigned i = 0; i < 160; ++i)
            rec[i] = off + i >= delay ? (pj_int16_t)(far[off + i - delay] / 2) : 0;
        pjmedia_echo_playback(ec, play.data());
        const bool late = off > far.size() * 2 / 3;
        if (late)
            for (auto v : rec)
                inEnergy += (double)v * v;
        pjmedia_echo_capture(ec, rec.data(), 0);
        if (late)
            for (auto v : rec)
                outEnergy += (double)v * v;
    }
    const double erle = 10 * std::log10(inEnergy / (outEnergy + 1));
    EXPECT_GT(erle, 10) << "echo return loss enhancement in dB";
    pjmedia_echo_destroy(ec);
}
