/* Noise-suppressor core: spectrum analysis, quantile noise estimation, start-up noise model,
 * noise update and per-bin Wiener-type gains with tone lowering and a frequency-dependent floor. */
#include <assert.h>
#include <math.h>
#include <string.h>

#include "apm_ans_nsx_defines.h"
#include "signal_processing_library.h"

enum
{
    kFactorQ16 = 2621440, /* 40 in Q16 */
    kFactorQ7 = 5120,
    kFactorQ7Startup = 1024,
    kWidthQ8 = 3,
    kDdPrSnrQ11 = 2007,
    kOneMinusDdPrSnrQ11 = 41,
    kNoiseUpdateQ8 = 26,
    kGammaNoiseTransAndSpeechQ8 = 3,
    kOneMinusProbRangeQ8 = 185,
    kOneMinusGammaPauseQ8 = 13,
    kSatMax = 1048575,
};

int ANS_ZR_Nsx_set_policy_core(AnsNsxInst* inst, int mode, int16_t level)
{
    static const int16_t kOverdrive[4] = {256, 256, 282, 320};
    static const int16_t kGainBound[4] = {5734, 4096, 2048, 1475};
    if (mode < 0 || mode > 3)
    {
        return -1;
    }
    inst->aggrMode = mode;
    inst->overdrive = kOverdrive[mode];
    inst->gainBound = kGainBound[mode];
    /* The gain map only shapes the time-domain synthesis, which this suppressor does not run. */
    inst->gainMap = mode == 0 ? 0 : 1;
    inst->factor2Table = NULL;
    inst->floorLevel = level;
    return 0;
}

int ANS_ZR_Nsx_InitCore(AnsNsxInst* inst, uint32_t fs)
{
    if (inst == NULL)
    {
        return -1;
    }
    if (fs == 8000)
    {
        inst->blockLen10ms = 80;
        inst->anaLen = 128;
        inst->stages = 7;
        inst->thresholdLogLrt = 131072;
        inst->maxLrt = 0x40000;
        inst->minLrt = 52429;
    }
    else if (fs == 16000 || fs == 32000)
    {
        inst->blockLen10ms = 160;
        inst->anaLen = fs == 16000 ? 320 : 256;
        inst->stages = 8;
        inst->thresholdLogLrt = 212644;
        inst->maxLrt = 0x80000;
        inst->minLrt = 104858;
    }
    else
    {
        return -1;
    }
    inst->fs = fs;
    inst->anaLen2 = inst->anaLen / 2;
    inst->magnLen = inst->anaLen2 + 1;

    for (int i = 0; i < NSX_SIMULT * NSX_HALF_ANAL_BLOCKL; i++)
    {
        inst->noiseEstLogQuantile[i] = 2048;
        inst->noiseEstDensity[i] = 153;
    }
    for (int i = 0; i < NSX_SIMULT; i++)
    {
        inst->noiseEstCounter[i] = (int16_t)(NSX_END_STARTUP_LONG * (i + 1) / NSX_SIMULT);
    }
    memset(inst->noiseEstQuantile, 0, sizeof(inst->noiseEstQuantile));
    inst->qNoise = 0;
    for (int i = 0; i < NSX_HALF_ANAL_BLOCKL; i++)
    {
        inst->smoothGain[i] = 16384;
        inst->prevMagnU16[i] = 0;
        inst->prevNoiseU32[i] = 0;
        inst->logLrtTimeAvgW32[i] = 0;
        inst->avgMagnPause[i] = 0;
        inst->initMagnEst[i] = 0;
        inst->toneScore[i] = 0.0f;
        inst->toneFactor[i] = 16384;
        /* Gains below about 2750 Hz keep at least the floor level; higher bins may go to 0. */
        inst->floorWeight[i] = (int16_t)((tanh((55 - i) * 0.2) * 0.5 + 0.5) * 16384.0);
    }
    inst->prevQNoise = 0;
    inst->prevQMagn = 0;
    inst->whiteNoiseLevel = 0;
    inst->pinkNoiseNumerator = 0;
    inst->pinkNoiseExp = 0;
    inst->minNorm = 15;

    inst->priorNonSpeechProb = 8192;
    inst->thresholdSpecDiff = 50;
    inst->thresholdSpecFlat = 20480;
    inst->featureLogLrt = inst->thresholdLogLrt;
    inst->featureSpecFlat = inst->thresholdSpecFlat;
    inst->featureSpecDiff = inst->thresholdSpecDiff;
    inst->weightLogLrt = 6;
    inst->weightSpecFlat = 0;
    inst->weightSpecDiff = 0;
    inst->curAvgMagnEnergy = 0;
    inst->timeAvgMagnEnergy = 0;
    inst->timeAvgMagnEnergyTmp = 0;
    memset(inst->histLrt, 0, sizeof(inst->histLrt));
    memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
    memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
    inst->modelUpdate = 1 << NSX_STAT_UPDATES;
    inst->cntThresUpdate = 0;
    inst->sumMagn = 0;
    inst->magnEnergy = 0;

    inst->toneGap = 3;
    inst->toneWidth = 2;
    inst->toneStartBin = (int)(322000 / fs) > 5 ? (int)(322000 / fs) : 5;

    inst->runBlocks = 0;
    inst->blockIndex = -1;
    inst->energyIn = 0;
    inst->scaleEnergyIn = 0;
    inst->zeroInputSignal = 0;
    inst->normData = 0;
    if (Vad_Init(&inst->vad) != 0)
    {
        return -1;
    }
    ANS_ZR_Nsx_set_policy_core(inst, 0, 3277);
    inst->readyFlag = 1;
    return 0;
}

