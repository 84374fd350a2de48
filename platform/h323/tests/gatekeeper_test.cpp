// The gatekeeper client against a scripted gatekeeper built on Erlang's aligned-PER
// codec (tests/erl/gk_peer.erl) on loopback: discovery, registration and its
// time-to-live on a fake clock, unregistration, admission, disengage, the gatekeeper's
// bandwidth and information requests. Every datagram of a run is then dissected by
// tshark, which must find no malformed packet and no expert warning.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>

#include <atomic>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "erl_peer.h"
#include "h323/gatekeeper.h"
#include "loopback_socket.h"
#include "pcap_tools.h"
#include "test_folder.h"
#include "wait_until.h"

using namespace h323;

namespace {

struct FakeClock : RasClock {
  std::atomic<uint64_t> now{1000};
  uint64_t NowMs() const override { return now; }
};

struct Hooks : H323EndPointHooks {
  std::atomic<int> ttlFails{0};
  void OnRegisterTTLFail() override { ++ttlFails; }
  std::atomic<int> unregisterRequests{0};
  void OnUnRegisterRequest() override { ++unregisterRequests; }
};

class GatekeeperClient : public ::testing::Test {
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
    H323Gatekeeper::Options o;
    o.aliases = {"confclient", "1001"};
    // A gatekeeper that answers at all answers well within this, also on a
    // loaded machine (an answer on a loaded machine has come after more than
    // a second); only the tests of a silent gatekeeper wait it out.
    o.requestTimeoutMs = 4000;
    o.requestRetries = 1;
    o.h46018Enabled = h46018_;
    o.authUser = authUser_;
    o.authPassword = authPassword_;
    client_ = std::make_unique<H323Gatekeeper>(hooks_, o, steadyClock_ ? nullptr : &clock_);
    ASSERT_TRUE(client_->IsOpen());
  }
  void TearDown() override { client_.reset(); }

  // Sends a command to the gatekeeper and waits for its "ok".
  void Command(const std::string& c) {
    ASSERT_TRUE(gk_->send(c));
    ASSERT_EQ(Next("ok"), "ok");
  }

  // Reads the gatekeeper's report up to the first line starting with prefix, keeping the
  // datagrams seen on the way; "" when none came in time.
  std::string Next(const std::string& prefix) {
    std::string line;
    while (gk_->readLine(line, std::chrono::seconds(10))) {
      if (line.rfind("rx ", 0) == 0 || line.rfind("tx ", 0) == 0) {
        const bool rx = line[0] == 'r';
        const std::string hex = line.substr(line.rfind(' ') + 1);
        const uint16_t ours = client_ ? client_->GetLocalRasAddress().port : 0;
        // A retransmission (a late answer on a loaded machine) repeats its
        // request byte for byte, sequence number included: kept once.
        h323test::Segment d{rx ? ours : gkAddress_.port, rx ? gkAddress_.port : ours, h323test::Unhex(hex)};
        const bool seen = std::any_of(datagrams_.begin(), datagrams_.end(), [&d](const h323test::Segment& e) {
          return e.fromPort == d.fromPort && e.toPort == d.toPort && e.bytes == d.bytes;
        });
        if (!seen) datagrams_.push_back(std::move(d));
        EXPECT_EQ(line.find("undecodable"), std::string::npos) << line;
      }
      if (line.rfind(prefix, 0) == 0) return line;
    }
    return "";
  }

  // The RAS message of a report line "rx KIND SEQ HEX", decoded by our codec.
  asn::Value Decoded(const std::string& line) {
    asn::Value v;
    EXPECT_TRUE(asn::Decode(asn::H225_RasMessage, h323test::Unhex(line.substr(line.rfind(' ') + 1)), v)) << line;
    return v;
  }

  void Register() {
    ASSERT_TRUE(client_->StartDiscovery(gkAddress_));
    ASSERT_TRUE(client_->RegistrationRequest());
    ASSERT_TRUE(client_->IsRegistered());
  }

