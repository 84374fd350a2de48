// Echo canceller interface: initialisation, the per-frame entry point, reset,
// the far-end delay line and the clock-drift resampler.
#include "apm_aex_stages.h"

#include "apm_aex_kernels.h"

#include "spl_fixed_ops.h"

#include <string.h>

#include <new>

static void init_block_weights(AexState* st)
{
    const int m = st->numBlocks;
    int16_t* w = st->blockWeights;
    w[0] = 22938;
    const int32_t decay = apm_exp(spl_w16(-(4915 / m)));
    for (int j = 1; j < m; j++)
        w[j] = spl_w16((w[j - 1] * (decay >> 1)) >> 15);
    int32_t sum = 0;
    for (int j = 0; j < m; j++)
        sum += w[j];
    for (int j = 0; j < m; j++)
        w[j] = spl_w16(w[j] * 26214 / sum);
}

static void init_nonlinear(AexState* st)
{
    st->cngSeed = 777;
    for (int b = 0; b < AEX_NLP_BINS; b++)
    {
        st->cngMinTrack[b] = 8192;
        st->psdFar[b] = 1.0f;
        st->echoCoupling[b] = 100.0f;
        for (int k = 0; k < AEX_NLP_FAR_RING; k++)
            st->lagPsdFar[k][b] = 1.0f;
    }
    st->cngSource = st->cngInitEst;
    st->suppLocalMin = 16384;
    st->xdAvgMin = 16384;
    st->overDrive = 512;
    st->suppMin = 16384;
    st->overDriveSmooth = 512;
    st->bandDiv = st->frameSize == 80 ? 1 : 2;
    st->midBandWeight = 512;
    st->midBandOd = 512;
}

int Apm_AexCheckConfig(int frameSize, int tailLength, int sampleRate)
{
    // The non-linear stage, the clock-drift detector and the noise suppressor
    // work on 160-sample frames at 16 kHz; the linear stage's buffers hold
    // AEX_MAX_BLOCKS blocks of a frame, and it needs two at least.
    if (frameSize != AEX_FRAME)
        return AEX_ERR_FRAME_SIZE;
    if (tailLength <= (AEX_MIN_BLOCKS - 1) * AEX_FRAME || tailLength > AEX_MAX_BLOCKS * AEX_FRAME)
        return AEX_ERR_TAIL_LENGTH;
    if (sampleRate != AEX_SAMPLE_RATE)
        return AEX_ERR_SAMPLE_RATE;
    return AEX_OK;
}

int Apm_AexInit(AexState* st, int frameSize, int tailLength, int sampleRate, int driftEnable, float nsLevel)
{
    memset(st, 0, sizeof(*st));
    const int check = Apm_AexCheckConfig(frameSize, tailLength, sampleRate);
    if (check != AEX_OK)
    {
        // Not ready: only the length of the frames to pass through is kept.
        st->frameSize = frameSize > 0 ? frameSize : 0;
        return check;
    }
    // 1. Dimensions.
    const int n = frameSize;
    st->frameSize = n;
    st->fftSize = 2 * n;
    st->numBlocks = (tailLength + n - 1) / n;
    st->sampleRate = sampleRate;
    st->tailLength = tailLength;
    st->nsLevel = nsLevel;
    st->kernels = aex_kernels_best();
    // 2. Smoothing constants.
    const int16_t rate = spl_w16(sampleRate);
    st->specSmooth = spl_w16(n * 32768 / rate);
    st->betaEcho = spl_w16(n * 65536 / rate);
    st->betaErr = spl_w16(n * 16384 / rate);
    // 3. Transform and noise suppressor.
    apm_fixfft_init(&st->fft, 2 * n);
    aex_ns_init(&st->ns, sampleRate, (int16_t)(int32_t)(nsLevel * 32768.0f));
    // 5. Analysis window (Hann, offset 16383).
    for (int j = 0; j < n; j++)
    {
        const int16_t w = spl_w16(16383 - 2 * apm_cos(spl_w16(2 * j * 25736 / (2 * n))));
        st->anaWindow[j] = w;
        st->anaWindow[2 * n - 1 - j] = w;
    }
    // 6-9.
    for (int b = 0; b <= n; b++)
        st->binStep[b] = FLOAT_ONE;
    init_block_weights(st);
    st->preEmph = 29491;
    st->corrErrEcho = FLOAT_ONE;
    st->powEcho = FLOAT_ONE;
    st->varShort = st->varLong = FLOAT_ZERO;
    // 10. Non-linear stage.
    init_nonlinear(st);
    // 11. Clock drift.
    st->skewRatio = 0.99997;
    st->driftReg = 0.2f;
    st->driftStep = 2.5e-9f;
    st->driftEnable = driftEnable;
    // 12. Delay line.
    AEC_Delay_Buf_Init(&st->delayBuf, n);
    st->ready = 1;
    return AEX_OK;
}

