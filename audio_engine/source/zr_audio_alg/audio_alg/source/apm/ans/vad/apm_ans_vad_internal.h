/* Building blocks of the voice-activity detector, shared by its source files. */
#ifndef APM_ANS_VAD_INTERNAL_H
#define APM_ANS_VAD_INTERNAL_H

#include "apm_ans_vad.h"

#ifdef __cplusplus
extern "C"
{
#endif

    /* Halves the rate with two first-order all-pass branches; len input samples. */
    void Vad_Downsampling(const int16_t* in, int16_t* out, int32_t* state, int len);
    /* Six log band energies (Q4) of an 8000 Hz frame; returns the frame's total energy indicator. */
    int16_t Vad_get_features(VadInst* inst, const int16_t* in, int len, int16_t* features);
    /* Gaussian probability in Q20 of x (Q4) for mean (Q7) and std (Q7); delta in Q11. */
    int32_t Vad_GaussianProbability(int16_t x, int16_t mean, int16_t std, int16_t* delta);
    /* Smoothed minimum of the band's recent feature values. */
    int16_t Vad_FindMinimum(VadInst* inst, int16_t value, int channel);
    /* Speech decision and model update for one frame of features. */
    int16_t Vad_GmmProbability(VadInst* inst, const int16_t* features, int16_t totalEnergy, int frameLength);

#ifdef __cplusplus
}
#endif

#endif
