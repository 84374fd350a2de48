/* Digital part of the automatic gain control: an envelope-following compressor with a 32-entry
 * gain table, a gate for speech pauses, an overload guard, and an energy-based activity detector. */
#ifndef APM_AGC_DIGITAL_AGC_H
#define APM_AGC_DIGITAL_AGC_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define AGC_MODE_FIXED_DIGITAL 3

    typedef struct
    {
        int32_t downState[8];
        int16_t hpMemory;
        int16_t frames;
        int16_t activity;  /* Q10 */
        int16_t meanLong;  /* Q10 */
        int32_t varLong;   /* Q8 */
        int16_t stdLong;   /* Q10 */
        int16_t meanShort; /* Q10 */
        int32_t varShort;  /* Q8 */
        int16_t stdShort;  /* Q10 */
    } AgcVadState;

    typedef struct
    {
        int32_t slowEnv;
        int32_t fastEnv;
        int32_t lastGain; /* Q16 */
        int32_t gainCurve[32];
        int16_t gateState;
        int16_t mode;
        /* The gain held while the far end's echo is all the input holds (Q16), and whether it is
         * held (the last block was reported as echo). */
        int32_t heldGain;
        int16_t holding;
        /* The gain the near end's speech has been getting (Q16): over the blocks the activity
         * detector finds speech in (the far end's echo not reported), following falls within a few
         * blocks and rises over ~60; 0 before any. */
        int32_t speechGain;
        AgcVadState nearVad;
        AgcVadState farVad;
    } AgcDigital;

    extern const int32_t apmAgcTargetLevelTable[64];
    extern const uint16_t apmAgcGenFuncTable[128];
    extern const uint16_t apmAgcGainTableAnalog[32];
    extern const uint16_t apmAgcGainTableVirtualMic[128];
    extern const uint16_t apmAgcSuppressionTableVirtualMic[128];
    extern const int16_t apmAgcOffset1[8];
    extern const int16_t apmAgcSlope1[8];
    extern const int16_t apmAgcOffset2[8];
    extern const int16_t apmAgcSlope2[8];

    int32_t AGC_ZR_InitDigital(AgcDigital* record, int16_t mode);
    void AGC_ZR_InitVad(AgcVadState* detector);
    /* 0, or -1 when the compression gain gives no valid table index (the table is left unchanged). */
    int32_t AGC_ZR_CalculateGainTable(int32_t* table, int16_t compGainDb, int16_t targetDbfs,
                                      uint8_t limiterOn, int16_t refLevelDb);
    /* One 10 ms block: 80 samples at 8000 Hz, 160 at 16000 and 32000 Hz (inHigh/outHigh at 32000).
     * With echo 1 (the far end plays and the near end does not talk: what is left is the echo
     * canceller's residue) the gain does not rise above the gain the near end's speech has been
     * getting, nor above the gain of the block before the echo, for as long as the echo is
     * reported. */
    int32_t AGC_ZR_ProcessDigital(AgcDigital* record, const int16_t* in, const int16_t* inHigh, int16_t* out,
                                  int16_t* outHigh, uint32_t sampleRate, int16_t lowInput, int16_t echo);
    /* Activity ratio (Q10) of a 10 ms block: 80 samples (8000 Hz) or 160 (16000 Hz). */
    int16_t AGC_ZR_ProcessVad(AgcVadState* detector, const int16_t* samples, int count);
    int32_t AGC_ZR_AddFarendToDigital(AgcDigital* record, const int16_t* far, int count);

#ifdef __cplusplus
}
#endif

#endif