/* Pink-noise estimate 2^(numerator + exponent * log2(bin)) in Q(minNorm - stages), per block and summed. */
static void calcParametricNoiseEstimate(AnsNsxInst* inst, int16_t expAvg, int32_t numAvg, int bin,
                                        uint32_t* estimate, uint32_t* estimateAvg)
{
    int32_t t = (expAvg * ANS_ZR_Nsx_kLogIndex[bin]) >> 15;
    t += numAvg;
    t += (inst->minNorm - inst->stages) * 2048;
    if (t > 0)
    {
        int16_t intPart = (int16_t)(t >> 11);
        int16_t frac = (int16_t)(t & 0x7FF);
        int32_t b;
        if (frac >> 10)
        {
            b = 2048 - (((2048 - frac) * 1244) >> 10);
        }
        else
        {
            b = (frac * 804) >> 10;
        }
        int sh = intPart - 11;
        b = sh >= 0 ? b << sh : b >> -sh;
        *estimateAvg = (1u << intPart) + (uint32_t)b;
        *estimate = *estimateAvg * (uint32_t)(inst->blockIndex + 1);
    }
}

/* Converts one log-quantile estimate into the linear noise estimate with its own Q shift. */
static void updateNoiseEstimate(AnsNsxInst* inst, int offset)
{
    const int16_t kExp2Const = 11819; /* log2(e) in Q13 */
    int16_t maxLog = Spl_MaxValueW16(inst->noiseEstLogQuantile + offset, inst->magnLen);
    inst->qNoise = 14 - ((kExp2Const * maxLog + (1 << 20)) >> 21);
    for (int i = 0; i < inst->magnLen; i++)
    {
        int32_t t2 = kExp2Const * inst->noiseEstLogQuantile[offset + i];
        int32_t t1 = 0x00200000 | (t2 & 0x001FFFFF);
        int16_t sh = (int16_t)((t2 >> 21) - 21 + inst->qNoise);
        t1 = sh < 0 ? (sh <= -32 ? 0 : t1 >> -sh) : (int32_t)((uint32_t)t1 << sh);
        inst->noiseEstQuantile[i] = Spl_SatW32ToW16(t1);
    }
}

