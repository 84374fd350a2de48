// From the request API to the wire: the time from asking the user agent for a
// REGISTER (queued request, agent thread, the core's builder and its thread)
// until the datagram is read by a registrar socket on loopback, beside a
// REGISTER built and printed with oSIP2 and sent on a plain UDP socket to the
// same registrar socket. The like-for-like reference crosses the same two
// threads (each handed over by a mutex and condition-variable queue) before
// it builds and sends; the one built and sent in the caller's thread crosses
// none and is a floor.
#include "eCore.h"
#include "eCore_reg.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

namespace
{
using clock_type = std::chrono::steady_clock;

// A registrar socket on 127.0.0.2 that reads one datagram at a time.
class registrarSocket
{
public:
    registrarSocket()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~registrarSocket() { close(m_fd); }
    int port() const { return m_port; }
    // The next REGISTER within two seconds, or "".
    std::string receiveRegister()
    {
        const auto deadline = clock_type::now() + std::chrono::seconds(2);
        while (clock_type::now() < deadline) {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            char buf[8192];
            socklen_t len = sizeof m_from;
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m_from), &len);
            if (n > 9 && memcmp(buf, "REGISTER ", 9) == 0)
                return std::string(buf, size_t(n));
        }
        return {};
    }
    // Answers a REGISTER with 200 and a long expiry.
    void accept(const std::string& request)
    {
        std::string answer = "SIP/2.0 200 OK\r\n";
        for (const char* name : {"Via", "From", "To", "Call-ID", "CSeq"}) {
            const std::string key = std::string("\r\n") + name + ":";
            const size_t at = request.find(key);
            if (at == std::string::npos)
                continue;
            const size_t end = request.find("\r\n", at + 2);
            answer += request.substr(at + 2, end - at - 2);
            if (strcmp(name, "To") == 0 && answer.find("tag=", answer.rfind("To:")) == std::string::npos)
                answer += ";tag=r1";
            answer += "\r\n";
        }
        // Long enough that no refresh of its own falls into the run.
        answer += "Expires: 86400\r\nContent-Length: 0\r\n\r\n";
        sendto(m_fd, answer.data(), answer.size(), 0, reinterpret_cast<sockaddr*>(&m_from), sizeof m_from);
    }

private:
    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_from{};
};

int quietEvents(void*, sipua_handle, int, int, unsigned, const void*, int) { return 0; }

// The core's clock: real time plus a skip the benchmark adds after each
// answer, so that the answered REGISTER's transaction ends (timer K) before
// the next one and the core holds as few transactions as a phone does.
std::atomic<int64_t> g_skip_ms{0};
int64_t skippingClock(void*)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now().time_since_epoch()).count() +
           g_skip_ms.load();
}

uint16_t freePort()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

