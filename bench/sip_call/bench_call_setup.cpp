// Call set-up rate through a kamailio proxy to sipp as the callee (sipp's
// built-in answering scenario, registered as bob): our user agent placing
// calls (INVITE to establishment, then BYE) beside baresip placing the same
// calls through the same proxy, driven and observed through its control
// interface (commands in, call events out, on one TCP connection). 25 calls a run: the agent keeps a call's
// record until the core has released the call, and holds 31 at a time.
//
// The two are not the same work and are not to be set against each other:
// baresip opens RTP sockets, its audio source and player and codecs for every
// call, while our agent here signals only (no media layer is linked into this
// program). Each figure stands on its own; the program says so in its
// context lines. A comparison of the same work would time our whole
// program's call set-up, media included, beside baresip's.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>

#include "cu_call_ctl.h"
#include "kamailio_peer.h"
#include "neighbours_double.h"
#include "peer_process_core.h"
#include "sip_phone_ctx.h"
#include "silent_wav.h"
#include "sipp_peer.h"
#include "sipua.h"

namespace
{
// The proxy with sipp registered behind it as bob; started once.
struct Peers
{
    kamailioPeer proxy;
    sippPeer callee;  // sipp's own answering scenario, for every call
    int calleePort = 0;
    std::string why;
    bool ready = false;

