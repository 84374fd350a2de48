// TalkD over the whole SIP stack as the application runs it: the service
// shell, the real user agent and its call layer, started by tk_startService.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>

#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "cu_call_ctl.h"
#include "fake_h323_service.h"
#include "main_thread_environment.h"
#include "settings_fixture.h"
#include "_QxsTalkManager.h"
#include "NetworkData.h"
#include "sip_service.h"
#include "kamailio_peer.h"
#include "sipp_caller.h"
#include "sipp_peer.h"
#include "talk_state.h"
#include "wait_until.h"

namespace
{
struct settingsRoot : testSettings
{
    static bool ready() { return !root().empty(); }
};
const bool g_bRoot = settingsRoot::ready();

mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("talkd_stack_main")));

// What reaches "talkGroup", recorded on the main thread.
class talkRecorder : public chMessageHandler
{
public:
    talkRecorder() { msgJoinMessageGroup("talkGroup", this, static_cast<msgMethod>(&talkRecorder::onMessage)); }
    ~talkRecorder() override { LeaveMessageGroup(); }
    bool onMessage(msgObject& msg)
    {
        m_list.push_back({msg.message, msg.wParam, msg.lParam});
        return true;
    }
    struct seen_t
    {
        unsigned message;
        uintptr_t wparam;
        intptr_t lparam;
    };
    std::vector<seen_t> m_list;
};

class RealStack : public realStackSettings
{
protected:
    // Handles what reached this thread so far.
    static void pump()
    {
        while (g_pEnvironment->thread()->ProcessThreadMessageOnce(0))
        {
        }
    }
    // The index of the first `message` of call `id` seen, -1 while none.
    int indexOf(unsigned message, int id)
    {
        pump();
        for (size_t i = 0; i < talk.m_list.size(); ++i)
            if (talk.m_list[i].message == message && talk.m_list[i].wparam == uintptr_t(id))
                return int(i);
        return -1;
    }
    std::string sequence()
    {
        pump();
        std::string text;
        for (const auto& m : talk.m_list)
            text += std::to_string(m.message - 0x301000) + "/" + std::to_string(m.wparam) + "/" +
                    std::to_string(m.lparam) + " ";
        return text;
    }
    // The id of the first call placed in place of call `idTransferred`, -1
    // while none.
    int transferCall(int idTransferred)
    {
        pump();
        for (const auto& m : talk.m_list)
            if (m.message == MSG_TALK_CONNECTING && m.lparam == idTransferred)
                return int(m.wparam);
        return -1;
    }
    // Whether the user was ever asked about an incoming call.
    bool anyIncoming()
    {
        pump();
        for (const auto& m : talk.m_list)
            if (m.message == MSG_TALK_INCOMING)
                return true;
        return false;
    }
    static bool noCalls() { return talkState::noCalls(); }
    static bool accountRegistered(int nIndex) { return talkState::sipRegistered(nIndex); }
    // The service started with alice registered at `registrar` (a proxy),
    // offering PCMU, the codec the sipp peers answer.
    void startRegisteredAt(kamailioPeer& registrar)
    {
        networkData::getNetworkData()->eWanIPv4Sta = static_cast<WAN_PORT_STA>(2);
        registrar.set_proxy(true);
        std::string why;
        ASSERT_TRUE(registrar.start(why)) << why;
        aliceAt(kamailioPeer::kHost, registrar.port());
        tk_startService();
        ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable() && accountRegistered(ACCOUNT_INDEX_USER)));
    }
    talkRecorder talk;

    void SetUp() override
    {
        ASSERT_TRUE(g_bRoot);
        realStackSettings::SetUp();
    }
};

// The agent the started service made keeps a call table: without the call
// layer it could neither place nor take a call.
TEST_F(RealStack, StartedServiceMakesItsAgentWithTheCallLayer)
{
    tk_startService();
    ASSERT_TRUE(WAIT_UNTIL(tk_isSipServiceAvailable()));
    sip_app_t* app = app_get_context();
    ASSERT_TRUE(WAIT_UNTIL(app->ua_h.load() != nullptr));
    EXPECT_NE(nullptr, cu_ua_of(static_cast<sipua_t*>(app->ua_h.load())));
}
const char* kAnswer = R"(  <send>
    <![CDATA[
      SIP/2.0 %s
      [last_Via:]
      [last_From:]
      [last_To:];tag=[pid]sipp
      [last_Call-ID:]
      [last_CSeq:]
      Contact: <sip:[local_ip]:[local_port];transport=[transport]>
%s      Content-Length: [len]

%s    ]]>
  </send>
)";

