// H.450: the envelope read back, received hold invokes reaching the hooks, and what we
// send checked by Erlang (the operation arguments) and tshark (the whole SETUP/FACILITY
// with its supplementary-service APDUs).
#include <gtest/gtest.h>

#include <string>

#include "erl_peer.h"
#include "h323/h225.h"
#include "h323/h450.h"
#include "pcap_tools.h"
#include "test_folder.h"

using namespace h323;

namespace {
struct HoldHooks : H323EndPointHooks {
  int holds = 0, resumes = 0;
  void OnRemoteCallHold() override { ++holds; }
  void OnRemoteCallResume() override { ++resumes; }
};
}  // namespace

TEST(H450Envelope, ApdusReadBack) {
  std::vector<RosApdu> apdus = {H4502CallTransferInitiate(1, "1234", "5678"), H450Invoke(2, remoteHold)};
  RosApdu result;
  result.kind = RosApdu::ReturnResult;
  result.invokeId = 3;
  RosApdu error;
  error.kind = RosApdu::ReturnError;
  error.invokeId = 4;
  error.opcode = 1008;
  RosApdu reject;
  reject.kind = RosApdu::Reject;
  reject.invokeId = 5;
  reject.rejectProblemKind = 1;
  reject.rejectProblem = 1;
  apdus.insert(apdus.end(), {result, error, reject});
  const std::string wire = EncodeH4501SupplementaryService(apdus, 2);
  std::vector<RosApdu> back;
  std::string err;
  ASSERT_TRUE(DecodeH4501SupplementaryService(wire, back, &err)) << err;
  ASSERT_EQ(back.size(), apdus.size());
  for (size_t i = 0; i < back.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(back[i].kind, apdus[i].kind);
    EXPECT_EQ(back[i].invokeId, apdus[i].invokeId);
    EXPECT_EQ(back[i].hasArgument, apdus[i].hasArgument);
    EXPECT_EQ(back[i].argument, apdus[i].argument);
  }
  EXPECT_EQ(back[0].opcode, callTransferInitiate);
  EXPECT_EQ(back[2].opcode, -1);
  EXPECT_EQ(back[3].opcode, 1008);
  EXPECT_EQ(back[4].rejectProblem, 1);
  asn::Value arg;
  ASSERT_TRUE(asn::Decode(asn::H4502_CTInitiateArg, back[0].argument, arg, &err)) << err;
  EXPECT_EQ(arg.find("callIdentity")->str(), "1234");
  // Cut envelopes fail cleanly.
  for (size_t n = 0; n < wire.size(); ++n) {
    std::vector<RosApdu> cut;
    EXPECT_FALSE(DecodeH4501SupplementaryService(wire.substr(0, n), cut)) << n;
  }
}

TEST(H450Envelope, HoldInvokesReachTheHooks) {
  HoldHooks hooks;
  H4504Handler handler(hooks);
  EXPECT_TRUE(handler.OnReceivedInvoke(H450Invoke(1, holdNotific)));
  EXPECT_EQ(hooks.holds, 0);  // a notification reaches no hook
  EXPECT_TRUE(handler.OnReceivedInvoke(H450Invoke(2, remoteHold)));
  EXPECT_TRUE(handler.OnReceivedInvoke(H450Invoke(3, remoteRetrieve)));
  EXPECT_FALSE(handler.OnReceivedInvoke(H450Invoke(4, callTransferInitiate)));
  EXPECT_EQ(hooks.holds, 1);
  EXPECT_EQ(hooks.resumes, 1);
}

TEST(H450Interop, ErlangAndTsharkReadOurSupplementaryServices) {
  if (!h323test::HaveErlang()) GTEST_SKIP() << "Erlang is not installed";
  h323test::ChildProcess peer({h323test::ErlPath(), "-noshell", "-pa", h323test::ErlDir(), "-run", "per_peer", "main"},
                              h323test::ErlDir());
  const RosApdu initiate = H4502CallTransferInitiate(1, "1234", "5678");
  const RosApdu setupInvoke = H4502CallTransferSetup(2, "1234");
  EXPECT_EQ(peer.ask("rt H4502 CTInitiateArg " + h323test::Hex(initiate.argument)), "ok " + h323test::Hex(initiate.argument));
  EXPECT_EQ(peer.ask("rt H4502 CTSetupArg " + h323test::Hex(setupInvoke.argument)),
            "ok " + h323test::Hex(setupInvoke.argument));
  if (!h323test::HaveTshark()) return;
  // SETUP to the transfer target with callTransferSetup; FACILITY with remoteHold, then remoteRetrieve.
  H323SignalPDU setup;
  H323SignalPDU::SetupParams p;
  p.callIdentifier = std::string(16, '\x01');
  p.sourceAliases = {"confclient"};
  setup.BuildSetup(p);
  setup.uu.field("h323-uu-pdu").field("h4501SupplementaryService").append().setOctets(
      EncodeH4501SupplementaryService({setupInvoke}));
  H323SignalPDU hold;
  hold.BuildFacility(1, false, std::string(16, '\x01'));
  hold.uu.field("h323-uu-pdu").field("h4501SupplementaryService").append().setOctets(
      EncodeH4501SupplementaryService({H450Invoke(3, remoteHold)}, 0));
  H323SignalPDU retrieve;
  retrieve.BuildFacility(1, false, std::string(16, '\x01'));
  retrieve.uu.field("h323-uu-pdu").field("h4501SupplementaryService").append().setOctets(
      EncodeH4501SupplementaryService({H450Invoke(4, remoteRetrieve)}));
  testFolder folder;
  const std::string pcap = folder / "h450.pcap";
  ASSERT_TRUE(h323test::WritePcap(
      pcap, {{40000, 1720, setup.Frame()}, {40000, 1720, hold.Frame()}, {40000, 1720, retrieve.Frame()}}, true));
  EXPECT_EQ(h323test::Tshark(pcap, "-T fields -E separator=, -e h450.ros.invokeId -e h450.ros.local -e h450.2.callIdentity"),
            "2,10,1234\n3,103,\n4,104,\n");
  EXPECT_EQ(h323test::Tshark(pcap, "-Y '_ws.malformed || _ws.expert.severity >= warning'"), "");
}
