/* Noise-suppressor features (time-averaged likelihood ratio, spectral flatness, spectral
 * difference), their periodic threshold update and the per-bin speech probability. */
#include <string.h>

#include "apm_ans_nsx_defines.h"
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

enum
{
    kSpectFlatTavgQ14 = 4915,
    kSpectDiffTavgQ8 = 77,
    kPriorUpdateQ14 = 1638,
    kBinSizeLrt = 10,
    kThresFluctLrt = 10240,
    kFactor1LrtDiff = 6,
    kLimPeakSpaceFlatDiff = 4,
    kLimPeakWeightFlatDiff = 2,
    kThresWeightFlatDiff = 154,
    kThresPeakFlat = 24,
    kFactor2FlatQ10 = 922,
    kMinFlatQ10 = 4096,
    kMaxFlatQ10 = 38912,
    kMinDiff = 16,
    kMaxDiff = 100,
};

int ANS_ZR_Nsx_NormU32(uint32_t x)
{
    return x == 0 ? 0 : __builtin_clz(x);
}

int16_t ANS_ZR_Nsx_Log2Q8(uint32_t x)
{
    int zeros = ANS_ZR_Nsx_NormU32(x);
    int frac = (int)(((x << zeros) & 0x7FFFFFFFu) >> 23);
    return (int16_t)(((31 - zeros) << 8) + ANS_ZR_Nsx_kLogTableFrac[frac]);
}

int16_t ANS_ZR_Nsx_Indicator(uint32_t x, int positive, int roundFrac)
{
    if (x >= (16u << 14))
    {
        return positive ? 16384 : 0;
    }
    int index = (int)(x >> 14);
    int16_t base = ANS_ZR_Nsx_kIndicatorTable[index];
    int16_t step = (int16_t)(ANS_ZR_Nsx_kIndicatorTable[index + 1] - base);
    int16_t frac = (int16_t)(x & 0x3FFF);
    int16_t v =
        roundFrac ? (int16_t)(base + ((step * frac + 8192) >> 14)) : (int16_t)(base + ((step * frac) >> 14));
    return positive ? (int16_t)(8192 + v) : (int16_t)(8192 - v);
}

void ANS_ZR_Nsx_ComputeSpectralFlatness(AnsNsxInst* inst, const uint16_t* magn)
{
    uint32_t sumLog = 0;
    for (int i = 1; i < inst->magnLen; i++)
    {
        if (magn[i] == 0)
        {
            /* A zero bin has no logarithm: only let the feature decay. */
            uint32_t t = inst->featureSpecFlat * kSpectFlatTavgQ14;
            inst->featureSpecFlat -= t >> 14;
            return;
        }
        sumLog += (uint32_t)ANS_ZR_Nsx_Log2Q8(magn[i]);
    }
    int bins = inst->magnLen - 1;
    uint32_t sumMagn = inst->sumMagn - magn[0];
    /* log2 of (geometric mean / arithmetic mean) in Q8: mean log - (log sum - log count). */
    int32_t meanLog = (int32_t)(sumLog / (uint32_t)bins);
    int32_t logMean = (int32_t)ANS_ZR_Nsx_Log2Q8(sumMagn) - (int32_t)ANS_ZR_Nsx_Log2Q8((uint32_t)bins);
    int32_t logFlat = (meanLog - logMean) * 512; /* Q17, never positive */
    int32_t t = (int32_t)(0x00020000 | ((logFlat < 0 ? -logFlat : logFlat) & 0x0001FFFF));
    int intPart = 7 - (logFlat >> 17); /* output in Q10 */
    int32_t current = intPart > 31 ? 0 : (intPart > 0 ? t >> intPart : t << -intPart);
    int32_t d = (current - (int32_t)inst->featureSpecFlat) * kSpectFlatTavgQ14;
    inst->featureSpecFlat = (uint32_t)((int32_t)inst->featureSpecFlat + (d >> 14));
}

