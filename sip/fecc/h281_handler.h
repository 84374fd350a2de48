#pragma once
// H.281 far-end camera control (client 1 of H.224): messages, video source
// entries and the per-handler state.
#include "fecc_timer.h"
#include "h224_frame.h"

#include <mutex>

enum
{
    H281_NONE = 0,
    H281_START_ACTION = 1,
    H281_CONTINUE_ACTION = 2,
    H281_STOP_ACTION = 3,
    H281_SELECT_VIDEO_SOURCE = 4,
    H281_VIDEO_SOURCE_SWITCHED = 5,
    H281_STORE_AS_PRESET = 6,
    H281_ACTIVATE_PRESET = 7,
};

struct H281_Frame
{
    H224_Frame* h224;
};

H281_Frame* H281_Frame_init();
void H281_Frame_exit(H281_Frame* f);
int H281_Frame_GetRequestType(const H281_Frame* f);
void H281_Frame_SetRequestType(H281_Frame* f, int type);
uint8_t H281_Frame_GetPanDirection(const H281_Frame* f);
void H281_Frame_SetPanDirection(H281_Frame* f, uint8_t v);
uint8_t H281_Frame_GetTiltDirection(const H281_Frame* f);
void H281_Frame_SetTiltDirection(H281_Frame* f, uint8_t v);
uint8_t H281_Frame_GetZoomDirection(const H281_Frame* f);
void H281_Frame_SetZoomDirection(H281_Frame* f, uint8_t v);
uint8_t H281_Frame_GetFocusDirection(const H281_Frame* f);
void H281_Frame_SetFocusDirection(H281_Frame* f, uint8_t v);
uint8_t H281_Frame_GetTimeout(const H281_Frame* f);
void H281_Frame_SetTimeout(H281_Frame* f, uint8_t v);
uint8_t H281_Frame_GetVideoSourceNumber(const H281_Frame* f);
void H281_Frame_SetVideoSourceNumber(H281_Frame* f, uint8_t v);
uint8_t H281_Frame_GetVideoMode(const H281_Frame* f);
void H281_Frame_SetVideoMode(H281_Frame* f, uint8_t v);
uint8_t H281_Frame_GetPresetNumber(const H281_Frame* f);
void H281_Frame_SetPresetNumber(H281_Frame* f, uint8_t v);

struct H281VideoSource
{
    int32_t enabled;
    uint8_t source; // number bits 7-4, motion 2, normal still 1, double still 0
    uint8_t caps;   // pan 7, tilt 6, zoom 5, focus 4
};
void H281VideoSource_init(H281VideoSource* sources);
bool H281VideoSource_IsEnabled(const H281VideoSource* s);
void H281VideoSource_SetEnabled(H281VideoSource* s, bool v);
uint8_t H281VideoSource_GetVideoSourceNumber(const H281VideoSource* s);
void H281VideoSource_SetVideoSourceNumber(H281VideoSource* s, uint8_t n);
// Two octets; a first octet of 96 or more does not decode.
void H281VideoSource_Encode(const H281VideoSource* s, uint8_t out[2]);
bool H281VideoSource_Decode(H281VideoSource* s, const uint8_t in[2]);

struct H224Handler;
struct H281Handler
{
    H224Handler* h224;
    bool remoteHasH281;
    int localPresets;
    int remotePresets;
    H281VideoSource local[6];
    H281VideoSource remote[6];
    H281_Frame* frame;
    fecc_timer_t* continueTimer; // transmit handlers
    fecc_timer_t* watchdog;      // receive handlers: the peer's action time-out
    uint8_t received[4];         // pan, tilt, zoom, focus of the peer's action
    std::recursive_mutex lock;
    bool ending;
};

// The action index table of the camera API: octet value and position.
struct H281Action
{
    uint8_t value;
    int position; // 0 pan, 1 tilt, 2 zoom, 3 focus
};
extern const H281Action kActTable[8];

// How long a peer's action runs without a StartAction or ContinueAction
// before it is taken as stopped (its StopAction may be lost).
constexpr uint32_t kH281PeerActionTimeoutMs = 1500;

H281Handler* H281Handler_init(H224Handler* h224, bool transmit);
void H281Handler_exit(H281Handler* h);
void H281Handler_StartAction(H281Handler* h, uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus);
void H281Handler_StopAction(H281Handler* h);
void H281Handler_ContinueAction(H281Handler* h);
void H281Handler_SelectVideoSource(H281Handler* h, uint8_t source, uint8_t mode);
void H281Handler_StoreAsPreset(H281Handler* h, uint8_t preset);
void H281Handler_ActivatePreset(H281Handler* h, uint8_t preset);
bool H281Handler_SendExtraCapabilities(H281Handler* h);
void H281Handler_OnReceivedExtraCapabilities(H281Handler* h, const uint8_t* caps, unsigned count);
void H281Handler_OnReceivedMessage(H281Handler* h, H224_Frame* frame);
void H281Handler_StopActionLocally(H281Handler* h);
bool H281Handler_GetRemoteHasH281(const H281Handler* h);
void H281Handler_SetRemoteHasH281(H281Handler* h, bool v);
int H281Handler_GetRemoteNumberOfPresets(const H281Handler* h);
const H281VideoSource* H281Handler_GetRemoteVideoSource(const H281Handler* h, int index);
