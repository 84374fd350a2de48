// A scripted peer (sipp) that answers our MESSAGE only after 1.2 s: the
// request is retransmitted on timer E over real UDP meanwhile, and the late
// answer ends the transaction with one event.
#include "eCore.h"
#include "eCore_event.h"
#include "eCore_pub.h"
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
#include <string>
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
    pid_t pid = fork();
    if (pid == 0) {
        int in = open("/dev/null", O_RDONLY);
        int out = open((T + "/sipp.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        execlp("sipp", "sipp", "-sf", (T + "/uas.xml").c_str(), "-i", "127.0.0.2", "-p", std::to_string(port).c_str(),
               "-m", "1", "-bg", "-nostdin", static_cast<char*>(nullptr));
        _exit(127);
    }
    ASSERT_GT(pid, 0);
    // -bg forks the real sipp and exits; wait for that first process.
    int st = 0;
    waitpid(pid, &st, 0);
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

} // namespace
