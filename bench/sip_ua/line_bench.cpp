// Finding the line of an incoming request among 17 loaded lines (the user and
// host of its To matched against each line's servers) beside a hash map from
// "user@host" to the line, on the same parsed message.
#include "sipua.h"

#include <benchmark/benchmark.h>

#include <cstring>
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
    core_message_t* msg = nullptr;

    explicit fixture_t(int target)
    {
        ua.max_line_cnt = kLines;
        ua.sip_lines.reset(new sipua_line_t[kLines]);
        for (int i = 0; i < kLines; ++i) {
            sipua_line_t& l = ua.sip_lines[i];
            l.lid = i;
            l.cfg = new line_cfg{};
            snprintf(l.cfg->user_name, sizeof l.cfg->user_name, "user%02d", i);
            for (int s = 0; s < 3; ++s) {
                snprintf(l.cfg->server[s].server, sizeof l.cfg->server[s].server, "pbx%d-%02d.example.test", s, i);
                l.server_info[s].enable = 1;
            }
            l.eXctx = core.get();
        }
        core->ua_ctx = &ua;
        const std::string text = "INVITE sip:x@10.0.0.9 SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\n"
                                 "From: <sip:c@10.0.0.1>;tag=1\r\nTo: <sip:user" +
                                 std::to_string(target) + "@pbx2-" + std::to_string(target) +
                                 ".example.test>\r\nCall-ID: 1@x\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
        core_message_parse(&msg, text.data(), text.size());
        msg->received = 1;
    }
    ~fixture_t()
    {
        core_message_free(msg);
        for (int i = 0; i < kLines; ++i) {
            delete ua.sip_lines[i].cfg;
            ua.sip_lines[i].cfg = nullptr;
            ua.sip_lines[i].lid = -1;
        }
    }
};

void BM_FindLine_Ours(benchmark::State& state)
{
    fixture_t f(16);  // the last line, third server: the longest search
    for (auto _ : state) {
        int server = -1;
        benchmark::DoNotOptimize(sipua_find_line(f.core.get(), f.msg, &server));
    }
}
BENCHMARK(BM_FindLine_Ours);

void BM_FindLine_HashMap(benchmark::State& state)
{
    fixture_t f(16);
    std::unordered_map<std::string, int> byAor;
    for (int i = 0; i < kLines; ++i)
        for (int s = 0; s < 3; ++s)
            byAor[std::string(f.ua.sip_lines[i].cfg->user_name) + "@" + f.ua.sip_lines[i].cfg->server[s].server] = i;
    for (auto _ : state) {
        const osip_uri_t* to = f.msg->sip->to->url;
        std::string key = std::string(to->username) + "@" + to->host;
        benchmark::DoNotOptimize(byAor.find(key));
    }
}
BENCHMARK(BM_FindLine_HashMap);
} // namespace
