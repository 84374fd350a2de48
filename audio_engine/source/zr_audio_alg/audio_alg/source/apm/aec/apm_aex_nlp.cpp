// Non-linear stage of the echo canceller: per-bin suppression of the residual
// echo from the coherence of the near end with the linear output and with the
// delay-aligned far end, frequency-dependent overdrive, noise suppression and
// comfort noise. Built for 160-sample frames (320-point windows, 161 bins).
// Each call gives out the frame it took in, AEX_NLP_DELAY samples behind:
// the gains, computed from square-root Hann spectra of the latest 320
// samples, become a linear-phase filter of 2 AEX_NLP_DELAY + 1 taps that
// filters the signal itself, cross-faded from the last frame's filter; the
// comfort noise is synthesised apart, under a window of its own
// (apm_aex_nlp_tables.cpp). Applying the gains to a spectrum taken through an
// asymmetric low-delay window instead removed a steady near-end tone beside a
// steady far-end tone: that window's steep end leaks the far tone into the
// near tone's bins above the far spectrum's floor, and with the tones' phases
// in step from hop to hop (700 and 1000 Hz at a 10 ms hop) the near/far
// coherence there is 1; and gains narrower than the window's main lobe, given
// back through its synthesis window, modulated the tone at the hop rate.
// The far end's coherence counts in a bin only as far as the far end there
// could make the microphone's power at all (farShare), in the gains and in
// the start-up mute: a near tone beside a far tone passes from the start.
// How much echo the far end can make is learnt: the tightest near/far power
// ratio seen while the far end plays, with a margin, and the linear stage's
// own echo estimate (not while that stage has diverged). It is capped by
// what the far end is shown to bring back, the microphone's power coherent
// with it, at the delay estimate's lag or at any lag of the far ring where
// an echo path shows (so a real echo is taken from a call's first tenth of
// a second, before the linear stage has found its delay): the ratio is only
// learnt while the far end talks alone, and until then it stood at the
// loudest echo, so a near end talking beside the far end from a call's
// first words went 10 dB down to silence for up to a quarter of a second at
// a time. So without an echo path, or where the near end is far above its
// echo, the near end passes while the far end talks, from the first frame
// on. The suppression itself (overdrive included) applies to a bin only as
// far as the far end could account for it.
#include "apm_aex_kernels.h"
#include "apm_aex_stages.h"
#include "apm_aex_nlp_tables.h"

#include "signal_processing_library.h"
#include "spl_fixed_ops.h"

#include <math.h>
#include <string.h>

enum
{
    FRAME = 160,
    WIN = 320,
    BINS = 161,
    XFADE = AEX_NLP_XFADE,
    DELAY = AEX_NLP_DELAY,
    NOISE_START = WIN - FRAME - XFADE, // the first sample of a block that the comfort noise covers
    SIGNAL_START = WIN - FRAME - DELAY // the block sample that the frame out starts with
};

static const float SmoothedPSD_gCoh[2][2] = {{0.9f, 0.1f}, {0.93f, 0.07f}};
static const int32_t aex_nlp_calchNl_gCoh[2][2] = {{12, 18}, {6, 9}};
// The loudest echo a bin of the far end is taken to make at the microphone:
// 20 dB above the far end itself, a loudspeaker's echo far louder than the
// signal that drives it.
static const float kMaxEchoGain = 100.0f;
// The echo a bin may hold above the tightest near/far power ratio seen there
// (10 dB: the ratio of smoothed spectra dips below the path's gain from frame
// to frame), and above the linear stage's echo estimate (6 dB).
static const float kCouplingMargin = 10.0f;
static const float kEchoEstimateMargin = 4.0f;
// The echo a bin may hold above its power coherent with the far end (6 dB:
// the smoothed cross-spectrum lags an echo that starts or grows, and a
// reverberant tail longer than the window is only partly coherent with it).
static const float kCoherentMargin = 4.0f;
// The microphone's power coherent with the far end counts only above what
// two unrelated signals make by chance: a smoothed cross-spectrum of
// independent near and far frames has a mean square of the sum of their
// power products, each weighted by its smoothing weight squared (1/N of the
// near end for spectra smoothed over N frames' worth, all of it in the first
// frame after a far pause). Taken as echo, with its margin, that chance
// share alone stood for a quarter to a half of the near end's power while
// the far end talked without an echo path, and the call's start-up
// overdrive and mute turned it into 10-20 dB cuts of our words for 30-70
// ms. Counted above three times the chance (its spread is about its size:
// twice it still left a replayed call's word 11 dB down for 30 ms), a
// real echo path, coherent at 0.6-1, shows from the fourth frame of a far
// word on.
static const float kChanceCoherence = 3.0f;
// For kDelayMovedHold frames after the delay estimate moves to another lag,
// what an echo path had shown is held, falling 0.45 dB a frame: the smoothed
// cross-spectrum at the new lag takes a few tens of frames to form, and a
// steady far tone's echo showed at a tenth of its power meanwhile. Held at
// all times, it kept the chance coherence of a loud far frame for the next
// ones as well, and a both-talking call's word went 11 dB down for 30 ms.
static const float kCoherentHold = 0.9f;
static const int kDelayMovedHold = 30;
// A far bin counts as playing 30 dB above the spectra's floor; the learnt
// ratio follows a lower one within a few frames and rises by 0.2 dB a second
// otherwise, so a louder echo path is learnt again over tens of seconds (the
// linear stage's estimate covers it meanwhile).
static const float kFarBinActive = 15000.0f;
static const float kCouplingRise = 1.0005f;
// The share of a bin that must be echo for the whole suppression: a bin of
// which the far end could account for a quarter or more is suppressed fully.
static const uint32_t kShareForFullSuppression = 4;
// The noise suppressor's gains are widened by two bins before they become
// the gain filter, whose 129 taps smear gains over about two and a half bins:
// a narrow band of speech or a tone among bins at the suppressor's floor
// otherwise lost 5 dB.
static const int kNsGainSpread = 2;

// Spectra and gains of one frame, on the call's stack.
typedef struct
{
    AexSplitSpectrum d; // near end
    AexSplitSpectrum x; // far end, delay-aligned
    AexSplitSpectrum e; // linear output, then with the gains applied
    AexSplitSpectrum eCopy;
    AexSplitSpectrum cng; // the comfort noise, synthesised apart from e
    int16_t cohNE[BINS];
    int16_t cohNF[BINS];
    uint16_t farShare[BINS];   // how much of the near end's power the far end can account for, Q14
    float estimateShare[BINS]; // the linear stage's echo estimate this frame over the microphone's power
    uint16_t hNl[BINS];
    uint16_t provisional[BINS]; // the gain a path still being shown at a lag allows, Q14
    int16_t nsGain[BINS];
    uint32_t avgNE;
    uint32_t incohNF;
    uint16_t supp;
    uint16_t suppLow;
    // What the stage takes for echo this frame may be trusted: the near end
    // has not been shown to talk by itself, or a path has passed its trial.
    int echoTrusted;
    // The same, with the near end heard by itself at all (nearHeardSeen):
    // whether the linear stage's estimate before it has converged, and the
    // start-up's overdrive, may count as echo.
    int estimateTrusted;
} NlpFrame;

static void aex_nlp_calcFilterDelay(AexState* st)
{
    st->delayCheckCount++;
    if (st->delayCheckCount >= 10 * st->bandDiv)
        st->delayCheckCount = 0;
    if (st->delayCheckCount != 0 || st->converged)
        return;
    const int n = st->fftSize;
    uint32_t bound = 1;
    for (int j = 0; j < st->numBlocks; j++)
    {
        const int32_t sum = st->kernels->block_energy(st->bgWeights + j * n, n);
        uint32_t mag = sum < 0 ? 0u - (uint32_t)sum : (uint32_t)sum;
        if (mag > 0x7FFFFFFFu)
            mag = 0x7FFFFFFFu;
        if (mag > bound)
        {
            bound = mag;
            st->delayIndex = j;
        }
    }
}

