#pragma once
// A recording stand-in for the call layer's and the ICE service's entry
// points the user agent calls (BFCP, camera control, call ids, ICE).
#include "sipua_neighbours.h"

#include <atomic>

struct neighbours_double_t
{
    std::atomic<int> ice_init_result{0};
    std::atomic<int> ice_inits{0};
    std::atomic<int> ice_exits{0};
    std::atomic<int> bfcp_inits{0};
    std::atomic<int> bfcp_exits{0};
    std::atomic<int> fecc_exits{0};
    std::atomic<int> freed_calls{0};
    bfcp_state_cb_t bfcp_callback = nullptr;
    void* bfcp_user = nullptr;
    fecc_event_cb_t fecc_callback = nullptr;
    void* fecc_user = nullptr;
    sice_cfg_t ice_cfg{};
};

neighbours_double_t& neighbours();
void neighbours_reset();
