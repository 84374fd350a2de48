/* Entry points of the noise suppressor. */
#include <string.h>

#include "apm_ans_noise_suppression_x.h"

int Apm_AnsInit(AnsNsxInst* inst, uint32_t sampleRate)
{
    if (inst == NULL)
    {
        return -1;
    }
    inst->readyFlag = 0;
    return ANS_ZR_Nsx_InitCore(inst, sampleRate);
}

int Apm_AnsSetConfig(AnsNsxInst* inst, int mode, int16_t level)
{
    if (inst == NULL)
    {
        return -1;
    }
    return ANS_ZR_Nsx_set_policy_core(inst, mode, level);
}

void Apm_AnsSetNormShift(AnsNsxInst* inst, int shift)
{
    inst->normData = shift;
}

int Apm_AnsProcess(AnsNsxInst* inst, const int16_t* block, const int16_t* upper, const int16_t* spectrum,
                   int16_t* gains)
{
    return ANS_ZR_Nsx_ProcessCore(inst, block, upper, spectrum, gains);
}

void Apm_AnsGetGains(const AnsNsxInst* inst, int16_t* gains)
{
    for (int i = 0; i < inst->magnLen; i++)
    {
        gains[i] = (int16_t)inst->smoothGain[i];
    }
}

int Apm_AnsDeInit(AnsNsxInst* inst)
{
    if (inst != NULL)
    {
        memset(inst, 0, sizeof(*inst));
    }
    return 0;
}
