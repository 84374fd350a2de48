// Range-maximising wrapper around the fixed-point real transforms.
#include "apm_aex_fftwrap.h"

#include "apm_aex_kiss_fftr.h"
#include "spl_fixed_ops.h"

#include <math.h>
#include <string.h>

int apm_fixfft_init(apm_fft_table* table, int n)
{
    memset(table, 0, sizeof(*table));
    if (n < 2 || n / 2 > APM_FFT_MAX_NFFT)
        return -1;
    if (fixed_fftr_alloc(&table->forward, n / 2, 0) != 0 || fixed_fftr_alloc(&table->inverse, n / 2, 1) != 0)
        return -1;
    table->n = n;
    return 0;
}

void apm_fixfft_destroy(apm_fft_table* table)
{
    memset(table, 0, sizeof(*table));
}

int maximize_range(int16_t* v, int16_t bound, int n)
{
    int32_t m = 0;
    for (int i = 0; i < n; i++)
    {
        const int32_t a = v[i] < 0 ? -v[i] : v[i];
        if (a > m)
            m = a;
    }
    int k = 0;
    while (m != 0 && m <= bound / 2)
    {
        m *= 2;
        k++;
    }
    for (int i = 0; i < n; i++)
        v[i] = spl_w16(spl_shl32(v[i], k));
    return k;
}

void renorm_range(int16_t* v, int k, int n)
{
    const int32_t half = (1 << k) >> 1;
    for (int i = 0; i < n; i++)
        v[i] = spl_w16((v[i] + half) >> k);
}

void apm_fixfft(apm_fft_table* table, int16_t* in, int16_t* out)
{
    const int n = table->n;
    const int k = maximize_range(in, 32000, n);
    fixed_fftr2(&table->forward, in, out);
    renorm_range(in, k, n);
    renorm_range(out, k, n);
}

void apm_fixifft(apm_fft_table* table, const int16_t* in, int16_t* out)
{
    fixed_fftri2(&table->inverse, in, out);
}

enum
{
    FLOAT_WRAP_MAX = 2048
};

static void to_fixed(const float* in, int16_t* out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = spl_w16((int32_t)floorf(in[i] + 0.5f));
}

static void to_float(const int16_t* in, float* out, int n)
{
    for (int i = 0; i < n; i++)
        out[i] = in[i];
}

// Rounds the float input to int16, runs the fixed transform, converts back.
static void run_float(apm_fft_table* table, const float* in, float* out,
                      void (*transform)(apm_fft_table*, int16_t*, int16_t*))
{
    int16_t a[FLOAT_WRAP_MAX] = {};
    int16_t b[FLOAT_WRAP_MAX] = {};
    const int n = table->n < FLOAT_WRAP_MAX ? table->n : FLOAT_WRAP_MAX;
    to_fixed(in, a, n);
    transform(table, a, b);
    to_float(b, out, n);
}

static void inverse_transform(apm_fft_table* table, int16_t* in, int16_t* out)
{
    apm_fixifft(table, in, out);
}

void apm_fixfft_float(apm_fft_table* table, const float* in, float* out)
{
    run_float(table, in, out, apm_fixfft);
}

void apm_fixifft_float(apm_fft_table* table, const float* in, float* out)
{
    run_float(table, in, out, inverse_transform);
}
