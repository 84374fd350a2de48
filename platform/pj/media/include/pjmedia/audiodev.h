#pragma once
// The audio-device framework: device drivers are factories registered with
// one process-wide subsystem. A driver lists its devices and opens streams
// that call a capture callback with each captured frame and a playback
// callback for each frame to play, always with frames of exactly the
// requested length. The PulseAudio driver lives in platform/audio; the
// loopback driver here serves tests and machines without sound.
#include <pj/pool.h>
#include <pjmedia/port.h>

typedef pj_int32_t pjmedia_aud_dev_index;
#define PJMEDIA_AUD_DEFAULT_CAPTURE_DEV (-1)
#define PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV (-2)
#define PJMEDIA_AUD_INVALID_DEV (-3)
#define PJMEDIA_AUD_MAX_DEVS 64
#define PJMEDIA_AUD_DEV_LIST_MAX 16

enum pjmedia_aud_dev_cap
{
    PJMEDIA_AUD_DEV_CAP_EXT_FORMAT = 1,
    PJMEDIA_AUD_DEV_CAP_INPUT_LATENCY = 2,
    PJMEDIA_AUD_DEV_CAP_OUTPUT_LATENCY = 4,
    PJMEDIA_AUD_DEV_CAP_INPUT_VOLUME_SETTING = 8,
    PJMEDIA_AUD_DEV_CAP_OUTPUT_VOLUME_SETTING = 16,
    PJMEDIA_AUD_DEV_CAP_INPUT_SIGNAL_METER = 32,
    PJMEDIA_AUD_DEV_CAP_OUTPUT_SIGNAL_METER = 64,
    PJMEDIA_AUD_DEV_CAP_INPUT_ROUTE = 128,
    PJMEDIA_AUD_DEV_CAP_OUTPUT_ROUTE = 256,
    PJMEDIA_AUD_DEV_CAP_EC = 512,
    PJMEDIA_AUD_DEV_CAP_EC_TAIL = 1024,
    PJMEDIA_AUD_DEV_CAP_VAD = 2048,
    PJMEDIA_AUD_DEV_CAP_CNG = 4096,
    PJMEDIA_AUD_DEV_CAP_PLC = 8192
};

struct pjmedia_aud_dev_info
{
    char name[64];
    unsigned input_count;
    unsigned output_count;
    unsigned default_samples_per_sec;
    char driver[32];
    unsigned caps;
    unsigned routes;
    pj_uint32_t platform_id; // the platform's own identifier of the device
};

struct pjmedia_aud_param
{
    pjmedia_dir dir;
    pjmedia_aud_dev_index rec_id;
    pjmedia_aud_dev_index play_id;
    unsigned clock_rate;
    unsigned channel_count;
    unsigned samples_per_frame; // all channels
    unsigned bits_per_sample;
    unsigned flags; // capabilities whose values below are valid
    unsigned input_latency_ms;
    unsigned output_latency_ms;
    unsigned input_vol;
    unsigned output_vol;
    pj_bool_t ec_enabled;
    unsigned ec_tail_ms;
};

// The engine's device list and device-in-use records.
struct pjmedia_aud_dev_entry
{
    char devName[64];
    pj_uint32_t devId;
    pj_uint32_t inputChannels;
    pj_uint32_t outputChannels;
};
struct pjmedia_aud_dev_list
{
    pj_uint32_t newInputId;
    pj_uint32_t newOutputId;
    pj_uint32_t devCount;
    pjmedia_aud_dev_entry devs[PJMEDIA_AUD_DEV_LIST_MAX];
};
struct pjmedia_aud_dev_in_use
{
    char devName[64];
    pj_uint32_t devId;
};

typedef pj_status_t pjmedia_aud_rec_cb(void* user_data, pjmedia_frame* frame);
typedef pj_status_t pjmedia_aud_play_cb(void* user_data, pjmedia_frame* frame);

struct pjmedia_aud_stream;
struct pjmedia_aud_dev_factory;

struct pjmedia_aud_stream_op
{
    pj_status_t (*get_param)(pjmedia_aud_stream* strm, pjmedia_aud_param* param);
    pj_status_t (*get_cap)(pjmedia_aud_stream* strm, pjmedia_aud_dev_cap cap, void* value);
    pj_status_t (*set_cap)(pjmedia_aud_stream* strm, pjmedia_aud_dev_cap cap, const void* value);
    pj_status_t (*start)(pjmedia_aud_stream* strm);
    pj_status_t (*stop)(pjmedia_aud_stream* strm);
    pj_status_t (*destroy)(pjmedia_aud_stream* strm);
    // Device selection on a running stream (platform identifiers). Optional:
    // a null operation does nothing.
    pj_status_t (*setInputDevice)(pjmedia_aud_stream* strm, pj_uint32_t devId);
    pj_status_t (*setOutputDevice)(pjmedia_aud_stream* strm, pj_uint32_t devId);
    pj_status_t (*get_using_input_device)(pjmedia_aud_stream* strm, pjmedia_aud_dev_in_use* out);
    pj_status_t (*get_using_output_device)(pjmedia_aud_stream* strm, pjmedia_aud_dev_in_use* out);
};

struct pjmedia_aud_stream
{
    struct
    {
        unsigned drv_idx;
    } sys;
    pjmedia_aud_stream_op* op;
    // Raised (set to 1) by the driver when its capture or playback thread
    // runs again after a device change; the sound port resets its echo
    // canceller and lowers the flag.
    volatile pj_int32_t ec_reset_capture;
    volatile pj_int32_t ec_reset_playback;
};