void BM_RegisterApiToWire_UserAgent(benchmark::State& state)
{
    // SIPUA_BENCH_LOG=1 prints the stack's log and messages.
    if (getenv("SIPUA_BENCH_LOG")) {
        sip_log_init("bench", SIP_LOG_METHOD_STDOUT, 0, nullptr);
        sip_log_set(0, 7);
        sip_eCore_msg_print(1);
    } else {
        sip_log_set(0, 0);
    }
    phone_cfg* phone = sipua_get_phone_cfg();
    memset(phone, 0, sizeof *phone);
    phone->default_T1 = 500;
    phone->default_T2 = 4000;
    phone->default_T4 = 5000;
    phone->min_udp_port = 11780;
    phone->max_udp_port = 11880;
    phone->min_tcp_port = 12780;
    phone->max_tcp_port = 12880;
    phone->dns_time_out = 1;
    phone->dns_tries = 1;
    phone->ip_line_id = -1;
    snprintf(phone->user_agent, sizeof phone->user_agent, "confclient-bench");
    snprintf(phone->client_path, sizeof phone->client_path, "/nonexistent-certs");
    sip_network_t* net = sip_network_get();
    memset(net, 0, sizeof *net);
    net->network_status = 1;
    inet_pton(AF_INET, "127.0.0.3", net->ip4);

    registrarSocket registrar;
    ua_cfg cfg{};
    cfg.sip_port = freePort();
    cfg.sips_port = uint16_t(cfg.sip_port + 1);
    cfg.max_line = 1;
    sipua_handle ua = nullptr;
    if (sipua_create(nullptr, &ua, &cfg, 0) != 0 || !ua) {
        state.SkipWithError("the agent could not be created");
        return;
    }
    sipua_set_callbacks(ua, quietEvents);
    eCore_set_clock(static_cast<sipua_t*>(ua)->s_eCores[0], skippingClock, nullptr);
    line_cfg line{};
    line.enable = 1;
    line.enable_reg = 1;
    snprintf(line.user_name, sizeof line.user_name, "alice");
    snprintf(line.auth_name, sizeof line.auth_name, "alice");
    snprintf(line.server[0].server, sizeof line.server[0].server, "127.0.0.2");
    line.server[0].port = registrar.port();
    line.server[0].expire = 3600;
    line.server[0].retry_count = 1;
    line.request_uri_with_transport = -1;
    std::string first;
    if (sipua_line_load(ua, 0, &line, 0) != 0 || sipua_register_open(ua, 0) != 0 ||
        (first = registrar.receiveRegister()).empty()) {
        state.SkipWithError("the first REGISTER never came");
        sipua_destroy(ua);
        return;
    }
    registrar.accept(first);
    // The line is registered once its current server has a registration.
    auto* agent = static_cast<sipua_t*>(ua);
    const auto deadline = clock_type::now() + std::chrono::seconds(5);
    bool registered = false;
    while (!registered && clock_type::now() < deadline) {
        sipua_lock(agent, nullptr);
        registered = agent->sip_lines[0].server_info[0].status == 2;
        sipua_unlock(agent, nullptr);
        if (!registered)
            std::this_thread::yield();
    }
    if (!registered) {
        state.SkipWithError("the line did not register");
        sipua_destroy(ua);
        return;
    }
    // A registration runs one REGISTER at a time: the next one is asked for
    // once the core has ended the transaction of the last. Time skips only
    // once the answer was taken (never while the request waits for one).
    auto lastState = [agent] {
        sipua_lock(agent, nullptr);
        eCore_reg_t* reg = eCore_reg_find(agent->s_eCores[0], agent->sip_lines[0].server_info[0].rid);
        const int st = reg && reg->r_last_tr ? int(reg->r_last_tr->state) : -1;
        sipua_unlock(agent, nullptr);
        return st;
    };
    for (auto _ : state) {
        for (const auto until = clock_type::now() + std::chrono::seconds(2); clock_type::now() < until;) {
            const int st = lastState();
            if (st == NICT_TERMINATED)
                break;
            if (st == NICT_COMPLETED) {
                g_skip_ms += 6000;  // past timer K (T4 = 5 s)
                _eCore_wakeup(agent->s_eCores[0]);
            }
            std::this_thread::sleep_for(std::chrono::microseconds(100));
        }
        const auto t0 = clock_type::now();
        sipua_register_with_no_auth(ua, 0);
        const std::string request = registrar.receiveRegister();
        const auto t1 = clock_type::now();
        if (request.empty()) {
            state.SkipWithError("a REGISTER was lost");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
        registrar.accept(request);
    }
    sipua_destroy(ua);
}
BENCHMARK(BM_RegisterApiToWire_UserAgent)->UseManualTime()->Iterations(2000);

// A worker thread running the jobs handed to it, in order.
class handOver
{
public:
    handOver() : m_thread([this] { run(); }) {}
    ~handOver()
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_cond.notify_one();
        m_thread.join();
    }
    void post(std::function<void()> job)
    {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            m_jobs.push_back(std::move(job));
        }
        m_cond.notify_one();
    }