  // tshark over every datagram of the test: RAS on its own, nothing malformed.
  void CheckWithTshark(const std::vector<std::string>& expectedKinds) {
    if (!h323test::HaveTshark()) return;
    testFolder folder;
    const std::string pcap = folder / "ras.pcap";
    ASSERT_TRUE(h323test::WritePcap(pcap, datagrams_, false));
    const std::string decodeAs = "-d udp.port==" + std::to_string(gkAddress_.port) + ",h225 ";
    const std::string kinds = h323test::Tshark(pcap, decodeAs + "-T fields -e h225.RasMessage");
    std::string expected;
    for (const auto& k : expectedKinds) expected += k + "\n";
    EXPECT_EQ(kinds, expected);
    const std::string bad = h323test::Tshark(pcap, decodeAs + "-Y '_ws.malformed || _ws.expert.severity >= warning'");
    EXPECT_EQ(bad, "") << bad;
  }

  bool h46018_ = false;
  std::string authUser_, authPassword_;
  bool steadyClock_ = false; // the stack's own clock instead of clock_
  FakeClock clock_;
  Hooks hooks_;
  std::unique_ptr<h323test::ChildProcess> gk_;
  IpPort gkAddress_;
  std::unique_ptr<H323Gatekeeper> client_;
  std::vector<h323test::Segment> datagrams_;
};

}  // namespace

TEST_F(GatekeeperClient, RegistersKeepsAliveAndUnregisters) {
  Command("ttl 30");
  Register();
  EXPECT_EQ(client_->GetEndpointIdentifier(), "ep1");
  EXPECT_EQ(client_->GetGatekeeperIdentifier(), "gk1");
  EXPECT_EQ(client_->GetTimeToLiveTimer(), 30u);
  const std::string rrq = Next("rx registrationRequest");
  const asn::Value full = Decoded(rrq);
  EXPECT_FALSE(full.path("registrationRequest.keepAlive")->asBool());
  EXPECT_EQ(full.path("registrationRequest.terminalAlias")->size(), 2u);
  // Nothing before the time-to-live runs out; a lightweight RRQ when it does.
  clock_.now += 30 * 1000;
  const std::string keep = Next("rx registrationRequest");
  ASSERT_FALSE(keep.empty());
  const asn::Value light = Decoded(keep);
  EXPECT_TRUE(light.path("registrationRequest.keepAlive")->asBool());
  EXPECT_EQ(light.path("registrationRequest.endpointIdentifier")->str(), "ep1");
  EXPECT_EQ(light.path("registrationRequest.terminalAlias"), nullptr);
  ASSERT_FALSE(Next("tx registrationConfirm").empty());
  EXPECT_TRUE(WAIT_UNTIL(client_->IsRegistered()));
  EXPECT_EQ(hooks_.ttlFails, 0);
  EXPECT_TRUE(client_->UnregistrationRequest());
  EXPECT_FALSE(client_->IsRegistered());
  ASSERT_FALSE(Next("tx unregistrationConfirm").empty());
  // gatekeeperRequest 0, gatekeeperConfirm 1, registrationRequest 3, registrationConfirm 4,
  // unregistrationRequest 6, unregistrationConfirm 7
  CheckWithTshark({"0", "1", "3", "4", "3", "4", "6", "7"});
}

// The time-to-live may run out while the endpoint unregisters: the late expiry
// sends no keep-alive and leaves the endpoint unregistered.
TEST_F(GatekeeperClient, AnExpiryAfterTheUnregistrationKeepsNothingAlive) {
  Command("ttl 30");
  Register();
  ASSERT_TRUE(client_->UnregistrationRequest());
  ASSERT_FALSE(Next("tx unregistrationConfirm").empty());
  client_->RegistrationTimeToLive();
  EXPECT_FALSE(client_->IsRegistered());
  EXPECT_EQ(client_->GetTimeToLiveTimer(), 0u);
  EXPECT_EQ(hooks_.ttlFails, 0);
  Command("ttl 30");  // a round trip to the gatekeeper: a keep-alive would have been reported before
  CheckWithTshark({"0", "1", "3", "4", "6", "7"});
}

TEST_F(GatekeeperClient, RefusesAConfirmNamingTheUnspecifiedAddress) {
  Command("answer grq unspecified");
  EXPECT_FALSE(client_->StartDiscovery(gkAddress_));
}

