// Speex over libspeex: "speex" at 8000 (narrow band, payload type 102), 16000
// (wide band, 103) and 32000 Hz (ultra-wide band, 104), 20 ms frames. We send
// one frame per packet; a received packet is decoded as one frame (peers
// sending several Speex frames per packet have their first frame played).
#include <pjmedia/codecs.h>

#include <speex/speex.h>

#include "frame_codec.h"

namespace {
const SpeexMode* modeFor(unsigned rate)
{
    switch (rate)
    {
    case 8000:
        return &speex_nb_mode;
    case 16000:
        return &speex_wb_mode;
    default:
        return &speex_uwb_mode;
    }
}

class SpeexCoder : public pjm::FrameCoder
{
public:
    SpeexCoder(unsigned rate, int quality, int complexity)
        : m_enc(speex_encoder_init(modeFor(rate))), m_dec(speex_decoder_init(modeFor(rate)))
    {
        speex_bits_init(&m_encBits);
        speex_bits_init(&m_decBits);
        if (m_enc)
        {
            speex_encoder_ctl(m_enc, SPEEX_SET_QUALITY, &quality);
            speex_encoder_ctl(m_enc, SPEEX_SET_COMPLEXITY, &complexity);
            speex_encoder_ctl(m_enc, SPEEX_GET_FRAME_SIZE, &m_frame);
        }
        if (m_dec)
        {
            int enh = 1;
            speex_decoder_ctl(m_dec, SPEEX_SET_ENH, &enh);
        }
    }
    ~SpeexCoder() override
    {
        speex_bits_destroy(&m_encBits);
        speex_bits_destroy(&m_decBits);
        if (m_enc)
            speex_encoder_destroy(m_enc);
        if (m_dec)
            speex_decoder_destroy(m_dec);
    }
    bool ok() const { return m_enc && m_dec; }
    int encode(const pj_int16_t* pcm, pj_uint8_t* out, unsigned room) override
    {
        speex_bits_reset(&m_encBits);
        speex_encode_int(m_enc, const_cast<pj_int16_t*>(pcm), &m_encBits);
        if ((unsigned)speex_bits_nbytes(&m_encBits) > room)
            return -1;
        return speex_bits_write(&m_encBits, reinterpret_cast<char*>(out), (int)room);
    }
    bool decode(const pj_uint8_t* in, unsigned len, pj_int16_t* pcm) override
    {
        speex_bits_read_from(&m_decBits, reinterpret_cast<const char*>(in), (int)len);
        return speex_decode_int(m_dec, &m_decBits, pcm) == 0;
    }
    bool conceal(pj_int16_t* pcm) override { return speex_decode_int(m_dec, nullptr, pcm) == 0; }

private:
    void* m_enc;
    void* m_dec;
    SpeexBits m_encBits;
    SpeexBits m_decBits;
    int m_frame = 0;
};

int matchSpeex(const pjm::CodecFamily& fam, const pjmedia_codec_info* info)
{
    if (!pjm::nameStarts(info->encoding_name, "speex"))
        return -1;
    for (std::size_t i = 0; i < fam.descs.size(); ++i)
        if (fam.descs[i].clock_rate == info->clock_rate)
            return (int)i;
    return -1;
}

// The bit rate of a mode at a quality, read from the library.
pj_uint32_t bitrateOf(unsigned rate, int quality)
{
    void* enc = speex_encoder_init(modeFor(rate));
    if (!enc)
        return 0;
    int br = 0;
    speex_encoder_ctl(enc, SPEEX_SET_QUALITY, &quality);
    speex_encoder_ctl(enc, SPEEX_GET_BITRATE, &br);
    speex_encoder_destroy(enc);
    return (pj_uint32_t)br;
}
} // namespace

pj_status_t pjmedia_codec_speex_init(pjmedia_endpt* endpt, unsigned options, int quality, int complexity)
{
    if (quality < 0)
        quality = PJMEDIA_CODEC_SPEEX_DEFAULT_QUALITY;
    if (complexity < 0)
        complexity = PJMEDIA_CODEC_SPEEX_DEFAULT_COMPLEXITY;
    if (quality > 10 || complexity < 1 || complexity > 10)
        return PJ_EINVAL;
    auto fam = std::make_unique<pjm::CodecFamily>();
    fam->quality = quality;
    fam->complexity = complexity;
    struct Band
    {
        unsigned option, pt, rate;
    };
    const Band bands[] = {{PJMEDIA_SPEEX_NO_NB, 102, 8000}, {PJMEDIA_SPEEX_NO_WB, 103, 16000},
                          {PJMEDIA_SPEEX_NO_UWB, 104, 32000}};
    for (const auto& b : bands)
    {
        if (options & b.option)
            continue;
        const pj_uint32_t avg = bitrateOf(b.rate, quality);
        const pj_uint32_t max = bitrateOf(b.rate, 10);
        fam->descs.push_back({"speex", b.pt, b.rate, b.rate / 50, 0, avg, max, 1, PJMEDIA_FORMAT_L16});
    }
    if (fam->descs.empty())
        return PJ_SUCCESS;
    fam->match = &matchSpeex;
    fam->make = [](const pjm::CodecFamily& f, const pjm::CodecDesc& s, int) -> std::unique_ptr<pjm::FrameCoder> {
        auto c = std::make_unique<SpeexCoder>(s.clock_rate, f.quality, f.complexity);
        if (!c->ok())
            return nullptr;
        return c;
    };
    return pjm::registerFamily(endpt, std::move(fam));
}

void pjmedia_audio_codec_config_default(pjmedia_audio_codec_config* cfg)
{
    std::memset(cfg, 0, sizeof(*cfg));
    cfg->speex.option = 0;
    cfg->speex.quality = PJMEDIA_CODEC_SPEEX_DEFAULT_QUALITY;
    cfg->speex.complexity = PJMEDIA_CODEC_SPEEX_DEFAULT_COMPLEXITY;
    cfg->ilbc.mode = 30;
}

pj_status_t pjmedia_codec_register_audio_codecs(pjmedia_endpt* endpt, const pjmedia_audio_codec_config* c)
{
    pjmedia_audio_codec_config def;
    if (!c)
    {
        pjmedia_audio_codec_config_default(&def);
        c = &def;
    }
    pj_status_t st = pjmedia_codec_speex_init(endpt, c->speex.option, c->speex.quality, c->speex.complexity);
    if (st == PJ_SUCCESS)
        st = pjmedia_codec_gsm_init(endpt);
    if (st == PJ_SUCCESS)
        st = pjmedia_codec_g711_init(endpt);
    if (st == PJ_SUCCESS)
        st = pjmedia_codec_g722_init(endpt);
    return st;
}
