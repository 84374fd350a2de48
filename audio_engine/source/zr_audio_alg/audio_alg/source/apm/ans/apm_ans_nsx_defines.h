/* Noise-suppressor instance and constants shared by its source files. */
#ifndef APM_ANS_NSX_DEFINES_H
#define APM_ANS_NSX_DEFINES_H

#include <stdint.h>

#include "vad/apm_ans_vad.h"

#ifdef __cplusplus
extern "C"
{
#endif

#define NSX_ANAL_BLOCKL_MAX 320
#define NSX_HALF_ANAL_BLOCKL 161 /* largest magnLen */
#define NSX_SIMULT 3
#define NSX_HIST_PAR_EST 1000
#define NSX_END_STARTUP_SHORT 127
#define NSX_END_STARTUP_LONG 200
#define NSX_STAT_UPDATES 9 /* feature update every 2^9 blocks */
#define NSX_RUN_BLOCKS_MAX 1000
#define NSX_START_BAND 5

    typedef struct AnsNsxInst
    {
        /* framing */
        uint32_t fs;
        int blockLen10ms;
        int anaLen;
        int anaLen2;
        int magnLen;
        int stages;
        int readyFlag;

        /* policy */
        int aggrMode;
        int16_t overdrive; /* Q8 */
        int16_t gainBound; /* Q14 */
        int gainMap;
        const int16_t* factor2Table;
        int16_t floorLevel; /* Q15 */

        /* quantile noise estimate */
        int16_t noiseEstLogQuantile[NSX_SIMULT * NSX_HALF_ANAL_BLOCKL];
        int16_t noiseEstDensity[NSX_SIMULT * NSX_HALF_ANAL_BLOCKL];
        int16_t noiseEstCounter[NSX_SIMULT];
        int16_t noiseEstQuantile[NSX_HALF_ANAL_BLOCKL];
        int qNoise;

        /* gains and the previous block */
        uint16_t smoothGain[NSX_HALF_ANAL_BLOCKL]; /* Q14 */
        uint16_t prevMagnU16[NSX_HALF_ANAL_BLOCKL];
        uint32_t prevNoiseU32[NSX_HALF_ANAL_BLOCKL];
        int prevQNoise;
        int prevQMagn;

        /* start-up model */
        uint32_t initMagnEst[NSX_HALF_ANAL_BLOCKL];
        uint32_t whiteNoiseLevel;
        int32_t pinkNoiseNumerator;
        int32_t pinkNoiseExp;
        int minNorm;

        /* features (speech probability) */
        int32_t logLrtTimeAvgW32[NSX_HALF_ANAL_BLOCKL]; /* lrtAvg, Q12 */
        int32_t featureLogLrt;                          /* lrtMean */
        uint32_t featureSpecFlat;                       /* flatness, Q10 */
        uint32_t featureSpecDiff;                       /* specDiff */
        int32_t thresholdLogLrt;
        uint32_t thresholdSpecFlat;
        uint32_t thresholdSpecDiff;
        int32_t maxLrt;
        int32_t minLrt;
        int16_t weightLogLrt;
        int16_t weightSpecFlat;
        int16_t weightSpecDiff;
        int16_t priorNonSpeechProb; /* noiseProbPrior, Q14 */
        int16_t histLrt[NSX_HIST_PAR_EST];
        int16_t histSpecFlat[NSX_HIST_PAR_EST];
        int16_t histSpecDiff[NSX_HIST_PAR_EST];
        int modelUpdate;
        int cntThresUpdate;
        int32_t avgMagnPause[NSX_HALF_ANAL_BLOCKL]; /* pauseMagn */
        uint32_t magnEnergy;
        uint32_t sumMagn;
        uint32_t curAvgMagnEnergy;     /* running energy sum of the period */
        uint32_t timeAvgMagnEnergy;    /* energy average */
        uint32_t timeAvgMagnEnergyTmp; /* start-up energy sum */

        /* tone detector */
        float toneScore[NSX_HALF_ANAL_BLOCKL];
        int16_t toneFactor[NSX_HALF_ANAL_BLOCKL]; /* Q14 */
        int toneGap;
        int toneWidth;
        int toneStartBin;

        /* frequency-dependent floor */
        int16_t floorWeight[NSX_HALF_ANAL_BLOCKL]; /* Q14 */

        /* activity */
        VadInst vad;
        int runBlocks;

        /* counters and per-block data */
        int blockIndex; /* blockCount */
        int32_t energyIn;
        int scaleEnergyIn;
        int zeroInputSignal;
        int normData; /* block normalisation shift handed in by the caller */
        int32_t real[NSX_HALF_ANAL_BLOCKL];
        int32_t imag[NSX_HALF_ANAL_BLOCKL];
    } AnsNsxInst;

    extern const int16_t ANS_ZR_Nsx_kLogTableFrac[256];
    extern const int16_t ANS_ZR_Nsx_kLogTable[9];
    extern const int16_t ANS_ZR_Nsx_kCounterDiv[201];
    extern const int16_t ANS_ZR_Nsx_kLogIndex[161];
    extern const int16_t ANS_ZR_Nsx_kSumLogIndex[66];
    extern const int16_t ANS_ZR_Nsx_kSumSquareLogIndex[66];
    extern const int16_t ANS_ZR_Nsx_kDeterminantEstMatrix[66];
    extern const int16_t ANS_ZR_Nsx_kIndicatorTable[17];

    /* Q8 base-2 logarithm of a non-zero value from its leading zeros and the fraction table. */
    int16_t ANS_ZR_Nsx_Log2Q8(uint32_t x);
    /* Leading zero bits of an unsigned value (0 for 0). */
    int ANS_ZR_Nsx_NormU32(uint32_t x);
    /* Sigmoid indicator in Q14 of a distance x >= 0 (Q14); positive selects the upper half. */
    int16_t ANS_ZR_Nsx_Indicator(uint32_t x, int positive, int roundFrac);

    /* Features and speech probability. */
    void ANS_ZR_Nsx_ComputeSpectralFlatness(AnsNsxInst* inst, const uint16_t* magn);
    void ANS_ZR_Nsx_ComputeSpectralDifference(AnsNsxInst* inst, const uint16_t* magn);
    void ANS_ZR_Nsx_FeatureParameterExtraction(AnsNsxInst* inst, int flag);
    void ANS_ZR_Nsx_UpdateEnergyAverage(AnsNsxInst* inst);
    void ANS_ZR_Nsx_SpeechNoiseProb(AnsNsxInst* inst, uint16_t* nonSpeechProbFinal,
                                    const uint32_t* priorLocSnr, const uint32_t* postLocSnr);

    /* Core. */
    int ANS_ZR_Nsx_InitCore(AnsNsxInst* inst, uint32_t fs);
    int ANS_ZR_Nsx_set_policy_core(AnsNsxInst* inst, int mode, int16_t level);
    int ANS_ZR_Nsx_ProcessCore(AnsNsxInst* inst, const int16_t* block, const int16_t* upper,
                               const int16_t* spectrum, int16_t* gains);

#ifdef __cplusplus
}
#endif

#endif
