/* Main-path detection: scores the first three microphones by how closely their levels and
 * 2400-3400 Hz spectra follow the delayed loudspeaker signal (the strongest echo path). */
#ifndef MMS_MAIN_PATH_DETECT_H
#define MMS_MAIN_PATH_DETECT_H

#include <stdint.h>

#include "mms_echo_path_select.h"
#include "source/apm/aec/apm_aex_fftwrap.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define MMS_DET_MICS 3
#define MMS_DET_HIST 30
#define MMS_DET_BINS 81

    typedef struct
    {
        apm_fft_table fft;
        float micPow[MMS_DET_MICS][MMS_DET_BINS];
        float farPow[MMS_DET_BINS];
        float micSum[MMS_DET_MICS][MMS_DET_BINS];
        float farSum[MMS_DET_BINS];
    } MmsCorrCoefFre;

    typedef struct
    {
        int32_t config;
        int32_t blockCount;
        int32_t periodCount;
        int32_t delayFill;
        float farSmooth;
        float corrThreshold;
        float farLevelHist[MMS_DET_HIST];
        int16_t farRing[MMS_DET_HIST][MMS_BLOCK];
        int32_t ringPos;
        float micSmooth[MMS_DET_MICS];
        float farMaxHist[10];
        float micMaxHist[MMS_DET_MICS][10];
        float farPeriod[10];
        float micPeriod[MMS_DET_MICS][10];
        float specPeriod[MMS_DET_MICS][10];
        float scoreHist[MMS_DET_MICS][5];
        int32_t scoreCount;
        float scores[MMS_DET_MICS];
        int32_t valid;
        int32_t off;
        MmsCorrCoefFre spectral;
    } MmsMainPathObj;

    int Mms_MainPathDetectInit(MmsMainPathObj* rec, int off);
    int Mms_MainPathDetectDeInit(MmsMainPathObj* rec);
    /* mics: 5 x 160 matrix (the first three are scored); delay: the canceller's delay in blocks. */
    int Mms_MainPathDetectProcess(MmsMainPathObj* rec, const int16_t mics[][MMS_BLOCK], const int16_t* far,
                                  int n, int delay, float* scores);
    void Mms_MainPathDetectSetConfig(MmsMainPathObj* rec, int32_t config);
    int32_t Mms_MainPathDetectGetConfig(const MmsMainPathObj* rec);
    /* Sorts up to 10 values in descending order with their original indices. */
    void Mms_MainPathDetectSort(const float* values, int n, float* sorted, int* indices);

    void Mms_CorrCoefFreInit(MmsCorrCoefFre* state);
    /* Accumulates the smoothed powers; with compute set, writes the correlations of the three
     * microphones with the far end over bins 24..33 and clears the sums. */
    void Mms_CorrCoefFreProcess(MmsCorrCoefFre* state, const int16_t mics[][MMS_BLOCK], const int16_t* far,
                                float* correlations, int compute);
    void Mms_CorrCoefFreDeInit(MmsCorrCoefFre* state);

    float MMS_CorrCoef(const float* x, const float* y, int n);
    float MMS_Max(const float* x, int n);
    float MMS_SumAverage(const float* x, int n);
    float MMS_FrameAbs(const int16_t* x, int n);
    float MMS_Inner(const int16_t* x, const int16_t* y, int n);

#ifdef __cplusplus
}
#endif

#endif