void ANS_ZR_Nsx_ComputeSpectralDifference(AnsNsxInst* inst, const uint16_t* magn)
{
    int n = inst->magnLen;
    int64_t sumPause = 0;
    int32_t maxPause = 0;
    int32_t minPause = inst->avgMagnPause[0];
    for (int i = 0; i < n; i++)
    {
        sumPause += inst->avgMagnPause[i];
        if (inst->avgMagnPause[i] > maxPause)
        {
            maxPause = inst->avgMagnPause[i];
        }
        if (inst->avgMagnPause[i] < minPause)
        {
            minPause = inst->avgMagnPause[i];
        }
    }
    int32_t avgPause = (int32_t)(sumPause / n);
    int32_t avgMagn = (int32_t)(inst->sumMagn / (uint32_t)n);
    int32_t dev = maxPause - avgPause > avgPause - minPause ? maxPause - avgPause : avgPause - minPause;
    /* Scale the pause deviations so that their squares add up without overflow. */
    int nShifts = 10 + inst->stages - Spl_NormW32(dev);
    if (nShifts < 0)
    {
        nShifts = 0;
    }
    uint32_t varMagn = 0;
    uint32_t varPause = 0;
    int32_t covMagnPause = 0;
    for (int i = 0; i < n; i++)
    {
        int16_t dm = (int16_t)((int32_t)magn[i] - avgMagn);
        int32_t dp = inst->avgMagnPause[i] - avgPause;
        varMagn += (uint32_t)(dm * dm);
        covMagnPause = spl_add32(covMagnPause, spl_mul32(dp, dm));
        int32_t dps = dp >> nShifts;
        varPause += (uint32_t)spl_mul32(dps, dps);
    }
    inst->curAvgMagnEnergy += inst->magnEnergy >> (2 * inst->normData + inst->stages - 1);

    uint32_t diff = varMagn;
    if (varPause != 0 && covMagnPause != 0)
    {
        uint32_t c = covMagnPause < 0 ? 0u - (uint32_t)covMagnPause : (uint32_t)covMagnPause;
        int norm = ANS_ZR_Nsx_NormU32(c) - 16;
        c = norm > 0 ? c << norm : c >> -norm;
        uint32_t c2 = c * c;
        nShifts += norm;
        nShifts *= 2;
        if (nShifts < 0)
        {
            varPause >>= -nShifts;
            nShifts = 0;
        }
        if (varPause > 0)
        {
            uint32_t q = (c2 / varPause) >> nShifts;
            diff -= q < diff ? q : diff;
        }
        else
        {
            diff = 0;
        }
    }
    uint32_t target = diff >> (2 * inst->normData);
    if (inst->featureSpecDiff > target)
    {
        inst->featureSpecDiff -= ((inst->featureSpecDiff - target) * kSpectDiffTavgQ8) >> 8;
    }
    else
    {
        inst->featureSpecDiff += ((target - inst->featureSpecDiff) * kSpectDiffTavgQ8) >> 8;
    }
}

/* Highest and second-highest histogram counts with their centres (2i + 1). */
static void findPeaks(const int16_t* hist, int* weight1, int32_t* pos1, int* weight2, int32_t* pos2)
{
    int max1 = 0, max2 = 0;
    *weight1 = *weight2 = 0;
    *pos1 = *pos2 = 0;
    for (int i = 0; i < NSX_HIST_PAR_EST; i++)
    {
        if (hist[i] > max1)
        {
            max2 = max1;
            *weight2 = *weight1;
            *pos2 = *pos1;
            max1 = hist[i];
            *weight1 = hist[i];
            *pos1 = 2 * i + 1;
        }
        else if (hist[i] > max2)
        {
            max2 = hist[i];
            *weight2 = hist[i];
            *pos2 = 2 * i + 1;
        }
    }
}

