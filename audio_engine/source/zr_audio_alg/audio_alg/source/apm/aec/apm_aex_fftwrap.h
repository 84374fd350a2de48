// The echo canceller's real FFT: a table per user holding the forward and the
// inverse configuration for n points (n / 2 <= 320), spectra in the packed
// layout X0.re, X1.re, X1.im, ..., X(n/2-1).im, X(n/2).re.
#pragma once

#include "apm_aex_kiss_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
    apm_fft_cfg forward;
    apm_fft_cfg inverse;
    int32_t n;
} apm_fft_table;

// Returns 0, or -1 when n / 2 is outside 1 ... 320.
int apm_fixfft_init(apm_fft_table* table, int n);
void apm_fixfft_destroy(apm_fft_table* table);

// Forward transform scaled by 1/n; in is scaled up in place while it runs and
// restored exactly. in and out must differ.
void apm_fixfft(apm_fft_table* table, int16_t* in, int16_t* out);
// Inverse transform, unscaled. in and out must differ.
void apm_fixifft(apm_fft_table* table, const int16_t* in, int16_t* out);

// Float wrappers (at most 2048 values).
void apm_fixfft_float(apm_fft_table* table, const float* in, float* out);
void apm_fixifft_float(apm_fft_table* table, const float* in, float* out);

// Range helpers of the forward transform.
int maximize_range(int16_t* v, int16_t bound, int n);
void renorm_range(int16_t* v, int k, int n);

#ifdef __cplusplus
}
#endif
