// Linear stage of the echo canceller: a multidelay block frequency-domain
// adaptive filter with a foreground filter (produces the output) and a
// background filter (adapts every frame), a two-path test that moves the
// better one forward, and per-bin steps scaled by the residual-to-error ratio.
#include "apm_aex_stages.h"

#include "apm_aex_kernels.h"

#include "spl_fixed_ops.h"

#include <math.h>
#include <string.h>

static const apm_float VAR1_SMOOTH = {23593, -16};
static const apm_float VAR2_SMOOTH = {23675, -15};
static const apm_float VAR1_UPDATE = {16384, -15};
static const apm_float VAR2_UPDATE = {16384, -16};
static const apm_float VAR_BACKTRACK = {16384, -12};
static const apm_float MIN_LEAK = {20972, -22};

static inline int32_t abs32w(int32_t x)
{
    return x < 0 ? spl_sub32(0, x) : x;
}

// Ring slot j (0 = newest far-end spectrum, M = oldest).
static inline int16_t* ring_slot(AexState* st, int j)
{
    int pos = st->ringHead + j;
    if (pos > st->numBlocks)
        pos -= st->numBlocks + 1;
    return st->farRing + pos * st->fftSize;
}

static inline void ring_advance(AexState* st)
{
    st->ringHead = st->ringHead == 0 ? st->numBlocks : st->ringHead - 1;
}

int32_t mdf_inner_prod(const int16_t* a, const int16_t* b, int n)
{
    int32_t sum = 0;
    for (int k = 0; k < n; k += 2)
        sum = spl_add32(sum, spl_add32(a[k] * b[k], a[k + 1] * b[k + 1]) >> 6);
    return sum;
}

void power_spectrum_accum(const int16_t* s, int32_t* p, int n)
{
    p[0] = spl_add32(p[0], s[0] * s[0]);
    for (int k = 1; k < n / 2; k++)
        p[k] = spl_add32(p[k], spl_add32(s[2 * k - 1] * s[2 * k - 1], s[2 * k] * s[2 * k]));
    p[n / 2] = spl_add32(p[n / 2], s[n - 1] * s[n - 1]);
}

// The far-end spectra of the M blocks, newest first.
static void ring_slots(AexState* st, const int16_t** slots)
{
    for (int j = 0; j < st->numBlocks; j++)
        slots[j] = ring_slot(st, j);
}

static int adjust_prop(const AexKernels* kernels, const int32_t* w, int n, int m, int16_t* blockWeights)
{
    int16_t max = 1;
    int index = 0;
    for (int i = 0; i < m; i++)
    {
        int32_t sum = kernels->block_energy(w + i * n, n);
        sum = abs32w(sum);
        if ((uint32_t)sum > (1u << 29))
            sum = 1 << 29;
        blockWeights[i] = apm_sqrt(sum);
        if (blockWeights[i] > max)
        {
            max = blockWeights[i];
            index = i;
        }
    }
    int32_t total = 1;
    for (int i = 0; i < m; i++)
    {
        blockWeights[i] = spl_w16(blockWeights[i] + ((max * 3277) >> 15));
        total += blockWeights[i];
    }
    for (int i = 0; i < m; i++)
        blockWeights[i] = spl_w16(blockWeights[i] * 32440 / total);
    return index;
}

int mdf_adjust_prop(const int32_t* w, int n, int m, int channels, int16_t* blockWeights)
{
    (void)channels;
    return adjust_prop(aex_kernels_best(), w, n, m, blockWeights);
}

void MMS_DtdStat(AexState* st, float rer, float ey, float en)
{
    st->dtdEchoRatio = 0.9f * st->dtdEchoRatio + 0.1f * sqrtf(ey / (en + 0.0001f) + 1e-9f);
    st->dtdRer = 0.9f * st->dtdRer + 0.1f * (rer < 1.0f ? rer : 1.0f);
    const double ka = st->dtdRer > 0.5f ? 9.6 : 4.8;
    const float a = (float)((tanh((st->dtdRer - 0.5f) * ka) + 1.0) * 0.5);
    const double kb = st->dtdEchoRatio > 0.7f ? 9.6 : 4.8;
    const float b = (float)((tanh((st->dtdEchoRatio - 0.7f) * kb) + 1.0) * 0.5);
    const float g = 0.5f * a + 0.5f * b;
    if (g > st->dtdProb)
        st->dtdProb = 0.2f * st->dtdProb + 0.8f * g;
    else
        st->dtdProb = 0.9f * st->dtdProb + 0.1f * g;
}

