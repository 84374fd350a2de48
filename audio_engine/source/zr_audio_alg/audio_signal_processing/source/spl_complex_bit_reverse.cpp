// Bit-reversal permutation of complex int16 pairs.
#include "signal_processing_library.h"

void Spl_ComplexBitReverse(int16_t* data, int stages)
{
    const int n = 1 << stages;
    int mirrored = 0;
    for (int m = 1; m <= n - 1; m++)
    {
        int l = n;
        do
        {
            l >>= 1;
        } while (mirrored + l > n - 1);
        mirrored = (mirrored & (l - 1)) + l;
        if (mirrored <= m)
            continue;
        for (int c = 0; c < 2; c++)
        {
            const int16_t t = data[2 * m + c];
            data[2 * m + c] = data[2 * mirrored + c];
            data[2 * mirrored + c] = t;
        }
    }
}
