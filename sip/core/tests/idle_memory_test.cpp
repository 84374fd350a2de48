// A running core on loopback takes a burst of malformed INVITEs over UDP and
// TCP, as a scanner sends them. Once their transactions have all ended the
// core's thread has given back what the burst left (the records kept for
// reuse), and the thread taking the core's events, woken by it, has given
// back its allocator lists. The resident memory is printed on the way; the
// sanitizers' own bookkeeping makes it no figure to judge here
// (bench/idle/malformed_burst.sh measures the real program).
#include "core_alloc.h"
#include "core_peer.h"
#include "core_osip.h"
#include "core_osip_internal.h"
#include "eCore.h"
#include "eCore_call.h"
#include "eCore_event.h"
#include "eCore_pub.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

long resident_kb()
{
    std::ifstream status("/proc/self/status");
    std::string word;
    while (status >> word)
        if (word == "VmRSS:")
        {
            long kb = -1;
            status >> kb;
            return kb;
        }
    return -1;
}

// The malformed INVITEs, each from its own branch and Call-ID.
std::string malformed(const std::string& kind, int i, const char* proto, int port)
{
    const std::string via = std::string("Via: SIP/2.0/") + proto + " 127.0.0.3:" + std::to_string(port) +
                            ";branch=z9hG4bK-burst" + std::to_string(i) + "\r\n";
    std::string m =
        "INVITE sip:alice@127.0.0.1 SIP/2.0\r\n" + via +
        "Max-Forwards: 70\r\nTo: <sip:alice@127.0.0.1>\r\nFrom: \"x\" <sip:scan@127.0.0.3>;tag=t" +
        std::to_string(i) + "\r\nCall-ID: burst" + std::to_string(i) +
        "@x\r\nCSeq: 1 INVITE\r\nContact: <sip:scan@127.0.0.3>\r\n";
    const auto drop = [&m](const std::string& what, const std::string& with) {
        m.replace(m.find(what), what.size(), with);
    };
    if (kind == "bad sdp")
    {
        const std::string body =
            "v=0\r\no=- x y IN IP4\r\ns\r\nc=IN IP9 ???\r\nm=audio notaport RTP/AVP 0 x\r\n";
        return m + "Content-Type: application/sdp\r\nContent-Length: " + std::to_string(body.size()) +
               "\r\n\r\n" + body;
    }
    if (kind == "no Call-ID")
        drop("Call-ID: burst" + std::to_string(i) + "@x\r\n", "");
    else if (kind == "CSeq of another method")
        drop("CSeq: 1 INVITE", "CSeq: 1 BYE");
    else if (kind == "broken Via")
        drop(via, "Via: SIP/2.0/UDP ;;;branch\r\n");
    else if (kind == "empty offer")
        return m + "Content-Type: application/sdp\r\nContent-Length: 0\r\n\r\n";
    return m + "Content-Length: 0\r\n\r\n";
}

const char* const kKinds[] = {"bad sdp", "no Call-ID", "CSeq of another method", "broken Via", "empty offer"};

