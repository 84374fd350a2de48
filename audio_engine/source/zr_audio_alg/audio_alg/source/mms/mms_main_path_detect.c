/* Main-path detection of the multi-mic pipeline (float). */
#include <math.h>
#include <string.h>

#include "mms_main_path_detect.h"

enum
{
    kBinLow = 24,
    kBinHigh = 34, /* inclusive for accumulation; correlation over 24..33 */
};

float MMS_CorrCoef(const float* x, const float* y, int n)
{
    float mx = MMS_SumAverage(x, n), my = MMS_SumAverage(y, n);
    float sxy = 0, sxx = 0, syy = 0;
    for (int i = 0; i < n; i++)
    {
        sxy += (x[i] - mx) * (y[i] - my);
        sxx += (x[i] - mx) * (x[i] - mx);
        syy += (y[i] - my) * (y[i] - my);
    }
    return sxy / (sqrtf(sxx) * sqrtf(syy) + 1e-6f);
}

float MMS_Max(const float* x, int n)
{
    float m = x[0];
    for (int i = 1; i < n; i++)
    {
        if (x[i] > m)
        {
            m = x[i];
        }
    }
    return m;
}

float MMS_SumAverage(const float* x, int n)
{
    float s = 0;
    for (int i = 0; i < n; i++)
    {
        s += x[i];
    }
    return s / (float)n;
}

float MMS_FrameAbs(const int16_t* x, int n)
{
    float s = 0;
    for (int i = 0; i < n / 2; i++)
    {
        s += fabsf((float)x[i]);
    }
    return s / (float)n;
}

float MMS_Inner(const int16_t* x, const int16_t* y, int n)
{
    float s = 0;
    for (int i = 0; i < n; i++)
    {
        s += (float)x[i] * (float)y[i];
    }
    return s;
}

void Mms_CorrCoefFreInit(MmsCorrCoefFre* state)
{
    memset(state, 0, sizeof(*state));
    apm_fixfft_init(&state->fft, MMS_BLOCK);
}

void Mms_CorrCoefFreDeInit(MmsCorrCoefFre* state)
{
    apm_fixfft_destroy(&state->fft);
    memset(state, 0, sizeof(*state));
}

static void binPowers(MmsCorrCoefFre* state, const int16_t* x, float* power)
{
    int16_t in[MMS_BLOCK], spectrum[MMS_BLOCK];
    memcpy(in, x, sizeof(in));
    apm_fixfft(&state->fft, in, spectrum);
    for (int k = kBinLow; k <= kBinHigh; k++)
    {
        float re = spectrum[2 * k - 1], im = spectrum[2 * k];
        power[k] = re * re + im * im;
    }
}

void Mms_CorrCoefFreProcess(MmsCorrCoefFre* state, const int16_t mics[][MMS_BLOCK], const int16_t* far,
                            float* correlations, int compute)
{
    static const float gCoh[2] = {0.9f, 0.1f};
    float p[MMS_DET_BINS];
    for (int c = 0; c < MMS_DET_MICS; c++)
    {
        binPowers(state, mics[c], p);
        for (int k = kBinLow; k <= kBinHigh; k++)
        {
            state->micPow[c][k] = gCoh[0] * state->micPow[c][k] + gCoh[1] * p[k];
            state->micSum[c][k] += state->micPow[c][k];
        }
    }
    binPowers(state, far, p);
    for (int k = kBinLow; k <= kBinHigh; k++)
    {
        float v = p[k] < 15.0f ? 15.0f : p[k];
        state->farPow[k] = gCoh[0] * state->farPow[k] + gCoh[1] * v;
        state->farSum[k] += state->farPow[k];
    }
    if (compute)
    {
        for (int c = 0; c < MMS_DET_MICS; c++)
        {
            correlations[c] = MMS_CorrCoef(&state->micSum[c][kBinLow], &state->farSum[kBinLow], 10);
        }
        memset(state->micSum, 0, sizeof(state->micSum));
        memset(state->farSum, 0, sizeof(state->farSum));
    }
}

int Mms_MainPathDetectInit(MmsMainPathObj* rec, int off)
{
    memset(rec, 0, sizeof(*rec));
    rec->corrThreshold = 0.85f;
    rec->off = off;
    Mms_CorrCoefFreInit(&rec->spectral);
    return 0;
}

int Mms_MainPathDetectDeInit(MmsMainPathObj* rec)
{
    Mms_CorrCoefFreDeInit(&rec->spectral);
    return 0;
}

void Mms_MainPathDetectSetConfig(MmsMainPathObj* rec, int32_t config)
{
    rec->config = config;
}