TEST_F(GatekeeperClient, RejectsAndSilenceFailWithTheirReasons) {
  Command("answer grq reject");
  EXPECT_FALSE(client_->StartDiscovery(gkAddress_));
  EXPECT_EQ(client_->GetLastRejectReason(), "resourceUnavailable");
  Command("answer grq confirm");
  ASSERT_TRUE(client_->StartDiscovery(gkAddress_));
  Command("answer rrq reject");
  EXPECT_FALSE(client_->RegistrationRequest());
  EXPECT_EQ(client_->GetLastRejectReason(), "duplicateAlias");
  EXPECT_FALSE(client_->IsRegistered());
  Command("answer rrq silent");
  EXPECT_FALSE(client_->RegistrationRequest());
}

TEST_F(GatekeeperClient, WaitsLongerWhenTheGatekeeperSaysRequestInProgress) {
  Command("answer rrq rip");  // RIP asking for 1.5 s more, then RCF
  ASSERT_TRUE(client_->StartDiscovery(gkAddress_));
  EXPECT_TRUE(client_->RegistrationRequest());
}

TEST_F(GatekeeperClient, FailedTimeToLiveReregistrationGoesToTheService) {
  Command("ttl 20");
  Register();
  Command("answer rrq silent");
  clock_.now += 20 * 1000;
  ASSERT_TRUE(WAIT_UNTIL(hooks_.ttlFails == 1));
  EXPECT_EQ(client_->GetTimeToLiveTimer(), 0u);
  // The stack does not try again by itself.
  clock_.now += 120 * 1000;
  Command("ttl 20");  // a round trip to the gatekeeper: any RRQ would have been reported before
  EXPECT_EQ(hooks_.ttlFails, 1);
}

TEST_F(GatekeeperClient, AnUnregistrationByTheGatekeeperIsConfirmedAndGoesToTheService) {
  Register();
  ASSERT_TRUE(gk_->send("urq"));
  ASSERT_FALSE(Next("rx unregistrationConfirm").empty());
  ASSERT_TRUE(WAIT_UNTIL(hooks_.unregisterRequests == 1));
  EXPECT_FALSE(client_->IsRegistered());
  // gatekeeperRequest 0, gatekeeperConfirm 1, registrationRequest 3, registrationConfirm 4,
  // unregistrationRequest 6, unregistrationConfirm 7
  CheckWithTshark({"0", "1", "3", "4", "6", "7"});
}

TEST_F(GatekeeperClient, AdmissionAsksTheCallsBandwidth) {
  Register();
  AdmissionCall call;
  call.bandwidthRequired = 1536000;
  call.destinationAliases = {"1234"};
  call.conferenceID = std::string(16, '\x33');
  AdmissionResponse response;
  ASSERT_TRUE(client_->AdmissionRequest(call, response, false, true));
  EXPECT_EQ(Next("arq"), "arq bandWidth 30720 answerCall false dest none");
  EXPECT_EQ(response.bandwidth, 30720u);
  EXPECT_EQ(response.destCallSignalAddress, (IpPort{{127, 0, 0, 1}, 1720}));
  // An answered call asks 7680 whatever it needs, and names the signalling channel's address.
  call.answeringCall = true;
  call.destCallSignalAddress = {{127, 0, 0, 1}, 1720};
  call.receivedSetupType = Q931::SetupMsg;
  call.setupHasDestCallSignalAddress = true;
  call.setupDestCallSignalAddress = {{203, 0, 113, 7}, 1720};
  ASSERT_TRUE(client_->AdmissionRequest(call, response, false, false));
  EXPECT_EQ(Next("arq"), "arq bandWidth 7680 answerCall true dest 127.0.0.1:1720");
  EXPECT_TRUE(client_->DisengageRequest(call));
  Command("answer arq reject");
  EXPECT_FALSE(client_->AdmissionRequest(call, response, false, false));
  EXPECT_EQ(response.rejectReasonName, "requestDenied");
  ASSERT_FALSE(Next("tx admissionReject").empty());
  // GRQ GCF RRQ RCF, ARQ ACF twice, DRQ DCF, ARQ ARJ
  CheckWithTshark({"0", "1", "3", "4", "9", "10", "9", "10", "15", "16", "9", "11"});
}

// On the stack's own clock the RAS thread sleeps until the time-to-live is due:
// a registration from another thread gives it the deadline, and the keep-alive
// is sent when it runs out, again and again.
class GatekeeperClientOnItsClock : public GatekeeperClient
{
protected:
    GatekeeperClientOnItsClock() { steadyClock_ = true; }
};