static void aex_nlp_dataWindowedAndFFT(AexState* st, const int16_t* buf, int q, AexSplitSpectrum* out)
{
    int16_t w[WIN];
    int16_t p[WIN];
    for (int i = 0; i < FRAME; i++)
    {
        w[i] = spl_w16((spl_w16(spl_shl32(buf[i], q)) * sqrt_hanning_win[i]) >> 14);
        w[FRAME + i] = spl_w16((spl_w16(spl_shl32(buf[FRAME + i], q)) * sqrt_hanning_win[FRAME - i]) >> 14);
    }
    apm_fixfft(&st->fft, w, p);
    out->re[0] = p[0];
    out->im[0] = 0;
    out->re[FRAME] = p[WIN - 1];
    out->im[FRAME] = 0;
    for (int k = 1; k < FRAME; k++)
    {
        out->re[k] = p[2 * k - 1];
        out->im[k] = p[2 * k];
    }
}

// The microphone power coherent with the far end, per bin, at the far ring's
// lags where a real echo path shows: where that coherent power has been at
// least kLagShownShare of the microphone's over the band for kLagHoldFrames
// frames in a row, at the lag or next to it (a bulk delay between two frames
// of the ring shows at either from frame to frame, and the count started
// over at each change). A far end heard alone through a real path makes
// 0.6-0.9 at the path's lag from its first frame, whatever the delay
// estimate says yet. Without an echo path the share is the smoothed
// spectra's estimation noise, about 1/N for spectra smoothed over N frames'
// worth (all of it over the first frame, so it counts above that
// expectation), and the chance alignment of two voices: a near vowel at the
// far talker's pitch reaches 0.8 at the lag of the far end's own vowel for
// five frames, and two voices that start together match at their onsets,
// so one frame's share is not proof. A frame where the far end is quiet at
// a lag neither counts nor breaks the count there (a near voice alone beside
// the far end's pause matched the decaying spectra for twelve frames).
// A lag where the path has shown keeps it: its gain per bin goes on being
// learnt while the far end plays there, and the echo it predicts for the
// far frame at that lag counts from the next word's first frame (the count
// began afresh at each word, and the first 80 ms of each far word's echo
// passed through the whole first second). `predicted` gets that echo alone;
// 0 where no lag shows an echo.
static const float kLagShownShare = 0.6f;
static const int kLagHoldFrames = 8;
static const float kLagSmooth = 0.9f;
// A path newly shown at a lag is on trial until the far end has played there
// with the echo showing for kLagTrialFrames frames: two voices whose onsets
// happen to line up at a lag (the far end's first word a quarter second
// before ours) show there as coherent as an echo for a few frames, a path
// that returns nothing after. While on trial, the echo the path predicts from
// the far frame at its lag is held to the microphone's power in that frame:
// an echo path cannot return more than the microphone holds, and a path that
// predicts over kLagTrialOvershoot times that is taken for such a chance
// match and dropped, before it cuts the words beside the far end's next
// louder frames or our pauses.
static const int kLagTrialFrames = 15;
// A lag where the echo has shown for kLagBuildingFrames frames in a row but
// not yet for kLagHoldFrames may be a path: the share of the microphone
// coherent with the far end there is taken off, by 3 dB at most. A real
// echo's first 60-70 ms, which passed whole before its path was shown, go
// 3 dB down (the first half second of a fresh call's echo 2.5-3 dB further
// down), while two voices that match by chance for a few frames lose no
// more than 3 dB (6 dB made 20 ms dips of 14 dB beside a chance path's own).
static const int kLagBuildingFrames = 2;
static const float kLagBuildingFloor = 0.71f;
static const float kLagTrialOvershoot = 2.0f;
// A far frame plays at a lag 10 dB over the spectra's floor.
static const float kLagFarActive = 10.0f * 15.0f * (float)BINS;
// One lag's smoothed cross-spectrum (re, im) taken a frame further with the
// near frame's power dd and the far frame's xx at the lag, and the power
// coherent with the far end per bin (c), their sum over the band returned;
// and the squared cross-spectrum two unrelated signals would make by chance
// (chance). The chance follows the spectra's own history: where one loud
// frame stands for most of them (a word's onset after a pause), one frame is
// as coherent as it makes itself, and the stationary expectation (1/N of the
// near end for spectra smoothed over N frames) is far below that.
static float aex_nlp_lagCross(float a, float b, const float* __restrict dre, const float* __restrict dim,
                              const float* __restrict dd, const float* __restrict xr,
                              const float* __restrict xi, const float* __restrict xx,
                              const float* __restrict inv, float* __restrict re, float* __restrict im,
                              float* __restrict chance, float* __restrict c)
{
    for (int i = 0; i < BINS; i++)
    {
        re[i] = a * re[i] + b * (dre[i] * xr[i] + dim[i] * xi[i]);
        im[i] = a * im[i] + b * (dre[i] * xi[i] - dim[i] * xr[i]);
        chance[i] = a * a * chance[i] + b * b * (dd[i] * xx[i]);
        c[i] = (re[i] * re[i] + im[i] * im[i]) * inv[i];
    }
    // Four sums side by side rather than one chain of 161 additions.
    float part[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    for (int i = 0; i + 4 <= BINS; i += 4)
        for (int j = 0; j < 4; j++)
            part[j] += c[i + j];
    float sum = (part[0] + part[1]) + (part[2] + part[3]);
    for (int i = BINS / 4 * 4; i < BINS; i++)
        sum += c[i];
    return sum;
}

// The near end shown to talk by itself: for kNearAloneFrames frames in a
// row the microphone stood kNearAloneOverFloor above its floor, and its
// power coherent with the far end stayed under kNearAloneShare of it
// (beyond the smoothing's own estimation noise) at every lag of the far
// ring. A microphone that holds nothing but an echo is coherent with the
// far end at the path's lag whenever it stands above its floor (0.6-0.9);
// a near talker beside the far end comes to 0.2-0.6 at the best of 30 lags
// by chance, and more only where two voices' harmonics line up for a few
// frames.
static const int kNearAloneFrames = 5;
static const float kNearAloneOverFloor = 10.0f;
static const float kNearAloneShare = 0.4f;
// The floor follows the microphone's quietest frame at once and rises by
// 0.04 dB a frame; it is never taken below what a far frame counts as
// playing.
static const float kNearFloorRise = 1.01f;
// While the near end has been shown to talk by itself and no path has passed
// its trial, a bin loses 6 dB at most: two voices whose harmonics lined up
// for 80 ms came out as coherent with each other as an echo (0.9-0.97 at the
// delay estimate's lag, a path on trial at 0.99), and the stage's own
// suppression cut our words 14-16 dB there. A real echo path that appears
// after the near end has talked goes 6 dB down for the 80 ms it takes to
// show and the 150 ms of its trial, then whole.
static const uint16_t kUntrustedFloor = 8192;
static const float kNearFloorLeast = 15.0f * (float)BINS;
static void aex_nlp_nearAlone(AexState* st, float nearNow, float coherentShare, float noiseShare,
                              int farSilent)
{
    if (st->nearFloor <= 0.0f || nearNow < st->nearFloor)
        st->nearFloor = nearNow;
    else
        st->nearFloor *= kNearFloorRise;
    const float floor = st->nearFloor > kNearFloorLeast ? st->nearFloor : kNearFloorLeast;
    const float beyondChance = (coherentShare - noiseShare) / (1.0f - noiseShare + 1e-10f);
    if (nearNow > kNearAloneOverFloor * floor && beyondChance < kNearAloneShare)
    {
        if (++st->nearAloneFrames >= kNearAloneFrames)
            st->nearAloneSeen = 1;
    }
    else
        st->nearAloneFrames = 0;
    // A steady sound of ours (a tone, a held vowel, a hum) is its own floor
    // and never stands above it, so it is never shown to talk by itself
    // above; with the far end silent at every lag, nothing at the
    // microphone can be echo, and standing above the least floor is enough.
    if (farSilent && nearNow > kNearAloneOverFloor * kNearFloorLeast && beyondChance < kNearAloneShare)
    {
        if (++st->nearHeardFrames >= kNearAloneFrames)
            st->nearHeardSeen = 1;
    }
    else
        st->nearHeardFrames = 0;
}

// An echo path spread over several lags: a reverberant room returns the
// far end over several neighbouring lags of the far ring at once, so its
// echo may show at no single lag as kLagShownShare asks (0.3-0.5 of the
// microphone's power coherent at each of three to seven lags, rarely 0.6
// at one). Such a path shows where the shares beyond chance of one lag and
// the kSpreadHalf lags either side sum to kSpreadShare, one of them
// reaching kSpreadLeast, and that best lag stays within kSpreadDrift of
// the last frame's. Two voices matching by chance come as high for a few
// frames, but their best lag wanders as the phonemes change: 13 frames in
// a row at most on our recordings without an echo path, a real spread path
// 20-50 (15 frames let the double-talk sweep find cuts of our words, 18 do
// not). After kSpreadShowing frames in a row the power coherent over the
// kSpreadReach lags either side of the best is taken for echo (no more than
// kUntrustedFloor off while untrusted); after kSpreadFrames the path is
// trusted. Frames where the far end is quiet at every lag or the
// microphone stands below kSpreadOverFloor of its floor neither count nor
// break the count.
static const int kSpreadFrames = 18;
static const int kSpreadHalf = 1;
static const float kSpreadShare = 0.8f;
static const float kSpreadLeast = 0.3f;
static const int kSpreadDrift = 2;
static const float kSpreadOverFloor = 0.3f;
static const int kSpreadReach = 1;
static const int kSpreadShowing = 2;
static void aex_nlp_spreadShown(AexState* st, float nearNow, const float* coherentSums,
                                const uint8_t* farPlays, float nearSum, float noiseShare)
{
    const float floor = st->nearFloor > kNearFloorLeast ? st->nearFloor : kNearFloorLeast;
    float share[AEX_NLP_FAR_RING];
    int anyPlays = 0;
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
    {
        const float s = (coherentSums[k] / (nearSum + 1e-10f) - noiseShare) / (1.0f - noiseShare + 1e-10f);
        share[k] = farPlays[k] && s > 0.0f ? s : 0.0f;
        anyPlays |= farPlays[k];
    }
    if (!anyPlays || nearNow < kSpreadOverFloor * floor)
        return;
    float best = 0.0f, bestLeast = 0.0f;
    int bestLag = 0;
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
    {
        float sum = 0.0f, most = 0.0f;
        for (int j = k - kSpreadHalf; j <= k + kSpreadHalf; j++)
            if (j >= 0 && j < AEX_NLP_FAR_RING)
            {
                sum += share[j];
                most = share[j] > most ? share[j] : most;
            }
        if (sum > best)
        {
            best = sum;
            bestLeast = most;
            bestLag = k;
        }
    }
    if (best < kSpreadShare || bestLeast < kSpreadLeast)
    {
        st->spreadFrames = 0;
        return;
    }
    const int drift = bestLag > st->spreadLag ? bestLag - st->spreadLag : st->spreadLag - bestLag;
    if (st->spreadFrames > 0 && drift <= kSpreadDrift)
        st->spreadFrames++;
    else
        st->spreadFrames = 1;
    st->spreadLag = bestLag;
    if (st->spreadFrames >= kSpreadFrames)
        st->spreadPathShown = 1;
}

// An echo path shown by the linear stage: the microphone frame and the
// linear stage's echo estimate for it (the microphone less the linear
// output) in step, the share of the frame's power that follows the estimate
// (its squared correlation) at least kLinearShownShare for kLinearShownFrames
// frames in a row where the far end plays and the microphone stands
// kLinearOverFloor above its floor. Once the linear stage has found a real
// path, a far end heard by itself through it makes 0.5-0.95 from the first
// frames where its echo holds the microphone, in a pause between our words
// or after them, whatever the room's spread over lags (which keeps the
// coherence at any few lags of the far ring low for hundreds of
// milliseconds after our words end); two voices talking at once make 0-0.2
// (our speech holds the microphone, and the estimate follows only its echo),
// and a chance fit of the stage to our words lasts a few frames. Frames
// where the far end is quiet, or the microphone near its floor, neither
// count nor break the count.
static const float kLinearShownShare = 0.45f;
static const int kLinearShownFrames = 10;
// While that count builds, from its kLinearBuildingFrames-th frame, the
// microphone that goes out instead of the linear output loses what the
// estimate accounts for in each bin, kUntrustedFloor (6 dB) at most: where
// our words end into a far passage, the echo left by itself at the
// microphone went out whole for the 100 ms the path took to show (most of
// what was left of it after the first second). A chance fit of the stage to
// our words that runs as many frames (5-7 in recorded calls) takes no more
// off than anything else not yet trusted for echo.
static const int kLinearBuildingFrames = 3;
static const float kLinearOverFloor = 10.0f;
static const float kLinearFloorLeast = 160.0f * 100.0f;
static void aex_nlp_linearShown(AexState* st, const int16_t* near, const int16_t* lin)
{
    float dd = 0.0f, yy = 0.0f, dy = 0.0f;
    for (int i = 0; i < FRAME; i++)
    {
        const float d = (float)near[i];
        const float y = d - (float)lin[i];
        dd += d * d;
        yy += y * y;
        dy += d * y;
    }
    if (st->linearFitFloor <= 0.0f || dd < st->linearFitFloor)
        st->linearFitFloor = dd;
    else
        st->linearFitFloor *= kNearFloorRise;
    const float floor = st->linearFitFloor > kLinearFloorLeast ? st->linearFitFloor : kLinearFloorLeast;
    if (st->farEnergy <= 150 || dd < kLinearOverFloor * floor)
        return;
    const float share = dy > 0.0f ? dy * dy / (dd * yy + 1e-10f) : 0.0f;
    if (share < kLinearShownShare)
        st->linearFitFrames = 0;
    else if (++st->linearFitFrames >= kLinearShownFrames)
        st->linearPathShown = 1;
}

static void aex_nlp_lagCoherentPower(AexState* st, const NlpFrame* f, float a, float b, float* shown,
                                     float* predicted, float* building)
{
    const float sd = ldexpf(1.0f, -st->nearShift);
    float nearSum = 0.0f, nearNow = 0.0f;
    float dre[BINS], dim[BINS], dd[BINS];
    for (int i = 0; i < BINS; i++)
    {
        dre[i] = f->d.re[i] * sd;
        dim[i] = f->d.im[i] * sd;
        dd[i] = dre[i] * dre[i] + dim[i] * dim[i];
        st->lagPsdNear[i] = a * st->lagPsdNear[i] + b * dd[i];
        nearSum += st->lagPsdNear[i];
        nearNow += dd[i];
    }
    float show[BINS], pred[BINS], build[BINS];
    memset(show, 0, sizeof(show));
    memset(pred, 0, sizeof(pred));
    memset(build, 0, sizeof(build));
    // The far frame just put in the ring, as floats, once; and the far
    // power smoothed up to it. The far power smoothed at lag k now is the
    // one smoothed up to the frame k frames back, so it is kept by slot,
    // with its inverse.
    {
        const int slot = st->farRingPos == 0 ? AEX_NLP_FAR_RING - 1 : st->farRingPos - 1;
        const int before = slot == 0 ? AEX_NLP_FAR_RING - 1 : slot - 1;
        const AexSplitSpectrum* x = &st->farSpecRing[slot];
        const float sx = ldexpf(1.0f, -st->farShiftRing[slot]);
        float farSum = 0.0f;
        for (int i = 0; i < BINS; i++)
        {
            const float xr = x->re[i] * sx, xi = x->im[i] * sx;
            float xx = xr * xr + xi * xi;
            if (xx < 15.0f)
                xx = 15.0f;
            st->lagFarRe[slot][i] = xr;
            st->lagFarIm[slot][i] = xi;
            st->lagFarPow[slot][i] = xx;
            st->lagPsdFar[slot][i] = a * st->lagPsdFar[before][i] + b * xx;
            st->lagPsdFarInv[slot][i] = 1.0f / (st->lagPsdFar[slot][i] + 1e-10f);
            farSum += xx;
        }
        st->lagFarSum[slot] = farSum;
    }
    if (st->lagFrames < 1000)
        st->lagFrames++;
    // The frames the smoothing has taken in count as N = (1 - a^n)(1 + a) / ((1 - a)(1 + a^n)).
    const float an = powf(a, (float)st->lagFrames);
    const float noiseShare = (1.0f - a) * (1.0f + an) / ((1.0f - an) * (1.0f + a));
    const float gate = noiseShare + kLagShownShare * (1.0f - noiseShare);
    float noise[BINS];
    for (int i = 0; i < BINS; i++)
        noise[i] = noiseShare * st->lagPsdNear[i];
    uint8_t over[AEX_NLP_FAR_RING];
    uint8_t farPlays[AEX_NLP_FAR_RING];
    float coherentSums[AEX_NLP_FAR_RING];
    int slots[AEX_NLP_FAR_RING];
    float(*coherent)[BINS] = st->lagCoherent;
    float mostCoherent = 0.0f;
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
    {
        int slot = st->farRingPos - 1 - k;
        if (slot < 0)
            slot += AEX_NLP_FAR_RING;
        slots[k] = slot;
        const float* xr = st->lagFarRe[slot];
        const float* xi = st->lagFarIm[slot];
        const float* inv = st->lagPsdFarInv[slot];
        const float coherentSum =
            aex_nlp_lagCross(a, b, dre, dim, dd, xr, xi, st->lagFarPow[slot], inv, st->lagCrossRe[k],
                             st->lagCrossIm[k], st->lagChance[k], coherent[k]);
        coherentSums[k] = coherentSum;
        over[k] = coherentSum >= gate * nearSum;
        farPlays[k] = st->lagFarSum[slot] > kLagFarActive;
        mostCoherent = coherentSum > mostCoherent ? coherentSum : mostCoherent;
    }
    int farSilent = 1;
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
        farSilent = farSilent && !farPlays[k];
    aex_nlp_nearAlone(st, nearNow, mostCoherent / (nearSum + 1e-10f), noiseShare, farSilent);
    aex_nlp_spreadShown(st, nearNow, coherentSums, farPlays, nearSum, noiseShare);
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
    {
        const int near = over[k] || (k > 0 && over[k - 1]) || (k + 1 < AEX_NLP_FAR_RING && over[k + 1]);
        if (!farPlays[k])
            ;
        else if (!near)
            st->lagHeld[k] = 0;
        else if (st->lagHeld[k] < kLagHoldFrames)
            st->lagHeld[k]++;
        if (st->lagOnTrial[k] && farPlays[k])
        {
            const int shows = near || (k > 1 && over[k - 2]) || (k + 2 < AEX_NLP_FAR_RING && over[k + 2]);
            if (shows && ++st->lagTrialShown[k] >= kLagTrialFrames)
                st->lagOnTrial[k] = 0;
        }
        if (farPlays[k] && st->lagHeld[k] >= kLagBuildingFrames && st->lagHeld[k] < kLagHoldFrames &&
            !st->lagPath[k])
        {
            const float* c = coherent[k];
            for (int i = 0; i < BINS; i++)
            {
                const float e = (c[i] - noise[i]) / (st->lagPsdNear[i] + 1e-10f);
                build[i] = e > build[i] ? e : build[i];
            }
        }
        if (st->lagHeld[k] >= kLagHoldFrames)
        {
            for (int j = k - 1; j <= k + 1; j++)
                if (j >= 0 && j < AEX_NLP_FAR_RING && !st->lagPath[j])
                {
                    st->lagPath[j] = 1;
                    st->lagOnTrial[j] = 1;
                    st->lagTrialShown[j] = 0;
                }
            const float* c = coherent[k];
            for (int i = 0; i < BINS; i++)
                show[i] = c[i] > show[i] ? c[i] : show[i];
        }
        if (!st->lagPath[k])
            continue;
        float* gain = st->lagGain[k];
        const float* far = st->lagFarPow[slots[k]];
        // Less the smoothing's estimation noise, which a path that has gone
        // (or never was) leaves: times a far word's onset over the pause
        // before it, that noise alone would stand for the near end. While
        // the path is on trial, less what chance makes of the spectra as
        // they stand, if more: two voices that start together match at a
        // lag for the eight frames that show a path (0.9 of our words, in
        // the call's first half second), as do espeak-ng's one fricative
        // sample said at both ends 3-12 ms apart, and the start-up's mute
        // took 14-36 dB of our words for 50-90 ms on them; a real path is
        // as coherent as before once its first frames have passed.
        if (farPlays[k])
        {
            const float* c = coherent[k];
            const float* inv = st->lagPsdFarInv[slots[k]];
            float g[BINS];
            for (int i = 0; i < BINS; i++)
            {
                const float luck = st->lagChance[k][i] * inv[i];
                const float n = st->lagOnTrial[k] && luck > noise[i] ? luck : noise[i];
                float e = c[i] - n;
                e = e > 0.0f ? e : 0.0f;
                const float v = e * inv[i];
                g[i] = v < kMaxEchoGain ? v : kMaxEchoGain;
            }
            memcpy(gain, g, sizeof(g));
        }
        if (st->lagOnTrial[k])
        {
            float echoSum = 0.0f;
            for (int i = 0; i < BINS; i++)
                echoSum += gain[i] * far[i];
            if (echoSum > kLagTrialOvershoot * nearNow)
            {
                st->lagOnTrial[k] = 0;
                st->lagPath[k] = 0;
                st->lagHeld[k] = 0;
                continue;
            }
        }
        for (int i = 0; i < BINS; i++)
        {
            const float echo = gain[i] * far[i];
            pred[i] = echo > pred[i] ? echo : pred[i];
            show[i] = echo > show[i] ? echo : show[i];
        }
    }
    // A path spread over lags: what it brings back is the power coherent
    // with the far end summed over the lags it spreads over. Only once the
    // near end has been heard by itself (before that the stage takes what
    // is coherent at any lag anyway) and while no single-lag path has
    // passed its trial (that one's prediction holds; the sum beside it took
    // our words 10 dB down in double talk).
    int lagTrusted = 0;
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
        lagTrusted |= st->lagPath[k] && !st->lagOnTrial[k];
    if (st->nearAloneSeen && !lagTrusted && (st->spreadPathShown || st->spreadFrames >= kSpreadShowing))
        for (int i = 0; i < BINS; i++)
        {
            float sum = 0.0f;
            for (int k = st->spreadLag - kSpreadReach; k <= st->spreadLag + kSpreadReach; k++)
                if (k >= 0 && k < AEX_NLP_FAR_RING && farPlays[k])
                {
                    const float e = coherent[k][i] - noise[i];
                    sum += e > 0.0f ? e : 0.0f;
                }
            show[i] = sum > show[i] ? sum : show[i];
            pred[i] = sum > pred[i] ? sum : pred[i];
        }
    memcpy(shown, show, sizeof(show));
    memcpy(predicted, pred, sizeof(pred));
    memcpy(building, build, sizeof(build));
}

// Whether an echo path has passed its trial at some lag of the far ring.
static int aex_nlp_pathPassed(const AexState* st)
{
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
        if (st->lagPath[k] && !st->lagOnTrial[k])
            return 1;
    return 0;
}

static void aex_nlp_calcFreqCoher(AexState* st, NlpFrame* f)
{
    const float a = SmoothedPSD_gCoh[st->bandDiv - 1][0];
    const float b = SmoothedPSD_gCoh[st->bandDiv - 1][1];
    const float se = ldexpf(1.0f, -st->errShift);
    const float sd = ldexpf(1.0f, -st->nearShift);
    const float sx = ldexpf(1.0f, -st->farShift);
    float sdSum = 0.0f, seSum = 0.0f;
    float nearNow[BINS], farNow[BINS];
    for (int i = 0; i < BINS; i++)
    {
        const float dr = f->d.re[i] * sd, di = f->d.im[i] * sd;
        const float er = f->e.re[i] * se, ei = f->e.im[i] * se;
        const float xr = f->x.re[i] * sx, xi = f->x.im[i] * sx;
        float xx = xr * xr + xi * xi;
        if (xx < 15.0f)
            xx = 15.0f;
        st->psdNear[i] = a * st->psdNear[i] + b * (dr * dr + di * di);
        st->psdErr[i] = a * st->psdErr[i] + b * (er * er + ei * ei);
        st->psdEcho[i] = a * st->psdEcho[i] + b * ((dr - er) * (dr - er) + (di - ei) * (di - ei));
        nearNow[i] = dr * dr + di * di;
        f->estimateShare[i] = ((dr - er) * (dr - er) + (di - ei) * (di - ei)) / (nearNow[i] + 1e-10f);
        farNow[i] = xx;
        st->psdFar[i] = a * st->psdFar[i] + b * xx;
        st->crossNearErr[i].re = a * st->crossNearErr[i].re + b * (dr * er + di * ei);
        st->crossNearErr[i].im = a * st->crossNearErr[i].im + b * (dr * ei - di * er);
        st->crossNearFar[i].re = a * st->crossNearFar[i].re + b * (dr * xr + di * xi);
        st->crossNearFar[i].im = a * st->crossNearFar[i].im + b * (dr * xi - di * xr);
        st->chanceNearFar[i] = a * a * st->chanceNearFar[i] + b * b * (nearNow[i] * xx);
        sdSum += st->psdNear[i];
        seSum += st->psdErr[i];
    }
    // The linear stage made things worse: pass the microphone through
    // instead, and take nothing it estimates for echo.
    if (st->divergeState == 0)
    {
        if (seSum > sdSum)
            st->divergeState = 1;
    }
    else if (1.05f * seSum < sdSum)
        st->divergeState = 0;
    const float estimateMargin = st->divergeState ? 0.0f : kEchoEstimateMargin;
    float lagShown[BINS], lagPredicted[BINS], lagBuilding[BINS];
    aex_nlp_lagCoherentPower(st, f, kLagSmooth, 1.0f - kLagSmooth, lagShown, lagPredicted, lagBuilding);
    // Beside a near end heard by itself, a linear stage that has not
    // converged shows no echo by its estimate alone: adapting at its
    // start-up rate while the far end talks, it fits a steady sound of ours
    // to the far end's by chance (7 dB of our 1 kHz tone off in 40 ms), and
    // that estimate, counted as echo shown, cut the tone 10-40 dB for 40-190
    // ms as a far passage began. What follows the far end (the coherent
    // power at the delay estimate's lag or at a path's) still counts. A path
    // spread over lags (spreadPathShown) does not lift this: beside our
    // steady tone the far end's speech showed as one by chance.
    // Nor, before it has converged, where no lag of the far ring has shown
    // an echo path at all: beside our words from a call's first frames, the
    // stage's chance fit to them stood for a third to nine tenths of them
    // while nothing at the microphone followed the far end at any lag, and
    // the start-up's mute and overdrive made that 14-22 dB cuts for 40-50
    // ms. A real echo shows at its lag from a far word's eighth frame, or,
    // spread over many lags in a reverberant room, in the stage's own
    // estimate following the microphone (linearPathShown).
    const int pathPassed = aex_nlp_pathPassed(st) || st->linearPathShown;
    f->estimateTrusted = (!st->nearAloneSeen && !st->nearHeardSeen) || pathPassed;
    int pathShown = st->linearPathShown;
    for (int k = 0; k < AEX_NLP_FAR_RING; k++)
        pathShown |= st->lagPath[k];
    const float shownEstimateMargin =
        (f->estimateTrusted && pathShown) || st->converged ? estimateMargin : 0.0f;
    for (int i = 0; i < BINS; i++)
    {
        const AexComplexF ne = st->crossNearErr[i];
        const AexComplexF nf = st->crossNearFar[i];
        const float cne = (ne.re * ne.re + ne.im * ne.im) / (st->psdNear[i] * st->psdErr[i] + 1e-10f);
        const float cnf = (nf.re * nf.re + nf.im * nf.im) / (st->psdFar[i] * st->psdNear[i] + 1e-10f);
        f->cohNE[i] = spl_w16((int32_t)(cne * 16384.0f));
        f->cohNF[i] = spl_w16((int32_t)(cnf * 16384.0f));
        // A near-end bin far louder than any echo of the far end's is not
        // echo, whatever its coherence with the far end: a far tone's faint
        // leakage into a near tone's bins keeps their phases in step hop by
        // hop (700 and 1000 Hz at a 10 ms hop), so that coherence is high.
        // The echo the far end can make here: the learnt near/far ratio
        // (or the linear stage's estimate, if larger), at most kMaxEchoGain;
        // against the microphone's power now or smoothed, whichever is
        // larger, so a near end that starts passes at once.
        if (st->farEnergy > 150 && st->psdFar[i] > kFarBinActive)
        {
            const float r = st->psdNear[i] / st->psdFar[i];
            if (r < st->echoCoupling[i])
                st->echoCoupling[i] = 0.8f * st->echoCoupling[i] + 0.2f * r;
            else if (st->echoCoupling[i] < kMaxEchoGain)
                st->echoCoupling[i] *= kCouplingRise;
        }
        const float farPow = st->psdFar[i] > farNow[i] ? st->psdFar[i] : farNow[i];
        const float nearPow = st->psdNear[i] > nearNow[i] ? st->psdNear[i] : nearNow[i];
        float echo = kCouplingMargin * st->echoCoupling[i] * farPow;
        if (echo < estimateMargin * st->psdEcho[i])
            echo = estimateMargin * st->psdEcho[i];
        if (echo > kMaxEchoGain * farPow)
            echo = kMaxEchoGain * farPow;
        // What a path shown at a lag of its own brings back now, wherever
        // the delay estimate points.
        if (echo < kCoherentMargin * lagPredicted[i])
            echo = kCoherentMargin * lagPredicted[i];
        // And no more than the far end is shown to bring back: the part of
        // the microphone's power that follows the far end (|Sdx|^2 / Sxx,
        // the power through a linear echo path, whatever the near end says
        // beside it), or the linear stage's estimate, each with its margin.
        // Without an echo path that part is the cross-spectrum's estimation
        // noise, which is taken off (kChanceCoherence), so the near end
        // passes while the far end talks, from the first frame on; what is
        // left is held while the delay estimate has just moved
        // (kCoherentHold).
        float coherent = (nf.re * nf.re + nf.im * nf.im - kChanceCoherence * st->chanceNearFar[i]) /
                         (st->psdFar[i] + 1e-10f);
        if (coherent < 0.0f)
            coherent = 0.0f;
        st->coherentHeld[i] *= kCoherentHold;
        if (st->coherentHeld[i] < coherent)
            st->coherentHeld[i] = coherent;
        if (st->delayMovedFrames > 0)
            coherent = st->coherentHeld[i];
        if (coherent < lagShown[i])
            coherent = lagShown[i];
        float shown = kCoherentMargin * coherent;
        if (shown < shownEstimateMargin * st->psdEcho[i])
            shown = shownEstimateMargin * st->psdEcho[i];
        if (echo > shown)
            echo = shown;
        const float share = echo / (nearPow + 1e-10f);
        const float p = lagBuilding[i];
        const float kept = p < 1.0f ? sqrtf(1.0f - p) : 0.0f;
        f->provisional[i] = (uint16_t)((kept > kLagBuildingFloor ? kept : kLagBuildingFloor) * 16384.0f);
        f->farShare[i] = share >= 1.0f ? 16384 : (uint16_t)(share * 16384.0f);
    }

    if (st->divergeState == 1)
    {
        f->e = f->d;
        st->errShift = st->nearShift;
    }
    if (seSum > 20.0f * sdSum && st->nearEnergy >= 10)
        memset(st->bgWeights, 0, sizeof(int32_t) * st->numBlocks * st->fftSize);

    const int prefStart = 4 / st->bandDiv;
    const int prefLen = 24 / st->bandDiv;
    uint32_t sumNE = 0, sumNF = 0;
    for (int i = prefStart; i < prefStart + prefLen; i++)
    {
        sumNE += (uint32_t)(uint16_t)f->cohNE[i];
        sumNF += (uint32_t)(uint16_t)f->cohNF[i];
    }
    f->avgNE = sumNE / (uint32_t)prefLen;
    f->incohNF = 16384u - sumNF / (uint32_t)prefLen;

    // Once the near end has been shown to talk by itself, what the stage
    // takes for echo may be the two voices matching by chance (the linear
    // stage adapting to it, the coherence at the delay estimate's lag or a
    // path on trial at a lag of its own): until a path has passed its trial,
    // the start-up's overdrive and mute wait, and the stage takes no more
    // than kUntrustedFloor off.
    f->echoTrusted = !st->nearAloneSeen || st->spreadPathShown || st->linearPathShown;
    for (int k = 0; k < AEX_NLP_FAR_RING && !f->echoTrusted; k++)
        if (st->lagPath[k] && !st->lagOnTrial[k])
            f->echoTrusted = 1;
}

static void aex_nlp_quickSort(uint16_t* v, int n)
{
    for (int i = 0; i < n; i++)
        for (int j = i + 1; j < n; j++)
            if (v[j] < v[i])
            {
                const uint16_t t = v[i];
                v[i] = v[j];
                v[j] = t;
            }
}

static void aex_nlp_calchNl(AexState* st, NlpFrame* f)
{
    const int prefStart = 4 / st->bandDiv;
    const int prefLen = 24 / st->bandDiv;
    if (f->incohNF < 12288 && f->incohNF < st->xdAvgMin)
        st->xdAvgMin = (uint16_t)f->incohNF;
    if (f->avgNE > 16056 && f->incohNF > 14746)
        st->nearOnlyState = 1;
    else if (f->avgNE < 15565 || f->incohNF < 13107)
        st->nearOnlyState = 0;

    int orderStatistic = 0;
    if (st->xdAvgMin == 16384)
    {
        st->echoState = 0;
        st->overDrive = 512;
        orderStatistic = !st->nearOnlyState;
    }
    else if (st->nearOnlyState)
        st->echoState = 0;
    else
    {
        st->echoState = 1;
        orderStatistic = 1;
    }
    if (orderStatistic)
    {
        for (int i = 0; i < BINS; i++)
        {
            const uint16_t ne = (uint16_t)f->cohNE[i];
            const uint16_t nf =
                (uint16_t)(16384 - (((uint32_t)(uint16_t)f->cohNF[i] * f->farShare[i]) >> 14));
            f->hNl[i] = ne < nf ? ne : nf;
        }
        uint16_t sorted[24];
        memcpy(sorted, f->hNl + prefStart, sizeof(uint16_t) * prefLen);
        aex_nlp_quickSort(sorted, prefLen);
        f->supp = sorted[aex_nlp_calchNl_gCoh[st->bandDiv - 1][1]];
        f->suppLow = sorted[aex_nlp_calchNl_gCoh[st->bandDiv - 1][0]];
    }
    else
    {
        for (int i = 0; i < BINS; i++)
            f->hNl[i] = (uint16_t)f->cohNE[i];
        f->supp = f->suppLow = (uint16_t)f->avgNE;
    }

    if (f->suppLow < 9830 && f->suppLow < st->suppLocalMin)
    {
        st->suppLocalMin = st->suppMin = f->suppLow;
        st->newMinFlag = 1;
        st->newMinCount = 0;
    }
    st->suppLocalMin = st->suppLocalMin > 16376 ? 16384 : (uint16_t)(st->suppLocalMin + 7);
    st->xdAvgMin = st->xdAvgMin > 16367 ? 16384 : (uint16_t)(st->xdAvgMin + 16);
    if (st->newMinFlag == 1)
    {
        st->newMinCount++;
        if (st->newMinCount == 2)
        {
            st->newMinFlag = st->newMinCount = 0;
            const int32_t od = -6029312 / (log_table_hnl[st->suppMin / 32] + 1);
            st->overDrive = (uint16_t)(od > 512 ? od : 512);
        }
    }
    if (st->overDrive < st->overDriveSmooth)
        st->overDriveSmooth = (uint16_t)(((st->overDriveSmooth * 253u) >> 8) + ((st->overDrive * 3u) >> 8));
    else
        st->overDriveSmooth = (uint16_t)(((st->overDriveSmooth * 230u) >> 8) + ((st->overDrive * 26u) >> 8));
}

static inline int32_t gain_pow(uint16_t h, uint32_t exponentQ15)
{
    return (int32_t)(powf(h / 16384.0f, exponentQ15 / 32768.0f) * 16384.0f);
}

static inline uint32_t spectrum_power(const AexSplitSpectrum* s, int shift)
{
    uint32_t sum = 0;
    for (int i = 0; i < BINS; i++)
    {
        sum += ((uint32_t)(s->re[i] * s->re[i]) + (uint32_t)(s->im[i] * s->im[i])) >> (2 * shift);
        if (sum > 0xFFFFFFu)
            sum = 0xFFFFFFu;
    }
    return sum;
}

static void aex_nlp_overdriveAndSuppress(AexState* st, NlpFrame* f)
{
    st->altApplied = 0;
    const uint32_t t = (uint32_t)st->midBandWeight * (uint16_t)(st->overDriveSmooth - 256);
    uint32_t od = ((st->midBandOd * 230u) >> 8) + (((((t * 26u) >> 16) + 256u) * 26u) >> 8);
    st->midBandOd = (uint16_t)(od < 256 ? 256 : od);
    st->midBandDtd = (uint16_t)st->dtdLevel;
    const int lowEnd = 5 * st->bandDiv;
    const int highStart = 40 * st->bandDiv;

    AexSplitSpectrum alt;
    uint16_t altGain[BINS];
    uint32_t sumSup = 0;
    for (int i = 0; i < BINS; i++)
    {
        if (f->hNl[i] > f->supp)
        {
            // Towards the typical suppression, as far as the bin may be echo.
            const uint32_t w = ((uint32_t)weightCurve_16k[i] * f->farShare[i]) >> 14;
            f->hNl[i] = (uint16_t)((w * f->supp + (32768u - w) * f->hNl[i]) >> 15);
        }
        uint16_t c = (uint16_t)overDriveCurve_16k[i];
        if (i > highStart && st->dtdLevel > 328 && st->farEnergy > 40)
            c = (uint16_t)(c * 3u);
        const uint32_t p = (st->overDriveSmooth * (uint32_t)c) >> 6;
        int32_t g = gain_pow(f->hNl[i], p);
        int32_t a;
        if (st->startupFrames < 300 || i > highStart)
            a = g;
        else if (i <= lowEnd)
            a = f->hNl[i];
        else
        {
            const uint32_t q =
                (((st->midBandOd * (uint32_t)c) >> 10) - 2048u) * st->midBandDtd / 2048u + 32768u;
            a = gain_pow(f->hNl[i], q);
        }
        // Suppressed only as far as the far end could account for the bin.
        uint32_t share = f->farShare[i] * kShareForFullSuppression;
        if (share > 16384)
            share = 16384;
        g = 16384 - (int32_t)(((uint32_t)(16384 - g) * share) >> 14);
        a = 16384 - (int32_t)(((uint32_t)(16384 - a) * share) >> 14);
        altGain[i] = (uint16_t)a;
        alt.re[i] = spl_w16((a * f->e.re[i]) >> 14);
        alt.im[i] = spl_w16(-((a * f->e.im[i]) >> 14));
        f->hNl[i] = (uint16_t)g;
        f->e.re[i] = spl_w16((f->e.re[i] * g) >> 14);
        f->e.im[i] = spl_w16(-((f->e.im[i] * g) >> 14));
        sumSup +=
            ((uint32_t)(f->e.re[i] * f->e.re[i]) + (uint32_t)(f->e.im[i] * f->e.im[i])) >> (2 * st->errShift);
        if (sumSup > 0xFFFFFFu)
            sumSup = 0xFFFFFFu;
    }
    if (sumSup >= st->supPowSmooth)
        st->supPowSmooth = st->supPowSmooth * 230u / 256u + sumSup * 26u / 256u;
    else
        st->supPowSmooth = st->supPowSmooth * 179u / 256u + sumSup * 77u / 256u;

    if (st->satHold > 0)
    {
        st->satHold--;
        return;
    }
    const int useAlt = st->supPowSmooth > 280 || st->rerAverage < 14746;
    const uint32_t sumAlt = spectrum_power(useAlt ? &alt : &f->e, st->errShift);
    if (sumAlt < st->altPowSmooth)
        st->altPowSmooth = (st->altPowSmooth + sumAlt) >> 1;
    else
        st->altPowSmooth = ((st->altPowSmooth * 230u) >> 8) + ((sumAlt * 26u) >> 8);
    if (st->altPowSmooth > 2000)
    {
        if (st->startupFrames >= 300)
        {
            f->e = alt;
            memcpy(f->hNl, altGain, sizeof(altGain));
        }
        st->altApplied = 1;
    }
}

static void aex_nlp_noiseSuppress(AexState* st, NlpFrame* f, int shift)
{
    aex_ns_current_gains(&st->ns, f->nsGain);
    if (st->nearDeviation > 10)
    {
        int16_t p[WIN];
        p[0] = f->eCopy.re[0];
        for (int k = 1; k < FRAME; k++)
        {
            p[2 * k - 1] = f->eCopy.re[k];
            p[2 * k] = f->eCopy.im[k];
        }
        p[WIN - 1] = f->eCopy.re[FRAME];
        // A block the suppressor skips (all zero) keeps the current gains set above.
        aex_ns_process(&st->ns, st->nlpErrBuf, p, shift, f->nsGain);
    }
    for (int i = 0; i < BINS; i++)
    {
        f->e.re[i] = spl_w16((f->e.re[i] * f->nsGain[i]) >> 14);
        f->e.im[i] = spl_w16((f->e.im[i] * f->nsGain[i]) >> 14);
    }
}

// The gains e got (suppression and noise suppression) as the taps h[0 ..
// DELAY] of a zero-phase filter, h[-m] = h[m]: the inverse transform of the
// real gains, cut to +-DELAY samples. Gains of 1 give h = 1, 0, ... A window
// on the cut would smooth the gains over more bins: under double talk it
// lowered the near-end talker by up to 1.6 dB more.
static void aex_nlp_gainFilter(const NlpFrame* f, float* h)
{
    float g[BINS];
    for (int k = 0; k < BINS; k++)
    {
        int16_t ns = f->nsGain[k];
        for (int j = k - kNsGainSpread; j <= k + kNsGainSpread; j++)
            if (j >= 0 && j < BINS && f->nsGain[j] > ns)
                ns = f->nsGain[j];
        g[k] = (float)(((int32_t)f->hNl[k] * ns) >> 14) * (1.0f / 16384.0f);
    }
    // cos(2 pi k m / WIN) by its recurrence over k, all taps m at once.
    double step2[DELAY + 1], c0[DELAY + 1], c1[DELAY + 1], acc[DELAY + 1];
    for (int m = 0; m <= DELAY; m++)
    {
        const double step = cos(2.0 * M_PI * m / (double)WIN);
        step2[m] = 2.0 * step;
        c0[m] = 1.0;
        c1[m] = step;
        acc[m] = g[0] + ((m & 1) ? -g[FRAME] : g[FRAME]);
    }
    for (int k = 1; k < FRAME; k++)
    {
        const double g2 = 2.0 * g[k];
        for (int m = 0; m <= DELAY; m++)
        {
            acc[m] += g2 * c1[m];
            const double c2 = step2[m] * c1[m] - c0[m];
            c0[m] = c1[m];
            c1[m] = c2;
        }
    }
    for (int m = 0; m <= DELAY; m++)
        h[m] = (float)(acc[m] / (double)WIN);
}

// x * w / 256 in 32-bit unsigned arithmetic, pre-shifting large values.
static inline uint32_t weight256(uint32_t x, uint32_t w)
{
    return x < 65536 ? (x * w) >> 8 : (x >> 8) * w;
}

static void aex_nlp_comfortNoiseEst(AexState* st, const NlpFrame* f, int enable, int shift)
{
    if (!enable)
        return;
    const int s = 15 - shift;
    for (int i = 0; i < BINS; i++)
    {
        const int32_t vr = (f->eCopy.re[i] * f->nsGain[i]) >> 14;
        const int32_t vi = (f->eCopy.im[i] * f->nsGain[i]) >> 14;
        const uint32_t m = (uint32_t)(uint16_t)apm_sqrt(spl_add32(vr * vr, vi * vi)) << s;
        st->cngPowSmooth[i] = weight256(st->cngPowSmooth[i], 241) + weight256(m, 15);
    }
    if (st->cngFrames > 50)
    {
        for (int i = 0; i < BINS; i++)
        {
            if (st->cngPowSmooth[i] < st->cngMinTrack[i])
                st->cngMinTrack[i] =
                    ((st->cngMinTrack[i] * 416u) >> 12) + st->cngPowSmooth[i] * 3681u / 4096u;
            else
                st->cngMinTrack[i] = (st->cngMinTrack[i] * 4098u) >> 12;
        }
    }
    if (st->cngFrames < 500 * st->bandDiv)
    {
        st->cngFrames++;
        for (int i = 0; i < BINS; i++)
        {
            if (st->cngInitEst[i] < st->cngMinTrack[i])
                st->cngInitEst[i] = ((st->cngInitEst[i] * 16368u) >> 14) + ((st->cngMinTrack[i] * 16u) >> 14);
            else
                st->cngInitEst[i] = st->cngMinTrack[i];
        }
        st->cngSource = st->cngInitEst;
    }
    else
        st->cngSource = st->cngMinTrack;
    for (int i = 0; i < BINS; i++)
    {
        uint32_t level = st->cngSource[i] >> s;
        if (level > 32767)
        {
            level = 32767;
            st->cngSource[i] = 32767u << s;
        }
        st->cngLevel[i] = (int32_t)level;
    }
}

static void aex_nlp_comfortNoiseInsert(AexState* st, NlpFrame* f)
{
    int16_t r[FRAME];
    Spl_RandUArray(r, FRAME, &st->cngSeed);
    for (int k = 0; k < BINS; k++)
    {
        int16_t nr = 0, ni = 0;
        if (k > 0)
        {
            const int p = (r[k - 1] * 359) >> 15;
            nr = spl_w16((spl_w16(st->cngLevel[k]) * kCosTable[p]) >> 13);
            ni = k == FRAME ? 0 : spl_w16((spl_w16(-st->cngLevel[k]) * kSinTable[p]) >> 13);
        }
        int32_t rest = (1 << 28) - (int32_t)f->hNl[k] * f->hNl[k];
        const int16_t c = apm_sqrt(rest > 0 ? rest : 0);
        f->cng.re[k] = spl_w16((nr * c) >> 14);
        f->cng.im[k] = spl_w16((ni * c) >> 14);
    }
}

// The 320 samples of a split spectrum (in the stage's conjugated form).
static void aex_nlp_inverse(AexState* st, const AexSplitSpectrum* s, int16_t* t)
{
    int16_t p[WIN];
    p[0] = s->re[0];
    for (int k = 1; k < FRAME; k++)
    {
        p[2 * k - 1] = s->re[k];
        p[2 * k] = spl_w16(-s->im[k]);
    }
    p[WIN - 1] = s->re[FRAME];
    apm_fixifft(&st->fft, p, t);
}

// The zero-phase filter h[-DELAY .. DELAY] at the sample x points to.
static inline float aex_nlp_filterAt(const float* h, const int16_t* x)
{
    float v = h[0] * x[0];
    for (int m = 1; m <= DELAY; m++)
        v += h[m] * (float)(x[-m] + x[m]);
    return v;
}

// The frame out: block samples SIGNAL_START .. WIN - DELAY - 1 of the signal
// filtered with the gain filter (it needs the DELAY samples after each one),
// cross-faded over the first XFADE from the last frame's filter to this
// one's (which is centred on the frame's start); and
// the comfort noise, whose blocks overlap by XFADE samples (their tail is
// kept in overlapBuf, scaled by 2^15 rather than by this block's 2^errShift,
// so the next block can use its own shift) under a window that keeps its
// power level across the overlap.
static void aex_nlp_synthesisOut(AexState* st, const NlpFrame* f, const int16_t* signal, const float* taps,
                                 int16_t* out)
{
    int16_t n[WIN];
    aex_nlp_inverse(st, &f->cng, n);
    // The frame through this frame's filter, tap by tap over the frame.
    const int16_t* x = signal + SIGNAL_START;
    float filtered[FRAME];
    for (int i = 0; i < FRAME; i++)
        filtered[i] = taps[0] * x[i];
    for (int m = 1; m <= DELAY; m++)
        for (int i = 0; i < FRAME; i++)
            filtered[i] += taps[m] * (float)(x[i - m] + x[i + m]);
    const int s = 15 - st->errShift > 0 ? 15 - st->errShift : 0;
    for (int i = 0; i < FRAME + XFADE; i++)
    {
        const int j = NOISE_START + i;
        const int16_t wn = i < XFADE    ? lowDelayNoiseFadeIn[i]
                           : i <= FRAME ? 16384
                                        : lowDelayNoiseFadeIn[FRAME + XFADE - i];
        int32_t y = (n[j] * wn) >> 14;
        if (i < XFADE)
            y += st->overlapBuf[i] >> s;
        if (i >= FRAME)
        {
            // The noise stays below 2^16, so 2^15 times the tail fits 32 bits.
            const int32_t tail = y > 65535 ? 65535 : (y < -65535 ? -65535 : y);
            st->overlapBuf[i - FRAME] = spl_shl32(tail, s);
            continue;
        }
        float v = filtered[i];
        if (i < XFADE)
        {
            const float a = (float)(i + 1) / (float)XFADE;
            v = a * v + (1.0f - a) * aex_nlp_filterAt(st->nlpTaps, x + i);
        }
        v += (float)(y >> st->errShift);
        out[i] = spl_sat16((int32_t)lrintf(v > 40000.0f ? 40000.0f : (v < -40000.0f ? -40000.0f : v)));
    }
    memcpy(st->nlpTaps, taps, sizeof(st->nlpTaps));
}

void AexNonLinearProcess(AexState* st, const int16_t* near, const int16_t* far, const int16_t* lin,
                         int16_t* out)
{
    NlpFrame f;
    memset(&f, 0, sizeof(f));
    aex_nlp_linearShown(st, near, lin);

    // 1, 2. Append the frame and take the block shifts of the three windows.
    memcpy(st->nlpNearBuf + FRAME, near, sizeof(int16_t) * FRAME);
    memcpy(st->nlpFarBuf + FRAME, far, sizeof(int16_t) * FRAME);
    memcpy(st->nlpErrBuf + FRAME, lin, sizeof(int16_t) * FRAME);
    st->nearShift = Spl_NormW16(Spl_MaxAbsValueW16(st->nlpNearBuf, WIN));
    st->farShift = Spl_NormW16(Spl_MaxAbsValueW16(st->nlpFarBuf, WIN));
    st->errShift = Spl_NormW16(Spl_MaxAbsValueW16(st->nlpErrBuf, WIN));

    // 3, 4. Delay estimate and the delay-aligned far spectrum.
    aex_nlp_calcFilterDelay(st);
    aex_nlp_dataWindowedAndFFT(st, st->nlpFarBuf, st->farShift, &st->farSpecRing[st->farRingPos]);
    st->farShiftRing[st->farRingPos] = st->farShift;
    int slot = st->farRingPos - st->delayIndex;
    if (slot < 0)
        slot += AEX_NLP_FAR_RING;
    f.x = st->farSpecRing[slot];
    if (st->delayIndex != st->nlpDelayIndex)
        st->delayMovedFrames = kDelayMovedHold;
    else if (st->delayMovedFrames > 0)
        st->delayMovedFrames--;
    st->nlpDelayIndex = st->delayIndex;
    st->farShift = st->farShiftRing[slot];
    st->farRingPos = st->farRingPos == AEX_NLP_FAR_RING - 1 ? 0 : st->farRingPos + 1;

    // 5, 6.
    for (int i = 0; i < FRAME; i++)
        if (near[i] > 32000 || near[i] < -32000)
            st->satHold = 5;
    aex_nlp_dataWindowedAndFFT(st, st->nlpNearBuf, st->nearShift, &f.d);
    aex_nlp_dataWindowedAndFFT(st, st->nlpErrBuf, st->errShift, &f.e);

    // 7, 8. Coherence; the copy of e keeps its exponent.
    aex_nlp_calcFreqCoher(st, &f);
    // What goes out: the linear output, or the microphone where the linear
    // stage diverged, or where no echo path is trusted yet while the linear
    // stage has not converged. Once we have been heard talking by
    // ourselves, a linear stage that adapts while the far end starts to
    // talk into our words fits our speech to the far end's by chance and
    // takes up to 6 dB of it off, which the coherence of the microphone with
    // that output then turned into 10-15 dB cuts of our word for 30-40 ms;
    // what a real path, once trusted, brings back is removed as before.
    // The same once the start-up mute is over where our steady sound was
    // heard by itself (estimateTrusted): the linear stage's chance fit to
    // the far end's speech took our 1 kHz tone 16 dB down for 30-40 ms as a
    // far passage began, in its own output. During the mute it waits: a
    // far tone's echo beside our tone is taken off by the mute and the
    // linear output then.
    const int chanceFit =
        (!f.echoTrusted || (!f.estimateTrusted && st->startupMuteFrames >= 100)) && !st->converged;
    if (chanceFit && st->divergeState == 0)
    {
        f.e = f.d;
        st->errShift = st->nearShift;
    }
    const int16_t* signal = st->divergeState == 1 || chanceFit ? st->nlpNearBuf : st->nlpErrBuf;
    f.eCopy = f.e;
    const int copyShift = st->errShift;

    // 9. Activity.
    const int farActive = st->farEnergy > 150;
    if (st->nearDeviation < 10)
        st->nearActiveCount = 0;
    else if (st->nearActiveCount < 50)
        st->nearActiveCount++;
    const int cngEnable = !(st->nearDeviation < 10 || st->nearActiveCount < 50);

    // 10. Start-up overdrive.
    if (st->startupFrames < 300)
    {
        st->suppLocalMin = 0;
        st->xdAvgMin = 0;
        st->overDrive = st->overDriveSmooth = f.estimateTrusted ? 3840 : 512;
        if (farActive)
            st->startupFrames++;
        // The start-up's overdrive ends with it: from here on only a
        // suppression minimum that the echo makes sets it. Left in place, it
        // held the near end's bins at the start-up's 7.5-fold exponent for
        // as long as no new minimum came (the minimum's tracker climbs from
        // 0 after the start-up, and a bin capped by what the far end is
        // shown to bring back rarely goes under it): a quiet word of the
        // near end beside a real echo path went 30 dB down.
        if (st->startupFrames == 300)
            st->overDrive = 512;
    }

    // 11, 12. Gains and the start-up mute.
    aex_nlp_calchNl(st, &f);
    if (st->nearDeviation > 10 && st->nearEnergy > 10 && st->startupMuteFrames < 100 &&
        (farActive || (st->echoState == 1 && st->altApplied == 0)))
    {
        // Until the linear stage has learnt the echo path, what could be
        // echo is muted; bins the far end cannot account for pass.
        for (int i = 0; i < BINS && f.echoTrusted; i++)
            f.hNl[i] = (uint16_t)(((uint32_t)f.hNl[i] * (16384u - f.farShare[i])) >> 14);
        if (farActive)
            st->startupMuteFrames++;
    }

    // 13-17.
    aex_nlp_overdriveAndSuppress(st, &f);
    // What a path still being shown at a lag may take.
    for (int i = 0; i < BINS; i++)
        if (f.hNl[i] > f.provisional[i])
            f.hNl[i] = f.provisional[i];
    // What is not yet trusted for echo takes 6 dB at most.
    for (int i = 0; i < BINS && !f.echoTrusted; i++)
        if (f.hNl[i] < kUntrustedFloor)
            f.hNl[i] = kUntrustedFloor;
    // What the linear stage's estimate accounts for while its path builds.
    if (!f.echoTrusted && signal == st->nlpNearBuf && st->linearFitFrames >= kLinearBuildingFrames)
        for (int i = 0; i < BINS; i++)
        {
            const float kept = 1.0f - f.estimateShare[i];
            const uint16_t g =
                kept > kUntrustedFloor / 16384.0f ? (uint16_t)(kept * 16384.0f) : kUntrustedFloor;
            if (f.hNl[i] > g)
                f.hNl[i] = g;
        }
    aex_nlp_noiseSuppress(st, &f, copyShift);
    float taps[DELAY + 1];
    aex_nlp_gainFilter(&f, taps);
    aex_nlp_comfortNoiseEst(st, &f, cngEnable, copyShift);
    aex_nlp_comfortNoiseInsert(st, &f);
    aex_nlp_synthesisOut(st, &f, signal, taps, out);

    // 18.
    memcpy(st->nlpNearBuf, st->nlpNearBuf + FRAME, sizeof(int16_t) * FRAME);
    memcpy(st->nlpFarBuf, st->nlpFarBuf + FRAME, sizeof(int16_t) * FRAME);
    memcpy(st->nlpErrBuf, st->nlpErrBuf + FRAME, sizeof(int16_t) * FRAME);
}