static void noiseEstimationC(AnsNsxInst* inst, const uint16_t* magn, uint32_t* noise, int* qNoise)
{
    const int16_t kLog2Const = 22713; /* ln(2) in Q15 */
    const int16_t kWidthFactor = 21845;
    int16_t lmagn[NSX_HALF_ANAL_BLOCKL];
    int tabind = inst->stages - inst->normData;
    assert(tabind < 9 && tabind > -9);
    int16_t logval = tabind < 0 ? (int16_t)-ANS_ZR_Nsx_kLogTable[-tabind] : ANS_ZR_Nsx_kLogTable[tabind];

    for (int i = 0; i < inst->magnLen; i++)
    {
        if (magn[i])
        {
            int16_t log2 = ANS_ZR_Nsx_Log2Q8(magn[i]);
            lmagn[i] = (int16_t)(((log2 * kLog2Const) >> 15) + logval);
        }
        else
        {
            lmagn[i] = logval;
        }
    }

    int offset = 0;
    for (int s = 0; s < NSX_SIMULT; s++)
    {
        offset = s * inst->magnLen;
        int16_t counter = inst->noiseEstCounter[s];
        assert(counter < 201);
        int16_t countDiv = ANS_ZR_Nsx_kCounterDiv[counter];
        int16_t countProd = (int16_t)(counter * countDiv);
        for (int i = 0; i < inst->magnLen; i++)
        {
            int16_t* q = &inst->noiseEstLogQuantile[offset + i];
            int16_t* density = &inst->noiseEstDensity[offset + i];
            int16_t delta;
            if (*density > 512)
            {
                int factor = Spl_NormW16(*density);
                delta = (int16_t)(kFactorQ16 >> (14 - factor));
            }
            else
            {
                delta = inst->blockIndex < NSX_END_STARTUP_LONG ? kFactorQ7Startup : kFactorQ7;
            }
            int16_t t = (int16_t)((delta * countDiv) >> 14);
            if (lmagn[i] > *q)
            {
                t = (int16_t)(t + 2);
                *q = (int16_t)(*q + t / 4);
            }
            else
            {
                t = (int16_t)(t + 1);
                *q = (int16_t)(*q - (int16_t)((t / 2) * 3 / 2));
                if (*q < logval)
                {
                    *q = logval;
                }
            }
            int16_t d = (int16_t)(lmagn[i] - *q);
            if ((d < 0 ? -d : d) < kWidthQ8)
            {
                int16_t a = (int16_t)((*density * countProd + 16384) >> 15);
                int16_t b = (int16_t)((kWidthFactor * countDiv + 16384) >> 15);
                *density = (int16_t)(a + b);
            }
        }
        if (counter >= NSX_END_STARTUP_LONG)
        {
            inst->noiseEstCounter[s] = 0;
            if (inst->blockIndex >= NSX_END_STARTUP_LONG)
            {
                updateNoiseEstimate(inst, offset);
            }
        }
        inst->noiseEstCounter[s]++;
    }
    if (inst->blockIndex < NSX_END_STARTUP_LONG)
    {
        updateNoiseEstimate(inst, offset);
    }
    for (int i = 0; i < inst->magnLen; i++)
    {
        noise[i] = (uint32_t)inst->noiseEstQuantile[i];
    }
    *qNoise = inst->qNoise;
}

/* Called through a pointer so that a platform-specific version can replace it. */
void (*ANS_ZR_Nsx_NoiseEstimation)(AnsNsxInst* inst, const uint16_t* magn, uint32_t* noise,
                                   int* qNoise) = noiseEstimationC;

/* The loudest persistent peak lowered, as the amplitude of a sine: -40 dBFS. Hum and whine (mains,
 * fans, coil noise) sit below it; a tone or a held note as loud as speech is what the talker sends,
 * and lowering it took a steady tone 14 dB down. */
#define NSX_TONE_MAX_AMPLITUDE 328.0f

/* Lowers persistent narrow spectral peaks: a bin whose power stands 12 dB above the bins three
 * below and four above, block after block, gets the neighbours' power ratio as gain factor. Only
 * blocks in which the peak is no louder than NSX_TONE_MAX_AMPLITUDE count towards its score. */
