// Real-input transforms of size 2 * nfft built on the complex FFT: a half-size
// complex transform plus a post-processing stage with the super twiddles.
#pragma once

#include "apm_aex_kiss_fft.h"

#ifdef __cplusplus
extern "C" {
#endif

// Builds cfg (complex part and super twiddles) for a real transform of 2 * nfft points.
int fixed_fftr_alloc(apm_fft_cfg* cfg, int nfft, int inverse);

// Packed layout (2 * nfft values): X0.re, X1.re, X1.im, ..., X(nfft).re.
void fixed_fftr2(apm_fft_cfg* cfg, const int16_t* in, int16_t* out);
void fixed_fftri2(apm_fft_cfg* cfg, const int16_t* in, int16_t* out);

// Spectrum as nfft + 1 complex values.
void fixed_fftr(apm_fft_cfg* cfg, const int16_t* in, apm_fft_cpx* out);
void fixed_fftri(apm_fft_cfg* cfg, const apm_fft_cpx* in, int16_t* out);

#ifdef __cplusplus
}
#endif