std::string answer(const char* status, bool sdp)
{
    const char* body = "v=0\n      o=peer 1 1 IN IP4 [local_ip]\n      s=-\n      c=IN IP4 [media_ip]\n      t=0 0\n"
                       "      m=audio [media_port] RTP/AVP 0\n      a=rtpmap:0 PCMU/8000\n";
    char text[2048];
    snprintf(text, sizeof text, kAnswer, status, sdp ? "      Content-Type: application/sdp\n" : "", sdp ? body : "");
    return text;
}

// One sipp answers a call; `ending` says how the call ends.
std::string calleeScenario(const std::string& ending, bool bCalleeEnds)
{
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"callee\">\n") +
           (bCalleeEnds ? "  <recv request=\"INVITE\" rrs=\"true\">\n    <action>\n"
                          "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"From:\" assign_to=\"1\"/>\n"
                          "      <ereg regexp=\".*\" search_in=\"hdr\" header=\"To:\" assign_to=\"2\"/>\n"
                          "    </action>\n  </recv>\n"
                        : "  <recv request=\"INVITE\"/>\n") +
           answer("100 Trying", false) + answer("180 Ringing", false) +
           answer("200 OK", true) + "  <recv request=\"ACK\"/>\n" + ending + "</scenario>\n";
}

// Another sipp registers bob at the registrar with the callee's address.
std::string registerScenario(int nCalleePort)
{
    const char* reg = R"(  <send retrans="500">
    <![CDATA[
      REGISTER sip:[remote_ip]:[remote_port] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: <sip:bob@[remote_ip]>;tag=[pid]reg
      To: <sip:bob@[remote_ip]>
      Call-ID: [call_id]
      CSeq: %d REGISTER
      Contact: <sip:bob@127.0.0.2:%d>
      Expires: 300
%s      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
)";
    char first[1024], second[1024];
    snprintf(first, sizeof first, reg, 1, nCalleePort, "");
    snprintf(second, sizeof second, reg, 2, nCalleePort, "      [authentication username=bob password=bobpw]\n");
    return std::string("<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"register\">\n") + first +
           "  <recv response=\"401\" auth=\"true\"/>\n" + second + "  <recv response=\"200\"/>\n</scenario>\n";
}

// The callee's own BYE, in the dialog the INVITE made.
const char* kCalleeBye = R"(  <pause milliseconds="300"/>
  <send retrans="500">
    <![CDATA[
      BYE [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: [$2];tag=[pid]sipp
      To: [$1]
      Call-ID: [call_id]
      CSeq: 1 BYE
      Contact: <sip:bob@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="200"/>
)";

// A call to bob through the registrar reaches "established" and ends by
// either side's BYE; a call that talked finishes as established.
TEST_F(RealStack, CallThroughTheRegistrarIsEstablishedAndEndsByEitherSide)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    struct
    {
        const char* name;
        bool bWeHangUp;
        std::string ending;
    } cases[] = {
        {"our hang-up", true, "  <recv request=\"BYE\"/>\n" + answer("200 OK", false)},
        {"the callee's BYE", false, kCalleeBye},
    };
    kamailioPeer registrar;
    std::string why;
    ASSERT_NO_FATAL_FAILURE(startRegisteredAt(registrar));
    const std::string target = std::string(kamailioPeer::kHost) + ":" + std::to_string(registrar.port());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sippPeer peer;
        ASSERT_TRUE(peer.start({target, "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"}, calleeScenario(c.ending, !c.bWeHangUp),
                               why))
            << why;
        sippPeer registration;
        ASSERT_TRUE(registration.start({target, "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                                       registerScenario(peer.port()), why))
            << why;
        ASSERT_EQ(0, registration.wait_exit()) << registration.messages();

        const int id = tk_makeCall("SIP:bob", false, 0, 0);
        ASSERT_GT(id, 0);
        ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_ESTABLISHED, id) >= 0)) << sequence() << peer.messages();
        EXPECT_LT(indexOf(MSG_TALK_RINGBACK, id), indexOf(MSG_TALK_ESTABLISHED, id)) << sequence();
        if (c.bWeHangUp)
            tk_hangupCall(id, false);
        ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_FINISHED, id) >= 0)) << sequence() << peer.messages();
        EXPECT_EQ(FINISH_ESTABLISHED, talk.m_list[size_t(indexOf(MSG_TALK_FINISHED, id))].lparam) << sequence();
        EXPECT_EQ(0, peer.wait_exit()) << peer.messages();
        // The next call waits until this one is gone from the talk data.
        ASSERT_TRUE(WAIT_UNTIL(noCalls()));
    }
}

