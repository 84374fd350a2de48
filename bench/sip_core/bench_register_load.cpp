// REGISTER throughput through a kamailio registrar with digest
// authentication (REGISTER, 401, REGISTER with credentials, 200) for 5,000
// new registrations with 16 to 1,024 in flight: the core with its own thread
// (a driver answers each challenge and starts the next registration as one
// ends) beside sipp running the same exchange with the same number in flight
// against the same registrar. Wall time and CPU (the whole process for ours,
// sipp's own for sipp) per registration.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "kamailio_peer.h"
#include "test_ua.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kRegistrations = 5000;
using clock_type = std::chrono::steady_clock;

kamailioPeer* registrar(std::string& why)
{
    static kamailioPeer peer;
    static bool started = peer.start(why);
    return started ? &peer : nullptr;
}

double cpu_seconds(const rusage& r)
{
    return double(r.ru_utime.tv_sec + r.ru_stime.tv_sec) + double(r.ru_utime.tv_usec + r.ru_stime.tv_usec) / 1e6;
}

void report(benchmark::State& state, double wall, double cpu)
{
    state.SetIterationTime(wall);
    state.counters["regs_per_s"] = kRegistrations / wall;
    state.counters["cpu_us_per_reg"] = cpu * 1e6 / kRegistrations;
    state.counters["in_flight"] = double(state.range(0));
}

void BM_RegisterThroughput_Ours(benchmark::State& state)
{
    std::string why;
    kamailioPeer* peer = registrar(why);
    if (!peer) {
        state.SkipWithError(why.c_str());
        return;
    }
    const int in_flight = int(state.range(0));
    const std::string registrar_uri = "sip:" + std::string(kamailioPeer::kHost) + ":" + std::to_string(peer->port());
    for (auto _ : state) {
        eCore_t* core = eCore_malloc();
        eCore_init(core);
        test_ua_t ua;
        ua.servers = {test_dest(kamailioPeer::kHost, peer->port())};
        test_ua_install(core, &ua);
        eCore_listen_addr(core, IPPROTO_UDP, nullptr, 0, AF_INET, 0);
        eCore_add_authentication_info(core, "alice", "alice", "alicepw", nullptr, nullptr, 0);
        int started = 0, done = 0;
        bool failed = false;
        auto start_one = [&] {
            const std::string aor = "<sip:u" + std::to_string(++started) + "@" + kamailioPeer::kHost + ">";
            linedata_t ld;
            ld.lid = 0;
            core_message_t* msg = nullptr;
            eCore_lock(core);
            const int rid =
                eCore_register_build_initial_register(core, aor.c_str(), registrar_uri.c_str(), nullptr, 3600, &msg, &ld, 0);
            if (rid <= 0 || eCore_register_send_register(core, rid, msg) != 0)
                failed = true;
            eCore_unlock(core);
        };
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        const auto t0 = clock_type::now();
        const auto deadline = t0 + std::chrono::seconds(120);
        for (int k = 0; k < in_flight && started < kRegistrations; ++k)
            start_one();
        while (done < kRegistrations && !failed && clock_type::now() < deadline) {
            eCore_event_t* ev = eCore_event_wait(core, 0, 100);
            if (!ev)
                continue;
            const int code = ev->response ? ev->response->sip->status_code : 0;
            eCore_lock(core);
            if (ev->type == ECORE_REGISTRATION_FAILURE && code == 401) {
                if (eCore_register_send_register(core, ev->rid, nullptr) != 0)
                    failed = true;
            } else if (ev->type == ECORE_REGISTRATION_SUCCESS) {
                ++done;
                eCore_register_remove(core, ev->rid); // the record goes; the binding stays at the registrar
            } else if (ev->type == ECORE_REGISTRATION_FAILURE) {
                failed = true;
            }
            eCore_unlock(core);
            if (ev->type == ECORE_REGISTRATION_SUCCESS && started < kRegistrations)
                start_one();
            eCore_event_free(ev);
        }
        const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
        getrusage(RUSAGE_SELF, &after);
        eCore_quit(core);
        delete core;
        if (done < kRegistrations) {
            state.SkipWithError(("registered " + std::to_string(done) + " of " + std::to_string(kRegistrations)).c_str());
            return;
        }
        report(state, wall, cpu_seconds(after) - cpu_seconds(before));
    }
}

