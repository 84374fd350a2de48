// Second-order high-pass filter with a double-precision (high/low) output memory.
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

#include <string.h>

enum
{
    Y1_HI,
    Y1_LO,
    Y2_HI,
    Y2_LO,
    X1,
    X2,
    B0,
    B1,
    B2,
    A1,
    A2
};

void Spl_InitializeFilter(int16_t* state, int rate)
{
    const int16_t* c = rate == 8000 ? Spl_FilterCoefficients8kHz : Spl_FilterCoefficients;
    memset(state, 0, 6 * sizeof(int16_t));
    memcpy(state + B0, c, 5 * sizeof(int16_t));
}

void Spl_Filter(int16_t* s, int16_t* samples, int n)
{
    for (int16_t i = 0; i < (int16_t)n; i++)
    {
        const int16_t x = samples[i];
        int32_t t = spl_add32((s[Y1_LO] * s[A1]), (s[Y2_LO] * s[A2])) >> 15;
        t = spl_add32(spl_add32(t, s[Y1_HI] * s[A1]), s[Y2_HI] * s[A2]);
        t = spl_mul32(t, 2);
        t = spl_add32(spl_add32(spl_add32(t, x * s[B0]), s[X1] * s[B1]), s[X2] * s[B2]);

        s[X2] = s[X1];
        s[X1] = x;
        s[Y2_HI] = s[Y1_HI];
        s[Y2_LO] = s[Y1_LO];
        s[Y1_HI] = spl_w16(t >> 13);
        s[Y1_LO] = spl_w16(spl_shl32(spl_sub32(t, spl_shl32(s[Y1_HI], 13)), 2));

        t = spl_add32(t, 2048);
        if (t > 134217727)
            t = 134217727;
        if (t < -134217728)
            t = -134217728;
        samples[i] = spl_w16(t >> 12);
    }
}