class IdleMemory : public CorePeer
{
protected:
    void SetUp() override
    {
        // Transactions end within 64 T1: 16 s at the shortest T1 the core takes.
        core_set_default_t1(250);
        CorePeer::SetUp();
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_TCP, "127.0.0.1", 0, AF_INET, 0));
        agent = std::thread([this] { take_events(); });
    }
    void TearDown() override
    {
        stop = true;
        eCore_wakeup_event(core);
        if (agent.joinable())
            agent.join();
        for (int fd : tcp)
            close(fd);
        CorePeer::TearDown();
        core_set_default_t1(500);
    }

    // What the agent's thread does with the core's events: an INVITE is
    // turned down, everything is freed, and after each round it gives
    // memory back when the core asks. Its lists are filled as the agent's
    // are by freeing the blocks the core made (the sanitizer build gives
    // the parser's objects straight to glibc, so the test keeps blocks of
    // its own there).
    void take_events()
    {
        while (!stop)
        {
            fd_set rd;
            FD_ZERO(&rd);
            int max = 0;
            eCore_event_set_fdset(&rd, core->j_socketctl_event, &max);
            if (eCore_event_select_ms(&rd, max, 1000) < 0)
                continue;
            while (eCore_event_t* ev = eCore_event_try_get(&rd, core->j_socketctl_event, core->j_events))
            {
                if (ev->type == ECORE_CALL_INVITE)
                {
                    eCore_lock(core);
                    eCore_call_send_answer(core, ev->tid, 488, nullptr);
                    eCore_unlock(core);
                }
                eCore_event_free(ev);
                for (int i = 0; i < 50; ++i)
                    core_alloc_free(core_alloc_malloc(size_t(16 + (i * 37) % 900)));
                ++events;
            }
            if (eCore_release_thread_memory())
            {
                agent_cached = core_alloc_thread_cached();
                ++agent_releases;
            }
        }
    }

    // Forty rounds of each kind, over UDP and over one TCP connection a
    // round; returns once some transactions are live.
    void burst()
    {
        int i = 0;
        for (int round = 0; round < 40; ++round)
        {
            std::vector<std::string> stream;
            for (const char* kind : kKinds)
            {
                send_text(malformed(kind, i++, "UDP", peer_port));
                stream.push_back(malformed(kind, i++, "TCP", peer_port));
            }
            ASSERT_TRUE(send_tcp(stream));
            usleep(2000);
        }
        // The well-formed ones among them became calls and were turned down.
        ASSERT_TRUE(WAIT_UNTIL(events.load() > 0));
        ASSERT_TRUE(WAIT_UNTIL(live_transactions() > 0 || agent_releases.load() > 0));
    }
    // One connection for all the requests.
    bool send_tcp(const std::vector<std::string>& texts)
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(core->eXtl_tables[1].port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        bool sent = connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
        for (const std::string& t : texts)
            sent = sent && send(fd, t.data(), t.size(), MSG_NOSIGNAL) == ssize_t(t.size());
        tcp.push_back(fd);
        return sent;
    }
    size_t live_transactions()
    {
        eCore_lock(core);
        size_t n = 0;
        for (core_fsm_type_t type : {ICT, IST, NICT, NIST})
            n += core_transaction_count(core->j_core, type);
        eCore_unlock(core);
        return n;
    }
    int spares()
    {
        eCore_lock(core);
        const int n = core->j_core->spare_count;
        eCore_unlock(core);
        return n;
    }

    std::vector<int> tcp;
    std::thread agent;
    std::atomic<bool> stop{false};
    std::atomic<int> events{0};
    std::atomic<int> agent_releases{0};
    std::atomic<size_t> agent_cached{0}; // blocks on its lists right after it gave them back
};

TEST_F(IdleMemory, ABurstOfMalformedInvitesLeavesNothingKeptOnceItsTransactionsEnd)
{
    const long before = resident_kb();
    ASSERT_NO_FATAL_FAILURE(burst());
    const long busy = resident_kb();
    ASSERT_TRUE(WAIT_UNTIL(live_transactions() == 0));
    // The records kept for reuse and the agent's lists go once nothing is
    // in flight.
    EXPECT_TRUE(WAIT_UNTIL(spares() == 0)) << spares() << " records still kept";
    EXPECT_TRUE(WAIT_UNTIL(agent_releases.load() > 0 && agent_cached.load() == 0))
        << agent_cached.load() << " blocks still on the agent's lists";
    fprintf(
        stderr,
        "resident memory: %ld kB before the burst, %ld kB during it, %ld kB once its transactions ended\n",
        before, busy, resident_kb());
}

// A request of our own that its peer never answers stays in flight 64 T1,
// and the next one follows before it ends (a registration whose server is
// gone does that): the burst's memory goes back all the same once the burst
// is over.
TEST_F(IdleMemory, RequestsAlwaysInFlightBesideTheBurstDoNotHoldItsMemory)
{
    ua.set([&] { ua.servers = {test_dest("127.0.0.3", peer_port)}; });
    auto last = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    const auto keep_one_in_flight = [&] {
        if (std::chrono::steady_clock::now() - last < std::chrono::seconds(1))
            return;
        last = std::chrono::steady_clock::now();
        linedata_t ld;
        ld.lid = 0;
        const std::string to = "<sip:peer@127.0.0.3:" + std::to_string(peer_port) + ">";
        eCore_lock(core);
        core_message_t* m = nullptr;
        if (eCore_message_build_request(core, &m, "MESSAGE", to.c_str(), "<sip:alice@127.0.0.1>", nullptr,
                                        &ld) == 0)
            eCore_message_send_request(core, m);
        eCore_unlock(core);
    };
    keep_one_in_flight();
    ASSERT_NO_FATAL_FAILURE(burst());
    EXPECT_TRUE(testSupport::waitUntil(
        "the burst's memory given back",
        [&] { return agent_releases.load() > 0 && agent_cached.load() == 0; },
        [&] {
            keep_one_in_flight();
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        },
        std::chrono::seconds(60)))
        << live_transactions() << " transactions live, " << spares() << " records kept";
    EXPECT_LE(spares(), 2) << "the burst's records are kept";
    EXPECT_GT(live_transactions(), 0u) << "the requests stayed in flight throughout";
}

} // namespace
