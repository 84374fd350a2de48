// The PulseAudio driver seen through the media framework's audio-device
// subsystem: devices listed, default parameters, frames played and captured
// through a null sink, device switching and the echo-reset requests.
#include <paudio/pulse_audiodev.h>

#include "goertzel.h"
#include "pulse_server.h"
#include "wait_until.h"

#include <gtest/gtest.h>
#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace
{
pulseServer* g_pa = nullptr;

struct frames
{
    std::mutex mutex;
    std::vector<pj_int16_t> captured;
    std::atomic<unsigned> badSizes{0};
    std::atomic<size_t> capturedFrames{0};
    std::atomic<size_t> loud{0};
    std::atomic<size_t> played{0};
    uint64_t phase = 0;

    static pj_status_t onCapture(void* user, pjmedia_frame* f)
    {
        auto* self = static_cast<frames*>(user);
        if (f->size != 160 * sizeof(pj_int16_t) || f->type != PJMEDIA_FRAME_TYPE_AUDIO)
            ++self->badSizes;
        const auto* s = static_cast<const pj_int16_t*>(f->buf);
        std::lock_guard<std::mutex> guard(self->mutex);
        self->captured.insert(self->captured.end(), s, s + f->size / 2);
        for (size_t i = 0; i < f->size / 2; ++i)
            self->loud += (s[i] > 3000 || s[i] < -3000) ? 1 : 0;
        ++self->capturedFrames;
        return PJ_SUCCESS;
    }
    static pj_status_t onPlay(void* user, pjmedia_frame* f)
    {
        auto* self = static_cast<frames*>(user);
        auto* s = static_cast<pj_int16_t*>(f->buf);
        for (size_t i = 0; i < f->size / 2; ++i, ++self->phase)
            s[i] = static_cast<pj_int16_t>(12000.0 * std::sin(2.0 * M_PI * 700.0 * double(self->phase) / 16000.0));
        f->type = PJMEDIA_FRAME_TYPE_AUDIO;
        ++self->played;
        return PJ_SUCCESS;
    }
    // The captured tone in every window that holds it without a gap (the
    // sink playing silence while the player, held back on a loaded machine,
    // was late): what the driver carries between gaps must be the pure tone.
    testSupport::toneWindows toneWithoutGaps(double hz)
    {
        std::lock_guard<std::mutex> guard(mutex);
        return testSupport::toneShareWithoutGaps(captured.data(), captured.size(), hz, 16000.0, 4000);
    }
};

class pulseAudiodevTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        g_pa = new pulseServer(48000);
        ASSERT_TRUE(g_pa->start()) << g_pa->log();
    }
    static void TearDownTestSuite()
    {
        delete g_pa;
        g_pa = nullptr;
    }
    void SetUp() override
    {
        ASSERT_NE(g_pa, nullptr);
        ASSERT_EQ(pj_init(), PJ_SUCCESS);
        pj_log_set_level(3);
        setenv("PULSE_SERVER", g_pa->server().c_str(), 1);
        pj_caching_pool_init(&m_cp, nullptr, 0);
        ASSERT_EQ(pjmedia_aud_subsys_init(&m_cp.factory), PJ_SUCCESS);
        ASSERT_EQ(pjmedia_aud_register_factory(&pjmedia_coreaudio_factory), PJ_SUCCESS);
    }
    void TearDown() override
    {
        pjmedia_aud_subsys_shutdown();
        pj_caching_pool_destroy(&m_cp);
        unsetenv("PULSE_SERVER");
        for (long module : m_modules)
            g_pa->unloadModule(module);
        pj_shutdown();
    }

    // Framework index of the device of that name prefix and direction, -1 when none.
    static int indexOf(bool input, bool monitor)
    {
        for (unsigned i = 0; i < pjmedia_aud_dev_count(); ++i)
        {
            pjmedia_aud_dev_info info;
            if (pjmedia_aud_dev_get_info(static_cast<int>(i), &info) != PJ_SUCCESS)
                continue;
            const bool isMonitor = std::strncmp(info.name, "Monitor", 7) == 0;
            if ((input ? info.input_count : info.output_count) > 0 && isMonitor == monitor)
                return static_cast<int>(i);
        }
        return -1;
    }

    pj_caching_pool m_cp{};
    std::vector<long> m_modules;
};
} // namespace

TEST_F(pulseAudiodevTest, DevicesAndDefaultParametersReachTheFramework)
{
    ASSERT_GE(pjmedia_aud_dev_count(), 2u);
    const int sink = indexOf(false, false);
    ASSERT_GE(sink, 0);
    pjmedia_aud_dev_info info;
    ASSERT_EQ(pjmedia_aud_dev_get_info(sink, &info), PJ_SUCCESS);
    EXPECT_STREQ(info.driver, "core audio");
    EXPECT_EQ(info.output_count, 2u);
    EXPECT_EQ(info.default_samples_per_sec, 48000u);
    EXPECT_NE(info.caps & PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING, 0u);
    EXPECT_NE(info.platform_id, 0u);

    pjmedia_aud_param param;
    ASSERT_EQ(pjmedia_aud_dev_default_param(sink, &param), PJ_SUCCESS);
    EXPECT_EQ(param.dir, PJMEDIA_DIR_PLAYBACK);
    EXPECT_EQ(param.rec_id, PJMEDIA_AUD_INVALID_DEV);
    EXPECT_EQ(param.clock_rate, 48000u);
    EXPECT_EQ(param.samples_per_frame, 960u);
    EXPECT_EQ(param.ec_tail_ms, 200u);

    pjmedia_aud_dev_list list{};
    list.newInputId = 7;
    ASSERT_EQ(pjmedia_aud_get_device_list(&list), PJ_SUCCESS);
    EXPECT_EQ(list.newInputId, 7u) << "the caller's members stay";
    bool found = false;
    for (unsigned i = 0; i < list.devCount; ++i)
        found = found || list.devs[i].devId == info.platform_id;
    EXPECT_TRUE(found);
}

