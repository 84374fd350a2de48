// Calls that a caller leaves unfinished, against a real sipp through the user
// agent's own loop: an answer whose ACK never comes is sent again on RFC
// 3261's schedule and the call ends with a BYE after 64*T1; an incoming call
// nobody answers nor cancels is refused 480 after the ring time. Either way
// the call is reported released and the next call gets through.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "call_flow_fixture.h"

namespace
{
// One message in sipp's message log: when sipp saw or sent it, its first line
// and whether it came in.
struct loggedMessage
{
    double at = 0; // seconds
    bool received = false;
    std::string first;
    std::string cseq;
};

// sipp's -trace_msg log: each message follows a line of dashes ending in
// "YYYY-MM-DD hh:mm:ss.uuuuuu", then "UDP message received|sent [n] bytes :",
// an empty line and the message.
std::vector<loggedMessage> readLog(const std::string& text)
{
    std::vector<loggedMessage> out;
    std::istringstream in(text);
    std::string line;
    double stamp = 0;
    enum
    {
        idle,
        heading,
        blank,
        start
    } step = idle;
    loggedMessage m;
    while (std::getline(in, line))
    {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        if (line.rfind("-----", 0) == 0)
        {
            if (step == start && !m.first.empty())
                out.push_back(m);
            std::tm tm{};
            double frac = 0;
            const size_t at = line.find_last_of(' ');
            const std::string when = line.substr(at == std::string::npos ? 0 : at + 1);
            const size_t date = line.find_last_of(' ', at - 1);
            const std::string day = line.substr(date + 1, at - date - 1);
            if (sscanf(day.c_str(), "%d-%d-%d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday) == 3 &&
                sscanf(when.c_str(), "%d:%d:%lf", &tm.tm_hour, &tm.tm_min, &frac) == 3)
            {
                stamp = double(tm.tm_mday) * 86400 + tm.tm_hour * 3600 + tm.tm_min * 60 + frac;
                step = heading;
            }
            else
            {
                step = idle;
            }
            m = loggedMessage{};
            continue;
        }
        if (step == heading && line.find("message ") != std::string::npos)
        {
            m.at = stamp;
            m.received = line.find("received") != std::string::npos;
            step = blank;
        }
        else if (step == blank && !line.empty())
        {
            m.first = line;
            step = start;
        }
        else if (step == start && strncasecmp(line.c_str(), "CSeq:", 5) == 0)
        {
            m.cseq = line.substr(5);
            m.cseq.erase(0, m.cseq.find_first_not_of(' '));
        }
    }
    if (step == start && !m.first.empty())
        out.push_back(m);
    return out;
}

class unfinishedCall : public callFlow
{
protected:
    void SetUp() override
    {
        callFlow::SetUp();
        if (IsSkipped())
            return;
        // The shortest T1 the stack takes: a whole 64*T1 lasts 16 s.
        sipua_get_phone_cfg()->default_T1 = 250;
        sipua_get_phone_cfg()->default_T2 = 2000;
    }
    // The agent with line 0 for calls from sipp, on the real clock.
    void startCalledAgent()
    {
        ASSERT_EQ(0, create(2));
        line = peerLine("alice", "127.0.0.2", 5060);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    }
    bool call(sippPeer& peer, const std::string& steps)
    {
        std::string why;
        const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
        const bool ok = peer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"},
                                   callerScenario(steps), why);
        EXPECT_TRUE(ok) << why;
        return ok;
    }
    // A real call after the unfinished one: offered, answered and established.
    void nextCallGetsThrough(size_t earlierCalls)
    {
        sippPeer next;
        ASSERT_TRUE(call(next, callerCallUp() + "  <pause milliseconds=\"300\"/>\n" + inDialog("BYE", 2) +
                                   "  <recv response=\"200\"/>\n"));
        const int cid = nthIncoming(earlierCalls);
        ASSERT_GT(cid, 0);
        ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
        EXPECT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0);
        EXPECT_EQ(0, next.wait_exit()) << next.messages();
    }
};

