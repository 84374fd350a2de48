#pragma once
// What the user agent calls of the services beside it: BFCP floor control,
// far-end camera control and the ICE service (the call layer comes in
// through sipua_call_layer.h). Their workers run on threads of their own; the callbacks they
// make into the user agent are bfcp_cb and fecc_cb (sipua.h).
#include <cstdint>

#include "sip_ice.h"

struct eCore_t;
struct eCore_event_t;
struct sipua_t;

// The BFCP service's settings: the two DNS servers, the STUN server and its
// port, the STUN keep-alive interval.
struct bfcp_cfg_t
{
    char dns[2][16];
    char stun_server[512];
    uint16_t stun_port;
    uint16_t stun_ka_interval;
};
using bfcp_state_cb_t = void (*)(int cid, int floor_state, void* user);
int bfcp_init(const bfcp_cfg_t* cfg, bfcp_state_cb_t callback, void* user);
void bfcp_exit();

using fecc_event_cb_t = void (*)(int event, int cid, void* user, int* action);
void* FECC_init(fecc_event_cb_t callback, void* user);
void FECC_exit(void* manager);


// Far-end camera control of a call, on the manager FECC_init returned.
int CameraStartAction(void* manager, int cid, int action);
int CameraStopAction(void* manager, int cid);
int CameraStoreAsPreset(void* manager, int cid, int preset);
int CameraActivatePreset(void* manager, int cid, int preset);

// Receivers of requests that arrive outside any dialog: the NOTIFY handler
// and the instant-message and INFO receivers (each answers its request); a
// REFER goes to the call layer (sipua_call_layer.h).
void sipua_notify_out_dialog_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_im_recieve_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_info_out_dialog_recieve_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);

// The GCS user-profile keys: a key's subscription to its URI on its line.
int sipua_gcs_dsskey_subscribe(sipua_t* ua, eCore_t* core, int lid, int key, const char* uri);
int sipua_gcs_dsskey_unsubscribe(sipua_t* ua, eCore_t* core, int lid, int key, const char* uri);
