// The endpoint over the stack: the command queue and its event thread,
// registration's early refusals, the settings the stack asks for, and the
// camera commands of a real call placed by a plain stack endpoint.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>

#include <openssl/evp.h>
#include <mutex>
#include <string>
#include <vector>

#include "answering_peer.h"
#include "loopback_socket.h"
#include "h323_app.h"
#include "h323_endpoint.h"
#include "h323_facade.h"
#include "wait_until.h"

namespace
{
struct StackEvent
{
    int event, call, value;
    std::string text;
    std::string keys; // a channel report's local and remote srtp_key, "|" between
};
std::mutex g_lock;
std::vector<StackEvent> g_events;

void record(int event, int call, const void* data)
{
    StackEvent e{event, call, 0, {}, {}};
    if (data != nullptr && (event == H323EventRegister || event == H323EventCallEnded ||
                            event == H323EventCameraActionStart || event == H323EventDiagnoseListenPort))
        memcpy(&e.value, data, sizeof(int));
    if (data != nullptr && (event == H323EventCallRingBack || event == H323EventRemoteAgent))
        e.text = static_cast<const char*>(data);
    if (data != nullptr && event == H323EventOpenLogicChannel)
    {
        const auto* c = static_cast<const h323_channel_t*>(data);
        e.value = c->channel_type;
        e.text = std::to_string(c->local.bandwidth) + "/" + std::to_string(c->remote.bandwidth);
        e.keys = std::string(c->local.srtp_key) + "|" + c->remote.srtp_key;
    }
    if (data != nullptr && event == H323EventCodecList)
    {
        const auto* c = static_cast<const h323_codec_t*>(data);
        e.text = std::string(c->codec_name) + ":" + c->ext_param.text;
        e.value = c->payload_type;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    g_events.push_back(e);
}

std::vector<StackEvent> events()
{
    std::lock_guard<std::mutex> guard(g_lock);
    return g_events;
}

// The events of one call, without registration reports.
std::vector<StackEvent> callEvents(int call)
{
    std::vector<StackEvent> out;
    for (const StackEvent& e : events())
        if (e.call == call && e.event != H323EventRegister)
            out.push_back(e);
    return out;
}

std::vector<int> registerValues()
{
    std::vector<int> v;
    for (const StackEvent& e : events())
        if (e.event == H323EventRegister)
            v.push_back(e.value);
    return v;
}

// A port for a listener the code under test opens later: below the ephemeral
// range, so that no outgoing connection takes it in the meantime.
uint16_t freeTcpPort()
{
    return static_cast<uint16_t>(testSupport::freeListenPorts(1));
}

class EndpointTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h323_set_facade(nullptr);
        {
            std::lock_guard<std::mutex> guard(g_lock);
            g_events.clear();
        }
        H323SetEventCallBack(record);
        H323SetAllocCidBack(alloc_cid);
    }
    // The service's own shutdown: listeners closed, the event thread ended and
    // the endpoint freed, so no later test finds it initialised.
    void TearDown() override
    {
        H323Destory();
        H323Exit();
        H323SetEventCallBack(nullptr);
        H323FreeEP();
    }
    // Opens the line's listener on a free port. The port may be taken by
    // another program before the line binds it: a few tries, each with a new port.
    static bool enableLine(H323EndPointUA& ep)
    {
        for (int attempt = 0; attempt < 5 && !ep.IsLineEnabled(); ++attempt)
        {
            ep.listenPort_ = std::to_string(freeTcpPort());
            ep.SetLineFeature(true);
        }
        return ep.IsLineEnabled();
    }
    static std::unique_ptr<_H323LineCfg> line(int mode, const char* server, const char* extension)
    {
        auto l = std::make_unique<_H323LineCfg>();
        l->gk_mode = mode;
        snprintf(l->gk_server, sizeof(l->gk_server), "%s", server);
        snprintf(l->extension, sizeof(l->extension), "%s", extension);
        l->gk_port = 1719;
        return l;
    }
};

