// Call transfer with real peers on loopback: sipp as the transferee of our
// REFER, sipp as the transferor whose REFER we follow to a sipp target, an
// INVITE with Replaces taking over one of our calls, and one of our agents
// transferring a call with another of our agents.
#include <mutex>
#include <vector>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "call_flow_fixture.h"
#include "loopback_socket.h"
#include "cu_transfer.h"

namespace
{
struct transferRequest
{
    int32_t mode;
    int32_t target_cid;
    char target[512];
};
static_assert(sizeof(transferRequest) == 520);

int transfer(sipua_handle ua, int cid, int targetCid, const char* target)
{
    transferRequest r{};
    r.target_cid = targetCid;
    snprintf(r.target, sizeof r.target, "%s", target);
    return sipua_call_transfer(ua, 0, cid, &r);
}

// sipp answering our call, then taking part in what `after` scripts.
std::string answeringScenario(const std::string& after)
{
    return uasScenario(response("200 OK", true) + "  <recv request=\"ACK\"/>\n" + after);
}

const std::string kOkToLast = inDialogAnswer("200 OK");
std::string okToLast() { return kOkToLast; }

// sipp (callee of our call) keeps the two dialog headers of our REFER and
// sends a NOTIFY back in the dialog with this sipfrag.
const char* kCaptureDialog = R"(<action>
      <ereg regexp=".*" search_in="hdr" header="From:" check_it="true" assign_to="ours"/>
      <ereg regexp=".*" search_in="hdr" header="To:" check_it="true" assign_to="theirs"/>
      <ereg regexp="sip:[^>]*" search_in="hdr" header="Contact:" check_it="true" assign_to="contact"/>
    </action>)";

std::string notifyFromCallee(const std::string& sipfrag)
{
    return R"(  <send>
    <![CDATA[
      NOTIFY [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From:[$theirs]
      To:[$ours]
      Call-ID: [call_id]
      CSeq: 2 NOTIFY
      Contact: <sip:service@[local_ip]:[local_port]>
      Event: refer
      Subscription-State: terminated;reason=noresource
      Content-Type: message/sipfrag
      Content-Length: [len]

      )" + sipfrag + R"(
    ]]>
  </send>
)";
}

// sipp (the transferor) takes our NOTIFY, checking its sipfrag and, when
// given, its Subscription-State, and answers it.
std::string transferorTakesNotify(const std::string& status, const std::string& state = "")
{
    std::string checks = "      <ereg regexp=\"" + status + "\" search_in=\"body\" check_it=\"true\" assign_to=\"s\"/>\n";
    if (!state.empty())
        checks += "      <ereg regexp=\"" + state +
                  "\" search_in=\"hdr\" header=\"Subscription-State:\" check_it=\"true\" assign_to=\"t\"/>\n";
    return "  <recv request=\"NOTIFY\"><action>\n" + checks + "      <log message=\"[$s]\"/>\n  </action></recv>\n" +
           kOkToLast;
}

class transferFlow : public callFlow
{
protected:
    void SetUp() override
    {
        callFlow::SetUp();
        // The transferor hangs up once the transferee reports success.
        sipua_get_phone_cfg()->hangup_after_transfer = 1;
    }
    // What the agent asks the core about a REFER in call `cid`: the new
    // call's id (0 when the question never came) and its target.
    struct referral
    {
        int32_t cid = 0;
        sip_call_display_t who{};
    };
    referral referralOf(int cid)
    {
        referral r;
        const int at = waitFor(SIP_CALL_TRANSFERED_BY_REMOTE, cid);
        if (at < 0)
            return r;
        const recorded_event_t e = eventAt(at);
        EXPECT_EQ(sizeof r, e.data.size());
        if (e.data.size() == sizeof r)
            memcpy(&r, e.data.data(), sizeof r);
        return r;
    }
    // sipp runs `scenario` as the callee of call `cid`, placed by a fresh
    // agent and established.
    void establishedCallWith(sippPeer& peer, const std::string& scenario, int cid)
    {
        std::string why;
        ASSERT_TRUE(peer.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, scenario, why)) << why;
        if (ua)
        {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        startAgent(peer.port());
        ASSERT_EQ(0, placeCall(cid));
        ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0);
    }
    void loadSecondLine(int peerPort)
    {
        line_cfg second = peerLine("alice", "127.0.0.2", peerPort);
        ASSERT_EQ(0, sipua_line_load(ua, 1, &second, 0));
    }
};
} // namespace

