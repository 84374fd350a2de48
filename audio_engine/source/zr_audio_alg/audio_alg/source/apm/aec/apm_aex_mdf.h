// Echo canceller: instance state and flat interface (the stages behind it are
// declared in apm_aex_stages.h, private to the library). A linear stage (two-path
// multidelay block frequency-domain adaptive filter) and a non-linear stage
// (coherence-based residual-echo suppression, noise suppression, comfort
// noise) run once per 10 ms frame of 160 samples at 16 kHz, behind a far-end
// delay line and a resampler that follows the clock drift between capture and
// playback. The instance lives in memory the caller provides.
//
// That is the only configuration served: Apm_AexInit refuses any other frame
// size or sample rate, and a tail that needs fewer than two or more than
// AEX_MAX_BLOCKS frame-sized blocks, with one of the codes below. A refused
// instance is not ready: it never runs the stages, Apm_AexProcess passes its
// frames through unchanged and Apm_AexSkewResample its far end.
#pragma once

#include "apm_aex_fftwrap.h"
#include "apm_aex_math.h"
#include "apm_aex_ns_link.h"

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum
{
    AEX_FRAME = 160,
    AEX_SAMPLE_RATE = 16000,
    AEX_MIN_BLOCKS = 2, // the weight constraint rotates over blocks 1 .. M - 1
    AEX_MAX_FRAME = 160,
    AEX_MAX_FFT = 320,
    AEX_MAX_BINS = AEX_MAX_FRAME + 1,
    AEX_MAX_WEIGHTS = 9600,     // M * 2N
    AEX_MAX_RING = 9920,        // (M + 1) * 2N
    AEX_MAX_BLOCKS = 30,
    AEX_DELAY_LEN = 9600,       // 600 ms of far end at 16 kHz
    AEX_SKEW_HISTORY = 640,
    AEX_NLP_BINS = 161,
    AEX_NLP_WIN = 320,
    AEX_NLP_FAR_RING = 30
};

// The non-linear stage's output lags its input by AEX_NLP_DELAY samples (4
// ms), the half-length of the filter that applies its gains; one frame's
// filter cross-fades into the next's, and the comfort noise's blocks
// overlap, over AEX_NLP_XFADE samples.
enum
{
    AEX_NLP_DELAY = 64,
    AEX_NLP_XFADE = 32
};

// Results of Apm_AexCheckConfig, Apm_AexInit, Apm_AexReset and Apm_AexProcess.
enum
{
    AEX_OK = 0,
    AEX_ERR_FRAME_SIZE = -1,  // a frame size other than AEX_FRAME
    AEX_ERR_TAIL_LENGTH = -2, // a tail outside (AEX_FRAME, AEX_FRAME * AEX_MAX_BLOCKS] samples
    AEX_ERR_SAMPLE_RATE = -3, // a sample rate other than AEX_SAMPLE_RATE
    AEX_ERR_NOT_READY = -4    // an instance whose initialisation was refused, or none was done
};

typedef struct
{
    int32_t writePos;
    int32_t readPos;
    int32_t delaySamples;
    int32_t frameLen;
    int16_t data[AEX_DELAY_LEN];
} AecDelayBuf;

typedef struct
{
    float re;
    float im;
} AexComplexF;

// A spectrum split into 161 real parts followed by 161 imaginary parts.
typedef struct
{
    int16_t re[AEX_NLP_BINS];
    int16_t im[AEX_NLP_BINS];
} AexSplitSpectrum;

