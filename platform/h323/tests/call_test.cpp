// Whole calls between two endpoints of ours on loopback: capability exchange and
// master/slave determination over tunnelled or separate H.245, fast start, audio and
// video channels with RTP flowing both ways, the H.239 token and content channel,
// renegotiation, flow control and commands, H.450 hold and transfer, and what tshark
// reads from everything that went on the wire.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "call_endpoint.h"
#include "h263_pdus.h"
#include "h323/endpoint.h"
#include "pcap_tools.h"
#include "test_folder.h"
#include "wait_until.h"

using namespace h323;
using h323test::CallEndPoint;
using h323test::MediaFlows;
using h323test::Params;

namespace {

class Call : public ::testing::Test {
 protected:
  void SetUp() override {
    H323ExtendedVideoCapability::ClearRegisteredContentFormats();
    H323ExtendedVideoCapability::RegisterContentFormat(
        H323GenericVideoCapability::H264("H.264-1080BP-H239", 64, 85, 492, 32, 2084000, 32));
    H323ExtendedVideoCapability::RegisterContentFormat(
        H323GenericVideoCapability::H264("H.264-720BP-H239", 64, 71, 216, 15, 2084000, 32));
    a_ = std::make_unique<CallEndPoint>();
    b_ = std::make_unique<CallEndPoint>();
    c_ = std::make_unique<CallEndPoint>();
    ASSERT_TRUE(b_->StartListener({{127, 0, 0, 1}, 0}));
    ASSERT_TRUE(c_->StartListener({{127, 0, 0, 1}, 0}));
    for (CallEndPoint* ep : {a_.get(), b_.get()}) {
      const uint16_t port = ep == a_.get() ? 40000 : 1720;
      ep->signalLog = [this, port](bool sent, const std::string& tpkt) {
        std::lock_guard<std::mutex> l(logLock_);
        if (ep_sent_only(sent)) signalling_.push_back({port, uint16_t(port == 1720 ? 40000 : 1720), tpkt});
      };
      ep->controlLog = [this, port](bool sent, const std::string& pdu) {
        std::lock_guard<std::mutex> l(logLock_);
        if (ep_sent_only(sent))
          control_.push_back({uint16_t(port + 1), uint16_t(port == 1720 ? 40001 : 1721), TpktFrame(pdu)});
      };
    }
  }
  void TearDown() override {
    c_.reset();
    b_.reset();
    a_.reset();
  }
  static bool ep_sent_only(bool sent) { return sent; }

  // Calls b from a and waits until both sides run audio and video both ways.
  std::shared_ptr<H323Connection> Connect(H323Capability::MainTypes type = H323Capability::e_Video) {
    std::string token;
    auto call = a_->MakeCall(b_->GetListenerAddress(), Params(), token, type);
    if (!call) return nullptr;
    const size_t sessions = type == H323Capability::e_Video ? 2 : 1;
    EXPECT_TRUE(WAIT_UNTIL(a_->Started(1, false) + a_->Started(2, false) == sessions &&
                           a_->Started(1, true) + a_->Started(2, true) == sessions &&
                           b_->Started(1, false) + b_->Started(2, false) == sessions &&
                           b_->Started(1, true) + b_->Started(2, true) == sessions));
    EXPECT_TRUE(WAIT_UNTIL(b_->Incoming() != nullptr && a_->established == 1 && b_->established == 1));
    return call;
  }

  std::unique_ptr<CallEndPoint> a_, b_, c_;
  std::mutex logLock_;
  std::vector<h323test::Segment> signalling_, control_;
};

}  // namespace