TEST_F(EndpointTest, QueuedCommandsRunInOrderAndNoneIsLostAtExit)
{
    ASSERT_EQ(H323Create(), 0);
    EXPECT_EQ(H323Create(), 0) << "a second create finds the thread running";
    H323Facade& facade = h323_facade();
    const auto disabled = line(0, "", "1001");
    const auto noUser = line(2, "192.0.2.1", "");
    facade.RemoveGk();                     // not registered: 1
    facade.RegisterGK(disabled.get(), 0);  // no gatekeeper configured: 7
    facade.RegisterGK(noUser.get(), 0);    // no extension: 3
    // Exit right away: what was queued before it still runs.
    H323Exit();
    EXPECT_EQ(registerValues(), (std::vector<int>{1, 7, 3}));
    facade.RemoveGk(); // queued while stopped
    ASSERT_EQ(H323Create(), 0);
    ASSERT_TRUE(WAIT_UNTIL(registerValues().size() == 4u));
}

TEST_F(EndpointTest, FreeingTheEndpointEndsItsEventThreadAfterTheQueuedWork)
{
    ASSERT_EQ(H323Create(), 0);
    ASSERT_EQ(H323RemoveGk(), 0); // not registered: 1
    H323FreeEP();                 // no H323Exit first
    EXPECT_EQ(registerValues(), (std::vector<int>{1}));
    // A new endpoint starts its own thread and queue.
    H323SetEventCallBack(record);
    ASSERT_EQ(H323Create(), 0);
    ASSERT_EQ(H323RemoveGk(), 0);
    ASSERT_TRUE(WAIT_UNTIL(registerValues().size() == 2u));
}

TEST_F(EndpointTest, BackupSelectionAndSettingsTheStackAsks)
{
    H323EndPointUA& ep = h323_endpoint();
    // Without an extension the registration stops before it sends anything,
    // after it chose the gatekeeper.
    auto l = line(2, "", "");
    snprintf(l->gk_backup_server, sizeof(l->gk_backup_server), "%s", "192.0.2.9");
    l->gk_backup_port = 1819;
    ep.UnRegisterGk(); // the current gatekeeper returns to "0"
    ep.RegisterGk(l.get(), 1);
    EXPECT_EQ(ep.CurrentGatekeeper(), "192.0.2.9");
    EXPECT_EQ(ep.CurrentGatekeeperPort(), 1819);
    EXPECT_EQ(registerValues().back(), 3);
    ep.RegisterGk(l.get(), 1); // already on the backup: nothing changes
    EXPECT_EQ(ep.CurrentGatekeeper(), "192.0.2.9");
    ep.RegisterGk(l.get(), 0); // the primary is empty: refused with 7
    EXPECT_EQ(ep.CurrentGatekeeper(), "");
    EXPECT_EQ(registerValues().back(), 7);

    _H323PhoneCfg phone{};
    phone.h225_keepalive_mode = 2;
    phone.keepalive_interval = 25;
    ep.phone_ = phone;
    int out = -1;
    ep.GetPhoneCfg(h323::kPhoneCfgH225KeepAliveMode, &out);
    EXPECT_EQ(out, 2);
    ep.GetPhoneCfg(h323::kPhoneCfgKeepAliveInterval, &out);
    EXPECT_EQ(out, 25);
    out = -1;
    ep.GetPhoneCfg(4, &out);
    EXPECT_EQ(out, -1);

    h323_network_t block{};
    block.status = 1;
    block.ip4[0] = 127, block.ip4[3] = 1;
    ep.SetNetWork(&block);
    EXPECT_EQ(ep.Network().status, 0);
}

// The plain stack endpoint calls 1001 at the listener: the call's id once the
// endpoint reported it, else 0.
int callIn(h323::H323EndPoint& peer, const h323::IpPort& listener, std::string& token)
{
    h323::H323SignalPDU::SetupParams setup;
    setup.sourceAliases = {"peer"};
    setup.destinationAliases = {"1001"};
    setup.calledNumber = "1001";
    if (peer.MakeCall(h323::IpPort{{127, 0, 0, 1}, listener.port}, setup, token) == nullptr ||
        !WAIT_UNTIL(!events().empty() && events()[0].event == H323EventNewIncomingCall))
        return 0;
    return events()[0].call;
}

