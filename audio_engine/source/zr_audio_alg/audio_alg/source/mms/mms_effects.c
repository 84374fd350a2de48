/* Capture EQ, playback EQ and FIR shaper. */
#include <math.h>
#include <string.h>

#include "mms_effects.h"
#include "signal_processing_library.h"

static int16_t sat16(int64_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

int Mms_EffectsEQInit(MmsEQInst* inst)
{
    for (int i = 0; i < MMS_EQ_LEN; i++)
    {
        inst->gain[i] = (int16_t)(EQMatrix[i] * 8192.0f);
    }
    apm_fixfft_init(&inst->fft, MMS_EQ_LEN);
    memset(inst->inBuf, 0, sizeof(inst->inBuf));
    memset(inst->overlap, 0, sizeof(inst->overlap));
    return 0;
}

int Mms_EffectsEQProcess(MmsEQInst* inst, const int16_t* in, int16_t* out)
{
    int16_t x[MMS_EQ_LEN], spectrum[MMS_EQ_LEN], y[MMS_EQ_LEN];
    const int16_t* w = sqrt_hanning_win;
    memcpy(inst->inBuf + MMS_FRAME, in, MMS_FRAME * sizeof(int16_t));

    /* Use the headroom of quiet frames, keeping one bit for the EQ's boost. */
    int s = Spl_NormW16(Spl_MaxAbsValueW16(inst->inBuf, MMS_EQ_LEN)) - 1;
    if (s < 1)
    {
        s = 0;
    }
    for (int i = 0; i < MMS_FRAME; i++)
    {
        x[i] = (int16_t)((inst->inBuf[i] * w[i]) >> (14 - s));
        x[MMS_FRAME + i] = (int16_t)((inst->inBuf[MMS_FRAME + i] * w[MMS_FRAME - i]) >> (14 - s));
    }
    apm_fixfft(&inst->fft, x, spectrum);
    for (int i = 0; i < MMS_EQ_LEN; i++)
    {
        spectrum[i] = sat16((spectrum[i] * inst->gain[i]) >> 13);
    }
    apm_fixifft(&inst->fft, spectrum, y);
    for (int i = 0; i < MMS_FRAME; i++)
    {
        int32_t acc = ((y[i] * w[i]) >> 14) + (inst->overlap[i] >> (15 - s));
        out[i] = sat16(acc >> s);
        inst->overlap[i] = ((y[MMS_FRAME + i] * w[MMS_FRAME - i]) >> 14) * (1 << (15 - s));
    }
    memmove(inst->inBuf, inst->inBuf + MMS_FRAME, MMS_FRAME * sizeof(int16_t));
    return 0;
}

int Mms_EffectsEQDeInit(MmsEQInst* inst)
{
    apm_fixfft_destroy(&inst->fft);
    return 0;
}

int Mms_EffectsPlayEQInit(MmsPlayEQInst* inst)
{
    const double kPi = 3.14159265358979323846;
    inst->curve = PlayEQMatrix;
    memset(inst->work, 0, sizeof(inst->work));
    memset(inst->inBuf, 0, sizeof(inst->inBuf));
    memset(inst->overlap, 0, sizeof(inst->overlap));
    for (int i = 0; i < MMS_PLAY_EQ_LEN; i++)
    {
        double a = 4.0 * i / MMS_PLAY_EQ_LEN;
        int quarter = (int)a;
        double f = quarter == 0 ? a : (quarter == 1 ? 2.0 - a : (quarter == 2 ? a - 2.0 : 4.0 - a));
        double c = 0.5 - 0.5 * cos(kPi / 2.0 * 1.271903 * f);
        c *= c;
        inst->window[i] = (float)(quarter == 0 || quarter == 3 ? sqrt(c) : sqrt(1.0 - c));
    }
    return 0;
}

int Mms_EffectsPlayEQProcess(MmsPlayEQInst* inst, const int16_t* in, int16_t* out)
{
    const int half = MMS_PLAY_EQ_LEN / 2;
    memmove(inst->inBuf, inst->inBuf + half, (size_t)half * sizeof(float));
    for (int i = 0; i < half; i++)
    {
        inst->inBuf[half + i] = (float)in[i];
    }
    for (int i = 0; i < half; i++)
    {
        inst->work[i] = inst->inBuf[i] * inst->window[i];
        inst->work[half + i] = inst->inBuf[half + i] * inst->window[half - 1 - i];
    }
    for (int i = 0; i < MMS_PLAY_EQ_LEN; i++)
    {
        inst->work[i] *= inst->curve[i];
    }
    for (int i = 0; i < half; i++)
    {
        float v = inst->overlap[i] + inst->work[i] * inst->window[i];
        out[i] = sat16((int64_t)v);
        inst->overlap[i] = inst->work[half + i] * inst->window[half - 1 - i];
    }
    return 0;
}

int Mms_EffectsPlayEQDeInit(void)
{
    return 0;
}

int Mms_EffectsBBEInit(MmsBBEInst* inst, const float* table)
{
    inst->table = table;
    for (int j = 0; j < MMS_FRAME; j++)
    {
        inst->coef[j] = (int16_t)(table[MMS_FRAME - 1 - j] * 16384.0f);
    }
    memset(inst->history, 0, sizeof(inst->history));
    memset(inst->current, 0, sizeof(inst->current));
    return 0;
}

int Mms_EffectsBBEProcess(MmsBBEInst* inst, const int16_t* in, int16_t* out)
{
    /* x[0..159] the history, x[160..319] the current frame. */
    int16_t x[2 * MMS_FRAME];
    memcpy(x, inst->history, sizeof(inst->history));
    memcpy(x + MMS_FRAME, in, MMS_FRAME * sizeof(int16_t));
    memcpy(inst->current, in, sizeof(inst->current));
    for (int n = 0; n < MMS_FRAME; n++)
    {
        /* coef is reversed: coef[j] multiplies x[n + 1 + j], i.e. tap 159 - j. A loud frame can
         * exceed 16 bits after the pre-gain and the gain control: saturate instead of wrapping. */
        int64_t acc = 0;
        const int16_t* xp = x + n + 1;
        for (int j = 0; j < MMS_FRAME; j++)
        {
            acc += (int32_t)inst->coef[j] * xp[j];
        }
        out[n] = sat16(acc >> 14);
    }
    memcpy(inst->history, inst->current, sizeof(inst->history));
    return 0;
}

int Mms_EffectsBBEDeInit(MmsBBEInst* inst)
{
    (void)inst;
    return 0;
}
