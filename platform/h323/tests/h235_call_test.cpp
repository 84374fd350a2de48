// H.235 media encryption in whole calls between two endpoints of ours: with both sides
// asking, the Diffie-Hellman halves travel in SETUP and CALL PROCEEDING, every channel
// gets a key of its transmitter's in its open request (fast start and H.245 alike) and
// its RTP payload is encrypted on the wire; with one side not asking, the call is clear
// and the asking side says it fell back. tshark reads the signalling and H.245 of an
// encrypted call.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "call_endpoint.h"
#include "h323/endpoint.h"
#include "loopback_socket.h"
#include "pcap_tools.h"
#include "test_folder.h"
#include "wait_until.h"

using namespace h323;
using h323test::CallEndPoint;
using h323test::MediaFlows;
using h323test::Params;

namespace {

class H235Call : public ::testing::Test {
 protected:
  void SetUp() override {
    H323ExtendedVideoCapability::ClearRegisteredContentFormats();
    a_ = std::make_unique<CallEndPoint>();
    b_ = std::make_unique<CallEndPoint>();
    ASSERT_TRUE(b_->StartListener({{127, 0, 0, 1}, 0}));
    for (CallEndPoint* ep : {a_.get(), b_.get()}) {
      const uint16_t port = ep == a_.get() ? 40000 : 1720;
      ep->signalLog = [this, port](bool sent, const std::string& tpkt) {
        std::lock_guard<std::mutex> l(logLock_);
        if (sent) signalling_.push_back({port, uint16_t(port == 1720 ? 40000 : 1720), tpkt});
      };
      ep->controlLog = [this, port](bool sent, const std::string& pdu) {
        std::lock_guard<std::mutex> l(logLock_);
        if (sent) control_.push_back({uint16_t(port + 1), uint16_t(port == 1720 ? 40001 : 1721), TpktFrame(pdu)});
      };
    }
  }
  void TearDown() override {
    b_.reset();
    a_.reset();
  }
  std::shared_ptr<H323Connection> Connect() {
    std::string token;
    auto call = a_->MakeCall(b_->GetListenerAddress(), Params(), token);
    if (!call) return nullptr;
    EXPECT_TRUE(WAIT_UNTIL(a_->Started(1, false) == 1 && a_->Started(1, true) == 1 && a_->Started(2, false) == 1 &&
                           a_->Started(2, true) == 1 && b_->Started(1, true) == 1 && b_->Started(2, true) == 1 &&
                           b_->Incoming() != nullptr));
    return call;
  }
  // Ends the call of a table row and lets both endpoints go.
  void EndCall(std::shared_ptr<H323Connection> call, std::shared_ptr<H323Connection> answered) {
    EXPECT_TRUE(a_->ClearCall(call->GetCallToken()));
    EXPECT_TRUE(WAIT_UNTIL(a_->cleared == 1 && b_->cleared == 1));
    call.reset();
    answered.reset();
    TearDown();
  }
  static std::string KeyOf(H323Connection& c, unsigned session, bool fromRemote) {
    auto lock = c.Lock();
    auto* ch = dynamic_cast<H323_RTPChannel*>(c.FindChannel(session, fromRemote));
    return ch ? ch->GetMediaKey() : std::string("no channel");
  }

  std::unique_ptr<CallEndPoint> a_, b_;
  std::mutex logLock_;
  std::vector<h323test::Segment> signalling_, control_;
};

}  // namespace

