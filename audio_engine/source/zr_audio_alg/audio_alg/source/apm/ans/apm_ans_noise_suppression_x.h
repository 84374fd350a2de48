/* Noise suppressor: per-bin Q14 gains (16384 = 1.0) for a spectrum computed by the caller.
 * The echo canceller owns one instance and multiplies the gains into its own spectrum. */
#ifndef APM_ANS_NOISE_SUPPRESSION_X_H
#define APM_ANS_NOISE_SUPPRESSION_X_H

#include "apm_ans_nsx_defines.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* 0, or -1 for a null instance or a rate other than 8000, 16000, 32000. */
    int Apm_AnsInit(AnsNsxInst* inst, uint32_t sampleRate);
    /* Policy 0..3 and the gain floor level in Q15; -1 for another mode (nothing changes). */
    int Apm_AnsSetConfig(AnsNsxInst* inst, int mode, int16_t level);
    /* Left shift that the caller applied to the block before its transform (0..15). */
    void Apm_AnsSetNormShift(AnsNsxInst* inst, int shift);
    /* block: anaLen time samples, the newest blockLen10ms at the end; spectrum: the caller's transform
     * (scaled by 1/anaLen) of the windowed, shifted block in the packed layout re0, re1, im1, ...,
     * re[anaLen/2]; gains: magnLen Q14 values. upper is read only at 32000 Hz. An all-zero block
     * returns 0 and leaves gains as they were. */
    int Apm_AnsProcess(AnsNsxInst* inst, const int16_t* block, const int16_t* upper, const int16_t* spectrum,
                       int16_t* gains);
    /* Copies the current smoothed gains (magnLen values) without running the suppressor. */
    void Apm_AnsGetGains(const AnsNsxInst* inst, int16_t* gains);
    int Apm_AnsDeInit(AnsNsxInst* inst);

#ifdef __cplusplus
}
#endif

#endif