TEST_F(unfinishedCall, AnAnswerWithoutAckIsSentAgainThenTheCallEndsWithBye)
{
    startCalledAgent();
    // sipp takes the 200 and never acknowledges it; it answers the BYE.
    sippPeer peer;
    ASSERT_TRUE(call(peer, callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
                               "  <recv response=\"100\" optional=\"true\"/>\n"
                               "  <recv response=\"180\" optional=\"true\"/>\n"
                               "  <recv response=\"200\"/>\n"
                               "  <recv request=\"BYE\" timeout=\"40000\"/>\n" +
                               inDialogAnswer("200 OK")));
    const int cid = nthIncoming(0);
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_response(ua, 0, cid, 180, 0));
    ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
    ASSERT_EQ(0, peer.wait_exit(40)) << peer.messages();
    EXPECT_GE(waitFor(SIP_CALL_RELEASED, cid), 0);
    EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_ESTABLISH, cid)) << "no ACK, no media";

    // Our 200s as sipp saw them, and the BYE.
    std::vector<double> answers;
    double bye = -1;
    for (const loggedMessage& m : readLog(peer.messages()))
    {
        if (!m.received)
            continue;
        if (m.first.rfind("SIP/2.0 200", 0) == 0 && m.cseq.find("INVITE") != std::string::npos)
            answers.push_back(m.at);
        else if (m.first.rfind("BYE ", 0) == 0 && bye < 0)
            bye = m.at;
    }
    const double t1 = 0.25, t2 = 2.0;
    // Sent at 0, then 0.25, 0.75, 1.75, 3.75 and every 2 s up to 15.75 s.
    ASSERT_GE(answers.size(), 9u) << peer.messages();
    std::ostringstream seen;
    for (size_t i = 1; i < answers.size(); ++i)
        seen << " " << answers[i] - answers[i - 1];
    SCOPED_TRACE("intervals (s):" + seen.str());
    for (size_t i = 1; i < answers.size(); ++i)
    {
        const double want = std::min(t1 * double(1 << std::min<size_t>(i - 1, 10)), t2);
        const double got = answers[i] - answers[i - 1];
        EXPECT_GE(got, want - 0.05) << "interval " << i;
        EXPECT_LE(got, want + std::max(0.2, want * 0.25)) << "interval " << i;
    }
    ASSERT_GT(bye, 0) << "no BYE";
    EXPECT_NEAR(64 * t1, bye - answers.front(), 1.0);
    EXPECT_LE(answers.back(), bye) << "nothing is sent again after the BYE";

    nextCallGetsThrough(1);
}

TEST_F(unfinishedCall, ARingingCallNobodyAnswersIsRefused480AfterTheRingTime)
{
    sipua_get_phone_cfg()->call_release_time_out = 3;
    startCalledAgent();
    sippPeer peer;
    ASSERT_TRUE(call(peer, callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
                               "  <recv response=\"100\" optional=\"true\"/>\n"
                               "  <recv response=\"180\"/>\n"
                               "  <recv response=\"480\" timeout=\"20000\"/>\n" +
                               callerRequest("ACK", "[branch-4]")));
    const int cid = nthIncoming(0);
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_response(ua, 0, cid, 180, 0));
    const auto rang = std::chrono::steady_clock::now();
    ASSERT_GE(waitFor(SIP_CALL_RELEASED, cid), 0);
    const auto rangFor = std::chrono::steady_clock::now() - rang;
    EXPECT_GE(rangFor, std::chrono::seconds(2)) << "rang for the ring time";
    // The core wakes for the ring time's end (idle, it would sleep 10 s).
    EXPECT_LE(rangFor, std::chrono::seconds(6)) << "refused when the ring time is up";
    EXPECT_EQ(0, peer.wait_exit(30)) << peer.messages();

    nextCallGetsThrough(1);
}
} // namespace
