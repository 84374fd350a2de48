/* Microphone mixing: follows the loudest of five microphones with hysteresis and crossfades over
 * 800 samples when the choice changes. */
#ifndef MMS_MULTI_MIC_MIX_H
#define MMS_MULTI_MIC_MIX_H

#include <stdint.h>

#include "mms_echo_path_select.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct
    {
        int32_t config;
        int16_t samples;
        int32_t channels;
        int32_t curOrder[MMS_MAX_MICS];
        int32_t prevOrder[MMS_MAX_MICS];
        uint32_t level[MMS_MAX_MICS];
        uint16_t ratio; /* Q10 */
        int32_t best3Order[3];
        int32_t xfFrom;
        int32_t xfTo;
        int32_t xfPos;
    } MmsMixObj;

    void Mms_MixInit(MmsMixObj* rec, int samples, int channels);
    void Mms_MixProcess(MmsMixObj* rec, const int16_t mics[][MMS_BLOCK], int16_t* out);
    void Mms_MixDeInit(MmsMixObj* rec);
    void Mms_MixSetConfig(MmsMixObj* rec, int32_t config);
    void Mms_MixGetConfig(MmsMixObj* rec, int32_t* config);
    /* Bubble sort, descending, carrying the indices; stops when a pass swaps nothing. */
    void MMS_Mix_Sort(uint32_t* values, int32_t* indices, int n);

#ifdef __cplusplus
}
#endif

#endif
