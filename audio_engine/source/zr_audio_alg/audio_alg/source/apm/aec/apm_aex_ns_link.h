// The echo canceller's use of the noise suppressor: one instance inside the
// canceller's state, configured with policy 0 and a gain floor, fed with the
// canceller's own spectrum of the residual and its block shift.
#pragma once

#include "../ans/apm_ans_noise_suppression_x.h"

typedef AnsNsxInst AexNsInst;

static inline void aex_ns_init(AexNsInst* ns, int sampleRate, int16_t level)
{
    Apm_AnsInit(ns, (uint32_t)sampleRate);
    Apm_AnsSetConfig(ns, 0, level);
}

static inline void aex_ns_deinit(AexNsInst* ns)
{
    Apm_AnsDeInit(ns);
}

// Runs the suppressor on a 320-sample block and its packed spectrum; returns
// its 161 gains (Q14) in gains.
static inline void aex_ns_process(AexNsInst* ns, const int16_t* block, const int16_t* spectrum, int shift,
                                  int16_t* gains)
{
    Apm_AnsSetNormShift(ns, shift);
    Apm_AnsProcess(ns, block, 0, spectrum, gains);
}

// The suppressor's current smoothed per-bin gains (Q14), without running it.
static inline void aex_ns_current_gains(const AexNsInst* ns, int16_t* gains)
{
    Apm_AnsGetGains(ns, gains);
}
