// The bridge: mixing and levels with known tones (Goertzel), ports of other
// rates, the stream port's codec switch, and the sound device on slot 0
// through the loopback driver (echo canceller reset after a device switch).
#include <mutex>

#include "media_test_support.h"

using namespace mediaTest;

namespace {
// A port that produces a sine at its own rate and frame length, and records
// what is put to it.
struct TonePort
{
    pjmedia_port base{};
    unsigned rate;
    unsigned spf;
    double freq;
    double amplitude;
    unsigned pos = 0;
    std::vector<pj_int16_t> got;
    unsigned puts = 0;
    unsigned nonePuts = 0;

    TonePort(unsigned r, unsigned s, double f, double a, const char* name) : rate(r), spf(s), freq(f), amplitude(a)
    {
        const pj_str_t n = pj_str(name);
        pjmedia_port_info_init(&base.info, &n, PJMEDIA_SIG_PORT_MEM, r, 1, 16, s);
        base.port_data.pdata = this;
        base.get_frame = [](pjmedia_port* p, pjmedia_frame* f) {
            auto* t = static_cast<TonePort*>(p->port_data.pdata);
            if (t->freq <= 0)
            {
                f->type = PJMEDIA_FRAME_TYPE_NONE;
                f->size = 0;
                return PJ_SUCCESS;
            }
            auto s = sine(t->rate, t->freq, t->spf, t->amplitude, t->pos);
            t->pos += t->spf;
            std::memcpy(f->buf, s.data(), t->spf * 2);
            f->size = t->spf * 2;
            f->type = PJMEDIA_FRAME_TYPE_AUDIO;
            return PJ_SUCCESS;
        };
        base.put_frame = [](pjmedia_port* p, pjmedia_frame* f) {
            auto* t = static_cast<TonePort*>(p->port_data.pdata);
            if (f->type != PJMEDIA_FRAME_TYPE_AUDIO)
            {
                t->nonePuts++;
                return PJ_SUCCESS;
            }
            EXPECT_EQ(t->spf * 2, f->size);
            auto* s = static_cast<pj_int16_t*>(f->buf);
            t->got.insert(t->got.end(), s, s + f->size / 2);
            t->puts++;
            return PJ_SUCCESS;
        };
    }
    std::vector<pj_int16_t> tail(unsigned n) const
    {
        return std::vector<pj_int16_t>(got.end() - std::min<std::size_t>(n, got.size()), got.end());
    }
};
} // namespace

class ConfTest : public MediaFixture
{
protected:
    void SetUp() override
    {
        MediaFixture::SetUp();
        ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_create(m_pool, 8, 16000, 1, 160, 16, PJMEDIA_CONF_NO_DEVICE, &m_conf));
    }
    void TearDown() override
    {
        if (m_conf)
            pjmedia_conf_destroy(m_conf);
        MediaFixture::TearDown();
    }
    // Runs n frame cycles; returns what slot 0 (the speaker) got.
    std::vector<pj_int16_t> cycle(unsigned n)
    {
        std::vector<pj_int16_t> out, buf(160);
        for (unsigned i = 0; i < n; ++i)
        {
            pjmedia_frame f{};
            f.buf = buf.data();
            f.size = 320;
            EXPECT_EQ(PJ_SUCCESS, pjmedia_port_get_frame(pjmedia_conf_get_master_port(m_conf), &f));
            out.insert(out.end(), buf.begin(), buf.end());
        }
        return out;
    }
    unsigned add(TonePort& p, const char* name = nullptr)
    {
        unsigned slot = 0;
        const pj_str_t n = pj_str(name ? name : "tone");
        EXPECT_EQ(PJ_SUCCESS, pjmedia_conf_add_port(m_conf, m_pool, &p.base, &n, &slot));
        return slot;
    }
    pjmedia_conf* m_conf = nullptr;
};