TEST_F(GatekeeperClientOnItsClock, KeepsAliveEachTimeTheTimeToLiveRunsOut)
{
    Command("ttl 1"); // a keep-alive a second after each confirm
    Register();
    ASSERT_FALSE(Next("rx registrationRequest").empty());
    for (int i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(i);
        const std::string keep = Next("rx registrationRequest");
        ASSERT_FALSE(keep.empty()) << "no keep-alive";
        EXPECT_TRUE(Decoded(keep).path("registrationRequest.keepAlive")->asBool());
        ASSERT_FALSE(Next("tx registrationConfirm").empty());
    }
    EXPECT_EQ(hooks_.ttlFails, 0);
}

class GatekeeperClientH46018 : public GatekeeperClient {
 protected:
  GatekeeperClientH46018() { h46018_ = true; }
};

TEST_F(GatekeeperClientH46018, AnsweredCallNamesTheSetupsDestination) {
  Register();
  AdmissionCall call;
  call.answeringCall = true;
  call.destCallSignalAddress = {{127, 0, 0, 1}, 1720};
  call.receivedSetupType = Q931::SetupMsg;
  call.setupHasDestCallSignalAddress = true;
  call.setupDestCallSignalAddress = {{203, 0, 113, 7}, 1720};
  AdmissionResponse response;
  ASSERT_TRUE(client_->AdmissionRequest(call, response, false, false));
  EXPECT_EQ(Next("arq"), "arq bandWidth 7680 answerCall true dest 203.0.113.7:1720");
  // Without destCallSignalAddress in the SETUP the signalling channel's address stays.
  call.setupHasDestCallSignalAddress = false;
  ASSERT_TRUE(client_->AdmissionRequest(call, response, false, false));
  EXPECT_EQ(Next("arq"), "arq bandWidth 7680 answerCall true dest 127.0.0.1:1720");
}

TEST_F(GatekeeperClient, BandwidthRequestsAreGrantedOnlyBelowTheCeiling) {
  Register();
  hooks_.SetInitialBandwidth(2048000);
  const std::string conf(16, '\x44');
  std::mutex offeredLock;  // written on the RAS thread
  std::vector<unsigned> offered;
  client_->AddCall(conf, [&](unsigned bw) {
    std::lock_guard<std::mutex> l(offeredLock);
    offered.push_back(bw);
    return true;
  });
  struct Case {
    const char* what;
    std::string conf;
    unsigned bandwidth;
    const char* answer;  // alternative of the answer
    const char* reason;  // its reject reason
  };
  const Case cases[] = {
      {"at the ceiling", conf, 20480, "bandwidthReject", "insufficientResources"},
      {"below the ceiling", conf, 20479, "bandwidthConfirm", ""},
      // 42949673 x 100 wraps to 4 in 32 bits: still far above the ceiling
      {"a request that would wrap", conf, 42949673, "bandwidthReject", "insufficientResources"},
      {"unknown conference", std::string(16, '\x55'), 100, "bandwidthReject", "invalidConferenceID"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_TRUE(gk_->send("brq " + std::to_string(c.bandwidth) + " " + h323test::Hex(c.conf)));
    const std::string line = Next("rx bandwidth");
    ASSERT_FALSE(line.empty());
    const asn::Value answer = Decoded(line);
    EXPECT_EQ(answer.choiceName(), c.answer);
    if (*c.reason) {
      const asn::Value* reason = answer.path("bandwidthReject.rejectReason");
      ASSERT_NE(reason, nullptr);
      EXPECT_EQ(reason->choiceName(), c.reason);
    }
  }
  {
    std::lock_guard<std::mutex> l(offeredLock);
    EXPECT_EQ(offered, std::vector<unsigned>{20479});
  }
  ASSERT_TRUE(gk_->send("irq"));
  const asn::Value irr = Decoded(Next("rx infoRequestResponse"));
  const asn::Value* id = irr.path("infoRequestResponse.endpointIdentifier");
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->str(), "ep1");
  // GRQ GCF RRQ RCF, then BRQ with BRJ, BCF, BRJ, BRJ, then IRQ IRR
  CheckWithTshark({"0", "1", "3", "4", "12", "14", "12", "13", "12", "14", "12", "14", "21", "22"});
}

