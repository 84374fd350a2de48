// Call signalling between two endpoints of ours on loopback, and against a raw TCP peer
// for what an endpoint of ours would never send: set-up, answer now or after alerting,
// release with its reason, T301, the secure-call check with its STATUS ENQUIRY, the checks
// of received messages, diagnose texts and the H.225 keep-alive. Timers on a test clock.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "h323/endpoint.h"
#include "manual_timers.h"
#include "pcap_tools.h"
#include "test_folder.h"
#include "wait_until.h"

using namespace h323;

namespace {

class TestEndPoint : public H323EndPoint {
 public:
  explicit TestEndPoint(TimerService* t) : H323EndPoint(t) {}
  ~TestEndPoint() override { ShutDown(); }
  AnswerCallResponse answer = AnswerCallResponse::AnswerCallNow;
  bool secureCheck = false;
  bool diagnose = false;
  int keepAliveMode = 0;
  std::atomic<int> incoming{0}, established{0}, cleared{0}, alerting{0};
  std::atomic<CallEndReason> lastReason{NumCallEndReasons};
  std::mutex lock;
  std::vector<std::string> diagnoseTexts;
  std::string remoteUser, dialled;

  AnswerCallResponse OnAnswerCall(H323Connection&, const std::string&) override { return answer; }
  bool OnIncomingCall(H323Connection& c, const H323SignalPDU&) override {
    std::lock_guard<std::mutex> l(lock);
    remoteUser = c.GetRemoteUserName();
    dialled = c.GetDestDialedDigits();
    ++incoming;
    return true;
  }
  void OnAlerting(H323Connection&) override { ++alerting; }
  void OnConnectionEstablished(H323Connection&) override { ++established; }
  void OnConnectionCleared(H323Connection&, CallEndReason r) override {
    lastReason = r;
    ++cleared;
  }
  void OnRecvDiagnoseInfo(std::string text, H323Connection&) override {
    std::lock_guard<std::mutex> l(lock);
    diagnoseTexts.push_back(text);
  }
  bool NeedCheckSecureCall() override { return secureCheck; }
  bool IsDiagnoseEnable() override { return diagnose; }
  void GetPhoneCfg(int kind, void* out) override {
    if (kind == kPhoneCfgH225KeepAliveMode) *static_cast<int32_t*>(out) = keepAliveMode;
  }
};

H323SignalPDU::SetupParams Params() {
  H323SignalPDU::SetupParams p;
  p.sourceAliases = {"confclient"};
  p.destinationAliases = {"1234"};
  p.calledNumber = "1234";
  return p;
}

// A TCP peer that writes what the test gives it and reads what comes back.
class RawPeer {
 public:
  explicit RawPeer(const IpPort& to) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(to.port);
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok_ = connect(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
    timeval tv{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  }
  ~RawPeer() { close(fd_); }
  bool ok() const { return ok_; }
  void Send(H323SignalPDU& pdu) { Write(pdu.Frame()); }
  void Write(const std::string& bytes) { ASSERT_EQ(send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL), ssize_t(bytes.size())); }
  // The next TPKT (keep-alives included, as an empty payload); false at the deadline.
  bool Next(std::string& payload, bool& keepAlive) {
    for (;;) {
      switch (reader_.Next(payload)) {
        case TpktReader::Result::Packet: keepAlive = false; return true;
        case TpktReader::Result::KeepAlive: keepAlive = true; return true;
        case TpktReader::Result::Error: return false;
        case TpktReader::Result::NeedMore: break;
      }
      char buf[4096];
      const ssize_t n = recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return false;
      reader_.Feed(std::string_view(buf, size_t(n)));
    }
  }
  // The next signalling message of the type, skipping others.
  bool Expect(Q931::MsgTypes type, H323SignalPDU& pdu) {
    std::string payload;
    bool keep = false;
    while (Next(payload, keep)) {
      if (keep) continue;
      if (pdu.Decode(payload) && pdu.q931pdu.GetMessageType() == type) return true;
    }
    return false;
  }

 private:
  int fd_;
  bool ok_ = false;
  TpktReader reader_;
};

H323SignalPDU RawSetup(bool withSourceAddress = false, bool h245Tunnelling = true) {
  H323SignalPDU setup;
  H323SignalPDU::SetupParams p = Params();
  p.h245Tunnelling = h245Tunnelling;
  p.callReference = 77;
  p.callIdentifier = std::string(16, '\x07');
  if (withSourceAddress) {
    p.haveSourceCallSignalAddress = true;
    p.sourceCallSignalAddress = {{203, 0, 113, 9}, 1720};
  }
  setup.BuildSetup(p);
  return setup;
}

class Signalling : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(b_.StartListener({{127, 0, 0, 1}, 0}));
    a_.signalLog = [this](bool sent, const std::string& tpkt) {
      std::lock_guard<std::mutex> l(logLock_);
      log_.push_back({uint16_t(sent ? 40000 : 1720), uint16_t(sent ? 1720 : 40000), tpkt});
    };
  }
  // The log outlives the endpoints whose threads write it.
  std::mutex logLock_;
  std::vector<h323test::Segment> log_;
  h323test::ManualTimerService timersA_, timersB_;
  TestEndPoint a_{&timersA_}, b_{&timersB_};
};

}  // namespace

