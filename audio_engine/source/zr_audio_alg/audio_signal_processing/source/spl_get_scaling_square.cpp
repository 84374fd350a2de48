// Scaling of sums of squares and the bit-count helpers they use.
#include "signal_processing_library.h"

int16_t Spl_GetSizeInBits(uint32_t x)
{
    int16_t bits = 0;
    while (x != 0)
    {
        bits++;
        x >>= 1;
    }
    return bits;
}

int16_t Spl_NormW32(int32_t x)
{
    if (x == 0)
        return 0;
    uint32_t v = (uint32_t)(x < 0 ? ~x : x);
    int16_t z = v <= 0x7FFF ? 16 : 0;
    if ((v << z) <= 0x7FFFFFu)
        z += 8;
    if ((v << z) <= 0x7FFFFFFu)
        z += 4;
    if ((v << z) <= 0x1FFFFFFFu)
        z += 2;
    if ((v << z) < 0x40000000u)
        z += 1;
    return z;
}

int16_t Spl_NormW16(int16_t x)
{
    if (x == 0)
        return 0;
    uint32_t v = (uint32_t)(uint16_t)(x < 0 ? ~x : x);
    int16_t z = (v & 0xFF80u) == 0 ? 8 : 0;
    if (((v << z) & 0xF800u) == 0)
        z += 4;
    if (((v << z) & 0xE000u) == 0)
        z += 2;
    if (((v << z) & 0xC000u) == 0)
        z += 1;
    return z;
}

int16_t Spl_GetScalingSquare(const int16_t* v, int n, int times)
{
    const int16_t bits = Spl_GetSizeInBits((uint32_t)times);
    int16_t m = -1;
    for (int16_t i = 0; i < (int16_t)n; i++)
    {
        // |-32768| stays negative in 16 bits and is not counted.
        const int16_t a = (int16_t)(v[i] > 0 ? v[i] : (int16_t)-v[i]);
        if (a > m)
            m = a;
    }
    if (m == 0)
        return 0;
    const int16_t t = Spl_NormW32(m * m);
    return t <= bits ? (int16_t)(bits - t) : 0;
}
