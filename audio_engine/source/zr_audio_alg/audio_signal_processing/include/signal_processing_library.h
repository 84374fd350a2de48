// Fixed-point signal-processing routines shared by the voice-processing library:
// array helpers, divisions, energies, normalisation counts, extrema, random
// numbers, the high-pass filter, the half-band resamplers, square roots and a
// small inverse complex FFT. Samples are int16; int32 sums wrap.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Tables.
extern const int16_t Spl_kSinTable1024[1024];
extern const int16_t Spl_kRandNTable[512];
extern const int16_t Spl_FilterCoefficients8kHz[5];
extern const int16_t Spl_FilterCoefficients[5];
extern const uint16_t kResampleAllpass2[3];
extern const uint16_t kResampleAllpass1[3];

// Copy and set.
void Spl_MemSetW16(int16_t* v, int16_t value, int n);
void Spl_MemSetW32(int32_t* v, int32_t value, int n);
int16_t Spl_ZerosArrayW16(int16_t* v, int n);
int16_t Spl_ZerosArrayW32(int32_t* v, int n);
int16_t Spl_OnesArrayW16(int16_t* v, int n);
int16_t Spl_OnesArrayW32(int32_t* v, int n);
int16_t Spl_MemCpyReversedOrder(int16_t* dstLast, const int16_t* src, int n);
int16_t Spl_CopyFromEndW16(const int16_t* in, int inLen, int n, int16_t* out);

// Divisions.
uint32_t Spl_DivU32U16(uint32_t num, uint16_t den);
int32_t Spl_DivW32W16(int32_t num, int16_t den);
int16_t Spl_DivW32W16ResW16(int32_t num, int16_t den);
int32_t Spl_DivResultInQ31(int32_t num, int32_t den);
int32_t Spl_DivW32HiLow(int32_t num, int16_t denHi, int16_t denLow);

// Energies and scaling.
int32_t Spl_DotProductWithScale(const int16_t* a, const int16_t* b, int n, int s);
int32_t Spl_Energy(const int16_t* v, int n, int* scale);
int16_t Spl_GetScalingSquare(const int16_t* v, int n, int times);
int16_t Spl_GetSizeInBits(uint32_t x);
int16_t Spl_NormW32(int32_t x);
int16_t Spl_NormW16(int16_t x);

// Extrema.
int16_t Spl_MaxAbsValueW16(const int16_t* v, int n);
int32_t Spl_MaxAbsValueW32(const int32_t* v, int n);
int16_t Spl_MaxAbsIndexW16(const int16_t* v, int n);
int16_t Spl_MaxValueW16(const int16_t* v, int n);
int32_t Spl_MaxValueW32(const int32_t* v, int n);
int16_t Spl_MinValueW16(const int16_t* v, int n);
int32_t Spl_MinValueW32(const int32_t* v, int n);
int16_t Spl_MaxIndexW16(const int16_t* v, int n);
int16_t Spl_MaxIndexW32(const int32_t* v, int n);
int16_t Spl_MinIndexW16(const int16_t* v, int n);
int16_t Spl_MinIndexW32(const int32_t* v, int n);

// Random numbers.
uint32_t Spl_IncreaseSeed(uint32_t* seed);
int16_t Spl_RandU(uint32_t* seed);
int16_t Spl_RandN(uint32_t* seed);
int16_t Spl_RandUArray(int16_t* v, int n, uint32_t* seed);

// Saturation.
int16_t Spl_SatW32ToW16(int32_t x);

// High-pass filter: state is 11 int16 (y1_hi, y1_lo, y2_hi, y2_lo, x1, x2, b0, b1, b2, a1, a2).
enum
{
    SPL_HPF_STATE_LEN = 11
};
void Spl_InitializeFilter(int16_t* state, int rate);
void Spl_Filter(int16_t* state, int16_t* samples, int n);

// Half-band resamplers: state is 8 int32, zero at start.
void Spl_DownsampleBy2(const int16_t* in, int len, int16_t* out, int32_t* state);
void Spl_UpsampleBy2(const int16_t* in, int len, int16_t* out, int32_t* state);

// Square roots.
int32_t Spl_Sqrt(int32_t x);
int32_t Spl_SqrtLocal(int32_t x);
int32_t Spl_SqrtFloor(int32_t x);

// Inverse complex FFT of interleaved (re, im) int16 pairs.
void Spl_ComplexBitReverse(int16_t* data, int stages);
int Spl_ComplexIFFT(int16_t* data, int stages, int mode);

#ifdef __cplusplus
}
#endif
