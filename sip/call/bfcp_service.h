#pragma once
// What the call layer needs of the BFCP service: the per-call floor-control
// parameters exchanged through the SDP, and the session and role calls made
// while BFCP lines are built and calls end. The service itself lives with
// BFCP floor control; it is not part of the call layer.
#include <cstdint>

struct bfcp_floor_param_t
{
    char address[48];   // the peer's address text (peer records only)
    uint16_t port;
    uint16_t transport; // 1 "UDP/BFCP", 2 "TCP/BFCP"
    uint32_t conf_id;
    uint32_t m_stream;
    uint16_t user_id;
    uint16_t floor_id;
    int32_t floorctrl;  // 0 "c-s", 1 "c-only", 2 "s-only"
    int32_t setup;      // 0 "active", 1 "passive", 2 "actpass", 3 "holdconn"
    int32_t connection; // 0 "new", 1 "existing"
};

// The status of the socket set, or 70015 when the call already has a session.
int bfcp_session_create(int cid, int bind_port, int mapped_port, int loop_port, int follow_source);
// The port to announce in SDP; 0 when the call has no session.
int bfcp_session_get_port(int cid);
// 1 when the call has a floor-control role (the record is filled), else 0
// (the record then holds the defaults "c-s", "actpass", "new").
int bfcp_get_floor_param(int cid, bfcp_floor_param_t* out);
// Chooses or updates the call's role from the peer's parameters.
int bfcp_on_receive_sdp(int cid, const bfcp_floor_param_t* peer);
// Ends the call's role and destroys its session.
void bfcp_end_call(int cid);
// Asks for the floor of the call's content (1) or releases it (0).
void bfcp_start(int cid);
void bfcp_stop(int cid);