class FakeMedia : public H323CallMedia
{
public:
    std::atomic<bool> camera{true};
    bool commandsGo = true; // what the handler's send answers
    std::vector<std::string> sent;
    bool SendUserInput(const std::string& t) override { return sent.push_back("input " + t), true; }
    bool SendLogicalChannelMiscIndication(int type) override { return sent.push_back("misc " + std::to_string(type)), true; }
    bool SendLogicalChannelMiscCommand(int s) override { return sent.push_back("vfu " + std::to_string(s)), true; }
    bool SendLogicalChannelFlowControl(int s, unsigned r) override
    {
        return sent.push_back("flow " + std::to_string(s) + " " + std::to_string(r)), true;
    }
    bool OpenH239Channel() override { return true; }
    bool CloseH239Channel() override { return true; }
    bool Renegotiate() override { return true; }
    bool CameraStart(uint8_t p, uint8_t t, uint8_t z, uint8_t f) override
    {
        char text[64];
        snprintf(text, sizeof(text), "start %x %x %x %x", p, t, z, f);
        return sent.push_back(text), commandsGo;
    }
    bool CameraStop() override { return sent.push_back("stop"), commandsGo; }
    bool CameraStorePreset(uint8_t p) override { return sent.push_back("store " + std::to_string(p)), true; }
    bool CameraActivatePreset(uint8_t p) override { return sent.push_back("activate " + std::to_string(p)), true; }
    bool HasCameraControl() const override { return camera; }
};