void MDF_ClockDetect(AexState* st, const int16_t* est, const int16_t* res)
{
    const float lambda = st->driftReg;
    for (int k = -1; k < 159; k++)
    {
        const float r = k < 0 ? st->driftResPrev1 : res[k];
        st->driftErrPow = 0.99f * st->driftErrPow + 0.01f * r * r;
        const float before = k - 1 == -2 ? st->driftEstPrev2 : (k - 1 == -1 ? st->driftEstPrev1 : est[k - 1]);
        const float inv = 1.0f / (float)st->skewRatio;
        const float g = inv * 0.5f * ((float)est[k + 1] - before);
        const float delta = st->driftStep * (lambda / (lambda * g * g + st->driftErrPow + 1e-10f)) * r * g;
        st->skewRatio += delta;
    }
    st->driftEstPrev2 = est[158];
    st->driftEstPrev1 = est[159];
    st->driftResPrev1 = res[159];
    if (st->skewRatio > 1.0001)
        st->skewRatio = 1.0001;
    if (st->skewRatio < 0.9999)
        st->skewRatio = 0.9999;
}

void AexMdfReset(AexState* st)
{
    const int n = st->fftSize;
    const int m = st->numBlocks;
    st->frameCount = 0;
    st->divergeCount = 0;
    memset(st->bgWeights, 0, sizeof(int32_t) * n * m);
    memset(st->fgWeights, 0, sizeof(int16_t) * n * m);
    memset(st->farRing, 0, sizeof(int16_t) * n * (m + 1));
    for (int b = 0; b <= st->frameSize; b++)
    {
        st->farPowSmooth[b] = 0;
        st->binStep[b] = FLOAT_ONE;
        st->errPowSmooth[b] = 0;
        st->echoPowSmooth[b] = 0;
    }
    memset(st->errSpec, 0, sizeof(int16_t) * n);
    memset(st->farWin, 0, sizeof(int16_t) * n);
    st->memFar = st->memNear = st->memOut = 0;
    st->adaptHold = 0;
    st->converged = 0;
    st->startRateSum = 0;
    st->corrErrEcho = FLOAT_ONE;
    st->powEcho = FLOAT_ONE;
    st->diffShort = st->diffLong = 0;
    st->varShort = st->varLong = FLOAT_ZERO;
    st->startupFrames = 0;
    st->startupMuteFrames = 0;
}

// Smoothed levels of the frame before pre-emphasis (step 2).
static void update_levels(AexState* st, const int16_t* near, const int16_t* far)
{
    const int n = st->frameSize;
    uint32_t nearSum = 0, farSum = 0;
    for (int i = 0; i < n; i++)
    {
        nearSum += (uint32_t)(near[i] < 0 ? -near[i] : near[i]);
        farSum += (uint32_t)(far[i] < 0 ? -far[i] : far[i]);
    }
    const uint32_t nearMean = nearSum / (uint32_t)n;
    const uint32_t farMean = farSum / (uint32_t)n;
    const int16_t nm = spl_w16((int32_t)nearMean);
    const int16_t fm = spl_w16((int32_t)farMean);
    st->farEnergy = ((spl_w16(st->farEnergy) * 19961) >> 15) + ((fm * 13107) >> 15);
    st->nearEnergy = ((spl_w16(st->nearEnergy) * 19961) >> 15) + ((nm * 13107) >> 15);
    st->nearEnergySlow = ((spl_w16(st->nearEnergySlow) * 29491) >> 15) + ((nm * 3277) >> 15);
    uint32_t acc = 0;
    for (int i = 0; i < n; i++)
    {
        const int16_t d = spl_w16((near[i] < 0 ? -near[i] : near[i]) - (int32_t)nearMean);
        acc += (uint32_t)(d * d);
        if (acc >= 0xFFFFFFu)
            acc = 0xFFFFFFu;
    }
    st->nearDeviation = acc / (uint32_t)n;
}

// Pre-emphasis of one sample; a result beyond +-32767 is limited and reported.
static inline int16_t pre_emphasis(int16_t x, int16_t* mem, int16_t factor, int* clipped)
{
    int32_t t = x - ((factor * *mem + 16384) >> 15);
    *clipped = 0;
    if (t > 32767)
    {
        t = 32767;
        *clipped = 1;
    }
    if (t < -32767)
    {
        t = -32767;
        *clipped = 1;
    }
    *mem = x;
    return (int16_t)t;
}

