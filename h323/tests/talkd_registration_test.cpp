// TalkD as the program runs it, over the real H.323 service and stack: it
// starts the service, the service registers TalkD's H.323 account with a
// gatekeeper (Erlang's aligned-PER codec) and TalkD's account follows the
// reports; stopping TalkD unregisters and ends the service.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <thread>

#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "_QxsTalkManager.h"
#include "core_process.h"
#include "erl_peer.h"
#include "main_thread_environment.h"
#include "settings_fixture.h"
#include "silent_setup.h"
#include "sipp_peer.h"
#include "wait_until.h"

namespace
{
struct settingsRoot : testSettings
{
    static bool ready() { return !root().empty(); }
};
const bool g_bRoot = settingsRoot::ready();

mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("talkd_h323_main")));

// What reaches "talkGroup", recorded on the main thread.
class talkRecorder : public chMessageHandler
{
public:
    talkRecorder() { msgJoinMessageGroup("talkGroup", this, static_cast<msgMethod>(&talkRecorder::onMessage)); }
    ~talkRecorder() override { LeaveMessageGroup(); }
    bool onMessage(msgObject& msg)
    {
        const char* extra = static_cast<const char*>(msg.GetExtraData());
        m_list.push_back({msg.message, msg.wParam, msg.lParam,
                          extra != nullptr ? std::string(extra, size_t(msg.GetExtraSize())) : std::string()});
        return true;
    }
    struct seen_t
    {
        unsigned message;
        uintptr_t wparam;
        intptr_t lparam;
        std::string extra;
    };
    std::vector<seen_t> m_list;
};