TEST_F(EndpointTest, AnIncomingCallIsNumberedAndItsCameraCommandsReachTheMediaControl)
{
    H323EndPointUA& ep = h323_endpoint();
    ASSERT_TRUE(enableLine(ep));
    const h323::IpPort listener = ep.ListenerAddress();
    ASSERT_NE(listener.port, 0);

    // The forward requests the caller receives, as "alias A" or "address a.b.c.d:p".
    std::mutex forwardsLock;
    std::vector<std::string> forwards;
    auto forwarded = [&] {
        std::lock_guard<std::mutex> guard(forwardsLock);
        return forwards;
    };
    h323::H323EndPoint peer;
    peer.signalLog = [&](bool sent, const std::string& tpkt) {
        h323::H323SignalPDU pdu;
        if (sent || !pdu.Decode(std::string_view(tpkt).substr(4)))
            return;
        const h323::asn::Value* facility = pdu.bodyIf("facility");
        if (facility == nullptr || facility->find("reason")->choiceName() != "callForwarded")
            return;
        std::string text;
        if (const h323::asn::Value* alias = facility->find("alternativeAliasAddress"))
            text = "alias " + h323::H323GetAliasAddressString(alias->at(0));
        h323::IpPort address;
        const h323::asn::Value* a = facility->find("alternativeAddress");
        if (a != nullptr && h323::ReadTransportAddress(*a, address))
            text = "address " + std::to_string(address.ip[0]) + "." + std::to_string(address.ip[1]) + "." +
                   std::to_string(address.ip[2]) + "." + std::to_string(address.ip[3]) + ":" +
                   std::to_string(address.port);
        std::lock_guard<std::mutex> guard(forwardsLock);
        forwards.push_back(text);
    };
    std::string token;
    const int call = callIn(peer, listener, token);
    ASSERT_NE(call, 0);
    EXPECT_GE(call, 0x8000001);

    // No media control on the call: camera commands answer -2, unknown calls -1.
    EXPECT_EQ(ep.RemoteCameraStartAction(call, 5), -2);
    EXPECT_EQ(ep.RemoteCameraStartAction(call, 8), -1);
    EXPECT_EQ(ep.RemoteCameraStartAction(call + 1000, 1), -1);
    EXPECT_EQ(ep.ActivatePreset(call + 1000, 1), -1);
    auto media = std::make_shared<FakeMedia>();
    ep.AttachMedia(call, media);
    EXPECT_EQ(ep.RemoteCameraStartAction(call, 5), 0);
    EXPECT_EQ(ep.RemoteCameraStopAction(call), 0);
    EXPECT_EQ(ep.StoreAsPreset(call, 3), 0);
    EXPECT_EQ(ep.ActivatePreset(call, 3), 0);
    EXPECT_EQ(ep.MakeLocalMute(call, 1), 0);
    EXPECT_EQ(ep.VideoFastUpdate(call, 1), 0) << "audio is no fast-update session";
    ep.phone_.video_sync = 1;
    ep.phone_.video_bitcontrol = 1;
    EXPECT_EQ(ep.VideoFastUpdate(call, 4), 0);
    h323_flow_ctrl_para_t flow{2, 512000};
    EXPECT_EQ(ep.FlowControlRate(call, &flow), 0);
    EXPECT_EQ(media->sent, (std::vector<std::string>{"start 0 0 c 0", "stop", "store 3", "activate 3", "misc 1",
                                                     "vfu 4", "flow 2 5120"}));
    ep.OnStartAction(call, 0xC0, 0, 0, 0);
    EXPECT_EQ(events().back().event, H323EventCameraActionStart);
    EXPECT_EQ(events().back().value, 1);

    // Channel reports: the audio pair once both halves are open; video with
    // the peer's private capability first; the peer's H.224 channel.
    {
        std::lock_guard<std::mutex> guard(g_lock);
        g_events.clear();
    }
    H323ChannelCall info;
    info.localRtp = 50300, info.localRtcp = 50301, info.remoteRtp = 40000, info.remoteRtcp = 40001;
    H323ChannelSide local;
    local.present = local.open = local.haveSession = true;
    local.formatName = "G.729";
    local.maxBitRate = 8000;
    H323ChannelSide remote = local;
    remote.open = false;
    ep.OpenAudioChannel(call, info, local, remote);
    EXPECT_TRUE(callEvents(call).empty()) << "the first of the pair reports nothing";
    remote.open = true;
    ep.OpenAudioChannel(call, info, local, remote);
    ASSERT_EQ(callEvents(call).size(), 2u);
    EXPECT_EQ(callEvents(call)[0].event, H323EventRemoteAgent);
    EXPECT_EQ(callEvents(call)[1].event, H323EventOpenLogicChannel);
    EXPECT_EQ(callEvents(call)[1].value, 1);
    local.formatName = remote.formatName = "H.264-1080HP";
    local.maxBitRate = 2048000;
    remote.maxBitRate = 1024000;
    ep.OpenVideoChannel(call, info, local, remote, "fpr=1");
    ASSERT_EQ(callEvents(call).size(), 4u);
    EXPECT_EQ(callEvents(call)[2].event, H323EventCodecList);
    EXPECT_EQ(callEvents(call)[2].text, "DA-ZOR:fpr=1");
    EXPECT_EQ(callEvents(call)[2].value, 117);
    EXPECT_EQ(callEvents(call)[3].value, 2);
    EXPECT_EQ(callEvents(call)[3].text, "1024000/1024000") << "our rate is lowered to the peer's";
    ep.OnH224ChannelOpened(call, false, 3, "H.224");
    ep.OnH224ChannelOpened(call, true, 3, "H.224");
    std::string seen;
    for (const StackEvent& e : callEvents(call))
        seen += " " + std::to_string(e.event) + "/" + std::to_string(e.value);
    ASSERT_EQ(callEvents(call).size(), 5u) << seen;
    EXPECT_EQ(callEvents(call)[4].value, 4);

    // Content states: a pending token request survives a quiet close.
    ep.SetLocalContentState(call, 1);
    ep.CloseExtendedVideoChannel(call, true);
    EXPECT_EQ(ep.LocalContentState(call), 1);
    EXPECT_EQ(callEvents(call).size(), 5u);
    ep.OnH239ChannelStart(call, 1);
    EXPECT_EQ(ep.LocalContentState(call), 3);
    EXPECT_EQ(ep.RemoteContentState(call), 0);
    EXPECT_EQ(callEvents(call).back().event, H323EventExtVideoLocalOpen);
    ep.CloseExtendedVideoChannel(call, false);
    EXPECT_EQ(ep.LocalContentState(call), 0);
    EXPECT_EQ(callEvents(call).back().event, H323EventExtVideoClose);

    // H.264 limits of the call in H.241 units; a level without a code sets nothing.
    const h323_h264_param_t limits{31, {}, 108000, 3600};
    EXPECT_EQ(ep.SetCallH264Param(call, &limits), 0);
    H323NegParam main = ep.CallH264Limits(call, false);
    EXPECT_EQ(main.level, 71);
    EXPECT_EQ(main.mbps, 216);
    EXPECT_EQ(main.fs, 15);
    const h323_h264_param_t odd{9, {}, 1000, 10};
    EXPECT_EQ(ep.SetCallH264Param(call, &odd), 0);
    EXPECT_EQ(ep.CallH264Limits(call, false).level, 71);
    const h323_h264_param_t content{40, {}, 245760, 8192};
    EXPECT_EQ(ep.SetCallH239Param(call, 0, &content), 0);
    EXPECT_EQ(ep.CallH264Limits(call, true).level, 85);
    EXPECT_EQ(ep.CallH264Limits(call, true).fs, 32);
    EXPECT_EQ(ep.SetCallH264Param(call + 1000, &limits), -1);

    // The far end holds and resumes: with one call the events carry its id.
    ep.OnRemoteCallHold();
    EXPECT_EQ(events().back().event, H323EventRemoteHold);
    EXPECT_EQ(events().back().call, call);
    ep.OnRemoteCallResume();
    EXPECT_EQ(events().back().event, H323EventRemoteResume);
    EXPECT_EQ(events().back().call, call);

    // A forward asks the caller to call the party instead: without a
    // gatekeeper a number is an alias, an address goes as the address.
    EXPECT_EQ(ep.ForwardCall(call + 1000, "1002"), -1);
    EXPECT_EQ(ep.ForwardCall(call, "1002"), 0);
    EXPECT_EQ(ep.ForwardCall(call, "192.0.2.5:1730"), 0);
    ASSERT_TRUE(WAIT_UNTIL(forwarded().size() == 2u));
    EXPECT_EQ(forwarded(), (std::vector<std::string>{"alias 1002", "address 192.0.2.5:1730"}));

    // The caller hangs up: the call ends as cleared by the remote user.
    peer.ClearCall(token, h323::EndedByLocalUser);
    ASSERT_TRUE(WAIT_UNTIL(events().back().event == H323EventCallEnded));
    EXPECT_EQ(events().back().call, call);
    EXPECT_EQ(events().back().value, h323::EndedByRemoteUser);
    EXPECT_EQ(ep.RemoteCameraStartAction(call, 1), -1) << "the call left the table";
    ep.SetLineFeature(false);
}
} // namespace

