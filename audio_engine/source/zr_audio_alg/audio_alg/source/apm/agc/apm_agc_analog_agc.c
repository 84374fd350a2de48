/* Gain-control instance, configuration, the per-block driver and the analog level control. */
#include <string.h>

#include "apm_agc_analog_agc.h"
#include "signal_processing_library.h"

enum
{
    kReadyMark = 42,
    kErrDefaultConfig = 18000,
    kErrNotInitialised = 18001,
    kErrNullPointer = 18002,
    kErrBadParameter = 18003,
    kMuteGuardMs = 8000,
};

static void updateThresholds(AgcInst* inst)
{
    int16_t q = (int16_t)((5 * inst->compGainDb + 5) / 11);
    inst->refLevelDb = (int16_t)(q + 4 < 4 ? 4 : q + 4);
    if (inst->mode == AGC_MODE_FIXED_DIGITAL)
    {
        inst->refLevelDb = inst->compGainDb;
    }
    const int32_t* T = apmAgcTargetLevelTable;
    inst->levelIndex = 20;
    inst->analogTarget = 10 * T[20];
    inst->startUpper = 10 * T[19];
    inst->startLower = 10 * T[21];
    inst->upperPrimary = 10 * T[18];
    inst->lowerPrimary = 10 * T[22];
    inst->upperSecondary = 10 * T[15];
    inst->lowerSecondary = 10 * T[25];
    inst->windowHigh = inst->startUpper;
    inst->windowLow = inst->startLower;
}

int Apm_AgcSetConfig(AgcInst* inst, uint64_t config)
{
    if (inst == NULL)
    {
        return -1;
    }
    if (inst->readyMark != kReadyMark)
    {
        inst->errorCode = kErrNotInitialised;
        return -1;
    }
    AgcConfig c;
    c.targetDbfs = (int16_t)(config & 0xFFFF);
    c.compGainDb = (int16_t)((config >> 16) & 0xFFFF);
    c.limiterOn = (uint8_t)((config >> 32) & 0xFF);
    if (c.limiterOn > 1)
    {
        inst->errorCode = kErrBadParameter;
        return -1;
    }
    inst->limiterOn = c.limiterOn;
    inst->compGainDb = c.compGainDb;
    if (c.targetDbfs < 0 || c.targetDbfs > 31)
    {
        inst->errorCode = kErrBadParameter;
        return -1;
    }
    inst->targetDbfs = c.targetDbfs;
    if (inst->mode == AGC_MODE_FIXED_DIGITAL)
    {
        inst->compGainDb = (int16_t)(c.targetDbfs + c.compGainDb);
    }
    updateThresholds(inst);
    if (AGC_ZR_CalculateGainTable(inst->digital.gainCurve, inst->compGainDb, inst->targetDbfs,
                                  inst->limiterOn, inst->refLevelDb) == -1)
    {
        return -1;
    }
    inst->usedConfig = c;
    return 0;
}

int Apm_AgcGetConfig(AgcInst* inst, AgcConfig* out)
{
    if (inst == NULL)
    {
        return -1;
    }
    if (out == NULL)
    {
        inst->errorCode = kErrNullPointer;
        return -1;
    }
    if (inst->readyMark != kReadyMark)
    {
        inst->errorCode = kErrNotInitialised;
        return -1;
    }
    *out = inst->usedConfig;
    return 0;
}