    Peers()
    {
        proxy.set_proxy(true);
        if (!sippPeer::available() || !proxy.start(why) ||
            !callee.start({"-sn", "uas", "-i", "127.0.0.2", "-p", "{port}"}, "", why, 0))
            return;
        calleePort = callee.port();
        // bob's binding points at the answering sipp.
        const std::string reg =
            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"reg\">\n" + registerRequest("") +
            "  <recv response=\"401\" auth=\"true\"/>\n" +
            registerRequest("      [authentication username=bob password=bobpw]\n") +
            "  <recv response=\"200\"/>\n</scenario>\n";
        sippPeer registrar;
        const std::string target = std::string(kamailioPeer::kHost) + ":" + std::to_string(proxy.port());
        ready = registrar.start({target, "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, reg, why) &&
                registrar.wait_exit() == 0;
        if (!ready)
            why = "bob did not register: " + registrar.messages();
    }
    std::string registerRequest(const std::string& auth) const
    {
        return "  <send retrans=\"500\">\n    <![CDATA[\n"
               "      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0\n"
               "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n"
               "      From: <sip:bob@[remote_ip]:[remote_port]>;tag=[pid]r\n"
               "      To: <sip:bob@[remote_ip]:[remote_port]>\n      Call-ID: [call_id]\n"
               "      CSeq: [cseq] REGISTER\n      Contact: <sip:bob@127.0.0.2:" +
               std::to_string(calleePort) + ">\n      Expires: 3600\n      Max-Forwards: 70\n" + auth +
               "      Content-Length: 0\n\n    ]]>\n  </send>\n";
    }
};

Peers& peers()
{
    static Peers p;
    return p;
}

// What the agent reports, counted by message for the one call in flight.
std::mutex g_lock;
std::atomic<int> g_established{0};
std::atomic<int> g_ended{0};
int onEvent(void*, sipua_handle, int, int, unsigned message, const void*, int)
{
    if (message == SIP_CALL_ESTABLISH)
        ++g_established;
    if (message == SIP_CALL_RELEASED || message == SIP_CALL_FAIL)
        ++g_ended;
    return 0;
}

template <typename Cond>
bool waitFor(Cond cond, int seconds = 10)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (!cond()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

void BM_AgentPlacesCallsThroughProxy(benchmark::State& state)
{
    Peers& p = peers();
    if (!p.ready) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    neighbours_reset();
    phone_cfg* phone = sipua_get_phone_cfg();
    memset(phone, 0, sizeof *phone);
    phone->default_T1 = 500;
    phone->default_T2 = 4000;
    phone->default_T4 = 1000;
    phone->min_udp_port = 11780;
    phone->max_udp_port = 11880;
    phone->ip_line_id = -1;
    snprintf(phone->client_path, sizeof phone->client_path, "/nonexistent-certs");
    sip_network_t* net = sip_network_get();
    memset(net, 0, sizeof *net);
    net->network_status = 1;
    inet_pton(AF_INET, "127.0.0.3", net->ip4);
    cu_install_call_layer();
    ua_cfg cfg{};
    cfg.sip_port = uint16_t(sippPeer::pickPort());
    cfg.sips_port = uint16_t(cfg.sip_port + 1);
    cfg.max_line = 1;
    sipua_handle ua = nullptr;
    if (sipua_create(nullptr, &ua, &cfg, 0) != 0) {
        state.SkipWithError("agent not created");
        return;
    }
    sipua_set_callbacks(ua, onEvent);
    line_cfg line{};
    line.enable = 1;
    snprintf(line.user_name, sizeof line.user_name, "alice");
    snprintf(line.server[0].server, sizeof line.server[0].server, "%s", kamailioPeer::kHost);
    line.server[0].port = p.proxy.port();
    snprintf(line.audio_codecs[0].payload_type, sizeof line.audio_codecs[0].payload_type, "PCMU");
    line.audio_codecs[0].samplerate = 8000;
    line.audio_codecs[0].channel = 1;
    line.request_uri_with_transport = -1;
    sipua_line_load(ua, 0, &line, 0);
    int cid = 1000;
    for (auto _ : state) {
        const int established = g_established.load();
        const int ended = g_ended.load();
        c2s_make_call_info request;
        sipua_init_c2s_make_call_info(&request);
        snprintf(request.callee, sizeof request.callee, "bob");
        sipua_call_invite(ua, 0, ++cid, &request);
        if (!waitFor([&] { return g_established.load() > established || g_ended.load() > ended; }) ||
            g_established.load() == established) {
            state.SkipWithError("a call was not established");
            break;
        }
        sipua_call_hangup(ua, 0, cid, nullptr);
    }
    state.SetItemsProcessed(state.iterations());
    sipua_destroy(ua);
}
[[maybe_unused]] const bool s_bContextSaid = [] {
    benchmark::AddCustomContext(
        "comparison", "none: baresip sets up media (RTP sockets, audio source and player) for each call, "
                      "our agent here signals only; each figure stands on its own");
    return true;
}();

BENCHMARK(BM_AgentPlacesCallsThroughProxy)->Unit(benchmark::kMillisecond)->Iterations(25)->UseRealTime();

// baresip's control interface (its ctrl_tcp module): commands go in and
// events come out as netstrings ("<length>:<JSON>,") on one TCP connection.
class baresipControl
{
public:
    ~baresipControl()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    // One attempt; false while nothing listens yet.
    bool connectTo(int port)
    {
        if (m_fd >= 0)
            close(m_fd);
        m_fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, "127.0.0.2", &to.sin_addr);
        // Commands go out at once, not held back for the last one's
        // acknowledgement (Nagle's algorithm against delayed ACKs).
        const int one = 1;
        setsockopt(m_fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        return m_fd >= 0 && connect(m_fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
    }
    bool command(const std::string& name, const std::string& params)
    {
        const std::string json = "{\"command\":\"" + name + "\",\"params\":\"" + params + "\",\"token\":\"b\"}";
        const std::string frame = std::to_string(json.size()) + ":" + json + ",";
        return send(m_fd, frame.data(), frame.size(), MSG_NOSIGNAL) == ssize_t(frame.size());
    }
    // Reads messages until one holds `what`; false at the deadline or on a
    // closed connection. The wait blocks in poll: no polling of files.
    bool waitForEvent(const char* what, int seconds = 10)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        for (;;) {
            std::string message;
            while (takeMessage(message))
                if (message.find(what) != std::string::npos)
                    return true;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return false;
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            // Acknowledge at once (Linux resets this after a while): baresip
            // would hold its next small message back for our ACK otherwise.
            const int one = 1;
            setsockopt(m_fd, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
            char buf[4096];
            const ssize_t n = recv(m_fd, buf, sizeof buf, 0);
            if (n <= 0)
                return false;
            m_buffer.append(buf, size_t(n));
        }
    }

private:
    bool takeMessage(std::string& message)
    {
        const size_t colon = m_buffer.find(':');
        if (colon == std::string::npos)
            return false;
        const size_t length = std::strtoul(m_buffer.c_str(), nullptr, 10);
        if (m_buffer.size() < colon + 1 + length + 1)
            return false;
        message = m_buffer.substr(colon + 1, length);
        m_buffer.erase(0, colon + 1 + length + 1);
        return true;
    }

    int m_fd = -1;
    std::string m_buffer;
};

// baresip as the caller, driven through its control interface; a call counts
// when its CALL_ESTABLISHED event arrives, as ours counts on its event.
void BM_BaresipPlacesCallsThroughProxy(benchmark::State& state)
{
    Peers& p = peers();
    if (!p.ready) {
        state.SkipWithError(p.why.c_str());
        return;
    }
    if (system("command -v baresip >/dev/null 2>&1") != 0) {
        state.SkipWithError("baresip is not installed");
        return;
    }
    char tmpl[] = "/tmp/sipcall-bench-baresip-XXXXXX";
    if (!mkdtemp(tmpl)) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    const std::string dir = tmpl;
    const int sipPort = sippPeer::pickPort();
    const int ctrlPort = sippPeer::pickPort();
    writeSilentWav(dir + "/silence.wav");
    std::ofstream(dir + "/config") << "poll_method epoll\nsip_listen 127.0.0.2:" << sipPort
                                   << "\nnet_interface 127.0.0.2\naudio_source aufile," << dir
                                   << "/silence.wav\naudio_player alsa,null\naudio_alert alsa,null\n"
                                      "rtp_ports 31200-31400\nmodule_path /usr/lib/baresip/modules\n"
                                      "module g711.so\nmodule alsa.so\nmodule aufile.so\nmodule ctrl_tcp.so\n"
                                      "ctrl_tcp_listen 127.0.0.2:"
                                   << ctrlPort << "\nmodule_tmp uuid.so\nmodule_tmp account.so\nmodule_app menu.so\n";
    std::ofstream(dir + "/accounts") << "<sip:alice@127.0.0.2:" << p.proxy.port() << ">;regint=0\n";
    std::ofstream(dir + "/contacts") << "";
    testSupport::peerProcessCore baresip;
    baresip.setWorkingFolder(dir);
    baresipControl control;
    if (!baresip.start({"baresip", "-f", dir}, dir + "/baresip.log")) {
        state.SkipWithError("baresip could not be started");
    } else if (!waitFor([&] { return control.connectTo(ctrlPort) || !baresip.running(); }) ||
               !baresip.running()) {
        state.SkipWithError("baresip's control interface did not open");
    } else {
        const std::string target = "sip:bob@127.0.0.2:" + std::to_string(p.proxy.port());
        for (auto _ : state) {
            if (!control.command("dial", target) || !control.waitForEvent("\"CALL_ESTABLISHED\"")) {
                state.SkipWithError("a call was not established");
                break;
            }
            control.command("hangup", "");
        }
        state.SetItemsProcessed(state.iterations());
    }
    baresip.stop();
    std::system(("rm -rf '" + dir + "'").c_str());
}
BENCHMARK(BM_BaresipPlacesCallsThroughProxy)->Unit(benchmark::kMillisecond)->Iterations(25)->UseRealTime();
} // namespace