namespace
{
// A camera command sent right after the far end's H.224 channel was reported:
// our own channel's handler may still be starting. The command waits for it
// and goes out, or fails as a failure; it never reports a command as done
// that did not go out.
TEST_F(EndpointTest, ACameraCommandRightAfterTheFarChannelWaitsForOurHandlerOrFails)
{
    H323EndPointUA& ep = h323_endpoint();
    ASSERT_TRUE(enableLine(ep));
    const h323::IpPort listener = ep.ListenerAddress();
    ASSERT_NE(listener.port, 0);
    h323::H323EndPoint peer;
    std::string token;
    const int call = callIn(peer, listener, token);
    ASSERT_NE(call, 0);
    ep.OnH224ChannelOpened(call, true, 3, "H.224");

    const struct
    {
        const char* name;
        int readyAfterMs; // when our handler appears; -1 never
        bool commandsGo;
        int result;
        size_t sent;
    } cases[] = {
        {"handler ready at once", 0, true, 0, 1},
        {"handler ready a moment later", 150, true, 0, 1},
        {"handler never ready", -1, true, -2, 0},
        {"the handler refuses the command", 0, false, -2, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto media = std::make_shared<FakeMedia>();
        media->camera = c.readyAfterMs == 0;
        media->commandsGo = c.commandsGo;
        ep.AttachMedia(call, media);
        std::thread starter;
        if (c.readyAfterMs > 0)
            starter = std::thread([&ep, &media, &c] {
                std::this_thread::sleep_for(std::chrono::milliseconds(c.readyAfterMs));
                media->camera = true;
                ep.NoteChannelEvent(); // as the stack reports our channel's start
            });
        EXPECT_EQ(ep.RemoteCameraStartAction(call, 5), c.result);
        if (starter.joinable())
            starter.join();
        EXPECT_EQ(media->sent.size(), c.sent);
        media->sent.clear();
        EXPECT_EQ(ep.RemoteCameraStopAction(call), c.result);
    }
    peer.ClearCall(token, h323::EndedByLocalUser);
    ASSERT_TRUE(WAIT_UNTIL(events().back().event == H323EventCallEnded));
    ep.SetLineFeature(false);
}

TEST_F(EndpointTest, TheDiagnoseListenerAnswersOnLoopbackOnly)
{
    H323EndPointUA& ep = h323_endpoint();
    const uint16_t port = freeTcpPort();
    ep.SetDiagnoseProcess(1, port);
    ep.SetDiagnoseProcess(1, port);
    std::vector<int> reports;
    for (const StackEvent& e : events())
        if (e.event == H323EventDiagnoseListenPort)
            reports.push_back(e.value);
    EXPECT_EQ(reports, (std::vector<int>{port})) << "one listener, one report";
    EXPECT_TRUE(ep.IsDiagnoseEnable());
    const h323::IpPort bound = ep.DiagnoseAddress();
    EXPECT_EQ(bound.port, port);
    EXPECT_EQ((std::vector<int>{bound.ip[0], bound.ip[1], bound.ip[2], bound.ip[3]}),
              (std::vector<int>{127, 0, 0, 1}));
    ep.SetDiagnoseProcess(0, port);
    EXPECT_FALSE(ep.IsDiagnoseEnable());
    EXPECT_EQ(events().back().event, H323EventDiagnoseListenPort);
    EXPECT_EQ(events().back().value, 0);
}

// A stack endpoint that keeps the diagnose texts its calls receive.
class DiagnosePeer : public h323::H323EndPoint
{
public:
    // Its calls end before the override goes: a call thread may still report to it.
    ~DiagnosePeer() override { ShutDown(); }
    void OnRecvDiagnoseInfo(std::string text, h323::H323Connection&) override
    {
        std::lock_guard<std::mutex> guard(lock_);
        texts_.push_back(std::move(text));
    }
    std::vector<std::string> received()
    {
        std::lock_guard<std::mutex> guard(lock_);
        return texts_;
    }

private:
    std::mutex lock_;
    std::vector<std::string> texts_;
};

TEST_F(EndpointTest, AChannelReportTellsThePeerItsMediaAddressWhileDiagnoseRuns)
{
    H323EndPointUA& ep = h323_endpoint();
    DiagnosePeer far;
    ASSERT_TRUE(far.StartListener({{127, 0, 0, 1}, 0}));
    h323::H323EndPoint near;
    h323::H323SignalPDU::SetupParams setup;
    setup.destinationAliases = {"far"};
    std::string token;
    const auto connection = near.MakeCall(far.GetListenerAddress(), setup, token);
    ASSERT_NE(connection, nullptr);

    h323_channel_t channel{};
    channel.channel_type = 1;
    channel.local.rtp_addr.family = channel.remote.rtp_addr.family = H323_ADDR_FAMILY_IPV4;
    channel.remote.rtp_addr.port = htons(40000);
    channel.remote.rtcp_addr.port = htons(40001);
    inet_pton(AF_INET, "192.0.2.7", channel.remote.rtp_addr.ipv4);
    ep.CallSdpInfoProcess(channel, connection.get()); // no diagnose listener: nothing
    for (int attempt = 0; attempt < 5 && !ep.IsDiagnoseEnable(); ++attempt)
        ep.SetDiagnoseProcess(1, freeTcpPort());
    ASSERT_TRUE(ep.IsDiagnoseEnable());
    channel.channel_type = 5;
    ep.CallSdpInfoProcess(channel, connection.get()); // content: nothing
    channel.channel_type = 2;
    ep.CallSdpInfoProcess(channel, connection.get());

    ASSERT_TRUE(WAIT_UNTIL(!far.received().empty()));
    const std::vector<std::string> texts = far.received();
    EXPECT_EQ(texts, (std::vector<std::string>{"TYPE=VIDEO;SIGRTP=40000;SIGRTCP=40001;SIGIP=192.0.2.7;"}));
    // What a terminal of this make reads from it.
    const H323DiagnoseReport read = H323ParseDiagnoseInfo(texts[0], "confclient\t1.0\t38/2", "", 0, 0, "", 0);
    EXPECT_EQ(read.event, H323EventDiagnoseMedia);
    EXPECT_EQ(read.media.media_kind, 2);
    EXPECT_EQ(read.media.rtcp_port, 40001);
    EXPECT_STREQ(read.media.ip, "192.0.2.7");
}

TEST(DiagnoseText, ReportsOfTerminalsOfThisMakeOnly)
{
    const std::string ours = "confclient\t1.0\t38/2";
    auto media = H323ParseDiagnoseInfo("TYPE=AUDIO;SIGRTP=50300;SIGRTCP=50301;SIGIP=192.0.2.4;", ours, "192.0.2.1",
                                       1720, 0, "", 0);
    EXPECT_EQ(media.event, H323EventDiagnoseMedia);
    EXPECT_EQ(media.media.media_kind, 1);
    EXPECT_EQ(media.media.rtp_port, 50300);
    EXPECT_EQ(media.media.rtcp_port, 50301);
    EXPECT_STREQ(media.media.ip, "192.0.2.4");

    const char* signal = "TYPE=H225;SIGIP=192.0.2.1;SIGPORT=1720;PEERIP=198.51.100.7;PEERPORT=40000;";
    auto direct = H323ParseDiagnoseInfo(signal, ours, "::ffff:192.0.2.1", 1720, 0, "", 0);
    EXPECT_EQ(direct.event, H323EventDiagnoseSignal);
    EXPECT_STREQ(direct.signal.local_ip, "192.0.2.1");
    EXPECT_EQ(direct.signal.route_type, 1);
    EXPECT_EQ(direct.signal.peer_port, 40000);
    EXPECT_EQ(H323ParseDiagnoseInfo(signal, ours, "192.0.2.99", 1720, 0, "", 0).signal.route_type, 2);

    const std::string longBody(2000, 'x');
    auto xml = H323ParseDiagnoseInfo("TYPE=XML;BODY=" + longBody + ";", ours, "", 0, 0, "", 0);
    EXPECT_EQ(xml.event, H323EventUserCustomInfo);
    EXPECT_EQ(xml.body.size(), 1023u);

    EXPECT_EQ(H323ParseDiagnoseInfo("TYPE=XML;BODY=<a/>;", "other\t1.0\t9/1", "", 0, 0, "", 0).event, 0);
    EXPECT_EQ(H323ParseDiagnoseInfo("TYPE=NONE;", ours, "", 0, 0, "", 0).event, 0);
}
} // namespace

// Tunnelling switched off by the line's options, which arrive after the line
// opened its listener: the SETUP the service sends says so, and H.245 runs on
// a channel of its own to the end of the capability exchange.
TEST_F(EndpointTest, TunnellingSwitchedOffAfterTheLineOpenedGivesSeparateH245)
{
    H323EndPointUA& ep = h323_endpoint();
    ASSERT_TRUE(enableLine(ep));
    H323SetOptions(6, 1);
    // G.711 on both sides, so that both capability sets carry something.
    ASSERT_NE(H323SetCapability(0, kH323NewSet, "PCMU", ""), -1);

    std::mutex setupsLock;
    std::vector<bool> setupTunnelling;
    AnsweringPeer peer;
    peer.signalLog = [&](bool sent, const std::string& tpkt) {
        h323::H323SignalPDU pdu;
        if (sent || !pdu.Decode(std::string_view(tpkt).substr(4)) || pdu.bodyIf("setup") == nullptr)
            return;
        const h323::asn::Value* t = pdu.uu.path("h323-uu-pdu.h245Tunnelling");
        std::lock_guard<std::mutex> guard(setupsLock);
        setupTunnelling.push_back(t != nullptr && t->asBool());
    };
    ASSERT_TRUE(peer.StartListener({{127, 0, 0, 1}, 0}));
    h323_make_call_info_t request{};
    snprintf(request.callee, sizeof(request.callee), "127.0.0.1:%u", peer.GetListenerAddress().port);
    request.call_type = 0;
    const int call = 0x7001;
    ASSERT_TRUE(ep.MakeCall(call, &request));
    ASSERT_TRUE(WAIT_UNTIL(peer.Call() != nullptr && peer.Call()->IsH245Established()));
    EXPECT_FALSE(peer.Call()->IsH245Tunnelling());
    {
        std::lock_guard<std::mutex> guard(setupsLock);
        EXPECT_EQ(setupTunnelling, std::vector<bool>{false});
    }
    EXPECT_EQ(ep.HangUpCall(call, h323_call_end_reason_code_e(0)), 0);
    EXPECT_TRUE(WAIT_UNTIL(!callEvents(call).empty() && callEvents(call).back().event == H323EventCallEnded));
    H323RemoveCapability("PCMU");
    H323SetOptions(6, 0);
}

// H.235 media encryption set by the line's option 17: against a stack peer that
// asks too, the audio report carries both directions' keys (as the OID of
// AES-128-CBC and the key in Base64), the peer's own; against one that does
// not ask, the call is clear and the report carries none.
TEST_F(EndpointTest, EncryptionOptionGivesKeyedChannelReportsOrAClearFallback)
{
    H323EndPointUA& ep = h323_endpoint();
    ASSERT_TRUE(enableLine(ep));
    H323SetOptions(17, 1);
    ASSERT_NE(H323SetCapability(0, kH323NewSet, "PCMU", ""), -1);
    const auto base64 = [](const std::string& key) {
        std::vector<unsigned char> out(4 * ((key.size() + 2) / 3) + 1);
        EVP_EncodeBlock(out.data(), reinterpret_cast<const unsigned char*>(key.data()), static_cast<int>(key.size()));
        return "2.16.840.1.101.3.4.1.2:" + std::string(reinterpret_cast<const char*>(out.data()));
    };
    int call = 0x7101;
    for (const bool peerAsks : {true, false})
    {
        SCOPED_TRACE(peerAsks ? "the peer asks" : "the peer does not ask");
        AnsweringPeer peer;
        if (peerAsks)
            peer.SetH235MediaEncryption(h323::MediaEncryptionMode::Request);
        ASSERT_TRUE(peer.StartListener({{127, 0, 0, 1}, 0}));
        h323_make_call_info_t request{};
        snprintf(request.callee, sizeof(request.callee), "127.0.0.1:%u", peer.GetListenerAddress().port);
        ++call;
        ASSERT_TRUE(ep.MakeCall(call, &request));
        const auto audioReport = [&] {
            for (const StackEvent& e : callEvents(call))
                if (e.event == H323EventOpenLogicChannel && e.value == 1)
                    return e.keys;
            return std::string("none");
        };
        ASSERT_TRUE(WAIT_UNTIL(audioReport() != "none"));
        if (peerAsks)
        {
            auto lock = peer.Call()->Lock();
            auto* rx = dynamic_cast<h323::H323_RTPChannel*>(peer.Call()->FindChannel(1, true));
            auto* tx = dynamic_cast<h323::H323_RTPChannel*>(peer.Call()->FindChannel(1, false));
            ASSERT_TRUE(rx != nullptr && tx != nullptr);
            EXPECT_EQ(audioReport(), base64(rx->GetMediaKey()) + "|" + base64(tx->GetMediaKey()));
        }
        else
        {
            EXPECT_EQ(audioReport(), "|");
        }
        EXPECT_EQ(ep.HangUpCall(call, h323_call_end_reason_code_e(0)), 0);
        EXPECT_TRUE(WAIT_UNTIL(callEvents(call).back().event == H323EventCallEnded));
    }
    H323RemoveCapability("PCMU");
    H323SetOptions(17, 0);
}
