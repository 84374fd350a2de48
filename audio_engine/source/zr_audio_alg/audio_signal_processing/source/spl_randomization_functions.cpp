// Linear-congruential random numbers on a caller-kept seed.
#include "signal_processing_library.h"

uint32_t Spl_IncreaseSeed(uint32_t* seed)
{
    *seed = (*seed * 69069u + 1u) & 0x7FFFFFFFu;
    return *seed;
}

int16_t Spl_RandU(uint32_t* seed)
{
    return (int16_t)(Spl_IncreaseSeed(seed) >> 16);
}

int16_t Spl_RandN(uint32_t* seed)
{
    return Spl_kRandNTable[(Spl_IncreaseSeed(seed) >> 23) & 511];
}

int16_t Spl_RandUArray(int16_t* v, int n, uint32_t* seed)
{
    for (int16_t i = 0; i < (int16_t)n; i++)
        v[i] = Spl_RandU(seed);
    return (int16_t)n;
}
