#pragma once
// The sound port: connects a sound-device stream to a port (the bridge's
// master port), with the software echo canceller between them. The capture
// callback cleans each frame and puts it to the port; the playback callback
// gets a frame from the port, feeds it to the canceller as reference and
// plays it.
#include <pjmedia/audiodev.h>
#include <pjmedia/echo.h>

struct pjmedia_snd_port;

enum pjmedia_snd_port_option
{
    PJMEDIA_SND_PORT_NO_AUTO_START = 1
};

struct pjmedia_snd_port_param
{
    pjmedia_aud_param base;
    unsigned options;
    unsigned ec_options;
};
void pjmedia_snd_port_param_default(pjmedia_snd_port_param* prm);

// Capture and playback on the two devices (defaults allowed): the default
// parameters of the capture device (else of the playback device), software
// echo canceller options 0x40; the device is started.
pj_status_t pjmedia_snd_port_create(pj_pool_t* pool, int rec_id, int play_id, unsigned clock_rate,
                                    unsigned channel_count, unsigned samples_per_frame, unsigned bits_per_sample,
                                    unsigned options, pjmedia_snd_port** p_port);
pj_status_t pjmedia_snd_port_create_player(pj_pool_t* pool, int play_id, unsigned clock_rate, unsigned channel_count,
                                           unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                                           pjmedia_snd_port** p_port);
pj_status_t pjmedia_snd_port_create2(pj_pool_t* pool, const pjmedia_snd_port_param* prm, pjmedia_snd_port** p_port);
pj_status_t pjmedia_snd_port_destroy(pjmedia_snd_port* snd_port);
pjmedia_aud_stream* pjmedia_snd_port_get_snd_stream(pjmedia_snd_port* snd_port);
pj_status_t pjmedia_snd_port_connect(pjmedia_snd_port* snd_port, pjmedia_port* port);
pjmedia_port* pjmedia_snd_port_get_port(pjmedia_snd_port* snd_port);
pj_status_t pjmedia_snd_port_disconnect(pjmedia_snd_port* snd_port);
pj_status_t pjmedia_snd_port_set_ec(pjmedia_snd_port* snd_port, pj_pool_t* pool, unsigned tail_ms, unsigned options);
pj_status_t pjmedia_snd_port_get_ec_tail(pjmedia_snd_port* snd_port, unsigned* p_length);
pjmedia_echo_state* pjmedia_snd_port_get_ec(pjmedia_snd_port* snd_port);
pjmedia_dir pjmedia_snd_port_get_dir(pjmedia_snd_port* snd_port);

// Stop the device stream and its canceller, switch to playback only, or to
// capture and playback, and start again (a new device stream and canceller).
pj_status_t start_sound_device_playback(pj_pool_t* pool, pjmedia_snd_port* snd_port);
pj_status_t start_sound_device_play_record(pj_pool_t* pool, pjmedia_snd_port* snd_port);
// Stop and close the device stream and its canceller; the port stays
// connected, and one of the two calls above opens the device again.
pj_status_t pjmedia_snd_port_close_device(pjmedia_snd_port* snd_port);
// The directions of the open device stream (PJMEDIA_DIR_NONE while closed).
pjmedia_dir pjmedia_snd_port_running_dir(pjmedia_snd_port* snd_port);
// Device choice: the open stream switches at once; the choice is kept and
// taken again whenever the stream opens. While the stream is closed (or has
// no such side) the device is only checked and remembered. A device that is
// not there for that direction is refused (PJMEDIA_EAUD_INVDEV).
pj_status_t setInputDevice_SndPort(int devId, pjmedia_snd_port* snd_port);
pj_status_t setOutputDevice_SndPort(int devId, pjmedia_snd_port* snd_port);
pj_status_t get_using_input_device_SndPort(pjmedia_aud_dev_in_use* out, pjmedia_snd_port* snd_port);
pj_status_t get_using_output_device_SndPort(pjmedia_aud_dev_in_use* out, pjmedia_snd_port* snd_port);
