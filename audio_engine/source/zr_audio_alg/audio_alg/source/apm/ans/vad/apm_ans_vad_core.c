/* Detector state, aggressiveness modes and the per-frame decision with model adaptation. */
#include <string.h>

#include "apm_ans_vad_internal.h"
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

static const int16_t kSpectrumWeight[VAD_NUM_CHANNELS] = {6, 8, 10, 12, 14, 16};
static const int16_t kNoiseUpdateConst = 655;   /* Q15 */
static const int16_t kSpeechUpdateConst = 6554; /* Q15 */
static const int16_t kBackEta = 154;            /* Q8 */
static const int16_t kMinimumDifference[VAD_NUM_CHANNELS] = {544, 544, 576, 576, 576, 576};
static const int16_t kMaximumSpeech[VAD_NUM_CHANNELS] = {11392, 11392, 11520, 11520, 11520, 11520};
static const int16_t kMinimumMean[VAD_NUM_GAUSSIANS] = {640, 768};
static const int16_t kMaximumNoise[VAD_NUM_CHANNELS] = {9216, 9088, 8960, 8832, 8704, 8576};
static const int16_t kNoiseDataWeights[VAD_TABLE_SIZE] = {34, 62, 72, 66, 53, 25, 94, 66, 56, 62, 75, 103};
static const int16_t kSpeechDataWeights[VAD_TABLE_SIZE] = {48, 82, 45, 87, 50, 47, 80, 46, 83, 41, 78, 81};
static const int16_t kNoiseDataMeans[VAD_TABLE_SIZE] = {6738, 4892, 7065, 6715, 6771, 3369,
                                                        7646, 3863, 7820, 7266, 5020, 4362};
static const int16_t kSpeechDataMeans[VAD_TABLE_SIZE] = {8306, 10085, 10078, 11823, 11843, 6309,
                                                         9473, 9571,  10879, 7581,  8180,  7483};
static const int16_t kNoiseDataStds[VAD_TABLE_SIZE] = {378, 1064, 493, 582, 688, 593,
                                                       474, 697,  475, 688, 421, 455};
static const int16_t kSpeechDataStds[VAD_TABLE_SIZE] = {555, 505, 567, 524,  585,  1231,
                                                        509, 828, 492, 1540, 1079, 850};
static const int16_t kMinStd = 384;
static const int16_t kMaxSpeechFrames = 6;
static const int16_t kMinEnergy = 10;
static const int16_t kReadyMark = 42;

/* Mode rows: values for 10, 20 and 30 ms frames. */
static const int16_t kOverHangMax1[4][3] = {{8, 4, 3}, {8, 4, 3}, {6, 3, 2}, {6, 3, 2}};
static const int16_t kOverHangMax2[4][3] = {{14, 7, 5}, {14, 7, 5}, {9, 5, 3}, {9, 5, 3}};
static const int16_t kIndividualThr[4][3] = {{24, 21, 24}, {37, 32, 37}, {82, 78, 82}, {94, 94, 94}};
static const int16_t kTotalThr[4][3] = {{57, 48, 57}, {100, 80, 100}, {285, 260, 285}, {1100, 1050, 1100}};

int Vad_set_mode_core(VadInst* inst, int mode)
{
    if (mode < 0 || mode > 3)
    {
        return -1;
    }
    memcpy(inst->overHangMax1, kOverHangMax1[mode], sizeof(inst->overHangMax1));
    memcpy(inst->overHangMax2, kOverHangMax2[mode], sizeof(inst->overHangMax2));
    memcpy(inst->individualThr, kIndividualThr[mode], sizeof(inst->individualThr));
    memcpy(inst->totalThr, kTotalThr[mode], sizeof(inst->totalThr));
    return 0;
}