// A plain answer to a request inside a dialog the peer already tagged.
const std::string kDialogOk = sippCaller::answerLast("200 OK");

// The callee, once the call talks, transfers us to carol at `nTargetPort`
// and hangs up when the transfer's outcome came.
std::string transferorScenario(int nTargetPort)
{
    char refer[1536];
    snprintf(refer, sizeof refer, R"(  <pause milliseconds="200"/>
  <send retrans="500">
    <![CDATA[
      REFER [next_url] SIP/2.0
      Via: SIP/2.0/[transport] [local_ip]:[local_port];branch=[branch]
      From: [$2];tag=[pid]sipp
      To: [$1]
      Call-ID: [call_id]
      CSeq: 1 REFER
      Contact: <sip:bob@[local_ip]:[local_port]>
      Refer-To: <sip:carol@127.0.0.2:%d>
      Referred-By: <sip:bob@[local_ip]:[local_port]>
      Max-Forwards: 70
      Content-Length: 0

    ]]>
  </send>
  <recv response="202"/>
)", nTargetPort);
    std::string bye = kCalleeBye;
    bye.replace(bye.find("CSeq: 1 BYE"), 11, "CSeq: 2 BYE");
    // The 202 comes through the registrar and the NOTIFYs straight, so a
    // NOTIFY may come first: sipp answers such a one itself (-aa). The
    // scenario then answers NOTIFYs until the one carrying the final 200.
    const std::string notifyLoop = std::string("  <label id=\"1\"/>\n"
                                               "  <recv request=\"NOTIFY\">\n    <action>\n"
                                               "      <ereg regexp=\"SIP/2\\.0 200\" search_in=\"body\" "
                                               "check_it=\"false\" assign_to=\"3\"/>\n"
                                               "    </action>\n  </recv>\n") +
                                   kDialogOk + "  <nop next=\"2\" test=\"3\"/>\n  <nop next=\"1\"/>\n  <label id=\"2\"/>\n";
    return calleeScenario(std::string(refer) + notifyLoop + bye, true);
}

// The far end asks us to call someone else: TalkD asks the user with the
// incoming-call message, and answering it places the call to the target.
// The far end's transfer is carried out at once: the user, in a call with the
// transferor, is not asked again and ends up talking to the target.
TEST_F(RealStack, TransferAskedByTheFarEndIsPlacedAtOnceInPlaceOfTheCall)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    kamailioPeer registrar;
    std::string why;
    ASSERT_NO_FATAL_FAILURE(startRegisteredAt(registrar));
    const std::string proxy = std::string(kamailioPeer::kHost) + ":" + std::to_string(registrar.port());
    sippPeer target;
    ASSERT_TRUE(target.start({proxy, "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                             calleeScenario("  <recv request=\"BYE\"/>\n" + answer("200 OK", false), false), why))
        << why;
    sippPeer transferor;
    ASSERT_TRUE(transferor.start({proxy, "-sf", "{xml}", "-aa", "-i", "127.0.0.2", "-p", "{port}"},
                                 transferorScenario(target.port()), why))
        << why;
    sippPeer registration;
    ASSERT_TRUE(registration.start({proxy, "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                                   registerScenario(transferor.port()), why))
        << why;
    ASSERT_EQ(0, registration.wait_exit()) << registration.messages();

    const int id = tk_makeCall("SIP:bob", false, 0, 0);
    ASSERT_GT(id, 0);
    int idAsked = -1;
    ASSERT_TRUE(WAIT_UNTIL((idAsked = transferCall(id)) > 0)) << sequence() << transferor.messages();
    EXPECT_NE(idAsked, id);
    {
        TalkAutoLock lock;
        const dataQxsCall* p = QxsCallHelper::findCall(idAsked);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_strUserName.c_str(), "carol") << "the user is told whom the call goes to";
    }
    EXPECT_FALSE(anyIncoming()) << "the transfer is not offered as another incoming call: " << sequence();
    ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_ESTABLISHED, idAsked) >= 0)) << sequence() << target.messages();
    EXPECT_EQ(0, transferor.wait_exit()) << transferor.messages();
    ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_FINISHED, id) >= 0)) << sequence();
    tk_hangupCall(idAsked, false);
    EXPECT_EQ(0, target.wait_exit()) << target.messages();
    ASSERT_TRUE(WAIT_UNTIL(noCalls()));
}

