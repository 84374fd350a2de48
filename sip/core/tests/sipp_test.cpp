// A scripted peer (sipp) that answers our MESSAGE only after 1.2 s: the
// request is retransmitted on timer E over real UDP meanwhile, and the late
// answer ends the transaction with one event.
#include "eCore.h"
#include "core_osip_internal.h"
#include "eCore_event.h"
#include "eCore_call.h"
#include "eCore_pub.h"
#include "peer_process.h"
#include "test_ua.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <map>
#include <thread>

namespace {

// The daemon's pid from sipp's "Background mode - PID=[n]" line.
pid_t sipp_pid(const std::string& dir)
{
    std::ifstream log(dir + "/sipp.log");
    std::string line;
    while (std::getline(log, line)) {
        const size_t at = line.find("PID=[");
        if (at != std::string::npos)
            return pid_t(atoi(line.c_str() + at + 5));
    }
    return -1;
}

int free_udp_port(const char* host)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t len = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
    close(s);
    return ntohs(a.sin_port);
}

std::atomic<int> g_sends{0};
void count_sends(eCore_t*, core_message_t* m, int direction, const char*, int, int)
{
    if (direction == 0 && core_msg_is_method(m, "MESSAGE"))
        ++g_sends;
}

TEST(Sipp, LateAnswerAfterRetransmissions)
{
    if (system("command -v sipp >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "sipp is not installed";
    g_sends = 0; // counted afresh when the program repeats its tests
    char dir[] = "/tmp/sipcore-sipp-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string T = dir;
    {
        std::ofstream xml(T + "/uas.xml");
        xml << R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="answer a MESSAGE late">
  <recv request="MESSAGE"/>
  <pause milliseconds="1200"/>
  <send><![CDATA[
SIP/2.0 200 OK
[last_Via:]
[last_From:]
[last_To:];tag=[pid]sipp
[last_Call-ID:]
[last_CSeq:]
Content-Length: 0

]]></send>
</scenario>
)";
    }
    const int port = free_udp_port("127.0.0.2");
    testSupport::peerProcess launcher;
    ASSERT_TRUE(launcher.start({"sipp", "-sf", T + "/uas.xml", "-i", "127.0.0.2", "-p", std::to_string(port), "-m", "1",
                                "-bg", "-nostdin"},
                               T + "/sipp.log"));
    // -bg forks the real sipp and exits; wait for that first process.
    ASSERT_NE(-1, launcher.waitExit());
    // Stop the daemon we started (it also ends by itself after one call).
    struct stop_t
    {
        std::string dir;
        ~stop_t()
        {
            const pid_t daemon = sipp_pid(dir);
            if (daemon > 0)
                kill(daemon, SIGTERM);
            std::system(("rm -rf '" + dir + "'").c_str());
        }
    } stop{T};

    eCore_t* core = eCore_malloc();
    ASSERT_EQ(0, eCore_init(core));
    test_ua_t ua;
    ua.servers = {test_dest("127.0.0.2", port)};
    test_ua_install(core, &ua);
    core->cb_sip_message = count_sends;
    ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0));
    linedata_t ld{0, 0, 0, 0, 0};
    core_message_t* m = nullptr;
    const std::string to = "<sip:bob@127.0.0.2:" + std::to_string(port) + ">";
    eCore_lock(core);
    ASSERT_EQ(0, eCore_message_build_request(core, &m, "MESSAGE", to.c_str(), "<sip:alice@127.0.0.1>", nullptr, &ld));
    ASSERT_EQ(0, eCore_message_send_request(core, m));
    eCore_unlock(core);

    eCore_event_t* ev = nullptr;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!ev && std::chrono::steady_clock::now() < deadline)
        ev = eCore_event_wait(core, 0, 100);
    ASSERT_NE(nullptr, ev) << "no answer; sipp log in " << T;
    EXPECT_EQ(ECORE_MESSAGE_ANSWERED, ev->type);
    ASSERT_NE(nullptr, ev->response);
    EXPECT_EQ(200, ev->response->sip->status_code);
    eCore_event_free(ev);
    EXPECT_GE(g_sends.load(), 2); // sent at 0 and at 0.5 s (timer E), answered at 1.2 s
    EXPECT_LE(g_sends.load(), 3);
    eCore_quit(core);
    delete core;
}

// ---- calls from a scripted caller

// Headers of a request sipp sends inside the call it started.
const char* const kInDialog = R"(
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:sipp@[local_ip]:[local_port]>;tag=[pid]sipp[call_number]
      Call-ID: [call_id]
      Contact: <sip:sipp@[local_ip]:[local_port]>
      Max-Forwards: 70)";

std::string invite_step()
{
    return std::string(R"(  <send retrans="500"><![CDATA[
      INVITE sip:me@[remote_ip]:[remote_port] SIP/2.0)") + kInDialog + R"(
      To: <sip:me@[remote_ip]:[remote_port]>
      CSeq: 1 INVITE
      Content-Length: 0

    ]]></send>
  <recv response="100"/>
)";
}

