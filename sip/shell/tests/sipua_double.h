#pragma once
// A recording stand-in for the SIP user agent: every request the shell
// makes is logged as one line of text, and the answers it gives can be set.
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "sip_ua_api.h"

struct sipuaDouble
{
    static sipuaDouble& get();
    void reset();
    // Lines of the log that start with `prefix`.
    std::vector<std::string> calls(const std::string& prefix = "") const;

    std::vector<std::string> log;
    // Runs with each request's line once it is logged, on the thread that
    // made the request (as the agent's answers may arrive while it waits).
    std::function<void(const std::string&)> on_request;
    bool create_fails = false;
    int invite_result = 0;  // what sipua_call_invite answers
    int answer_result = 0;  // what sipua_call_answer answers
    // Agents created while the call layer was installed.
    int created_with_call_layer = 0;
    bool call_layer_installed = false;
    int line_load_result = 0;
    int phone_modify_result = 0;
    int network_changed = 0;
    sip_stack_external_info_t external{};
    phone_cfg phone{};
    line_cfg lines[SIP_MAX_LINE]{};
    bool loaded[SIP_MAX_LINE]{};
    c2s_make_call_info last_invite{};
    std::string last_invite_text146;
    // Set by the service thread when it makes the agent; tests wait for it.
    std::atomic<sipua_evt_cb> callback{nullptr};
    void* app = nullptr;
    int handle_storage = 9973;
};
