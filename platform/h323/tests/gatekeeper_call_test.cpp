// Two endpoints of ours register with the scripted Erlang gatekeeper, are admitted (the
// gatekeeper routes the called alias to the address its endpoint registered), call each
// other on loopback with media both ways, disengage and unregister.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "call_endpoint.h"
#include "erl_peer.h"
#include "h323/gatekeeper.h"
#include "wait_until.h"

using namespace h323;
using h323test::CallEndPoint;

namespace {

class GatekeeperCall : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
    gk_ = std::make_unique<h323test::ChildProcess>(
        std::vector<std::string>{h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "gk_peer", "main"},
        h323test::ErlDir());
    std::string line;
    ASSERT_TRUE(gk_->readLine(line)) << "the gatekeeper did not start";
    ASSERT_EQ(line.rfind("listening ", 0), 0u) << line;
    gkAddress_ = {{127, 0, 0, 1}, static_cast<uint16_t>(std::stoi(line.substr(10)))};
    a_ = std::make_unique<CallEndPoint>();
    b_ = std::make_unique<CallEndPoint>();
    ASSERT_TRUE(a_->StartListener({{127, 0, 0, 1}, 0}));
    ASSERT_TRUE(b_->StartListener({{127, 0, 0, 1}, 0}));
    gkA_ = Client(*a_, "1001");
    gkB_ = Client(*b_, "1002");
  }
  void TearDown() override {
    gkA_.reset();
    gkB_.reset();
    a_.reset();
    b_.reset();
  }
  std::unique_ptr<H323Gatekeeper> Client(CallEndPoint& ep, const std::string& alias) {
    H323Gatekeeper::Options o;
    o.aliases = {alias};
    o.callSignalAddress = ep.GetListenerAddress();
    o.requestTimeoutMs = 4000;  // answered well within, also on a loaded machine
    auto c = std::make_unique<H323Gatekeeper>(ep, o);
    EXPECT_TRUE(c->IsOpen());
    EXPECT_TRUE(c->StartDiscovery(gkAddress_));
    EXPECT_TRUE(c->RegistrationRequest());
    return c;
  }

  std::unique_ptr<h323test::ChildProcess> gk_;
  IpPort gkAddress_;
  std::unique_ptr<CallEndPoint> a_, b_;
  std::unique_ptr<H323Gatekeeper> gkA_, gkB_;
};

}  // namespace

// The gatekeeper's lines of one kind ("admission", "disengage"), in order, up to n.
std::vector<std::string> GkLines(h323test::ChildProcess& gk, const std::string& kind, size_t n) {
  std::vector<std::string> out;
  std::string line;
  while (out.size() < n && gk.readLine(line, std::chrono::seconds(15)))
    if (line.rfind(kind + " ", 0) == 0) out.push_back(line);
  return out;
}

TEST_F(GatekeeperCall, RegisteredEndpointsCallThroughTheGatekeepersAdmission) {
  ASSERT_TRUE(gkA_->IsRegistered() && gkB_->IsRegistered());
  std::shared_ptr<H323Gatekeeper> gkA = std::move(gkA_), gkB = std::move(gkB_);
  a_->SetGatekeeper(gkA);
  b_->SetGatekeeper(gkB);
  // What b had sent when the gatekeeper saw its admission request.
  std::atomic<int> bProceeding{0}, bAlerting{0};
  b_->signalLog = [&](bool sent, const std::string& tpkt) {
    H323SignalPDU pdu;
    if (!sent || !pdu.Decode(tpkt.substr(4))) return;
    if (pdu.q931pdu.GetMessageType() == Q931::CallProceedingMsg) ++bProceeding;
    if (pdu.q931pdu.GetMessageType() == Q931::AlertingMsg) ++bAlerting;
  };

  H323SignalPDU::SetupParams p;
  p.sourceAliases = {"1001"};
  p.destinationAliases = {"1002"};
  p.calledNumber = "1002";
  std::string token;
  // No address: the admission routes the alias to b's listener.
  auto call = a_->MakeCall(IpPort{}, p, token);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(b_->Incoming() != nullptr));
  auto answered = b_->Incoming();
  const std::string ids = "conf " + h323test::Hex(call->GetConferenceIdentifier()) + " call " +
                          h323test::Hex(call->GetCallIdentifier()) + " crv " +
                          std::to_string(call->GetCallReference());
  const std::vector<std::string> admissions = GkLines(*gk_, "admission", 2);
  // The caller asked with the call's own identifiers, before its SETUP; the called side
  // with the same ones, after its CALL PROCEEDING.
  ASSERT_EQ(admissions.size(), 2u);
  EXPECT_EQ(admissions[0], "admission answerCall false " + ids);
  EXPECT_EQ(admissions[1], "admission answerCall true " + ids);
  EXPECT_EQ(bProceeding, 1);
  ASSERT_TRUE(WAIT_UNTIL(a_->Started(1, true) == 1 && b_->Started(2, true) == 1));
  EXPECT_TRUE(h323test::MediaFlows(*call, *answered, 1, "admitted audio"));
  EXPECT_TRUE(h323test::MediaFlows(*answered, *call, 2, "admitted video"));

  EXPECT_TRUE(a_->ClearCall(token));
  ASSERT_TRUE(WAIT_UNTIL(a_->cleared == 1 && b_->cleared == 1));
  // Both sides disengage the call at its end.
  std::vector<std::string> disengages = GkLines(*gk_, "disengage", 2);
  ASSERT_EQ(disengages.size(), 2u);
  std::sort(disengages.begin(), disengages.end());
  EXPECT_EQ(disengages[0], "disengage answeredCall false " + ids);
  EXPECT_EQ(disengages[1], "disengage answeredCall true " + ids);
  EXPECT_LE(bAlerting, 1);
  EXPECT_TRUE(gkA->UnregistrationRequest());
  EXPECT_TRUE(gkB->UnregistrationRequest());
  EXPECT_FALSE(gkA->IsRegistered());
}