int Apm_AgcInit(AgcInst* inst, int32_t minLevel, int32_t maxLevel, int16_t mode, uint32_t sampleRate)
{
    if (inst == NULL)
    {
        return -1;
    }
    inst->readyMark = 0;
    inst->errorCode = 0;
    if (AGC_ZR_InitDigital(&inst->digital, mode) != 0)
    {
        inst->errorCode = kErrNotInitialised;
        return -1;
    }
    inst->satAccum = 0;
    if (mode < 0 || mode > 3)
    {
        return -1;
    }
    inst->mode = mode;
    inst->sampleRate = sampleRate;
    AGC_ZR_InitVad(&inst->micVad);
    inst->levelShift = 0;
    if (mode == 2)
    {
        minLevel = 0;
        maxLevel = 255;
    }
    inst->levelMin = minLevel;
    inst->analogMax = maxLevel;
    inst->levelMax = maxLevel + ((maxLevel - minLevel) >> 2);
    inst->levelMaxStart = inst->levelMax;
    inst->silenceCap = inst->analogMax;
    inst->curLevel = mode == 2 ? 127 : inst->analogMax;
    inst->vmRefLevel = inst->curLevel;
    inst->vmGainIdx = 127;
    inst->levelFloor = minLevel + (((inst->levelMax - minLevel) * 10) >> 8);

    inst->idleMs = 0;
    inst->lowTimeMs = 0;
    inst->highTimeMs = 0;
    inst->slowModeMs = 0;
    inst->started = 0;
    inst->silentMs = 0;
    inst->outerChangeMs = 340;
    inst->innerChangeMs = 520;
    inst->speechMs = 0;
    inst->guardMs = 0;
    inst->halvesQueued = 0;
    inst->boostIdx = 0;
    inst->activityThreshold = 400;
    inst->frameEnergy = 1250;
    inst->subEnergyLp = 16284;
    inst->subEnergyMax = 0;
    inst->ringPos = 0;
    for (int i = 0; i < 10; i++)
    {
        inst->energyRing[i] = 1000;
    }
    memset(inst->energyPairs, 0, sizeof(inst->energyPairs));
    memset(inst->envelopePairs, 0, sizeof(inst->envelopePairs));
    memset(inst->downState, 0, sizeof(inst->downState));

    inst->readyMark = kReadyMark;
    inst->defaultConfig.targetDbfs = 3;
    inst->defaultConfig.compGainDb = 9;
    inst->defaultConfig.limiterOn = 1;
    if (Apm_AgcSetConfig(inst, Apm_AgcPackConfig(3, 9, 1)) == -1)
    {
        inst->errorCode = kErrDefaultConfig;
        return -1;
    }
    inst->frameEnergyLp = inst->analogTarget;
    inst->lowInput = 0;
    if (minLevel >= maxLevel || maxLevel >= (1 << 26))
    {
        return -1;
    }
    return 0;
}

int Apm_AgcDeInit(AgcInst* inst)
{
    if (inst != NULL)
    {
        memset(inst, 0, sizeof(*inst));
    }
    return 0;
}

int Apm_AgcAddFarend(AgcInst* inst, const int16_t* far, int samples)
{
    if (inst == NULL || far == NULL)
    {
        return -1;
    }
    int piece = inst->sampleRate == 8000 ? 80 : 160;
    if (samples <= 0 || samples % piece != 0)
    {
        return -1;
    }
    int result = 0;
    for (int i = 0; i < samples; i += piece)
    {
        result += AGC_ZR_AddFarendToDigital(&inst->digital, far + i, piece);
    }
    return result;
}