// Calls a caller leaves unfinished end by themselves and free the line: an
// answer whose ACK never comes ends with our BYE after 64*T1 (or at once when
// the user hangs up meanwhile), a call nobody answers nor cancels is refused
// 480 after the ring time; each time the next call is offered, and a real one
// talks at the end.
TEST_F(RealStack, CallsThatAreNeverCompletedFreeTheLine)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    set("sip.timer_t1", "0.25", "0.5"); // 64*T1 = 16 s
    set("sip.call_release_timeout", "3", "180");
    const std::string kByeAnswered = "  <recv request=\"BYE\" timeout=\"40000\"/>\n" + kDialogOk;
    struct
    {
        const char* name;
        std::string steps;
        bool bAnswer;
        bool bHangUp;
    } cases[] = {
        {"answered, never acknowledged", "  <recv response=\"200\"/>\n" + kByeAnswered, true, false},
        {"answered, never acknowledged, the user hangs up", "  <recv response=\"200\"/>\n" + kByeAnswered,
         true, true},
        {"never answered nor cancelled",
         std::string("  <recv response=\"480\" timeout=\"30000\"/>\n") + sippCaller::refusalAck("alice", 4),
         false, false},
    };
    kamailioPeer registrar;
    ASSERT_NO_FATAL_FAILURE(startRegisteredAt(registrar));
    const std::string proxy = std::string(kamailioPeer::kHost) + ":" + std::to_string(registrar.port());
    auto incoming = [&](size_t nAfter) {
        pump();
        size_t n = 0;
        for (const auto& m : talk.m_list)
            if (m.message == MSG_TALK_INCOMING && n++ == nAfter)
                return int(m.wparam);
        return -1;
    };
    size_t nOffered = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        sippPeer peer;
        std::string why;
        ASSERT_TRUE(peer.start({proxy, "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
                               sippCaller::scenario(sippCaller::invite("alice") + c.steps), why))
            << why;
        int id = -1;
        ASSERT_TRUE(WAIT_UNTIL((id = incoming(nOffered)) > 0)) << sequence() << peer.messages();
        ++nOffered;
        const auto start = std::chrono::steady_clock::now();
        if (c.bAnswer)
        {
            EXPECT_TRUE(tk_AnswerCall(id));
        }
        if (c.bHangUp)
            tk_hangupCall(id, false);
        // 64*T1 after the answer at most; T1 is the process's from the first
        // start of the service, 0.5 s when another test started it before.
        ASSERT_TRUE(testSupport::waitUntil(
            "finished", [&] { return indexOf(MSG_TALK_FINISHED, id) >= 0; }, testSupport::yieldStep,
            std::chrono::seconds(60)))
            << sequence() << peer.messages();
        if (!c.bHangUp)
        {
            EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << "ended by itself";
        }
        EXPECT_EQ(-1, indexOf(MSG_TALK_ESTABLISHED, id)) << sequence();
        EXPECT_EQ(0, peer.wait_exit(40)) << peer.messages();
        ASSERT_TRUE(WAIT_UNTIL(noCalls()));
    }
    sippPeer real;
    std::string why;
    ASSERT_TRUE(real.start(
        {proxy, "-sf", "{xml}", "-i", "127.0.0.2", "-p", "{port}"},
        sippCaller::scenario(sippCaller::invite("alice") + "  <recv response=\"200\" rrs=\"true\"/>\n" +
                             sippCaller::inDialog("ACK", "alice", 1) + "  <pause milliseconds=\"300\"/>\n" +
                             sippCaller::inDialog("BYE", "alice", 2) + "  <recv response=\"200\"/>\n"),
        why))
        << why;
    int id = -1;
    ASSERT_TRUE(WAIT_UNTIL((id = incoming(nOffered)) > 0)) << sequence() << real.messages();
    EXPECT_TRUE(tk_AnswerCall(id));
    ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_ESTABLISHED, id) >= 0)) << sequence() << real.messages();
    ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_FINISHED, id) >= 0)) << sequence() << real.messages();
    EXPECT_EQ(0, real.wait_exit()) << real.messages();
}
} // namespace
