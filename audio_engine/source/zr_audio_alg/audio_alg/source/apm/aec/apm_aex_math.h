// Scalar arithmetic of the echo canceller: the pseudo-float (a 16-bit mantissa
// m and a 16-bit exponent e, value m * 2^e, normalised to 16384 <= |m| <= 32767)
// and integer approximations of logarithm, square root, exponential and cosine.
// Shift amounts are taken modulo 32; 16-bit results keep the low half.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct
{
    int16_t m;
    int16_t e;
} apm_float;

static const apm_float FLOAT_ZERO = {0, 0};
static const apm_float FLOAT_ONE = {16384, -14};

// Q15 product of an int16 and an int32.
int32_t mul16x32Q15(int16_t a, int32_t b);

apm_float PSEUDOFLOAT(int32_t x);
apm_float FLOAT_SHL(apm_float a, int k);
apm_float FLOAT_ADD(apm_float a, apm_float b);
apm_float FLOAT_SUB(apm_float a, apm_float b);
apm_float FLOAT_MULT(apm_float a, apm_float b);
apm_float FLOAT_AMULT(apm_float a, apm_float b);
apm_float FLOAT_MUL32U(int32_t x, int32_t y);
int32_t FLOAT_MUL32(apm_float a, int32_t x);
apm_float FLOAT_DIV32(int32_t x, int32_t y);
apm_float FLOAT_DIV32_FLOAT(int32_t x, apm_float a);
apm_float FLOAT_DIVU(apm_float a, apm_float b);
apm_float FLOAT_SQRT(apm_float a);
int FLOAT_LT(apm_float a, apm_float b);
int FLOAT_GT(apm_float a, apm_float b);
int16_t FLOAT_EXTRACT16(apm_float a);
int32_t FLOAT_EXTRACT32(apm_float a);

int16_t apm_ilog2(uint32_t x);
int16_t apm_ilog4(uint32_t x);
int16_t apm_sqrt(int32_t x);
int32_t apm_exp2(int16_t x);
int32_t apm_exp(int16_t x);
int16_t apm_cos(int16_t x);

#ifdef __cplusplus
}
#endif