class TalkdH323 : public testSettings
{
protected:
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
    // Starts the gatekeeper and TalkD with alice (1001) registered at it.
    void startRegistered(std::unique_ptr<h323test::ChildProcess>& gk, std::string& gkPort,
                         const std::vector<std::string>& codecList = codecs())
    {
        gk = std::make_unique<h323test::ChildProcess>(
            std::vector<std::string>{h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-pa", ROUTE_GK_DIR,
                                     "-run", "route_gk", "main"},
            h323test::ErlDir());
        std::string line;
        ASSERT_TRUE(gk->readLine(line)) << "the gatekeeper did not start";
        ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
        gkPort = line.substr(10);
        set("account_h323.enable", "1", "0");
        set("account_h323.gk_mode", "2", "0");
        set("account_h323.name", "alice", "");
        set("account_h323.extension", "1001", "");
        set("account_h323.gk_server.1.address", "127.0.0.1", "");
        set("account_h323.gk_server.1.port", gkPort, "");
        for (const std::string& codec : codecList)
        {
            const size_t eq = codec.find('=');
            set("account_h323." + codec.substr(0, eq), codec.substr(eq + 1), "");
        }
        tk_startService();
        ASSERT_TRUE(gkSaw(*gk, "registered 1001,alice"));
        ASSERT_TRUE(WAIT_UNTIL(h323State() == 2));
    }
    // G.722 and G.711 audio, H.264 video: the codecs both terminals announce.
    static std::vector<std::string> codecs()
    {
        return {"Audio.0.enable=1",  "Audio.0.priority=1",       "Audio.0.payload_type=G722", "Audio.0.rtpmap=9",
                "Audio.1.enable=1",  "Audio.1.priority=2",       "Audio.1.payload_type=PCMU", "Audio.1.rtpmap=0",
                "Video.0.enable=1",  "Video.0.priority=1",       "Video.0.payload_type=H264", "Video.0.rtpmap=99",
                "Video.0.para=profile-level-id=42801f"};
    }
    // H.263 video only.
    static std::vector<std::string> h263Codecs()
    {
        return {"Audio.0.enable=1", "Audio.0.priority=1",       "Audio.0.payload_type=PCMU", "Audio.0.rtpmap=0",
                "Video.0.enable=1", "Video.0.priority=1",       "Video.0.payload_type=H263", "Video.0.rtpmap=34"};
    }
    // Bob (1002): a terminal in a process of its own with these codecs, started.
    static std::unique_ptr<Core> startBob(const std::string& gkPort, const std::vector<std::string>& codecList)
    {
        std::vector<std::string> settings{"account_h323.enable=1", "account_h323.gk_mode=2",
                                          "account_h323.extension=1002", "account_h323.name=bob",
                                          "account_h323.gk_server.1.address=127.0.0.1",
                                          "account_h323.gk_server.1.port=" + gkPort,
                                          "account_h323.h323_port=" + std::to_string(sippPeer::pickPort())};
        for (const std::string& codec : codecList)
            settings.push_back("account_h323." + codec);
        auto bob = std::make_unique<Core>("127.0.0.3", settings);
        EXPECT_TRUE(bob->expect("^ev 80002 0 0$"));
        bob->send("start");
        EXPECT_TRUE(bob->expect("^ev 80001 0 2$"));
        return bob;
    }
    // TalkD dials bob, who rings and answers, until TalkD's call `id` is
    // established with audio and video; bob's call is `cid`.
    void callBob(Core& bob, int& id, std::string& cid)
    {
        id = tk_makeCall("H323:1002", false, 0, 0);
        ASSERT_GT(id, 0);
        std::smatch m;
        ASSERT_TRUE(bob.expect("^ev 80101 0 (\\d+) user=\\S* digits=1002$", &m));
        cid = m[1].str();
        bob.send("ringing " + cid);
        ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_RINGBACK, id) >= 0)) << sequence();
        bob.send("accept " + cid);
        ASSERT_TRUE(bob.expect("^ev 80105 0 " + cid));
        ASSERT_TRUE(bob.expect("^ev 8010e 0 " + cid + " type 1 "));
        ASSERT_TRUE(bob.expect("^ev 8010e 0 " + cid + " type 2 "));
        ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_ESTABLISHED, id) >= 0)) << sequence();
    }
    // Bob hangs up; TalkD's call finishes; both stop.
    void bobHangsUp(Core& bob, int id, const std::string& cid)
    {
        bob.send("hangup " + cid);
        ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_FINISHED, id) >= 0)) << sequence();
        EXPECT_LT(indexOf(MSG_TALK_RINGBACK, id), indexOf(MSG_TALK_ESTABLISHED, id)) << sequence();
        EXPECT_LT(indexOf(MSG_TALK_ESTABLISHED, id), indexOf(MSG_TALK_FINISHED, id)) << sequence();
        ASSERT_TRUE(bob.expect("^ev 80107 0 " + cid + " 0$"));
        bob.send("stop");
        tk_stopService();
        ASSERT_TRUE(bob.expect("^ev 80002 0 3$"));
        bob.send("exit");
        ASSERT_TRUE(bob.expect("^exit 0$"));
    }
    talkRecorder talk;
    static int h323State()
    {
        TalkAutoLock lock;
        const dataQxsAccount* p = QxsAccountHelper::findAccount(PROTOCOL_H323, ACCOUNT_INDEX_USER);
        return p != nullptr ? p->m_eRegState : -1;
    }
    bool gkSaw(h323test::ChildProcess& gk, const std::string& prefix)
    {
        std::string line;
        while (gk.readLine(line, std::chrono::seconds(20)))
            if (line.rfind(prefix, 0) == 0)
                return true;
        return false;
    }
    void SetUp() override
    {
        ASSERT_TRUE(g_bRoot);
        testSettings::SetUp();
        // Our own signalling ports: free ones, never the shared defaults.
        const int nPort = sippPeer::pickPort();
        set("sip.listen_port", std::to_string(nPort), "5060");
        set("sip.tls_listen_port", std::to_string(nPort + 1), "5061");
        set("account_h323.h323_port", std::to_string(sippPeer::pickPort()), "1720");
    }
    void TearDown() override
    {
        // A test that stopped early still leaves no service running.
        tk_stopService();
        testSettings::TearDown();
    }
};

TEST_F(TalkdH323, TheAccountRegistersThroughTheServiceAndUnregistersAtStop)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    std::unique_ptr<h323test::ChildProcess> gk;
    std::string gkPort;
    startRegistered(gk, gkPort);
    tk_stopService();
    ASSERT_TRUE(gkSaw(*gk, "unregistered"));
}

// TalkD dials a terminal by alias through the gatekeeper: the ring-back, the
// channel reports that make the call established and the far end's hang-up
// reach TalkD's call.
TEST_F(TalkdH323, ACallByAliasRingsAndEndsByTheFarEnd)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    std::unique_ptr<h323test::ChildProcess> gk;
    std::string gkPort;
    startRegistered(gk, gkPort);
    std::unique_ptr<Core> bob = startBob(gkPort, codecs());
    int id = 0;
    std::string cid;
    ASSERT_NO_FATAL_FAILURE(callBob(*bob, id, cid));
    ASSERT_NO_FATAL_FAILURE(bobHangsUp(*bob, id, cid));
}

