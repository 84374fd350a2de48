/* Digital compressor, gain table and activity detector of the automatic gain control. */
#include <string.h>

#include "apm_agc_digital_agc.h"
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

void AGC_ZR_InitVad(AgcVadState* d)
{
    memset(d->downState, 0, sizeof(d->downState));
    d->hpMemory = 0;
    d->frames = 3;
    d->activity = 0;
    d->meanLong = 15360;
    d->varLong = 128000;
    d->stdLong = 0;
    d->meanShort = 15360;
    d->varShort = 128000;
    d->stdShort = 0;
}

int32_t AGC_ZR_InitDigital(AgcDigital* record, int16_t mode)
{
    record->slowEnv = mode == AGC_MODE_FIXED_DIGITAL ? 0 : 134217728;
    record->fastEnv = 0;
    record->lastGain = 65536;
    record->gateState = 0;
    record->mode = mode;
    record->heldGain = 0;
    record->holding = 0;
    record->speechGain = 0;
    AGC_ZR_InitVad(&record->nearVad);
    AGC_ZR_InitVad(&record->farVad);
    return 0;
}

static int normU32(uint32_t x)
{
    return x == 0 ? 0 : __builtin_clz(x);
}

int32_t AGC_ZR_CalculateGainTable(int32_t* table, int16_t compGainDb, int16_t targetDbfs, uint8_t limiterOn,
                                  int16_t refLevelDb)
{
    const int32_t kLog10 = 54426;   /* log2(10) in Q14 */
    const int32_t kLog10_2 = 49321; /* 10 log10(2) in Q14 */
    const uint32_t kLogE_1 = 23637; /* log2(e) in Q14 */
    int32_t C = compGainDb, T = targetDbfs, R = refLevelDb;

    int32_t maxGain = R - T + (2 * (C - R) + 1) / 3;
    if (maxGain < R - T)
    {
        maxGain = R - T;
    }
    int32_t diffGain = (2 * C + 1) / 3;
    /* The table lookups below read entries diffGain and up to diffGain + 1 + a few; refuse what
     * falls outside the 128-entry table. */
    if (diffGain < 0 || diffGain >= 127)
    {
        return -1;
    }
    int32_t limiterIdx = 2 + (R * 8192) / 24660;
    int32_t limiterLevel = T;
    uint32_t constMaxGain = apmAgcGenFuncTable[diffGain];
    int32_t den = 20 * (int32_t)constMaxGain;
    int32_t newTable[32];

    for (int i = 0; i < 32; i++)
    {
        int32_t inLevel = diffGain * 16384 - (2 * (i - 1) * kLog10_2 + 1) / 3;
        uint32_t a = (uint32_t)(inLevel < 0 ? -inLevel : inLevel);
        uint32_t p = a >> 14;
        uint32_t f = a & 0x3FFF;
        if (p >= 127)
        {
            p = 126;
            f = 0x3FFF;
        }
        uint32_t t = (uint32_t)apmAgcGenFuncTable[p] * 16384u +
                     (uint32_t)(apmAgcGenFuncTable[p + 1] - apmAgcGenFuncTable[p]) * f;
        uint32_t logApprox = t >> 8;
        if (inLevel < 0)
        {
            int z = normU32(a);
            int s = 0;
            uint32_t u;
            if (z < 15)
            {
                u = (a >> (15 - z)) * kLogE_1;
                if (z < 9)
                {
                    s = 9 - z;
                    t >>= s;
                }
                else
                {
                    u >>= z - 9;
                }
            }
            else
            {
                u = (a * kLogE_1) >> 6;
            }
            logApprox = u < t ? (t - u) >> (8 - s) : 0;
        }
        int32_t num = maxGain * (int32_t)constMaxGain * 64 - (int32_t)logApprox * diffGain;
        int z = Spl_NormW32(num);
        num = spl_shl32(num, z);
        int32_t d = z >= 8 ? spl_shl32(den, z - 8) : den >> (8 - z);
        if (num < 0)
        {
            num -= d / 2;
        }
        else
        {
            num += d / 2;
        }
        int32_t y = d != 0 ? num / d : 0;
        if (limiterOn && i < limiterIdx)
        {
            y = ((i - 1) * kLog10_2 - limiterLevel * 16384 + 10) / 20;
        }
        int32_t x;
        if (y < 39001)
        {
            x = (y * kLog10 + 8192) >> 14;
        }
        else
        {
            x = ((y >> 1) * kLog10 + 4096) >> 13;
        }
        x += 16 * 16384;
        if (x < 1)
        {
            newTable[i] = 0;
        }
        else
        {
            int n = x >> 14;
            int32_t fr = x & 0x3FFF;
            int32_t g = fr >= 8192 ? 16384 - (((16384 - fr) * 9951) >> 13) : (fr * 6433) >> 13;
            newTable[i] = (1 << n) + (n >= 14 ? g << (n - 14) : g >> (14 - n));
        }
    }
    memcpy(table, newTable, sizeof(newTable));
    return 0;
}