void Apm_AexDeInit(AexState* st)
{
    aex_ns_deinit(&st->ns);
    apm_fixfft_destroy(&st->fft);
    memset(st, 0, sizeof(*st));
}

namespace
{

// The state a reset keeps (Apm_AexReset).
struct Kept
{
    AexNsInst ns;
    int32_t cngFrames;
    uint32_t cngSeed;
    uint32_t cngPowSmooth[AEX_NLP_BINS], cngMinTrack[AEX_NLP_BINS], cngInitEst[AEX_NLP_BINS];
    int32_t cngLevel[AEX_NLP_BINS];
    int16_t nlpFarBuf[AEX_NLP_WIN], nlpNearBuf[AEX_NLP_WIN], nlpErrBuf[AEX_NLP_WIN];
    int32_t overlapBuf[AEX_NLP_XFADE];
    float nlpTaps[AEX_NLP_DELAY + 1];
    int32_t nearAloneFrames, nearAloneSeen;
    float nearFloor;
    int32_t nearHeardFrames, nearHeardSeen;
};

// One member of the kept state, into the copy (back false) or back into the state.
template <class T> void carry(T& inState, T& kept, bool back)
{
    if (back)
        memcpy(&inState, &kept, sizeof(T));
    else
        memcpy(&kept, &inState, sizeof(T));
}

// cngSource is not kept: each frame chooses it afresh from cngFrames.
void transfer(AexState* st, Kept* k, bool back)
{
    carry(st->ns, k->ns, back);
    carry(st->cngFrames, k->cngFrames, back);
    carry(st->cngSeed, k->cngSeed, back);
    carry(st->cngPowSmooth, k->cngPowSmooth, back);
    carry(st->cngMinTrack, k->cngMinTrack, back);
    carry(st->cngInitEst, k->cngInitEst, back);
    carry(st->cngLevel, k->cngLevel, back);
    carry(st->nlpFarBuf, k->nlpFarBuf, back);
    carry(st->nlpNearBuf, k->nlpNearBuf, back);
    carry(st->nlpErrBuf, k->nlpErrBuf, back);
    carry(st->overlapBuf, k->overlapBuf, back);
    carry(st->nlpTaps, k->nlpTaps, back);
    carry(st->nearAloneFrames, k->nearAloneFrames, back);
    carry(st->nearAloneSeen, k->nearAloneSeen, back);
    carry(st->nearFloor, k->nearFloor, back);
    carry(st->nearHeardFrames, k->nearHeardFrames, back);
    carry(st->nearHeardSeen, k->nearHeardSeen, back);
}

} // namespace

int Apm_AexReset(AexState* st)
{
    const int frameSize = st->frameSize;
    const int tailLength = st->tailLength;
    const int sampleRate = st->sampleRate;
    const int driftEnable = st->driftEnable;
    const float nsLevel = st->nsLevel;
    const int32_t farDelaySet = st->farDelaySet;
    if (!st->ready)
        return AEX_ERR_NOT_READY;
    // The echo path is learnt again; what the room and our own voice taught
    // the canceller stays: the noise suppressor's noise estimate, the
    // comfort noise's level, the last frames the output is made of, and
    // whether we have been heard talking by ourselves (so a path must again
    // pass its trial before it is trusted for echo). The
    // echo front end resets as the far end starts to talk after a silence,
    // most often while we talk: a suppressor started afresh took our
    // speech of its first frames for the room's noise and cut the onset of
    // our next words, an output built from emptied buffers stepped, and a
    // canceller that forgot we had talked alone took two voices matching by
    // chance in the far end's first frames for echo.
    Kept* kept = new (std::nothrow) Kept;
    if (kept)
        transfer(st, kept, false);
    Apm_AexDeInit(st);
    const int rv = Apm_AexInit(st, frameSize, tailLength, sampleRate, driftEnable, nsLevel);
    st->farDelaySet = farDelaySet;
    if (kept && rv == AEX_OK)
        transfer(st, kept, true);
    delete kept;
    return rv;
}