int32_t Mms_MainPathDetectGetConfig(const MmsMainPathObj* rec)
{
    return rec->config;
}

void Mms_MainPathDetectSort(const float* values, int n, float* sorted, int* indices)
{
    if (n > 10)
    {
        n = 10;
    }
    for (int i = 0; i < n; i++)
    {
        sorted[i] = values[i];
        indices[i] = i;
    }
    for (int i = 1; i < n; i++)
    {
        for (int j = i; j > 0 && sorted[j] > sorted[j - 1]; j--)
        {
            float t = sorted[j];
            sorted[j] = sorted[j - 1];
            sorted[j - 1] = t;
            int ti = indices[j];
            indices[j] = indices[j - 1];
            indices[j - 1] = ti;
        }
    }
}

int Mms_MainPathDetectProcess(MmsMainPathObj* rec, const int16_t mics[][MMS_BLOCK], const int16_t* far, int n,
                              int delay, float* scores)
{
    if (rec->off)
    {
        return 0;
    }
    if (delay < 0)
    {
        delay = 0;
    }
    if (delay >= MMS_DET_HIST)
    {
        delay = MMS_DET_HIST - 1;
    }
    float farLevel = MMS_FrameAbs(far, n);
    for (int c = 0; c < MMS_DET_MICS; c++)
    {
        rec->micSmooth[c] = 0.9f * rec->micSmooth[c] + 0.1f * MMS_FrameAbs(mics[c], n);
    }

    rec->farLevelHist[rec->ringPos] = farLevel;
    memcpy(rec->farRing[rec->ringPos], far, sizeof(rec->farRing[0]));
    int delayed = (rec->ringPos - delay + MMS_DET_HIST) % MMS_DET_HIST;
    if (rec->delayFill >= delay)
    {
        farLevel = rec->farLevelHist[delayed];
    }
    else
    {
        rec->delayFill++;
    }
    rec->ringPos = (rec->ringPos + 1) % MMS_DET_HIST;
    rec->farSmooth = 0.9f * rec->farSmooth + 0.1f * farLevel;

    rec->farMaxHist[rec->blockCount] = rec->farSmooth;
    for (int c = 0; c < MMS_DET_MICS; c++)
    {
        rec->micMaxHist[c][rec->blockCount] = rec->micSmooth[c];
    }
    int periodEnd = rec->blockCount == 9;
    float spectrum[MMS_DET_MICS];
    Mms_CorrCoefFreProcess(&rec->spectral, mics, rec->farRing[delayed], spectrum, periodEnd);
    rec->blockCount = (rec->blockCount + 1) % 10;

    if (periodEnd)
    {
        int p = rec->periodCount;
        rec->farPeriod[p] = MMS_Max(rec->farMaxHist, 10);
        for (int c = 0; c < MMS_DET_MICS; c++)
        {
            rec->micPeriod[c][p] = MMS_Max(rec->micMaxHist[c], 10);
            rec->specPeriod[c][p] = spectrum[c];
        }
        rec->periodCount = (rec->periodCount + 1) % 10;
        if (rec->periodCount == 0)
        {
            /* Every 100 blocks: accept new scores only when all three microphones clearly follow
             * the loudspeaker in level and spectrum. */
            float farAvg = MMS_SumAverage(rec->farPeriod, 10);
            int accept = farAvg > 300.0f;
            float level[MMS_DET_MICS];
            for (int c = 0; c < MMS_DET_MICS; c++)
            {
                float corr = MMS_CorrCoef(rec->micPeriod[c], rec->farPeriod, 10);
                level[c] = MMS_SumAverage(rec->micPeriod[c], 10);
                float specAvg = MMS_SumAverage(rec->specPeriod[c], 10);
                accept = accept && corr > rec->corrThreshold && specAvg > 0.8f;
            }
            if (accept)
            {
                int slot = rec->scoreCount % 5;
                rec->scoreCount++;
                int filled = rec->scoreCount < 5 ? rec->scoreCount : 5;
                float sum = 0.0f;
                for (int c = 0; c < MMS_DET_MICS; c++)
                {
                    rec->scoreHist[c][slot] = level[c];
                    rec->scores[c] = MMS_SumAverage(rec->scoreHist[c], filled);
                    sum += rec->scores[c];
                }
                for (int c = 0; c < MMS_DET_MICS; c++)
                {
                    rec->scores[c] /= sum + 0.0001f;
                }
                rec->valid = 1;
            }
        }
    }
    memcpy(scores, rec->scores, sizeof(rec->scores));
    return 0;
}
