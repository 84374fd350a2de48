/* Echo-path selection of the multi-mic pipeline. */
#include <assert.h>
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "mms_echo_path_select.h"

enum
{
    kCrossfadeBlocks = 2000,
    kEchoFade = 10,
    kMixFade = 640,
};

static int16_t sat16(int64_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

static void startWeights(MmsEchoObj* rec)
{
    for (int c = 0; c < MMS_MAX_MICS; c++)
    {
        rec->oldWeights[c] = c == 2 ? 0 : 16384;
    }
}

void Mms_EchoInit(MmsEchoObj* rec, int micNum, int mode)
{
    assert(NULL != rec && "NULL != mmsEchoObj");
    memset(rec, 0, sizeof(*rec));
    rec->micNum = micNum > MMS_MAX_MICS ? MMS_MAX_MICS : micNum;
    rec->mode = mode;
    rec->crossfadePos = kCrossfadeBlocks;
    rec->changeThreshold = 1638;
    startWeights(rec);
    for (int c = 0; c < MMS_MAX_MICS; c++)
    {
        rec->newWeights[c] = rec->oldWeights[c];
        rec->config.weights[c] = rec->oldWeights[c];
        rec->micActive[c] = 1;
        rec->micScale[c] = 16384;
    }
    rec->config.mode = mode;
    rec->config.changeThreshold = rec->changeThreshold;
}

void Mms_EchoSetConfig(MmsEchoObj* rec, const MmsEchoConfig* config)
{
    rec->config = *config;
    rec->mode = config->mode;
    rec->changeThreshold = config->changeThreshold;
    memcpy(rec->newWeights, config->weights, sizeof(rec->newWeights));
}

void Mms_EchoGetConfig(MmsEchoObj* rec, MmsEchoConfig* config)
{
    (void)rec;
    (void)config;
}

int Mms_EchoReset(MmsEchoObj* rec)
{
    rec->reportedChannel = 0;
    rec->proposal = 0;
    rec->currentChannel = 0;
    rec->crossfadePos = kCrossfadeBlocks;
    rec->storedScore = 0;
    startWeights(rec);
    memcpy(rec->newWeights, rec->oldWeights, sizeof(rec->newWeights));
    rec->mixPos = 0;
    rec->echoState = 0;
    rec->prevEchoState = 0;
    rec->matchScale = 0;
    return rec->micNum;
}

void Mms_EchoDeInit(MmsEchoObj* rec)
{
    assert(NULL != rec && "NULL != mmsEchoObj");
    memset(rec, 0, sizeof(*rec));
}

void Mms_EchoSetMicState(MmsEchoObj* rec, int channel, int active)
{
    if (channel >= 0 && channel < MMS_MAX_MICS)
    {
        rec->micActive[channel] = active;
    }
}

void Mms_EchoSetEchoState(MmsEchoObj* rec, int32_t nearToEcho)
{
    rec->nearToEcho = nearToEcho;
}

void Mms_EchoSetFarendEng(MmsEchoObj* rec, int32_t energy)
{
    rec->farEnergy = energy;
}

/* Channels 3 and 4 take part only when active; the others share the rest. */
static void Echo_InitMicScale(MmsEchoObj* rec)
{
    int extra = (rec->micActive[3] != 0) + (rec->micActive[4] != 0);
    static const int32_t kLow[3] = {16384, 8192, 5462};
    static const int32_t kHigh[3] = {0, 16384, 10922};
    for (int c = 0; c < MMS_MAX_MICS; c++)
    {
        rec->micScale[c] = c < 3 ? kLow[extra] : kHigh[extra];
    }
}

static void Echo_GetMaxSecondValue(const float* scores, float* best, float* second, int* bestChannel)
{
    *best = -1.0f;
    *second = -1.0f;
    *bestChannel = 0;
    for (int c = 0; c < 3; c++)
    {
        if (scores[c] > *best)
        {
            *second = *best;
            *best = scores[c];
            *bestChannel = c;
        }
        else if (scores[c] > *second)
        {
            *second = scores[c];
        }
    }
}

static void weightsWithout(const MmsEchoObj* rec, int excluded, int32_t* w)
{
    for (int c = 0; c < MMS_MAX_MICS; c++)
    {
        w[c] = c == excluded ? 0 : rec->micScale[c] * rec->micActive[c];
    }
}

static void Echo_GetEchoPathScale(MmsEchoObj* rec, const float* scores)
{
    if (rec->mode == 0)
    {
        weightsWithout(rec, -1, rec->newWeights);
        rec->proposal = 0;
        rec->reportedChannel = 0;
        return;
    }
    float best, second;
    int b;
    Echo_GetMaxSecondValue(scores, &best, &second, &b);
    int32_t current = (int32_t)(32768.0f * scores[rec->currentChannel < 3 ? rec->currentChannel : 0]);
    int change = abs(rec->storedScore - current) >= rec->changeThreshold || best - second >= 0.03f;
    if (change && rec->crossfadePos == kCrossfadeBlocks && b != rec->currentChannel)
    {
        rec->crossfadePos = 0;
        rec->proposal = b + 1;
        weightsWithout(rec, b, rec->newWeights);
        weightsWithout(rec, rec->currentChannel, rec->oldWeights);
    }
    else if (rec->crossfadePos == kCrossfadeBlocks)
    {
        rec->proposal = 0;
        weightsWithout(rec, rec->currentChannel, rec->newWeights);
        rec->storedScore = current;
    }
    else
    {
        rec->proposal = b + 1;
        if (rec->echoState && rec->crossfadePos < kCrossfadeBlocks)
        {
            rec->crossfadePos++;
        }
        if (rec->crossfadePos == kCrossfadeBlocks)
        {
            rec->currentChannel = b;
        }
    }
    rec->reportedChannel = rec->currentChannel;
}

static void Echo_GetEchoPathData(const MmsEchoObj* rec, const int16_t mics[][MMS_BLOCK], int16_t* out)
{
    for (int i = 0; i < MMS_BLOCK; i++)
    {
        int64_t a = 0, o = 0;
        for (int c = 0; c < rec->micNum; c++)
        {
            a += (int64_t)rec->newWeights[c] * mics[c][i];
            o += (int64_t)rec->oldWeights[c] * mics[c][i];
        }
        a >>= 15;
        o >>= 15;
        if (rec->mode == 1)
        {
            out[i] = sat16((a * rec->crossfadePos + o * (kCrossfadeBlocks - rec->crossfadePos)) / kCrossfadeBlocks);
        }
        else
        {
            out[i] = sat16(a);
        }
    }
}

void Mms_EchoProcess(MmsEchoObj* rec, const float* scores, const int16_t mics[][MMS_BLOCK], int16_t* out)
{
    Echo_InitMicScale(rec);
    Echo_GetEchoPathScale(rec, scores);
    Echo_GetEchoPathData(rec, mics, out);
}

void Mms_EchoSelection(MmsEchoObj* rec, const int16_t* echoPath, const int16_t* mix, int16_t* out)
{
    rec->echoState = (rec->nearToEcho < 1536 || rec->farEnergy > 150) ? 1 : 0;

    /* Level match of the mix to the echo-path signal, Q10, smoothed. */
    int64_t sumEcho = 0, sumMix = 0;
    for (int i = 0; i < MMS_BLOCK; i++)
    {
        sumEcho += abs(echoPath[i]);
        sumMix += abs(mix[i]);
    }
    int64_t r = (sumEcho << 10) / (sumMix + 1);
    r = r < 307 ? 307 : (r > 1536 ? 1536 : r);
    rec->matchScale = (int32_t)(((int64_t)rec->matchScale * 922 >> 10) + (r * 102 >> 10));

    if (rec->echoState != rec->prevEchoState)
    {
        rec->mixPos = 0;
    }
    for (int i = 0; i < MMS_BLOCK; i++)
    {
        int64_t m = ((int64_t)mix[i] * rec->matchScale) >> 10;
        if (rec->echoState)
        {
            rec->mixPos = rec->mixPos + 1 > kEchoFade ? kEchoFade : rec->mixPos + 1;
            out[i] = sat16((m * (kEchoFade - rec->mixPos) + (int64_t)rec->mixPos * echoPath[i]) / kEchoFade);
        }
        else
        {
            rec->mixPos = rec->mixPos + 1 > kMixFade ? kMixFade : rec->mixPos + 1;
            out[i] = sat16(((int64_t)echoPath[i] * (kMixFade - rec->mixPos) + m * rec->mixPos) / kMixFade);
        }
    }
    rec->prevEchoState = rec->echoState;
}