void ANS_ZR_Nsx_FeatureParameterExtraction(AnsNsxInst* inst, int flag)
{
    if (!flag)
    {
        uint32_t index = (uint32_t)inst->featureLogLrt;
        if (index < NSX_HIST_PAR_EST)
        {
            inst->histLrt[index]++;
        }
        index = (inst->featureSpecFlat * 5) >> 8;
        if (index < NSX_HIST_PAR_EST)
        {
            inst->histSpecFlat[index]++;
        }
        index = NSX_HIST_PAR_EST;
        if (inst->timeAvgMagnEnergy > 0)
        {
            index = ((inst->featureSpecDiff * 5) >> inst->stages) / inst->timeAvgMagnEnergy;
        }
        if (index < NSX_HIST_PAR_EST)
        {
            inst->histSpecDiff[index]++;
        }
        return;
    }

    int useSpecDiff = 1;
    int32_t avgHistLrt = 0;    /* c */
    int32_t avgSquareHist = 0; /* b */
    int32_t numHistLrt = 0;    /* a */
    int i = 0;
    for (; i < kBinSizeLrt; i++)
    {
        int32_t j = 2 * i + 1;
        int32_t t = inst->histLrt[i] * j;
        avgHistLrt += t;
        numHistLrt += inst->histLrt[i];
        avgSquareHist = spl_add32(avgSquareHist, spl_mul32(t, j));
    }
    int32_t avgHistCompl = avgHistLrt; /* d */
    for (; i < NSX_HIST_PAR_EST; i++)
    {
        int32_t j = 2 * i + 1;
        int32_t t = inst->histLrt[i] * j;
        avgHistCompl = spl_add32(avgHistCompl, t);
        avgSquareHist = spl_add32(avgSquareHist, spl_mul32(t, j));
    }
    int32_t fluct = spl_sub32(spl_mul32(avgSquareHist, numHistLrt), spl_mul32(avgHistLrt, avgHistCompl));
    int32_t thresFluct = kThresFluctLrt * numHistLrt;
    uint32_t c6 = (uint32_t)kFactor1LrtDiff * (uint32_t)avgHistLrt;
    if (fluct < thresFluct || numHistLrt == 0 || c6 > (uint32_t)(100 * numHistLrt))
    {
        inst->thresholdLogLrt = inst->maxLrt;
    }
    else
    {
        int32_t e = (int32_t)((c6 << (9 + inst->stages)) / (uint32_t)numHistLrt / 25);
        inst->thresholdLogLrt = e > inst->maxLrt ? inst->maxLrt : (e < inst->minLrt ? inst->minLrt : e);
    }
    if (fluct < thresFluct)
    {
        useSpecDiff = 0;
    }

    int w1, w2;
    int32_t p1, p2;
    findPeaks(inst->histSpecFlat, &w1, &p1, &w2, &p2);
    int useSpecFlat = 1;
    if ((uint32_t)(p1 - p2) < kLimPeakSpaceFlatDiff && w2 * kLimPeakWeightFlatDiff > w1)
    {
        w1 += w2;
        p1 = (p1 + p2) >> 1;
    }
    if (w1 < kThresWeightFlatDiff || p1 < kThresPeakFlat)
    {
        useSpecFlat = 0;
    }
    else
    {
        uint32_t t = (uint32_t)(kFactor2FlatQ10 * p1);
        inst->thresholdSpecFlat = t > kMaxFlatQ10 ? kMaxFlatQ10 : (t < kMinFlatQ10 ? kMinFlatQ10 : t);
    }

    if (useSpecDiff)
    {
        findPeaks(inst->histSpecDiff, &w1, &p1, &w2, &p2);
        if (p1 - p2 < kLimPeakSpaceFlatDiff && w2 * kLimPeakWeightFlatDiff > w1)
        {
            w1 += w2;
            p1 = (p1 + p2) >> 1;
        }
        int32_t t = kFactor1LrtDiff * p1;
        inst->thresholdSpecDiff = (uint32_t)(t > kMaxDiff ? kMaxDiff : (t < kMinDiff ? kMinDiff : t));
        if (w1 < kThresWeightFlatDiff)
        {
            useSpecDiff = 0;
        }
    }

    int16_t w = (int16_t)(6 / (1 + useSpecFlat + useSpecDiff));
    inst->weightLogLrt = w;
    inst->weightSpecFlat = (int16_t)(useSpecFlat * w);
    inst->weightSpecDiff = (int16_t)(useSpecDiff * w);
    memset(inst->histLrt, 0, sizeof(inst->histLrt));
    memset(inst->histSpecDiff, 0, sizeof(inst->histSpecDiff));
    memset(inst->histSpecFlat, 0, sizeof(inst->histSpecFlat));
}

