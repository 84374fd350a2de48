#pragma once
// The conference bridge: up to max_slots ports mixed at one format (the
// engine uses 8 slots, 16000 Hz, mono, 160 samples). Slot 0 is the sound
// device (through a sound port) or, with PJMEDIA_CONF_NO_DEVICE, the master
// port that the caller drives. Every frame time the bridge reads each port
// that has listeners, applies its receive level, measures it and adds it to
// its listeners' mix; then it writes each mix, with the transmit level, to
// its port. Ports of other clock rates or frame lengths are resampled and
// buffered.
//
// The port named "audio_stream_port" (case-insensitive) is a stream whose
// receive side may switch codec: the bridge asks it for its codec change
// information every frame and re-creates the port's receive resampler and
// buffer after a switch.
#include <pjmedia/audiodev.h>
#include <pjmedia/port.h>

struct pjmedia_conf;
struct pjmedia_snd_port;

enum pjmedia_conf_option
{
    PJMEDIA_CONF_NO_MIC = 1,
    PJMEDIA_CONF_NO_DEVICE = 2,
    PJMEDIA_CONF_SMALL_FILTER = 4,
    PJMEDIA_CONF_USE_LINEAR = 8,
    // The sound port is made but its device not opened: the caller opens it
    // (pjmedia_conf_set_aud_*) while something needs it and closes it after.
    PJMEDIA_CONF_DEVICE_ON_DEMAND = 16
};

enum pjmedia_port_op
{
    PJMEDIA_PORT_NO_CHANGE,
    PJMEDIA_PORT_DISABLE,
    PJMEDIA_PORT_MUTE,
    PJMEDIA_PORT_ENABLE
};

#define PJMEDIA_CONF_STREAM_PORT_NAME "audio_stream_port"

pj_status_t pjmedia_conf_create(pj_pool_t* pool, unsigned max_slots, unsigned clock_rate, unsigned channel_count,
                                unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                                pjmedia_conf** p_conf);
pj_status_t pjmedia_conf_destroy(pjmedia_conf* conf);
pjmedia_port* pjmedia_conf_get_master_port(pjmedia_conf* conf);
pjmedia_snd_port* pjmedia_conf_get_snd_port(pjmedia_conf* conf);
pj_status_t pjmedia_conf_add_port(pjmedia_conf* conf, pj_pool_t* pool, pjmedia_port* strm_port,
                                  const pj_str_t* name, unsigned* p_slot);
// Takes the port out of the frame cycle; when this returns the cycle no
// longer touches the port.
pj_status_t pjmedia_conf_remove_port(pjmedia_conf* conf, unsigned slot);
// level: transmit level adjustment of the connection (0 unchanged).
pj_status_t pjmedia_conf_connect_port(pjmedia_conf* conf, unsigned src_slot, unsigned sink_slot, int level);
pj_status_t pjmedia_conf_disconnect_port(pjmedia_conf* conf, unsigned src_slot, unsigned sink_slot);
pj_status_t pjmedia_conf_configure_port(pjmedia_conf* conf, unsigned slot, pjmedia_port_op tx, pjmedia_port_op rx);
unsigned pjmedia_conf_get_port_count(pjmedia_conf* conf);
unsigned pjmedia_conf_get_connect_count(pjmedia_conf* conf);
// Level adjustments: -128 (silence) .. +128 (double); the level is 128 + adj.
pj_status_t pjmedia_conf_adjust_tx_level(pjmedia_conf* conf, unsigned slot, int adj_level);
pj_status_t pjmedia_conf_adjust_rx_level(pjmedia_conf* conf, unsigned slot, int adj_level);
// The slot's transmit and receive adjustment levels (128 unchanged).
pj_status_t pjmedia_conf_get_signal_level(pjmedia_conf* conf, unsigned slot, unsigned* tx_level, unsigned* rx_level);
// The measured levels of a slot (0-255, louder is larger).
pj_status_t pjmedia_conf_get_measured_level(pjmedia_conf* conf, unsigned slot, unsigned* tx_level,
                                            unsigned* rx_level);
// Measured transmit (speaker) and receive (microphone) level of slot 0.
unsigned getPlayingVolLevel_Conf(pjmedia_conf* conf);
unsigned getCapingVolLevel_Conf(pjmedia_conf* conf);

// Restart the sound device of slot 0 for playback only, or for capture and
// playback, on the default devices.
pj_status_t pjmedia_conf_set_aud_playback(pj_pool_t* pool, pjmedia_conf* conf);
pj_status_t pjmedia_conf_set_aud_play_record(pj_pool_t* pool, pjmedia_conf* conf);
// Close slot 0's sound device (no frame cycle runs until it opens again).
pj_status_t pjmedia_conf_close_aud(pjmedia_conf* conf);
// The directions slot 0's sound device runs in (PJMEDIA_DIR_NONE: closed).
pjmedia_dir pjmedia_conf_aud_dir(pjmedia_conf* conf);
pj_status_t setInputDevice_Conf(int devId, pjmedia_conf* conf);
pj_status_t setOutputDevice_Conf(int devId, pjmedia_conf* conf);
pj_status_t get_using_input_device_Conf(pjmedia_aud_dev_in_use* out, pjmedia_conf* conf);
pj_status_t get_using_output_device_Conf(pjmedia_aud_dev_in_use* out, pjmedia_conf* conf);
