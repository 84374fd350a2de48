#pragma once
// Far-end camera control of SIP calls: H.224 over RTP per call, with H.281
// camera commands. The user agent makes one manager (FECC_init); the call
// layer adds a call's receive side when it offers or accepts an H.224 line
// and its transmit side once the negotiation gave the peer's address.
#include <cstdint>

using fecc_event_cb_t = void (*)(int event, int cid, void* user, int* action);

// Camera events given to the callback: value is the action index (0), none
// (1), or the preset number (2, 3).
enum
{
    FECC_EV_START_ACTION = 0,
    FECC_EV_STOP_ACTION = 1,
    FECC_EV_STORE_PRESET = 2,
    FECC_EV_ACTIVATE_PRESET = 3,
};

void* FECC_init(fecc_event_cb_t callback, void* user);
// Ends every handler and frees the manager; nothing without one.
void FECC_exit(void* manager);
int FECC_SHOW(void* manager);
int FECC_MC_init();
int FECC_MC_DUMP();

int CameraReceiveInit(void* manager, int cid, int local_port);
int CameraReceiveExit(void* manager, int cid);
int CameraTransmitInit(void* manager, int cid, const char* peer_addr, int peer_port, int payload_type,
                       int continue_period_ms, int follow_source);
int CameraTransmitExit(void* manager, int cid);

int CameraStartAction(void* manager, int cid, int action);
int CameraStopAction(void* manager, int cid);
int CameraStoreAsPreset(void* manager, int cid, int preset);
int CameraActivatePreset(void* manager, int cid, int preset);
