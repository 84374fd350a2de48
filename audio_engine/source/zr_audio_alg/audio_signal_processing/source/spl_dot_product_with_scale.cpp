// Dot product with every product shifted before it is added.
#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

int32_t Spl_DotProductWithScale(const int16_t* a, const int16_t* b, int n, int s)
{
    int32_t sum = 0;
    for (int16_t i = 0; i < (int16_t)n; i++)
        sum = spl_add32(sum, (a[i] * b[i]) >> s);
    return sum;
}
