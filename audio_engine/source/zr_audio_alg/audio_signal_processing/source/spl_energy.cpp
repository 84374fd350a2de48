// Energy of a vector with the scaling that keeps the sum inside 31 bits.
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

int32_t Spl_Energy(const int16_t* v, int n, int* scale)
{
    const int s = Spl_GetScalingSquare(v, n, n);
    int32_t sum = 0;
    for (int16_t i = 0; i < (int16_t)n; i++)
        sum = spl_add32(sum, (v[i] * v[i]) >> s);
    *scale = s;
    return sum;
}