TEST_F(transferFlow, TransferorFollowsTheTransfereesAnswers)
{
    struct row_t
    {
        const char* name;
        const char* referAnswer;
        const char* sipfrag;  // null: no NOTIFY
        int code;             // of SIP_CALL_TRANSFERED_RESULT
        bool endedByUs;       // the transferred call ends when the transfer succeeded
    } rows[] = {
        {"transfer succeeds", "202 Accepted", "SIP/2.0 200 OK", 0, true},
        {"target busy", "202 Accepted", "SIP/2.0 486 Busy Here", 486, false},
        {"REFER refused", "403 Forbidden", nullptr, 403, false},
    };
    int cid = 200;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        ++cid;
        eventRecorder::instance().clear();
        std::string after = r.sipfrag ? std::string("  <recv request=\"REFER\">\n    ") + kCaptureDialog + "\n  </recv>\n"
                                      : std::string("  <recv request=\"REFER\"/>\n");
        after += inDialogAnswer(r.referAnswer);
        if (r.sipfrag)
            after += notifyFromCallee(r.sipfrag) + "  <recv response=\"200\"/>\n";
        after += "  <recv request=\"BYE\"/>\n" + okToLast();
        sippPeer peer;
        ASSERT_NO_FATAL_FAILURE(establishedCallWith(peer, answeringScenario(after), cid));
        ASSERT_EQ(0, transfer(ua, cid, 0, "carol"));
        const int result = waitFor(SIP_CALL_TRANSFERED_RESULT, cid);
        ASSERT_GE(result, 0);
        EXPECT_EQ(r.code, reasonOf(eventAt(result)).code);
        if (r.endedByUs)
            EXPECT_GE(waitFor(SIP_CALL_RELEASED, cid), 0);
        else
            ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
        ASSERT_EQ(0, peer.wait_exit()) << peer.messages();
        const std::string seen = peer.messages();
        const std::string refer = seen.substr(seen.find("REFER sip:"));
        for (const char* header : {"Refer-To: <sip:carol@127.0.0.2", "Referred-By: <sip:alice@", "Event: refer"})
            EXPECT_NE(std::string::npos, refer.find(header)) << header << "\n" << refer;
        EXPECT_EQ(std::string::npos, refer.substr(0, refer.find("\r\n\r\n")).find("Replaces")) << "blind";
    }
}

namespace
{
// A request of sipp (the callee of our call) in its dialog, with the headers
// kept by kCaptureDialog: `fromTag` is added to its From when the capture
// was of our INVITE (whose To had no tag yet).
std::string calleeRequest(const char* method, int cseq, const char* fromTag, const std::string& headers = "",
                          const std::string& body = "")
{
    return std::string(R"(  <send>
    <![CDATA[
      )") + method +
           R"( [$contact] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From:[$theirs])" +
           fromTag + R"(
      To:[$ours]
      Call-ID: [call_id]
      CSeq: )" +
           std::to_string(cseq) + " " + method + R"(
      Contact: <sip:service@[local_ip]:[local_port]>
)" + headers +
           "      Content-Length: [len]\n\n" + body + R"(    ]]>
  </send>
)";
}

std::string transferNotify(int cseq, const char* fromTag, const char* sipfrag)
{
    return calleeRequest("NOTIFY", cseq, fromTag,
                         "      Event: refer\n      Subscription-State: terminated;reason=noresource\n"
                         "      Content-Type: message/sipfrag\n",
                         std::string("      ") + sipfrag + "\n");
}
} // namespace

