// Largest and smallest values, magnitudes and their indexes.
#include "signal_processing_library.h"

int16_t Spl_MaxAbsValueW16(const int16_t* v, int n)
{
    int32_t m = 0;
    for (int16_t i = 0; i < (int16_t)n; i++)
    {
        const int32_t a = v[i] < 0 ? -v[i] : v[i];
        if (a > m)
            m = a;
    }
    return (int16_t)(m > 32767 ? 32767 : m);
}

int32_t Spl_MaxAbsValueW32(const int32_t* v, int n)
{
    uint32_t m = 0;
    for (int16_t i = 0; i < (int16_t)n; i++)
    {
        const uint32_t a = v[i] < 0 ? 0u - (uint32_t)v[i] : (uint32_t)v[i];
        if (a > m)
            m = a;
    }
    return (int32_t)(m > 0x7FFFFFFFu ? 0x7FFFFFFFu : m);
}

int16_t Spl_MaxAbsIndexW16(const int16_t* v, int n)
{
    int16_t index = 0;
    int16_t m = 0;
    for (int16_t i = 0; i < (int16_t)n; i++)
    {
        const int16_t a = (int16_t)(v[i] < 0 ? (int16_t)-v[i] : v[i]);
        if (a > m)
        {
            m = a;
            index = i;
        }
    }
    return index;
}

// One template serves the value and index searches of both widths.
template <typename T, bool Max> static int16_t extreme_index(const T* v, int n)
{
    int16_t index = 0;
    for (int16_t i = 1; i < (int16_t)n; i++)
    {
        if (Max ? v[i] > v[index] : v[i] < v[index])
            index = i;
    }
    return index;
}

int16_t Spl_MaxValueW16(const int16_t* v, int n)
{
    return n > 0 ? v[extreme_index<int16_t, true>(v, n)] : (int16_t)-32768;
}

int32_t Spl_MaxValueW32(const int32_t* v, int n)
{
    return n > 0 ? v[extreme_index<int32_t, true>(v, n)] : INT32_MIN;
}

int16_t Spl_MinValueW16(const int16_t* v, int n)
{
    return n > 0 ? v[extreme_index<int16_t, false>(v, n)] : (int16_t)32767;
}

int32_t Spl_MinValueW32(const int32_t* v, int n)
{
    return n > 0 ? v[extreme_index<int32_t, false>(v, n)] : INT32_MAX;
}

int16_t Spl_MaxIndexW16(const int16_t* v, int n)
{
    return extreme_index<int16_t, true>(v, n);
}

int16_t Spl_MaxIndexW32(const int32_t* v, int n)
{
    return extreme_index<int32_t, true>(v, n);
}

int16_t Spl_MinIndexW16(const int16_t* v, int n)
{
    return extreme_index<int16_t, false>(v, n);
}

int16_t Spl_MinIndexW32(const int32_t* v, int n)
{
    return extreme_index<int32_t, false>(v, n);
}
