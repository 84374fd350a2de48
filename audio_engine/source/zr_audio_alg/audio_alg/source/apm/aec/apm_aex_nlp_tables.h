// Tables of the residual-echo suppressor.
#pragma once

#include <stdint.h>

// Square-root Hann window (Q14), shared with the capture equaliser, which defines it.
extern const int16_t sqrt_hanning_win[161];
extern const int16_t overDriveCurve_16k[161];
extern const int16_t weightCurve_16k[161];
extern const int16_t log_table_hnl[320];
extern const int16_t kCosTable[360];
extern const int16_t kSinTable[360];
// The comfort noise's rise over AEX_NLP_XFADE samples (apm_aex_nlp_tables.cpp).
extern const int16_t lowDelayNoiseFadeIn[32];
