// The resampler over speexdsp. Quality: linear (not high quality) 1, small
// filter 3, large filter 5 (speexdsp's 0-10 scale; 3 is its VoIP setting).
#include <pjmedia/ports.h>

#include <new>
#include <speex/speex_resampler.h>

struct pjmedia_resample
{
    SpeexResamplerState* state;
    unsigned channels;
    unsigned inSamples;  // per channel
    unsigned outSamples; // per channel
};

pj_status_t pjmedia_resample_create(pj_pool_t*, pj_bool_t high_quality, pj_bool_t large_filter,
                                    unsigned channel_count, unsigned rate_in, unsigned rate_out,
                                    unsigned samples_per_frame, pjmedia_resample** p_resample)
{
    if (!p_resample || !channel_count || !rate_in || !rate_out || !samples_per_frame ||
        samples_per_frame % channel_count)
        return PJ_EINVAL;
    const int quality = !high_quality ? 1 : (large_filter ? 5 : 3);
    int err = 0;
    SpeexResamplerState* st = speex_resampler_init(channel_count, rate_in, rate_out, quality, &err);
    if (!st || err != RESAMPLER_ERR_SUCCESS)
        return PJ_ENOMEM;
    auto* r = new (std::nothrow) pjmedia_resample;
    if (!r)
    {
        speex_resampler_destroy(st);
        return PJ_ENOMEM;
    }
    r->state = st;
    r->channels = channel_count;
    r->inSamples = samples_per_frame / channel_count;
    r->outSamples = (unsigned)((pj_uint64_t)r->inSamples * rate_out / rate_in);
    *p_resample = r;
    return PJ_SUCCESS;
}

void pjmedia_resample_run(pjmedia_resample* r, const pj_int16_t* input, pj_int16_t* output)
{
    spx_uint32_t inLen = r->inSamples;
    spx_uint32_t outLen = r->outSamples;
    if (r->channels == 1)
        speex_resampler_process_int(r->state, 0, input, &inLen, output, &outLen);
    else
        speex_resampler_process_interleaved_int(r->state, input, &inLen, output, &outLen);
    // A fractional ratio may leave the last sample short: repeat the last one.
    const unsigned total = r->outSamples * r->channels;
    for (unsigned i = outLen * r->channels; i < total; ++i)
        output[i] = i >= r->channels ? output[i - r->channels] : 0;
}

unsigned pjmedia_resample_get_input_size(pjmedia_resample* r) { return r ? r->inSamples * r->channels : 0; }

void pjmedia_resample_destroy(pjmedia_resample* r)
{
    if (!r)
        return;
    speex_resampler_destroy(r->state);
    delete r;
}
