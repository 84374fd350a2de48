/* Voice-activity detector: two-component Gaussian models of noise and speech
 * over six log band energies of the signal taken down to 8000 Hz. */
#ifndef APM_ANS_VAD_H
#define APM_ANS_VAD_H

#include <stdint.h>

#ifdef __cplusplus
extern "C"
{
#endif

#define VAD_NUM_CHANNELS 6
#define VAD_NUM_GAUSSIANS 2
#define VAD_TABLE_SIZE (VAD_NUM_CHANNELS * VAD_NUM_GAUSSIANS)
#define VAD_MIN_COUNT 16

    typedef struct VadInst
    {
        int16_t readyMark;
        int16_t vad;
        int32_t downsamplingState[4]; /* [0..1] 16000->8000, [2..3] 32000->16000 */
        int16_t noiseMeans[VAD_TABLE_SIZE];
        int16_t speechMeans[VAD_TABLE_SIZE];
        int16_t noiseStds[VAD_TABLE_SIZE];
        int16_t speechStds[VAD_TABLE_SIZE];
        int16_t frameCounter;
        int16_t overHang;
        int16_t speechFrames;
        int16_t minAge[VAD_MIN_COUNT * VAD_NUM_CHANNELS];
        int16_t minValue[VAD_MIN_COUNT * VAD_NUM_CHANNELS];
        int16_t meanValue[VAD_NUM_CHANNELS];
        int16_t upperState[5];
        int16_t lowerState[5];
        int16_t hpState[4];
        int16_t overHangMax1[3];
        int16_t overHangMax2[3];
        int16_t individualThr[3];
        int16_t totalThr[3];
    } VadInst;

    int Vad_Init(VadInst* inst);
    int Vad_InitCore(VadInst* inst, int mode);
    int Vad_set_mode(VadInst* inst, int mode);
    int Vad_set_mode_core(VadInst* inst, int mode);
    int Vad_IsReady(const VadInst* inst);
    /* 1 speech, 0 no speech, -1 for a bad rate, length, frame or instance. */
    int Vad_Process(VadInst* inst, int rate, const int16_t* frame, int length);
    int Vad_AssignSize(int* size);
    int Vad_Assign(VadInst** out, void* memory);
    int Vad_Create(VadInst** out);
    int Vad_Free(VadInst* inst);
    int Vad_get_version(char* buffer, int length);

#ifdef __cplusplus
}
#endif

#endif
