#pragma once
// A small stand-in for the user agent: answers the core's option questions
// for one line and fills destination lists from a fixed server list.
#include "eCore.h"
#include "eCore_event.h"
#include "ecore_internal.h"

#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

struct test_ua_t
{
    std::string local_ip = "127.0.0.1";
    std::string user_name = "alice";
    int rport = 1;
    std::string untrusted_host; // requests from this host are refused
    // When set, the only configured server: asked about a host for itself
    // (trust question with input 1), only this one is a server.
    std::string server_host;
    int scramble = 0;
    int reauth = 0;
    int validate_digest = 0; // incoming requests must carry our digest
    std::string realm = "pbx.test";
    std::vector<core_addr_info_t> servers; // destination list of every request
    int server_count = 1;
    int cseq_check = 1;  // requests inside a dialog must come in CSeq order
    int totag_check = 1; // a new INVITE with a To tag is refused
    int ack_repeat = 0;  // answer to "is this ACK a repeat"
    int sends_per_dest = 0;
    std::string learned_addr, learned_port; // what the line learned from its server (rport/received)
    std::string contact_ext, reg_contact_ext; // the phone's Contact extension settings
    int tcp_keepalive[4] = {0, 0, 0, 0};      // on, idle, interval, count
    std::string instance;                     // the line's "+sip.instance" value (ECORE_OPT_SIP_INSTANCE), none when empty

    // The core asks some options outside its instance lock (the trust check
    // of a datagram): a test changing a field while the core runs goes
    // through set().
    std::mutex lock;
    template <class F> void set(F change)
    {
        std::lock_guard<std::mutex> g(lock);
        change();
    }
};

inline int test_ua_get_option(eCore_t* core, int id, void* arg, void* out1, void* out2)
{
    auto* ua = static_cast<test_ua_t*>(core->ua_ctx);
    std::lock_guard<std::mutex> g(ua->lock);
    switch (id) {
    case ECORE_OPT_MESSAGE_LINE: { // line of a message: line 0
        auto* ld = static_cast<linedata_t*>(out1);
        ld->lid = 0;
        return 0;
    }
    case ECORE_OPT_AUTH_USER_NAME: snprintf(static_cast<char*>(out1), 128, "%s", ua->user_name.c_str()); return 0;
    case ECORE_OPT_REREGISTER_AUTH: *static_cast<int*>(out1) = ua->reauth; return 0;
    case ECORE_OPT_RPORT: *static_cast<int*>(out1) = ua->rport; return 0;
    case ECORE_OPT_TRUSTED_PEER:
        if (!ua->server_host.empty() && *static_cast<int*>(out1) == 1)
        {
            *static_cast<int*>(out1) = ua->server_host == static_cast<const char*>(arg) ? 1 : 0;
            return 0;
        }
        *static_cast<int*>(out1) = ua->untrusted_host != static_cast<const char*>(arg) ? 1 : 0;
        return 0;
    case ECORE_OPT_LOCAL_ADDRESS: snprintf(static_cast<char*>(out1), 128, "%s", ua->local_ip.c_str()); return 0;
    case ECORE_OPT_CSEQ_CHECK: *static_cast<int*>(out1) = ua->cseq_check; return 0;
    case ECORE_OPT_TOTAG_CHECK: *static_cast<int*>(out1) = ua->totag_check; return 0;
    case ECORE_OPT_XOR_ENCRYPT: *static_cast<int*>(out1) = ua->scramble; return 0;
    case ECORE_OPT_LEARNED_ADDRESS:
        if (!ua->learned_addr.empty() && !ua->learned_port.empty()) {
            snprintf(static_cast<char*>(out1), 64, "%s", ua->learned_addr.c_str());
            snprintf(static_cast<char*>(out2), 10, "%s", ua->learned_port.c_str());
        }
        return 0;
    case ECORE_OPT_TCP_KEEPALIVE: memcpy(out1, ua->tcp_keepalive, sizeof ua->tcp_keepalive); return 0;
    case ECORE_OPT_CONTACT_EXT: *static_cast<const char**>(out1) = ua->contact_ext.c_str(); return 0;
    case ECORE_OPT_ACK_REPEAT: *static_cast<int*>(out1) = ua->ack_repeat; return 0;
    case ECORE_OPT_REG_CONTACT_EXT: *static_cast<const char**>(out1) = ua->reg_contact_ext.c_str(); return 0;
    case ECORE_OPT_REQUEST_FILTER: *static_cast<int*>(out1) = ua->validate_digest; return 0;
    case ECORE_OPT_FILTER_REALM: snprintf(static_cast<char*>(out1), 129, "%s", ua->realm.c_str()); return 0;
    case ECORE_OPT_SIP_INSTANCE:
        if (!ua->instance.empty())
            *static_cast<char**>(out1) = osip_strdup(ua->instance.c_str());
        return 0;
    default: (void)arg; return 0;
    }
}

// Fills the destination list and hands the transaction to its machine.
inline int test_ua_wakeup(eCore_t* core, core_transaction_t* tr, core_message_t* msg, int copied)
{
    auto* ua = static_cast<test_ua_t*>(core->ua_ctx);
    if (!tr) { // a message sent outside any transaction (an ACK of a 2xx)
        if (ua->servers.empty())
            return -1;
        return _eCore_snd_message(core, nullptr, msg, ua->servers[0].host, ua->servers[0].port, -1);
    }
    if (!copied) {
        for (const auto& s : ua->servers)
            core_addr_info_add(&tr->dest_list, s.host, s.port, s.transport, 0, -1);
        tr->server_count = ua->server_count;
        tr->sends_per_dest = ua->sends_per_dest;
    }
    core_transaction_add_event(tr, CORE_SND_REQUEST, nullptr);
    _eCore_wakeup(core);
    return 0;
}

inline void test_ua_install(eCore_t* core, test_ua_t* ua)
{
    eCore_set_cbsipua_option(core, test_ua_get_option, nullptr, ua);
    core->cb_transaction_wakeup = test_ua_wakeup;
}

inline core_addr_info_t test_dest(const char* host, int port, int transport = 0)
{
    core_addr_info_t a{};
    snprintf(a.host, sizeof a.host, "%s", host);
    a.port = port;
    a.transport = transport;
    return a;
}