// Removes the circular-convolution part of one block of the background filter.
static void constrain_block(AexState* st, int32_t* wj)
{
    const int n = st->fftSize;
    const int half = st->frameSize;
    for (int k = n - 1; k >= 0; k--)
        st->scratchB[k] = spl_w16(spl_add32(wj[k], 1 << 20) >> 21);
    apm_fixifft(&st->fft, st->scratchB, st->scratchA);
    for (int k = 0; k < half; k++)
        st->scratchA[k] = 0;
    for (int k = half; k < n; k++)
        st->scratchA[k] = spl_w16(st->scratchA[k] * 8);
    apm_fixfft(&st->fft, st->scratchA, st->scratchB);
    for (int k = 0; k < n; k++)
        wj[k] = spl_sub32(wj[k], spl_shl32(st->scratchB[k], 17));
}

static int is_update(int32_t d, int32_t ef, int32_t ed, int32_t ds, int32_t dl, apm_float vs, apm_float vl)
{
    return FLOAT_GT(FLOAT_MUL32U(d, abs32w(d)), FLOAT_MUL32U(ef, ed)) ||
           FLOAT_GT(FLOAT_MUL32U(ds, abs32w(ds)), FLOAT_MULT(VAR1_UPDATE, vs)) ||
           FLOAT_GT(FLOAT_MUL32U(dl, abs32w(dl)), FLOAT_MULT(VAR2_UPDATE, vl));
}

static int is_backtrack(int32_t d, int32_t ef, int32_t ed, int32_t ds, int32_t dl, apm_float vs, apm_float vl)
{
    return FLOAT_GT(FLOAT_MUL32U(spl_sub32(0, d), abs32w(d)),
                    FLOAT_MULT(VAR_BACKTRACK, FLOAT_MUL32U(ef, ed))) ||
           FLOAT_GT(FLOAT_MUL32U(spl_sub32(0, ds), abs32w(ds)), FLOAT_MULT(VAR_BACKTRACK, vs)) ||
           FLOAT_GT(FLOAT_MUL32U(spl_sub32(0, dl), abs32w(dl)), FLOAT_MULT(VAR_BACKTRACK, vl));
}

static void clear_two_path(AexState* st)
{
    st->diffShort = st->diffLong = 0;
    st->varShort = st->varLong = FLOAT_ZERO;
}

