#pragma once
// The audio codec factories: G.711 (ours), G.722 (spandsp), Speex narrow,
// wide and ultra-wide band (libspeex) and GSM 06.10 (libgsm). iLBC and
// G.722.1 have no library here and are not offered. Each init registers a
// factory with the endpoint's codec manager, which destroys it with itself.
#include <pjmedia/codec.h>

struct pjmedia_endpt;

pj_status_t pjmedia_codec_g711_init(pjmedia_endpt* endpt);
pj_status_t pjmedia_codec_g722_init(pjmedia_endpt* endpt);
pj_status_t pjmedia_codec_gsm_init(pjmedia_endpt* endpt);

enum pjmedia_speex_options
{
    PJMEDIA_SPEEX_NO_NB = 1,
    PJMEDIA_SPEEX_NO_WB = 2,
    PJMEDIA_SPEEX_NO_UWB = 4
};
#define PJMEDIA_CODEC_SPEEX_DEFAULT_QUALITY 8
#define PJMEDIA_CODEC_SPEEX_DEFAULT_COMPLEXITY 2
// quality 0-10 and complexity 1-10; -1 takes the default.
pj_status_t pjmedia_codec_speex_init(pjmedia_endpt* endpt, unsigned options, int quality, int complexity);

struct pjmedia_audio_codec_config
{
    struct
    {
        unsigned option;
        int quality;
        int complexity;
    } speex;
    struct
    {
        unsigned mode; // kept for callers' configuration records; no iLBC factory here
    } ilbc;
};
void pjmedia_audio_codec_config_default(pjmedia_audio_codec_config* cfg);
// Registers Speex, GSM, G.711 and G.722 in that order.
pj_status_t pjmedia_codec_register_audio_codecs(pjmedia_endpt* endpt, const pjmedia_audio_codec_config* c);

// G.711 sample conversion (ITU-T G.711, bit-exact).
pj_uint8_t pjmedia_linear2ulaw(int pcm_val);
pj_uint8_t pjmedia_linear2alaw(int pcm_val);
int pjmedia_ulaw2linear(pj_uint8_t u_val);
int pjmedia_alaw2linear(pj_uint8_t a_val);
