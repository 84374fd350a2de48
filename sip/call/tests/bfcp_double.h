#pragma once
// The BFCP service as the call layer's tests see it: every call is recorded,
// and a test decides whether a call already has a floor-control role.
#include "bfcp_service.h"

#include <map>
#include <string>
#include <vector>

struct BfcpDouble
{
    struct Session
    {
        int bind, mapped, loop, follow;
    };
    std::map<int, Session> sessions;       // by cid
    std::map<int, bfcp_floor_param_t> roles; // by cid: the local parameters of a call with a role
    std::vector<int> ended;                // cids given to bfcp_end_call, in order
    std::vector<std::pair<int, bfcp_floor_param_t>> received;
    int announcedPort = 0;                 // what bfcp_session_get_port gives for a session
    std::vector<std::pair<int, bool>> floor; // (cid, requested) in order of bfcp_start / bfcp_stop

    void reset() { *this = BfcpDouble{}; }
};

BfcpDouble& bfcpDouble();
