// In-place radix-2 inverse complex FFT with block scaling per stage.
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

int Spl_ComplexIFFT(int16_t* x, int stages, int mode)
{
    if (stages < 0 || stages > 10)
        return -1;
    const int n = 1 << stages;
    int scale = 0;
    int k = 9; // index step of the 1024-entry sine table is 2^k
    for (int l = 1; l < n; l <<= 1, k--)
    {
        const int16_t peak = Spl_MaxAbsValueW16(x, 2 * n);
        int s = 0;
        if (peak > 13573)
            s++;
        if (peak > 27146)
            s++;
        scale += s;
        const int32_t round = 1 << (13 + s);
        const int step = l << 1;
        for (int m = 0; m < l; m++)
        {
            const int j = m << k;
            const int16_t wr = Spl_kSinTable1024[j + 256];
            const int16_t wi = Spl_kSinTable1024[j];
            for (int i = m; i < n; i += step)
            {
                const int p = i + l;
                int32_t tr = spl_sub32(wr * x[2 * p], wi * x[2 * p + 1]);
                int32_t ti = spl_add32(wr * x[2 * p + 1], wi * x[2 * p]);
                if (mode == 0)
                {
                    tr >>= 15;
                    ti >>= 15;
                    const int32_t qr = x[2 * i];
                    const int32_t qi = x[2 * i + 1];
                    x[2 * p] = spl_w16((qr - tr) >> s);
                    x[2 * p + 1] = spl_w16((qi - ti) >> s);
                    x[2 * i] = spl_w16((qr + tr) >> s);
                    x[2 * i + 1] = spl_w16((qi + ti) >> s);
                }
                else
                {
                    tr = spl_add32(tr, 1) >> 1;
                    ti = spl_add32(ti, 1) >> 1;
                    const int32_t qr = x[2 * i] * 16384;
                    const int32_t qi = x[2 * i + 1] * 16384;
                    x[2 * p] = spl_w16((qr - tr + round) >> (14 + s));
                    x[2 * p + 1] = spl_w16((qi - ti + round) >> (14 + s));
                    x[2 * i] = spl_w16((qr + tr + round) >> (14 + s));
                    x[2 * i + 1] = spl_w16((qi + ti + round) >> (14 + s));
                }
            }
        }
    }
    return scale;
}
