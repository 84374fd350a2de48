#include "bfcp_double.h"

#include <cstring>

BfcpDouble& bfcpDouble()
{
    static BfcpDouble d;
    return d;
}

int bfcp_session_create(int cid, int bind_port, int mapped_port, int loop_port, int follow_source)
{
    auto [it, fresh] = bfcpDouble().sessions.emplace(cid, BfcpDouble::Session{bind_port, mapped_port, loop_port,
                                                                              follow_source});
    (void)it;
    return fresh ? 0 : 70015;
}

int bfcp_session_get_port(int cid)
{
    const auto& d = bfcpDouble();
    auto it = d.sessions.find(cid);
    if (it == d.sessions.end())
        return 0;
    if (d.announcedPort != 0)
        return d.announcedPort;
    return it->second.mapped != 0 ? it->second.mapped : it->second.bind;
}

int bfcp_get_floor_param(int cid, bfcp_floor_param_t* out)
{
    std::memset(out, 0, sizeof(*out));
    auto it = bfcpDouble().roles.find(cid);
    if (it == bfcpDouble().roles.end())
    {
        out->floorctrl = 0;
        out->setup = 2;
        out->connection = 0;
        return 0;
    }
    *out = it->second;
    return 1;
}

int bfcp_on_receive_sdp(int cid, const bfcp_floor_param_t* peer)
{
    bfcpDouble().received.emplace_back(cid, *peer);
    return 0;
}

void bfcp_end_call(int cid)
{
    bfcpDouble().ended.push_back(cid);
    bfcpDouble().roles.erase(cid);
    bfcpDouble().sessions.erase(cid);
}

void bfcp_start(int cid) { bfcpDouble().floor.emplace_back(cid, true); }

void bfcp_stop(int cid) { bfcpDouble().floor.emplace_back(cid, false); }