// Both ends offer only H.263: TalkD's call takes H.263 video both ways with the
// picture sizes the channel reports carry (QCIF, CIF and 4CIF at every frame),
// which is what VideoD starts its coder with.
TEST_F(TalkdH323, AnH263OnlyCallGivesTalkDH263Video)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    std::unique_ptr<h323test::ChildProcess> gk;
    std::string gkPort;
    startRegistered(gk, gkPort, h263Codecs());
    std::unique_ptr<Core> bob = startBob(gkPort, h263Codecs());
    int id = 0;
    std::string cid;
    ASSERT_NO_FATAL_FAILURE(callBob(*bob, id, cid));
    // The call is established by its audio; TalkD takes the video report after it.
    ASSERT_TRUE(WAIT_UNTIL([id] {
        TalkAutoLock lock;
        const dataQxsCall* pCall = QxsCallHelper::findCall(id);
        return pCall != nullptr && pCall->m_streamVideo.remoteCodec.codecType != 0;
    }()));
    {
        TalkAutoLock lock;
        const dataQxsCall* pCall = QxsCallHelper::findCall(id);
        ASSERT_NE(pCall, nullptr);
        for (const QxsVideoCodec* codec : {&pCall->m_streamVideo.localCodec, &pCall->m_streamVideo.remoteCodec})
        {
            SCOPED_TRACE(codec == &pCall->m_streamVideo.localCodec ? "ours" : "the far end's");
            EXPECT_EQ(codec->codecType, VOIP_VC_H263);
            EXPECT_EQ(codec->payload, 34);
            // extVideoParam: 3 SQCIF, 2 QCIF, 1 CIF, 4 4CIF.
            EXPECT_EQ((std::vector<int>{codec->extVideoParam[3], codec->extVideoParam[2], codec->extVideoParam[1],
                                        codec->extVideoParam[4]}),
                      (std::vector<int>{0, 1, 1, 1}));
        }
    }
    ASSERT_NO_FATAL_FAILURE(bobHangsUp(*bob, id, cid));
}
} // namespace

// One silent SETUP after another from a stranger's address, one every 0.9 s
// (the stack's silent-caller time shortened to 1 s, its refusal of the
// address turned off so that every one of them is held), while a terminal
// calls through the gatekeeper again and again: each of its calls rings
// TalkD, and no silent one ever does. (Before, the first silent SETUP rang for
// 10 s and took TalkD's only ringing place, and each next one took it again:
// the honest calls were refused busy.)
TEST_F(TalkdH323, SilentSetupsEveryFewSecondsKeepNoHonestCallerOut)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    const int port = sippPeer::pickPort();
    set("account_h323.h323_port", std::to_string(port), "1720");
    set("h323.silent_call.timeout_ms", "1000", "3000");
    set("h323.silent_call.block_ms", "0", "300000");
    std::unique_ptr<h323test::ChildProcess> gk;
    std::string gkPort;
    startRegistered(gk, gkPort);
    std::unique_ptr<Core> bob = startBob(gkPort, codecs());

    std::mutex lock;
    std::condition_variable stop;
    bool stopping = false;
    std::vector<int> silent;
    struct joiner
    {
        std::function<void()> fn;
        ~joiner() { fn(); }
    };
    std::thread stranger;
    const joiner stopStranger{[&] {
        {
            std::lock_guard<std::mutex> l(lock);
            stopping = true;
        }
        stop.notify_all();
        if (stranger.joinable())
            stranger.join();
        for (int fd : silent)
            close(fd);
        silent.clear();
    }};
    stranger = std::thread([&] {
        std::unique_lock<std::mutex> l(lock);
        for (unsigned cr = 500; !stopping; ++cr)
        {
            const int fd = h323test::SilentSetup("127.0.0.9", {{127, 0, 0, 1}, uint16_t(port)}, cr, "1001");
            if (fd >= 0)
                silent.push_back(fd);
            stop.wait_for(l, std::chrono::milliseconds(900), [&] { return stopping; });
        }
    });
    const auto count = [&](unsigned message) {
        pump();
        int n = 0;
        for (const auto& m : talk.m_list)
            n += m.message == message;
        return n;
    };
    constexpr int kCalls = 6;
    int rang = 0;
    for (int i = 0; i < kCalls; ++i)
    {
        SCOPED_TRACE("honest call " + std::to_string(i + 1));
        const int before = count(MSG_TALK_INCOMING), refusedBefore = count(MSG_TALK_INCOMING_REFUSED);
        const std::string cid = std::to_string(300 + i);
        bob->send("invite " + cid + " 1001");
        ASSERT_TRUE(
            WAIT_UNTIL(count(MSG_TALK_INCOMING) > before || count(MSG_TALK_INCOMING_REFUSED) > refusedBefore))
            << sequence();
        if (count(MSG_TALK_INCOMING) > before)
        {
            ++rang;
            int id = 0;
            for (const auto& m : talk.m_list)
                if (m.message == MSG_TALK_INCOMING)
                    id = int(m.wparam);
            bob->send("hangup " + cid);
            ASSERT_TRUE(WAIT_UNTIL(indexOf(MSG_TALK_FINISHED, id) >= 0)) << sequence();
        }
        ASSERT_TRUE(bob->expect("^ev 8010[67] 0 " + cid + " "));
        // The stranger's pattern goes on between the calls.
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    }
    size_t silentCount = 0;
    {
        std::lock_guard<std::mutex> l(lock);
        stopping = true;
        silentCount = silent.size();
    }
    std::printf("[ measure ] honest H.323 calls that rang under silent SETUPs every 0.9 s: %d of %d (%zu "
                "silent SETUPs)\n",
                rang, kCalls, silentCount);
    RecordProperty("honest_calls_rang", rang);
    EXPECT_EQ(rang, kCalls);
    EXPECT_EQ(count(MSG_TALK_INCOMING), rang) << "no silent call rang";
    EXPECT_GE(silentCount, size_t(kCalls) - 2) << "the stranger kept calling through the calls";
    bob->send("stop");
    tk_stopService();
    ASSERT_TRUE(bob->expect("^ev 80002 0 3$"));
    bob->send("exit");
    ASSERT_TRUE(bob->expect("^exit 0$"));
}

