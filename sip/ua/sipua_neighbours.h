#pragma once
// What the user agent calls of the services beside it: the call layer (call
// ids, call resources, BFCP floor control, far-end camera control) and the
// ICE service. Their workers run on threads of their own; the callbacks they
// make into the user agent are bfcp_cb and fecc_cb (sipua.h).
#include <cstdint>

struct eCore_t;
struct sipua_t;
struct sipua_call_info_t;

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

// The ICE service's settings.
struct sice_cfg_t
{
    char dns[2][16];
    int stun_ka_interval;
    int rtp_dscp;
    char stun_server[512];
    int stun_port;
    char turn_server[512];
    int turn_port;
    char turn_username[128];
    int turn_username_len;
    char turn_password[128];
    int turn_password_len;
    int turn_tcp_port;
    int turn_tcp_enable;
};
int sice_init();
void sice_exit();
int sice_load_cfg(const sice_cfg_t* cfg);
void sice_set_log(int level);
// Registers the calling thread with the thread library of the ICE and STUN
// services; a thread must do this before it calls any of their functions.
int sice_pj_thread_reg(const char* name_format, void* descriptor, void** thread);

// Call ids of new core calls (installed as the core's allocator).
int ca_alloc_cid(void* call);
// Releases the call-info record and the resources of one call.
void ca_free_call_resources(sipua_t* ua, eCore_t* core, sipua_call_info_t* info);
