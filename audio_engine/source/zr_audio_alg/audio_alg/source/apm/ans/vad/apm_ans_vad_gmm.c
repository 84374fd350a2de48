/* Gaussian probability of one feature value for the detector's models. */
#include "apm_ans_vad_internal.h"
#include "signal_processing_library.h"

static const int32_t kCompVar = 22005;
static const int16_t kLog2Exp = 5909; /* log2(e) in Q12 */

int32_t Vad_GaussianProbability(int16_t x, int16_t mean, int16_t std, int16_t* delta)
{
    int16_t inv = (int16_t)Spl_DivW32W16(131072 + (std >> 1), std); /* 1/std in Q10 */
    int16_t t = (int16_t)(inv >> 2);
    int16_t inv2 = (int16_t)((t * t) >> 2); /* 1/std^2 in Q14 */
    int16_t d = (int16_t)((int16_t)(x * 8) - mean);
    *delta = (int16_t)((inv2 * d) >> 10);
    int32_t expo = (*delta * d) >> 9; /* (x - m)^2 / (2 std^2) in Q10 */
    int16_t value = 0;
    if (expo < kCompVar)
    {
        /* 2^(-e/1024) with e = log2(e) * expo: mantissa 1024 + fraction, shifted by the integer part.
         * The shift counts (e - 1) >> 10 so that whole powers of two (and e = 0) come out exact. */
        int16_t e = (int16_t)((kLog2Exp * expo) >> 12);
        int16_t ne = (int16_t)-e;
        value = (int16_t)(0x0400 | (ne & 0x03FF));
        int16_t shift = (int16_t)((int16_t)(ne ^ (int16_t)0xFFFF) >> 10);
        value = (int16_t)(value >> (shift + 1));
    }
    return inv * value;
}