TEST_F(Call, TunnelledH245OpensAudioAndVideoBothWaysAndMediaFlows) {
  a_->DisableFastStart(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  EXPECT_TRUE(call->IsH245Tunnelling());
  EXPECT_TRUE(WAIT_UNTIL(call->IsH245Established() && answered->IsH245Established()));
  EXPECT_NE(call->IsH245Master(), answered->IsH245Master());
  EXPECT_FALSE(call->IsFastStartAcknowledged());
  // Each side knows the other's capabilities by our names, the NACK capability included.
  {
    auto l = call->Lock();
    EXPECT_NE(call->GetRemoteCapabilities().FindCapability("H.264-1080BP"), nullptr);
    EXPECT_NE(call->GetRemoteCapabilities().FindCapability("H.239 Control"), nullptr);
    EXPECT_EQ(call->GetRemoteNack(), 1);
    // Our video capabilities announce the call bit rate, whatever their definition says.
    EXPECT_EQ(call->GetReceiveVideoMaxRate(), 1024000u);
  }
  EXPECT_TRUE(MediaFlows(*call, *answered, 1, "audio a to b"));
  EXPECT_TRUE(MediaFlows(*answered, *call, 1, "audio b to a"));
  EXPECT_TRUE(MediaFlows(*call, *answered, 2, "video a to b"));
  EXPECT_TRUE(MediaFlows(*answered, *call, 2, "video b to a"));

  EXPECT_TRUE(a_->ClearCall(call->GetCallToken()));
  ASSERT_TRUE(WAIT_UNTIL(a_->cleared == 1 && b_->cleared == 1));
  EXPECT_EQ(b_->lastReason, EndedByRemoteUser);
  EXPECT_EQ(a_->Closed(1, false) + a_->Closed(2, false), 2u);
  EXPECT_EQ(b_->Closed(1, true) + b_->Closed(2, true), 2u);
}

TEST_F(Call, SeparateH245ChannelWhenTheCalledSideDoesNotTunnel) {
  a_->DisableFastStart(true);
  b_->DisableH245Tunnelling(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  EXPECT_FALSE(call->IsH245Tunnelling());
  EXPECT_FALSE(answered->IsH245Tunnelling());
  EXPECT_TRUE(MediaFlows(*call, *answered, 2, "video over a separate H.245 call"));
  EXPECT_TRUE(MediaFlows(*answered, *call, 1, "audio back"));
  {
    std::lock_guard<std::mutex> l(logLock_);
    EXPECT_FALSE(control_.empty());
  }
  // User input in both forms the far end may use: a string, and one key as a signal.
  Value keys = H245Indication("userInput");
  keys.alt().alt().select("alphanumeric").setOctets("12#");
  EXPECT_TRUE(call->WriteControlPDU(keys));
  Value signal = H245Indication("userInput");
  signal.alt().alt().select("signal").field("signalType").setStr("*");
  EXPECT_TRUE(call->WriteControlPDU(signal));
  ASSERT_TRUE(WAIT_UNTIL(b_->Size(b_->userInput) == 2));
  {
    std::lock_guard<std::mutex> l(b_->lock);
    EXPECT_EQ(b_->userInput, (std::vector<std::string>{"12#", "*"}));
  }
  // The end of the call: endSessionCommand on the H.245 channel, RELEASE COMPLETE.
  EXPECT_TRUE(b_->ClearCall(answered->GetCallToken()));
  ASSERT_TRUE(WAIT_UNTIL(a_->cleared == 1 && b_->cleared == 1));
  EXPECT_EQ(a_->lastReason, EndedByRemoteUser);
}

TEST_F(Call, FastStartOpensMediaWithTheConnect) {
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  EXPECT_TRUE(call->IsFastStartAcknowledged());
  EXPECT_TRUE(answered->IsFastStartAcknowledged());
  EXPECT_TRUE(MediaFlows(*call, *answered, 1, "fast audio"));
  EXPECT_TRUE(MediaFlows(*answered, *call, 2, "fast video"));
  // H.245 still runs (tunnelled) and opens only what fast start does not carry: the
  // H.224 channel of each side, so that far-end camera control works in a fast call.
  EXPECT_TRUE(WAIT_UNTIL(call->IsH245Established() && answered->IsH245Established()));
  EXPECT_TRUE(WAIT_UNTIL(a_->Started(3, false) == 1 && a_->Started(3, true) == 1 && b_->Started(3, false) == 1 &&
                         b_->Started(3, true) == 1));
  EXPECT_EQ(a_->Started(1, false) + a_->Started(2, false), 2u);
  std::lock_guard<std::mutex> l(logLock_);
  EXPECT_TRUE(control_.empty());
}

TEST_F(Call, FastStartRefusedFallsBackToH245Channels) {
  b_->DisableFastStart(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  EXPECT_FALSE(call->IsFastStartAcknowledged());
  EXPECT_TRUE(MediaFlows(*call, *b_->Incoming(), 1, "audio after refused fast start"));
}

TEST_F(Call, AudioCallOpensNoVideoAndAnnouncesNone) {
  a_->DisableFastStart(true);
  auto call = Connect(H323Capability::e_Audio);
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  ASSERT_TRUE(WAIT_UNTIL(answered->IsH245Established()));
  auto l = answered->Lock();
  EXPECT_EQ(answered->GetRemoteCapabilities().FindCapability("H.264-1080BP"), nullptr);
  EXPECT_NE(answered->GetRemoteCapabilities().FindCapability("G.711-uLaw-64k"), nullptr);
  EXPECT_EQ(answered->FindChannel(2, true), nullptr);
  EXPECT_EQ(a_->Started(3, false), 0u);
}

TEST_F(Call, H239TokenOpensTheContentChannelAndItsReleaseClosesIt) {
  a_->DisableFastStart(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  ASSERT_TRUE(WAIT_UNTIL(call->IsH245Established()));
  EXPECT_TRUE(call->OpenH239Channel());
  ASSERT_TRUE(WAIT_UNTIL(a_->Started(32, false) == 1 && b_->Started(32, true) == 1));
  EXPECT_TRUE(MediaFlows(*call, *answered, 32, "slides"));
  ASSERT_TRUE(WAIT_UNTIL(b_->Size(b_->h239Starts) == 1 && a_->Size(a_->h239Starts) == 1));
  {
    std::lock_guard<std::mutex> l(a_->lock);
    EXPECT_EQ(a_->h239Starts, std::vector<int>{1});
    EXPECT_EQ(a_->started.back().format, "H.239-H.264-1080BP-H239");
  }
  {
    std::lock_guard<std::mutex> l(b_->lock);
    EXPECT_EQ(b_->h239Starts, std::vector<int>{0});
  }
  EXPECT_EQ(answered->GetRemoteContentState(), 1);
  {
    auto l = call->Lock();
    EXPECT_TRUE(call->CloseH239Channel(2));
  }
  ASSERT_TRUE(WAIT_UNTIL(b_->Closed(32, true) == 1 && b_->contentClosed == 1));
  EXPECT_EQ(a_->contentClosed, 1);  // ours, before the close
}

TEST_F(Call, NoH239CallAnnouncesNoContentAndCannotAskForTheToken) {
  a_->DisableFastStart(true);
  // The called side sets the flag when the call is offered; its capability set leaves
  // later, on the H.245 channel it opens after the CONNECT.
  b_->DisableH245Tunnelling(true);
  b_->noH239 = true;
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(call->IsH245Established()));
  auto answered = b_->Incoming();
  {
    auto l = call->Lock();
    EXPECT_EQ(call->GetRemoteCapabilities().FindCapability("H.239 Control"), nullptr);
    EXPECT_EQ(call->GetRemoteCapabilities().FindCapability("H.239-H.264-1080BP-H239"), nullptr);
    EXPECT_NE(call->GetRemoteCapabilities().FindCapability("H.264-1080BP"), nullptr);
    EXPECT_FALSE(call->OpenH239Channel());
    EXPECT_EQ(call->GetLocalContentState(), 0);
  }
  // The default selection of a content channel succeeds without opening one.
  auto l = answered->Lock();
  EXPECT_TRUE(answered->SelectDefaultLogicalChannel(32));
  EXPECT_EQ(answered->FindChannel(32, false), nullptr);
}

TEST_F(Call, RenegotiationReopensThePeersVideoChannel) {
  a_->DisableFastStart(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(b_->Incoming()->IsH245Established()));
  {
    auto l = call->Lock();
    call->SetNegParam(71, 216, 15);
    EXPECT_TRUE(call->StartControlMediaNegotiations(false));
  }
  // Without the optimisation the peer closes its main video and opens it again.
  ASSERT_TRUE(WAIT_UNTIL(b_->Closed(2, false) == 1 && b_->Started(2, false) == 2 && a_->Started(2, true) == 2));
  auto answered = b_->Incoming();
  auto l = answered->Lock();
  const H323Capability* theirs = answered->GetRemoteCapabilities().FindCapability("H.264-1080BP");
  ASSERT_NE(theirs, nullptr);
  EXPECT_EQ(theirs->GetMediaFormat().GetOptionInteger("Generic Parameter 42"), 71);
}

TEST_F(Call, RenegotiationWithTheOptimisationAndNoChangeKeepsTheChannels) {
  a_->DisableFastStart(true);
  b_->SetReceiveTcsOptimisation(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(b_->Incoming()->IsH245Established()));
  {
    auto l = call->Lock();
    EXPECT_TRUE(call->StartControlMediaNegotiations(false));
  }
  // A round trip after the capability set: the peer has handled it when it answers.
  call->SendVideoFastUpdatePicture(1);
  ASSERT_TRUE(WAIT_UNTIL(b_->Size(b_->miscCommands) == 1));
  EXPECT_EQ(b_->Closed(2, false), 0u);
}

TEST_F(Call, FlowControlIsAnsweredThenReachesTheHook) {
  a_->DisableFastStart(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  unsigned videoOfA = 0;
  {
    auto l = call->Lock();
    videoOfA = call->FindChannel(2, false)->GetNumber();
  }
  // b restricts a's video channel (the number is a's).
  EXPECT_TRUE(answered->SendFlowControlCommand(videoOfA, 512000));
  ASSERT_TRUE(WAIT_UNTIL(a_->Size(a_->flowControl) == 1));
  {
    std::lock_guard<std::mutex> l(a_->lock);
    EXPECT_EQ(a_->flowControl[0], 5120);  // H.245 units of 100 bit/s
  }
  auto l = call->Lock();
  EXPECT_EQ(call->FindChannel(2, false)->GetFlowControlRate(), 512000);
}

TEST_F(Call, RemoteHoldAndRetrieveReachTheHooks) {
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  EXPECT_TRUE(call->HoldCall(false));
  ASSERT_TRUE(WAIT_UNTIL(b_->remoteHold == 1));
  EXPECT_TRUE(call->IsLocalHold());
  EXPECT_TRUE(call->RetrieveCall());
  ASSERT_TRUE(WAIT_UNTIL(b_->remoteResume == 1));
  // A near-end hold is only a notification: no hook.
  EXPECT_TRUE(call->HoldCall(true));
  EXPECT_TRUE(call->RetrieveCall());
  ASSERT_TRUE(WAIT_UNTIL(b_->remoteResume == 2));
  EXPECT_EQ(b_->remoteHold, 1);
}

TEST_F(Call, TransferMovesThePeerToTheTarget) {
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  const IpPort target = c_->GetListenerAddress();
  EXPECT_TRUE(call->TransferCall("127.0.0.1:" + std::to_string(target.port)));
  ASSERT_TRUE(WAIT_UNTIL(c_->incoming == 1 && a_->cleared == 1));
  EXPECT_EQ(a_->lastReason, EndedByCallForwarded);
  EXPECT_TRUE(c_->Incoming()->IsTransferredCall());
  ASSERT_TRUE(WAIT_UNTIL(c_->Started(1, true) == 1));
}

TEST_F(Call, EverythingOnTheWireDecodesInTshark) {
  if (!h323test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  a_->DisableFastStart(true);
  b_->DisableH245Tunnelling(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(call->IsH245Established()));
  EXPECT_TRUE(call->OpenH239Channel());
  ASSERT_TRUE(WAIT_UNTIL(a_->Started(32, false) == 1));
  EXPECT_TRUE(call->HoldCall(false));
  ASSERT_TRUE(WAIT_UNTIL(b_->remoteHold == 1));
  EXPECT_TRUE(a_->ClearCall(call->GetCallToken()));
  ASSERT_TRUE(WAIT_UNTIL(a_->cleared == 1 && b_->cleared == 1));
  testFolder folder;
  std::string sig, h245;
  {
    std::lock_guard<std::mutex> l(logLock_);
    EXPECT_TRUE(h323test::WriteCleanCallCapture(folder.path(), signalling_, control_, sig, h245));
  }
  const std::string decodeAs = h323test::kCallH245DecodeAs;
  const std::string messages = h323test::Tshark(h245, decodeAs +
                                                          "-T fields -e h245.pdu_type -e h245.request_type "
                                                          "-e h245.response_type -e h245.command_type "
                                                          "-e h245.indication_type");
  const std::string text = h323test::Tshark(h245, decodeAs + "-V");
  for (const char* expected :
       {"terminalCapabilitySet", "masterSlaveDetermination", "openLogicalChannel", "openLogicalChannelAck",
        "genericRequest", "genericResponse", "genericIndication", "endSessionCommand", "h2250LogicalChannelParameters",
        "extendedVideoCapability", "genericVideoCapability"})
    EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << messages;
  // The called side's STATUS ENQUIRY and the caller's STATUS may fall anywhere among them.
  const std::string q931 = h323test::Tshark(
      sig, "-Y 'q931.message_type != 0x75 && q931.message_type != 0x7d' -T fields -e q931.message_type");
  EXPECT_EQ(q931.substr(0, 15), "0x05\n0x02\n0x07\n") << q931;
  EXPECT_NE(h323test::Tshark(sig, "-V").find("remoteHold"), std::string::npos);
}

TEST_F(Call, FarEndCameraControlOverH224) {
  a_->DisableFastStart(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  // Both sides open their H.224 channel (session 3) and learn the other's H.281 client.
  ASSERT_TRUE(WAIT_UNTIL(a_->Started(3, false) == 1 && b_->Started(3, true) == 1 && b_->Started(3, false) == 1 &&
                         a_->remoteCameraClients >= 1 && b_->remoteCameraClients >= 1));
  {
    auto l = call->Lock();
    OpalH224Handler* h224 = call->GetH224Handler(OpalH224Handler::Transmitter);
    ASSERT_NE(h224, nullptr);
    ASSERT_NE(h224->GetH281Handler(), nullptr);
    EXPECT_TRUE(h224->GetH281Handler()->StartAction(H281_Frame::PanLeft, 0, 0, 0));
  }
  ASSERT_TRUE(WAIT_UNTIL(b_->Size(b_->cameraStarts) == 1));
  {
    auto l = call->Lock();
    OpalH281Handler* h281 = call->GetH224Handler(OpalH224Handler::Transmitter)->GetH281Handler();
    EXPECT_TRUE(h281->StopAction());
    EXPECT_TRUE(h281->StoreAsPreset(3));
    EXPECT_TRUE(h281->ActivatePreset(3));
  }
  ASSERT_TRUE(WAIT_UNTIL(b_->cameraStops == 1 && b_->Size(b_->presetsActivated) == 1));
  std::lock_guard<std::mutex> l(b_->lock);
  EXPECT_EQ(b_->cameraStarts[0], (std::vector<int>{H281_Frame::PanLeft, 0, 0, 0}));
  EXPECT_EQ(b_->presetsStored, std::vector<int>{3});
  EXPECT_EQ(b_->presetsActivated, std::vector<int>{3});
}

TEST_F(Call, OurVideoChannelTakesThePeersLimitAndNeverExceedsTheBudgetLeft) {
  a_->DisableFastStart(true);
  b_->SetInitialBandwidth(2000000);  // a announces 1024000 as its limit
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  auto rateOfBsVideo = [&] {
    auto l = call->Lock();
    const H323Channel* video = call->FindChannel(2, true);
    return video ? video->GetCapability().GetMediaFormat().GetOptionInteger("Max Bit Rate") : -1;
  };
  // The peer's limit is below what is left after audio.
  EXPECT_EQ(rateOfBsVideo(), 1024000);
  {
    auto l = answered->Lock();
    EXPECT_EQ(answered->GetOutgoingVideoBitRate(false, 0), 1024000u);
    // With a budget of 1000000 the audio channel's 64000 come off first.
    answered->SetCallBitRate(1000000);
    EXPECT_EQ(answered->GetOutgoingVideoBitRate(false, 0), 936000u);
    // A budget below the audio rate leaves nothing, never a wrapped-around rate.
    answered->SetCallBitRate(32000);
    EXPECT_EQ(answered->GetOutgoingVideoBitRate(false, 0), 0u);
    answered->SetCallBitRate(1000000);
    EXPECT_TRUE(answered->CloseLogicalChannel(answered->FindChannel(2, false)->GetNumber()));
  }
  ASSERT_TRUE(WAIT_UNTIL(a_->Closed(2, true) == 1));
  {
    auto l = answered->Lock();
    EXPECT_TRUE(answered->SelectDefaultLogicalChannel(2));
  }
  ASSERT_TRUE(WAIT_UNTIL(a_->Started(2, true) == 2));
  EXPECT_EQ(rateOfBsVideo(), 936000);
}

TEST_F(Call, FastStartAndTunnelledH245DecodeInTshark) {
  if (!h323test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(call->IsH245Established() && b_->Incoming()->IsH245Established()));
  EXPECT_TRUE(call->TransferCall("127.0.0.1:" + std::to_string(c_->GetListenerAddress().port)));
  ASSERT_TRUE(WAIT_UNTIL(a_->cleared == 1 && c_->incoming == 1));
  testFolder folder;
  const std::string sig = folder / "signalling.pcap";
  {
    std::lock_guard<std::mutex> l(logLock_);
    ASSERT_TRUE(h323test::WritePcap(sig, signalling_, true));
  }
  EXPECT_EQ(h323test::Tshark(sig, "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
  // The SETUP: two fast-start proposals per session, our capability set and master/slave
  // determination tunnelled; the CONNECT: the accepted proposals.
  const std::string setup = h323test::Tshark(sig, "-Y 'q931.message_type == 0x05' -V");
  EXPECT_NE(setup.find("fastStart: 4 items"), std::string::npos) << setup;
  EXPECT_NE(setup.find("reverseLogicalChannelParameters"), std::string::npos);
  EXPECT_NE(setup.find("terminalCapabilitySet"), std::string::npos);
  EXPECT_NE(setup.find("masterSlaveDetermination"), std::string::npos);
  const std::string connect = h323test::Tshark(sig, "-Y 'q931.message_type == 0x07' -V");
  EXPECT_NE(connect.find("fastStart: 4 items"), std::string::npos) << connect;
  EXPECT_NE(connect.find("mediaChannel"), std::string::npos);
  // The transfer request and the release that follows it.
  const std::string all = h323test::Tshark(sig, "-V");
  EXPECT_NE(all.find("callTransferInitiate"), std::string::npos);
  EXPECT_NE(all.find("facilityCallDeflection"), std::string::npos);
}

TEST_F(Call, ContentCloseType1EndsThePresentationButKeepsTheChannel) {
  a_->DisableFastStart(true);
  a_->SetContentCloseType(1);
  b_->SetH239ReleaseType(1);  // the inactive indication alone ends the peer's presentation
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(call->IsH245Established()));
  EXPECT_TRUE(call->OpenH239Channel());
  ASSERT_TRUE(WAIT_UNTIL(b_->Started(32, true) == 1 && b_->Size(b_->h239Starts) == 1));
  {
    auto l = call->Lock();
    EXPECT_TRUE(call->CloseH239Channel(2));
  }
  // The inactive indication and then the release command each end it at the peer.
  ASSERT_TRUE(WAIT_UNTIL(b_->contentClosed == 2));
  EXPECT_EQ(b_->Closed(32, true), 0u);
  auto l = call->Lock();
  EXPECT_NE(call->FindChannel(32, false), nullptr);
}

TEST(PartyName, DialledPartiesGiveAliasAndAddress) {
  CallEndPoint ep;
  struct Case {
    const char* party;
    bool ok;
    const char* alias;
    const char* address;
  };
  const Case cases[] = {
      {"192.0.2.5##1234", true, "1234", "192.0.2.5"},  // a meeting at an address
      {"h323:bob@192.0.2.5:1721", true, "bob", "192.0.2.5:1721"},
      {"192.0.2.5", true, "", "192.0.2.5"},
      {"h323:192.0.2.5:1730", true, "", "192.0.2.5:1730"},
      {"1002", true, "1002", ""},  // the gatekeeper routes it
      {"bob@example.org", true, "url:bob@example.org", ""},
      {"192.0.2.300", true, "192.0.2.300", ""},  // not an address: an alias
      {"", false, "", ""},
      {"h323:", false, "", ""},
  };
  for (const Case& c : cases) {
    std::string alias, address;
    EXPECT_EQ(ep.ParsePartyName(c.party, alias, address), c.ok) << c.party;
    EXPECT_EQ(alias, c.alias) << c.party;
    EXPECT_EQ(address, c.address) << c.party;
  }
}

TEST_F(Call, ADialledPartyIsCalledAtItsAddressWithItsAlias) {
  a_->DisableFastStart(true);
  std::string token;
  auto call =
      a_->MakeCall("bob@127.0.0.1:" + std::to_string(b_->GetListenerAddress().port), token, H323Capability::e_Audio);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(b_->Incoming() != nullptr && a_->established == 1));
  EXPECT_EQ(call->GetCallType(), H323Capability::e_Audio);
  EXPECT_EQ(a_->MakeCall("1002", token), nullptr);  // no address: admission first
  EXPECT_EQ(token, "");
}

// a offers H.264 and H.263, b only H.263 with other picture sizes: both send H.263, each
// open request offering the sizes both announced at the slower interval, and content;
// tshark reads the H.263 capabilities and open requests without a fault.
namespace {
// The endpoint's capabilities become G.711, H.264 (when asked) then H.263 with these
// sizes as main video, and the content formats that go with them (H.263 content
// registered).
void OfferH263(CallEndPoint& ep, bool withH264, h323test::Mpis sizes) {
  H323ExtendedVideoCapability::RegisterContentFormat(
      std::make_unique<H323H263PluginCapability>("H.263-720-H239", h323test::Mpis{0, 1, 1, 1}, 327600, 32));
  H323Capabilities& caps = ep.GetCapabilities();
  caps.RemoveAll();
  caps.SetCapability(0, H323Capabilities::kNewSet,
                     std::make_unique<H323AudioCapability>("G.711-uLaw-64k", "g711Ulaw64k"));
  unsigned video = H323Capabilities::kNewSet;
  if (withH264)
    video = caps.SetCapability(0, video, H323GenericVideoCapability::H264("H.264-1080BP", 64, 85, 492, 32, 2048000));
  caps.SetCapability(0, video, h323test::H263Of("H.263-720", sizes, 984000, false));
  H323ExtendedVideoCapability::AddUnSecExtCaps(caps, 0, H323Capabilities::kNewSet);
}
}  // namespace

TEST_F(Call, AnH263OnlyPeerGetsH263VideoAndContent) {
  using h323test::Mpis;
  OfferH263(*a_, true, {0, 1, 1, 1});
  OfferH263(*b_, false, {1, 2, 3, 0});
  {
    // With H.264 1080 and H.263 as main video, both content formats go with them.
    std::vector<std::string> names;
    for (size_t i = 0; i < a_->GetCapabilities().GetSize(); ++i) names.push_back(a_->GetCapabilities()[i].GetFormatName());
    EXPECT_EQ(names, (std::vector<std::string>{"G.711-uLaw-64k", "H.264-1080BP", "H.263-720", "H.239-H.264-1080BP-H239",
                                               "H.239-H.263-720-H239", "H.239 Control"}));
  }
  a_->DisableFastStart(true);
  b_->DisableH245Tunnelling(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  EXPECT_TRUE(MediaFlows(*call, *answered, 2, "H.263 a to b"));
  EXPECT_TRUE(MediaFlows(*answered, *call, 2, "H.263 b to a"));
  ASSERT_TRUE(WAIT_UNTIL(call->IsH245Established()));
  EXPECT_TRUE(call->OpenH239Channel());
  ASSERT_TRUE(WAIT_UNTIL(a_->Started(32, false) == 1 && b_->Started(32, true) == 1));

  auto sizesOf = [](const H323Channel* channel) {
    const H323MediaFormat& f = channel->GetCapability().GetMediaFormat();
    Mpis m{};
    for (size_t i = 0; i < m.size(); ++i)
      m[i] = static_cast<unsigned>(f.GetOptionInteger(H323H263PluginCapability::kMpiOptions[i]));
    return m;
  };
  struct Case {
    const char* what;
    H323Connection* at;
    unsigned session;
    bool fromRemote;
    std::string format;
    Mpis sizes;
  };
  const Case cases[] = {
      {"a sends", call.get(), 2, false, "H.263-720", {0, 2, 3, 0}},
      {"b receives a's", answered.get(), 2, true, "H.263-720", {0, 2, 3, 0}},
      {"b sends", answered.get(), 2, false, "H.263-720", {0, 2, 3, 0}},
      {"a receives b's", call.get(), 2, true, "H.263-720", {0, 2, 3, 0}},
      // Both ends register the same content format.
      {"a presents", call.get(), 32, false, "H.239-H.263-720-H239", {0, 1, 1, 1}},
      {"b receives the content", answered.get(), 32, true, "H.239-H.263-720-H239", {0, 1, 1, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto l = c.at->Lock();
    const H323Channel* channel = c.at->FindChannel(c.session, c.fromRemote);
    ASSERT_NE(channel, nullptr);
    EXPECT_EQ(channel->GetCapability().GetFormatName(), c.format);
    EXPECT_EQ(sizesOf(channel), c.sizes);
  }
  {
    // a's video: the call's 1024000 less the audio channel's 64000, below b's limit.
    auto l = answered->Lock();
    EXPECT_EQ(answered->FindChannel(2, true)->GetCapability().GetMediaFormat().GetOptionInteger("Max Bit Rate"),
              960000);
  }
  EXPECT_TRUE(a_->ClearCall(call->GetCallToken()));
  ASSERT_TRUE(WAIT_UNTIL(a_->cleared == 1 && b_->cleared == 1));

  if (!h323test::HaveTshark()) return;
  testFolder folder;
  const std::string h245 = folder / "h245.pcap";
  {
    std::lock_guard<std::mutex> l(logLock_);
    ASSERT_TRUE(h323test::WritePcap(h245, control_, true));
  }
  const std::string decodeAs = "-d tcp.port==40001,h245 -d tcp.port==1721,h245 ";
  EXPECT_EQ(h323test::Tshark(h245, decodeAs + "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
  // Each open request of H.263 names the sizes both sides offer.
  const std::string olcs = h323test::Tshark(
      h245, decodeAs + "-Y 'h245.openLogicalChannel_element && h245.h263VideoCapability_element' "
                       "-T fields -e h245.qcifMPI -e h245.cifMPI -e h245.cif4MPI -e h245.maxBitRate");
  EXPECT_NE(olcs.find("2\t3\t\t9600"), std::string::npos) << olcs;
  // Content, like main video, takes what the call leaves after audio, within b's limit.
  EXPECT_NE(olcs.find("1\t1\t1\t9600"), std::string::npos) << olcs;
}

// Fast start offers each of our video capabilities: a peer without our first (H.264)
// answers with H.263, and video runs both ways without H.245 opening it.
TEST_F(Call, FastStartGivesAnH263OnlyPeerVideo) {
  OfferH263(*a_, true, {0, 1, 1, 1});
  OfferH263(*b_, false, {0, 1, 1, 1});
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  auto answered = b_->Incoming();
  EXPECT_TRUE(call->IsFastStartAcknowledged());
  EXPECT_TRUE(MediaFlows(*call, *answered, 2, "H.263 a to b"));
  EXPECT_TRUE(MediaFlows(*answered, *call, 2, "H.263 b to a"));
  for (H323Connection* c : {call.get(), answered.get()}) {
    auto l = c->Lock();
    for (const bool fromRemote : {false, true}) {
      SCOPED_TRACE(fromRemote ? "received" : "sent");
      const H323Channel* video = c->FindChannel(2, fromRemote);
      ASSERT_NE(video, nullptr);
      EXPECT_NE(dynamic_cast<const H323H263PluginCapability*>(&video->GetCapability()), nullptr);
    }
  }
}
