// A burst of INVITEs from the registrar's own address and port (what anyone on
// the network path can forge over UDP), fresh Call-IDs each, at 500 a second,
// none of them ever acknowledged: TalkD over the whole SIP stack and the call
// log's recorder. When the burst ends, an honest call through the registrar
// rings within a few seconds, and the burst left at most a few call-log
// entries, not one for each call.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "CallLogManager.h"
#include "NetworkData.h"
#include "PhoneBookApi.h"
#include "PhoneBookManager.h"
#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "ZIZRegistryApi.h"
#include "_QxsTalkManager.h"
#include "fake_h323_service.h"
#include "main_thread_environment.h"
#include "settings_fixture.h"
#include "sipp_peer.h"
#include "talk_state.h"
#include "wait_until.h"

namespace
{
struct settingsRoot : testSettings
{
    static bool ready()
    {
        if (root().empty())
            return false;
        mkdir((testRoot() + "/data").c_str(), 0700); // the call log's folder
        return true;
    }
};
const bool g_bRoot = settingsRoot::ready();

mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("talkd_burst_main")));

using Clock = std::chrono::steady_clock;

// A header's value in a message, by its name (case as the stack writes it).
std::string header(const std::string& msg, const std::string& name)
{
    const size_t at = msg.find("\r\n" + name + ":");
    if (at == std::string::npos)
        return {};
    size_t b = at + 3 + name.size();
    while (b < msg.size() && msg[b] == ' ')
        ++b;
    return msg.substr(b, msg.find("\r\n", b) - b);
}

// The registrar: one UDP socket on loopback that takes REGISTER with 200 and
// sends INVITEs to the registered contact from that same address and port. It
// acknowledges the refusals of the calls it names "honest", never the others'
// (the forger's), and keeps the latest status each call got.
class registrar
{
public:
    static constexpr const char* kHost = "127.0.0.2";
    registrar()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        inet_pton(AF_INET, kHost, &sa.sin_addr);
        socklen_t len = sizeof sa;
        if (m_fd < 0 || bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
            getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0)
            return;
        const int big = 4 << 20;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &big, sizeof big);
        m_port = ntohs(sa.sin_port);
        m_reader = std::thread([this] { read(); });
    }
    ~registrar()
    {
        m_stop = true;
        if (m_reader.joinable())
            m_reader.join();
        if (m_fd >= 0)
            close(m_fd);
    }
    int port() const { return m_port; }
    bool registered() const { return m_registered; }
    // The latest status of call `callId` (0: none yet).
    int status(const std::string& callId)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const auto it = m_status.find(callId);
        return it == m_status.end() ? 0 : it->second;
    }
    // Calls whose INVITE got a final answer or a ringing one.
    size_t answered(const std::string& prefix)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        size_t n = 0;
        for (const auto& [id, code] : m_status)
            n += id.rfind(prefix, 0) == 0 && code >= 180;
        return n;
    }
    void invite(const std::string& callId, const std::string& user)
    {
        const std::string here = std::string(kHost) + ":" + std::to_string(m_port);
        const std::string sdp = "v=0\r\no=" + user +
                                " 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
                                "m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000\r\n";
        const std::string msg = "INVITE sip:alice@" + m_contact +
                                " SIP/2.0\r\n"
                                "Via: SIP/2.0/UDP " +
                                here + ";branch=z9hG4bK-" + callId +
                                "\r\n"
                                "From: \"" +
                                user + "\" <sip:" + user + "@" + kHost + ">;tag=t-" + callId +
                                "\r\n"
                                "To: <sip:alice@" +
                                kHost +
                                ">\r\n"
                                "Call-ID: " +
                                callId +
                                "\r\n"
                                "CSeq: 1 INVITE\r\n"
                                "Contact: <sip:" +
                                user + "@" + here +
                                ">\r\n"
                                "Max-Forwards: 70\r\n"
                                "Content-Type: application/sdp\r\n"
                                "Content-Length: " +
                                std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
        send(msg);
    }

