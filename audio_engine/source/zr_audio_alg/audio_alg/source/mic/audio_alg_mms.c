/* Multi-microphone pipeline. */
#include <stdlib.h>
#include <string.h>

#include "audio_alg_mms.h"

uint16_t g_MmsLastSeqNumber = 0;
int32_t g_MmsDiffResetCount = 0;

int audioAlg_mms_getObjSize(void)
{
    return (int)sizeof(mmsObj);
}

mmsObj* audioAlg_mms_instance(void* memory)
{
    return (mmsObj*)(((uintptr_t)memory + 16) & ~(uintptr_t)15);
}

void audioAlg_mmsAlg_Config(mmsObj* obj, const mmsConfig_t* config)
{
    obj->config = *config;
}

static int micCount(const mmsObj* obj)
{
    return obj->usage == 1 ? 3 : 5;
}

int audioAlg_mmsInit(mmsObj* obj, int framesize, int usage, int spktype)
{
    static const mmsConfig_t kDefault = {1, 1, 1, 1, 1, 0, 0};
    obj->usage = usage;
    obj->spktype = spktype;
    obj->channelCount = usage == 1 ? 3 : 6;
    obj->framesize = framesize;
    audioAlg_mmsAlg_Config(obj, &kDefault);
    const int aec = Apm_AexInit(&obj->aec, framesize, SWM_AEC_TAIL, SWM_SAMPLE_RATE, spktype != 0, 0.1f);
    if (aec != AEX_OK)
    {
        /* The canceller does not serve this frame size: the pipeline runs without it. */
        obj->config.aecEnable = 0;
    }
    for (int c = 0; c < MMS_MAX_MICS; c++)
    {
        Spl_InitializeFilter(obj->hpState[c], 16000);
    }
    Apm_AgcInit(&obj->agc, 0, 255, 3, 16000);
    Apm_AgcSetConfig(&obj->agc, Apm_AgcPackConfig(23, 2, 0));
    Mms_EffectsBBEInit(&obj->fir, capBBEFirFilterMMS);
    Mms_EffectsEQInit(&obj->eq);
    Mms_MainPathDetectInit(&obj->detector, spktype == 0);
    Mms_EchoInit(&obj->selector, MMS_MAX_MICS, spktype != 0 ? 1 : 0);
    Mms_MixInit(&obj->mixer, framesize, MMS_MAX_MICS);
    memset(obj->playBuf, 0, sizeof(obj->playBuf));
    memset(obj->capBuf, 0, sizeof(obj->capBuf));
    memset(obj->outBuf, 0, sizeof(obj->outBuf));
    obj->lossLen = 0;
    obj->playLen = 0;
    obj->capLen = 0;
    obj->outLen = 0;
    obj->agcLevel = 0;
    return aec;
}

int audioAlg_mmsMicStat_Detec(const int16_t* samples, int n)
{
    int32_t sum = 0;
    for (int i = 0; i < n; i++)
    {
        sum += abs(samples[i]);
    }
    return sum > 600;
}

/* Sample i of channel j in a pushed block. */
static int16_t channelSample(const int16_t* data, int n, int channels, int j, int i, int interleaved)
{
    return interleaved ? data[i * channels + j] : data[j * n + i];
}

void audioAlg_mms_putNearData(mmsObj* obj, uint8_t* header, const int16_t* data, int len, int reserved,
                              int interleaved)
{
    (void)reserved;
    const int channels = obj->channelCount;
    const int n = len / channels;
    const int m = micCount(obj);
    if (obj->capLen + n <= SWM_BUF_LEN)
    {
        for (int j = 0; j < m; j++)
        {
            /* With three channels per block, microphones 3 and 4 do not exist: keep them silent. */
            for (int i = 0; i < n; i++)
            {
                obj->capBuf[j][obj->capLen + i] =
                    j < channels ? channelSample(data, n, channels, j, i, interleaved) : 0;
            }
        }
        obj->capLen += n;
    }
    obj->lossLen = audioAlg_LossFramesStat(&g_MmsLastSeqNumber, header, n);
    /* The reference is the channel after the microphones, when the block carries one. */
    if (obj->spktype == 0 && m < channels && n > 0 && n < SWM_BUF_LEN - obj->playLen)
    {
        for (int i = 0; i < n; i++)
        {
            obj->playBuf[obj->playLen + i] = channelSample(data, n, channels, m, i, interleaved);
        }
        obj->playLen += n;
    }
}

