// Finding a line feature's subscription among 512 and 2,048 (one busy-lamp
// key each, spread over 17 lines): by key id (through the instance's key
// file) and by the monitored address (through the instance's address file,
// after the agent builds and parses the address from the user text), beside
// hash maps keyed the same way. The key looked for is the last in the list.
#include "sipua.h"
#include "sipua_sub.h"
#include "ecore_sub_internal.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>

namespace
{
constexpr int kLines = 17;

struct fixture_t
{
    sipua_t ua;
    std::unique_ptr<eCore_t> core = std::make_unique<eCore_t>();
    int last_lid = 0;
    std::string last_user;

    explicit fixture_t(int keys)
    {
        ua.max_line_cnt = kLines;
        ua.sip_lines.reset(new sipua_line_t[kLines]);
        for (int i = 0; i < kLines; ++i) {
            sipua_line_t& l = ua.sip_lines[i];
            l.lid = i;
            l.cfg = new line_cfg{};
            snprintf(l.cfg->user_name, sizeof l.cfg->user_name, "user%02d", i);
            snprintf(l.cfg->server[0].server, sizeof l.cfg->server[0].server, "pbx-%02d.example.test", i);
            l.server_info[0].enable = 1;
            l.eXctx = core.get();
        }
        core->ua_ctx = &ua;
        // Added at the head: key 0 ends up last in the walk.
        for (int key = 0; key < keys; ++key) {
            eCore_subscribe_t* sub = nullptr;
            _eCore_subscribe_init(&sub);
            sub->s_id = key + 1;
            sub->s_ss_status = 2;
            sub->msgtype = SIPUA_SUB_BLF;
            sub->linedata.lid = key % kLines;
            const std::string user = std::to_string(2000 + key);
            const std::string uri = "sip:" + user + "@" + ua.sip_lines[sub->linedata.lid].cfg->server[0].server;
            osip_uri_init(&sub->to_uri);
            osip_uri_parse(sub->to_uri, uri.c_str());
            _eCore_subscribe_link(core.get(), sub);
            sipua_subscribe_add_dsskey_id(sub, key);
        }
        last_lid = 0;
        last_user = "2000";
    }
    ~fixture_t()
    {
        while (eCore_subscribe_t* sub = eCore_subscribes(core.get())) {
            _eCore_subscribe_unlink(core.get(), sub);
            osip_uri_free(sub->to_uri);
            osip_list_special_free(&sub->dsskey_list, free);
            delete sub;
        }
        for (int i = 0; i < kLines; ++i) {
            delete ua.sip_lines[i].cfg;
            ua.sip_lines[i].cfg = nullptr;
            ua.sip_lines[i].lid = -1;
        }
    }
    static std::string keyOf(int lid, int msgtype, const std::string& tail)
    {
        return std::to_string(lid) + "/" + std::to_string(msgtype) + "/" + tail;
    }
};

void BM_SubscriptionByKey_Ours(benchmark::State& state)
{
    fixture_t f(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sipua_subscribe_find_js_by_dsskey(f.core.get(), f.last_lid, SIPUA_SUB_BLF, 0));
}
BENCHMARK(BM_SubscriptionByKey_Ours)->Arg(512)->Arg(2048);

void BM_SubscriptionByKey_HashMap(benchmark::State& state)
{
    fixture_t f(int(state.range(0)));
    std::unordered_map<uint64_t, eCore_subscribe_t*> byKey;
    for (eCore_subscribe_t* sub = eCore_subscribes(f.core.get()); sub; sub = sub->next)
        byKey[(uint64_t(sub->linedata.lid) << 40) | (uint64_t(sub->msgtype) << 20) |
              uint64_t(*static_cast<int*>(osip_list_get(&sub->dsskey_list, 0)))] = sub;
    for (auto _ : state) {
        const uint64_t k = (uint64_t(f.last_lid) << 40) | (uint64_t(SIPUA_SUB_BLF) << 20) | 0u;
        benchmark::DoNotOptimize(byKey.find(k));
    }
}
BENCHMARK(BM_SubscriptionByKey_HashMap)->Arg(512)->Arg(2048);

void BM_SubscriptionByUri_Ours(benchmark::State& state)
{
    fixture_t f(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(sipua_subscribe_find_by_remote_uri(&f.ua, f.core.get(), f.last_lid, SIPUA_SUB_BLF,
                                                                    f.last_user.c_str()));
}
BENCHMARK(BM_SubscriptionByUri_Ours)->Arg(512)->Arg(2048);

void BM_SubscriptionByUri_HashMap(benchmark::State& state)
{
    fixture_t f(int(state.range(0)));
    std::unordered_map<std::string, eCore_subscribe_t*> byUri;
    for (eCore_subscribe_t* sub = eCore_subscribes(f.core.get()); sub; sub = sub->next)
        byUri[fixture_t::keyOf(sub->linedata.lid, sub->msgtype,
                               std::string(sub->to_uri->username) + "@" + sub->to_uri->host)] = sub;
    for (auto _ : state) {
        // The look-up builds its key from the user text as ours builds the URI.
        const sipua_line_t& line = f.ua.sip_lines[f.last_lid];
        const std::string key =
            fixture_t::keyOf(f.last_lid, SIPUA_SUB_BLF, f.last_user + "@" + line.cfg->server[0].server);
        benchmark::DoNotOptimize(byUri.find(key));
    }
}
BENCHMARK(BM_SubscriptionByUri_HashMap)->Arg(512)->Arg(2048);
} // namespace
