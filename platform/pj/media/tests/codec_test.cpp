// Codecs: G.711 bit-exact against spandsp's independent tables, round trips
// of every codec through the codec manager with a signal-to-noise floor, the
// codec manager's offer and resolution by name.
#include <spandsp.h>

#include "media_test_support.h"

using namespace mediaTest;

// spandsp is an independent implementation. Its mu-law encoder takes the
// magnitude of a negative sample as -x where G.191's reference takes ~x
// (one's complement), so for negative samples mu-law is checked against the
// reference's symmetry instead: x and ~x differ only in the sign bit.
TEST(G711, MatchesSpandspForEverySample)
{
    for (int v = -32768; v <= 32767; ++v)
    {
        ASSERT_EQ(linear_to_alaw(v), pjmedia_linear2alaw(v)) << v;
        if (v >= 0)
            ASSERT_EQ(linear_to_ulaw(v), pjmedia_linear2ulaw(v)) << v;
        else
            ASSERT_EQ(pjmedia_linear2ulaw(~v) & 0x7F, pjmedia_linear2ulaw(v)) << v;
    }
    for (int c = 0; c < 256; ++c)
    {
        ASSERT_EQ(ulaw_to_linear((uint8_t)c), pjmedia_ulaw2linear((pj_uint8_t)c)) << c;
        ASSERT_EQ(alaw_to_linear((uint8_t)c), pjmedia_alaw2linear((pj_uint8_t)c)) << c;
    }
}

TEST(G711, KnownCodes)
{
    struct Row
    {
        int linear;
        int ulaw;
        int alaw;
    };
    // G.711's end points, zero and the smallest steps.
    const Row rows[] = {{0, 0xFF, 0xD5}, {-1, 0x7F, 0x55}, {32767, 0x80, 0xAA}, {-32768, 0x00, 0x2A},
                        {8, 0xFE, 0xD5}, {-8, 0x7E, 0x55}, {1000, 0xCE, 0xFA}, {-1000, 0x4E, 0x7A}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.linear);
        EXPECT_EQ(r.ulaw, pjmedia_linear2ulaw(r.linear));
        EXPECT_EQ(r.alaw, pjmedia_linear2alaw(r.linear));
    }
    EXPECT_EQ(-32124, pjmedia_ulaw2linear(0x00));
    EXPECT_EQ(32124, pjmedia_ulaw2linear(0x80));
    EXPECT_EQ(0, pjmedia_ulaw2linear(0xFF));
    EXPECT_EQ(8, pjmedia_alaw2linear(0xD5));
    EXPECT_EQ(-8, pjmedia_alaw2linear(0x55));
    EXPECT_EQ(-32256, pjmedia_alaw2linear(0x2A));
    EXPECT_EQ(32256, pjmedia_alaw2linear(0xAA));
    // Every code survives decode then encode (mu-law's negative zero becomes positive zero).
    for (int c = 0; c < 256; ++c)
    {
        EXPECT_EQ(c == 0x7F ? 0xFF : c, pjmedia_linear2ulaw(pjmedia_ulaw2linear((pj_uint8_t)c)));
        EXPECT_EQ(c, pjmedia_linear2alaw(pjmedia_alaw2linear((pj_uint8_t)c)));
    }
}

class CodecTest : public MediaFixture
{
protected:
    // Encodes and decodes a whole signal through the manager's codec; returns
    // the decoded samples.
    std::vector<pj_int16_t> roundTrip(const char* name, unsigned pt, unsigned rate, const std::vector<pj_int16_t>& in,
                                      unsigned* coded = nullptr)
    {
        pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(m_endpt);
        pjmedia_codec_info ci{};
        ci.type = PJMEDIA_TYPE_AUDIO;
        ci.pt = pt;
        ci.encoding_name = pj_str(name);
        ci.clock_rate = rate;
        ci.channel_cnt = 1;
        pjmedia_codec_param param;
        EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_mgr_get_default_param(mgr, &ci, &param));
        pjmedia_codec* codec = nullptr;
        EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_mgr_alloc_codec(mgr, &ci, &codec));
        if (!codec)
            return {};
        EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_init(codec, m_pool));
        EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_open(codec, &param));
        const unsigned spf = param.info.clock_rate * param.info.frm_ptime / 1000;
        std::vector<pj_int16_t> out;
        std::vector<pj_uint8_t> bits(1500);
        unsigned total = 0;
        for (std::size_t off = 0; off + spf <= in.size(); off += spf)
        {
            pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, const_cast<pj_int16_t*>(&in[off]), spf * 2, {}, 0};
            pjmedia_frame enc{};
            enc.buf = bits.data();
            EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_encode(codec, &f, (unsigned)bits.size(), &enc));
            total += (unsigned)enc.size;
            pjmedia_frame frames[4];
            unsigned cnt = 4;
            pj_timestamp ts{};
            EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_parse(codec, bits.data(), enc.size, &ts, &cnt, frames));
            EXPECT_EQ(1u, cnt);
            std::vector<pj_int16_t> pcm(spf);
            pjmedia_frame dec{};
            dec.buf = pcm.data();
            EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_decode(codec, &frames[0], spf * 2, &dec));
            EXPECT_EQ(spf * 2, dec.size);
            out.insert(out.end(), pcm.begin(), pcm.end());
        }
        if (coded)
            *coded = total;
        pjmedia_codec_close(codec);
        pjmedia_codec_mgr_dealloc_codec(mgr, codec);
        return out;
    }
};