static int16_t sat16(int32_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

static void processBlock(mmsObj* obj)
{
    const int N = obj->framesize;
    const int m = micCount(obj);
    int16_t mics[MMS_MAX_MICS][MMS_BLOCK];
    memset(mics, 0, sizeof(mics));
    for (int c = 0; c < m; c++)
    {
        memcpy(mics[c], obj->capBuf[c], (size_t)N * sizeof(int16_t));
        Spl_Filter(obj->hpState[c], mics[c], N);
    }
    float scores[MMS_DET_MICS] = {0};
    Mms_MainPathDetectProcess(&obj->detector, (const int16_t(*)[MMS_BLOCK])mics, obj->playBuf, N,
                              Apm_AexGetDelay(&obj->aec), scores);
    Mms_EchoSetMicState(&obj->selector, 3, audioAlg_mmsMicStat_Detec(mics[3], N));
    Mms_EchoSetMicState(&obj->selector, 4, audioAlg_mmsMicStat_Detec(mics[4], N));
    int16_t echoPath[MMS_BLOCK], mix[MMS_BLOCK], work[MMS_BLOCK];
    Mms_EchoProcess(&obj->selector, scores, (const int16_t(*)[MMS_BLOCK])mics, echoPath);
    Mms_MixProcess(&obj->mixer, (const int16_t(*)[MMS_BLOCK])mics, mix);
    int32_t nearToEcho = 0, farEnergy = 0;
    Apm_AexGetNearToEcho(&obj->aec, &nearToEcho);
    Apm_AexGetFarEng(&obj->aec, &farEnergy);
    Mms_EchoSetEchoState(&obj->selector, nearToEcho);
    Mms_EchoSetFarendEng(&obj->selector, farEnergy);
    Mms_EchoSelection(&obj->selector, echoPath, mix, work);
    if (obj->config.directEnable && obj->config.mainMic >= 0 && obj->config.mainMic < m)
    {
        memcpy(work, mics[obj->config.mainMic], (size_t)N * sizeof(int16_t));
    }
    if (obj->config.aecEnable == 1)
    {
        Apm_AexProcess(&obj->aec, work, obj->playBuf, work);
    }
    if (obj->config.agcEnable == 1)
    {
        for (int i = 0; i < N; i++)
        {
            work[i] = sat16(3 * work[i]);
        }
        int32_t level = 0;
        uint8_t saturation = 0;
        const int16_t echoAlone = obj->config.aecEnable == 1 ? audioAlg_EchoAlone(&obj->aec) : 0;
        Apm_AgcProcess(&obj->agc, work, NULL, N, work, NULL, obj->agcLevel, &level, echoAlone, &saturation);
        obj->agcLevel = level;
    }
    if (obj->config.eqEnable == 1)
    {
        Mms_EffectsEQProcess(&obj->eq, work, work);
    }
    if (obj->config.bbeEnable == 1)
    {
        Mms_EffectsBBEProcess(&obj->fir, work, work);
    }
    for (int i = 0; i < N; i++)
    {
        work[i] = sat16(obj->usage == 1 ? 2 * work[i] : (3 * work[i]) / 2);
    }
    if (obj->outLen < SWM_OUT_BUF_LEN)
    {
        memcpy(obj->outBuf + obj->outLen, work, (size_t)N * sizeof(int16_t));
        obj->outLen += N;
    }
    for (int c = 0; c < MMS_MAX_MICS; c++)
    {
        int32_t len = obj->capLen;
        audioAlg_Consume(obj->capBuf[c], &len, N);
    }
    obj->capLen = obj->capLen > N ? obj->capLen - N : 0;
    audioAlg_Consume(obj->playBuf, &obj->playLen, N);
}

void audioAlg_mmsProcess(mmsObj* obj, int16_t* out, const int16_t* far, unsigned* status, int n)
{
    const int N = obj->framesize;
    if (obj->spktype != 0)
    {
        audioAlg_AppendFar(&obj->aec, far, n, obj->playBuf, &obj->playLen);
    }
    audioAlg_LossFramesProtect(obj->lossLen, obj->playBuf, &obj->playLen);
    int blocks = audioAlg_BlocksDue(obj->capLen, obj->playLen, N);
    for (int b = 0; b < blocks; b++)
    {
        processBlock(obj);
    }
    audioAlg_TakeOutput(out, obj->outBuf, &obj->outLen, N);
    int32_t drift = obj->capLen - obj->playLen;
    if (drift > SWM_RESYNC_LIMIT || drift < -SWM_RESYNC_LIMIT)
    {
        g_MmsDiffResetCount++;
        obj->capLen = 0;
        obj->playLen = 0;
    }
    *status = audioAlg_StatusWord(&obj->aec);
}

void audioAlg_mmsDeInit(mmsObj* obj)
{
    Mms_MainPathDetectDeInit(&obj->detector);
    Mms_MixDeInit(&obj->mixer);
    Mms_EchoDeInit(&obj->selector);
    Apm_AexDeInit(&obj->aec);
    Apm_AgcDeInit(&obj->agc);
    Mms_EffectsEQDeInit(&obj->eq);
    Mms_EffectsBBEDeInit(&obj->fir);
    memset(obj, 0, sizeof(*obj));
}
