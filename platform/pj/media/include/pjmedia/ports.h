#pragma once
// Small ports: null, tone generator, WAV player and writer, and the resampler.
#include <pjmedia/port.h>

// --- null port: silence out, anything in --------------------------------
pj_status_t pjmedia_null_port_create(pj_pool_t* pool, unsigned sampling_rate, unsigned channel_count,
                                     unsigned samples_per_frame, unsigned bits_per_sample, pjmedia_port** p_port);

// --- resampler (speexdsp) ----------------------------------------------------
struct pjmedia_resample;
// samples_per_frame: input samples (all channels) per run.
pj_status_t pjmedia_resample_create(pj_pool_t* pool, pj_bool_t high_quality, pj_bool_t large_filter,
                                    unsigned channel_count, unsigned rate_in, unsigned rate_out,
                                    unsigned samples_per_frame, pjmedia_resample** p_resample);
// Converts exactly one input frame into rate_out/rate_in times as many samples.
void pjmedia_resample_run(pjmedia_resample* resample, const pj_int16_t* input, pj_int16_t* output);
unsigned pjmedia_resample_get_input_size(pjmedia_resample* resample);
void pjmedia_resample_destroy(pjmedia_resample* resample);

// --- tone generator -----------------------------------------------------------
// Dual tones from spandsp's oscillator; a tone's pair peaks at its volume
// (each frequency at half), with 2 ms ramps at both ends against clicks.
struct pjmedia_tone_desc
{
    short freq1;
    short freq2;
    short on_msec;
    short off_msec;
    short volume; // 0: PJMEDIA_TONEGEN_VOLUME
    short flags;
};
struct pjmedia_tone_digit
{
    char digit;
    short on_msec;
    short off_msec;
    short volume;
};
struct pjmedia_tone_digit_map
{
    unsigned count;
    struct
    {
        char digit;
        short freq1;
        short freq2;
    } digits[16];
};
#define PJMEDIA_TONEGEN_MAX_DIGITS 32
#define PJMEDIA_TONEGEN_VOLUME 12288
enum
{
    PJMEDIA_TONEGEN_LOOP = 1,
    PJMEDIA_TONEGEN_NO_LOCK = 2
};
pj_status_t pjmedia_tonegen_create(pj_pool_t* pool, unsigned clock_rate, unsigned channel_count,
                                   unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                                   pjmedia_port** p_port);
// Appends tones or digits to the queue (at most 32 queued); options
// PJMEDIA_TONEGEN_LOOP repeats the queue. Unknown digits: PJ_ENOTFOUND.
pj_status_t pjmedia_tonegen_play(pjmedia_port* tonegen, unsigned count, const pjmedia_tone_desc tones[],
                                 unsigned options);
pj_status_t pjmedia_tonegen_play_digits(pjmedia_port* tonegen, unsigned count, const pjmedia_tone_digit digits[],
                                        unsigned options);
pj_status_t pjmedia_tonegen_stop(pjmedia_port* tonegen);
pj_bool_t pjmedia_tonegen_is_busy(pjmedia_port* tonegen);
// The standard DTMF map (Q.23 pairs for 0-9, *, #, A-D).
pj_status_t pjmedia_tonegen_get_digit_map(pjmedia_port* tonegen, const pjmedia_tone_digit_map** m);

// --- WAV files -----------------------------------------------------------------
enum pjmedia_file_player_option
{
    PJMEDIA_FILE_NO_LOOP = 1
};
// 16-bit PCM WAV (mono or stereo, any rate); ptime ms per frame (0: 20). The
// player loops unless PJMEDIA_FILE_NO_LOOP, after which it gives PJ_EEOF.
pj_status_t pjmedia_wav_player_port_create(pj_pool_t* pool, const char* filename, unsigned ptime, unsigned flags,
                                           pj_ssize_t buff_size, pjmedia_port** p_port);
pj_ssize_t pjmedia_wav_player_get_len(pjmedia_port* port);
// Writes 16-bit PCM; the header is completed when the port is destroyed. The
// file is created 0600.
pj_status_t pjmedia_wav_writer_port_create(pj_pool_t* pool, const char* filename, unsigned clock_rate,
                                           unsigned channel_count, unsigned samples_per_frame,
                                           unsigned bits_per_sample, unsigned flags, pj_ssize_t buff_size,
                                           pjmedia_port** p_port);