TEST_F(ConfTest, MixesSourcesForEachListenerAtTheirLevels)
{
    TonePort a(16000, 160, 700, 6000, "a"), b(16000, 160, 1300, 6000, "b"), sink(16000, 160, 0, 0, "sink");
    const unsigned sa = add(a), sb = add(b), ss = add(sink);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(m_conf, sa, ss, 0));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(m_conf, sb, ss, 0));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_connect_port(m_conf, sa, 0, 0));
    cycle(50);
    auto t = sink.tail(3200);
    EXPECT_NEAR(6000, toneAmplitude(t, 16000, 700), 300);
    EXPECT_NEAR(6000, toneAmplitude(t, 16000, 1300), 300);
    auto spk = cycle(20);
    std::vector<pj_int16_t> st(spk.end() - 1600, spk.end());
    EXPECT_NEAR(6000, toneAmplitude(st, 16000, 700), 300) << "slot 0 hears a only";
    EXPECT_LT(toneAmplitude(st, 16000, 1300), 50);

    // Levels: receive level of a halves it everywhere, transmit level of the
    // sink doubles what the sink gets (and the getter hands back levels).
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_adjust_rx_level(m_conf, sa, -64));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_adjust_tx_level(m_conf, ss, 128));
    cycle(10);
    t = sink.tail(1600);
    EXPECT_NEAR(6000, toneAmplitude(t, 16000, 700), 300);
    EXPECT_NEAR(12000, toneAmplitude(t, 16000, 1300), 600);
    unsigned tx = 0, rx = 0;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_get_signal_level(m_conf, ss, &tx, &rx));
    EXPECT_EQ(256u, tx);
    EXPECT_EQ(128u, rx);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_get_signal_level(m_conf, sa, &tx, &rx));
    EXPECT_EQ(64u, rx);
    // Measured levels: the mu-law code of the mean magnitude, inverted; a
    // 3000 tone (mean 1910) is code 63, the 6000 tone (b, mean 3820) code 78.
    unsigned mtx = 0, mrx = 0, brx = 0;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_get_measured_level(m_conf, sa, &mtx, &mrx));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_get_measured_level(m_conf, sb, nullptr, &brx));
    EXPECT_EQ(63u, mrx);
    EXPECT_EQ(78u, brx);
    EXPECT_EQ(PJ_EINVAL, pjmedia_conf_get_signal_level(m_conf, 7, &tx, &rx)) << "empty slot";

    // Muting: adjustment -128 silences a's contribution.
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_adjust_rx_level(m_conf, sa, -128));
    cycle(10);
    EXPECT_LT(toneAmplitude(sink.tail(1600), 16000, 700), 5);
}

TEST_F(ConfTest, LoudSourcesAreNormalisedNotClipped)
{
    TonePort a(16000, 160, 500, 30000, "a"), b(16000, 160, 500, 30000, "b"), sink(16000, 160, 0, 0, "sink");
    const unsigned sa = add(a), sb = add(b), ss = add(sink);
    pjmedia_conf_connect_port(m_conf, sa, ss, 0);
    pjmedia_conf_connect_port(m_conf, sb, ss, 0);
    cycle(30);
    const auto t = sink.tail(1600);
    // Two in-phase 30000 tones sum to 60000: scaled into range, so the
    // result is still a clean 500 Hz sine (no clipping harmonics at 1500 Hz).
    EXPECT_GT(toneAmplitude(t, 16000, 500), 25000);
    EXPECT_LT(toneAmplitude(t, 16000, 1500), 300);
}

TEST_F(ConfTest, PortsOfOtherRatesAreResampledAndBuffered)
{
    // An 8 kHz port with 20 ms frames (like a PCMU stream) and a 44.1 kHz one.
    TonePort n(8000, 160, 1000, 8000, "narrow"), w(44100, 882, 2000, 8000, "cd"), sink(8000, 160, 0, 0, "sink8");
    const unsigned sn = add(n), sw = add(w), ss = add(sink);
    pjmedia_conf_connect_port(m_conf, sn, 0, 0);
    pjmedia_conf_connect_port(m_conf, sw, 0, 0);
    pjmedia_conf_connect_port(m_conf, sw, ss, 0);
    const auto spk = cycle(100);
    const std::vector<pj_int16_t> t(spk.end() - 3200, spk.end());
    EXPECT_NEAR(8000, toneAmplitude(t, 16000, 1000), 500);
    EXPECT_NEAR(8000, toneAmplitude(t, 16000, 2000), 500);
    EXPECT_EQ(50u, n.pos / 160) << "one 20 ms frame every second cycle";
    EXPECT_EQ(50u, sink.puts) << "the 8 kHz sink gets 20 ms frames";
    EXPECT_NEAR(8000, toneAmplitude(sink.tail(1600), 8000, 2000), 500);
}

TEST_F(ConfTest, RemovedPortIsNoLongerTouched)
{
    TonePort a(16000, 160, 700, 6000, "a");
    const unsigned sa = add(a);
    pjmedia_conf_connect_port(m_conf, sa, 0, 0);
    pjmedia_conf_connect_port(m_conf, 0, sa, 0);
    cycle(3);
    EXPECT_EQ(2u, pjmedia_conf_get_port_count(m_conf));
    EXPECT_EQ(2u, pjmedia_conf_get_connect_count(m_conf));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_conf_remove_port(m_conf, sa));
    EXPECT_EQ(0u, pjmedia_conf_get_connect_count(m_conf));
    const unsigned pos = a.pos, puts = a.puts + a.nonePuts;
    cycle(3);
    EXPECT_EQ(pos, a.pos);
    EXPECT_EQ(puts, a.puts + a.nonePuts);
    EXPECT_EQ(PJ_EINVAL, pjmedia_conf_remove_port(m_conf, sa));
}
