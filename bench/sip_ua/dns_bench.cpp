// Reading an SRV answer (four targets, with their addresses as additional
// records) and a NAPTR answer (UDP, TCP and TLS services): our reader beside
// c-ares's ares_parse_srv_reply / ares_parse_naptr_reply on the same bytes.
// Ours reads every record kind in one pass; c-ares reads only the asked type.
#include "dns_answer.h"
#include "dns_wire.h"
#include "sip_log.h"

#include <ares.h>
#include <benchmark/benchmark.h>

namespace
{
using namespace dnstest;

std::vector<uint8_t> srvAnswer()
{
    std::vector<Rr> ans, add;
    for (int i = 0; i < 4; ++i)
    {
        const std::string target = "pbx" + std::to_string(i) + ".example.test";
        ans.push_back(srv("_sip._udp.example.test", 10, unsigned(20 * i), 5060, target));
        add.push_back(a(target, "192.0.2." + std::to_string(10 + i)));
    }
    return message(1, "_sip._udp.example.test", 33, 0, ans, add);
}

std::vector<uint8_t> naptrAnswer()
{
    return message(1, "example.test", 35, 0,
                   {naptr("example.test", 10, 10, "SIPS+D2T", "_sips._tcp.example.test"),
                    naptr("example.test", 20, 10, "SIP+D2T", "_sip._tcp.example.test"),
                    naptr("example.test", 30, 10, "SIP+D2U", "_sip._udp.example.test")});
}

// Our reader logs each record at debug level; keep the log quiet as in use.
const bool g_quiet = (sip_log_set(0, SIP_LOG_ERROR), true);

void BM_Ours_Srv(benchmark::State& state)
{
    const auto wire = srvAnswer();
    for (auto _ : state)
    {
        dnsutils_answer_t out;
        benchmark::DoNotOptimize(dnsutils_parse_answer(wire.data(), wire.size(), false, &out));
        benchmark::DoNotOptimize(out.answers.data());
    }
}
BENCHMARK(BM_Ours_Srv);

void BM_Cares_Srv(benchmark::State& state)
{
    const auto wire = srvAnswer();
    for (auto _ : state)
    {
        ares_srv_reply* reply = nullptr;
        benchmark::DoNotOptimize(ares_parse_srv_reply(wire.data(), int(wire.size()), &reply));
        ares_free_data(reply);
    }
}
BENCHMARK(BM_Cares_Srv);

void BM_Ours_Naptr(benchmark::State& state)
{
    const auto wire = naptrAnswer();
    for (auto _ : state)
    {
        dnsutils_answer_t out;
        benchmark::DoNotOptimize(dnsutils_parse_answer(wire.data(), wire.size(), false, &out));
        benchmark::DoNotOptimize(out.answers.data());
    }
}
BENCHMARK(BM_Ours_Naptr);

void BM_Cares_Naptr(benchmark::State& state)
{
    const auto wire = naptrAnswer();
    for (auto _ : state)
    {
        ares_naptr_reply* reply = nullptr;
        benchmark::DoNotOptimize(ares_parse_naptr_reply(wire.data(), int(wire.size()), &reply));
        ares_free_data(reply);
    }
}
BENCHMARK(BM_Cares_Naptr);
}  // namespace