private:
    void send(const std::string& msg)
    {
        sockaddr_in to{};
        {
            std::lock_guard<std::mutex> lock(m_lock);
            to = m_ua;
        }
        sendto(m_fd, msg.data(), msg.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    void read()
    {
        char buf[65536];
        while (!m_stop)
        {
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0)
                continue;
            sockaddr_in from{};
            socklen_t len = sizeof from;
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
            if (n <= 0)
                continue;
            const std::string msg(buf, size_t(n));
            if (msg.rfind("SIP/2.0 ", 0) == 0)
                onResponse(msg, atoi(msg.c_str() + 8));
            else if (msg.rfind("ACK ", 0) != 0)
                onRequest(msg, from);
        }
    }
    void onRequest(const std::string& msg, const sockaddr_in& from)
    {
        std::string reply = "SIP/2.0 200 OK\r\nVia: " + header(msg, "Via") +
                            "\r\nFrom: " + header(msg, "From") + "\r\nTo: " + header(msg, "To") +
                            ";tag=reg\r\nCall-ID: " + header(msg, "Call-ID") +
                            "\r\nCSeq: " + header(msg, "CSeq") + "\r\n";
        if (msg.rfind("REGISTER ", 0) == 0)
        {
            reply += "Contact: " + header(msg, "Contact") + ";expires=300\r\nExpires: 300\r\n";
            std::lock_guard<std::mutex> lock(m_lock);
            m_ua = from;
            char ip[INET_ADDRSTRLEN] = {};
            inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
            m_contact = std::string(ip) + ":" + std::to_string(ntohs(from.sin_port));
        }
        reply += "Content-Length: 0\r\n\r\n";
        sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&from), sizeof from);
        if (msg.rfind("REGISTER ", 0) == 0)
            m_registered = true;
    }
    void onResponse(const std::string& msg, int code)
    {
        const std::string callId = header(msg, "Call-ID");
        {
            std::lock_guard<std::mutex> lock(m_lock);
            int& last = m_status[callId];
            last = std::max(last, code);
        }
        if (code < 300 || callId.rfind("honest", 0) != 0 ||
            header(msg, "CSeq").find("INVITE") == std::string::npos)
            return;
        send("ACK sip:alice@" + m_contact + " SIP/2.0\r\nVia: " + header(msg, "Via") +
             "\r\nFrom: " + header(msg, "From") + "\r\nTo: " + header(msg, "To") + "\r\nCall-ID: " + callId +
             "\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n");
    }

    int m_fd = -1;
    int m_port = 0;
    std::thread m_reader;
    std::atomic<bool> m_stop{false}, m_registered{false};
    std::mutex m_lock;
    sockaddr_in m_ua{};
    std::string m_contact;
    std::map<std::string, int> m_status;
};

class CallBurst : public realStackSettings
{
protected:
    static void pump()
    {
        while (g_pEnvironment->thread()->ProcessThreadMessageOnce(0))
        {
        }
    }
    // The call-log rows whose name starts with `prefix`.
    static int rows(const char* prefix)
    {
        pump();
        const PhoneBookDataArray results = pb_getCallLogList(CLT_ALL, chConstStringT<char>(""));
        pbAutoLock lock;
        int n = 0;
        for (int i = 0; i < results.size(); ++i)
            if (const dataCallLog* p = results[i].toCallLog())
                n += std::string(p->m_strName.c_str()).rfind(prefix, 0) == 0;
        return n;
    }
    void SetUp() override
    {
        ASSERT_TRUE(g_bRoot);
        realStackSettings::SetUp();
        pb_clearCallLog(CLT_ALL);
        zizSetRegistryInt("user.ini", "CallControl", "bSaveCallHistory", 1);
        CallLogManager::getInstance();
    }
    void TearDown() override
    {
        realStackSettings::TearDown();
        CallLogManager::releaseInstance();
    }
};
} // namespace