// A request of sipp inside the dialog; `via` replaces the Via line when given.
std::string dialog_request(const char* method, int cseq, const char* cseq_method, const char* via = nullptr)
{
    std::string headers = kInDialog;
    if (via) {
        const size_t a = headers.find("Via:");
        headers.replace(a, headers.find('\n', a) - a, via);
    }
    return std::string("  <send><![CDATA[\n      ") + method + " sip:me@[remote_ip]:[remote_port] SIP/2.0" + headers +
           "\n      [last_To:]\n      CSeq: " + std::to_string(cseq) + " " + cseq_method +
           "\n      Content-Length: 0\n\n    ]]></send>\n";
}

class SippCaller : public ::testing::Test
{
protected:
    void SetUp() override
    {
        if (system("command -v sipp >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "sipp is not installed";
        char dir[] = "/tmp/sipcore-sippcall-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(dir));
        T = dir;
        // Scripted peers take retransmissions badly: with a long T1 none is due
        // while a loaded machine is slow to answer.
        saved_t1 = core_get_default_t1();
        core_set_default_t1(2000);
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        sipp_port = free_udp_port("127.0.0.2");
        ua.servers = {test_dest("127.0.0.2", sipp_port)};
        test_ua_install(core, &ua);
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0));
    }
    void TearDown() override
    {
        sipp.stop();
        if (core) {
            eCore_quit(core);
            delete core;
        }
        core_set_default_t1(saved_t1);
        if (!T.empty() && !HasFailure()) // a failed run keeps sipp's logs
            std::system(("rm -rf '" + T + "'").c_str());
    }

    void start(const std::string& steps)
    {
        {
            std::ofstream xml(T + "/uac.xml");
            xml << "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"call\">\n" << steps
                << "</scenario>\n";
        }
        const std::string target = "127.0.0.1:" + std::to_string(core->eXtl_tables[0].port);
        ASSERT_TRUE(sipp.start({"sipp", target, "-sf", T + "/uac.xml", "-i", "127.0.0.2", "-p",
                                std::to_string(sipp_port), "-m", "1", "-nostdin", "-timeout", "15s", "-timeout_error",
                                "-trace_err", "-error_file", T + "/errors.log"},
                               T + "/sipp.log"));
    }

    // Pumps events until sipp ends, acting on each; returns sipp's exit status.
    int run(const std::function<void(eCore_event_t*)>& on_event)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        int status = -1;
        while (std::chrono::steady_clock::now() < deadline) {
            if (eCore_event_t* ev = eCore_event_wait(core, 0, 50)) {
                ++seen[ev->type];
                on_event(ev);
                eCore_event_free(ev);
            }
            if (!sipp.running()) {
                status = sipp.stop();  // the exit status of the ended sipp
                break;
            }
        }
        // Events raised while sipp was ending.
        while (eCore_event_t* ev = eCore_event_wait(core, 0, 200)) {
            ++seen[ev->type];
            eCore_event_free(ev);
        }
        return status;
    }

    void answer(int tid, int status)
    {
        eCore_lock(core);
        core_message_t* msg = nullptr;
        EXPECT_EQ(0, eCore_call_build_answer(core, tid, status, &msg));
        EXPECT_EQ(0, eCore_call_send_answer(core, tid, status, msg));
        eCore_unlock(core);
    }

    std::string T;
    eCore_t* core = nullptr;
    test_ua_t ua;
    int sipp_port = 0;
    testSupport::peerProcess sipp;
    std::map<int, int> seen; // events by type
    int saved_t1 = 500;
};

TEST_F(SippCaller, CancelOfAnUnansweredInviteEndsItOnce)
{
    start(invite_step() + dialog_request("CANCEL", 1, "CANCEL", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-2]") +
          R"(  <recv response="200"/>
  <recv response="487"/>
)" + dialog_request("ACK", 1, "ACK", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-5]"));
    EXPECT_EQ(0, run([](eCore_event_t*) {})) << "sipp log in " << T;
    EXPECT_EQ(1, seen[ECORE_CALL_INVITE]);
    EXPECT_EQ(1, seen[ECORE_CALL_CANCELLED]);
}

TEST_F(SippCaller, CancelAfterTheAnswerGets481AndTheCallGoesOn)
{
    start(invite_step() + R"(  <recv response="200"/>
)" + dialog_request("CANCEL", 1, "CANCEL", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-3]") +
          R"(  <recv response="481"/>
)" + dialog_request("ACK", 1, "ACK") + dialog_request("BYE", 2, "BYE") + R"(  <recv response="200"/>
)");
    EXPECT_EQ(0, run([this](eCore_event_t* ev) {
        if (ev->type == ECORE_CALL_INVITE)
            answer(ev->tid, 200);
    })) << "sipp log in " << T;
    EXPECT_EQ(1, seen[ECORE_CALL_CANCELLED]);
    EXPECT_EQ(1, seen[ECORE_CALL_ACK]);
    EXPECT_EQ(1, seen[ECORE_CALL_CLOSED]);
}