static void toneEstimation(AnsNsxInst* inst)
{
    /* A sine of amplitude A gives the bin |X| = A * anaLen / pi * 2^(normData - stages) through
     * the canceller's square-root Hann window and this module's scaling. */
    const float sinePeak = (float)inst->anaLen / 3.14159265f * ldexpf(1.0f, inst->normData - inst->stages);
    const float maxPower = NSX_TONE_MAX_AMPLITUDE * NSX_TONE_MAX_AMPLITUDE * sinePeak * sinePeak;
    float power[NSX_HALF_ANAL_BLOCKL] = {0};
    int start = inst->toneStartBin;
    for (int k = start - 2; k < inst->anaLen2; k++)
    {
        float re = (float)inst->real[k];
        float im = (float)inst->imag[k];
        power[k] = re * re + im * im;
    }
    int last = inst->magnLen - inst->toneGap - inst->toneWidth; /* k < 161 - 3 - 2 */
    for (int k = start + 1; k < last && k + 4 < inst->magnLen; k++)
    {
        if (power[k] > 16.0f * power[k - 3] && power[k] > 16.0f * power[k + 4] && power[k] <= maxPower)
        {
            inst->toneScore[k] += 1.0f;
        }
        else
        {
            inst->toneScore[k] -= 0.001f;
            if (inst->toneScore[k] < 0.0f)
            {
                inst->toneScore[k] = 0.0f;
            }
        }
    }
    float total = 0.0f;
    for (int k = start - 2; k < inst->magnLen; k++)
    {
        total += inst->toneScore[k];
    }
    if (inst->blockIndex > 400)
    {
        for (int k = start; k < last && k + 4 < inst->magnLen; k++)
        {
            if (inst->toneScore[k] / (total + 1e-10f) > 0.03f)
            {
                float r = (power[k + 3] + power[k + 4]) / (2.0f * power[k] + 1e-10f);
                inst->toneFactor[k] = (int16_t)((r < 1.0f ? r : 1.0f) * 16384.0f);
            }
        }
    }
}