typedef struct AexState
{
    // Dimensions and counters.
    int32_t frameSize;
    int32_t fftSize;
    int32_t numBlocks;
    int32_t frameCount;
    int32_t converged;
    int32_t adaptHold;
    int32_t divergeCount;
    int32_t sampleRate;
    int32_t startRateSum;
    int16_t specSmooth;
    int16_t betaEcho;
    int16_t betaErr;
    int16_t leakage;

    // Time and spectrum buffers.
    int16_t errBuf[AEX_MAX_FFT];
    int16_t farWin[AEX_MAX_FFT];
    int16_t farRing[AEX_MAX_RING];
    int16_t nearIn[AEX_MAX_FRAME];
    int16_t echoBuf[AEX_MAX_FFT];
    int16_t echoSpec[AEX_MAX_FFT];
    int16_t errSpec[AEX_MAX_FFT];

    // Filters: background weights are scaled by 2^16 relative to the foreground.
    int32_t bgWeights[AEX_MAX_WEIGHTS];
    int32_t ringHead;
    int16_t fgWeights[AEX_MAX_WEIGHTS];

    // Two-path statistics.
    int32_t diffShort;
    int32_t diffLong;
    apm_float varShort;
    apm_float varLong;

    // Spectral statistics.
    int32_t farPowSmooth[AEX_MAX_BINS];
    apm_float binStep[AEX_MAX_BINS];
    int16_t scratchA[AEX_MAX_FFT];
    int16_t scratchB[AEX_MAX_FFT];
    int32_t errPow[AEX_MAX_BINS];
    int32_t echoPow[AEX_MAX_BINS];
    int32_t farPow[AEX_MAX_BINS];
    int32_t errPowSmooth[AEX_MAX_BINS];
    int32_t echoPowSmooth[AEX_MAX_BINS];

    // Leakage statistics.
    apm_float corrErrEcho;
    apm_float powEcho;
    int16_t anaWindow[AEX_MAX_FFT];
    int16_t blockWeights[AEX_MAX_BLOCKS];

    apm_fft_table fft;

    // Pre-emphasis.
    int16_t memFar;
    int16_t memNear;
    int16_t memOut;
    int16_t preEmph;

    // Activity statistics.
    uint32_t nearDeviation;
    float dtdEchoRatio;
    float dtdRer;
    float dtdProb;

    // Non-linear stage.
    int32_t nearShift;
    int32_t farShift;
    int32_t errShift;
    int32_t delayCheckCount;
    int16_t nlpFarBuf[AEX_NLP_WIN];
    int16_t nlpNearBuf[AEX_NLP_WIN];
    int16_t nlpErrBuf[AEX_NLP_WIN];
    int32_t cngFrames;
    uint32_t cngSeed;
    uint32_t cngPowSmooth[AEX_NLP_BINS];
    uint32_t cngMinTrack[AEX_NLP_BINS];
    uint32_t cngInitEst[AEX_NLP_BINS];
    uint32_t* cngSource;
    int32_t cngLevel[AEX_NLP_BINS];
    AexComplexF crossNearErr[AEX_NLP_BINS];
    AexComplexF crossNearFar[AEX_NLP_BINS];
    // What |crossNearFar|^2 comes to by chance, with no echo path: the near
    // and far powers' product, smoothed with the square of the smoothing's
    // weights.
    float chanceNearFar[AEX_NLP_BINS];
    // The microphone's power coherent with the far end above that chance,
    // held with a decay.
    float coherentHeld[AEX_NLP_BINS];
    int32_t nlpDelayIndex;    // the delay estimate's lag the far spectrum was last taken at
    int32_t delayMovedFrames; // frames left of the hold after it moved
    AexSplitSpectrum farSpecRing[AEX_NLP_FAR_RING];
    int32_t farShiftRing[AEX_NLP_FAR_RING];
    float psdFar[AEX_NLP_BINS];
    float psdNear[AEX_NLP_BINS];
    float psdErr[AEX_NLP_BINS];
    float psdEcho[AEX_NLP_BINS];      // the linear stage's echo estimate (near minus its output), smoothed
    float echoCoupling[AEX_NLP_BINS]; // the tightest near/far power ratio seen with the far end active
    // The microphone's cross-spectrum with the far end at each lag of the
    // far ring (0 the latest frame), and the far end's power, smoothed: a
    // real echo path shows at its lag before the linear stage has found it.
    float lagCrossRe[AEX_NLP_FAR_RING][AEX_NLP_BINS];
    float lagCrossIm[AEX_NLP_FAR_RING][AEX_NLP_BINS];
    float lagPsdFar[AEX_NLP_FAR_RING][AEX_NLP_BINS]; // by slot of the far ring, smoothed up to its frame
    float lagPsdFarInv[AEX_NLP_FAR_RING][AEX_NLP_BINS];
    float lagPsdNear[AEX_NLP_BINS];
    int32_t lagFrames;                 // frames the lag spectra have taken in, up to 1000
    // The near end shown to talk by itself: frames in a row where the
    // microphone was well above its floor and coherent with the far end at
    // no lag of the far ring, and whether that has run long enough; the
    // microphone's power floor.
    int32_t nearAloneFrames;
    int32_t nearAloneSeen;
    float nearFloor;
    // The near end heard by itself at all: frames in a row where the far end
    // was silent at every lag of the far ring and the microphone well above
    // the least floor (a steady sound of ours included), and whether that has
    // run long enough.
    int32_t nearHeardFrames;
    int32_t nearHeardSeen;
    // An echo path spread over several lags (a reverberant room): frames in
    // a row it has shown around one lag, that lag, and whether it has shown
    // long enough to be trusted.
    int32_t spreadFrames;
    int32_t spreadLag;
    int32_t spreadPathShown;
    int32_t lagHeld[AEX_NLP_FAR_RING]; // frames in a row a lag has shown an echo, up to the hold
    // The lags where an echo path has shown, and its power gain per bin there
    // (|Sdx|^2 / Sxx^2), learnt while the far end plays at that lag and kept
    // through its pauses: the echo of the far end's next word is known from
    // its first frame.
    float lagGain[AEX_NLP_FAR_RING][AEX_NLP_BINS];
    uint8_t lagPath[AEX_NLP_FAR_RING];
    // A path newly shown is on trial until the far end has played at its lag
    // with the echo showing there for long enough: the frames it has so shown.
    int32_t lagTrialShown[AEX_NLP_FAR_RING];
    uint8_t lagOnTrial[AEX_NLP_FAR_RING];
    float lagCoherent[AEX_NLP_FAR_RING][AEX_NLP_BINS]; // this frame's, at each lag
    // The far ring's spectra as floats, their power (floored) and its sum, by ring slot.
    float lagFarRe[AEX_NLP_FAR_RING][AEX_NLP_BINS];
    float lagFarIm[AEX_NLP_FAR_RING][AEX_NLP_BINS];
    float lagFarPow[AEX_NLP_FAR_RING][AEX_NLP_BINS];
    float lagFarSum[AEX_NLP_FAR_RING];
    uint16_t suppLocalMin;
    uint16_t xdAvgMin;
    uint16_t overDrive;
    uint16_t suppMin;
    int32_t newMinFlag;
    int32_t newMinCount;
    uint16_t overDriveSmooth;
    int32_t overlapBuf[AEX_NLP_XFADE]; // the comfort noise's last block's tail, to cross-fade with the next
    float nlpTaps[AEX_NLP_DELAY + 1];  // the last frame's gain filter, h[0 .. AEX_NLP_DELAY]

    int16_t nearOnlyState;
    int16_t echoState;
    int16_t divergeState;
    int16_t bandDiv;
    int32_t startupFrames;
    int32_t satHold;
    int32_t nearActiveCount;
    int32_t farRingPos;
    uint16_t midBandWeight;
    uint16_t midBandOd;
    uint16_t midBandDtd;
    uint32_t altPowSmooth;
    uint32_t supPowSmooth;
    int32_t altApplied;
    int32_t startupMuteFrames;

    // Shared levels.
    int32_t delayIndex;
    int32_t farEnergy;
    int32_t nearEnergy;
    int32_t nearEnergySlow;
    int32_t echoLevel;
    int32_t dtdLevel;
    int32_t rerAverage;

    // Status the pipelines report (scaled by 32768): the double-talk
    // probability of the last frame, 0 after initialisation.
    float echoStatus;

    // Clock drift.
    int16_t skewHistory[AEX_SKEW_HISTORY];
    float skewPhase;
    double skewRatio;
    float driftErrPow;
    float driftReg;
    float driftStep;
    int32_t driftCount;
    int32_t driftEnable;
    int32_t nearToEcho;
    int16_t driftEstPrev2; // echo estimate sample 158 of the previous frame
    int16_t driftEstPrev1; // echo estimate sample 159 of the previous frame
    int16_t driftResPrev1; // error sample 159 of the previous frame

    // Configuration, kept so that a reset can rebuild the instance.
    int32_t tailLength;
    float nsLevel;

    // 1 once Apm_AexInit accepted the configuration; 0 in a refused, cleared or
    // released instance, whose frameSize is then the frame length the caller
    // asked for (0 when that was not positive), the length Apm_AexProcess
    // passes through.
    int32_t ready;

    AexNsInst ns;

    AecDelayBuf delayBuf;
    // Far-end delay in units of 10 ms (Apm_AexSetFarDelay); kept by a reset.
    int32_t farDelaySet;

    // The block loops of the linear stage this instance runs (apm_aex_kernels.h).
    const struct AexKernels* kernels;
} AexState;

