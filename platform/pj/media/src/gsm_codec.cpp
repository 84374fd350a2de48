// GSM 06.10 full rate over libgsm: "GSM" at 8000 Hz (payload type 3), 20 ms
// frames of 160 samples / 33 bytes.
#include <pjmedia/codecs.h>

#include <gsm.h>

#include "frame_codec.h"

namespace {
class GsmCoder : public pjm::FrameCoder
{
public:
    GsmCoder() : m_enc(gsm_create()), m_dec(gsm_create()) {}
    ~GsmCoder() override
    {
        if (m_enc)
            gsm_destroy(m_enc);
        if (m_dec)
            gsm_destroy(m_dec);
    }
    bool ok() const { return m_enc && m_dec; }
    int encode(const pj_int16_t* pcm, pj_uint8_t* out, unsigned room) override
    {
        if (room < 33)
            return -1;
        gsm_signal in[160];
        std::memcpy(in, pcm, sizeof(in));
        gsm_encode(m_enc, in, out);
        return 33;
    }
    bool decode(const pj_uint8_t* in, unsigned len, pj_int16_t* pcm) override
    {
        if (len < 33)
            return false;
        gsm_byte frame[33];
        std::memcpy(frame, in, 33);
        return gsm_decode(m_dec, frame, pcm) == 0;
    }

private:
    gsm m_enc;
    gsm m_dec;
};

int matchGsm(const pjm::CodecFamily&, const pjmedia_codec_info* info)
{
    return pjm::nameIs(info->encoding_name, "GSM") && info->clock_rate == 8000 ? 0 : -1;
}
} // namespace

pj_status_t pjmedia_codec_gsm_init(pjmedia_endpt* endpt)
{
    auto fam = std::make_unique<pjm::CodecFamily>();
    fam->descs.push_back({"GSM", PJMEDIA_RTP_PT_GSM, 8000, 160, 33, 13200, 13200, 1, PJMEDIA_FORMAT_L16});
    fam->match = &matchGsm;
    fam->make = [](const pjm::CodecFamily&, const pjm::CodecDesc&, int) -> std::unique_ptr<pjm::FrameCoder> {
        auto c = std::make_unique<GsmCoder>();
        if (!c->ok())
            return nullptr;
        return c;
    };
    return pjm::registerFamily(endpt, std::move(fam));
}