TEST_F(CodecTest, RoundTripsKeepTheSignal)
{
    struct Row
    {
        const char* name;
        unsigned pt;
        unsigned rate;
        double snrFloor;        // waveform codecs
        unsigned bytesPerSecond; // coded rate
    };
    // Waveform coders keep the waveform; the parametric coders (GSM, Speex)
    // keep the spectrum, checked below with the tones' powers.
    const Row rows[] = {{"PCMU", 0, 8000, 35, 8000},        {"PCMA", 8, 8000, 35, 8000},
                        {"G722", 9, 16000, 20, 8000},       {"GSM", 3, 8000, -100, 1650},
                        {"speex", 102, 8000, -100, 0},      {"Speex.16000", 103, 16000, -100, 0},
                        {"speex", 104, 32000, -100, 0}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(std::string(r.name) + "/" + std::to_string(r.rate));
        const auto in = voiceLike(r.rate, r.rate); // one second
        unsigned coded = 0;
        const auto out = roundTrip(r.name, r.pt, r.rate, in, &coded);
        ASSERT_EQ(in.size(), out.size());
        if (r.bytesPerSecond)
        {
            EXPECT_EQ(r.bytesPerSecond, coded);
        }
        unsigned lag = 0;
        const double snr = alignedSnr(in, out, 200, r.rate / 10, &lag);
        if (r.snrFloor > -100)
        {
            EXPECT_GT(snr, r.snrFloor) << "lag " << lag;
        }
        // Spectral check for all: the three partials come through, an absent
        // frequency stays low.
        const std::vector<pj_int16_t> tail(out.begin() + r.rate / 5, out.end());
        const double a300 = toneAmplitude(tail, r.rate, 300), a1700 = toneAmplitude(tail, r.rate, 1700);
        EXPECT_GT(a300, 1500) << "300 Hz partial (input amplitude about 2400)";
        EXPECT_GT(toneAmplitude(tail, r.rate, 600), 800);
        EXPECT_LT(a1700, a300 / 8) << "energy where the input has none";
    }
}

TEST_F(CodecTest, ManagerOffersOnlyWhatHasALibrary)
{
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(m_endpt);
    pjmedia_codec_info info[32];
    unsigned count = 32;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_mgr_enum_codecs(mgr, &count, info, nullptr));
    std::vector<std::string> ids;
    for (unsigned i = 0; i < count; ++i)
    {
        char id[64];
        ids.push_back(pjmedia_codec_info_to_id(&info[i], id, sizeof(id)));
    }
    const std::vector<std::string> expected = {"speex/8000/1", "speex/16000/1", "speex/32000/1", "GSM/8000/1",
                                               "PCMU/8000/1",  "PCMA/8000/1",   "G722/16000/1"};
    EXPECT_EQ(expected, ids);

    struct Row
    {
        const char* name;
        unsigned rate;
        pj_status_t expected;
    };
    // Resolution by the engine's codec names.
    const Row rows[] = {{"PCMU", 8000, PJ_SUCCESS},
                        {"pcma", 8000, PJ_SUCCESS},
                        {"G722.16000", 16000, PJ_SUCCESS},
                        {"Speex.8000", 8000, PJ_SUCCESS},
                        {"SPEEX.32000", 32000, PJ_SUCCESS},
                        {"speex", 11025, PJMEDIA_CODEC_EUNSUP},
                        {"G7221.16000.24", 16000, PJMEDIA_CODEC_EUNSUP},
                        {"iLBC", 8000, PJMEDIA_CODEC_EUNSUP},
                        {"PCMU", 16000, PJMEDIA_CODEC_EUNSUP}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        pjmedia_codec_info ci{PJMEDIA_TYPE_AUDIO, 96, pj_str(r.name), r.rate, 1};
        pjmedia_codec_param p;
        EXPECT_EQ(r.expected, pjmedia_codec_mgr_get_default_param(mgr, &ci, &p));
    }
    const pj_str_t g7221 = pj_str("G7221");
    const pjmedia_codec_info* found[4];
    unsigned n = 4;
    EXPECT_EQ(PJ_ENOTFOUND, pjmedia_codec_mgr_find_codecs_by_id(mgr, &g7221, &n, found, nullptr));
}

TEST_F(CodecTest, ParseSplitsPacketsIntoFrames)
{
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(m_endpt);
    pjmedia_codec_info ci{PJMEDIA_TYPE_AUDIO, 0, pj_str("PCMU"), 8000, 1};
    pjmedia_codec* codec;
    pjmedia_codec_param p;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_mgr_get_default_param(mgr, &ci, &p));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_mgr_alloc_codec(mgr, &ci, &codec));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_open(codec, &p));
    std::vector<pj_uint8_t> pkt(160 * 3 + 7, 0xFF);
    pjmedia_frame frames[8];
    unsigned cnt = 8;
    pj_timestamp ts;
    ts.u64 = 1000;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_parse(codec, pkt.data(), pkt.size(), &ts, &cnt, frames));
    EXPECT_EQ(3u, cnt) << "whole frames only; the 7-byte tail is not a frame";
    EXPECT_EQ(1160u, frames[1].timestamp.u64);
    // A short coded frame is concealed, not read past its end.
    std::vector<pj_int16_t> pcm(160);
    pjmedia_frame in{PJMEDIA_FRAME_TYPE_AUDIO, pkt.data(), 10, {}, 0}, out{};
    out.buf = pcm.data();
    EXPECT_EQ(PJ_SUCCESS, pjmedia_codec_decode(codec, &in, 320, &out));
    EXPECT_EQ(320u, out.size);
    pjmedia_codec_close(codec);
    pjmedia_codec_mgr_dealloc_codec(mgr, codec);
}
