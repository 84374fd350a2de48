// Calls from sipp to the user agent over a link that drops a fifth of the
// datagrams: the program runs in a network namespace of its own, where
// nftables drops 20 % of the UDP arriving over loopback (on the way in, so
// that the sender sees no error, as on a real network). Each call must still
// be established (our 200 and sipp's ACK carried by the re-sent 200) and end
// cleanly (our BYE re-sent until sipp's answer comes).
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <string>
#include <vector>

#include "call_flow_fixture.h"
#include "private_network.h"

extern char** environ;

namespace
{
// Entered before main() starts a thread: every thread and sipp inherit it.
const bool g_bNetwork = (privateNetwork::enter(), true);

bool runNft(const std::string& rules, std::string& why)
{
    const std::string file = "/tmp/lossy-link-" + std::to_string(getpid()) + ".nft";
    FILE* f = fopen(file.c_str(), "w");
    if (!f)
    {
        why = "cannot write " + file;
        return false;
    }
    fputs(rules.c_str(), f);
    fclose(f);
    std::vector<std::string> args{"nft", "-f", file};
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    int status = -1;
    const bool started = posix_spawnp(&pid, "nft", nullptr, nullptr, argv.data(), environ) == 0;
    if (started)
        waitpid(pid, &status, 0);
    unlink(file.c_str());
    if (!started || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    {
        why = started ? "nft refused the rules" : "cannot start nft (nftables)";
        return false;
    }
    return true;
}

// The datagrams the rule dropped so far, -1 when nft cannot tell.
long droppedSoFar()
{
    FILE* p = popen("nft list table inet lossy 2>/dev/null", "r");
    if (!p)
        return -1;
    std::string text;
    char buf[512];
    while (fgets(buf, sizeof buf, p))
        text += buf;
    pclose(p);
    const size_t at = text.find("counter packets ");
    return at == std::string::npos ? -1 : atol(text.c_str() + at + 16);
}

class lossyLink : public callFlow
{
protected:
    void SetUp() override
    {
        callFlow::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(g_bNetwork && privateNetwork::failure().empty()) << privateNetwork::failure();
        std::string why;
        ASSERT_TRUE(runNft("table inet lossy {\n"
                           "  chain in {\n"
                           "    type filter hook input priority 0; policy accept;\n"
                           "    iifname \"lo\" meta l4proto udp numgen random mod 100 < 20 counter drop\n"
                           "  }\n"
                           "}\n",
                           why))
            << why;
        // Short retransmission timers: a call whose every re-sending is lost
        // is given up after 16 s.
        sipua_get_phone_cfg()->default_T1 = 250;
        sipua_get_phone_cfg()->default_T2 = 2000;
    }
    void TearDown() override
    {
        std::string why;
        runNft("delete table inet lossy\n", why);
        callFlow::TearDown();
    }
};

TEST_F(lossyLink, CallsAreEstablishedAndEndCleanly)
{
    ASSERT_EQ(0, create(2));
    line = peerLine("alice", "127.0.0.2", 5060);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    // sipp calls and, once the call is up, takes our BYE (its ACK and its
    // answer to the BYE go again whenever our 200 or BYE does).
    const std::string scenario =
        callerScenario(callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
                       "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"200\"/>\n" +
                       callerRequest("ACK", "[branch-2]") + "  <recv request=\"BYE\" timeout=\"30000\"/>\n" +
                       inDialogAnswer("200 OK"));
    const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
    // Eight calls: with no re-sent 200, a call whose 200 or ACK is lost (more
    // than one in three) is never established.
    for (int n = 0; n < 8; ++n)
    {
        SCOPED_TRACE("call " + std::to_string(n + 1));
        sippPeer peer;
        std::string why;
        ASSERT_TRUE(peer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}",
                                "-timeout", "60s", "-timeout_error"},
                               scenario, why))
            << why;
        const int cid = nthIncoming(size_t(n));
        ASSERT_GT(cid, 0);
        ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
        ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0) << peer.messages();
        ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
        EXPECT_EQ(0, peer.wait_exit(40)) << peer.messages();
    }
    EXPECT_GT(droppedSoFar(), 0) << "the link lost nothing";
}
} // namespace
