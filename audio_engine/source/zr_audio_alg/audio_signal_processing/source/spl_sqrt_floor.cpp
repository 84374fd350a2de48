// Exact integer square root by the restoring method.
#include "signal_processing_library.h"

int32_t Spl_SqrtFloor(int32_t value)
{
    uint32_t x = (uint32_t)value;
    uint32_t b = 0;
    for (int n = 15; n >= 0; n--)
    {
        const uint64_t u = (uint64_t)(b + (1u << n)) << n;
        if (x >= u)
        {
            x -= (uint32_t)u;
            b |= 2u << n;
        }
    }
    return (int32_t)(b >> 1);
}
