/* Public entry points of the voice-activity detector. */
#include <string.h>

#include "apm_ans_vad_internal.h"

_Static_assert(sizeof(VadInst) == 572, "detector instance layout");

static int validRateAndLength(int rate, int length)
{
    static const int kLengthsMs[3] = {10, 20, 30};
    if (rate != 8000 && rate != 16000 && rate != 32000)
    {
        return 0;
    }
    for (int i = 0; i < 3; i++)
    {
        if (length == kLengthsMs[i] * rate / 1000)
        {
            return 1;
        }
    }
    return 0;
}

int Vad_Init(VadInst* inst)
{
    return Vad_InitCore(inst, 0);
}

int Vad_set_mode(VadInst* inst, int mode)
{
    if (!Vad_IsReady(inst))
    {
        return -1;
    }
    return Vad_set_mode_core(inst, mode);
}

int Vad_Process(VadInst* inst, int rate, const int16_t* frame, int length)
{
    if (!Vad_IsReady(inst) || frame == NULL || !validRateAndLength(rate, length))
    {
        return -1;
    }
    int16_t wide[480];
    int16_t narrow[240];
    int16_t features[VAD_NUM_CHANNELS];
    const int16_t* in = frame;
    int len = length;
    if (rate == 32000)
    {
        Vad_Downsampling(in, wide, &inst->downsamplingState[2], len);
        len /= 2;
        in = wide;
    }
    if (rate >= 16000)
    {
        Vad_Downsampling(in, narrow, &inst->downsamplingState[0], len);
        len /= 2;
        in = narrow;
    }
    int16_t total = Vad_get_features(inst, in, len, features);
    inst->vad = Vad_GmmProbability(inst, features, total, len);
    return inst->vad > 0 ? 1 : 0;
}

int Vad_AssignSize(int* size)
{
    if (size == NULL)
    {
        return -1;
    }
    *size = (int)sizeof(VadInst);
    return 0;
}

int Vad_Assign(VadInst** out, void* memory)
{
    if (out == NULL || memory == NULL)
    {
        return -1;
    }
    *out = (VadInst*)memory;
    return 0;
}

int Vad_Create(VadInst** out)
{
    /* The library never allocates: instances live in memory the caller provides. */
    if (out != NULL)
    {
        *out = NULL;
    }
    return -1;
}

int Vad_Free(VadInst* inst)
{
    return inst == NULL ? -1 : 0;
}

int Vad_get_version(char* buffer, int length)
{
    static const char kVersion[] = "VAD 1.2.0";
    if (buffer == NULL || length < (int)sizeof(kVersion))
    {
        return -1;
    }
    memcpy(buffer, kVersion, sizeof(kVersion));
    return 0;
}
