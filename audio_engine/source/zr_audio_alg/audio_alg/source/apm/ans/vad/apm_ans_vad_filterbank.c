/* Rate reduction and band features of the voice-activity detector. */
#include <stdint.h>
#include "apm_ans_vad_internal.h"
#include "signal_processing_library.h"

static const int16_t kAllPassCoefsQ13[2] = {5243, 1392};
static const int16_t kAllPassCoefsQ15[2] = {20972, 5571};
static const int16_t kHpZeroCoefs[3] = {6631, -13262, 6631};
static const int16_t kHpPoleCoefs[3] = {16384, -7756, 5620};
static const int16_t kOffsetVector[VAD_NUM_CHANNELS] = {368, 368, 272, 176, 176, 176};

enum
{
    kMinEnergy = 10,
    kLogConst = 24660,         /* 160 * log10(2) in Q9 */
    kLogEnergyIntPart = 14336, /* 14 in Q10 */
};

void Vad_Downsampling(const int16_t* in, int16_t* out, int32_t* state, int len)
{
    int32_t s0 = state[0];
    int32_t s1 = state[1];
    for (int n = 0; n < len / 2; n++)
    {
        int16_t b0 = (int16_t)((s0 >> 1) + ((kAllPassCoefsQ13[0] * in[0]) >> 14));
        s0 = (int32_t)in[0] - ((kAllPassCoefsQ13[0] * b0) >> 12);
        int16_t b1 = (int16_t)((s1 >> 1) + ((kAllPassCoefsQ13[1] * in[1]) >> 14));
        s1 = (int32_t)in[1] - ((kAllPassCoefsQ13[1] * b1) >> 12);
        out[n] = (int16_t)(b0 + b1);
        in += 2;
    }
    state[0] = s0;
    state[1] = s1;
}

/* Second-order high-pass on the 0-250 Hz band (removes the lowest 80 Hz). */
static void highPass(const int16_t* in, int len, int16_t* state, int16_t* out)
{
    for (int i = 0; i < len; i++)
    {
        int32_t t = kHpZeroCoefs[0] * in[i] + kHpZeroCoefs[1] * state[0] + kHpZeroCoefs[2] * state[1];
        state[1] = state[0];
        state[0] = in[i];
        t -= kHpPoleCoefs[1] * state[2];
        t -= kHpPoleCoefs[2] * state[3];
        state[3] = state[2];
        state[2] = (int16_t)(t >> 14);
        out[i] = state[2];
    }
}

/* A sum held to the 32-bit range. */
static int32_t saturate32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : (int32_t)v;
}

/* First-order all-pass over every second sample; the state is kept in Q(-1).
 * Full-scale input (a clipping microphone, a loud echo) takes the sums past
 * 32 bits: they are formed in 64 and held to the 32-bit range, which leaves
 * every result within range as it was. */
static void allpass(const int16_t* in, int halfLen, int16_t coef, int16_t* state, int16_t* out)
{
    int32_t s = (int32_t)((uint32_t)(int32_t)*state << 16);
    for (int i = 0; i < halfLen; i++)
    {
        int32_t t = saturate32((int64_t)s + coef * in[0]);
        int16_t y = (int16_t)(t >> 16);
        out[i] = y;
        s = saturate32(((int64_t)in[0] * 16384 - coef * y) * 2);
        in += 2;
    }
    *state = (int16_t)(s >> 16);
}

/* Splits a band in two halves at half the rate: high = even - odd, low = even + odd. */
static void splitFilter(const int16_t* in, int len, int16_t* upper, int16_t* lower, int16_t* hp, int16_t* lp)
{
    int half = len >> 1;
    allpass(&in[0], half, kAllPassCoefsQ15[0], upper, hp);
    allpass(&in[1], half, kAllPassCoefsQ15[1], lower, lp);
    for (int i = 0; i < half; i++)
    {
        int16_t even = hp[i];
        hp[i] = (int16_t)(even - lp[i]);
        lp[i] = (int16_t)(lp[i] + even);
    }
}

/* Leading zero bits of an unsigned 32-bit value (0 for 0). */
static int normU32(uint32_t x)
{
    return x == 0 ? 0 : __builtin_clz(x);
}

/* 10 * log10 of the band energy in Q4 plus the band's offset; feeds the frame's energy indicator. */
static void logOfEnergy(const int16_t* in, int len, int16_t offset, int16_t* total, int16_t* logEnergy)
{
    int shifts = 0;
    uint32_t energy = (uint32_t)Spl_Energy(in, len, &shifts);
    if (energy == 0)
    {
        *logEnergy = offset;
        return;
    }
    int normShifts = 17 - normU32(energy);
    int16_t log2Energy = kLogEnergyIntPart;
    shifts += normShifts;
    if (normShifts < 0)
    {
        energy <<= -normShifts;
    }
    else
    {
        energy >>= normShifts;
    }
    log2Energy = (int16_t)(log2Energy + (int16_t)((energy & 0x00003FFF) >> 4));
    int16_t v = (int16_t)(((kLogConst * log2Energy) >> 19) + ((shifts * kLogConst) >> 9));
    if (v < 0)
    {
        v = 0;
    }
    *logEnergy = (int16_t)(v + offset);

    if (*total <= kMinEnergy)
    {
        /* With no right shift left the true energy is at least 2^14; otherwise it is energy >> -shifts. */
        uint32_t trueEnergy = shifts >= 0 ? (uint32_t)(kMinEnergy + 1) : (energy >> -shifts);
        *total = (int16_t)(*total + (trueEnergy < kMinEnergy + 1 ? (int16_t)trueEnergy : kMinEnergy + 1));
    }
}

int16_t Vad_get_features(VadInst* inst, const int16_t* in, int len, int16_t* features)
{
    int16_t total = 0;
    int16_t hp120[120], lp120[120], hp60[60], lp60[60];
    int half = len >> 1;
    int n = half;

    /* 0-4000 -> 2000-4000 and 0-2000 */
    splitFilter(in, len, &inst->upperState[0], &inst->lowerState[0], hp120, lp120);
    /* 2000-4000 -> 3000-4000 (band 5) and 2000-3000 (band 4) */
    splitFilter(hp120, n, &inst->upperState[1], &inst->lowerState[1], hp60, lp60);
    n >>= 1;
    logOfEnergy(hp60, n, kOffsetVector[5], &total, &features[5]);
    logOfEnergy(lp60, n, kOffsetVector[4], &total, &features[4]);
    /* 0-2000 -> 1000-2000 (band 3) and 0-1000 */
    n = half;
    splitFilter(lp120, n, &inst->upperState[2], &inst->lowerState[2], hp60, lp60);
    n >>= 1;
    logOfEnergy(hp60, n, kOffsetVector[3], &total, &features[3]);
    /* 0-1000 -> 500-1000 (band 2) and 0-500 */
    splitFilter(lp60, n, &inst->upperState[3], &inst->lowerState[3], hp120, lp120);
    n >>= 1;
    logOfEnergy(hp120, n, kOffsetVector[2], &total, &features[2]);
    /* 0-500 -> 250-500 (band 1) and 0-250 */
    splitFilter(lp120, n, &inst->upperState[4], &inst->lowerState[4], hp60, lp60);
    n >>= 1;
    logOfEnergy(hp60, n, kOffsetVector[1], &total, &features[1]);
    /* 80-250 (band 0) */
    highPass(lp60, n, inst->hpState, hp120);
    logOfEnergy(hp120, n, kOffsetVector[0], &total, &features[0]);
    return total;
}