private:
    void run()
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        for (;;) {
            m_cond.wait(lock, [this] { return m_stop || !m_jobs.empty(); });
            if (m_jobs.empty())
                return;
            std::function<void()> job = std::move(m_jobs.front());
            m_jobs.pop_front();
            lock.unlock();
            job();
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cond;
    std::deque<std::function<void()>> m_jobs;
    bool m_stop = false;
    std::thread m_thread;
};

// A REGISTER built and printed with oSIP2 and sent from a bound UDP socket.
class osipSender
{
public:
    explicit osipSender(int registrarPort)
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.3", &local.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&local), sizeof local);
        socklen_t len = sizeof local;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&local), &len);
        m_to.sin_family = AF_INET;
        m_to.sin_port = htons(uint16_t(registrarPort));
        inet_pton(AF_INET, "127.0.0.2", &m_to.sin_addr);
        m_here = "127.0.0.3:" + std::to_string(ntohs(local.sin_port));
        m_uri = "sip:127.0.0.2:" + std::to_string(registrarPort);
    }
    ~osipSender() { close(m_fd); }
    void send()
    {
        const int cseq = m_cseq++;
        osip_message_t* m = nullptr;
        osip_message_init(&m);
        osip_message_set_method(m, osip_strdup("REGISTER"));
        osip_message_set_version(m, osip_strdup("SIP/2.0"));
        osip_uri_t* req = nullptr;
        osip_uri_init(&req);
        osip_uri_parse(req, m_uri.c_str());
        osip_message_set_uri(m, req);
        osip_message_set_via(m, ("SIP/2.0/UDP " + m_here + ";rport;branch=z9hG4bK" + std::to_string(cseq)).c_str());
        osip_message_set_from(m, ("<sip:alice@127.0.0.2>;tag=" + std::to_string(cseq)).c_str());
        osip_message_set_to(m, "<sip:alice@127.0.0.2>");
        osip_message_set_call_id(m, "bench-register@127.0.0.3");
        osip_message_set_cseq(m, (std::to_string(cseq) + " REGISTER").c_str());
        osip_message_set_contact(m, ("<sip:alice@" + m_here + ">").c_str());
        osip_message_set_max_forwards(m, "70");
        osip_message_set_expires(m, "3600");
        osip_message_set_user_agent(m, "confclient-bench");
        osip_message_set_content_length(m, "0");
        char* text = nullptr;
        size_t n = 0;
        osip_message_to_str(m, &text, &n);
        sendto(m_fd, text, n, 0, reinterpret_cast<sockaddr*>(&m_to), sizeof m_to);
        osip_free(text);
        osip_message_free(m);
    }

private:
    int m_fd = -1;
    sockaddr_in m_to{};
    std::string m_here;
    std::string m_uri;
    int m_cseq = 1;
};

// The floor: built and sent in the caller's thread, crossing none.
void BM_RegisterApiToWire_OsipAndSocket(benchmark::State& state)
{
    registrarSocket registrar;
    osipSender sender(registrar.port());
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        sender.send();
        const std::string request = registrar.receiveRegister();
        const auto t1 = clock_type::now();
        if (request.empty()) {
            state.SkipWithError("a REGISTER was lost");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_RegisterApiToWire_OsipAndSocket)->UseManualTime()->Iterations(2000);

// Like with like: the request crosses two threads, as the agent's does (its
// own thread, then the core's), and the second builds and sends it.
void BM_RegisterApiToWire_OsipTwoThreads(benchmark::State& state)
{
    registrarSocket registrar;
    osipSender sender(registrar.port());
    handOver core;
    handOver agent;
    for (auto _ : state) {
        const auto t0 = clock_type::now();
        agent.post([&core, &sender] { core.post([&sender] { sender.send(); }); });
        const std::string request = registrar.receiveRegister();
        const auto t1 = clock_type::now();
        if (request.empty()) {
            state.SkipWithError("a REGISTER was lost");
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(t1 - t0).count());
    }
}
BENCHMARK(BM_RegisterApiToWire_OsipTwoThreads)->UseManualTime()->Iterations(2000);
} // namespace