// The RAS socket takes the first free port of its range and never one outside it.
TEST(GatekeeperRasPort, BindsInsideItsRangeOrNotAtAll) {
  H323EndPointHooks hooks;
  H323Gatekeeper::Options o;
  // Two neighbouring ports nobody holds now, below the kernel's ephemeral range.
  o.rasPortBase = static_cast<uint16_t>(testSupport::freeListenPorts(2));
  ASSERT_NE(o.rasPortBase, 0);
  o.rasPortMax = static_cast<uint16_t>(o.rasPortBase + 1);
  H323Gatekeeper first(hooks, o);
  ASSERT_TRUE(first.IsOpen());
  H323Gatekeeper second(hooks, o);
  ASSERT_TRUE(second.IsOpen());
  for (const H323Gatekeeper* g : {&first, &second}) {
    const uint16_t port = g->GetLocalRasAddress().port;
    EXPECT_TRUE(port >= o.rasPortBase && port <= o.rasPortMax) << port;
  }
  EXPECT_NE(first.GetLocalRasAddress().port, second.GetLocalRasAddress().port);
  // The range is full now.
  H323Gatekeeper third(hooks, o);
  EXPECT_FALSE(third.IsOpen());
}

namespace {
class GatekeeperAuth : public GatekeeperClient {
 protected:
  void SetUp() override {
    authUser_ = "gkuser";
    authPassword_ = "s3cret-pw";
    GatekeeperClient::SetUp();
  }
};
}  // namespace

// A gatekeeper that checks H.235 password hashes registers, admits, disengages and
// unregisters us: each of those requests carries a token it verifies against the
// password, and the password itself never goes on the wire. tshark reads the tokens.
TEST_F(GatekeeperAuth, RequestsCarryAPasswordHashTheGatekeeperVerifies) {
  Command("auth s3cret-pw");
  Register();
  EXPECT_EQ(Next("auth"), "auth registrationRequest ok gkuser");
  AdmissionCall call;
  call.bandwidthRequired = 1536000;
  call.callReference = 9;
  AdmissionResponse response;
  ASSERT_TRUE(client_->AdmissionRequest(call, response, false, true));
  EXPECT_EQ(Next("auth"), "auth admissionRequest ok gkuser");
  EXPECT_TRUE(client_->DisengageRequest(call));
  EXPECT_EQ(Next("auth"), "auth disengageRequest ok gkuser");
  EXPECT_TRUE(client_->UnregistrationRequest());
  EXPECT_EQ(Next("auth"), "auth unregistrationRequest ok gkuser");
  Next("tx unregistrationConfirm");
  for (const auto& d : datagrams_) {
    EXPECT_EQ(d.bytes.find("s3cret"), std::string::npos);
    EXPECT_EQ(d.bytes.find(std::string("s\0" "3\0c\0r", 7)), std::string::npos);
  }
  if (!h323test::HaveTshark()) return;
  CheckWithTshark({"0", "1", "3", "4", "9", "10", "15", "16", "6", "7"});
  testFolder folder;
  const std::string pcap = folder / "auth.pcap";
  ASSERT_TRUE(h323test::WritePcap(pcap, datagrams_, false));
  const std::string tokens = h323test::Tshark(
      pcap, "-d udp.port==" + std::to_string(gkAddress_.port) + ",h225 -T fields -e h225.cryptoEPPwdHash_element");
  // One line per datagram: the four requests carry a token, GRQ and the answers none.
  std::vector<std::string> withToken;
  std::istringstream lines(tokens);
  for (std::string l; std::getline(lines, l);)
    if (!l.empty()) withToken.push_back(l);
  EXPECT_EQ(withToken.size(), 4u) << tokens;
}

// A wrong password: the gatekeeper denies the registration and says why.
TEST_F(GatekeeperAuth, WrongPasswordIsDenied) {
  Command("auth another-pw");
  ASSERT_TRUE(client_->StartDiscovery(gkAddress_));
  EXPECT_FALSE(client_->RegistrationRequest());
  EXPECT_EQ(Next("auth"), "auth registrationRequest bad gkuser");
  EXPECT_EQ(client_->GetLastRejectReason(), "securityDenial");
  EXPECT_FALSE(client_->IsRegistered());
}