// A NOTIFY that reports a transfer is heard only for a REFER of ours whose
// subscription still lives: with none sent, or after the one sent was
// ended by its final NOTIFY, a "200 OK" finishes nothing (481) and the call
// goes on until its peer ends it.
TEST_F(transferFlow, TransferNotifyIsHeardOnlyWhileOurRefersSubscriptionLives)
{
    struct row_t
    {
        const char* name;
        bool refer;  // we transfer the call first
        int results; // SIP_CALL_TRANSFERED_RESULT reports expected
    } rows[] = {
        {"no REFER sent", false, 0},
        {"after the REFER's final NOTIFY", true, 1},
    };
    int cid = 260;
    for (const row_t& r : rows)
    {
        SCOPED_TRACE(r.name);
        ++cid;
        eventRecorder::instance().clear();
        std::string scenario = R"(<?xml version="1.0" encoding="ISO-8859-1" ?>
<scenario name="uas">
)";
        if (r.refer)
        {
            scenario += "  <recv request=\"INVITE\"/>\n" + response("200 OK", true) +
                        "  <recv request=\"ACK\"/>\n" + "  <recv request=\"REFER\">\n    " + kCaptureDialog +
                        "\n  </recv>\n" + inDialogAnswer("202 Accepted") +
                        transferNotify(2, "", "SIP/2.0 486 Busy Here") + "  <recv response=\"200\"/>\n" +
                        transferNotify(3, "", "SIP/2.0 200 OK");
        }
        else
        {
            scenario += std::string("  <recv request=\"INVITE\">\n    ") + kCaptureDialog + "\n  </recv>\n" +
                        response("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
                        transferNotify(2, ";tag=[pid]sipp", "SIP/2.0 200 OK");
        }
        // Refused, the call is still ours to end: sipp hangs up.
        scenario += "  <recv response=\"481\"/>\n" +
                    calleeRequest("BYE", 4, r.refer ? "" : ";tag=[pid]sipp") +
                    "  <recv response=\"200\"/>\n</scenario>\n";
        sippPeer peer;
        ASSERT_NO_FATAL_FAILURE(establishedCallWith(peer, scenario, cid));
        if (r.refer)
        {
            ASSERT_EQ(0, transfer(ua, cid, 0, "carol"));
        }
        EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
        const int results = countOf(SIP_CALL_TRANSFERED_RESULT, cid);
        EXPECT_EQ(r.results, results);
        if (r.refer && results > 0)
        {
            EXPECT_EQ(486, reasonOf(eventAt(waitFor(SIP_CALL_TRANSFERED_RESULT, cid))).code);
        }
    }
}

TEST_F(transferFlow, AttendedTransferNamesTheOtherCallAndARefusalEndsIt)
{
    const std::string referRefused = std::string("  <recv request=\"REFER\"/>\n") +
                                     inDialogAnswer("403 Forbidden") +
                                     "  <recv request=\"BYE\"/>\n" + okToLast();
    sippPeer transferee, target;
    std::string why;
    ASSERT_TRUE(transferee.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, answeringScenario(referRefused),
                                 why))
        << why;
    ASSERT_TRUE(target.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             answeringScenario("  <recv request=\"BYE\"/>\n" + okToLast()), why))
        << why;
    startAgent(transferee.port());
    loadSecondLine(target.port());
    ASSERT_EQ(0, placeCall(1));
    c2s_make_call_info second;
    sipua_init_c2s_make_call_info(&second);
    snprintf(second.callee, sizeof second.callee, "target");
    ASSERT_EQ(0, sipua_call_invite(ua, 1, 2, &second));
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, 1), 0);
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, 2), 0);
    const dialogIds other = dialogOf(2);
    ASSERT_FALSE(other.call_id.empty());

    ASSERT_EQ(0, transfer(ua, 1, 2, ""));
    const int result = waitFor(SIP_CALL_TRANSFERED_RESULT, 1);
    ASSERT_GE(result, 0);
    EXPECT_EQ(403, reasonOf(eventAt(result)).code);
    // The refused transfer takes the other call down with it.
    EXPECT_GE(waitFor(SIP_CALL_RELEASED, 2), 0);
    EXPECT_EQ(0, target.wait_exit()) << target.messages();
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, 1, nullptr));
    ASSERT_EQ(0, transferee.wait_exit()) << transferee.messages();

    // Refer-To names the other call's peer with Replaces for its dialog.
    const std::string seen = transferee.messages();
    std::string escapedId = other.call_id;
    for (size_t at = escapedId.find('@'); at != std::string::npos; at = escapedId.find('@'))
        escapedId.replace(at, 1, "%40");
    const std::string replaces = escapedId + "%3Bto-tag%3D" + other.remote_tag + "%3Bfrom-tag%3D" + other.local_tag;
    const size_t at = seen.find("Refer-To: <sip:target@127.0.0.2");
    ASSERT_NE(std::string::npos, at) << seen;
    const std::string referTo = seen.substr(at, seen.find('\n', at) - at);
    EXPECT_NE(std::string::npos, referTo.find("?Replaces=" + replaces)) << referTo << "\nwanted " << replaces;
}

