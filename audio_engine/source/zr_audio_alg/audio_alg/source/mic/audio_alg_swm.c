/* Single-microphone pipeline. */
#include <stdio.h>
#include <string.h>

#include "audio_alg_swm.h"

_Static_assert(sizeof(swmObj) <= 0xA0000, "the echo backend allocates 0xA0000 bytes per instance");

int32_t g_SwmDiffResetCount = 0;
uint16_t g_SwmLastSeqNumber = 0;

int audioAlg_swm_getObjSize(void)
{
    return (int)sizeof(swmObj);
}

void audioAlg_swmAlg_Config(swmObj* obj, const swmConfig_t* config)
{
    obj->swmConfig = *config;
}

int audioAlg_swmInit(swmObj* obj, int framesize, int spktype)
{
    static const swmConfig_t kDefault = {1, 1, 1, 0, 1};
    obj->framesize = framesize;
    obj->spktype = spktype;
    audioAlg_swmAlg_Config(obj, &kDefault);
    Spl_InitializeFilter(obj->hpState, 16000);
    const int aec = Apm_AexInit(&obj->aec, framesize, SWM_AEC_TAIL, SWM_SAMPLE_RATE, 1, 0.2f);
    if (aec != AEX_OK)
    {
        /* The canceller does not serve this frame size: the pipeline runs without it. */
        obj->swmConfig.aecEnable = 0;
    }
    Apm_AgcInit(&obj->agc, 0, 255, 3, 16000);
    Apm_AgcSetConfig(&obj->agc, Apm_AgcPackConfig(23, 2, 0));
    Mms_EffectsBBEInit(&obj->fir[0], capBBEFirFilterSWM);
    Mms_EffectsBBEInit(&obj->fir[1], fHpFilterMinPhase);
    Mms_EffectsEQInit(&obj->eq);
    memset(obj->outBuf, 0, sizeof(obj->outBuf));
    memset(obj->playBuf, 0, sizeof(obj->playBuf));
    memset(obj->capBuf, 0, sizeof(obj->capBuf));
    obj->lossLen = 0;
    obj->playLen = 0;
    obj->capLen = 0;
    obj->outLen = 0;
    obj->agcLevel = 0;
    return aec;
}

int16_t audioAlg_swmLossFramesStat(uint8_t* header, int len)
{
    return audioAlg_LossFramesStat(&g_SwmLastSeqNumber, header, len);
}

void audioAlg_swmLossFramesProtect(swmObj* obj)
{
    audioAlg_LossFramesProtect(obj->lossLen, obj->playBuf, &obj->playLen);
}

void audioAlg_swm_putNearData(swmObj* obj, uint8_t* header, const int16_t* near, int len)
{
    if (obj->capLen + len > SWM_BUF_LEN)
    {
        printf("[AUDIO_ALG]SWM push data len is %d\r\n", len);
    }
    else
    {
        memcpy(obj->capBuf + obj->capLen, near, (size_t)len * sizeof(int16_t));
        obj->capLen += len;
    }
    obj->lossLen = audioAlg_swmLossFramesStat(header, len);
}

static int16_t sat16(int32_t v)
{
    return (int16_t)(v > 32767 ? 32767 : (v < -32768 ? -32768 : v));
}

/* One block of N samples from the front of capBuf against the front of playBuf. */
static void processBlock(swmObj* obj)
{
    const int n = obj->framesize;
    int16_t work[SWM_MAX_BLOCK];
    memcpy(work, obj->capBuf, (size_t)n * sizeof(int16_t));
    Spl_Filter(obj->hpState, work, n);
    if (obj->swmConfig.aecEnable == 1)
    {
        Apm_AexProcess(&obj->aec, work, obj->playBuf, work);
    }
    if (obj->swmConfig.agcEnable == 1)
    {
        for (int i = 0; i < n; i++)
        {
            work[i] = sat16(3 * work[i]);
        }
        int32_t level = 0;
        uint8_t saturation = 0;
        const int16_t echoAlone = obj->swmConfig.aecEnable == 1 ? audioAlg_EchoAlone(&obj->aec) : 0;
        Apm_AgcProcess(&obj->agc, work, NULL, n, work, NULL, obj->agcLevel, &level, echoAlone, &saturation);
        obj->agcLevel = level;
    }
    obj->swmConfig.eqEnable = 0; /* the capture EQ is initialised but never applied here */
    if (obj->swmConfig.eqEnable == 1)
    {
        Mms_EffectsEQProcess(&obj->eq, work, work);
    }
    if (obj->swmConfig.bbeEnable == 1)
    {
        Mms_EffectsBBEProcess(&obj->fir[0], work, work);
        Mms_EffectsBBEProcess(&obj->fir[1], work, work);
    }
    if (obj->outLen < SWM_OUT_BUF_LEN)
    {
        memcpy(obj->outBuf + obj->outLen, work, (size_t)n * sizeof(int16_t));
        obj->outLen += n;
    }
    audioAlg_Consume(obj->capBuf, &obj->capLen, n);
    audioAlg_Consume(obj->playBuf, &obj->playLen, n);
}

void audioAlg_swmProcess(swmObj* obj, int16_t* out, const int16_t* far, unsigned* status, int n)
{
    const int N = obj->framesize;

    audioAlg_AppendFar(&obj->aec, far, n, obj->playBuf, &obj->playLen);
    audioAlg_swmLossFramesProtect(obj);

    int blocks = audioAlg_BlocksDue(obj->capLen, obj->playLen, N);
    for (int b = 0; b < blocks; b++)
    {
        processBlock(obj);
    }

    audioAlg_TakeOutput(out, obj->outBuf, &obj->outLen, N);

    int32_t drift = obj->capLen - obj->playLen;
    if (drift > SWM_RESYNC_LIMIT || drift < -SWM_RESYNC_LIMIT)
    {
        g_SwmDiffResetCount++;
        printf("[AUDIO_ALG]SWM reset count is %d capLen  is %d playLen  is %d delay index  is %d ppm skew is "
               "%lf \r\n",
               g_SwmDiffResetCount, obj->capLen, obj->playLen, Apm_AexGetDelay(&obj->aec),
               obj->aec.skewRatio);
        obj->capLen = 0;
        obj->playLen = 0;
    }
    *status = audioAlg_StatusWord(&obj->aec);
}

int audioAlg_swmEchoReset(swmObj* obj)
{
    return Apm_AexReset(&obj->aec);
}

void audioAlg_swmDeInit(swmObj* obj)
{
    Apm_AexDeInit(&obj->aec);
    Apm_AgcDeInit(&obj->agc);
    Mms_EffectsEQDeInit(&obj->eq);
    Mms_EffectsBBEDeInit(&obj->fir[0]);
    Mms_EffectsBBEDeInit(&obj->fir[1]);
    memset(obj, 0, sizeof(*obj));
}
