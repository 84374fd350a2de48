#pragma once
// ICE per call: one ICE media instance per media port (audio, video, content
// and, when BFCP runs over ICE, BFCP), the peer's candidates taken from its
// SDP, the connectivity checks and their completion. Everything but
// ci_on_ice_complete runs on the user agent's thread.
#include "cu_call.h"

#include <sip_ice.h>

// One media port's ICE state (allocated zeroed).
struct ci_slot_t
{
    int reserved;
    int nego_started;
    sice_instance_t* inst;
    sice_info_t local;  // the instance's information, for the SDP
    sice_info_t remote; // taken from the peer's SDP
};

// The record posted to the user agent's thread when an instance reports.
struct ci_complete_t
{
    sice_instance_t* inst;
    int op; // SICE_OP_GATHERED or SICE_OP_NEGOTIATED
    int status;
};
static_assert(sizeof(ci_complete_t) == 16);

constexpr int SIPUA_EVT_INTERNAL_ICE_CALLBACK = 0x10000003;

// 0; -1 when the line's candidate type is -1 or memory failed; else the
// failure status of the ICE service (instances made so far stay).
int ci_create_ice_instances(cu_ua_t* ua, call_info_t* call);
void ci_destroy_ice_instances(nat_ice_ctx_t* ice);
// 1 when every slot with an instance has started its checks.
int ci_check_all_ice_nego(const nat_ice_ctx_t* ice);
// 0 when at least one negotiation was started now, else -1.
int ci_ice_instances_nego(nat_ice_ctx_t* ice);
// 1 when every slot with an instance reports completion.
int ci_ice_is_complete(const nat_ice_ctx_t* ice);
void ci_destroy_bfcp_ice_instance(call_neg_t* neg);
// 1 when the peer line's ICE attributes were taken (or are known already),
// 0 when there is nothing to do, -1 when memory failed.
int ci_process_ice(call_neg_t* neg, const sdp_media_t* peer);
// Reads one "candidate" value; false when a field is missing or unknown.
bool ci_parse_candidate(const char* value, sice_cand_t* out);

// The media transport kind the call queries report: 1 direct (also without
// ICE), 2 server-reflexive, 3 peer-reflexive, 4 relayed over UDP; 5
// server-reflexive and 6 relayed over TCP; 0 other TCP. From the local
// candidate of the audio instance's selected pair.
int ci_transport_kind(const sice_info_t* info);
int ci_call_transport_kind(const call_neg_t* neg);

// The instances' callbacks (ICE worker thread).
void ci_on_ice_complete(sice_instance_t* inst, void* ua, int cid, int lid, int op, int status);
void ci_ice_on_rx_data(sice_instance_t* inst, int comp, const void* data, int len, const sockaddr* src, int src_len);