TEST_F(transferFlow, TransfereePlacesTheReferredCallAndReportsItsProgress)
{
    // The target answers the INVITE the transferee sends it.
    const std::string targetSteps =
        std::string("  <recv request=\"INVITE\"><action>\n") +
        "      <ereg regexp=\"Replaces: abc@x;to-tag=1;from-tag=2\" search_in=\"msg\" check_it=\"true\" assign_to=\"r\"/>\n"
        "      <ereg regexp=\"Referred-By: sipp &lt;sip:sipp@127.0.0.2\" search_in=\"msg\" check_it=\"true\" assign_to=\"b\"/>\n"
        "      <log message=\"[$r] [$b]\"/>\n"
        "  </action></recv>\n" +
        response("100 Trying", false) + response("200 OK", true) + "  <recv request=\"ACK\"/>\n" +
        "  <recv request=\"BYE\"/>\n" + okToLast();
    sippPeer target;
    std::string why;
    ASSERT_TRUE(target.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"target\">\n" +
                                 targetSteps + "</scenario>\n",
                             why))
        << why;
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", target.port()}});
    line.enable_reg = 0;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));

    // The transferor calls us, refers us to the target and follows our NOTIFYs.
    // Its Referred-By claims someone else: the target must hear of the
    // transferor (the party of our dialog) instead.
    const std::string referTo = "<sip:carol@127.0.0.2:" + std::to_string(target.port()) +
                                "?Replaces=abc%40x%3Bto-tag%3D1%3Bfrom-tag%3D2>";
    const std::string scenario = callerScenario(
        callerCallUp() +
        inDialog("REFER", 2, "      Refer-To: " + referTo + "\n      Referred-By: <sip:boss@10.9.9.9>\n") +
        "  <recv response=\"202\"/>\n" + transferorTakesNotify("SIP/2.0 100 Trying") +
        transferorTakesNotify("SIP/2.0 200 OK") + inDialog("BYE", 3) + "  <recv response=\"200\"/>\n");
    sippPeer transferor;
    const int cid = answerCallFrom(transferor, scenario);
    ASSERT_GT(cid, 0);
    const referral report = referralOf(cid);
    ASSERT_GT(report.cid, 0);
    EXPECT_STREQ("carol", report.who.user);
    // The user accepts the transfer: the call to the target leaves.
    ASSERT_EQ(0, sipua_call_answer(ua, 0, report.cid));
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, report.cid), 0);
    EXPECT_EQ(0, transferor.wait_exit()) << transferor.messages();
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, report.cid, nullptr));
    EXPECT_EQ(0, target.wait_exit()) << target.messages();
}

