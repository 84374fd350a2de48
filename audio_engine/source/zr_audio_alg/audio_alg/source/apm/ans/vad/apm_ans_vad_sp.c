/* Minimum tracking of the detector's band features. */
#include "apm_ans_vad_internal.h"

static const int16_t kSmoothingDown = 6553; /* 0.2 in Q15 */
static const int16_t kSmoothingUp = 32439;  /* 0.99 in Q15 */

int16_t Vad_FindMinimum(VadInst* inst, int16_t value, int channel)
{
    int16_t* age = &inst->minAge[channel * VAD_MIN_COUNT];
    int16_t* smallest = &inst->minValue[channel * VAD_MIN_COUNT];

    /* Age every kept value; one that reaches 100 frames drops out and the list closes up. */
    for (int i = 0; i < VAD_MIN_COUNT; i++)
    {
        if (age[i] != 100)
        {
            age[i]++;
        }
        else
        {
            for (int j = i; j < VAD_MIN_COUNT - 1; j++)
            {
                smallest[j] = smallest[j + 1];
                age[j] = age[j + 1];
            }
            age[VAD_MIN_COUNT - 1] = 101;
            smallest[VAD_MIN_COUNT - 1] = 10000;
        }
    }

    /* Insert the new value in order with age 1. */
    int position = -1;
    for (int i = 0; i < VAD_MIN_COUNT; i++)
    {
        if (value < smallest[i])
        {
            position = i;
            break;
        }
    }
    if (position > -1)
    {
        for (int i = VAD_MIN_COUNT - 1; i > position; i--)
        {
            smallest[i] = smallest[i - 1];
            age[i] = age[i - 1];
        }
        smallest[position] = value;
        age[position] = 1;
    }

    int16_t current = 1600;
    if (inst->frameCounter > 2)
    {
        current = smallest[2];
    }
    else if (inst->frameCounter > 0)
    {
        current = smallest[0];
    }

    int16_t alpha = 0;
    if (inst->frameCounter > 0)
    {
        alpha = current < inst->meanValue[channel] ? kSmoothingDown : kSmoothingUp;
    }
    int32_t t = (alpha + 1) * inst->meanValue[channel];
    t += (32767 - alpha) * current;
    t += 16384;
    inst->meanValue[channel] = (int16_t)(t >> 15);
    return inst->meanValue[channel];
}