// Step 18: leakage, residual-to-error ratio and the per-bin steps.
static void update_rate(AexState* st, int32_t ex, int32_t ey, int32_t eb, int32_t cey, int32_t en, int16_t g0,
                        int16_t g1)
{
    const int n = st->fftSize;
    const int bins = st->frameSize;
    const int m = st->numBlocks;
    apm_float corrLocal = FLOAT_ONE, powLocal = FLOAT_ONE;

    const int32_t ebFloor = (spl_w16(n) * 100) >> 6;
    if (eb < ebFloor)
        eb = ebFloor;
    ex = spl_add32(ex, mdf_inner_prod(st->farWin + bins, st->farWin + bins, bins));
    power_spectrum_accum(ring_slot(st, 0), st->farPow, n);
    for (int b = 0; b <= bins; b++)
        st->farPowSmooth[b] =
            spl_add32(spl_add32(mul16x32Q15(g0, st->farPowSmooth[b]), mul16x32Q15(g1, st->farPow[b])), 1);

    for (int b = bins; b >= 0; b--)
    {
        const apm_float dE = PSEUDOFLOAT(spl_sub32(st->errPow[b], st->errPowSmooth[b]));
        const apm_float dY = PSEUDOFLOAT(spl_sub32(st->echoPow[b], st->echoPowSmooth[b]));
        corrLocal = FLOAT_ADD(corrLocal, FLOAT_MULT(dE, dY));
        powLocal = FLOAT_ADD(powLocal, FLOAT_MULT(dY, dY));
        const int16_t keep = spl_w16(32767 - st->specSmooth);
        st->errPowSmooth[b] =
            spl_add32(mul16x32Q15(keep, st->errPowSmooth[b]), mul16x32Q15(st->specSmooth, st->errPow[b]));
        st->echoPowSmooth[b] =
            spl_add32(mul16x32Q15(keep, st->echoPowSmooth[b]), mul16x32Q15(st->specSmooth, st->echoPow[b]));
    }
    powLocal = FLOAT_SQRT(powLocal);
    corrLocal = FLOAT_DIVU(corrLocal, powLocal);

    int32_t t = mul16x32Q15(st->betaEcho, ey);
    const int32_t tErr = mul16x32Q15(st->betaErr, eb);
    if (tErr < t)
        t = tErr;
    const apm_float alpha = FLOAT_DIV32(t, eb);
    const apm_float alpha1 = FLOAT_SUB(FLOAT_ONE, alpha);
    st->corrErrEcho = FLOAT_ADD(FLOAT_MULT(alpha1, st->corrErrEcho), FLOAT_MULT(alpha, corrLocal));
    st->powEcho = FLOAT_ADD(FLOAT_MULT(alpha1, st->powEcho), FLOAT_MULT(alpha, powLocal));
    if (FLOAT_LT(st->powEcho, FLOAT_ONE))
        st->powEcho = FLOAT_ONE;
    const apm_float minCorr = FLOAT_MULT(MIN_LEAK, st->powEcho);
    if (FLOAT_LT(st->corrErrEcho, minCorr))
        st->corrErrEcho = minCorr;
    if (FLOAT_GT(st->corrErrEcho, st->powEcho))
        st->corrErrEcho = st->powEcho;
    st->leakage = FLOAT_EXTRACT16(FLOAT_SHL(FLOAT_DIVU(st->corrErrEcho, st->powEcho), 14));
    st->leakage = st->leakage < 16384 ? spl_w16(st->leakage * 2) : (int16_t)32767;

    // Residual-to-error ratio.
    t = spl_add32(ex >> 13, spl_mul32(3, mul16x32Q15(st->leakage, ey)));
    const apm_float s =
        FLOAT_DIVU(FLOAT_MULT(PSEUDOFLOAT(cey), PSEUDOFLOAT(cey)), PSEUDOFLOAT(spl_add32(ey, 1)));
    if (FLOAT_GT(s, PSEUDOFLOAT(eb)))
        t = eb;
    else if (t < FLOAT_EXTRACT32(s))
        t = FLOAT_EXTRACT32(s);
    if (t > (eb >> 1))
        t = eb >> 1;
    const int16_t rer = FLOAT_EXTRACT16(FLOAT_SHL(FLOAT_DIV32(t, eb), 15));

    MMS_DtdStat(st, rer / 32768.0f, (float)ey, (float)en);
    st->dtdLevel = (int32_t)(st->dtdProb * 32768.0f);
    st->echoStatus = st->dtdProb;
    st->rerAverage = ((spl_w16(st->rerAverage) * 22938) >> 15) + ((rer * 9830) >> 15);

    if (!st->converged && st->startRateSum > m * 32768 && mul16x32Q15(983, ey) < mul16x32Q15(st->leakage, ey))
        st->converged = 1;

    if (st->converged)
    {
        for (int b = 0; b <= bins; b++)
        {
            int32_t r = mul16x32Q15(st->leakage, spl_shl32(st->echoPow[b], 3));
            const int32_t q = spl_add32(spl_shl32(st->errPow[b], 3), 1);
            if (r > (q >> 1))
                r = q >> 1;
            r = spl_add32(mul16x32Q15(22938, r), mul16x32Q15(9830, mul16x32Q15(rer, q)));
            st->binStep[b] =
                FLOAT_SHL(FLOAT_DIV32_FLOAT(r, FLOAT_MUL32U(q, spl_add32(st->farPowSmooth[b], 10))), 27);
        }
    }
    else
    {
        int16_t rate = 0;
        if (ex > ((spl_w16(n) * 1000) >> 6))
        {
            int32_t q = mul16x32Q15(8192, ex);
            if (q > (eb >> 2))
                q = eb >> 2;
            rate = FLOAT_EXTRACT16(FLOAT_SHL(FLOAT_DIV32(q, eb), 15));
        }
        for (int b = 0; b <= bins; b++)
            st->binStep[b] = FLOAT_SHL(FLOAT_DIV32(rate, spl_add32(st->farPowSmooth[b], 10)), 12);
        st->startRateSum = spl_add32(st->startRateSum, rate);
    }
}