namespace
{
// A UDP socket of the test on 127.0.0.2 that nothing should reach.
struct silentTarget
{
    int fd = -1;
    int port = 0;
    silentTarget()
    {
        fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.2", &a.sin_addr);
        socklen_t len = sizeof a;
        if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~silentTarget()
    {
        if (fd >= 0)
            close(fd);
    }
    bool reached()
    {
        char buffer[2048];
        return recv(fd, buffer, sizeof buffer, 0) > 0;
    }
};

class referDecision : public transferFlow
{
protected:
    void TearDown() override
    {
        transferFlow::TearDown();
        sipua_timer_set_clock(nullptr);
    }
};
} // namespace

// The peer of a call may ask us to call someone else; the user decides.
// Until then nothing is sent to the target; the transferor hears "100
// Trying" at once and, when the user declines or never answers, a final
// status ("603 Declined", or "480" once the REFER's time is up).
TEST_F(referDecision, TransfereeCallsTheTargetOnlyWhenTheUserAccepts)
{
    enum class decision
    {
        reject,
        hang_up,
        none,
    };
    struct row_t
    {
        const char* name;
        decision how;
        const char* finalStatus;
    } rows[] = {
        {"the user rejects the new call", decision::reject, "SIP/2.0 603 Declined"},
        {"the user hangs the new call up", decision::hang_up, "SIP/2.0 603 Declined"},
        {"the user never answers", decision::none, "SIP/2.0 480 Temporarily not available"},
    };
    sipua_timer_set_clock(skippingTimerClock);
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", 5060}});
    line.enable_reg = 0;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        eventRecorder::instance().clear();
        silentTarget target;
        ASSERT_GT(target.port, 0);
        const std::string referTo = "<sip:carol@127.0.0.2:" + std::to_string(target.port) + ">";
        const std::string scenario = callerScenario(
            callerCallUp() + inDialog("REFER", 2, "      Refer-To: " + referTo + "\n") + "  <recv response=\"202\"/>\n" +
            transferorTakesNotify("SIP/2.0 100 Trying", "active;expires=180") +
            transferorTakesNotify(r.finalStatus, "terminated") + inDialog("BYE", 3) + "  <recv response=\"200\"/>\n");
        sippPeer transferor;
        const int cid = answerCallFrom(transferor, scenario);
        ASSERT_GT(cid, 0);
        const referral report = referralOf(cid);
        ASSERT_GT(report.cid, 0);
        EXPECT_STREQ("carol", report.who.user);
        switch (r.how) {
        case decision::reject:
            ASSERT_EQ(0, sipua_call_reject(ua, 0, report.cid, 603, nullptr));
            break;
        case decision::hang_up:
            ASSERT_EQ(0, sipua_call_hangup(ua, 0, report.cid, nullptr));
            break;
        case decision::none:
            g_timer_skip += CT_REFER_DECISION_MS;
            EXPECT_GE(waitFor(SIP_CALL_RELEASED, report.cid), 0) << "the core drops its question";
            break;
        }
        EXPECT_EQ(0, transferor.wait_exit()) << transferor.messages();
        EXPECT_FALSE(target.reached()) << "nothing was sent to the target";
        EXPECT_EQ(-1, eventRecorder::instance().find(SIP_CALL_ESTABLISH, report.cid));
        EXPECT_GE(waitFor(SIP_CALL_RELEASED, cid), 0);
    }
}