/* Q16 multiplication of a 32-bit value by a 16-bit constant: (x >> 16) c + ((x & 0xFFFF) c >> 16). */
static int32_t scale16(int32_t c, int32_t x)
{
    return spl_add32(spl_mul32(x >> 16, c), (int32_t)(((int64_t)(x & 0xFFFF) * c) >> 16));
}

int16_t AGC_ZR_ProcessVad(AgcVadState* d, const int16_t* in, int count)
{
    uint32_t nrg = 0;
    int16_t hp = d->hpMemory;
    for (int sub = 0; sub < 10; sub++)
    {
        int16_t pairs[8];
        int16_t quarter[4];
        if (count == 160)
        {
            for (int k = 0; k < 8; k++)
            {
                pairs[k] = (int16_t)(((int32_t)in[2 * k] + in[2 * k + 1]) >> 1);
            }
            in += 16;
            Spl_DownsampleBy2(pairs, 8, quarter, d->downState);
        }
        else
        {
            Spl_DownsampleBy2(in, 8, quarter, d->downState);
            in += 8;
        }
        for (int k = 0; k < 4; k++)
        {
            int32_t o = quarter[k] + hp;
            hp = (int16_t)(((o * 600) >> 10) - quarter[k]);
            nrg += (uint32_t)(((int64_t)o * o) >> 6);
        }
    }
    d->hpMemory = hp;

    int z = nrg == 0 ? 31 : __builtin_clz(nrg);
    int16_t dB = (int16_t)((15 - z) * 2048);
    if (d->frames < 250)
    {
        d->frames++;
    }
    d->meanShort = (int16_t)((70 * d->meanShort + 186 * dB) >> 8);
    d->varShort = (70 * d->varShort + 186 * ((dB * dB) >> 12)) >> 8;
    d->stdShort = (int16_t)Spl_Sqrt(spl_sub32(spl_shl32(d->varShort, 12), d->meanShort * d->meanShort));

    int16_t framesPlusOne = (int16_t)(d->frames < 32767 ? d->frames + 1 : 32767);
    d->meanLong = Spl_DivW32W16ResW16(d->meanLong * d->frames + dB, framesPlusOne);
    d->varLong = Spl_DivW32W16(((dB * dB) >> 12) + spl_mul32(d->varLong, d->frames), framesPlusOne);
    d->stdLong = (int16_t)Spl_Sqrt(spl_sub32(spl_shl32(d->varLong, 12), d->meanLong * d->meanLong));

    int32_t t = Spl_DivW32W16(12288 * (int16_t)(dB - d->meanLong), d->stdLong);
    int64_t a = ((int64_t)t + ((d->activity * 53248) >> 10)) >> 6;
    if (a > 2048)
    {
        a = 2048;
    }
    else if (a < -2048)
    {
        a = -2048;
    }
    d->activity = (int16_t)a;
    return d->activity;
}

int32_t AGC_ZR_AddFarendToDigital(AgcDigital* record, const int16_t* far, int count)
{
    if (record == NULL)
    {
        return -1;
    }
    AGC_ZR_ProcessVad(&record->farVad, far, count);
    return 0;
}

