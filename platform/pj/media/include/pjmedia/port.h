#pragma once
// Media ports: anything that produces frames (get_frame) and/or consumes them
// (put_frame) at a fixed format. The bridge, streams, files, tones and the
// sound device all meet as ports.
#include <pjmedia/types.h>

#define PJMEDIA_SIG_CLASS_PORT_AUD(c, d) PJMEDIA_FOURCC('P', 'A', c, d)
#define PJMEDIA_SIG_PORT_CONF PJMEDIA_SIG_CLASS_PORT_AUD('C', 'F')
#define PJMEDIA_SIG_PORT_STREAM PJMEDIA_SIG_CLASS_PORT_AUD('S', 'T')
#define PJMEDIA_SIG_PORT_NULL PJMEDIA_SIG_CLASS_PORT_AUD('N', 'U')
#define PJMEDIA_SIG_PORT_TONEGEN PJMEDIA_SIG_CLASS_PORT_AUD('T', 'O')
#define PJMEDIA_SIG_PORT_WAV_PLAYER PJMEDIA_SIG_CLASS_PORT_AUD('W', 'P')
#define PJMEDIA_SIG_PORT_WAV_WRITER PJMEDIA_SIG_CLASS_PORT_AUD('W', 'W')
#define PJMEDIA_SIG_PORT_MEM PJMEDIA_SIG_CLASS_PORT_AUD('M', 'E')

struct pjmedia_port_info
{
    pj_str_t name;
    pj_uint32_t signature;
    pjmedia_dir dir;
    pjmedia_format fmt;
};

#define PJMEDIA_PIA_SRATE(pia) ((pia)->fmt.det.aud.clock_rate)
#define PJMEDIA_PIA_CCNT(pia) ((pia)->fmt.det.aud.channel_count)
#define PJMEDIA_PIA_BITS(pia) ((pia)->fmt.det.aud.bits_per_sample)
#define PJMEDIA_PIA_PTIME(pia) ((pia)->fmt.det.aud.frame_time_usec / 1000)
#define PJMEDIA_PIA_SPF(pia) pjmedia_afd_samples_per_frame(&(pia)->fmt.det.aud)
#define PJMEDIA_PIA_AVG_FSZ(pia) (PJMEDIA_PIA_SPF(pia) * PJMEDIA_PIA_BITS(pia) / 8)

// Fills an audio port description; samples_per_frame counts all channels.
pj_status_t pjmedia_port_info_init(pjmedia_port_info* info, const pj_str_t* name, pj_uint32_t signature,
                                   unsigned clock_rate, unsigned channel_count, unsigned bits_per_sample,
                                   unsigned samples_per_frame);

struct pjmedia_port
{
    pjmedia_port_info info;
    struct
    {
        void* pdata;
        long ldata;
    } port_data;
    pj_status_t (*put_frame)(pjmedia_port* this_port, pjmedia_frame* frame);
    pj_status_t (*get_frame)(pjmedia_port* this_port, pjmedia_frame* frame);
    pj_status_t (*on_destroy)(pjmedia_port* this_port);
};

// A port without the operation accepts put frames (dropping them) and gives
// frames of type NONE.
pj_status_t pjmedia_port_put_frame(pjmedia_port* port, pjmedia_frame* frame);
pj_status_t pjmedia_port_get_frame(pjmedia_port* port, pjmedia_frame* frame);
pj_status_t pjmedia_port_destroy(pjmedia_port* port);
