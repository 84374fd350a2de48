// Every H.245 message we build: Erlang's aligned-PER codec decodes it and encodes the same
// octets again, and tshark's H.245 dissector reads it without a malformed packet or an
// expert warning, naming the message we meant.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "erl_peer.h"
#include "h263_pdus.h"
#include "h323/h235.h"
#include "h323/h245.h"
#include "h323/h460.h"
#include "pcap_tools.h"
#include "test_folder.h"

using namespace h323;

TEST(H245Interop, ErlangAndTsharkReadEveryMessageWeBuild) {
  if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
  const uint8_t ip[4] = {127, 0, 0, 1};
  const std::vector<CapabilityEntry> caps = {{CapabilityEntry::AudioG711Ulaw}, {CapabilityEntry::AudioG711Alaw},
                                             {CapabilityEntry::AudioG722},     {CapabilityEntry::VideoH264, 1024000},
                                             {CapabilityEntry::ExtendedVideoH264, 1024000},
                                             {CapabilityEntry::H239Control},   {CapabilityEntry::Nack}};
  struct Case {
    const char* tsharkName;  // the message as tshark's info column names it
    Value msg;
  };
  const std::vector<Case> cases = {
      {"masterSlaveDetermination", BuildMasterSlaveDetermination(50, 12345)},
      {"masterSlaveDeterminationAck", BuildMasterSlaveDeterminationAck(true)},
      {"terminalCapabilitySet", BuildTerminalCapabilitySet(1, caps)},
      {"terminalCapabilitySetAck", BuildTerminalCapabilitySetAck(1)},
      {"terminalCapabilitySetReject", BuildTerminalCapabilitySetReject(2)},
      {"openLogicalChannel", BuildOpenLogicalChannel(101, caps[0], 1, ip, 5001)},
      {"openLogicalChannel", BuildOpenLogicalChannel(102, caps[3], 2, ip, 5003, 936000)},
      {"openLogicalChannelAck", BuildOpenLogicalChannelAck(101, 1, ip, 6000)},
      {"closeLogicalChannel", BuildCloseLogicalChannel(101)},
      {"roundTripDelayRequest", BuildRoundTripDelayRequest(3)},
      {"roundTripDelayResponse", BuildRoundTripDelayResponse(3)},
      {"flowControlIndication", BuildFlowControlIndication(102, 5120)},
      {"miscellaneousIndication", BuildMiscellaneousIndication(102, true)},
      {"miscellaneousCommand", BuildVideoFastUpdate(102)},
      {"conferenceIndication", BuildTerminalNumberAssign(1, 2)},
      {"conferenceIndication", BuildTerminalJoinedConference(1, 3)},
      {"endSessionCommand", BuildEndSessionCommand()},
      {"masterSlaveDeterminationRelease", BuildMasterSlaveDeterminationRelease()},
      {"terminalCapabilitySetRelease", BuildTerminalCapabilitySetRelease()},
      {"genericRequest", BuildH239Message(H239Message::presentationTokenRequest, 103, 0x0102)},
      {"genericResponse", BuildH239Message(H239Message::presentationTokenResponse, 103, 0x0102)},
      {"genericCommand", BuildH239Message(H239Message::presentationTokenRelease, 103, 0x0102)},
      {"genericIndication", BuildH239Message(H239Message::presentationTokenIndicateOwner, 103, 0x0102)},
  };
  h323test::ChildProcess peer({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "per_peer", "main"},
                              h323test::ErlDir());
  std::vector<h323test::Segment> segments;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tsharkName);
    std::string wire, err;
    ASSERT_TRUE(asn::Encode(c.msg, wire, &err)) << err;
    EXPECT_EQ(peer.ask("rt H245 MultimediaSystemControlMessage " + h323test::Hex(wire)), "ok " + h323test::Hex(wire));
    segments.push_back({40000, 50300, std::string("\x03\x00", 2) + char((wire.size() + 4) >> 8) +
                                          char((wire.size() + 4) & 0xff) + wire});
  }
  if (!h323test::HaveTshark()) return;
  testFolder folder;
  const std::string pcap = folder / "h245.pcap";
  ASSERT_TRUE(h323test::WritePcap(pcap, segments, true));
  const std::string as = "-d tcp.port==50300,h245 ";
  const std::string names = h323test::Tshark(pcap, as + "-T fields -e _ws.col.Info");
  size_t pos = 0;
  for (const Case& c : cases) {
    const size_t at = names.find(c.tsharkName, pos);
    EXPECT_NE(at, std::string::npos) << c.tsharkName << " in\n" << names;
    if (at != std::string::npos) pos = names.find('\n', at);
  }
  EXPECT_EQ(h323test::Tshark(pcap, as + "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
  // H.239 and the NACK capability as tshark reads them.
  const std::string detail = h323test::Tshark(pcap, as + "-V");
  EXPECT_NE(detail.find("presentationTokenRequest"), std::string::npos);
  EXPECT_NE(detail.find("manufacturerCode: 3333"), std::string::npos);
}

// H.263 main video and content, in a capability set and in an open request: Erlang reads
// the picture sizes and the rate where H.245 puts them and encodes the same octets.
TEST(H245Interop, ErlangReadsOurH263Capabilities) {
  if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
  const auto main = h323test::H263Of("H.263-720", {0, 1, 1, 1}, 984000, false);
  const auto content = h323test::H263Of("H.263-720-H239", {3, 0, 2, 0}, 327600, true);
  // The H263VideoCapability record as Erlang prints it: sqcif, qcif, cif, 4cif, 16cif MPI,
  // maxBitRate, then the five required booleans.
  const struct {
    const char* what;
    Value msg;
    std::vector<std::string> records;
  } cases[] = {
      {"capability set",
       h323test::CapabilitySetOf({main.get(), content.get()}),
       {"{'H263VideoCapability',asn1_NOVALUE,1,1,1,asn1_NOVALUE,9840,false,false,false,false,false,",
        "{'H263VideoCapability',3,asn1_NOVALUE,2,asn1_NOVALUE,asn1_NOVALUE,3276,false,false,false,false,false,"}},
      {"open request",
       h323test::OpenRequestOf(*main),
       {"{'H263VideoCapability',asn1_NOVALUE,1,1,1,asn1_NOVALUE,9840,false,false,false,false,false,"}},
  };
  h323test::ChildProcess peer({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "per_peer", "main"},
                              h323test::ErlDir());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string wire, err;
    ASSERT_TRUE(asn::Encode(c.msg, wire, &err)) << err;
    EXPECT_EQ(peer.ask("rt H245 MultimediaSystemControlMessage " + h323test::Hex(wire)), "ok " + h323test::Hex(wire));
    const std::string shown = peer.ask("show H245 MultimediaSystemControlMessage " + h323test::Hex(wire));
    for (const std::string& r : c.records) EXPECT_NE(shown.find(r), std::string::npos) << r << " in\n" << shown;
  }
}

