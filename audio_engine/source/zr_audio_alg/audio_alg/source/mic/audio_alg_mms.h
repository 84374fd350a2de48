/* Multi-microphone pipeline: three or five microphones (optionally with the loudspeaker reference
 * as an extra captured channel), echo-path selection against a microphone mix, then echo
 * cancellation, gain control, capture EQ, FIR shaping and a fixed output gain. */
#ifndef AUDIO_ALG_MMS_H
#define AUDIO_ALG_MMS_H

#include <stdint.h>

#include "audio_alg_swm.h"
#include "source/mms/mms_echo_path_select.h"
#include "source/mms/mms_main_path_detect.h"
#include "source/mms/mms_multi_mic_mix.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct
    {
        int16_t aecEnable;
        int16_t reserved;
        int16_t agcEnable;
        int16_t eqEnable;
        int16_t bbeEnable;
        int16_t directEnable;
        int32_t mainMic;
    } mmsConfig_t;

    typedef struct
    {
        int32_t usage;
        int32_t spktype;
        int32_t channelCount;
        int32_t framesize;
        mmsConfig_t config;
        int16_t hpState[MMS_MAX_MICS][SPL_HPF_STATE_LEN];
        MmsMainPathObj detector;
        MmsMixObj mixer;
        MmsEchoObj selector;
        AexState aec;
        AgcInst agc;
        MmsEQInst eq;
        MmsBBEInst fir;
        int32_t lossLen;
        int32_t playLen;
        int32_t capLen;
        int32_t outLen;
        /* The gain control's microphone level, carried from one block to the next of this instance. */
        int32_t agcLevel;
        int16_t playBuf[SWM_PLAY_BUF_LEN];
        int16_t capBuf[MMS_MAX_MICS][SWM_BUF_LEN];
        int16_t outBuf[SWM_OUT_BUF_LEN];
    } mmsObj;

    extern uint16_t g_MmsLastSeqNumber;
    extern int32_t g_MmsDiffResetCount;

    int audioAlg_mms_getObjSize(void);
    /* The instance inside caller memory: the first 16-byte boundary at or after memory + 1, within 16 bytes.
     */
    mmsObj* audioAlg_mms_instance(void* memory);
    void audioAlg_mmsAlg_Config(mmsObj* obj, const mmsConfig_t* config);
    /* AEX_OK, or the echo canceller's refusal of framesize (an AEX_ERR_ code of apm_aex_mdf.h), in which
     * case the rest of the pipeline is initialised and runs with aecEnable 0. */
    int audioAlg_mmsInit(mmsObj* obj, int framesize, int usage, int spktype);
    void audioAlg_mms_putNearData(mmsObj* obj, uint8_t* header, const int16_t* data, int len, int reserved,
                                  int interleaved);
    void audioAlg_mmsProcess(mmsObj* obj, int16_t* out, const int16_t* far, unsigned* status, int n);
    int audioAlg_mmsMicStat_Detec(const int16_t* samples, int n);
    void audioAlg_mmsDeInit(mmsObj* obj);

#ifdef __cplusplus
}
#endif

#endif