int Vad_InitCore(VadInst* inst, int mode)
{
    if (inst == NULL)
    {
        return -1;
    }
    inst->readyMark = 0;
    inst->vad = 1;
    inst->frameCounter = 0;
    inst->overHang = 0;
    inst->speechFrames = 0;
    memset(inst->downsamplingState, 0, sizeof(inst->downsamplingState));
    memcpy(inst->noiseMeans, kNoiseDataMeans, sizeof(inst->noiseMeans));
    memcpy(inst->speechMeans, kSpeechDataMeans, sizeof(inst->speechMeans));
    memcpy(inst->noiseStds, kNoiseDataStds, sizeof(inst->noiseStds));
    memcpy(inst->speechStds, kSpeechDataStds, sizeof(inst->speechStds));
    for (int i = 0; i < VAD_MIN_COUNT * VAD_NUM_CHANNELS; i++)
    {
        inst->minValue[i] = 10000;
        inst->minAge[i] = 0;
    }
    memset(inst->upperState, 0, sizeof(inst->upperState));
    memset(inst->lowerState, 0, sizeof(inst->lowerState));
    memset(inst->hpState, 0, sizeof(inst->hpState));
    for (int i = 0; i < VAD_NUM_CHANNELS; i++)
    {
        inst->meanValue[i] = 1600;
    }
    if (Vad_set_mode_core(inst, mode) != 0)
    {
        return -1;
    }
    inst->readyMark = kReadyMark;
    return 0;
}

int Vad_IsReady(const VadInst* inst)
{
    return inst != NULL && inst->readyMark == kReadyMark;
}

/* Adds offset to both components of a band and returns their weighted sum (Q14). */
static int32_t weightedAverage(int16_t* data, int16_t offset, const int16_t* weights)
{
    int32_t sum = 0;
    for (int k = 0; k < VAD_NUM_GAUSSIANS; k++)
    {
        data[k * VAD_NUM_CHANNELS] = (int16_t)(data[k * VAD_NUM_CHANNELS] + offset);
        sum += data[k * VAD_NUM_CHANNELS] * weights[k * VAD_NUM_CHANNELS];
    }
    return sum;
}

/* Signed Q13 quotient of a Q20 value by a Q7 divisor, truncating towards zero. */
static int16_t signedDiv(int32_t num, int16_t den)
{
    if (num > 0)
    {
        return (int16_t)Spl_DivW32W16(num, den);
    }
    return (int16_t) - (int16_t)Spl_DivW32W16(-num, den);
}