TEST(H235Interop, ErlangReadsOurTokensAndKeyMaterial) {
  if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
  h323test::ChildProcess peer({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "per_peer", "main"},
                              h323test::ErlDir());
  H235DiffieHellman a, b;
  ASSERT_TRUE(a.OnReceivedClearToken(b.BuildClearToken()));
  asn::Value wrapped;
  ASSERT_TRUE(a.WrapSessionKey(H235NewSessionKey(), wrapped));
  const struct {
    const char* type;
    asn::Value value;
  } cases[] = {{"H225 CryptoH323Token", H235CreatePwdHashToken("confclient", "secret", 1700000000)},
               {"H235 ClearToken", a.BuildClearToken()},
               {"H235 V3KeySyncMaterial", wrapped}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::string wire, err;
    ASSERT_TRUE(asn::Encode(c.value, wire, &err)) << err;
    EXPECT_EQ(peer.ask(std::string("rt ") + c.type + " " + h323test::Hex(wire)), "ok " + h323test::Hex(wire));
  }
}

TEST(H460Interop, ErlangAndTsharkReadTraversalMessages) {
  if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
  h323test::ChildProcess peer({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "per_peer", "main"},
                              h323test::ErlDir());
  TraversalParameters p;
  p.haveMultiplex = true;
  p.mediaPort = 2776;
  p.multiplexID = 42;
  p.haveKeepAlive = true;
  p.keepAlivePayloadType = 127;
  p.keepAliveInterval = 19;
  asn::Value ras(asn::H225_RasMessage);
  asn::Value& sci = ras.select("serviceControlIndication");
  sci.field("requestSeqNum").setInt(9);
  sci.field("serviceControl");
  sci.field("genericData").append() = BuildIncomingCallIndicationData({{198, 51, 100, 1}, 1720}, std::string(16, 'x'));
  const struct {
    const char* type;
    asn::Value value;
  } cases[] = {{"H46019 TraversalParameters", BuildTraversalParameters(p)}, {"H225 RasMessage", ras}};
  std::string sciWire;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    std::string wire, err;
    ASSERT_TRUE(asn::Encode(c.value, wire, &err)) << err;
    EXPECT_EQ(peer.ask(std::string("rt ") + c.type + " " + h323test::Hex(wire)), "ok " + h323test::Hex(wire));
    sciWire = wire;
  }
  if (!h323test::HaveTshark()) return;
  testFolder folder;
  const std::string pcap = folder / "sci.pcap";
  ASSERT_TRUE(h323test::WritePcap(pcap, {{1719, 40000, sciWire}}, false));
  EXPECT_EQ(h323test::Tshark(pcap, "-T fields -e h225.RasMessage -e h225.standard"), "30\t18,1\n");
  EXPECT_EQ(h323test::Tshark(pcap, "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
}