TEST_F(transferFlow, ReplacesTakesOverOurCallOnlyForItsPeer)
{
    startAgent(5060);  // the line points nowhere: the peers call us
    struct row_t
    {
        const char* name;
        const char* fromUser;
        const char* referredBy;  // empty: none
        int replaces;            // 0 our dialog, 1 a dialog we do not have, 2 an over-long value
        int code;
    } rows[] = {
        {"the call's peer", "sipp", "", 0, 200},
        {"someone the peer referred", "carol", "<sip:sipp@127.0.0.2>", 0, 200},
        {"a stranger", "mallory", "", 0, 403},
        {"a dialog we do not have", "sipp", "", 1, 481},
        {"a Replaces too long for its field", "sipp", "", 2, 400},
    };
    const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        eventRecorder::instance().clear();
        // The call to be replaced: sipp calls us and waits for our BYE.
        const std::string first =
            callerScenario(callerRequest("INVITE", "[branch]", "", "application/sdp", kSdp) +
                           "  <recv response=\"100\" optional=\"true\"/>\n  <recv response=\"180\" optional=\"true\"/>\n"
                           "  <recv response=\"200\"/>\n" +
                           callerRequest("ACK", "[branch-3]") + "  <recv request=\"BYE\"/>\n" + kOkToLast);
        sippPeer peer;
        std::string why;
        ASSERT_TRUE(peer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, first, why))
            << why;
        const int cid = waitForIncoming();
        ASSERT_GT(cid, 0);
        ASSERT_EQ(0, sipua_call_answer(ua, 0, cid));
        ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, cid), 0);
        const dialogIds ids = dialogOf(cid);
        std::string value = ids.call_id + ";to-tag=" + ids.local_tag + ";from-tag=" + ids.remote_tag;
        if (r.replaces == 1)
            value = ids.call_id + ";to-tag=nobody;from-tag=" + ids.remote_tag;
        else if (r.replaces == 2)
            value = std::string(600, 'a') + "@x;to-tag=" + ids.local_tag + ";from-tag=" + ids.remote_tag;
        std::string headers = "      Replaces: " + value + "\n";
        if (*r.referredBy)
            headers += std::string("      Referred-By: ") + r.referredBy + "\n";
        std::string invite = callerRequest("INVITE", "[branch]", headers, "application/sdp", kSdp);
        const size_t from = invite.find("From: sipp <sip:sipp@");
        invite.replace(from, strlen("From: sipp <sip:sipp@"), std::string("From: <sip:") + r.fromUser + "@");
        std::string steps = invite + "  <recv response=\"100\" optional=\"true\"/>\n";
        if (r.code == 200)
            steps += "  <recv response=\"200\"/>\n" + callerRequest("ACK", "[branch-3]") + "  <recv request=\"BYE\"/>\n" +
                     kOkToLast;
        else
            steps += "  <recv response=\"" + std::to_string(r.code) + "\"/>\n" + callerRequest("ACK", "[branch-3]");
        sippPeer replacer;
        ASSERT_TRUE(
            replacer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"}, callerScenario(steps),
                           why))
            << why;
        if (r.code == 200) {
            // The new call takes the old one's place, and the old one ends.
            const int replaced = waitFor(SIP_CALL_REPLACED_BY_REMOTE, cid);
            ASSERT_GE(replaced, 0);
            int32_t newCid = 0;
            memcpy(&newCid, eventAt(replaced).data.data(), sizeof newCid);
            EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
            ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, newCid), 0);
            ASSERT_EQ(0, sipua_call_hangup(ua, 0, newCid, nullptr));
            EXPECT_EQ(0, replacer.wait_exit()) << replacer.messages();
        } else {
            EXPECT_EQ(0, replacer.wait_exit()) << replacer.messages();
            EXPECT_EQ(-1, firstOf(SIP_CALL_REPLACED_BY_REMOTE));
            ASSERT_EQ(0, sipua_call_hangup(ua, 0, cid, nullptr));
            EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
        }
    }
}

namespace
{
// The events of a second agent of ours.
struct secondAgentEvents
{
    std::mutex lock;
    std::vector<recorded_event_t> events;
    int find(unsigned message, int lparam = -1)
    {
        std::lock_guard<std::mutex> guard(lock);
        for (size_t i = 0; i < events.size(); ++i)
            if (events[i].message == message && (lparam < 0 || events[i].lparam == lparam))
                return int(i);
        return -1;
    }
    recorded_event_t at(int i)
    {
        std::lock_guard<std::mutex> guard(lock);
        return events.at(size_t(i));
    }
};
secondAgentEvents g_bob;
int bobCallback(void*, sipua_handle, int line, int lparam, unsigned message, const void* data, int size)
{
    std::lock_guard<std::mutex> guard(g_bob.lock);
    recorded_event_t e{line, lparam, message, {}};
    if (data && size > 0)
        e.data.assign(static_cast<const char*>(data), static_cast<const char*>(data) + size);
    g_bob.events.push_back(std::move(e));
    return 0;
}
} // namespace

