// Filling and copying int16/int32 arrays.
#include "signal_processing_library.h"

void Spl_MemSetW16(int16_t* v, int16_t value, int n)
{
    for (int16_t i = 0; i < (int16_t)n; i++)
        v[i] = value;
}

void Spl_MemSetW32(int32_t* v, int32_t value, int n)
{
    for (int16_t i = 0; i < (int16_t)n; i++)
        v[i] = value;
}

int16_t Spl_ZerosArrayW16(int16_t* v, int n)
{
    Spl_MemSetW16(v, 0, n);
    return (int16_t)n;
}

int16_t Spl_ZerosArrayW32(int32_t* v, int n)
{
    Spl_MemSetW32(v, 0, n);
    return (int16_t)n;
}

int16_t Spl_OnesArrayW16(int16_t* v, int n)
{
    Spl_MemSetW16(v, 1, n);
    return (int16_t)n;
}

int16_t Spl_OnesArrayW32(int32_t* v, int n)
{
    Spl_MemSetW32(v, 1, n);
    return (int16_t)n;
}

int16_t Spl_MemCpyReversedOrder(int16_t* dstLast, const int16_t* src, int n)
{
    for (int16_t i = 0; i < (int16_t)n; i++)
        *(dstLast - i) = src[i];
    return (int16_t)n;
}

int16_t Spl_CopyFromEndW16(const int16_t* in, int inLen, int n, int16_t* out)
{
    const int16_t total = (int16_t)inLen;
    const int16_t count = (int16_t)n;
    for (int16_t i = 0; i < count; i++)
        out[i] = in[total - count + i];
    return count;
}