// A call the gatekeeper refuses is not placed: no SETUP leaves.
TEST_F(GatekeeperCall, RefusedAdmissionPlacesNoCall) {
  std::shared_ptr<H323Gatekeeper> gkA = std::move(gkA_);
  a_->SetGatekeeper(gkA);
  ASSERT_TRUE(gk_->send("answer arq reject"));
  std::string line;
  while (line != "ok") ASSERT_TRUE(gk_->readLine(line, std::chrono::seconds(15)));
  H323SignalPDU::SetupParams p;
  p.destinationAliases = {"1002"};
  std::string token;
  EXPECT_EQ(a_->MakeCall(b_->GetListenerAddress(), p, token), nullptr);
  EXPECT_EQ(b_->incoming, 0);
  EXPECT_EQ(a_->GetConnectionCount(), 0u);
}

// Everything two endpoints of ours send in a call (signalling with fast start and
// tunnelled H.245, then H.245 on its own channel with the H.239 token and content
// channel, hold and release): Erlang's aligned-PER codec decodes each PDU and encodes the
// same octets again.
TEST(CallInterop, ErlangReadsEveryPduOfACall) {
  if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
  H323ExtendedVideoCapability::ClearRegisteredContentFormats();
  H323ExtendedVideoCapability::RegisterContentFormat(
      H323GenericVideoCapability::H264("H.264-1080BP-H239", 64, 85, 492, 32, 2084000, 32));
  std::mutex lock;
  std::vector<std::string> userInformation, h245;
  auto a = std::make_unique<CallEndPoint>(), b = std::make_unique<CallEndPoint>();
  for (CallEndPoint* ep : {a.get(), b.get()}) {
    ep->signalLog = [&](bool sent, const std::string& tpkt) {
      H323SignalPDU pdu;
      std::string uu;
      if (!sent || !pdu.Decode(tpkt.substr(4)) || !pdu.hasUserInformation() || !asn::Encode(pdu.uu, uu)) return;
      std::lock_guard<std::mutex> l(lock);
      userInformation.push_back(uu);
    };
    ep->controlLog = [&](bool sent, const std::string& pdu) {
      std::lock_guard<std::mutex> l(lock);
      if (sent) h245.push_back(pdu);
    };
  }
  ASSERT_TRUE(b->StartListener({{127, 0, 0, 1}, 0}));
  std::string token;
  auto call = a->MakeCall(b->GetListenerAddress(), h323test::Params(), token);  // fast start, tunnelled
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(b->Incoming() != nullptr && call->IsH245Established() && a->established == 1));
  EXPECT_TRUE(call->HoldCall(false));
  ASSERT_TRUE(WAIT_UNTIL(b->remoteHold == 1));
  EXPECT_TRUE(a->ClearCall(token));
  ASSERT_TRUE(WAIT_UNTIL(a->cleared == 1 && b->cleared == 1));
  // A second call with H.245 on its own channel.
  a->DisableFastStart(true);
  b->DisableH245Tunnelling(true);
  call = a->MakeCall(b->GetListenerAddress(), h323test::Params(), token);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(call->IsH245Established() && a->Started(2, true) == 2));
  EXPECT_TRUE(call->OpenH239Channel());
  ASSERT_TRUE(WAIT_UNTIL(a->Started(32, false) == 1 && b->Size(b->h239Starts) == 1));
  EXPECT_TRUE(a->ClearCall(token));
  ASSERT_TRUE(WAIT_UNTIL(a->cleared == 2 && b->cleared == 2));
  b.reset();
  a.reset();

  h323test::ChildProcess peer({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "per_peer", "main"},
                              h323test::ErlDir());
  ASSERT_GE(userInformation.size(), 8u);
  ASSERT_GE(h245.size(), 10u);
  for (const std::string& uu : userInformation)
    EXPECT_EQ(peer.ask("rt H225 H323-UserInformation " + h323test::Hex(uu)), "ok " + h323test::Hex(uu));
  for (const std::string& pdu : h245)
    EXPECT_EQ(peer.ask("rt H245 MultimediaSystemControlMessage " + h323test::Hex(pdu)), "ok " + h323test::Hex(pdu));
}
