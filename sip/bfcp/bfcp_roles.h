#pragma once
// The two floor-control roles of a call: client (asks for the floor) and
// server (grants every request). Each keeps its records under its own
// recursive lock, taken before the session layer's lock.
#include "bfcp_service.h"
#include "bfcp_session.h"

typedef void bfcp_state_cb(int cid, int event, void* user);

// Events of the state callback.
enum
{
    BFCP_EV_LOCAL_GRANTED = 0,
    BFCP_EV_LOCAL_RELEASED = 1,
    BFCP_EV_PEER_GRANTED = 2,
    BFCP_EV_PEER_RELEASED = 3,
};

pj_status_t bfcp_client_init(pj_pool_factory* pf, bfcp_state_cb* cb, void* user);
void bfcp_client_exit();
int bfcp_client_recv_sdp_param(int cid, const bfcp_floor_param_t* peer);
int bfcp_client_get_param(int cid, bfcp_floor_param_t* out);
int bfcp_client_start(int cid);
int bfcp_client_stop(int cid);
int bfcp_client_end_call(int cid);

pj_status_t bfcp_server_init(pj_pool_factory* pf, bfcp_state_cb* cb, void* user);
void bfcp_server_exit();
int bfcp_server_recv_sdp_param(int cid, const bfcp_floor_param_t* peer);
int bfcp_server_get_param(int cid, bfcp_floor_param_t* out);
int bfcp_server_start(int cid);
int bfcp_server_stop(int cid);
int bfcp_server_end_call(int cid);
// 0 none, 1 this side, 2 the peer; -1 when the call has no server.
int bfcp_server_floor_holder(int cid);