TEST_F(Signalling, CallIsSetUpAnsweredAndReleasedWithItsReason) {
  std::string token;
  auto call = a_.MakeCall(b_.GetListenerAddress(), Params(), token);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(a_.established == 1 && b_.established == 1));
  EXPECT_EQ(call->GetQ931CallState(), H323Connection::Active);
  {
    std::lock_guard<std::mutex> l(b_.lock);
    EXPECT_EQ(b_.remoteUser, "confclient");
    EXPECT_EQ(b_.dialled, "1234");
  }
  EXPECT_TRUE(a_.ClearCall(token, EndedByLocalUser));
  ASSERT_TRUE(WAIT_UNTIL(a_.cleared == 1 && b_.cleared == 1));
  EXPECT_EQ(a_.lastReason, EndedByLocalUser);
  EXPECT_EQ(b_.lastReason, EndedByRemoteUser);  // cause 16, normal call clearing
  if (!h323test::HaveTshark()) return;
  testFolder folder;
  const std::string pcap = folder / "call.pcap";
  {
    std::lock_guard<std::mutex> l(logLock_);
    ASSERT_TRUE(h323test::WritePcap(pcap, log_, true));
  }
  // FACILITY messages carrying tunnelled H.245 come in between, and the called side's
  // STATUS ENQUIRY with the caller's STATUS; the call's own messages in order.
  EXPECT_EQ(h323test::Tshark(pcap,
                             "-Y 'q931.message_type != 0x62 && q931.message_type != 0x75 && "
                             "q931.message_type != 0x7d' -T fields -e q931.message_type"),
            "0x05\n0x02\n0x07\n0x5a\n");
  EXPECT_EQ(h323test::Tshark(pcap, "-Y 'q931.message_type == 0x75 || q931.message_type == 0x7d' -T fields -e "
                                   "q931.message_type"),
            "0x75\n0x7d\n");
  EXPECT_EQ(h323test::Tshark(pcap, "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
}

TEST_F(Signalling, AForwardNamesTheForwardPartyInAFacility) {
  std::string token;
  auto call = a_.MakeCall(b_.GetListenerAddress(), Params(), token);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(a_.established == 1 && b_.established == 1));
  EXPECT_FALSE(call->ForwardCall("", nullptr)) << "nobody to forward to";
  const IpPort party{{192, 0, 2, 5}, 1730};
  ASSERT_TRUE(call->ForwardCall("1002", &party));
  // The FACILITY as it went out (those carrying tunnelled H.245 have an empty body).
  auto forward = [this]() -> std::optional<H323SignalPDU> {
    std::lock_guard<std::mutex> l(logLock_);
    for (const h323test::Segment& s : log_) {
      H323SignalPDU pdu;
      if (s.fromPort == 40000 && pdu.Decode(std::string_view(s.bytes).substr(4)) && pdu.bodyIf("facility") &&
          pdu.bodyIf("facility")->find("reason")->choiceName() == "callForwarded")
        return pdu;
    }
    return std::nullopt;
  };
  ASSERT_TRUE(WAIT_UNTIL(forward().has_value()));
  const H323SignalPDU sent = *forward();
  const asn::Value& facility = *sent.bodyIf("facility");
  const asn::Value* alias = facility.find("alternativeAliasAddress");
  ASSERT_NE(alias, nullptr);
  ASSERT_EQ(alias->size(), 1u);
  EXPECT_EQ(H323GetAliasAddressString(alias->at(0)), "1002");
  IpPort address;
  ASSERT_TRUE(ReadTransportAddress(*facility.find("alternativeAddress"), address));
  EXPECT_EQ(address, party);
  EXPECT_EQ(a_.cleared, 0) << "the call goes on until the peer acts";
  if (!h323test::HaveTshark()) return;
  testFolder folder;
  const std::string pcap = folder / "forward.pcap";
  {
    std::lock_guard<std::mutex> l(logLock_);
    ASSERT_TRUE(h323test::WritePcap(pcap, log_, true));
  }
  EXPECT_EQ(h323test::Tshark(pcap, "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
}

TEST_F(Signalling, AlertedCallWithoutConnectEndsWhenT301Expires) {
  b_.answer = AnswerCallResponse::AnswerCallPending;
  std::string token;
  auto call = a_.MakeCall(b_.GetListenerAddress(), Params(), token);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(a_.alerting == 1));
  EXPECT_EQ(call->GetQ931CallState(), H323Connection::CallDelivered);
  timersA_.Advance(a_.T301Ms() - 1);
  EXPECT_EQ(a_.cleared, 0);
  timersA_.Advance(1);
  ASSERT_TRUE(WAIT_UNTIL(a_.cleared == 1 && b_.cleared == 1));
  EXPECT_EQ(a_.lastReason, EndedByTimerExpiry);
  EXPECT_EQ(b_.lastReason, EndedByTimerExpiry);  // cause 102 on the wire
}

TEST_F(Signalling, SecureCallCheckOffersTheCallOnceTheStatusComes) {
  b_.secureCheck = true;
  RawPeer peer(b_.GetListenerAddress());
  ASSERT_TRUE(peer.ok());
  H323SignalPDU setup = RawSetup();
  peer.Send(setup);
  H323SignalPDU got;
  ASSERT_TRUE(peer.Expect(Q931::StatusEnquiryMsg, got));
  EXPECT_EQ(b_.incoming, 0);
  H323SignalPDU status;
  status.BuildStatus(77, false, 1, Q931::CauseValues(30), std::string(16, '\x07'));
  peer.Send(status);
  ASSERT_TRUE(WAIT_UNTIL(b_.incoming == 1));
  // A second STATUS in the same state never offers the call again.
  peer.Send(status);
  H323SignalPDU enquiryAnswer;
  enquiryAnswer.q931pdu = Q931(Q931::StatusEnquiryMsg, 77, false);
  peer.Send(enquiryAnswer);  // answered with STATUS: the two STATUS before were handled
  ASSERT_TRUE(peer.Expect(Q931::StatusMsg, got));
  EXPECT_EQ(got.q931pdu.GetCallState(), H323Connection::IncomingCallProceeding);
  EXPECT_EQ(b_.incoming, 1);
}

TEST_F(Signalling, SecureCallCheckWithoutAnswerEndsTheCallAsRefused) {
  b_.secureCheck = true;
  RawPeer peer(b_.GetListenerAddress());
  H323SignalPDU setup = RawSetup();
  peer.Send(setup);
  H323SignalPDU got;
  ASSERT_TRUE(peer.Expect(Q931::StatusEnquiryMsg, got));
  timersB_.Advance(b_.SecureCallMs());
  ASSERT_TRUE(peer.Expect(Q931::ReleaseCompleteMsg, got));
  EXPECT_EQ(got.bodyIf("releaseComplete")->find("reason")->choiceName(), "destinationRejection");
  EXPECT_EQ(b_.lastReason, EndedByRefusal);
  EXPECT_EQ(b_.incoming, 0);
}

TEST_F(Signalling, MalformedMessagesEndTheCallWithTheirCause) {
  struct Case {
    const char* what;
    std::function<std::string()> connect;  // what the raw callee answers our SETUP with
    int cause;
    CallEndReason reason;
  };
  const Case cases[] = {
      {"connect without user-user element",
       [] { return TpktFrame(Q931(Q931::ConnectMsg, 1, true).Encode()); }, 96, EndedByMissingInformationElement},
      {"alerting whose body is a connect",
       [] {
         H323SignalPDU c;
         c.BuildConnect(1, std::string(16, 'c'), std::string(16, 'i'));
         std::string q931;
         c.Encode(q931);
         Q931 q;
         q.Decode(q931);
         Q931 alerting(Q931::AlertingMsg, 1, true);
         uint8_t pd;
         std::string info;
         q.GetUserUser(pd, info);
         alerting.SetUserUser(info);
         return TpktFrame(alerting.Encode());
       },
       100, EndedByInvalidSignalMessage},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A listener of the test's own plays the callee.
    const int l = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ASSERT_EQ(bind(l, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
    ASSERT_EQ(listen(l, 1), 0);
    getsockname(l, reinterpret_cast<sockaddr*>(&sa), &len);
    const int before = a_.cleared;
    std::string token;
    auto call = a_.MakeCall({{127, 0, 0, 1}, ntohs(sa.sin_port)}, Params(), token);
    ASSERT_NE(call, nullptr);
    const int fd = accept(l, nullptr, nullptr);
    const std::string bad = c.connect();
    ASSERT_EQ(send(fd, bad.data(), bad.size(), MSG_NOSIGNAL), ssize_t(bad.size()));
    ASSERT_TRUE(WAIT_UNTIL(a_.cleared == before + 1));
    EXPECT_EQ(a_.lastReason, c.reason);
    // The RELEASE COMPLETE we sent carries the cause.
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    TpktReader r;
    std::string packet, all;
    char buf[4096];
    ssize_t n;
    int cause = -1;
    while (cause < 0 && (n = recv(fd, buf, sizeof buf, 0)) > 0) {
      r.Feed(std::string_view(buf, size_t(n)));
      while (r.Next(packet) == TpktReader::Result::Packet) {
        Q931 q;
        if (q.Decode(packet) && q.GetMessageType() == Q931::ReleaseCompleteMsg) cause = q.GetCause();
      }
    }
    EXPECT_EQ(cause, c.cause);
    close(fd);
    close(l);
  }
}

TEST_F(Signalling, DiagnoseTextsTravelInInformationMessages) {
  b_.diagnose = true;
  std::string token;
  H323SignalPDU::SetupParams p = Params();
  p.haveSourceCallSignalAddress = true;
  p.sourceCallSignalAddress = {{203, 0, 113, 9}, 1721};
  auto call = a_.MakeCall(b_.GetListenerAddress(), p, token);
  ASSERT_NE(call, nullptr);
  ASSERT_TRUE(WAIT_UNTIL(a_.established == 1));
  std::string text;
  ASSERT_TRUE(WAIT_UNTIL([&] {
    std::lock_guard<std::mutex> l(a_.lock);
    if (a_.diagnoseTexts.empty()) return false;
    text = a_.diagnoseTexts[0];
    return true;
  }()));
  EXPECT_EQ(text.rfind("TYPE=H225;SIGIP=203.0.113.9;SIGPORT=1721;PEERIP=127.0.0.1;PEERPORT=", 0), 0u) << text;
  EXPECT_EQ(b_.GetListenerAddress().port != 0, true);
  EXPECT_EQ(call->GetAnnouncedSignalAddress(), IpPort{});  // only the callee stores it
}

TEST(SignallingKeepAlive, ModeAndH46018DecideTheKeepAlive) {
  struct Case {
    const char* what;
    int mode;
    bool h46018;
    size_t timers;
  };
  const Case cases[] = {{"mode 0, no H.460.18", 0, false, 0}, {"mode 1", 1, false, 1}, {"H.460.18, mode 0", 0, true, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    h323test::ManualTimerService timers;
    TestEndPoint b(&timers);
    ASSERT_TRUE(b.StartListener({{127, 0, 0, 1}, 0}));
    b.keepAliveMode = c.mode;
    b.SetH46018Enabled(c.h46018);
    b.answer = AnswerCallResponse::AnswerCallPending;
    b.SetRingTimeout(0);  // only the keep-alive's timer is counted
    b.SetNoProgressTimeout(0); // offered at once: this peer never answers a STATUS ENQUIRY
    RawPeer peer(b.GetListenerAddress());
    // No tunnelled H.245: this peer would never answer it, and the H.245 reply timers
    // would end the call before the keep-alive is due.
    H323SignalPDU setup = RawSetup(false, false);
    peer.Send(setup);
    H323SignalPDU got;
    ASSERT_TRUE(peer.Expect(Q931::AlertingMsg, got));
    // The keep-alive is decided once the SETUP was handled, before the call's reader
    // starts: the answer to a STATUS ENQUIRY comes after that decision.
    H323SignalPDU enquiry;
    enquiry.q931pdu = Q931(Q931::StatusEnquiryMsg, 77, false);
    peer.Send(enquiry);
    ASSERT_TRUE(peer.Expect(Q931::StatusMsg, got));
    EXPECT_EQ(timers.Count(), c.timers);
    if (c.timers) {
      timers.Advance(19 * 1000);
      std::string payload;
      bool keep = false;
      ASSERT_TRUE(peer.Next(payload, keep));
      EXPECT_TRUE(keep);
      EXPECT_TRUE(payload.empty());
    }
  }
}

TEST(H245Channel, ListenerFallsBackToASystemPortWhenTheRangeIsTaken) {
  // Take a small range first.
  H245Listener taken1, taken2;
  ASSERT_TRUE(taken1.Listen({{127, 0, 0, 1}, 0}, 0, 0));
  const uint16_t base = taken1.GetPort();
  if (!taken2.Listen({{127, 0, 0, 1}, 0}, uint16_t(base + 1), uint16_t(base + 1)) || taken2.GetPort() != base + 1)
    GTEST_SKIP() << "the port after " << base << " is in use";
  H245Listener l;
  ASSERT_TRUE(l.Listen({{127, 0, 0, 1}, 0}, base, uint16_t(base + 1)));
  EXPECT_NE(l.GetPort(), base);
  EXPECT_NE(l.GetPort(), base + 1);
  EXPECT_NE(l.GetPort(), 0);
  // And the port works.
  H323TransportTCP peer;
  ASSERT_TRUE(peer.Connect({{127, 0, 0, 1}, l.GetPort()}));
  EXPECT_NE(l.Accept(5000), nullptr);
}

TEST(H245Channel, KeepAliveRunsWithMode1AndStopsWithItsOwner) {
  struct Cfg : H323EndPointHooks {
    int mode = 0;
    void GetPhoneCfg(int kind, void* out) override {
      if (kind == kPhoneCfgH245KeepAliveMode) *static_cast<int32_t*>(out) = mode;
    }
  };
  H245Listener l;
  ASSERT_TRUE(l.Listen({{127, 0, 0, 1}, 0}, 0, 0));
  RawPeer peer({{127, 0, 0, 1}, l.GetPort()});
  ASSERT_TRUE(peer.ok());
  auto ours = l.Accept(5000);
  ASSERT_NE(ours, nullptr);
  h323test::ManualTimerService timers;
  Cfg cfg;
  {
    H245KeepAlive off(cfg, timers, *ours);
    EXPECT_FALSE(off.running());
  }
  cfg.mode = 1;
  {
    H245KeepAlive on(cfg, timers, *ours);
    EXPECT_TRUE(on.running());
    timers.Advance(19 * 1000);
    std::string payload;
    bool keep = false;
    ASSERT_TRUE(peer.Next(payload, keep));
    EXPECT_TRUE(keep);
  }
  EXPECT_EQ(timers.Count(), 0u);
}

namespace {

// A listening TCP socket of the test on loopback.
class RawListener {
 public:
  RawListener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    bind(fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    listen(fd_, 4);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
  }
  ~RawListener() { Close(); }
  void Close() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  IpPort address() const { return {{127, 0, 0, 1}, port_}; }
  // The next connection within 10 s, -1 when none came.
  int Accept() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return -1;
    return accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// The next TPKT payload on fd within 10 s.
bool ReadTpkt(int fd, TpktReader& reader, std::string& payload) {
  for (;;) {
    switch (reader.Next(payload)) {
      case TpktReader::Result::Packet: return true;
      case TpktReader::Result::KeepAlive: continue;
      case TpktReader::Result::Error: return false;
      case TpktReader::Result::NeedMore: break;
    }
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 10000) <= 0) return false;
    char buf[4096];
    const ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    reader.Feed(std::string_view(buf, size_t(n)));
  }
}

}  // namespace

// A separate H.245 channel that drops is reconnected; the failures are counted for the
// call and a read that works resets the count, so only four failures in a row end it.
TEST_F(Signalling, DroppedH245ChannelIsReconnectedAndOnlyFourFailuresInARowEndTheCall) {
  a_.DisableH245Tunnelling(true);
  a_.DisableFastStart(true);
  RawListener signalling, control;
  std::string token;
  auto call = a_.MakeCall(signalling.address(), Params(), token);
  ASSERT_NE(call, nullptr);
  const int sig = signalling.Accept();
  ASSERT_GE(sig, 0);
  TpktReader sigReader;
  std::string payload;
  ASSERT_TRUE(ReadTpkt(sig, sigReader, payload));
  H323SignalPDU setup;
  ASSERT_TRUE(setup.Decode(payload));
  H323SignalPDU connect;
  const IpPort h245 = control.address();
  connect.BuildConnect(setup.q931pdu.GetCallReference(), std::string(16, '\x01'),
                       setup.bodyIf("setup")->path("callIdentifier.guid")->octets(), {}, &h245);
  const std::string frame = connect.Frame();
  ASSERT_EQ(send(sig, frame.data(), frame.size(), MSG_NOSIGNAL), ssize_t(frame.size()));
  ASSERT_TRUE(WAIT_UNTIL(a_.established == 1));

  // Each accepted channel is dropped at once, except the fourth, on which a request is
  // answered (a read that works) before it drops.
  for (int n = 1; n <= 6; ++n) {
    SCOPED_TRACE(n);
    const int fd = control.Accept();
    ASSERT_GE(fd, 0) << "the endpoint did not reconnect";
    if (n == 4) {
      std::string rtd;
      ASSERT_TRUE(asn::Encode(BuildRoundTripDelayRequest(9), rtd));
      const std::string tpkt = TpktFrame(rtd);
      ASSERT_EQ(send(fd, tpkt.data(), tpkt.size(), MSG_NOSIGNAL), ssize_t(tpkt.size()));
      TpktReader reader;
      bool answered = false;
      while (!answered && ReadTpkt(fd, reader, payload)) {
        asn::Value msc;
        answered = asn::Decode(asn::H245_MultimediaSystemControlMessage, payload, msc) &&
                   msc.path("response.roundTripDelayResponse") != nullptr;
      }
      ASSERT_TRUE(answered);
    }
    close(fd);
    // Three failures since the last good read never end the call.
    if (n == 3 || n == 6) {
      EXPECT_EQ(a_.cleared, 0);
    }
  }
  // No listener any more: reconnecting fails, and the fourth failure in a row ends the call.
  control.Close();
  ASSERT_TRUE(WAIT_UNTIL(a_.cleared == 1));
  EXPECT_EQ(a_.lastReason, EndedByTransportFail);
  H323SignalPDU release;
  bool released = false;
  while (!released && ReadTpkt(sig, sigReader, payload))
    released = release.Decode(payload) && release.q931pdu.GetMessageType() == Q931::ReleaseCompleteMsg;
  EXPECT_TRUE(released);
  close(sig);
}

// ---- H.245 reply timers ----

namespace {

// A connection that records the H.245 failures reported to it, then does what the stack does.
class RecordingConnection : public H323Connection {
 public:
  using H323Connection::H323Connection;
  void OnControlProtocolError(ControlProtocolErrors source, const std::string& text) override {
    {
      std::lock_guard<std::mutex> l(lock_);
      errors_.push_back(source);
    }
    H323Connection::OnControlProtocolError(source, text);
  }
  std::vector<ControlProtocolErrors> Errors() {
    std::lock_guard<std::mutex> l(lock_);
    return errors_;
  }

 private:
  std::mutex lock_;
  std::vector<ControlProtocolErrors> errors_;
};

constexpr unsigned kReplyMs = 1000;

// The called side: G.711 only, short reply times, its calls recording their failures.
class TimerEndPoint : public TestEndPoint {
 public:
  explicit TimerEndPoint(TimerService* t) : TestEndPoint(t) {
    GetCapabilities().SetCapability(0, H323Capabilities::kNewSet,
                                    std::make_unique<H323AudioCapability>("G.711-uLaw-64k", "g711Ulaw64k"));
    for (auto set : {&H323EndPoint::SetMasterSlaveDeterminationTimeout, &H323EndPoint::SetCapabilityExchangeTimeout,
                     &H323EndPoint::SetLogicalChannelTimeout, &H323EndPoint::SetRoundTripDelayTimeout})
      (this->*set)(kReplyMs);
    SetNoProgressTimeout(0); // offered at once: the tunnelling peer never answers a STATUS ENQUIRY
  }
  ~TimerEndPoint() override { ShutDown(); }
  std::shared_ptr<H323Connection> CreateConnection(unsigned callReference, const std::string& token,
                                                   bool incoming) override {
    auto c = std::make_shared<RecordingConnection>(*this, token, callReference, incoming);
    std::lock_guard<std::mutex> l(lock);
    last_ = c;
    return c;
  }
  bool OnStartLogicalChannel(H323Connection&, H323Channel&) override {
    ++channelsStarted;
    return true;
  }
  std::shared_ptr<RecordingConnection> Last() {
    std::lock_guard<std::mutex> l(lock);
    return last_;
  }
  std::atomic<int> channelsStarted{0};

 private:
  std::shared_ptr<RecordingConnection> last_;
};

using Errors = std::vector<H323Connection::ControlProtocolErrors>;

// The calling side played by the test: a SETUP that tunnels H.245, its own H.245 in
// FACILITY messages, and the endpoint's tunnelled H.245 read in order ("request.kind").
class TunnelPeer {
 public:
  explicit TunnelPeer(const IpPort& to) : peer_(to) {
    H323SignalPDU setup = RawSetup();
    peer_.Send(setup);
  }
  void Send(const std::vector<asn::Value>& messages) {
    H323SignalPDU facility;
    facility.BuildFacility(77, false, std::string(16, '\x07'));
    facility.SetH245Tunnelling(true);
    for (const asn::Value& m : messages) {
      std::string pdu;
      ASSERT_TRUE(asn::Encode(m, pdu));
      facility.AddH245Control(pdu);
    }
    peer_.Send(facility);
  }
  // Takes the first message of that name, reading on until it comes (10 s at most); the
  // others stay queued.
  bool Await(const std::string& name, asn::Value* found = nullptr) {
    for (;;) {
      for (auto it = queue_.begin(); it != queue_.end(); ++it)
        if (it->first == name) {
          if (found) *found = it->second;
          queue_.erase(it);
          return true;
        }
      if (!ReadOne()) return false;
    }
  }
  // Whether a message of that name came and was not taken.
  bool Queued(const std::string& name) const {
    for (const auto& [n, m] : queue_)
      if (n == name) return true;
    return false;
  }
  // Everything the endpoint sent before our round-trip request is read once its answer comes.
  bool Sync() {
    Send({BuildRoundTripDelayRequest(++sync_)});
    return Await("response.roundTripDelayResponse");
  }
  bool AwaitReleaseComplete() {
    while (!released_)
      if (!ReadOne()) return false;
    return true;
  }
  // Waits for the endpoint's capability set and master/slave determination, acknowledges
  // those asked for, and sends the extra messages after them.
  bool Answer(bool tcsAck, bool msdAck, const std::vector<asn::Value>& extra = {}) {
    asn::Value tcs;
    if (!Await("request.terminalCapabilitySet", &tcs) || !Await("request.masterSlaveDetermination")) return false;
    std::vector<asn::Value> answers;
    if (tcsAck) answers.push_back(BuildTerminalCapabilitySetAck(SequenceNumber(tcs)));
    if (msdAck) answers.push_back(BuildMasterSlaveDeterminationAck(true));
    answers.insert(answers.end(), extra.begin(), extra.end());
    Send(answers);
    return true;
  }
  // Both acknowledged, and a G.711 capability set: the endpoint opens its audio channel.
  bool Establish() { return Answer(true, true, {BuildTerminalCapabilitySet(1, {{CapabilityEntry::AudioG711Ulaw}})}); }
  static unsigned SequenceNumber(const asn::Value& msc) {
    return static_cast<unsigned>(msc.alt().alt().find("sequenceNumber")->asInt());
  }

 private:
  bool ReadOne() {
    std::string payload;
    bool keepAlive = false;
    if (!peer_.Next(payload, keepAlive)) return false;
    H323SignalPDU pdu;
    if (keepAlive || !pdu.Decode(payload)) return true;
    if (pdu.q931pdu.GetMessageType() == Q931::ReleaseCompleteMsg) released_ = true;
    if (const asn::Value* control = pdu.uu.path("h323-uu-pdu.h245Control"))
      for (size_t i = 0; i < control->size(); ++i) {
        asn::Value msc;
        if (asn::Decode(asn::H245_MultimediaSystemControlMessage, control->at(i).octets(), msc))
          queue_.emplace_back(std::string(msc.choiceName()) + "." + std::string(msc.alt().choiceName()), msc);
      }
    return true;
  }
  RawPeer peer_;
  std::vector<std::pair<std::string, asn::Value>> queue_;
  bool released_ = false;
  unsigned sync_ = 0;
};

// A call offered by a tunnel peer to a timer endpoint whose timers run on a test clock.
struct TimerCall {
  bool Start() {
    if (!b.StartListener({{127, 0, 0, 1}, 0})) return false;
    peer = std::make_unique<TunnelPeer>(b.GetListenerAddress());
    return true;
  }
  h323test::ManualTimerService timers;
  TimerEndPoint b{&timers};
  std::unique_ptr<TunnelPeer> peer;  // closed before the endpoint shuts down
};

asn::Value CloseLogicalChannelAck(unsigned number) {
  asn::Value m = H245Response("closeLogicalChannelAck");
  m.alt().alt().field("forwardLogicalChannelNumber").setInt(number);
  return m;
}

}  // namespace

// Our master/slave determination or capability set unanswered in its reply time: the
// matching release goes to the peer and the call ends with its reason; answered, nothing
// happens when the time passes.
TEST(H245ReplyTimers, UnansweredRequestIsReleasedAndEndsTheCall) {
  struct Case {
    const char* what;
    bool answerMsd, answerTcs;
    const char* release;  // nullptr: nothing is released
    Errors errors;
    CallEndReason reason;
  };
  const Case cases[] = {
      {"master/slave determination unanswered", false, true, "indication.masterSlaveDeterminationRelease",
       {H323Connection::e_MasterSlaveDetermination}, EndedByTransportFail},
      {"capability set unanswered", true, false, "indication.terminalCapabilitySetRelease",
       {H323Connection::e_CapabilityExchange}, EndedByCapabilityExchange},
      {"both answered", true, true, nullptr, {}, NumCallEndReasons},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimerCall t;
    ASSERT_TRUE(t.Start());
    auto [timers, b, peer] = std::tie(t.timers, t.b, *t.peer);  // references
    ASSERT_TRUE(peer.Answer(c.answerTcs, c.answerMsd));
    ASSERT_TRUE(peer.Sync());
    auto call = b.Last();
    ASSERT_NE(call, nullptr);

    timers.Advance(kReplyMs - 1);
    EXPECT_EQ(b.cleared, 0);
    timers.Advance(1);
    EXPECT_EQ(call->Errors(), c.errors);
    if (!c.release) {
      EXPECT_EQ(b.cleared, 0);
      ASSERT_TRUE(peer.Sync());
      EXPECT_FALSE(peer.Queued("indication.masterSlaveDeterminationRelease"));
      EXPECT_FALSE(peer.Queued("indication.terminalCapabilitySetRelease"));
      continue;
    }
    EXPECT_EQ(b.cleared, 1);
    EXPECT_EQ(b.lastReason, c.reason);
    EXPECT_TRUE(peer.Await(c.release));
    EXPECT_TRUE(peer.AwaitReleaseComplete());
  }
}

// Our open or close of a logical channel unanswered in its reply time: an open is closed
// again and dropped, a close is taken as done; the call goes on, and the peer's late
// answer changes nothing.
TEST(H245ReplyTimers, UnansweredChannelRequestIsGivenUpAndTheCallGoesOn) {
  enum Step { OpenUnanswered, OpenAnswered, CloseUnanswered };
  struct Case {
    const char* what;
    Step step;
    bool channelAfter;  // our channel still exists once the reply time has passed
    Errors errors;
  };
  const Case cases[] = {
      {"open unanswered", OpenUnanswered, false, {H323Connection::e_LogicalChannel}},
      {"open answered in time", OpenAnswered, true, {}},
      {"close unanswered", CloseUnanswered, false, {H323Connection::e_LogicalChannel}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TimerCall t;
    ASSERT_TRUE(t.Start());
    auto [timers, b, peer] = std::tie(t.timers, t.b, *t.peer);  // references
    ASSERT_TRUE(peer.Establish());
    asn::Value olc;
    ASSERT_TRUE(peer.Await("request.openLogicalChannel", &olc));
    const auto number = static_cast<unsigned>(olc.alt().alt().find("forwardLogicalChannelNumber")->asInt());
    auto call = b.Last();
    ASSERT_NE(call, nullptr);
    const auto channel = [&] {
      auto lock = call->Lock();
      return call->FindChannelByNumber(number, false) != nullptr;
    };
    const uint8_t ip[4] = {127, 0, 0, 1};
    if (c.step != OpenUnanswered) {
      peer.Send({BuildOpenLogicalChannelAck(number, 1, ip, 5000)});
      ASSERT_TRUE(peer.Sync());
      ASSERT_EQ(b.channelsStarted, 1);
    }
    if (c.step == CloseUnanswered) {
      ASSERT_TRUE(call->CloseLogicalChannel(number));
      ASSERT_TRUE(peer.Await("request.closeLogicalChannel"));
    }

    timers.Advance(kReplyMs - 1);
    EXPECT_TRUE(channel());
    timers.Advance(1);
    EXPECT_EQ(channel(), c.channelAfter);
    EXPECT_EQ(call->Errors(), c.errors);
    EXPECT_EQ(b.cleared, 0);
    asn::Value close;
    if (c.step == OpenUnanswered) {
      ASSERT_TRUE(peer.Await("request.closeLogicalChannel", &close));
      EXPECT_EQ(close.alt().alt().find("forwardLogicalChannelNumber")->asInt(), number);
    }
    ASSERT_TRUE(peer.Sync());
    EXPECT_FALSE(peer.Queued("request.closeLogicalChannel"));

    // The peer's answer after the time: ignored.
    peer.Send({c.step == CloseUnanswered ? CloseLogicalChannelAck(number)
                                         : BuildOpenLogicalChannelAck(number, 1, ip, 5000)});
    ASSERT_TRUE(peer.Sync());
    EXPECT_EQ(channel(), c.channelAfter);
    EXPECT_EQ(b.channelsStarted, c.step == OpenUnanswered ? 0 : 1);
    EXPECT_EQ(call->Errors(), c.errors);
    EXPECT_EQ(b.cleared, 0);
  }
}

// A round-trip delay request answered gives the delay; unanswered in its time it is
// reported as failed, the call goes on, a late answer is ignored and a new request can go.
TEST(H245ReplyTimers, RoundTripDelayIsMeasuredOrReportedAsFailed) {
  for (const bool answered : {true, false}) {
    SCOPED_TRACE(answered ? "answered" : "unanswered");
    TimerCall t;
    // Only the round trip is left unanswered.
    t.b.SetMasterSlaveDeterminationTimeout(10 * kReplyMs);
    t.b.SetCapabilityExchangeTimeout(10 * kReplyMs);
    ASSERT_TRUE(t.Start());
    auto& timers = t.timers;
    auto& b = t.b;
    auto& peer = *t.peer;
    ASSERT_TRUE(WAIT_UNTIL(b.incoming == 1));
    auto call = b.Last();
    ASSERT_NE(call, nullptr);
    ASSERT_TRUE(call->StartRoundTripDelay());
    EXPECT_FALSE(call->StartRoundTripDelay()) << "a second request while one is outstanding";
    asn::Value request;
    ASSERT_TRUE(peer.Await("request.roundTripDelayRequest", &request));
    const asn::Value response = BuildRoundTripDelayResponse(TunnelPeer::SequenceNumber(request));
    if (answered) {
      peer.Send({response});
      ASSERT_TRUE(peer.Sync());
      EXPECT_GE(call->GetRoundTripDelay(), 0);
    }
    timers.Advance(kReplyMs);
    EXPECT_EQ(call->Errors(), answered ? Errors{} : Errors{H323Connection::e_RoundTripDelay});
    EXPECT_EQ(b.cleared, 0);
    if (!answered) {
      peer.Send({response});
      ASSERT_TRUE(peer.Sync());
      EXPECT_EQ(call->GetRoundTripDelay(), -1);
    }
    EXPECT_TRUE(call->StartRoundTripDelay());
  }
}

// The call ends (by us) just as its reply timers fire on the timer thread: it ends once,
// and nothing is used after it is gone, not even when the caller holds the call past its
// endpoint (run under the sanitizers).
TEST(H245ReplyTimers, CallEndingAsTheTimersFireEndsItOnce) {
  for (const unsigned ms : {0u, 1u, 2u, 3u, 5u, 8u}) {
    SCOPED_TRACE(ms);
    auto b = std::make_unique<TimerEndPoint>(nullptr);
    b->SetMasterSlaveDeterminationTimeout(ms);
    b->SetCapabilityExchangeTimeout(ms);
    ASSERT_TRUE(b->StartListener({{127, 0, 0, 1}, 0}));
    TunnelPeer peer(b->GetListenerAddress());
    ASSERT_TRUE(WAIT_UNTIL(b->incoming == 1));  // the SETUP was handled: the timers run
    auto call = b->Last();
    call->ClearCall(EndedByLocalUser);
    EXPECT_TRUE(peer.AwaitReleaseComplete());
    ASSERT_TRUE(WAIT_UNTIL(b->cleared == 1));
    b->ShutDown();
    EXPECT_EQ(b->cleared, 1);
    b.reset();
    call.reset();
  }
}