std::string sipp_request(int cseq, const char* auth)
{
    return std::string("  <send retrans=\"500\">\n    <![CDATA[\n"
                       "      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0\n"
                       "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
                       "      From: <sip:u[call_number]@[remote_ip]>;tag=[pid]r[call_number]\n"
                       "      To: <sip:u[call_number]@[remote_ip]>\n      Call-ID: [call_id]\n"
                       "      CSeq: ") +
           std::to_string(cseq) +
           " REGISTER\n      Contact: <sip:u[call_number]@[local_ip]:[local_port]>\n"
           "      Expires: 3600\n      Max-Forwards: 70\n" +
           auth + "      Content-Length: 0\n\n    ]]>\n  </send>\n";
}

void BM_RegisterThroughput_Sipp(benchmark::State& state)
{
    std::string why;
    kamailioPeer* peer = registrar(why);
    if (!peer) {
        state.SkipWithError(why.c_str());
        return;
    }
    if (system("command -v sipp >/dev/null 2>&1") != 0) {
        state.SkipWithError("sipp is not installed");
        return;
    }
    char dir[] = "/tmp/sipcore-regbench-XXXXXX";
    if (!mkdtemp(dir)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    {
        std::ofstream xml(std::string(dir) + "/reg.xml");
        xml << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reg\">\n"
            << sipp_request(1, "") << "  <recv response=\"401\" auth=\"true\"/>\n"
            << sipp_request(2, "      [authentication username=alice password=alicepw]\n")
            << "  <recv response=\"200\"/>\n</scenario>\n";
    }
    const std::string target = std::string(kamailioPeer::kHost) + ":" + std::to_string(peer->port());
    const std::string limit = std::to_string(state.range(0));
    for (auto _ : state) {
        // In the foreground, so that its own CPU time is read when it ends.
        std::vector<std::string> args{"sipp", target, "-sf", std::string(dir) + "/reg.xml", "-i", kamailioPeer::kHost,
                                      "-m", std::to_string(kRegistrations), "-l", limit, "-r", "100000", "-rp", "1000",
                                      "-nostdin"};
        const auto t0 = clock_type::now();
        const pid_t pid = fork();
        if (pid == 0) {
            const std::string log = std::string(dir) + "/sipp.log";
            freopen("/dev/null", "r", stdin);
            freopen(log.c_str(), "w", stdout);
            freopen(log.c_str(), "a", stderr);
            if (chdir(dir) != 0)
                _exit(126);
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(127);
        }
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(clock_type::now() - t0).count();
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
            state.SkipWithError(("sipp failed; log in " + std::string(dir)).c_str());
            return;
        }
        report(state, wall, cpu_seconds(usage));
    }
    std::system(("rm -rf '" + std::string(dir) + "'").c_str());
}

} // namespace

// Ours and sipp's side by side at each number in flight.
#define REGISTER_BENCH(fn, n) BENCHMARK(fn)->Arg(n)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond)
REGISTER_BENCH(BM_RegisterThroughput_Ours, 16);
REGISTER_BENCH(BM_RegisterThroughput_Sipp, 16);
REGISTER_BENCH(BM_RegisterThroughput_Ours, 64);
REGISTER_BENCH(BM_RegisterThroughput_Sipp, 64);
REGISTER_BENCH(BM_RegisterThroughput_Ours, 256);
REGISTER_BENCH(BM_RegisterThroughput_Sipp, 256);
REGISTER_BENCH(BM_RegisterThroughput_Ours, 1024);
REGISTER_BENCH(BM_RegisterThroughput_Sipp, 1024);