TEST_F(transferFlow, OneOfOurAgentsTransfersACallWithAnother)
{
    // Carol answers the call bob places for alice's transfer.
    const std::string carolSteps =
        std::string("  <recv request=\"INVITE\"><action>\n") +
        "      <ereg regexp=\"Referred-By: &lt;sip:alice@\" search_in=\"msg\" check_it=\"true\" assign_to=\"b\"/>\n"
        "      <log message=\"[$b]\"/>\n"
        "  </action></recv>\n" +
        response("200 OK", true) + "  <recv request=\"ACK\"/>\n  <recv request=\"BYE\"/>\n" + kOkToLast;
    sippPeer carol;
    std::string why;
    ASSERT_TRUE(carol.start({"-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"carol\">\n" +
                                carolSteps + "</scenario>\n",
                            why))
        << why;
    // Bob: a second agent whose line reaches carol.
    ua_cfg bobCfg{};
    // Two ports in a row below the ephemeral range: one a moment ago free in
    // that range could go to another test's socket before bob binds it.
    const int bobPorts = testSupport::freeListenPorts(2);
    ASSERT_GT(bobPorts, 0);
    bobCfg.sip_port = uint16_t(bobPorts);
    bobCfg.sips_port = uint16_t(bobPorts + 1);
    bobCfg.max_line = 2;
    sipua_handle bob = nullptr;
    ASSERT_EQ(0, sipua_create(nullptr, &bob, &bobCfg, 0));
    struct destroyBob
    {
        sipua_handle h;
        ~destroyBob() { sipua_destroy(h); }
    } bobGuard{bob};
    {
        std::lock_guard<std::mutex> guard(g_bob.lock);
        g_bob.events.clear();
    }
    sipua_set_callbacks(bob, bobCallback);
    line_cfg bobLine = peerLine("bob", "127.0.0.2", carol.port());
    ASSERT_EQ(0, sipua_line_load(bob, 0, &bobLine, 0));
    // Alice: the fixture's agent, whose line reaches bob.
    ASSERT_EQ(0, create(2));
    line = peerLine("alice", "127.0.0.3", bobCfg.sip_port);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));

    ASSERT_EQ(0, placeCall(7, "bob"));
    int incoming = -1;
    ASSERT_TRUE(WAIT_UNTIL((incoming = g_bob.find(SIP_CALL_INCOMING)) >= 0));
    const int bobCid = g_bob.at(incoming).lparam;
    ASSERT_EQ(0, sipua_call_answer(bob, 0, bobCid));
    ASSERT_GE(waitFor(SIP_CALL_ESTABLISH, 7), 0);

    const std::string target = "carol@127.0.0.2:" + std::to_string(carol.port());
    ASSERT_EQ(0, transfer(ua, 7, 0, target.c_str()));
    // Bob places the call to carol and tells alice how it goes; alice hangs up
    // once carol answered.
    int referred = -1;
    ASSERT_TRUE(WAIT_UNTIL((referred = g_bob.find(SIP_CALL_TRANSFERED_BY_REMOTE, bobCid)) >= 0));
    struct
    {
        int32_t cid;
        sip_call_display_t who;
    } report;
    const recorded_event_t e = g_bob.at(referred);
    ASSERT_EQ(sizeof report, e.data.size());
    memcpy(&report, e.data.data(), sizeof report);
    EXPECT_STREQ("carol", report.who.user);
    ASSERT_EQ(0, sipua_call_answer(bob, 0, report.cid));
    EXPECT_TRUE(WAIT_UNTIL(g_bob.find(SIP_CALL_ESTABLISH, report.cid) >= 0));
    const int result = waitFor(SIP_CALL_TRANSFERED_RESULT, 7);
    ASSERT_GE(result, 0);
    EXPECT_EQ(0, reasonOf(eventAt(result)).code);
    EXPECT_GE(waitFor(SIP_CALL_RELEASED, 7), 0);
    // Alice's BYE ends bob's first call.
    EXPECT_TRUE(WAIT_UNTIL(g_bob.find(SIP_CALL_RELEASED, bobCid) >= 0));
    ASSERT_EQ(0, sipua_call_hangup(bob, 0, report.cid, nullptr));
    EXPECT_EQ(0, carol.wait_exit()) << carol.messages();
}