/* Magnitudes of the normalised spectrum and, during start-up, the statistics of the noise model. */
static void dataAnalysis(AnsNsxInst* inst, const int16_t* block, const int16_t* spectrum, uint16_t* magn)
{
    inst->energyIn = Spl_Energy(block, inst->anaLen, &inst->scaleEnergyIn);
    inst->zeroInputSignal = 0;
    if (Spl_MaxAbsValueW16(block, inst->anaLen) == 0)
    {
        inst->zeroInputSignal = 1;
        return;
    }
    int netNorm = inst->stages - inst->normData;
    int rightShiftsMagn = inst->normData - inst->minNorm;
    int rightShiftsInit = rightShiftsMagn < 0 ? -rightShiftsMagn : 0;
    inst->minNorm -= rightShiftsInit;
    if (rightShiftsMagn < 0)
    {
        rightShiftsMagn = 0;
    }

    /* The canceller's transform is scaled by 1/anaLen; undo it and keep Q(normData - stages). */
    int n2 = inst->anaLen2;
    inst->real[0] = (spectrum[0] * inst->anaLen) >> inst->stages;
    inst->imag[0] = 0;
    inst->real[n2] = (spectrum[inst->anaLen - 1] * inst->anaLen) >> inst->stages;
    inst->imag[n2] = 0;
    for (int i = 1; i < n2; i++)
    {
        inst->real[i] = (spectrum[2 * i - 1] * inst->anaLen) >> inst->stages;
        inst->imag[i] = (spectrum[2 * i] * inst->anaLen) >> inst->stages;
    }
    toneEstimation(inst);

    int startup = inst->blockIndex < NSX_END_STARTUP_SHORT;
    uint32_t e0 = (uint32_t)(inst->real[0] * inst->real[0]);
    uint32_t eN = (uint32_t)(inst->real[n2] * inst->real[n2]);
    inst->magnEnergy = e0 + eN;
    magn[0] = (uint16_t)(inst->real[0] < 0 ? -inst->real[0] : inst->real[0]);
    magn[n2] = (uint16_t)(inst->real[n2] < 0 ? -inst->real[n2] : inst->real[n2]);
    inst->sumMagn = (uint32_t)magn[0] + magn[n2];

    int32_t sumLogMagn = 0;
    int32_t sumLogILogMagn = 0;
    if (startup)
    {
        inst->initMagnEst[0] >>= rightShiftsInit;
        inst->initMagnEst[n2] >>= rightShiftsInit;
        inst->initMagnEst[0] += magn[0] >> rightShiftsMagn;
        inst->initMagnEst[n2] += magn[n2] >> rightShiftsMagn;
        int16_t log2 = magn[n2] ? ANS_ZR_Nsx_Log2Q8(magn[n2]) : 0;
        sumLogMagn = log2;
        sumLogILogMagn = (ANS_ZR_Nsx_kLogIndex[n2] * log2) >> 3;
    }
    for (int i = 1; i < n2; i++)
    {
        /* The squares of two 17-bit values can exceed 31 bits; the root is taken on a quarter then. */
        uint32_t sq = (uint32_t)(inst->real[i] * inst->real[i]) + (uint32_t)(inst->imag[i] * inst->imag[i]);
        inst->magnEnergy += sq;
        uint32_t m = sq <= 0x7FFFFFFFu ? (uint32_t)Spl_SqrtFloor((int32_t)sq)
                                       : (uint32_t)Spl_SqrtFloor((int32_t)(sq >> 2)) << 1;
        magn[i] = (uint16_t)(m > 65535 ? 65535 : m);
        inst->sumMagn += magn[i];
        if (startup)
        {
            inst->initMagnEst[i] >>= rightShiftsInit;
            inst->initMagnEst[i] += magn[i] >> rightShiftsMagn;
            if (i >= NSX_START_BAND)
            {
                int16_t log2 = magn[i] ? ANS_ZR_Nsx_Log2Q8(magn[i]) : 0;
                sumLogMagn += log2;
                sumLogILogMagn += (ANS_ZR_Nsx_kLogIndex[i] * log2) >> 3;
            }
        }
    }
    if (!startup)
    {
        return;
    }

    /* White-noise level: the average magnitude scaled by the overdrive. */
    inst->whiteNoiseLevel >>= rightShiftsInit;
    uint32_t w = (inst->sumMagn * (uint32_t)inst->overdrive) >> (inst->stages + 8);
    inst->whiteNoiseLevel += w >> rightShiftsMagn;

    /* Pink-noise regression of log magnitude over log bin index. */
    int16_t det;
    int16_t sumLogI;
    int16_t sumLogISquare;
    if (inst->fs == 8000)
    {
        det = ANS_ZR_Nsx_kDeterminantEstMatrix[NSX_START_BAND];
        sumLogI = ANS_ZR_Nsx_kSumLogIndex[NSX_START_BAND];
        sumLogISquare = ANS_ZR_Nsx_kSumSquareLogIndex[NSX_START_BAND];
        int32_t t = det;
        t += (ANS_ZR_Nsx_kSumLogIndex[65] * sumLogI) >> 9;
        t -= (ANS_ZR_Nsx_kSumLogIndex[65] * ANS_ZR_Nsx_kSumLogIndex[65]) >> 10;
        t -= (int32_t)sumLogISquare << 4;
        t -= ((inst->magnLen - NSX_START_BAND) * ANS_ZR_Nsx_kSumSquareLogIndex[65]) >> 2;
        det = (int16_t)t;
        sumLogI = (int16_t)(sumLogI - ANS_ZR_Nsx_kSumLogIndex[65]);
        sumLogISquare = (int16_t)(sumLogISquare - ANS_ZR_Nsx_kSumSquareLogIndex[65]);
    }
    else
    {
        det = 18469;
        sumLogI = 22770;
        sumLogISquare = 16929;
    }
    int zeros = 16 - Spl_NormW32(sumLogMagn);
    if (zeros < 0)
    {
        zeros = 0;
    }
    uint16_t sumLogMagnU16 = (uint16_t)((sumLogMagn << 1) >> zeros);
    int32_t num = sumLogISquare * (int32_t)sumLogMagnU16;
    uint32_t a = (uint32_t)sumLogILogMagn >> 12;
    uint16_t b = (uint16_t)((uint16_t)sumLogI << 1);
    if ((uint32_t)sumLogI > a)
    {
        b = (uint16_t)(b >> zeros);
    }
    else
    {
        a >>= zeros;
    }
    num -= (int32_t)(a * b);
    det = (int16_t)(det >> zeros);
    num = Spl_DivW32W16(num, det);
    num += netNorm * 2048;
    if (num < 0)
    {
        num = 0;
    }
    inst->pinkNoiseNumerator += num;

    /* Loud input makes the product of the band count and the log-magnitude
       sum pass 32 bits: it is formed in 64 bits and the difference held to
       the 32-bit range the division takes. */
    int64_t c = (int64_t)(sumLogILogMagn >> (3 + zeros)) * (inst->magnLen - NSX_START_BAND);
    int64_t e = (int64_t)sumLogI * (int32_t)sumLogMagnU16 - c;
    if (e > INT32_MAX)
    {
        e = INT32_MAX;
    }
    if (e > 0)
    {
        int32_t q = Spl_DivW32W16((int32_t)e, det);
        inst->pinkNoiseExp += q > 16384 ? 16384 : (q < 0 ? 0 : q);
    }
}