// Callers the stack releases before they ever rang, silent after their SETUP:
// the user hears of them as missed calls, refused with the caller's name,
// once a minute for each address however often it calls. (Before, such calls
// never reached TalkD: neither a ring nor a missed call.)
TEST_F(TalkdH323, CallsReleasedBeforeTheyRangAreMissedCallsOnceAMinuteForAnAddress)
{
    if (!h323test::HaveErlang())
        GTEST_SKIP() << "Erlang is not installed";
    const int port = sippPeer::pickPort();
    set("account_h323.h323_port", std::to_string(port), "1720");
    set("h323.silent_call.timeout_ms", "300", "3000");
    std::unique_ptr<h323test::ChildProcess> gk;
    std::string gkPort;
    startRegistered(gk, gkPort);
    const auto refused = [&] {
        pump();
        std::vector<std::string> list;
        for (const auto& m : talk.m_list)
            if (m.message == MSG_TALK_INCOMING_REFUSED)
                list.push_back(m.extra);
        return list;
    };
    // The record: the caller's user name, display name and protocol, as the call log reads it.
    const std::string scanner("\x07\0\0\0scanner\x07\0\0\0scanner\x01\0\0\0", 26);
    const struct
    {
        const char* host;
        size_t reports; // after this caller was released
    } rows[] = {{"127.0.0.9", 1}, {"127.0.0.9", 1}, {"127.0.0.9", 1}, {"127.0.0.10", 2}};
    unsigned cr = 700;
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.host);
        const int fd = h323test::SilentSetup(row.host, {{127, 0, 0, 1}, uint16_t(port)}, cr++, "1001");
        ASSERT_GE(fd, 0);
        char b[512];
        EXPECT_TRUE(WAIT_UNTIL(recv(fd, b, sizeof b, MSG_DONTWAIT) == 0)) << "released";
        close(fd);
        EXPECT_TRUE(WAIT_UNTIL(refused().size() >= row.reports)) << sequence();
        EXPECT_EQ(refused(), std::vector<std::string>(row.reports, scanner));
    }
    pump();
    for (const auto& m : talk.m_list)
        EXPECT_NE(m.message, unsigned(MSG_TALK_INCOMING)) << "none rang";
    tk_stopService();
    EXPECT_TRUE(gkSaw(*gk, "unregistered"));
}