// Both sides ask: each direction of audio and video has its transmitter's key, which the
// receiver learnt; the packets on the wire do not carry the payload in the clear; media
// flows. Fast start (keys made by the called side) and H.245 opens (keys of the opener)
// alike.
TEST_F(H235Call, BothAskingEncryptsEveryChannel) {
  const struct {
    const char* what;
    bool fastStart;
    bool tunnelling;
  } cases[] = {{"fast start, tunnelled", true, true}, {"H.245 on its own channel", false, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    a_->SetH235MediaEncryption(MediaEncryptionMode::Request);
    b_->SetH235MediaEncryption(MediaEncryptionMode::Request);
    a_->DisableFastStart(!c.fastStart);
    a_->DisableH245Tunnelling(!c.tunnelling);
    auto call = Connect();
    ASSERT_NE(call, nullptr);
    auto answered = b_->Incoming();
    EXPECT_EQ(call->GetMediaEncryption(), MediaEncryptionResult::Encrypted);
    EXPECT_EQ(answered->GetMediaEncryption(), MediaEncryptionResult::Encrypted);
    for (unsigned session : {1u, 2u}) {
      SCOPED_TRACE(session);
      const std::string aTx = KeyOf(*call, session, false), bRx = KeyOf(*answered, session, true);
      const std::string bTx = KeyOf(*answered, session, false), aRx = KeyOf(*call, session, true);
      EXPECT_EQ(aTx.size(), 16u);
      EXPECT_EQ(aTx, bRx);
      EXPECT_EQ(bTx, aRx);
      EXPECT_NE(aTx, bTx);
    }
    EXPECT_TRUE(MediaFlows(*call, *answered, 1, "secret audio"));
    EXPECT_TRUE(MediaFlows(*answered, *call, 2, "secret video"));
    // What the wire carries: a socket of the test stands in for the receiver.
    {
      auto lockA = call->Lock();
      auto* tx = dynamic_cast<H323_RTPChannel*>(call->FindChannel(1, false));
      lockA.unlock();
      ASSERT_NE(tx, nullptr);
      int port = 0;
      const int fd = testSupport::bindLoopback(SOCK_DGRAM | SOCK_CLOEXEC, &port);
      ASSERT_GE(fd, 0);
      const IpPort receiver = tx->GetSession().GetRemoteDataAddress();
      tx->GetSession().SetRemoteSocketInfo({{127, 0, 0, 1}, static_cast<uint16_t>(port)}, true);
      RTP_DataFrame frame;
      frame.SetPayload("plain words on the wire");
      ASSERT_TRUE(tx->WriteFrame(frame));
      pollfd p{fd, POLLIN, 0};
      ASSERT_EQ(poll(&p, 1, 5000), 1);
      char buf[2048];
      const ssize_t n = recv(fd, buf, sizeof buf, 0);
      ASSERT_GT(n, 12);
      const std::string wire(buf, static_cast<size_t>(n));
      EXPECT_EQ(wire.find("plain words"), std::string::npos);
      EXPECT_EQ((wire.size() - 12) % 16, 0u);
      EXPECT_NE(wire[0] & 0x20, 0) << "the padding of the cipher's last block";
      tx->GetSession().SetRemoteSocketInfo(receiver, true);
      close(fd);
    }
    EndCall(std::move(call), std::move(answered));
  }
}

// One side does not ask: no keys are exchanged, media is clear, and the side that asked
// reports the fallback.
TEST_F(H235Call, ThePeerNotAskingGivesAClearCallReportedAsFallback) {
  const struct {
    const char* what;
    bool callerAsks;
  } cases[] = {{"the caller asks", true}, {"the called side asks", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    (c.callerAsks ? a_ : b_)->SetH235MediaEncryption(MediaEncryptionMode::Request);
    auto call = Connect();
    ASSERT_NE(call, nullptr);
    auto answered = b_->Incoming();
    EXPECT_EQ(call->GetMediaEncryption(), c.callerAsks ? MediaEncryptionResult::ClearFallback
                                                       : MediaEncryptionResult::Clear);
    EXPECT_EQ(answered->GetMediaEncryption(), c.callerAsks ? MediaEncryptionResult::Clear
                                                           : MediaEncryptionResult::ClearFallback);
    EXPECT_EQ(KeyOf(*call, 1, false), "");
    EXPECT_EQ(KeyOf(*answered, 1, true), "");
    EXPECT_TRUE(MediaFlows(*call, *answered, 1, "clear audio"));
    EndCall(std::move(call), std::move(answered));
  }
}

// tshark decodes an encrypted call's signalling (the Diffie-Hellman tokens of SETUP and
// CALL PROCEEDING) and its H.245 (open requests with their encryptionSync) without a
// malformed packet or a warning.
TEST_F(H235Call, AnEncryptedCallDecodesInTshark) {
  if (!h323test::HaveTshark()) GTEST_SKIP() << "tshark not installed";
  a_->SetH235MediaEncryption(MediaEncryptionMode::Request);
  b_->SetH235MediaEncryption(MediaEncryptionMode::Request);
  a_->DisableFastStart(true);
  b_->DisableH245Tunnelling(true);
  auto call = Connect();
  ASSERT_NE(call, nullptr);
  EndCall(std::move(call), b_->Incoming());  // the endpoints are gone: the capture is whole
  testFolder folder;
  std::string sig, h245;
  ASSERT_TRUE(h323test::WriteCleanCallCapture(folder.path(), signalling_, control_, sig, h245));
  const std::string decodeAs = h323test::kCallH245DecodeAs;
  // The DH halves: one token in the SETUP, one in the CALL PROCEEDING.
  const std::string halves = h323test::Tshark(sig, "-Y h235.halfkey -T fields -e q931.message_type");
  EXPECT_EQ(halves, "0x05\n0x02\n");
  // Each of the six open requests (audio, video and H.224, each way) carries its wrapped key.
  const std::string syncs = h323test::Tshark(h245, decodeAs + "-Y h245.encryptionSync_element -T fields -e frame.number");
  EXPECT_EQ(std::count(syncs.begin(), syncs.end(), '\n'), 6) << syncs;
}
