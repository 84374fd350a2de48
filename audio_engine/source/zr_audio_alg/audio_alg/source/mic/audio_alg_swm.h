/* Single-microphone pipeline: high-pass, echo cancellation (with noise suppression), pre-gain
 * and gain control, FIR shaping, on 16000 Hz mono frames buffered from push and process calls. */
#ifndef AUDIO_ALG_SWM_H
#define AUDIO_ALG_SWM_H

#include <stdint.h>

#include "signal_processing_library.h"
#include "source/apm/aec/apm_aex_mdf.h"
#include "source/apm/agc/apm_agc_analog_agc.h"
#include "source/mms/mms_effects.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define SWM_BUF_LEN 1280
#define SWM_PLAY_BUF_LEN 1284
#define SWM_OUT_BUF_LEN 640
#define SWM_MAX_BLOCK 480
#define SWM_RESYNC_LIMIT 640
/* The echo canceller's configuration in both pipelines: a 300 ms tail at 16000 Hz. */
#define SWM_AEC_TAIL 4800
#define SWM_SAMPLE_RATE 16000

    typedef struct
    {
        int16_t aecEnable;
        int16_t reserved; /* stored, never read by the pipeline */
        int16_t agcEnable;
        int16_t eqEnable;
        int16_t bbeEnable;
    } swmConfig_t;

    typedef struct
    {
        swmConfig_t swmConfig;
        int32_t framesize;
        int32_t spktype;
        int16_t hpState[SPL_HPF_STATE_LEN];
        AexState aec;
        AgcInst agc;
        MmsEQInst eq;
        MmsBBEInst fir[2];
        int32_t lossLen;
        int32_t playLen;
        int32_t capLen;
        int32_t outLen;
        /* The gain control's microphone level, carried from one block to the next of this instance. */
        int32_t agcLevel;
        int16_t playBuf[SWM_PLAY_BUF_LEN];
        int16_t capBuf[SWM_BUF_LEN];
        int16_t outBuf[SWM_OUT_BUF_LEN];
    } swmObj;

    /* Loss statistics shared by both pipelines: converts the 12-byte header to host order in place and
     * returns lost packets * len (16 bits), updating *lastSeq. */
    int16_t audioAlg_LossFramesStat(uint16_t* lastSeq, uint8_t* header, int len);
    /* Drops lossLen samples from the front of a play buffer. */
    void audioAlg_LossFramesProtect(int32_t lossLen, int16_t* playBuf, int32_t* playLen);
    /* Moves the data after the first n samples of a linear buffer to its front. */
    void audioAlg_Consume(int16_t* buf, int32_t* len, int n);
    /* Blocks of n samples to process this call: two when both buffers hold three frames (catching up),
     * one when both hold a frame, else none. */
    int audioAlg_BlocksDue(int32_t capLen, int32_t playLen, int n);
    /* Hands out one frame of n samples from the output buffer, or silence while it holds less. */
    void audioAlg_TakeOutput(int16_t* out, int16_t* outBuf, int32_t* outLen, int n);
    /* Resamples a far-end frame by the canceller's drift ratio onto the end of a play buffer. */
    void audioAlg_AppendFar(AexState* aec, const int16_t* far, int n, int16_t* playBuf, int32_t* playLen);
    /* 1 where the canceller's last frame held none of the near end's voice, only what the far end's
     * echo could be: its linear stage finds all it has left explained by the far end (the
     * residual-to-error ratio at its ceiling). The gain control holds its gain there. */
    int16_t audioAlg_EchoAlone(const AexState* aec);
    /* The status word: the canceller's echo status * 32768, at most 32767 (compared unsigned). */
    unsigned audioAlg_StatusWord(const AexState* aec);

    int audioAlg_swm_getObjSize(void);
    void audioAlg_swmAlg_Config(swmObj* obj, const swmConfig_t* config);
    /* AEX_OK, or the echo canceller's refusal of framesize (an AEX_ERR_ code of apm_aex_mdf.h), in which
     * case the rest of the pipeline is initialised and runs with aecEnable 0. */
    int audioAlg_swmInit(swmObj* obj, int framesize, int spktype);
    void audioAlg_swm_putNearData(swmObj* obj, uint8_t* header, const int16_t* near, int len);
    void audioAlg_swmProcess(swmObj* obj, int16_t* out, const int16_t* far, unsigned* status, int n);
    int16_t audioAlg_swmLossFramesStat(uint8_t* header, int len);
    void audioAlg_swmLossFramesProtect(swmObj* obj);
    /* Resets the echo canceller (after a device switch) and keeps the rest of the pipeline; the
     * canceller's result (AEX_ERR_NOT_READY when it was never initialised). */
    int audioAlg_swmEchoReset(swmObj* obj);
    void audioAlg_swmDeInit(swmObj* obj);

    extern int32_t g_SwmDiffResetCount;
    extern uint16_t g_SwmLastSeqNumber;

#ifdef __cplusplus
}
#endif

#endif
