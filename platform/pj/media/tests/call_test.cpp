// A call end to end on real threads: the bridge runs on the loopback
// driver's paced thread, the stream's packets arrive on the endpoint's
// worker, and a far end (a second stream driven by the test) talks back.
#include <wait_until.h>

#include <mutex>

#include "media_test_support.h"

using namespace mediaTest;

namespace {
struct Speaker
{
    std::mutex mutex;
    std::vector<pj_int16_t> played;
};

void onPlay(void* user, const pj_int16_t* s, unsigned n)
{
    auto* sp = static_cast<Speaker*>(user);
    std::lock_guard<std::mutex> lock(sp->mutex);
    sp->played.insert(sp->played.end(), s, s + n);
}
} // namespace

class CallTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        pjmedia_aud_loopback_config cfg{};
        cfg.manual_clock = PJ_FALSE; // its own thread, paced by the clock
        cfg.user = &m_speaker;
        cfg.playback = &onPlay;
        pjmedia_aud_loopback_configure(&cfg);
        ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_subsys_init(&m_cp.factory));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_aud_register_factory(&pjmedia_loopback_audio_factory));
    }
    void TearDown() override
    {
        pjmedia_aud_subsys_shutdown();
        pjmedia_aud_loopback_configure(nullptr);
        MediaFixture::TearDown();
    }
    Speaker m_speaker;
};

TEST_F(CallTest, BridgeAndStreamOnTheirOwnThreads)
{
    pjmedia_conf* conf;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, 0, &conf));
    const pj_str_t lo = pj_str("127.0.0.1");
    pjmedia_transport *ta, *tb;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "a", &lo, 0, 0, &ta));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "b", &lo, 0, 0, &tb));
    pjmedia_transport_info ia, ib;
    pjmedia_transport_get_info(ta, &ia);
    pjmedia_transport_get_info(tb, &ib);
    auto mk = [](const pj_sockaddr& to) { return audioStreamTo("G722.16000", 9, 16000, to); };
    pj_pool_t* pa = pj_pool_create(&m_cp.factory, "a", 4096, 4096, nullptr);
    pj_pool_t* pb = pj_pool_create(&m_cp.factory, "b", 4096, 4096, nullptr);
    pjmedia_stream *a, *b;
    const pjmedia_stream_info sa = mk(ib.sock_info.rtp_addr_name), sb = mk(ia.sock_info.rtp_addr_name);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_stream_create(m_endpt, pa, &sa, ta, nullptr, &a));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_stream_create(m_endpt, pb, &sb, tb, nullptr, &b));
    pjmedia_stream_start(a);
    pjmedia_stream_start(b);
    pjmedia_port *portA, *portB, *tone;
    pjmedia_stream_get_port(a, &portA);
    pjmedia_stream_get_port(b, &portB);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_tonegen_create(m_pool, 16000, 1, 160, 16, 0, &tone));
    unsigned slotA, slotTone;
    const pj_str_t name = pj_str(PJMEDIA_CONF_STREAM_PORT_NAME);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(conf, m_pool, portA, &name, &slotA));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(conf, m_pool, tone, nullptr, &slotTone));
    pjmedia_conf_connect_port(conf, slotA, 0, 0);
    pjmedia_conf_connect_port(conf, slotTone, slotA, 0);
    const pjmedia_tone_desc t{852, 0, 3000, 0, 12000, 0};
    ASSERT_EQ(PJ_SUCCESS, pjmedia_tonegen_play(tone, 1, &t, PJMEDIA_TONEGEN_LOOP));

    // The far end sends 1209 Hz and hears what the bridge sends it.
    std::vector<pj_int16_t> heard, buf(320);
    for (unsigned i = 0; i < 40; ++i)
    {
        auto s = sine(16000, 1209, 320, 8000, i * 320);
        pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, s.data(), 640, {}, 0};
        pjmedia_port_put_frame(portB, &f);
        pjmedia_rtcp_stat st;
        ASSERT_TRUE(WAIT_UNTIL((pjmedia_stream_get_stat(b, &st), st.rx.pkt >= i + 1)));
        pjmedia_frame g{};
        g.buf = buf.data();
        g.size = 640;
        pjmedia_port_get_frame(portB, &g);
        if (g.type == PJMEDIA_FRAME_TYPE_AUDIO)
            heard.insert(heard.end(), buf.begin(), buf.end());
    }
    ASSERT_TRUE(WAIT_UNTIL([&] {
        std::lock_guard<std::mutex> lock(m_speaker.mutex);
        return m_speaker.played.size() >= 16000;
    }()));
    pjmedia_conf_remove_port(conf, slotA);
    pjmedia_conf_remove_port(conf, slotTone);
    pjmedia_conf_destroy(conf); // stops the device thread
    ASSERT_GT(heard.size(), 4800u);
    EXPECT_GT(toneAmplitude(std::vector<pj_int16_t>(heard.end() - 3200, heard.end()), 16000, 852), 3000)
        << "the far end hears the bridge's tone";
    std::vector<pj_int16_t> spk;
    {
        std::lock_guard<std::mutex> lock(m_speaker.mutex);
        spk = m_speaker.played;
    }
    // Somewhere in the last half second the speaker played the far end's tone.
    double best = 0;
    for (std::size_t off = spk.size() > 8000 ? spk.size() - 8000 : 0; off + 1600 <= spk.size(); off += 800)
        best = std::max(best, toneAmplitude(std::vector<pj_int16_t>(spk.begin() + off, spk.begin() + off + 1600),
                                            16000, 1209));
    EXPECT_GT(best, 3000) << "the speaker plays the far end";
    pjmedia_stream_destroy(a);
    pjmedia_stream_destroy(b);
    pjmedia_transport_close(ta);
    pjmedia_transport_close(tb);
    pj_pool_release(pa);
    pj_pool_release(pb);
    pjmedia_port_destroy(tone);
}
