/* Multi-mic echo-path selection: an echo-robust combination of the microphones (all active ones
 * except the main one, crossfaded over 2000 blocks when the main one changes) and the choice,
 * block by block, between that combination and the microphone mix. */
#ifndef MMS_ECHO_PATH_SELECT_H
#define MMS_ECHO_PATH_SELECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define MMS_MAX_MICS 5
#define MMS_BLOCK 160

typedef struct
{
    int32_t mode;
    int32_t changeThreshold;
    int32_t weights[MMS_MAX_MICS];
} MmsEchoConfig;

typedef struct
{
    int32_t micNum;
    int32_t mode;
    int32_t reportedChannel;
    int32_t proposal;
    int32_t currentChannel;
    int32_t crossfadePos;
    int32_t changeThreshold;
    int32_t storedScore;
    int32_t oldWeights[MMS_MAX_MICS];
    int32_t newWeights[MMS_MAX_MICS];
    int32_t micActive[MMS_MAX_MICS];
    int32_t micScale[MMS_MAX_MICS];
    int32_t mixPos;
    int32_t echoState;
    int32_t prevEchoState;
    int32_t farEnergy;
    int32_t nearToEcho;
    int32_t matchScale;
    MmsEchoConfig config;
} MmsEchoObj;

void Mms_EchoInit(MmsEchoObj* rec, int micNum, int mode);
void Mms_EchoSetConfig(MmsEchoObj* rec, const MmsEchoConfig* config);
void Mms_EchoGetConfig(MmsEchoObj* rec, MmsEchoConfig* config);
int Mms_EchoReset(MmsEchoObj* rec);
void Mms_EchoDeInit(MmsEchoObj* rec);
void Mms_EchoSetMicState(MmsEchoObj* rec, int channel, int active);
void Mms_EchoSetEchoState(MmsEchoObj* rec, int32_t nearToEcho);
void Mms_EchoSetFarendEng(MmsEchoObj* rec, int32_t energy);
/* mics: 5 x 160 matrix; scores: the three main-path scores. */
void Mms_EchoProcess(MmsEchoObj* rec, const float* scores, const int16_t mics[][MMS_BLOCK], int16_t* out);
void Mms_EchoSelection(MmsEchoObj* rec, const int16_t* echoPath, const int16_t* mix, int16_t* out);

#ifdef __cplusplus
}
#endif

#endif