TEST_F(SippCaller, CrossingReInvitesGet491)
{
    // sipp sends its own re-INVITE while ours is pending, and once ours has
    // been taken (our 100 to its INVITE) answers ours with 491. Our INVITE's
    // headers are kept, since the last message sipp sees is then the 100.
    start(invite_step() + R"(  <recv response="200"/>
)" + dialog_request("ACK", 1, "ACK") + R"(  <recv request="INVITE">
    <action>
      <ereg regexp=".*" search_in="hdr" header="Via:" assign_to="via"/>
      <ereg regexp=".*" search_in="hdr" header="From:" assign_to="from"/>
      <ereg regexp=".*" search_in="hdr" header="To:" assign_to="to"/>
      <ereg regexp=".*" search_in="hdr" header="CSeq:" assign_to="cseq"/>
    </action>
  </recv>
)" + dialog_request("INVITE", 2, "INVITE") + R"(  <recv response="100"/>
  <send><![CDATA[
      SIP/2.0 491 Request Pending
      Via:[$via]
      From:[$from]
      To:[$to]
      [last_Call-ID:]
      CSeq:[$cseq]
      Content-Length: 0

    ]]></send>
  <recv response="491"/>
)" + dialog_request("ACK", 2, "ACK", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-4]") +
          R"(  <recv request="ACK"/>
)" + dialog_request("BYE", 3, "BYE") + R"(  <recv response="200"/>
)");
    int did = 0;
    EXPECT_EQ(0, run([&](eCore_event_t* ev) {
        if (ev->type == ECORE_CALL_INVITE)
            answer(ev->tid, 200);
        if (ev->type == ECORE_CALL_ACK && did == 0) {
            did = ev->did;
            eCore_lock(core);
            core_message_t* reinvite = nullptr;
            EXPECT_EQ(0, eCore_call_build_request(core, did, "INVITE", &reinvite));
            EXPECT_EQ(0, eCore_call_send_request(core, did, reinvite));
            eCore_unlock(core);
        }
    })) << "sipp log in " << T;
    EXPECT_EQ(0, seen[ECORE_CALL_REINVITE]); // sipp's crossing INVITE was refused
    EXPECT_EQ(1, seen[ECORE_CALL_SERVERFAILURE] + seen[ECORE_CALL_REQUESTFAILURE]); // our re-INVITE met 491
    EXPECT_EQ(1, seen[ECORE_CALL_CLOSED]);
}

// One datagram of sipp outside its call (a Call-ID of its own), so that
// whatever we answer to it is not taken for an answer of the call.
std::string raw_step(const std::string& lines)
{
    return "  <send><![CDATA[\n" + lines + "\n\n    ]]></send>\n";
}

TEST_F(SippCaller, MalformedRequestsRaiseNothingAndTheNextCallIsServed)
{
    const std::string head = "      INVITE sip:me@[remote_ip]:[remote_port] SIP/2.0\n"
                             "      From: <sip:sipp@[local_ip]:[local_port]>;tag=bad\n"
                             "      To: <sip:me@[remote_ip]:[remote_port]>\n"
                             "      Max-Forwards: 70\n";
    const std::string via = "      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]\n";
    struct
    {
        const char* what;
        std::string lines;
    } bad[] = {
        {"no start line", "      HELLO\n      Call-ID: bad0-[call_id]\n      Content-Length: 0"},
        {"negative length", head + via + "      Call-ID: bad1-[call_id]\n      CSeq: 1 INVITE\n      Content-Length: -5"},
        {"huge length", head + via + "      Call-ID: bad2-[call_id]\n      CSeq: 1 INVITE\n      Content-Length: 99999999"},
        {"no CSeq", head + via + "      Call-ID: bad3-[call_id]\n      Content-Length: 0"},
        {"no Via", head + "      Call-ID: bad4-[call_id]\n      CSeq: 1 INVITE\n      Content-Length: 0"},
        {"bad Via", head + "      Via: nonsense\n      Call-ID: bad5-[call_id]\n      CSeq: 1 INVITE\n      Content-Length: 0"},
        {"bad CSeq", head + via + "      Call-ID: bad6-[call_id]\n      CSeq: x INVITE\n      Content-Length: 0"},
    };
    std::string steps;
    for (const auto& b : bad)
        steps += raw_step(b.lines);
    // Then a well-formed call that is cancelled.
    start(steps + invite_step() +
          dialog_request("CANCEL", 1, "CANCEL", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-2]") +
          R"(  <recv response="200"/>
  <recv response="487"/>
)" + dialog_request("ACK", 1, "ACK", "Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch-5]"));
    EXPECT_EQ(0, run([](eCore_event_t*) {})) << "sipp log in " << T;
    EXPECT_EQ(1, seen[ECORE_CALL_INVITE]);
    EXPECT_EQ(1, seen[ECORE_CALL_CANCELLED]);
    int events = 0;
    for (const auto& [type, n] : seen)
        events += n;
    EXPECT_EQ(2, events); // nothing for the malformed ones
}

} // namespace