TEST_F(pulseAudiodevTest, FramesPlayAndCaptureAndSwitchingRaisesEchoResets)
{
    const int sink = indexOf(false, false);
    const int monitor = indexOf(true, true);
    ASSERT_GE(sink, 0);
    ASSERT_GE(monitor, 0);
    frames log;
    pjmedia_aud_param param{};
    param.dir = PJMEDIA_DIR_PLAYBACK;
    param.play_id = sink;
    param.rec_id = PJMEDIA_AUD_INVALID_DEV;
    param.clock_rate = 16000;
    param.channel_count = 1;
    param.samples_per_frame = 160;
    param.bits_per_sample = 16;
    pjmedia_aud_stream* player = nullptr;
    ASSERT_EQ(pjmedia_aud_stream_create(&param, nullptr, &frames::onPlay, &log, &player), PJ_SUCCESS);
    param.dir = PJMEDIA_DIR_CAPTURE;
    param.rec_id = monitor;
    param.play_id = PJMEDIA_AUD_INVALID_DEV;
    pjmedia_aud_stream* recorder = nullptr;
    ASSERT_EQ(pjmedia_aud_stream_create(&param, &frames::onCapture, nullptr, &log, &recorder), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_aud_stream_start(player), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_aud_stream_start(recorder), PJ_SUCCESS);

    ASSERT_TRUE(WAIT_UNTIL(log.loud > 8000 && log.toneWithoutGaps(700.0).windows > 0));
    EXPECT_GT(log.toneWithoutGaps(700.0).least, 0.9);
    EXPECT_EQ(log.badSizes, 0u);
    EXPECT_EQ(player->ec_reset_playback, 1);
    EXPECT_EQ(recorder->ec_reset_capture, 1) << "the monitor runs at 48 kHz: capture resamples";

    // Playback moves to a new sink; the request to reset the canceller comes again.
    pjmedia_aud_dev_in_use inUse{};
    ASSERT_EQ(player->op->get_using_output_device(player, &inUse), PJ_SUCCESS);
    pjmedia_aud_dev_info sinkInfo;
    ASSERT_EQ(pjmedia_aud_dev_get_info(sink, &sinkInfo), PJ_SUCCESS);
    EXPECT_EQ(inUse.devId, sinkInfo.platform_id);
    EXPECT_STREQ(inUse.devName, sinkInfo.name);
    const long second = g_pa->loadModule("module-null-sink sink_name=second");
    ASSERT_GE(second, 0);
    m_modules.push_back(second);
    ASSERT_EQ(pjmedia_aud_dev_refresh(), PJ_SUCCESS);
    pj_uint32_t secondId = 0;
    for (unsigned i = 0; i < pjmedia_aud_dev_count(); ++i)
    {
        pjmedia_aud_dev_info info;
        if (pjmedia_aud_dev_get_info(static_cast<int>(i), &info) == PJ_SUCCESS && info.output_count > 0 &&
            info.platform_id != sinkInfo.platform_id)
            secondId = info.platform_id;
    }
    ASSERT_NE(secondId, 0u);
    // Hot-plug may already have moved it; either way it must end on the new sink.
    ASSERT_TRUE(WAIT_UNTIL((player->op->get_using_output_device(player, &inUse), inUse.devId == secondId)));
    player->ec_reset_playback = 0;
    ASSERT_EQ(player->op->setOutputDevice(player, sinkInfo.platform_id), PJ_SUCCESS);
    const size_t played = log.played;
    ASSERT_TRUE(WAIT_UNTIL(log.played > played + 5 && player->ec_reset_playback == 1));

    // Selecting what is not there, or a side the stream lacks, reports failure.
    EXPECT_EQ(recorder->op->setInputDevice(recorder, 999999), PJMEDIA_EAUD_INVDEV);
    EXPECT_EQ(recorder->op->setOutputDevice(recorder, sinkInfo.platform_id), PJMEDIA_EAUD_NOTREADY);
    EXPECT_EQ(player->op->setInputDevice(player, sinkInfo.platform_id), PJMEDIA_EAUD_INVDEV);

    unsigned volume = 0;
    const unsigned set = 30;
    ASSERT_EQ(pjmedia_aud_stream_set_cap(player, PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING, &set), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_aud_stream_get_cap(player, PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING, &volume), PJ_SUCCESS);
    EXPECT_EQ(volume, 30u);
    unsigned first = 0, again = 0;
    ASSERT_EQ(pjmedia_aud_stream_get_cap(player, PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &first), PJ_SUCCESS);
    ASSERT_EQ(pjmedia_aud_stream_get_cap(player, PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &again), PJ_SUCCESS);
    EXPECT_LT(again, first + 20) << "a query does not grow the latency it reports";
    EXPECT_EQ(pjmedia_aud_stream_get_cap(recorder, PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY, &again), PJMEDIA_EAUD_INVCAP);

    EXPECT_EQ(pjmedia_aud_stream_stop(recorder), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_aud_stream_stop(player), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_aud_stream_destroy(recorder), PJ_SUCCESS);
    EXPECT_EQ(pjmedia_aud_stream_destroy(player), PJ_SUCCESS);
}