int ANS_ZR_Nsx_ProcessCore(AnsNsxInst* inst, const int16_t* block, const int16_t* upper,
                           const int16_t* spectrum, int16_t* gains)
{
    if (inst == NULL)
    {
        return -1;
    }
    int speech = block == NULL ? -1
                               : Vad_Process(&inst->vad, 16000, block + inst->anaLen - inst->blockLen10ms,
                                             inst->blockLen10ms);
    if (inst->readyFlag != 1 || (inst->fs == 32000 && upper == NULL) || block == NULL || spectrum == NULL ||
        gains == NULL)
    {
        return -1;
    }
    assert(inst->anaLen % 16 == 0 && inst->blockLen10ms % 16 == 0);
    assert(inst->anaLen2 % 8 == 0 && inst->magnLen == inst->anaLen2 + 1);

    uint16_t magn[NSX_HALF_ANAL_BLOCKL];
    uint32_t noise[NSX_HALF_ANAL_BLOCKL];
    uint32_t postLocSnr[NSX_HALF_ANAL_BLOCKL];
    uint32_t priorLocSnr[NSX_HALF_ANAL_BLOCKL];
    uint32_t prevNearSnr[NSX_HALF_ANAL_BLOCKL];
    uint16_t prevNoiseU16[NSX_HALF_ANAL_BLOCKL];
    uint16_t nonSpeechProb[NSX_HALF_ANAL_BLOCKL];
    uint16_t startupGain[NSX_HALF_ANAL_BLOCKL];
    int n = inst->magnLen;

    for (int i = 0; i < NSX_HALF_ANAL_BLOCKL; i++)
    {
        inst->toneFactor[i] = 16384;
    }
    dataAnalysis(inst, block, spectrum, magn);
    if (inst->zeroInputSignal)
    {
        return 0;
    }
    inst->blockIndex++;
    int qMagn = inst->normData - inst->stages;

    ANS_ZR_Nsx_ComputeSpectralFlatness(inst, magn);
    int qNoise;
    ANS_ZR_Nsx_NoiseEstimation(inst, magn, noise, &qNoise);
    for (int i = 0; i < n; i++)
    {
        prevNoiseU16[i] = (uint16_t)(inst->prevNoiseU32[i] >> 11);
    }

    if (inst->blockIndex < NSX_END_STARTUP_SHORT)
    {
        int qUse = qNoise < inst->minNorm - inst->stages ? qNoise : inst->minNorm - inst->stages;
        uint32_t est = 0, estAvg = 0;
        int16_t expAvg = 0;
        int32_t numAvg = 0;
        if (inst->pinkNoiseExp)
        {
            expAvg = (int16_t)Spl_DivW32W16(inst->pinkNoiseExp, (int16_t)(inst->blockIndex + 1));
            numAvg = Spl_DivW32W16(inst->pinkNoiseNumerator, (int16_t)(inst->blockIndex + 1));
            calcParametricNoiseEstimate(inst, expAvg, numAvg, NSX_START_BAND, &est, &estAvg);
        }
        else
        {
            est = inst->whiteNoiseLevel;
            estAvg = est / (uint32_t)(inst->blockIndex + 1);
        }
        for (int i = 0; i < n; i++)
        {
            if (inst->pinkNoiseExp && i >= NSX_START_BAND)
            {
                est = 0;
                estAvg = 0;
                calcParametricNoiseEstimate(inst, expAvg, numAvg, i, &est, &estAvg);
            }
            startupGain[i] = (uint16_t)inst->gainBound;
            if (inst->initMagnEst[i])
            {
                uint32_t model = est * (uint32_t)inst->overdrive;
                uint32_t numer = inst->initMagnEst[i] << 8;
                if (numer > model)
                {
                    numer -= model;
                    int sh = ANS_ZR_Nsx_NormU32(numer);
                    sh = sh > 6 ? 6 : (sh < 0 ? 0 : sh);
                    numer <<= sh;
                    uint32_t den = inst->initMagnEst[i] >> (6 - sh);
                    if (den == 0)
                    {
                        den = 1;
                    }
                    uint32_t g = numer / den;
                    startupGain[i] =
                        (uint16_t)(g > 16384
                                       ? 16384
                                       : (g < (uint32_t)inst->gainBound ? (uint32_t)inst->gainBound : g));
                }
            }
            uint32_t qn = noise[i] >> (qNoise - qUse);
            uint32_t mn = estAvg >> (inst->minNorm - inst->stages - qUse);
            int sh = 0;
            if (qn & 0xFC000000u)
            {
                qn >>= 6;
                mn >>= 6;
                sh = 6;
            }
            qn *= (uint32_t)inst->blockIndex;
            mn *= (uint32_t)(NSX_END_STARTUP_SHORT - inst->blockIndex);
            noise[i] = ((qn + mn) / NSX_END_STARTUP_SHORT) << sh;
        }
        qNoise = qUse;
    }
    if (inst->blockIndex < NSX_END_STARTUP_LONG)
    {
        inst->timeAvgMagnEnergyTmp += inst->magnEnergy >> (2 * inst->normData + inst->stages - 1);
        inst->timeAvgMagnEnergy = inst->timeAvgMagnEnergyTmp / (uint32_t)(inst->blockIndex + 1);
    }

    /* Posterior SNR and the decision-directed prior from the previous block (Q11). */
    int postShifts = 6 + qMagn - qNoise;
    int nShifts = 5 - inst->prevQMagn + inst->prevQNoise;
    for (int i = 0; i < n; i++)
    {
        postLocSnr[i] = 2048;
        uint32_t m = (uint32_t)magn[i] << 6;
        uint32_t nz = postShifts < 0 ? noise[i] >> -postShifts : noise[i] << postShifts;
        if (m > nz)
        {
            m <<= 11;
            postLocSnr[i] = nz > 0 ? (m / nz < kSatMax ? m / nz : kSatMax) : kSatMax;
        }
        uint32_t near = ((uint32_t)inst->prevMagnU16[i] * inst->smoothGain[i]) << 3;
        uint32_t pn = nShifts >= 0 ? inst->prevNoiseU32[i] >> nShifts : inst->prevNoiseU32[i] << -nShifts;
        prevNearSnr[i] = pn > 0 ? (near / pn < kSatMax ? near / pn : kSatMax) : kSatMax;
        uint32_t prior = prevNearSnr[i] * kDdPrSnrQ11 + (postLocSnr[i] - 2048) * kOneMinusDdPrSnrQ11 + 512;
        priorLocSnr[i] = 2048 + (prior >> 10);
    }

    ANS_ZR_Nsx_ComputeSpectralDifference(inst, magn);
    inst->cntThresUpdate++;
    int flag = inst->cntThresUpdate == inst->modelUpdate;
    ANS_ZR_Nsx_FeatureParameterExtraction(inst, flag);
    if (flag)
    {
        inst->cntThresUpdate = 0;
        ANS_ZR_Nsx_UpdateEnergyAverage(inst);
    }
    ANS_ZR_Nsx_SpeechNoiseProb(inst, nonSpeechProb, priorLocSnr, postLocSnr);

    /* Noise update; after 10 s of running, speech blocks may only lower the estimate. */
    int freeze = inst->runBlocks >= NSX_RUN_BLOCKS_MAX && speech == 1;
    uint16_t gamma = freeze ? 0 : kNoiseUpdateQ8;
    uint32_t maxNoise = 0;
    postShifts = inst->prevQNoise - qMagn;
    nShifts = inst->prevQMagn - qMagn;
    for (int i = 0; i < n; i++)
    {
        uint32_t m = postShifts < 0 ? (uint32_t)magn[i] >> -postShifts : (uint32_t)magn[i] << postShifts;
        int sign = 1;
        uint32_t diff;
        if (prevNoiseU16[i] > m)
        {
            sign = -1;
            diff = prevNoiseU16[i] - m;
        }
        else
        {
            diff = m - prevNoiseU16[i];
        }
        uint32_t update = inst->prevNoiseU32[i];
        uint32_t weighted = 0;
        if (diff && nonSpeechProb[i])
        {
            weighted = diff * nonSpeechProb[i];
            uint32_t step = (weighted & 0x7C000000u) ? (weighted >> 5) * gamma : (weighted * gamma) >> 5;
            update = sign > 0 ? update + step : update - step;
        }
        uint16_t prevGamma = gamma;
        gamma = nonSpeechProb[i] < kOneMinusProbRangeQ8 ? kGammaNoiseTransAndSpeechQ8 : kNoiseUpdateQ8;
        if (prevGamma != gamma)
        {
            uint32_t step = (weighted & 0x7C000000u) ? (weighted >> 5) * gamma : (weighted * gamma) >> 5;
            uint32_t alt = sign > 0 ? inst->prevNoiseU32[i] + step : inst->prevNoiseU32[i] - step;
            if (update > alt)
            {
                update = alt;
            }
        }
        if (freeze)
        {
            gamma = 0;
        }
        noise[i] = update;
        if (update > maxNoise)
        {
            maxNoise = update;
        }

        /* Average magnitude in pauses, Q(qMagn). */
        int32_t pause = nShifts > 0 ? inst->avgMagnPause[i] >> nShifts : inst->avgMagnPause[i] << -nShifts;
        if (nonSpeechProb[i] > kOneMinusProbRangeQ8)
        {
            int32_t d;
            if (nShifts < 0)
            {
                d = ((int32_t)magn[i] - pause) * kOneMinusGammaPauseQ8;
                d = (d + 128) >> 8;
            }
            else
            {
                d = ((int32_t)magn[i] * (1 << nShifts) - inst->avgMagnPause[i]) * kOneMinusGammaPauseQ8;
                d = (d + (128 << nShifts)) >> (8 + nShifts);
            }
            pause += d;
        }
        inst->avgMagnPause[i] = pause;
    }
    if (inst->runBlocks < NSX_RUN_BLOCKS_MAX)
    {
        inst->runBlocks++;
    }
    int normNoise = ANS_ZR_Nsx_NormU32(maxNoise);
    qNoise = inst->prevQNoise + normNoise - 5;

    /* Gains from the updated noise. */
    nShifts = inst->prevQNoise + 11 - qMagn;
    for (int i = 0; i < n; i++)
    {
        uint32_t cur = 0;
        uint32_t tm, tn;
        if (nShifts < 0)
        {
            tm = magn[i];
            tn = noise[i] << -nShifts;
        }
        else if (nShifts > 17)
        {
            tm = (uint32_t)magn[i] << 17;
            tn = noise[i] >> (nShifts - 17);
        }
        else
        {
            tm = (uint32_t)magn[i] << nShifts;
            tn = noise[i];
        }
        if (tm > tn)
        {
            uint32_t d = tm - tn;
            int norm = ANS_ZR_Nsx_NormU32(d);
            if (norm > 11)
            {
                norm = 11;
            }
            d <<= norm;
            uint32_t nn = tn >> (11 - norm);
            if (nn > 0)
            {
                d /= nn;
            }
            cur = d < kSatMax ? d : kSatMax;
        }
        uint32_t s = prevNearSnr[i] * kDdPrSnrQ11 + cur * kOneMinusDdPrSnrQ11;
        assert(inst->overdrive > 0);
        uint32_t t = (uint32_t)inst->overdrive + ((s + 8192) >> 14);
        uint32_t g = (s + t / 2) / t;
        g = (g * (uint32_t)inst->toneFactor[i]) >> 14;
        if (g > 16384)
        {
            g = 16384;
        }
        else
        {
            uint32_t floor = ((uint32_t)inst->floorWeight[i] * (uint32_t)inst->floorLevel) >> 15;
            if (g < floor)
            {
                g = floor;
            }
        }
        inst->smoothGain[i] = (uint16_t)(inst->smoothGain[i] / 2 + g / 2);
        if (inst->blockIndex < NSX_END_STARTUP_SHORT)
        {
            uint32_t blended =
                (uint32_t)inst->smoothGain[i] * (uint32_t)inst->blockIndex +
                (uint32_t)startupGain[i] * (uint32_t)(NSX_END_STARTUP_SHORT - inst->blockIndex);
            inst->smoothGain[i] = (uint16_t)(blended / NSX_END_STARTUP_SHORT);
        }
        gains[i] = (int16_t)inst->smoothGain[i];
    }

    inst->prevQNoise = qNoise;
    inst->prevQMagn = qMagn;
    for (int i = 0; i < n; i++)
    {
        inst->prevNoiseU32[i] = normNoise > 5 ? noise[i] << (normNoise - 5) : noise[i] >> (5 - normNoise);
        inst->prevMagnU16[i] = magn[i];
    }
    return 0;
}