// One question per dialog: a second REFER while the user decides on the
// first is refused (491) and asks nothing.
TEST_F(referDecision, AReferWhileTheUserDecidesIsRefused)
{
    ASSERT_EQ(0, create(2));
    line = testLine("alice", {{"127.0.0.2", 5060}});
    line.enable_reg = 0;
    setCodec(line.audio_codecs[0], "PCMU", 0);
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    silentTarget target;
    ASSERT_GT(target.port, 0);
    const std::string referTo = "      Refer-To: <sip:carol@127.0.0.2:" + std::to_string(target.port) + ">\n";
    const std::string scenario =
        callerScenario(callerCallUp() + inDialog("REFER", 2, referTo) + "  <recv response=\"202\"/>\n" +
                       transferorTakesNotify("SIP/2.0 100 Trying") + inDialog("REFER", 3, referTo) +
                       "  <recv response=\"491\"/>\n" + inDialog("BYE", 4) + "  <recv response=\"200\"/>\n");
    sippPeer transferor;
    const int cid = answerCallFrom(transferor, scenario);
    ASSERT_GT(cid, 0);
    const referral asked = referralOf(cid);
    ASSERT_GT(asked.cid, 0);
    EXPECT_EQ(0, transferor.wait_exit()) << transferor.messages();
    EXPECT_EQ(1, countOf(SIP_CALL_TRANSFERED_BY_REMOTE, cid));
    ASSERT_EQ(0, sipua_call_hangup(ua, 0, asked.cid, nullptr));
    EXPECT_FALSE(target.reached());
}

// A REFER outside any dialog asks the phone to place a call: only the line's
// server may ask. A stranger's is refused and places nothing; the server's
// is accepted and the call to its Refer-To goes to the shell.
TEST_F(transferFlow, AReferOutsideADialogIsFollowedOnlyFromTheLinesServer)
{
    struct row_t
    {
        const char* name;
        const char* lineServer;  // sipp sends from 127.0.0.2
        int code;
    } rows[] = {
        {"from a stranger", "127.0.0.9", 403},
        {"from the line's server", "127.0.0.2", 202},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.name);
        eventRecorder::instance().clear();
        if (ua) {
            ASSERT_EQ(0, sipua_destroy(ua));
            ua = nullptr;
        }
        ASSERT_EQ(0, create(2));
        line = peerLine("alice", r.lineServer, 5060);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        const std::string steps = callerRequest("REFER", "[branch]",
                                                "      Refer-To: <sip:carol@127.0.0.2>\n      Event: refer\n") +
                                  "  <recv response=\"" + std::to_string(r.code) + "\"/>\n";
        sippPeer referrer;
        std::string why;
        const std::string us = "127.0.0.3:" + std::to_string(cfg.sip_port);
        ASSERT_TRUE(referrer.start({us, "-sf", "{xml}", "-s", "alice", "-i", "127.0.0.2", "-p", "{port}"},
                                   callerScenario(steps), why))
            << why;
        EXPECT_EQ(0, referrer.wait_exit()) << referrer.messages();
        if (r.code != 202) {
            EXPECT_EQ(-1, firstOf(SIP_CMD_CALL_OUT)) << "a refused REFER places no call";
            continue;
        }
        int at = -1;
        ASSERT_TRUE(WAIT_UNTIL((at = firstOf(SIP_CMD_CALL_OUT)) >= 0)) << eventRecorder::instance().describe();
        const recorded_event_t out = eventAt(at);
        ASSERT_EQ(264u, out.data.size());
        EXPECT_STREQ("sip:carol@127.0.0.2", out.data.data() + 4);
    }
}