int Apm_AexProcess(AexState* st, const int16_t* near, int16_t* far, int16_t* out)
{
    if (!st->ready)
    {
        // A zeroed state has no dimensions to run the stages with.
        if (out != near)
            memmove(out, near, sizeof(int16_t) * (size_t)st->frameSize);
        return AEX_ERR_NOT_READY;
    }
    int16_t nearCopy[AEX_MAX_FRAME];
    int16_t linear[AEX_MAX_FRAME];
    // out may be the near buffer: keep the microphone frame for both stages.
    memcpy(nearCopy, near, sizeof(int16_t) * st->frameSize);
    AEC_Delay_Buf_Put_Data(&st->delayBuf, far);
    AEC_Delay_Buf_Get_Data(&st->delayBuf, far, 10 * st->farDelaySet);
    AexMdfProcess(st, nearCopy, far, linear);
    AexNonLinearProcess(st, nearCopy, far, linear, out);
    return AEX_OK;
}

void Apm_AexSkewResample(AexState* st, const int16_t* in, int n, int16_t* out, int* outCount)
{
    if (n <= 0 || n >= AEX_SKEW_HISTORY)
    {
        *outCount = 0;
        return;
    }
    if (!st->ready)
    {
        // No drift ratio to follow (a zeroed one would never advance).
        memmove(out, in, sizeof(int16_t) * (size_t)n);
        *outCount = n;
        return;
    }
    int16_t* h = st->skewHistory;
    memcpy(h + 1, in, sizeof(int16_t) * n);
    const float r = (float)st->skewRatio;
    const float p0 = st->skewPhase;
    int k = 0;
    for (;; k++)
    {
        const float pos = r * (float)k + p0;
        const int i = (int)pos;
        if (i >= n)
            break;
        float v = (float)h[i] + (pos - (float)i) * (float)(h[i + 1] - h[i]);
        if (v > 32767.0f)
            v = 32767.0f;
        if (v < -32768.0f)
            v = -32768.0f;
        out[k] = (int16_t)v;
    }
    *outCount = k;
    st->skewPhase = (float)k * r - (float)n + p0;
    h[0] = in[n - 1];
}

int32_t Apm_AexGetDelay(const AexState* st)
{
    return st->delayIndex;
}

void Apm_AexGetNearToEcho(const AexState* st, int32_t* value)
{
    *value = st->nearToEcho;
}

void Apm_AexGetFarEng(const AexState* st, int32_t* value)
{
    *value = st->farEnergy;
}

int32_t Apm_AexSetFarDelay(void* st, int32_t delay)
{
    if (st != NULL)
        static_cast<AexState*>(st)->farDelaySet = delay;
    return delay;
}

void AEC_Delay_Buf_Init(AecDelayBuf* buf, int frameLen)
{
    memset(buf, 0, sizeof(*buf));
    buf->frameLen = frameLen;
}

void AEC_Delay_Buf_Put_Data(AecDelayBuf* buf, const int16_t* samples)
{
    for (int i = 0; i < buf->frameLen; i++)
    {
        buf->data[buf->writePos] = samples[i];
        buf->writePos = buf->writePos + 1 == AEX_DELAY_LEN ? 0 : buf->writePos + 1;
    }
}

void AEC_Delay_Buf_Get_Data(AecDelayBuf* buf, int16_t* samples, int delayMs)
{
    const int32_t newDelay = delayMs * buf->frameLen / 10;
    buf->readPos += buf->delaySamples - newDelay;
    while (buf->readPos < 0)
        buf->readPos += AEX_DELAY_LEN;
    while (buf->readPos >= AEX_DELAY_LEN)
        buf->readPos -= AEX_DELAY_LEN;
    buf->delaySamples = newDelay;
    for (int i = 0; i < buf->frameLen; i++)
    {
        samples[i] = buf->data[buf->readPos];
        buf->readPos = buf->readPos + 1 == AEX_DELAY_LEN ? 0 : buf->readPos + 1;
    }
}