struct pjmedia_aud_dev_factory_op
{
    pj_status_t (*init)(pjmedia_aud_dev_factory* f);
    pj_status_t (*destroy)(pjmedia_aud_dev_factory* f);
    unsigned (*get_dev_count)(pjmedia_aud_dev_factory* f);
    pj_status_t (*get_dev_info)(pjmedia_aud_dev_factory* f, unsigned index, pjmedia_aud_dev_info* info);
    pj_status_t (*default_param)(pjmedia_aud_dev_factory* f, unsigned index, pjmedia_aud_param* param);
    pj_status_t (*create_stream)(pjmedia_aud_dev_factory* f, const pjmedia_aud_param* param,
                                 pjmedia_aud_rec_cb* rec_cb, pjmedia_aud_play_cb* play_cb, void* user_data,
                                 pjmedia_aud_stream** p_strm);
    pj_status_t (*refresh)(pjmedia_aud_dev_factory* f);
    // Optional: the driver's current device list in the platform's order.
    pj_status_t (*get_device_list)(pjmedia_aud_dev_factory* f, pjmedia_aud_dev_list* list);
};

struct pjmedia_aud_dev_factory
{
    struct
    {
        unsigned drv_idx;
    } sys;
    pjmedia_aud_dev_factory_op* op;
};

typedef pjmedia_aud_dev_factory* (*pjmedia_aud_dev_factory_create_func_ptr)(pj_pool_factory* pf);

// The subsystem: drivers registered in order; device indexes run over all
// drivers' devices. The default capture device is the first with input
// channels, the default playback device the first with output channels.
pj_status_t pjmedia_aud_subsys_init(pj_pool_factory* pf);
pj_status_t pjmedia_aud_subsys_shutdown();
pj_bool_t pjmedia_aud_subsys_is_initialized();
pj_status_t pjmedia_aud_register_factory(pjmedia_aud_dev_factory_create_func_ptr adf);
pj_status_t pjmedia_aud_unregister_factory(pjmedia_aud_dev_factory_create_func_ptr adf);
pj_status_t pjmedia_aud_dev_refresh();
unsigned pjmedia_aud_dev_count();
pj_status_t pjmedia_aud_dev_get_info(pjmedia_aud_dev_index id, pjmedia_aud_dev_info* info);
// Resolves the two default identifiers; PJMEDIA_EAUD_INVDEV when none fits.
pj_status_t pjmedia_aud_dev_lookup_default(pjmedia_aud_dev_index id, pjmedia_aud_dev_index* resolved);
pj_status_t pjmedia_aud_dev_default_param(pjmedia_aud_dev_index id, pjmedia_aud_param* param);
// Every device of every driver, up to 16 (drivers without a list of their own
// contribute their device table).
pj_status_t pjmedia_aud_get_device_list(pjmedia_aud_dev_list* list);

pj_status_t pjmedia_aud_stream_create(const pjmedia_aud_param* param, pjmedia_aud_rec_cb* rec_cb,
                                      pjmedia_aud_play_cb* play_cb, void* user_data, pjmedia_aud_stream** p_strm);
pj_status_t pjmedia_aud_stream_get_param(pjmedia_aud_stream* strm, pjmedia_aud_param* param);
pj_status_t pjmedia_aud_stream_get_cap(pjmedia_aud_stream* strm, pjmedia_aud_dev_cap cap, void* value);
pj_status_t pjmedia_aud_stream_set_cap(pjmedia_aud_stream* strm, pjmedia_aud_dev_cap cap, const void* value);
pj_status_t pjmedia_aud_stream_start(pjmedia_aud_stream* strm);
pj_status_t pjmedia_aud_stream_stop(pjmedia_aud_stream* strm);
pj_status_t pjmedia_aud_stream_destroy(pjmedia_aud_stream* strm);

// --- the loopback driver ----------------------------------------------------
// One device "Loopback" (1 in, 1 out, id 0x100). What is played comes back as
// capture (or the hooks supply capture and receive playback). With a manual
// clock nothing runs by itself: pjmedia_aud_loopback_tick runs frames on the
// caller's thread (playback callback, then capture callback); otherwise a
// thread per stream paces frames by the monotonic clock.
struct pjmedia_aud_loopback_config
{
    pj_bool_t manual_clock;
    void* user;
    void (*capture)(void* user, pj_int16_t* samples, unsigned count);     // null: loop back playback
    void (*playback)(void* user, const pj_int16_t* samples, unsigned count); // tap on what is played
    unsigned extra_devices; // more loopback devices ("Loopback 2", ...) for switching tests
    // The speaker asks for this many frames at once, once every so many
    // frames, as a sound server filling its buffer does (0 or 1: a frame a frame).
    unsigned playback_burst;
};
void pjmedia_aud_loopback_configure(const pjmedia_aud_loopback_config* cfg);
pjmedia_aud_dev_factory* pjmedia_loopback_audio_factory(pj_pool_factory* pf);
// While hold is set, what the loopback streams capture is kept back, as a
// sound server that is late keeps a microphone's sound; the playback side
// runs on. Let go, all that was kept comes at the next frame, at once, or
// with lose set none of it (a microphone whose sound was lost while it
// stalled), and capture goes on at its pace.
void pjmedia_aud_loopback_hold_capture(pj_bool_t hold, pj_bool_t lose);
// Runs frames on every open, started loopback stream; returns the number of
// streams ticked.
unsigned pjmedia_aud_loopback_tick(unsigned frames);
// The directions of the loopback streams open now, together (NONE: none open).
pjmedia_dir pjmedia_aud_loopback_open_dir();