void ANS_ZR_Nsx_UpdateEnergyAverage(AnsNsxInst* inst)
{
    inst->curAvgMagnEnergy >>= NSX_STAT_UPDATES;
    uint32_t avg = (inst->curAvgMagnEnergy + inst->timeAvgMagnEnergy + 1) >> 1;
    if (avg != inst->timeAvgMagnEnergy && inst->featureSpecDiff != 0 && inst->timeAvgMagnEnergy > 0)
    {
        /* Rescale the difference feature to the new energy average. */
        int norm = 0;
        uint32_t a = avg;
        while (a & 0xFFFF0000u)
        {
            a >>= 1;
            norm++;
        }
        uint32_t b = inst->featureSpecDiff;
        while (b & 0xFFFF0000u)
        {
            b >>= 1;
            norm++;
        }
        uint32_t r = (a * b) / inst->timeAvgMagnEnergy;
        if (ANS_ZR_Nsx_NormU32(r) < norm)
        {
            inst->featureSpecDiff = 0x007FFFFF;
        }
        else
        {
            uint32_t v = r << norm;
            inst->featureSpecDiff = v < 0x007FFFFF ? v : 0x007FFFFF;
        }
    }
    inst->timeAvgMagnEnergy = avg;
    inst->curAvgMagnEnergy = 0;
}