// AEX_OK when the canceller serves frames of frameSize samples at sampleRate
// with a tail of tailLength samples, else the AEX_ERR_ code of the first
// parameter it cannot serve (frame size, then tail, then rate).
int Apm_AexCheckConfig(int frameSize, int tailLength, int sampleRate);
// AEX_OK, or the code of Apm_AexCheckConfig with the instance left not ready
// (see above).
int Apm_AexInit(AexState* st, int frameSize, int tailLength, int sampleRate, int driftEnable, float nsLevel);
// One frame: AEX_OK. On an instance that is not ready, copies the frame from
// near to out unchanged, leaves far alone and returns AEX_ERR_NOT_READY.
int Apm_AexProcess(AexState* st, const int16_t* near, int16_t* far, int16_t* out);
void Apm_AexDeInit(AexState* st);
// Returns the instance to its state right after Apm_AexInit with the same
// configuration (filters, statistics, delay line, drift estimate, noise
// suppressor); used when the sound device changes under a running call.
// AEX_ERR_NOT_READY, with nothing changed, for an instance that is not ready.
int Apm_AexReset(AexState* st);
// Resamples n far-end samples by the drift ratio into out (n or n + 1
// samples); an instance that is not ready copies them through unchanged.
void Apm_AexSkewResample(AexState* st, const int16_t* in, int n, int16_t* out, int* outCount);
int32_t Apm_AexGetDelay(const AexState* st);
void Apm_AexGetNearToEcho(const AexState* st, int32_t* value);
void Apm_AexGetFarEng(const AexState* st, int32_t* value);
// Sets the far-end delay of the instance st points to (nothing when null);
// returns delay.
int32_t Apm_AexSetFarDelay(void* st, int32_t delay);

#ifdef __cplusplus
}
#endif
