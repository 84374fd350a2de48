// Echo canceller stages behind the flat interface: the linear stage, the
// non-linear stage and the far-end delay line. Private to the voice library
// (and its tests and benchmarks).
#pragma once

#include "apm_aex_mdf.h"

#ifdef __cplusplus
extern "C" {
#endif

// Linear stage.
void AexMdfProcess(AexState* st, const int16_t* near, const int16_t* far, int16_t* linear);
void AexMdfReset(AexState* st);
int32_t mdf_inner_prod(const int16_t* a, const int16_t* b, int n);
void power_spectrum_accum(const int16_t* s, int32_t* p, int n);
int mdf_adjust_prop(const int32_t* w, int n, int m, int channels, int16_t* blockWeights);
void MMS_DtdStat(AexState* st, float rer, float ey, float en);
void MDF_ClockDetect(AexState* st, const int16_t* echoEstimate, const int16_t* error);

// Non-linear stage.
void AexNonLinearProcess(AexState* st, const int16_t* near, const int16_t* far, const int16_t* lin,
                         int16_t* out);

// Far-end delay line.
void AEC_Delay_Buf_Init(AecDelayBuf* buf, int frameLen);
void AEC_Delay_Buf_Put_Data(AecDelayBuf* buf, const int16_t* samples);
void AEC_Delay_Buf_Get_Data(AecDelayBuf* buf, int16_t* samples, int delayMs);

#ifdef __cplusplus
}
#endif