static int16_t applyGainSat(int16_t x, int32_t g32)
{
    int32_t t = (int32_t)(((int64_t)x * ((g32 + 127) >> 7)) >> 16);
    if (t > 4095)
    {
        return 32767;
    }
    if (t < -4096)
    {
        return -32768;
    }
    return (int16_t)(((int64_t)x * (g32 >> 4)) >> 16);
}

static int16_t applyGain(int16_t x, int32_t g32)
{
    return spl_sat16((int32_t)(((int64_t)x * (g32 >> 4)) >> 16));
}

int32_t AGC_ZR_ProcessDigital(AgcDigital* rec, const int16_t* in, const int16_t* inHigh, int16_t* out,
                              int16_t* outHigh, uint32_t sampleRate, int16_t lowInput, int16_t echo)
{
    int L, shift;
    if (sampleRate == 8000)
    {
        L = 8;
        shift = 3;
    }
    else if (sampleRate == 16000 || sampleRate == 32000)
    {
        L = 16;
        shift = 4;
    }
    else
    {
        return -1;
    }
    int bands = sampleRate == 32000 ? 2 : 1;
    if (in != out)
    {
        memcpy(out, in, (size_t)(10 * L) * sizeof(int16_t));
    }
    if (bands == 2 && inHigh != outHigh)
    {
        memcpy(outHigh, inHigh, (size_t)(10 * L) * sizeof(int16_t));
    }

    int16_t a = AGC_ZR_ProcessVad(&rec->nearVad, out, 10 * L);
    if (rec->farVad.frames > 10)
    {
        a = (int16_t)((3 * a - rec->farVad.activity) >> 2);
    }
    int16_t decay;
    if (a > 1024)
    {
        decay = -65;
    }
    else if (a < 0)
    {
        decay = 0;
    }
    else
    {
        decay = (int16_t)((-a * 65) >> 6);
    }
    if (rec->mode != AGC_MODE_FIXED_DIGITAL)
    {
        if (rec->nearVad.stdLong < 4000)
        {
            decay = 0;
        }
        else if (rec->nearVad.stdLong < 8096)
        {
            decay = (int16_t)(((rec->nearVad.stdLong - 4000) * decay) >> 12);
        }
        if (lowInput != 0)
        {
            decay = 0;
        }
    }

    int32_t env[10];
    for (int k = 0; k < 10; k++)
    {
        int32_t m = 0;
        for (int n = 0; n < L; n++)
        {
            int32_t e = out[k * L + n] * out[k * L + n];
            if (e > m)
            {
                m = e;
            }
        }
        env[k] = m;
    }

    int32_t gains[11];
    gains[0] = rec->lastGain;
    int z = 0;
    int16_t frac = 0;
    for (int k = 0; k < 10; k++)
    {
        rec->fastEnv = spl_add32(scale16(-1000, rec->fastEnv), rec->fastEnv);
        if (env[k] > rec->fastEnv)
        {
            rec->fastEnv = env[k];
        }
        if (env[k] > rec->slowEnv)
        {
            rec->slowEnv = spl_add32(scale16(500, env[k] - rec->slowEnv), rec->slowEnv);
        }
        else
        {
            rec->slowEnv = spl_add32(scale16(decay, rec->slowEnv), rec->slowEnv);
        }
        int32_t level = rec->fastEnv > rec->slowEnv ? rec->fastEnv : rec->slowEnv;
        z = level == 0 ? 31 : __builtin_clz((uint32_t)level);
        frac = (int16_t)((((uint32_t)level << z) & 0x7FFFFFFFu) >> 19);
        int zi = z == 0 ? 1 : z; /* a level never has its sign bit set; keep the index in range */
        gains[k + 1] = rec->gainCurve[zi] + (((rec->gainCurve[zi - 1] - rec->gainCurve[zi]) * frac) >> 12);
    }

    /* Gate: lower the gain while the level sits near its floor (speech pause). */
    int32_t q = 512 * z - (frac >> 3);
    int zf = rec->fastEnv == 0 ? 31 : __builtin_clz((uint32_t)rec->fastEnv);
    int32_t qf = 512 * zf - (int32_t)((((uint32_t)rec->fastEnv << zf) & 0x7FFFFFFFu) >> 22);
    int32_t gate = 1000 + qf - q - rec->nearVad.stdShort;
    if (gate < 0)
    {
        rec->gateState = 0;
    }
    else
    {
        gate = (gate + 7 * rec->gateState) >> 3;
        rec->gateState = (int16_t)gate;
    }
    if (gate > 0)
    {
        int32_t adj = gate < 2000 ? (2000 - gate) >> 5 : 0;
        for (int k = 0; k < 10; k++)
        {
            int32_t diff = gains[k + 1] - rec->gainCurve[0];
            int32_t t = diff > 8388608 ? (diff >> 8) * (178 + adj) : (diff * (178 + adj)) >> 8;
            gains[k + 1] = rec->gainCurve[0] + t;
        }
    }

    /* Overload guard: lower each sub-frame gain in 0.1 dB steps until envelope * gain^2 fits. */
    for (int k = 0; k < 10; k++)
    {
        int zs = 10;
        if (gains[k + 1] > 47453132)
        {
            zs = 16 - Spl_NormW32(gains[k + 1]);
        }
        int32_t g = (gains[k + 1] >> zs) + 1;
        int32_t g2 = g * g;
        int32_t e = (env[k] >> 12) + 1;
        int sh = 2 * (11 - zs);
        int32_t limit = sh >= 0 ? 32767 << sh : 32767 >> -sh;
        while ((g2 >> 13) * e + (((g2 & 0x1FFF) * e) >> 13) > limit)
        {
            gains[k + 1] = gains[k + 1] >= 8388608 ? (gains[k + 1] >> 8) * 253 : (gains[k + 1] * 253) >> 8;
            g = (gains[k + 1] >> zs) + 1;
            g2 = g * g;
        }
    }
    /* Echo hold: the compressor's gain follows the level down its curve, so the canceller's residue,
     * quieter than our words, got up to 6 dB more gain than our words as they ended. While the far
     * end's echo is all there is, the gain stays at most at what our words have been getting (and
     * no higher than where they left it); a louder residue still lowers it. */
    if (echo)
    {
        if (!rec->holding)
        {
            rec->heldGain = rec->lastGain;
            if (rec->speechGain > 0 && rec->speechGain < rec->heldGain)
            {
                rec->heldGain = rec->speechGain;
            }
        }
        for (int k = 1; k <= 10; k++)
        {
            if (gains[k] > rec->heldGain)
            {
                gains[k] = rec->heldGain;
            }
        }
    }
    rec->holding = echo != 0;
    for (int k = 1; k < 10; k++)
    {
        if (gains[k] > gains[k + 1])
        {
            gains[k] = gains[k + 1];
        }
    }
    rec->lastGain = gains[10];
    if (!echo && rec->nearVad.activity > 0)
    {
        /* Down fast, up slowly: the gain of our words' louder syllables, which carry their level. */
        const int32_t d = rec->lastGain - rec->speechGain;
        rec->speechGain = rec->speechGain == 0 ? rec->lastGain : rec->speechGain + (d < 0 ? d >> 2 : d >> 6);
    }

    for (int b = 0; b < bands; b++)
    {
        int16_t* x = b == 0 ? out : outHigh;
        int32_t g32 = gains[0] * 16;
        int32_t step = (gains[1] - gains[0]) * (1 << (4 - shift));
        for (int n = 0; n < L; n++)
        {
            x[n] = applyGainSat(x[n], g32);
            g32 += step;
        }
        for (int k = 1; k < 10; k++)
        {
            g32 = gains[k] * 16;
            step = (gains[k + 1] - gains[k]) * (1 << (4 - shift));
            for (int n = 0; n < L; n++)
            {
                x[k * L + n] = applyGain(x[k * L + n], g32);
                g32 += step;
            }
        }
    }
    return 0;
}
