#pragma once
// An ICE stream transport as the tests drive it: reports and received data
// are recorded, candidates and credentials are handed to a peer as an SDP
// exchange would.
#include <pjnath/ice_strans.h>

#include "stun_test_util.h"

#include <string>
#include <utility>
#include <vector>

struct IceAgent
{
    pj_ice_strans* st = nullptr;
    std::vector<std::pair<int, pj_status_t>> reports;
    std::vector<std::pair<unsigned, std::string>> got; // component, data

    static pj_ice_strans_cb callbacks()
    {
        pj_ice_strans_cb cb{};
        cb.on_ice_complete = [](pj_ice_strans* s, int op, pj_status_t status) {
            static_cast<IceAgent*>(pj_ice_strans_get_user_data(s))->reports.emplace_back(op, status);
        };
        cb.on_rx_data = [](pj_ice_strans* s, unsigned comp, unsigned, void* pkt, pj_size_t size, const pj_sockaddr_t*,
                           unsigned) {
            static_cast<IceAgent*>(pj_ice_strans_get_user_data(s))->got.emplace_back(comp,
                                                                                    std::string((char*)pkt, size));
        };
        return cb;
    }

    pj_status_t create(const pj_ice_strans_cfg& cfg, unsigned comps, const char* name = nullptr)
    {
        pj_ice_strans_cb cb = callbacks();
        return pj_ice_strans_create(name, &cfg, comps, this, &cb, &st, nullptr, 0, nullptr, nullptr);
    }
    void destroy()
    {
        if (st)
            pj_ice_strans_destroy(st);
        st = nullptr;
    }
    bool reported(int op) const
    {
        for (auto& r : reports)
            if (r.first == op)
                return true;
        return false;
    }
    pj_status_t status(int op) const
    {
        for (auto& r : reports)
            if (r.first == op)
                return r.second;
        return -1;
    }

    // Starts checks towards `peer` with every candidate the peer's session holds.
    pj_status_t startWith(IceAgent& peer)
    {
        pj_str_t ufrag, pwd;
        pj_status_t st2 = pj_ice_strans_get_ufrag_pwd(peer.st, &ufrag, &pwd, nullptr, nullptr);
        if (st2 != PJ_SUCCESS)
            return st2;
        std::vector<pj_ice_sess_cand> cands;
        for (unsigned c = 1; c <= pj_ice_strans_get_running_comp_cnt(peer.st); ++c) {
            pj_ice_sess_cand buf[PJ_ICE_MAX_CAND];
            unsigned n = PJ_ICE_MAX_CAND;
            pj_ice_strans_enum_cands(peer.st, c, &n, buf);
            cands.insert(cands.end(), buf, buf + n);
        }
        return pj_ice_strans_start_ice(st, &ufrag, &pwd, (unsigned)cands.size(), cands.data());
    }
};

// A transport configuration on the fixture's I/O queue and timer heap that
// gathers loopback host candidates.
inline pj_ice_strans_cfg loopbackIceCfg(const pj_stun_config& stun)
{
    pj_ice_strans_cfg cfg;
    pj_ice_strans_cfg_default(&cfg);
    cfg.stun_cfg = stun;
    cfg.stun.loop_addr = PJ_TRUE;
    pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr_init(AF_INET, &cfg.stun.cfg.bound_addr, &lo, 0);
    return cfg;
}
