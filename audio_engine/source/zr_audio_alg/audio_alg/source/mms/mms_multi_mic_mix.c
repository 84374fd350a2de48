/* Microphone mixing of the multi-mic pipeline. */
#include <stdlib.h>
#include <string.h>

#include "mms_multi_mic_mix.h"

enum
{
    kFadeLen = 800,
    kActiveSum = 8000,
    kRatioSwitch = 1454,
};

void Mms_MixInit(MmsMixObj* rec, int samples, int channels)
{
    memset(rec, 0, sizeof(*rec));
    rec->samples = (int16_t)(samples > MMS_BLOCK ? MMS_BLOCK : samples);
    rec->channels = channels > MMS_MAX_MICS ? MMS_MAX_MICS : channels;
    rec->ratio = 1024;
    rec->xfPos = kFadeLen;
}

void Mms_MixDeInit(MmsMixObj* rec)
{
    memset(rec, 0, sizeof(*rec));
}

void Mms_MixSetConfig(MmsMixObj* rec, int32_t config)
{
    rec->config = config;
}

void Mms_MixGetConfig(MmsMixObj* rec, int32_t* config)
{
    (void)rec;
    (void)config;
}

void MMS_Mix_Sort(uint32_t* values, int32_t* indices, int n)
{
    for (int pass = 0; pass < n - 1; pass++)
    {
        int swapped = 0;
        for (int i = 0; i < n - 1 - pass; i++)
        {
            if (values[i] < values[i + 1])
            {
                uint32_t v = values[i];
                values[i] = values[i + 1];
                values[i + 1] = v;
                int32_t t = indices[i];
                indices[i] = indices[i + 1];
                indices[i + 1] = t;
                swapped = 1;
            }
        }
        if (!swapped)
        {
            break;
        }
    }
}

/* Orders the given channels by level, loudest first. */
static void orderByLevel(const MmsMixObj* rec, const int32_t* channels, int n, int32_t* order)
{
    uint32_t v[MMS_MAX_MICS];
    for (int i = 0; i < n; i++)
    {
        order[i] = channels[i];
        v[i] = rec->level[channels[i]];
    }
    MMS_Mix_Sort(v, order, n);
}

/* A new loudest channel needs 6/5 of the runner-up's level. */
static int clearlyLouder(const MmsMixObj* rec, int32_t first, int32_t second)
{
    return 5 * (uint64_t)rec->level[first] >= 6 * (uint64_t)rec->level[second];
}

void Mms_MixProcess(MmsMixObj* rec, const int16_t mics[][MMS_BLOCK], int16_t* out)
{
    const int n = rec->samples;
    int active = 0;
    for (int c = 0; c < rec->channels; c++)
    {
        uint32_t s = 0;
        for (int i = 0; i < n; i++)
        {
            s += (uint32_t)abs(mics[c][i]);
        }
        rec->level[c] = (uint32_t)((((uint64_t)rec->level[c] * 819) >> 10) + (((uint64_t)s * 205) >> 10));
        active |= s > kActiveSum;
    }

    if (active)
    {
        static const int32_t kAll[MMS_MAX_MICS] = {0, 1, 2, 3, 4};
        orderByLevel(rec, kAll, rec->channels, rec->curOrder);
        if (rec->channels > 1 && !clearlyLouder(rec, rec->curOrder[0], rec->curOrder[1]))
        {
            memcpy(rec->curOrder, rec->prevOrder, sizeof(rec->curOrder));
        }
        if (rec->curOrder[0] == 3 || rec->curOrder[0] == 4)
        {
            int32_t best3[3];
            orderByLevel(rec, kAll, 3, best3);
            if (!clearlyLouder(rec, best3[0], best3[1]))
            {
                best3[0] = rec->best3Order[0];
            }
            memcpy(rec->best3Order, best3, sizeof(best3));
            uint32_t num = rec->level[rec->curOrder[0]];
            uint32_t den = rec->level[best3[0]] + 1;
            uint64_t r = ((uint64_t)num << 10) / den;
            rec->ratio = (uint16_t)((((uint64_t)rec->ratio * 973) >> 10) + ((r * 51) >> 10));
            if (rec->ratio < kRatioSwitch)
            {
                /* Not loud enough by the smoothed ratio: use the loudest of channels 0..2. */
                int32_t oldFirst = rec->curOrder[0];
                if (rec->curOrder[1] == best3[0])
                {
                    rec->curOrder[1] = oldFirst;
                }
                rec->curOrder[0] = best3[0];
            }
        }
    }

    int32_t first = rec->curOrder[0];
    int32_t prevFirst = rec->prevOrder[0];
    if (first != prevFirst)
    {
        /* Finish the running crossfade for this block, then fade from it to the new channel. */
        int16_t t[MMS_BLOCK];
        int32_t p = rec->xfPos;
        for (int i = 0; i < n; i++)
        {
            if (p < kFadeLen)
            {
                p++;
            }
            t[i] = (int16_t)((p * mics[rec->xfTo][i] + (kFadeLen - p) * mics[rec->xfFrom][i]) / kFadeLen);
        }
        for (int i = 0; i < n; i++)
        {
            int32_t b = n > 1 ? (i * mics[prevFirst][i] + (n - 1 - i) * t[i]) / (n - 1) : t[i];
            out[i] = (int16_t)((i * mics[first][i] + (kFadeLen - i) * b) / kFadeLen);
        }
        rec->xfFrom = prevFirst;
        rec->xfTo = first;
        rec->xfPos = n;
    }
    else
    {
        for (int i = 0; i < n; i++)
        {
            int32_t p = rec->xfPos;
            if (p + 1 <= kFadeLen)
            {
                rec->xfPos = p + 1;
                out[i] =
                    (int16_t)((p * mics[rec->xfTo][i] + (kFadeLen - p) * mics[rec->xfFrom][i]) / kFadeLen);
            }
            else
            {
                out[i] = mics[first][i];
            }
        }
    }
    memcpy(rec->prevOrder, rec->curOrder, sizeof(rec->prevOrder));
}
