#pragma once
// A recording stand-in for the services the user agent calls (BFCP, camera
// control) and a call layer holding only call ids (installed by
// neighbours_reset); the ICE service is the real one.
#include "sipua_neighbours.h"

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <vector>

struct neighbours_double_t
{
    std::atomic<int> bfcp_inits{0};
    std::atomic<int> bfcp_exits{0};
    std::atomic<int> fecc_exits{0};
    // The call layer's camera-control calls: receive and transmit sides made
    // and ended.
    std::atomic<int> camera_receive_inits{0};
    std::atomic<int> camera_transmit_inits{0};
    std::atomic<int> camera_exits{0};
    std::atomic<int> freed_calls{0};
    std::mutex lock;          // guards live_calls
    std::set<int> live_calls;  // the calls the stand-in call layer holds
    bfcp_state_cb_t bfcp_callback = nullptr;
    void* bfcp_user = nullptr;
    fecc_event_cb_t fecc_callback = nullptr;
    void* fecc_user = nullptr;
    // Methods handed to the receivers of out-of-dialog requests, in order.
    std::mutex received_lock;
    std::vector<std::string> received;
};

neighbours_double_t& neighbours();
void neighbours_reset();

// A key type the user agent takes as a GCS key.
constexpr int kGcsKeyType = 82;
