// H.225.0 call signalling against independent decoders: the SETUP that Erlang's
// aligned-PER codec builds (cs_peer.erl) reads here and encodes back to the same
// octets; what we build is re-encoded identically by Erlang and dissected by tshark
// with the field values we put in, and no malformed packet or expert warning.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "erl_peer.h"
#include "h323/h225.h"
#include "pcap_tools.h"
#include "test_folder.h"

using namespace h323;

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

// Runs an Erlang peer function to its end; its output.
std::string RunErl(const std::string& module, const std::string& fun, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", module, fun};
  argv.insert(argv.end(), args.begin(), args.end());
  argv.insert(argv.end(), {"-s", "init", "stop"});
  h323test::ChildProcess p(argv, h323test::ErlDir());
  std::string out, line;
  while (p.readLine(line)) out += line + "\n";
  return out;
}

const std::string kCallId(16, '\x11');
// cs_peer.erl writes its identifiers as 128-bit integers: <<16#11:128>>.
const std::string kErlangCallId = std::string(15, '\0') + '\x11';
const std::string kConfId(16, '\x22');

H323SignalPDU OurSetup() {
  H323SignalPDU::SetupParams s;
  s.callReference = 1;
  s.conferenceID = kConfId;
  s.callIdentifier = kCallId;
  s.sourceAliases = {"confclient"};
  s.destinationAliases = {"1234"};
  s.haveDestCallSignalAddress = true;
  s.destCallSignalAddress = {{127, 0, 0, 1}, 1720};
  s.displayName = "confclient";
  H323SignalPDU pdu;
  pdu.BuildSetup(s);
  return pdu;
}

class SignallingInterop : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
    ASSERT_FALSE(folder_.path().empty());
  }
  testFolder folder_;
};

}  // namespace

TEST_F(SignallingInterop, ErlangSetupReadsAndEncodesBackToTheSameOctets) {
  const std::string file = folder_ / "setup.bin";
  RunErl("cs_peer", "setup", {file});
  const std::string wire = ReadFile(file);
  ASSERT_GT(wire.size(), 20u);
  TpktReader r;
  r.Feed(wire);
  std::string q931;
  ASSERT_EQ(r.Next(q931), TpktReader::Result::Packet);
  H323SignalPDU pdu;
  std::string err;
  ASSERT_TRUE(pdu.Decode(q931, &err)) << err;
  EXPECT_EQ(CheckReceivedSignal(pdu), NumCallEndReasons);
  EXPECT_EQ(pdu.q931pdu.GetMessageType(), Q931::SetupMsg);
  EXPECT_EQ(pdu.q931pdu.GetDisplayName(), "confclient");
  const asn::Value& setup = *pdu.bodyIf("setup");
  EXPECT_EQ(H323GetAliasAddressString(setup.find("sourceAddress")->at(0)), "confclient");
  EXPECT_EQ(H323GetAliasAddressString(setup.find("destinationAddress")->at(0)), "1234");
  EXPECT_EQ(setup.path("callIdentifier.guid")->octets(), kErlangCallId);
  EXPECT_TRUE(pdu.uu.path("h323-uu-pdu.h245Tunnelling")->asBool());
  // The tunnelled H.245: a master/slave determination and a capability set.
  const asn::Value* control = pdu.uu.path("h323-uu-pdu.h245Control");
  ASSERT_NE(control, nullptr);
  ASSERT_EQ(control->size(), 2u);
  asn::Value msd, tcs;
  ASSERT_TRUE(asn::Decode(asn::H245_MultimediaSystemControlMessage, control->at(0).octets(), msd, &err)) << err;
  ASSERT_TRUE(asn::Decode(asn::H245_MultimediaSystemControlMessage, control->at(1).octets(), tcs, &err)) << err;
  EXPECT_EQ(msd.path("request.masterSlaveDetermination.statusDeterminationNumber")->asInt(), 12345);
  EXPECT_EQ(tcs.path("request.terminalCapabilitySet.capabilityTable")->size(), 2u);
  // Whole message back, octet for octet.
  std::string again;
  ASSERT_TRUE(pdu.Encode(again, &err)) << err;
  EXPECT_EQ(h323test::Hex(TpktFrame(again)), h323test::Hex(wire));
}

TEST_F(SignallingInterop, ErlangEncodesOurUserInformationToTheSameOctets) {
  h323test::ChildProcess peer({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "per_peer", "main"},
                              h323test::ErlDir());
  std::vector<H323SignalPDU> pdus(6);
  pdus[0] = OurSetup();
  pdus[1].BuildCallProceeding(1, kCallId);
  pdus[2].BuildAlerting(1, kCallId);
  pdus[3].BuildConnect(1, kConfId, kCallId);
  pdus[4].BuildInformation(1, false, kCallId, "TYPE=H225;SIGIP=127.0.0.1;SIGPORT=1720;PEERIP=127.0.0.1;PEERPORT=40000;");
  pdus[5].BuildReleaseComplete(1, true, EndedByTimerExpiry, kCallId);
  for (auto& pdu : pdus) {
    SCOPED_TRACE(std::string(pdu.bodyName()));
    std::string uu, err;
    ASSERT_TRUE(asn::Encode(pdu.uu, uu, &err)) << err;
    EXPECT_EQ(peer.ask("rt H225 H323-UserInformation " + h323test::Hex(uu)), "ok " + h323test::Hex(uu));
  }
}

TEST_F(SignallingInterop, TsharkDissectsOurCallSignalling) {
  if (!h323test::HaveTshark()) GTEST_SKIP() << "tshark is not installed";
  H323SignalPDU setup = OurSetup();
  setup.SetH245Tunnelling(true);
  H323SignalPDU connect;
  connect.BuildConnect(1, kConfId, kCallId);
  H323SignalPDU release;
  release.BuildReleaseComplete(1, true, EndedByTimerExpiry, kCallId);
  const std::string pcap = folder_ / "cs.pcap";
  ASSERT_TRUE(h323test::WritePcap(pcap,
                                  {{40000, 1720, setup.Frame()},
                                   {1720, 40000, connect.Frame()},
                                   {1720, 40000, std::string(kKeepAliveTpkt, 4)},
                                   {1720, 40000, release.Frame()}},
                                  true));
  const std::string fields = h323test::Tshark(
      pcap, "-T fields -E separator=, -e q931.message_type -e h225.h323_message_body -e h225.h245Tunnelling "
            "-e h225.h323_ID -e h225.dialledDigits -e q931.cause_value -e _ws.malformed -e _ws.expert.message");
  EXPECT_NE(fields.find("0x05,0,1,confclient,1234"), std::string::npos) << fields;  // setup
  EXPECT_NE(fields.find("0x07,2"), std::string::npos) << fields;                    // connect
  EXPECT_NE(fields.find("0x5a,5"), std::string::npos) << fields;                    // release complete
  EXPECT_NE(fields.find(",102"), std::string::npos) << fields;                      // cause 102
  const std::string bad = h323test::Tshark(pcap, "-Y '_ws.malformed || _ws.expert.severity >= warning'");
  EXPECT_EQ(bad, "") << bad;
}