void ANS_ZR_Nsx_SpeechNoiseProb(AnsNsxInst* inst, uint16_t* nonSpeechProbFinal, const uint32_t* priorLocSnr,
                                const uint32_t* postLocSnr)
{
    int32_t lrtSum = 0;
    for (int i = 0; i < inst->magnLen; i++)
    {
        /* b = post - post / q, with post normalised and q shifted to match. */
        int32_t bessel = (int32_t)postLocSnr[i];
        int norm = ANS_ZR_Nsx_NormU32(postLocSnr[i]);
        uint32_t num = postLocSnr[i] << norm;
        uint32_t den = norm > 10 ? priorLocSnr[i] << (norm - 11) : priorLocSnr[i] >> (11 - norm);
        if (den > 0)
        {
            bessel -= (int32_t)(num / den);
        }
        else
        {
            bessel = 0;
        }
        /* L = ln(q) in Q12 from a quadratic fit of log2 over the mantissa. */
        int zeros = ANS_ZR_Nsx_NormU32(priorLocSnr[i]);
        int32_t f = (int32_t)(((priorLocSnr[i] << zeros) & 0x7FFFFFFFu) >> 19);
        int32_t t = (f * f * -43) >> 19;
        t += ((int16_t)f * 5412) >> 12;
        int32_t log2q = ((31 - zeros) << 12) + t + 37 - (11 << 12);
        int32_t lnq = (log2q * 178) >> 8;
        int32_t half = (lnq + inst->logLrtTimeAvgW32[i]) / 2;
        inst->logLrtTimeAvgW32[i] = spl_add32(inst->logLrtTimeAvgW32[i], spl_sub32(bessel, half));
        lrtSum = spl_add32(lrtSum, inst->logLrtTimeAvgW32[i]);
    }
    inst->featureLogLrt = spl_mul32(lrtSum, 5) >> (inst->stages + 10);

    /* LRT indicator; pauses use twice the width. */
    int32_t d = lrtSum - inst->thresholdLogLrt;
    int shift = 7 - inst->stages;
    int positive = 1;
    if (d < 0)
    {
        positive = 0;
        d = -d;
        shift++;
    }
    uint32_t x = shift >= 0 ? (uint32_t)d << shift : (uint32_t)d >> -shift;
    int32_t prior = inst->weightLogLrt * ANS_ZR_Nsx_Indicator(x, positive, 0);

    if (inst->weightSpecFlat)
    {
        uint32_t f400 = inst->featureSpecFlat * 400;
        uint32_t diff = inst->thresholdSpecFlat - f400;
        int s = 4;
        positive = 1;
        if (inst->thresholdSpecFlat < f400)
        {
            positive = 0;
            diff = f400 - inst->thresholdSpecFlat;
            s++;
        }
        prior += inst->weightSpecFlat * ANS_ZR_Nsx_Indicator((diff << s) / 25, positive, 0);
    }

    if (inst->weightSpecDiff)
    {
        uint32_t r = 0;
        if (inst->featureSpecDiff)
        {
            int norm = ANS_ZR_Nsx_NormU32(inst->featureSpecDiff);
            if (norm > 20 - inst->stages)
            {
                norm = 20 - inst->stages;
            }
            r = inst->featureSpecDiff << norm;
            uint32_t e = inst->timeAvgMagnEnergy >> (20 - inst->stages - norm);
            r = e > 0 ? r / e : 0x7FFFFFFFu;
        }
        uint32_t thr = (inst->thresholdSpecDiff << 17) / 25;
        uint32_t diff = r - thr;
        int s = 1;
        positive = 1;
        if (diff & 0x80000000u)
        {
            positive = 0;
            diff = thr - r;
            s--;
        }
        prior += inst->weightSpecDiff * ANS_ZR_Nsx_Indicator(diff >> s, positive, 1);
    }

    int16_t indPrior = Spl_DivW32W16ResW16(98307 - prior, 6);
    int16_t step = (int16_t)(indPrior - inst->priorNonSpeechProb);
    inst->priorNonSpeechProb =
        (int16_t)(inst->priorNonSpeechProb + (int16_t)((kPriorUpdateQ14 * step) >> 14));

    memset(nonSpeechProbFinal, 0, sizeof(uint16_t) * (size_t)inst->magnLen);
    if (inst->priorNonSpeechProb <= 0)
    {
        return;
    }
    for (int i = 0; i < inst->magnLen; i++)
    {
        if (inst->logLrtTimeAvgW32[i] >= 65300)
        {
            continue;
        }
        /* e^lrt as 2^(lrt * log2(e)) with a quadratic fraction, Q8. */
        int32_t v = spl_mul32(inst->logLrtTimeAvgW32[i], 23637) >> 14;
        int16_t intPart = (int16_t)(v >> 12);
        if (intPart < -8)
        {
            intPart = -8;
        }
        int16_t frac = (int16_t)(v & 0x0FFF);
        int32_t p = (frac * frac * 44) >> 19;
        p += (frac * 84) >> 7;
        int sh = intPart - 4;
        int32_t invLrt = (1 << (8 + intPart)) + (sh >= 0 ? p << sh : p >> -sh);

        int16_t speechPrior = (int16_t)(16384 - inst->priorNonSpeechProb);
        int normA = Spl_NormW32(invLrt);
        int normB = Spl_NormW16(speechPrior);
        if (normA + normB >= 7)
        {
            if (normA + normB < 15)
            {
                invLrt >>= 15 - normB - normA;
                int32_t prod = invLrt * speechPrior;
                int s2 = 7 - normA - normB;
                invLrt = s2 >= 0 ? prod << s2 : prod >> -s2;
            }
            else
            {
                invLrt = (invLrt * speechPrior) >> 8;
            }
            int32_t num = (int32_t)inst->priorNonSpeechProb << 8;
            nonSpeechProbFinal[i] = (uint16_t)(num / (inst->priorNonSpeechProb + invLrt));
        }
    }
}