// 5,000 INVITEs at 500 a second from the registrar's address and port; then an
// honest call through the registrar once a second from the burst's end: one
// rings within 5 s, and the burst leaves at most a few call-log rows.
TEST_F(CallBurst, AnHonestCallRingsSoonAfterABurstThatLeavesTheCallLogAlmostEmpty)
{
    constexpr int kBurst = 5000, kPerSecond = 500;
    constexpr auto kWithin = std::chrono::seconds(5);
    registrar reg;
    ASSERT_GT(reg.port(), 0);
    networkData::getNetworkData()->eWanIPv4Sta = static_cast<WAN_PORT_STA>(2);
    aliceAt(registrar::kHost, reg.port());
    tk_startService();
    ASSERT_TRUE(WAIT_UNTIL(reg.registered() && talkState::sipRegistered(ACCOUNT_INDEX_USER)));

    // The burst, paced by the clock: the forger's own pace.
    const auto start = Clock::now();
    for (int i = 0; i < kBurst; ++i)
    {
        std::this_thread::sleep_until(start + std::chrono::microseconds(1000000LL * i / kPerSecond));
        reg.invite("flood-" + std::to_string(i), "Flood" + std::to_string(i));
        if (i % 500 == 0)
            pump();
    }
    const auto sent = Clock::now();
    // The burst ends for the program when it has answered the last INVITE: on
    // a loaded machine (two shared cores, sanitizers) the stack may take the
    // burst slower than the forger sends it and trail it by seconds. What this
    // test watches is what the burst leaves behind once it is over (lines held
    // by refused calls, a call still ringing), not the stack's pace.
    const std::string last = "flood-" + std::to_string(kBurst - 1);
    testSupport::waitUntil(
        "the burst's last INVITE answered", [&] { return pump(), reg.status(last) >= 180; },
        testSupport::yieldStep, std::chrono::seconds(60));
    const auto end = Clock::now();
    std::printf("[ measure ] the program answered the burst's last INVITE %.1f s after it was sent\n",
                std::chrono::duration<double>(end - sent).count());

    // Honest calls, once a second from the burst's end, until one rings.
    double rangAfter = -1;
    for (int k = 0; Clock::now() - end < kWithin && rangAfter < 0; ++k)
    {
        std::this_thread::sleep_until(end + std::chrono::seconds(k));
        const std::string id = "honest-" + std::to_string(k);
        reg.invite(id, "honest");
        testSupport::waitUntil(
            "answered", [&] { return pump(), reg.status(id) >= 180; }, testSupport::yieldStep,
            std::chrono::seconds(1));
        if (reg.status(id) == 180)
            rangAfter = std::chrono::duration<double>(Clock::now() - end).count();
    }
    std::printf(
        "[ measure ] burst of %d INVITEs at %d/s took %.1f s; first honest call rang %.1f s after its end\n",
        kBurst, kPerSecond, std::chrono::duration<double>(sent - start).count(), rangAfter);
    RecordProperty("first_honest_ring_after_burst_ms", int(rangAfter * 1000));
    EXPECT_GE(rangAfter, 0) << "no honest call rang within " << kWithin.count() << " s of the burst's end";

    // The stack has answered what reached it of the burst (a datagram lost on a busy
    // machine gets no answer: once none came for 3 s, that is all); the calls still up end.
    for (size_t before = size_t(-1); reg.answered("flood-") != before;)
    {
        before = reg.answered("flood-");
        testSupport::waitUntil(
            "burst answered", [&] { return pump(), reg.answered("flood-") == size_t(kBurst); },
            testSupport::yieldStep, std::chrono::seconds(3));
    }
    std::printf("[ measure ] calls of the burst answered: %zu of %d\n", reg.answered("flood-"), kBurst);
    {
        std::vector<int> live;
        {
            TalkAutoLock lock;
            forEachLiveCall([&](dataQxsCall* p) { live.push_back(p->m_idCall); });
        }
        for (int id : live)
            tk_hangupCall(id, false);
    }
    ASSERT_TRUE(WAIT_UNTIL((pump(), talkState::noCalls())));
    const int entries = rows("Flood");
    std::printf("[ measure ] call-log rows the burst left: %d\n", entries);
    RecordProperty("burst_call_log_rows", entries);
    EXPECT_LE(entries, 5);
}
