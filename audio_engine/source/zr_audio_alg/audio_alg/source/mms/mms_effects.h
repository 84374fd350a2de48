/* Effects for 160-sample frames at 16000 Hz: capture EQ (transform filter), playback EQ
 * (overlap-add weighting) and the FIR shaper (160-tap filter). */
#ifndef MMS_EFFECTS_H
#define MMS_EFFECTS_H

#include <stdint.h>

#include "source/apm/aec/apm_aex_fftwrap.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define MMS_FRAME 160
#define MMS_EQ_LEN 320
#define MMS_PLAY_EQ_LEN 640

    extern const float EQMatrix[MMS_EQ_LEN];
    extern const float PlayEQMatrix[MMS_PLAY_EQ_LEN];
    extern const float capBBEFirFilterSWM[MMS_FRAME];
    extern const float capBBEFirFilterMMS[MMS_FRAME];
    extern const float playBBEFirFilter[MMS_FRAME];
    extern const float fHpFilter[MMS_FRAME];
    extern const float fHpFilterMinPhase[MMS_FRAME];
    /* Square-root Hanning window in Q14; entries 0..160 rise from 0 to 16384. */
    extern const int16_t sqrt_hanning_win[MMS_FRAME + 1];

    typedef struct
    {
        apm_fft_table fft;
        int16_t gain[MMS_EQ_LEN]; /* Q13 per packed spectrum value */
        int16_t inBuf[MMS_EQ_LEN];
        int32_t overlap[MMS_FRAME];
    } MmsEQInst;

    typedef struct
    {
        const float* curve;
        float work[MMS_PLAY_EQ_LEN];
        float window[MMS_PLAY_EQ_LEN];
        float inBuf[MMS_PLAY_EQ_LEN];
        float overlap[MMS_PLAY_EQ_LEN / 2];
    } MmsPlayEQInst;

    typedef struct
    {
        const float* table;
        int16_t coef[MMS_FRAME]; /* Q14, reversed */
        int16_t history[MMS_FRAME];
        int16_t current[MMS_FRAME];
    } MmsBBEInst;

    int Mms_EffectsEQInit(MmsEQInst* inst);
    int Mms_EffectsEQProcess(MmsEQInst* inst, const int16_t* in, int16_t* out);
    int Mms_EffectsEQDeInit(MmsEQInst* inst);

    int Mms_EffectsPlayEQInit(MmsPlayEQInst* inst);
    /* 320 samples in and out. */
    int Mms_EffectsPlayEQProcess(MmsPlayEQInst* inst, const int16_t* in, int16_t* out);
    int Mms_EffectsPlayEQDeInit(void);

    int Mms_EffectsBBEInit(MmsBBEInst* inst, const float* table);
    /* 160 samples; in and out may be the same buffer. The output is saturated to 16 bits. */
    int Mms_EffectsBBEProcess(MmsBBEInst* inst, const int16_t* in, int16_t* out);
    int Mms_EffectsBBEDeInit(MmsBBEInst* inst);

#ifdef __cplusplus
}
#endif

#endif