void AexMdfProcess(AexState* st, const int16_t* near, const int16_t* far, int16_t* linear)
{
    const int N = st->frameSize;
    const int n2 = st->fftSize;
    const int M = st->numBlocks;
    int16_t* e = st->errBuf;
    int16_t* x = st->farWin;
    int16_t* d = st->nearIn;
    int16_t* y = st->echoBuf;

    // 1. Counters and step constants.
    st->frameCount++;
    const int16_t g1 = spl_w16(11469 / spl_w16(M));
    const int16_t g0 = spl_w16(32767 - g1);

    // 2. Levels.
    update_levels(st, near, far);

    // 3, 4. Pre-emphasis.
    for (int i = 0; i < N; i++)
    {
        int clipped;
        d[i] = pre_emphasis(near[i], &st->memNear, st->preEmph, &clipped);
        if (clipped && st->adaptHold == 0)
            st->adaptHold = 1;
    }
    for (int i = 0; i < N; i++)
    {
        int clipped;
        x[i] = x[i + N];
        x[i + N] = pre_emphasis(far[i], &st->memFar, st->preEmph, &clipped);
        if (clipped)
            st->adaptHold = M + 1;
    }

    // 5. Far-end spectrum into the ring.
    ring_advance(st);
    apm_fixfft(&st->fft, x, ring_slot(st, 0));
    int32_t ex = mdf_inner_prod(x + N, x + N, N);

    // 6. Foreground output.
    const AexKernels* kernels = st->kernels;
    const int16_t* slots[AEX_MAX_BLOCKS + 1];
    ring_slots(st, slots);
    kernels->spectral_mul_accum16(slots, st->fgWeights, M, n2, st->echoSpec);
    apm_fixifft(&st->fft, st->echoSpec, e);
    for (int i = 0; i < N; i++)
        e[i] = spl_w16(d[i] - e[i + N]);
    const int32_t ef = mdf_inner_prod(e, e, N);

    // 7. Echo-path delay from the weight energies.
    if (st->converged)
        st->delayIndex = adjust_prop(kernels, st->bgWeights, n2, M, st->blockWeights);

    // 8. Thresholds.
    const uint32_t T1 = st->driftCount >= 800 ? 100u : 50u;
    const uint32_t T2 = st->driftCount >= 800 ? 100u : 50u;
    const uint32_t T3 = st->driftCount >= 800 ? 100u : 10u;

    // 9. Gradient, with the error spectrum of the previous frame.
    if (st->adaptHold != 0)
        st->adaptHold--;
    else if ((uint32_t)st->nearEnergy > T3)
    {
        for (int j = M - 1; j >= 0; j--)
        {
            const apm_float p = FLOAT_SHL(PSEUDOFLOAT(st->blockWeights[j]), -15);
            kernels->weighted_spectral_mul_conj(st->binStep, p, ring_slot(st, j + 1), st->errSpec,
                                                st->bgWeights + j * n2, n2);
        }
    }

    // 10. Weight constraint on block 0 and one other block in rotation.
    constrain_block(st, st->bgWeights);
    constrain_block(st, st->bgWeights + ((st->frameCount % (M - 1)) + 1) * n2);

    // 11.
    memset(st->errPow, 0, sizeof(int32_t) * (N + 1));
    memset(st->echoPow, 0, sizeof(int32_t) * (N + 1));
    memset(st->farPow, 0, sizeof(int32_t) * (N + 1));

    // 12. Background output.
    kernels->spectral_mul_accum32(slots, st->bgWeights, M, n2, st->echoSpec);
    apm_fixifft(&st->fft, st->echoSpec, y);
    for (int i = 0; i < N; i++)
        e[i] = spl_w16(e[i + N] - y[i + N]);
    const int32_t ed = spl_add32(10, mdf_inner_prod(e, e, N));
    for (int i = 0; i < N; i++)
        e[i] = spl_w16(d[i] - y[i + N]);
    int32_t eb = mdf_inner_prod(e, e, N);

    // 13. Two-path test.
    const int32_t D = spl_sub32(ef, eb);
    st->diffShort = spl_add32(mul16x32Q15(19661, st->diffShort), mul16x32Q15(13107, D));
    st->diffLong = spl_add32(mul16x32Q15(27853, st->diffLong), mul16x32Q15(4915, D));
    st->varShort = FLOAT_ADD(FLOAT_MULT(VAR1_SMOOTH, st->varShort),
                             FLOAT_MUL32U(mul16x32Q15(13107, ef), mul16x32Q15(13107, ed)));
    st->varLong = FLOAT_ADD(FLOAT_MULT(VAR2_SMOOTH, st->varLong),
                            FLOAT_MUL32U(mul16x32Q15(4915, ef), mul16x32Q15(4915, ed)));
    if (is_update(D, ef, ed, st->diffShort, st->diffLong, st->varShort, st->varLong))
    {
        clear_two_path(st);
        for (int k = 0; k < M * n2; k++)
            st->fgWeights[k] = spl_w16(spl_add32(st->bgWeights[k], 32768) >> 16);
        // Cross-fade from the old foreground output to the new one.
        for (int i = 0; i < N; i++)
            e[i + N] =
                spl_w16(((st->anaWindow[i + N] * e[i + N]) >> 15) + ((st->anaWindow[i] * y[i + N]) >> 15));
    }
    else if (is_backtrack(D, ef, ed, st->diffShort, st->diffLong, st->varShort, st->varLong))
    {
        for (int k = 0; k < M * n2; k++)
            st->bgWeights[k] = spl_shl32(st->fgWeights[k], 16);
        for (int i = 0; i < N; i++)
        {
            y[i + N] = e[i + N];
            e[i] = spl_w16(d[i] - y[i + N]);
        }
        eb = ef;
        clear_two_path(st);
    }

    // 14. Output with de-emphasis; the echo estimate and error feed the drift estimator.
    int16_t estimate[AEX_MAX_FRAME];
    int16_t error[AEX_MAX_FRAME];
    for (int i = 0; i < N; i++)
    {
        int32_t t = d[i] - e[i + N];
        estimate[i] = e[i + N];
        error[i] = spl_w16(t);
        t += (st->preEmph * st->memOut + 16384) >> 15;
        if ((near[i] <= -32000 || near[i] >= 32000) && st->adaptHold == 0)
            st->adaptHold = 1;
        linear[i] = t < -32767 ? (int16_t)-32768 : (t > 32766 ? (int16_t)32767 : (int16_t)t);
        st->memOut = linear[i];
    }

    // 15. Error and echo spectra and the levels the other stages read.
    for (int i = 0; i < N; i++)
    {
        e[i + N] = e[i];
        e[i] = 0;
    }
    const int32_t cey = mdf_inner_prod(e + N, y + N, N);
    const int32_t ey = mdf_inner_prod(y + N, y + N, N);
    const int32_t en = mdf_inner_prod(d, d, N);
    apm_fixfft(&st->fft, e, st->errSpec);
    memset(y, 0, sizeof(int16_t) * N);
    apm_fixfft(&st->fft, y, st->echoSpec);
    power_spectrum_accum(st->errSpec, st->errPow, n2);
    power_spectrum_accum(st->echoSpec, st->echoPow, n2);
    const int16_t sqrtEn = apm_sqrt(en);
    const int16_t sqrtEy = apm_sqrt(ey);
    int32_t ratio = sqrtEn * 1024 / (sqrtEy + 1);
    if (ratio > 3072)
        ratio = 3072;
    st->nearToEcho =
        (int32_t)((uint32_t)spl_mul32(st->nearToEcho, 22938) >> 15) + ((spl_w16(ratio) * 9830) >> 15);
    st->echoLevel = ((spl_w16(st->echoLevel) * 22938) >> 15) + ((sqrtEy * 9830) >> 15);

    // 16. Clock drift.
    if (st->driftEnable == 1 && (uint32_t)st->nearEnergy > T1 &&
        ((uint32_t)st->echoLevel > T2 || ((uint32_t)st->farEnergy > 50 && st->driftCount < 800)))
    {
        if (st->driftCount < 500)
        {
            st->driftStep = 5e-8f;
            st->driftCount++;
        }
        else if (st->driftCount < 800)
        {
            st->driftStep = 3e-8f;
            st->driftCount++;
        }
        else
            st->driftStep = 2.5e-9f;
        MDF_ClockDetect(st, estimate, error);
    }

    // 17. Sanity check.
    if (ey < 0 || ex < 0 || eb < 0)
    {
        st->divergeCount += 50;
        memset(linear, 0, sizeof(int16_t) * N);
    }
    else if ((ef >> 2) > spl_add32(en, (spl_w16(n2) * 10000) >> 6))
        st->divergeCount++;
    else
        st->divergeCount = 0;
    if (st->divergeCount >= 50)
    {
        AexMdfReset(st);
        return;
    }

    // 18. Adaptation rate.
    update_rate(st, ex, ey, eb, cey, en, g0, g1);
}