/* Updates the means and deviations of one band's two components. */
static void updateBand(VadInst* inst, int channel, int16_t feature, int vadflag, const int16_t* deltaN,
                       const int16_t* deltaS, const int16_t* ngprvec, const int16_t* sgprvec, int16_t maxspe)
{
    int16_t minimum = Vad_FindMinimum(inst, feature, channel);
    int32_t noiseGlobal = weightedAverage(&inst->noiseMeans[channel], 0, &kNoiseDataWeights[channel]);
    int16_t noiseGlobalQ8 = (int16_t)(noiseGlobal >> 6);

    for (int k = 0; k < VAD_NUM_GAUSSIANS; k++)
    {
        int g = channel + k * VAD_NUM_CHANNELS;
        int16_t nmk = inst->noiseMeans[g];
        int16_t smk = inst->speechMeans[g];
        int16_t nsk = inst->noiseStds[g];
        int16_t ssk = inst->speechStds[g];

        int16_t nmk2 = nmk;
        if (!vadflag)
        {
            int16_t delt = (int16_t)((ngprvec[g] * deltaN[g]) >> 11);
            nmk2 = (int16_t)(nmk + (int16_t)((delt * kNoiseUpdateConst) >> 22));
        }
        /* Long-term correction towards the band's tracked minimum. */
        int16_t ndelt = (int16_t)((int16_t)(minimum * 16) - noiseGlobalQ8);
        int16_t nmk3 = (int16_t)(nmk2 + (int16_t)((ndelt * kBackEta) >> 9));
        int16_t lo = (int16_t)((k + 5) << 7);
        int16_t hi = (int16_t)((72 + k - channel) << 7);
        if (nmk3 < lo)
        {
            nmk3 = lo;
        }
        if (nmk3 > hi)
        {
            nmk3 = hi;
        }
        inst->noiseMeans[g] = nmk3;

        if (vadflag)
        {
            int16_t delt = (int16_t)((sgprvec[g] * deltaS[g]) >> 11);
            int16_t t = (int16_t)((delt * kSpeechUpdateConst) >> 21);
            int16_t smk2 = (int16_t)(smk + ((t + 1) >> 1));
            int16_t maxmu = (int16_t)(maxspe + 640);
            if (smk2 < kMinimumMean[k])
            {
                smk2 = kMinimumMean[k];
            }
            if (smk2 > maxmu)
            {
                smk2 = maxmu;
            }
            inst->speechMeans[g] = smk2;

            int16_t diff = (int16_t)(feature - ((smk + 4) >> 3));
            int32_t a = ((deltaS[g] * diff) >> 3) - 4096;
            int32_t b = spl_mul32((int16_t)(sgprvec[g] >> 2), a);
            int16_t step = signedDiv(b >> 4, (int16_t)(ssk * 10));
            step = (int16_t)(step + 128);
            ssk = (int16_t)(ssk + (step >> 8));
            if (ssk < kMinStd)
            {
                ssk = kMinStd;
            }
            inst->speechStds[g] = ssk;
        }
        else
        {
            int16_t diff = (int16_t)(feature - (nmk >> 3));
            int32_t a = ((deltaN[g] * diff) >> 3) - 4096;
            int32_t b = spl_mul32((int16_t)((ngprvec[g] + 2) >> 2), a);
            int16_t step = signedDiv(b >> 14, nsk);
            step = (int16_t)(step + 32);
            nsk = (int16_t)(nsk + (step >> 6));
            if (nsk < kMinStd)
            {
                nsk = kMinStd;
            }
            inst->noiseStds[g] = nsk;
        }
    }

    /* Keep the speech model apart from the noise model. */
    noiseGlobal = weightedAverage(&inst->noiseMeans[channel], 0, &kNoiseDataWeights[channel]);
    int32_t speechGlobal = weightedAverage(&inst->speechMeans[channel], 0, &kSpeechDataWeights[channel]);
    int16_t diff = (int16_t)((int16_t)(speechGlobal >> 9) - (int16_t)(noiseGlobal >> 9));
    if (diff < kMinimumDifference[channel])
    {
        int16_t shortfall = (int16_t)(kMinimumDifference[channel] - diff);
        int16_t up = (int16_t)((13 * shortfall) >> 2);
        int16_t down = (int16_t)((3 * shortfall) >> 2);
        speechGlobal = weightedAverage(&inst->speechMeans[channel], up, &kSpeechDataWeights[channel]);
        noiseGlobal =
            weightedAverage(&inst->noiseMeans[channel], (int16_t)-down, &kNoiseDataWeights[channel]);
    }
    int16_t excess = (int16_t)(speechGlobal >> 7);
    if (excess > kMaximumSpeech[channel])
    {
        excess = (int16_t)(excess - kMaximumSpeech[channel]);
        for (int k = 0; k < VAD_NUM_GAUSSIANS; k++)
        {
            inst->speechMeans[channel + k * VAD_NUM_CHANNELS] -= excess;
        }
    }
    excess = (int16_t)(noiseGlobal >> 7);
    if (excess > kMaximumNoise[channel])
    {
        excess = (int16_t)(excess - kMaximumNoise[channel]);
        for (int k = 0; k < VAD_NUM_GAUSSIANS; k++)
        {
            inst->noiseMeans[channel + k * VAD_NUM_CHANNELS] -= excess;
        }
    }
}

