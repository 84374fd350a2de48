#pragma once
// Shared helpers of the media tests: a pj set-up with an endpoint, signal
// generators, Goertzel tone power and a delay-aligned signal-to-noise ratio.
#include <gtest/gtest.h>

#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pjmedia.h>

#include <cmath>
#include <vector>

namespace mediaTest
{
inline std::vector<pj_int16_t> sine(unsigned rate, double freq, unsigned count, double amplitude, unsigned offset = 0)
{
    std::vector<pj_int16_t> v(count);
    for (unsigned i = 0; i < count; ++i)
        v[i] = (pj_int16_t)std::lround(amplitude * std::sin(2 * M_PI * freq * (i + offset) / rate));
    return v;
}

// Two tones and a slow amplitude sweep: enough structure for speech coders.
inline std::vector<pj_int16_t> voiceLike(unsigned rate, unsigned count)
{
    std::vector<pj_int16_t> v(count);
    for (unsigned i = 0; i < count; ++i)
    {
        const double t = (double)i / rate;
        const double env = 0.6 + 0.4 * std::sin(2 * M_PI * 3 * t);
        const double s = 0.5 * std::sin(2 * M_PI * 300 * t) + 0.3 * std::sin(2 * M_PI * 600 * t) +
                         0.2 * std::sin(2 * M_PI * 900 * t);
        v[i] = (pj_int16_t)std::lround(8000 * env * s);
    }
    return v;
}

// Power of one frequency (Goertzel), normalised to the squared amplitude of a
// pure sine at that frequency.
inline double goertzel(const pj_int16_t* s, std::size_t n, unsigned rate, double freq)
{
    const double w = 2 * M_PI * freq / rate;
    const double coeff = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (std::size_t i = 0; i < n; ++i)
    {
        const double s0 = s[i] + coeff * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    const double power = s1 * s1 + s2 * s2 - coeff * s1 * s2;
    return 4 * power / ((double)n * n);
}

// Amplitude of the tone at freq.
inline double toneAmplitude(const std::vector<pj_int16_t>& s, unsigned rate, double freq)
{
    return std::sqrt(goertzel(s.data(), s.size(), rate, freq));
}

// SNR in dB of out against ref, at the delay (0..maxLag) that fits best.
inline double alignedSnr(const std::vector<pj_int16_t>& ref, const std::vector<pj_int16_t>& out, unsigned maxLag,
                         unsigned skip, unsigned* bestLag = nullptr)
{
    double best = -1e9;
    for (unsigned lag = 0; lag <= maxLag; ++lag)
    {
        double sig = 0, err = 0;
        for (std::size_t i = skip; i + lag < out.size() && i < ref.size(); ++i)
        {
            const double r = ref[i], o = out[i + lag];
            sig += r * r;
            err += (r - o) * (r - o);
        }
        const double snr = 10 * std::log10(sig / (err + 1e-9));
        if (snr > best)
        {
            best = snr;
            if (bestLag)
                *bestLag = lag;
        }
    }
    return best;
}

// A two-way audio stream's record that sends to `to` (RTCP on the next
// port), with the jitter buffer's defaults.
inline pjmedia_stream_info audioStreamTo(const char* codec, unsigned pt, unsigned rate, const pj_sockaddr& to)
{
    pjmedia_stream_info si{};
    si.type = PJMEDIA_TYPE_AUDIO;
    si.dir = PJMEDIA_DIR_ENCODING_DECODING;
    si.rem_addr = to;
    si.rem_rtcp = to;
    pj_sockaddr_set_port(&si.rem_rtcp, (pj_uint16_t)(pj_sockaddr_get_port(&to) + 1));
    si.fmt = pjmedia_codec_info{PJMEDIA_TYPE_AUDIO, pt, pj_str(const_cast<char*>(codec)), rate, 1};
    si.tx_pt = si.rx_pt = pt;
    si.jb_init = si.jb_min_pre = si.jb_max_pre = si.jb_max = -1;
    return si;
}

// pj, a caching pool and an endpoint with its worker and our codecs.
class MediaFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(PJ_SUCCESS, pj_init());
        if (getenv("PJ_LOG_LEVEL"))
            pj_log_set_level(atoi(getenv("PJ_LOG_LEVEL")));
        pj_caching_pool_init(&m_cp, nullptr, 0);
        ASSERT_EQ(PJ_SUCCESS, pjmedia_endpt_create(&m_cp.factory, nullptr, 1, &m_endpt));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_register_audio_codecs(m_endpt, nullptr));
        m_pool = pj_pool_create(&m_cp.factory, "test", 4096, 4096, nullptr);
    }
    void TearDown() override
    {
        if (m_pool)
            pj_pool_release(m_pool);
        if (m_endpt)
            pjmedia_endpt_destroy(m_endpt);
        pj_caching_pool_destroy(&m_cp);
        pj_shutdown();
    }
    pj_caching_pool m_cp{};
    pjmedia_endpt* m_endpt = nullptr;
    pj_pool_t* m_pool = nullptr;
};
} // namespace mediaTest
