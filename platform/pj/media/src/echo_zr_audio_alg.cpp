// The echo backend over the voice-processing library, reached only through
// its three entry points (and its echo-canceller reset).
#include <pjmedia/echo.h>

#include <audio_extMic_interface.h>
#include <pj/log.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace {
constexpr const char* kSender = "echo_tarnvik";
constexpr int kInstanceSize = 655360;
constexpr int kLoudspeakerType = 2;
// The pipeline's only rate; its reset checks the frame length.
constexpr unsigned kPipelineRate = 16000;
} // namespace

struct zr_audio_alg_state
{
    void* instance;
    unsigned spf;
    unsigned clockRate;
    unsigned tailMs;
    unsigned options;
    unsigned channels;
    unsigned resets;
    // With CONFCLIENT_VOICE_RECORD set to a file name, each frame's
    // microphone and far end go to that file as they reach the pipeline
    // (16-bit samples, the microphone's frame then the far end's), the form
    // the voice-processing tests replay a recorded call from.
    std::FILE* record = nullptr;
};

pj_status_t zr_audio_alg_create(pj_pool_t*, unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame,
                                unsigned tail_ms, unsigned options, void** p_state)
{
    if (!p_state)
        return PJ_EINVAL;
    *p_state = nullptr;
    if (channel_count != 1)
        return PJ_ENOTSUP;
    if (clock_rate != kPipelineRate)
    {
        PJ_LOG(2, (kSender, "tarnvik AEC does not support %u Hz", clock_rate));
        return PJ_ENOTSUP;
    }
    auto* s = new (std::nothrow) zr_audio_alg_state{nullptr, samples_per_frame, clock_rate, tail_ms, options,
                                                    channel_count, 0};
    if (!s)
        return PJ_ENOMEM;
    audio_extMic_init();
    s->instance = std::calloc(1, kInstanceSize);
    if (!s->instance)
    {
        std::printf("audioAlgInst alloc error\n");
        delete s;
        return -1;
    }
    if (samples_per_frame > INT_MAX ||
        AEW_External_reset(s->instance, kInstanceSize, (int)samples_per_frame, kLoudspeakerType) != 0)
    {
        // The pipeline refused the frame length: no instance to run.
        PJ_LOG(2, (kSender, "tarnvik AEC does not support %u samples per frame", samples_per_frame));
        std::free(s->instance);
        delete s;
        return PJ_ENOTSUP;
    }
    if (const char* record = std::getenv("CONFCLIENT_VOICE_RECORD"); record && *record)
    {
        s->record = std::fopen(record, "wb");
        PJ_LOG(3, (kSender, "recording the voice processing's input to %s: %s", record,
                   s->record ? "started" : "cannot open"));
    }
    *p_state = s;
    PJ_LOG(4, (kSender, "tarnvik AEC create success!"));
    return PJ_SUCCESS;
}

pj_status_t zr_audio_alg_destroy(void* state)
{
    auto* s = static_cast<zr_audio_alg_state*>(state);
    if (!s)
        return PJ_EINVAL;
    if (s->record)
        std::fclose(s->record);
    std::free(s->instance);
    delete s;
    PJ_LOG(4, (kSender, "tarnvik AEC destroy!"));
    return PJ_SUCCESS;
}

pj_status_t zr_audio_alg_reset(void* state)
{
    auto* s = static_cast<zr_audio_alg_state*>(state);
    if (!s)
        return PJ_EINVAL;
    // The canceller's adaptive filter and delay line start over, so a new
    // device's echo path is learnt from scratch.
    if (exMic_swm_echo_reset(s->instance) != 0)
        return PJ_EINVALIDOP;
    s->resets++;
    PJ_LOG(4, (kSender, "tarnvik AEC reset succeeded"));
    return PJ_SUCCESS;
}

pj_status_t zr_audio_alg_cancel_echo(void* state, pj_int16_t* rec_frm, const pj_int16_t* play_frm, unsigned, void*)
{
    auto* s = static_cast<zr_audio_alg_state*>(state);
    if (!s || !rec_frm || !play_frm)
        return PJ_EINVAL;
    if (s->record)
    {
        std::fwrite(rec_frm, sizeof(pj_int16_t), s->spf, s->record);
        std::fwrite(play_frm, sizeof(pj_int16_t), s->spf, s->record);
    }
    unsigned char header[12] = {0};
    unsigned status = 0;
    // A refused push or process leaves the captured frame as it was.
    if (AEW_External_push(s->instance, header, rec_frm, (int)s->spf) != 0 ||
        AEW_External_process(s->instance, rec_frm, play_frm, &status, (int)s->spf) != 0)
        return PJ_EINVALIDOP;
    return PJ_SUCCESS;
}

unsigned zr_audio_alg_reset_count(void* state)
{
    auto* s = static_cast<zr_audio_alg_state*>(state);
    return s ? s->resets : 0;
}