int16_t Vad_GmmProbability(VadInst* inst, const int16_t* features, int16_t totalEnergy, int frameLength)
{
    int col = frameLength == 80 ? 0 : (frameLength == 160 ? 1 : 2);
    int16_t vadflag = 0;

    if (totalEnergy > kMinEnergy)
    {
        int16_t deltaN[VAD_TABLE_SIZE], deltaS[VAD_TABLE_SIZE];
        int16_t ngprvec[VAD_TABLE_SIZE] = {0};
        int16_t sgprvec[VAD_TABLE_SIZE] = {0};
        int32_t sumRatios = 0;

        for (int channel = 0; channel < VAD_NUM_CHANNELS; channel++)
        {
            int32_t h0 = 0, h1 = 0;
            int32_t noiseProb[VAD_NUM_GAUSSIANS], speechProb[VAD_NUM_GAUSSIANS];
            for (int k = 0; k < VAD_NUM_GAUSSIANS; k++)
            {
                int g = channel + k * VAD_NUM_CHANNELS;
                int32_t p = Vad_GaussianProbability(features[channel], inst->noiseMeans[g],
                                                    inst->noiseStds[g], &deltaN[g]);
                noiseProb[k] = kNoiseDataWeights[g] * p;
                h0 += noiseProb[k];
                p = Vad_GaussianProbability(features[channel], inst->speechMeans[g], inst->speechStds[g],
                                            &deltaS[g]);
                speechProb[k] = kSpeechDataWeights[g] * p;
                h1 += speechProb[k];
            }
            /* log2 likelihood ratio approximated by the difference of normalisation shifts. */
            int16_t shiftsH0 = h0 == 0 ? 31 : Spl_NormW32(h0);
            int16_t shiftsH1 = h1 == 0 ? 31 : Spl_NormW32(h1);
            int16_t ratio = (int16_t)(shiftsH0 - shiftsH1);
            sumRatios += ratio * kSpectrumWeight[channel];
            if (ratio * 4 > inst->individualThr[col])
            {
                vadflag = 1;
            }
            int16_t h0q = (int16_t)(h0 >> 12);
            if (h0q > 0)
            {
                int32_t t = (int32_t)(((uint32_t)noiseProb[0] & 0xFFFFF000u) << 2);
                ngprvec[channel] = (int16_t)Spl_DivW32W16(t, h0q);
                ngprvec[channel + VAD_NUM_CHANNELS] = (int16_t)(16384 - ngprvec[channel]);
            }
            else
            {
                ngprvec[channel] = 16384;
            }
            int16_t h1q = (int16_t)(h1 >> 12);
            if (h1q > 0)
            {
                int32_t t = (int32_t)(((uint32_t)speechProb[0] & 0xFFFFF000u) << 2);
                sgprvec[channel] = (int16_t)Spl_DivW32W16(t, h1q);
                sgprvec[channel + VAD_NUM_CHANNELS] = (int16_t)(16384 - sgprvec[channel]);
            }
        }
        if (sumRatios >= inst->totalThr[col])
        {
            vadflag = 1;
        }

        int16_t maxspe = 12800;
        for (int channel = 0; channel < VAD_NUM_CHANNELS; channel++)
        {
            updateBand(inst, channel, features[channel], vadflag, deltaN, deltaS, ngprvec, sgprvec, maxspe);
            maxspe = kMaximumSpeech[channel];
        }
        /* The counter only needs to tell the first frames apart; it stops at the top instead of wrapping. */
        if (inst->frameCounter < 32767)
        {
            inst->frameCounter++;
        }
    }

    if (!vadflag)
    {
        if (inst->overHang > 0)
        {
            vadflag = (int16_t)(2 + inst->overHang);
            inst->overHang--;
        }
        inst->speechFrames = 0;
    }
    else
    {
        inst->speechFrames++;
        if (inst->speechFrames > kMaxSpeechFrames)
        {
            inst->speechFrames = kMaxSpeechFrames;
            inst->overHang = inst->overHangMax2[col];
        }
        else
        {
            inst->overHang = inst->overHangMax1[col];
        }
    }
    return vadflag;
}
