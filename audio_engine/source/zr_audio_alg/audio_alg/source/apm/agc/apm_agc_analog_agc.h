/* Automatic gain control: instance, configuration and the analog level control. Mode 3 (fixed
 * digital) runs only the digital compressor; modes 0 and 1 also recommend a microphone level and
 * mode 2 scales the samples itself (virtual microphone). */
#ifndef APM_AGC_ANALOG_AGC_H
#define APM_AGC_ANALOG_AGC_H

#include <stdint.h>

#include "apm_agc_digital_agc.h"

#ifdef __cplusplus
extern "C"
{
#endif

    typedef struct
    {
        int16_t targetDbfs;
        int16_t compGainDb;
        uint8_t limiterOn;
    } AgcConfig;

    typedef struct
    {
        uint32_t sampleRate;
        int16_t compGainDb;
        int16_t targetDbfs;
        int16_t mode;
        uint8_t limiterOn;
        AgcConfig defaultConfig;
        AgcConfig usedConfig;
        int16_t readyMark;
        int16_t errorCode;
        int32_t analogTarget;
        int32_t startUpper;
        int32_t startLower;
        int32_t upperPrimary;
        int32_t lowerPrimary;
        int32_t upperSecondary;
        int32_t lowerSecondary;
        uint16_t levelIndex;
        int16_t refLevelDb;
        int32_t downState[8];
        int32_t windowHigh;
        int32_t windowLow;
        int32_t frameEnergy;
        int32_t subEnergyLp;
        int32_t frameEnergyLp;
        int32_t subEnergyMax;
        int32_t energyRing[10];
        int32_t energyPairs[2][5];
        int32_t envelopePairs[2][10];
        int16_t ringPos;
        int16_t satAccum;
        int16_t activityThreshold;
        int16_t idleMs;
        int16_t lowTimeMs;
        int16_t highTimeMs;
        int16_t slowModeMs;
        int16_t started;
        int16_t silentMs;
        int16_t outerChangeMs;
        int16_t innerChangeMs;
        int16_t speechMs;
        int16_t guardMs;
        int16_t halvesQueued;
        int32_t vmRefLevel;
        uint16_t boostIdx;
        int32_t vmGainIdx;
        int32_t curLevel;
        int32_t levelMax;
        int32_t analogMax;
        int32_t levelMaxStart;
        int32_t levelMin;
        int32_t levelFloor;
        int32_t silenceCap;
        int16_t levelShift;
        AgcVadState micVad;
        AgcDigital digital;
        int16_t lowInput;
    } AgcInst;

    /* Configuration packed into 64 bits: bits 0-15 target, 16-31 compression gain, 32-39 limiter. */
    static inline uint64_t Apm_AgcPackConfig(int16_t targetDbfs, int16_t compGainDb, uint8_t limiterOn)
    {
        return (uint64_t)(uint16_t)targetDbfs | ((uint64_t)(uint16_t)compGainDb << 16) |
               ((uint64_t)limiterOn << 32);
    }

    int Apm_AgcInit(AgcInst* inst, int32_t minLevel, int32_t maxLevel, int16_t mode, uint32_t sampleRate);
    int Apm_AgcSetConfig(AgcInst* inst, uint64_t config);
    int Apm_AgcGetConfig(AgcInst* inst, AgcConfig* out);
    /* echo: 1 where the far end plays and the near end does not talk (the echo canceller's verdict
     * on this block): neither the recommended level nor the digital gain rises over the echo's
     * residue (see AGC_ZR_ProcessDigital). */
    int Apm_AgcProcess(AgcInst* inst, const int16_t* in, const int16_t* inHigh, int samples, int16_t* out,
                       int16_t* outHigh, int32_t levelIn, int32_t* levelOut, int16_t echo,
                       uint8_t* saturationWarning);
    int Apm_AgcAddFarend(AgcInst* inst, const int16_t* far, int samples);
    int AGC_ZR_VirtualMic(AgcInst* inst, int16_t* in, int16_t* inHigh, int samples, int32_t micLevelIn,
                          int32_t* micLevelOut);
    int AGC_ZR_AddMic(AgcInst* inst, int16_t* in, int16_t* inHigh, int samples);
    int Apm_AgcDeInit(AgcInst* inst);

#ifdef __cplusplus
}
#endif

#endif
