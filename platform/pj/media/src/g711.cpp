// G.711 mu-law and A-law (ITU-T G.711): sample conversion and the factory
// offering "PCMU" (payload type 0) and "PCMA" (8) at 8000 Hz, 20 ms frames.
#include <pjmedia/codecs.h>

#include "frame_codec.h"

namespace {
constexpr int kBias = 0x84;
constexpr int kClip14 = 8159; // magnitude limit on the 14-bit scale

int segmentOf(int val, const int* table, int size)
{
    for (int i = 0; i < size; ++i)
        if (val <= table[i])
            return i;
    return size;
}
const int kSegUEnd[8] = {0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF, 0x1FFF};
const int kSegAEnd[8] = {0x1F, 0x3F, 0x7F, 0xFF, 0x1FF, 0x3FF, 0x7FF, 0xFFF};
} // namespace

pj_uint8_t pjmedia_linear2ulaw(int pcm_val)
{
    // 14-bit magnitude with the bias, then segment and mantissa, inverted.
    // Magnitude as G.191's reference takes it: one's complement of negatives.
    int mask;
    if (pcm_val < 0)
    {
        pcm_val = (~pcm_val) >> 2;
        mask = 0x7F;
    }
    else
    {
        pcm_val >>= 2;
        mask = 0xFF;
    }
    if (pcm_val > kClip14)
        pcm_val = kClip14;
    pcm_val += (kBias >> 2);
    const int s = segmentOf(pcm_val, kSegUEnd, 8);
    if (s >= 8)
        return (pj_uint8_t)(0x7F ^ mask);
    const int uval = (s << 4) | ((pcm_val >> (s + 1)) & 0xF);
    return (pj_uint8_t)(uval ^ mask);
}

int pjmedia_ulaw2linear(pj_uint8_t u_val)
{
    const int u = ~u_val & 0xFF;
    int t = ((u & 0x0F) << 3) + kBias;
    t <<= (u & 0x70) >> 4;
    return (u & 0x80) ? (kBias - t) : (t - kBias);
}

pj_uint8_t pjmedia_linear2alaw(int pcm_val)
{
    int mask;
    pcm_val >>= 3;
    if (pcm_val >= 0)
        mask = 0xD5;
    else
    {
        mask = 0x55;
        pcm_val = -pcm_val - 1;
    }
    const int seg = segmentOf(pcm_val, kSegAEnd, 8);
    if (seg >= 8)
        return (pj_uint8_t)(0x7F ^ mask);
    int aval = seg << 4;
    aval |= seg < 2 ? (pcm_val >> 1) & 0xF : (pcm_val >> seg) & 0xF;
    return (pj_uint8_t)(aval ^ mask);
}

int pjmedia_alaw2linear(pj_uint8_t a_val)
{
    a_val ^= 0x55;
    int t = (a_val & 0x0F) << 4;
    const int seg = (a_val & 0x70) >> 4;
    switch (seg)
    {
    case 0:
        t += 8;
        break;
    case 1:
        t += 0x108;
        break;
    default:
        t += 0x108;
        t <<= seg - 1;
    }
    return (a_val & 0x80) ? t : -t;
}

namespace {
class G711Coder : public pjm::FrameCoder
{
public:
    explicit G711Coder(bool ulaw) : m_ulaw(ulaw) {}
    int encode(const pj_int16_t* pcm, pj_uint8_t* out, unsigned room) override
    {
        if (room < 160)
            return -1;
        for (unsigned i = 0; i < 160; ++i)
            out[i] = m_ulaw ? pjmedia_linear2ulaw(pcm[i]) : pjmedia_linear2alaw(pcm[i]);
        return 160;
    }
    bool decode(const pj_uint8_t* in, unsigned len, pj_int16_t* pcm) override
    {
        if (len < 160)
            return false;
        for (unsigned i = 0; i < 160; ++i)
            pcm[i] = (pj_int16_t)(m_ulaw ? pjmedia_ulaw2linear(in[i]) : pjmedia_alaw2linear(in[i]));
        return true;
    }

private:
    bool m_ulaw;
};

int matchG711(const pjm::CodecFamily& fam, const pjmedia_codec_info* info)
{
    for (std::size_t i = 0; i < fam.descs.size(); ++i)
        if (pjm::nameIs(info->encoding_name, fam.descs[i].name) && info->clock_rate == 8000)
            return (int)i;
    return -1;
}
} // namespace

pj_status_t pjmedia_codec_g711_init(pjmedia_endpt* endpt)
{
    auto fam = std::make_unique<pjm::CodecFamily>();
    // A G.711 "frame" here is 20 ms: packets of any multiple of 160 bytes parse.
    fam->descs.push_back({"PCMU", PJMEDIA_RTP_PT_PCMU, 8000, 160, 160, 64000, 64000, 1, PJMEDIA_FORMAT_PCMU});
    fam->descs.push_back({"PCMA", PJMEDIA_RTP_PT_PCMA, 8000, 160, 160, 64000, 64000, 1, PJMEDIA_FORMAT_PCMA});
    fam->match = &matchG711;
    fam->make = [](const pjm::CodecFamily&, const pjm::CodecDesc& s, int) -> std::unique_ptr<pjm::FrameCoder> {
        return std::make_unique<G711Coder>(s.pt == PJMEDIA_RTP_PT_PCMU);
    };
    return pjm::registerFamily(endpt, std::move(fam));
}
