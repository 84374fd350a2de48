// G.722 at 64 kbit/s over spandsp: "G722" at 16000 Hz (payload type 9, RTP
// clock 8000 as RFC 3551 keeps it), 20 ms frames of 320 samples / 160 bytes.
#include <pjmedia/codecs.h>

#include <spandsp.h>

#include "frame_codec.h"

namespace {
class G722Coder : public pjm::FrameCoder
{
public:
    G722Coder() : m_enc(g722_encode_init(nullptr, 64000, 0)), m_dec(g722_decode_init(nullptr, 64000, 0)) {}
    ~G722Coder() override
    {
        if (m_enc)
            g722_encode_free(m_enc);
        if (m_dec)
            g722_decode_free(m_dec);
    }
    bool ok() const { return m_enc && m_dec; }
    int encode(const pj_int16_t* pcm, pj_uint8_t* out, unsigned room) override
    {
        if (room < 160)
            return -1;
        return g722_encode(m_enc, out, pcm, 320);
    }
    bool decode(const pj_uint8_t* in, unsigned len, pj_int16_t* pcm) override
    {
        if (len < 160)
            return false;
        return g722_decode(m_dec, pcm, in, 160) == 320;
    }

private:
    g722_encode_state_t* m_enc;
    g722_decode_state_t* m_dec;
};

// "G722" or "G722.16000"-style names, but never G.722.1 ("G7221...").
int matchG722(const pjm::CodecFamily&, const pjmedia_codec_info* info)
{
    if (!pjm::nameStarts(info->encoding_name, "G722") || pjm::nameStarts(info->encoding_name, "G7221"))
        return -1;
    return info->clock_rate == 16000 || info->clock_rate == 8000 ? 0 : -1;
}
} // namespace

pj_status_t pjmedia_codec_g722_init(pjmedia_endpt* endpt)
{
    auto fam = std::make_unique<pjm::CodecFamily>();
    fam->descs.push_back({"G722", PJMEDIA_RTP_PT_G722, 16000, 320, 160, 64000, 64000, 1, PJMEDIA_FORMAT_L16});
    fam->match = &matchG722;
    fam->make = [](const pjm::CodecFamily&, const pjm::CodecDesc&, int) -> std::unique_ptr<pjm::FrameCoder> {
        auto c = std::make_unique<G722Coder>();
        if (!c->ok())
            return nullptr;
        return c;
    };
    return pjm::registerFamily(endpt, std::move(fam));
}
