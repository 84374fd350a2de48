// Tables of the residual-echo suppressor.
#pragma once

#include <stdint.h>

extern const int16_t overDriveCurve_16k[161];
extern const int16_t weightCurve_16k[161];
extern const int16_t log_table_hnl[320];
extern const int16_t kCosTable[360];
extern const int16_t kSinTable[360];
// The low-delay analysis window (320 entries), the signal's synthesis window
// over the 160 samples before the last AEX_NLP_XFADE and the comfort noise's
// rise (AEX_NLP_XFADE entries).
extern const int16_t lowDelayAnalysisWin[320];
extern const int16_t lowDelaySynthesisWin[160];
extern const int16_t lowDelayNoiseFadeIn[32];