static int16_t saturate(int32_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

/* Envelopes (1 ms sub-frame peaks) and 2 ms wide-band energies of one 10 ms piece into a half. */
static void analysePiece(AgcInst* inst, const int16_t* x, int half)
{
    int L = inst->sampleRate == 8000 ? 8 : 16;
    for (int k = 0; k < 10; k++)
    {
        int32_t m = 0;
        for (int n = 0; n < L; n++)
        {
            int32_t e = x[k * L + n] * x[k * L + n];
            if (e > m)
            {
                m = e;
            }
        }
        inst->envelopePairs[half][k] = m;
    }
    for (int k = 0; k < 5; k++)
    {
        int16_t tmp[16];
        if (inst->sampleRate == 16000)
        {
            Spl_DownsampleBy2(&x[k * 32], 32, tmp, inst->downState);
        }
        else
        {
            memcpy(tmp, &x[k * 16], sizeof(tmp));
        }
        inst->energyPairs[half][k] = Spl_DotProductWithScale(tmp, tmp, 16, 4);
    }
}

int AGC_ZR_AddMic(AgcInst* inst, int16_t* in, int16_t* inHigh, int samples)
{
    if (inst == NULL || in == NULL)
    {
        return -1;
    }
    int piece;
    if (inst->sampleRate == 8000 || inst->sampleRate == 16000)
    {
        piece = inst->sampleRate == 8000 ? 80 : 160;
        if (samples != piece && samples != 2 * piece)
        {
            return -1;
        }
    }
    else if (inst->sampleRate == 32000)
    {
        piece = 160;
        if (samples != 160 || inHigh == NULL)
        {
            return -1;
        }
    }
    else
    {
        return -1;
    }

    if (inst->curLevel > inst->analogMax)
    {
        int32_t span = inst->levelMax - inst->analogMax;
        uint16_t target = (uint16_t)(span > 0 ? (inst->curLevel - inst->analogMax) * 31 / span : 31);
        if (target > 31)
        {
            target = 31;
        }
        if (inst->boostIdx < target)
        {
            inst->boostIdx++;
        }
        else if (inst->boostIdx > target)
        {
            inst->boostIdx--;
        }
        uint16_t gain = apmAgcGainTableAnalog[inst->boostIdx];
        for (int i = 0; i < samples; i++)
        {
            in[i] = saturate((in[i] * gain) >> 12);
            if (inst->sampleRate == 32000)
            {
                inHigh[i] = saturate((inHigh[i] * gain) >> 12);
            }
        }
    }
    else
    {
        inst->boostIdx = 0;
    }

    if (samples == piece)
    {
        analysePiece(inst, in, inst->halvesQueued > 0 ? 1 : 0);
        inst->halvesQueued = inst->halvesQueued == 0 ? 1 : 2;
    }
    else
    {
        analysePiece(inst, in, 0);
        analysePiece(inst, in + piece, 1);
        inst->halvesQueued = 2;
    }
    for (int i = 0; i < samples; i += piece)
    {
        AGC_ZR_ProcessVad(&inst->micVad, in + i, piece);
    }
    return 0;
}

int AGC_ZR_VirtualMic(AgcInst* inst, int16_t* in, int16_t* inHigh, int samples, int32_t micLevelIn,
                      int32_t* micLevelOut)
{
    if (inst == NULL || in == NULL || micLevelOut == NULL || (inst->sampleRate == 32000 && inHigh == NULL))
    {
        return -1;
    }
    /* Low-level test: little energy or few sign changes means no usable speech. */
    uint32_t limit = inst->sampleRate == 8000 ? 5500 : 11000;
    uint32_t energy = 0;
    int zeroCrossings = 0;
    int16_t prev = 0;
    for (int i = 0; i < samples; i++)
    {
        if (energy < limit)
        {
            energy += (uint32_t)(in[i] * in[i]);
        }
        if (i > 0 && ((in[i] >= 0) != (prev >= 0)))
        {
            zeroCrossings++;
        }
        prev = in[i];
    }
    if (energy < 500 || zeroCrossings < 6)
    {
        inst->lowInput = 1;
    }
    else if (zeroCrossings < 16)
    {
        inst->lowInput = 0;
    }
    else
    {
        inst->lowInput = (energy > limit && zeroCrossings < 20) ? 0 : 1;
    }

    if (micLevelIn != inst->vmRefLevel)
    {
        inst->vmRefLevel = micLevelIn;
        inst->curLevel = 127;
        *micLevelOut = 127;
        inst->vmGainIdx = 127;
    }
    int32_t g = inst->curLevel > inst->analogMax ? inst->analogMax : inst->curLevel;
    uint16_t gain = g <= 127 ? apmAgcSuppressionTableVirtualMic[127 - g] : apmAgcGainTableVirtualMic[g - 128];
    for (int i = 0; i < samples; i++)
    {
        int32_t v = (in[i] * gain) >> 10;
        if (v > 32767 || v < -32768)
        {
            in[i] = saturate(v);
            g--;
            gain = g < 127 ? apmAgcSuppressionTableVirtualMic[127 - g] : apmAgcGainTableVirtualMic[g - 127];
        }
        else
        {
            in[i] = (int16_t)v;
        }
    }
    if (inst->sampleRate == 32000)
    {
        for (int i = 0; i < samples; i++)
        {
            inHigh[i] = saturate((inHigh[i] * gain) >> 10);
        }
    }
    inst->vmGainIdx = g;
    *micLevelOut = g;
    return AGC_ZR_AddMic(inst, in, inHigh, samples);
}

/* Curve index of a normalised level (Q14). */
static int expCurve(int32_t v)
{
    static const int32_t kBounds[7] = {1311, 2621, 3932, 5243, 6554, 7864, 12124};
    int c = 0;
    while (c < 7 && v > kBounds[c])
    {
        c++;
    }
    return c;
}

static int processAnalog(AgcInst* inst, int32_t levelIn, int32_t* levelOut, int16_t activity, int16_t echo,
                         uint8_t* saturationWarning)
{
    int32_t level = levelIn;
    if (level < inst->levelMin || level > inst->analogMax)
    {
        return -1;
    }
    if (inst->started == 0)
    {
        int32_t startLevel = inst->levelMin + (((inst->levelMax - inst->levelMin) * 51) >> 9);
        if (inst->mode == 1 && level < startLevel)
        {
            level = startLevel;
        }
        inst->curLevel = level;
        inst->started = 1;
    }
    if (level == inst->analogMax && inst->curLevel > inst->analogMax)
    {
        level = inst->curLevel;
    }
    if (level != inst->curLevel && level < inst->levelFloor)
    {
        level = inst->levelMin + (((inst->levelMax - inst->levelMin) * 51) >> 9);
    }
    inst->curLevel = level;
    if (level > inst->levelMax)
    {
        inst->levelMax = level;
    }
    int32_t previous = inst->curLevel;

    /* Saturation control. */
    int saturated = 0;
    for (int k = 0; k < 10; k++)
    {
        int32_t v = inst->envelopePairs[0][k] >> 20;
        if (v > 875)
        {
            inst->satAccum = (int16_t)(inst->satAccum + v);
        }
        if (inst->satAccum > 25000)
        {
            saturated = 1;
            inst->satAccum = 0;
        }
        inst->satAccum = (int16_t)((inst->satAccum * 32440) >> 15);
    }
    if (saturated)
    {
        inst->frameEnergyLp = (inst->frameEnergyLp >> 3) * 7;
        inst->silenceCap = inst->curLevel;
        int32_t v = inst->levelMin + (int32_t)(((uint32_t)29591 * (uint32_t)(level - inst->levelMin)) >> 15);
        inst->curLevel = v > previous - 2 ? previous - 2 : v;
        level = inst->curLevel;
        if (inst->curLevel < inst->levelFloor)
        {
            *saturationWarning = 1;
        }
        inst->highTimeMs = -100;
        inst->speechMs = 0;
        inst->subEnergyMax = 0;
        inst->innerChangeMs = 520;
        inst->outerChangeMs = 340;
        inst->slowModeMs = 0;
        inst->guardMs = 0;
        inst->windowHigh = inst->startUpper;
        inst->windowLow = inst->startLower;
    }

    /* Zero control: a long silent input nudges the level up once. The sum is kept in 64 bits: ten
     * loud envelopes overflow 32 bits and would wrap to a negative "silent" sum. */
    int64_t sum = 0;
    for (int k = 0; k < 10; k++)
    {
        sum += inst->envelopePairs[0][k];
    }
    inst->silentMs = sum < 500 ? (int16_t)(inst->silentMs + 10) : 0;
    if (inst->guardMs > 0)
    {
        inst->guardMs = (int16_t)(inst->guardMs - 10);
    }
    if (inst->silentMs > 500)
    {
        inst->silentMs = 0;
        if (level < (inst->analogMax + inst->levelMin + 1) / 2)
        {
            level = (1126 * level) >> 10;
            if (level > inst->silenceCap)
            {
                level = inst->silenceCap;
            }
            inst->curLevel = level;
        }
        inst->speechMs = 0;
        inst->subEnergyMax = 0;
        inst->guardMs = kMuteGuardMs;
    }

    /* Speaker-inactive control. */
    int16_t d = inst->micVad.stdLong;
    if (d < 2500)
    {
        inst->activityThreshold = 1500;
    }
    else
    {
        int32_t target = 400;
        if (d < 4500)
        {
            target += (4500 - d) >> 1;
        }
        inst->activityThreshold = (int16_t)((target + 31 * inst->activityThreshold) >> 5);
    }

    for (int i = 0; i < 5; i++)
    {
        int32_t e = inst->energyPairs[0][i];
        inst->frameEnergy += (e - inst->energyRing[inst->ringPos]) >> 3;
        inst->energyRing[inst->ringPos] = e;
        inst->ringPos = (int16_t)((inst->ringPos + 1) % 10);
        inst->subEnergyLp += (e - inst->subEnergyLp) >> 6;
        if (activity <= inst->activityThreshold)
        {
            continue;
        }
        if (inst->speechMs < 250)
        {
            inst->speechMs = (int16_t)(inst->speechMs + 2);
            if (inst->subEnergyLp > inst->subEnergyMax)
            {
                inst->subEnergyMax = inst->subEnergyLp;
            }
        }
        else if (inst->speechMs == 250)
        {
            inst->speechMs = (int16_t)(inst->speechMs + 2);
            inst->frameEnergyLp = (inst->subEnergyMax >> 3) * 10;
        }
        inst->frameEnergyLp += (inst->frameEnergy - inst->frameEnergyLp) >> 10;

        int above = inst->frameEnergyLp > inst->upperSecondary;
        int below =
            !above && inst->frameEnergyLp <= inst->windowHigh && inst->frameEnergyLp < inst->lowerSecondary;
        if (above || (inst->frameEnergyLp > inst->windowHigh))
        {
            inst->highTimeMs = (int16_t)(inst->highTimeMs + 2);
            inst->lowTimeMs = 0;
            inst->slowModeMs = 0;
            if (inst->highTimeMs > (above ? inst->outerChangeMs : inst->innerChangeMs))
            {
                inst->highTimeMs = 0;
                inst->frameEnergyLp = (inst->frameEnergyLp >> 6) * 53;
                int32_t m = (15 * inst->levelMax + inst->curLevel) >> 4;
                inst->levelMax = m > inst->analogMax ? m : inst->analogMax;
                inst->silenceCap = inst->curLevel;
                uint32_t factor = above ? 31130u : 31621u;
                int32_t v = inst->levelMin + (int32_t)((factor * (uint32_t)(level - inst->levelMin)) >> 15);
                inst->curLevel = v > previous - 1 ? previous - 1 : v;
                level = inst->curLevel;
                if (above)
                {
                    inst->speechMs = 0;
                    inst->subEnergyMax = 0;
                }
            }
        }
        else if (below || inst->frameEnergyLp < inst->windowLow)
        {
            inst->highTimeMs = 0;
            inst->slowModeMs = 0;
            inst->lowTimeMs = (int16_t)(inst->lowTimeMs + 2);
            if (inst->lowTimeMs > (below ? inst->outerChangeMs : inst->innerChangeMs))
            {
                inst->lowTimeMs = 0;
                int32_t v = 16384;
                if (inst->levelMaxStart != inst->levelMin)
                {
                    v = ((level - inst->levelMin) << 14) / (inst->levelMaxStart - inst->levelMin);
                }
                int c = expCurve(v);
                int32_t factor = below ? apmAgcOffset1[c] - ((apmAgcSlope1[c] * v) >> 13)
                                       : apmAgcOffset2[c] - ((apmAgcSlope2[c] * v) >> 13);
                inst->frameEnergyLp = (inst->frameEnergyLp >> 6) * 67;
                int32_t nl =
                    inst->levelMin + (int32_t)(((uint32_t)factor * (uint32_t)(level - inst->levelMin)) >> 14);
                int32_t least = previous + (below ? 2 : 1);
                inst->curLevel = nl < least ? least : nl;
                level = inst->curLevel;
            }
        }
        else
        {
            if (inst->slowModeMs > 4000)
            {
                inst->innerChangeMs = 1000;
                inst->outerChangeMs = 500;
                inst->windowHigh = inst->upperPrimary;
                inst->windowLow = inst->lowerPrimary;
            }
            else
            {
                inst->slowModeMs = (int16_t)(inst->slowModeMs + 2);
            }
            inst->lowTimeMs = 0;
            inst->highTimeMs = 0;
            inst->curLevel = level;
        }
    }

    if (echo == 1 || (inst->guardMs > 0 && inst->guardMs < kMuteGuardMs))
    {
        if (inst->curLevel > previous)
        {
            inst->curLevel = previous;
        }
    }
    if (inst->curLevel > inst->levelMax)
    {
        inst->curLevel = inst->levelMax;
    }
    else if (inst->curLevel < inst->levelFloor)
    {
        inst->curLevel = inst->levelFloor;
    }
    *levelOut = inst->curLevel < inst->analogMax ? inst->curLevel : inst->analogMax;
    return 0;
}

int Apm_AgcProcess(AgcInst* inst, const int16_t* in, const int16_t* inHigh, int samples, int16_t* out,
                   int16_t* outHigh, int32_t levelIn, int32_t* levelOut, int16_t echo,
                   uint8_t* saturationWarning)
{
    if (inst == NULL || in == NULL || out == NULL || levelOut == NULL || saturationWarning == NULL)
    {
        return -1;
    }
    int piece;
    if (inst->sampleRate == 8000)
    {
        piece = 80;
        if (samples != 80 && samples != 160)
        {
            return -1;
        }
    }
    else if (inst->sampleRate == 16000 || inst->sampleRate == 32000)
    {
        piece = 160;
        if (samples != 160 && samples != 320)
        {
            return -1;
        }
        if (inst->sampleRate == 32000 && (inHigh == NULL || outHigh == NULL))
        {
            return -1;
        }
    }
    else
    {
        return -1;
    }
    *saturationWarning = 0;
    *levelOut = levelIn;
    if (in != out)
    {
        memcpy(out, in, (size_t)samples * sizeof(int16_t));
    }
    if (inst->sampleRate == 32000 && inHigh != outHigh)
    {
        memcpy(outHigh, inHigh, (size_t)samples * sizeof(int16_t));
    }
    uint8_t warning = 0;
    int32_t level = levelIn;
    for (int i = 0; i < samples; i += piece)
    {
        uint8_t pieceWarning = 0;
        if (AGC_ZR_ProcessDigital(&inst->digital, out + i, outHigh ? outHigh + i : NULL, out + i,
                                  outHigh ? outHigh + i : NULL, inst->sampleRate, inst->lowInput, echo) == -1)
        {
            return -1;
        }
        if (inst->mode < AGC_MODE_FIXED_DIGITAL && !(inst->mode == 2 && inst->lowInput))
        {
            if (processAnalog(inst, level, levelOut, inst->micVad.activity, echo, &pieceWarning) == -1)
            {
                return -1;
            }
        }
        if (inst->halvesQueued > 1)
        {
            memcpy(inst->envelopePairs[0], inst->envelopePairs[1], sizeof(inst->envelopePairs[0]));
            memcpy(inst->energyPairs[0], inst->energyPairs[1], sizeof(inst->energyPairs[0]));
        }
        if (inst->halvesQueued > 0)
        {
            inst->halvesQueued--;
        }
        level = *levelOut;
        warning |= pieceWarning;
    }
    *saturationWarning = warning;
    return 0;
}
