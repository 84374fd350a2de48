// Q.931 framing and H.225.0 signalling messages: building, reading, the checks of a
// received message, end reasons and their release codes.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "h323/h225.h"

using namespace h323;

namespace {

const std::string kCallId(16, '\x42');
const std::string kConfId(16, '\x24');

H323SignalPDU RoundTrip(H323SignalPDU& pdu) {
  std::string wire, err;
  EXPECT_TRUE(pdu.Encode(wire, &err)) << err;
  H323SignalPDU back;
  EXPECT_TRUE(back.Decode(wire, &err)) << err;
  return back;
}

}  // namespace

TEST(H225Signal, EveryBuiltMessageReadsBackAndPassesTheChecks) {
  struct Case {
    const char* body;
    Q931::MsgTypes type;
    bool fromDestination;
    std::function<void(H323SignalPDU&)> build;
  };
  const Case cases[] = {
      {"setup", Q931::SetupMsg, false,
       [](H323SignalPDU& p) {
         H323SignalPDU::SetupParams s;
         s.callReference = 0x1234;
         s.conferenceID = kConfId;
         s.callIdentifier = kCallId;
         s.sourceAliases = {"confclient", "1001"};
         s.destinationAliases = {"1234"};
         s.haveDestCallSignalAddress = true;
         s.destCallSignalAddress = {{127, 0, 0, 1}, 1720};
         s.displayName = "confclient";
         p.BuildSetup(s);
       }},
      {"callProceeding", Q931::CallProceedingMsg, true, [](H323SignalPDU& p) { p.BuildCallProceeding(0x1234, kCallId); }},
      {"alerting", Q931::AlertingMsg, true, [](H323SignalPDU& p) { p.BuildAlerting(0x1234, kCallId); }},
      {"connect", Q931::ConnectMsg, true, [](H323SignalPDU& p) { p.BuildConnect(0x1234, kConfId, kCallId); }},
      {"releaseComplete", Q931::ReleaseCompleteMsg, true,
       [](H323SignalPDU& p) { p.BuildReleaseComplete(0x1234, true, EndedByRefusal, kCallId); }},
      {"information", Q931::InformationMsg, false,
       [](H323SignalPDU& p) { p.BuildInformation(0x1234, false, kCallId, "TYPE=H225;SIGIP=10.0.0.1;"); }},
      {"status", Q931::StatusMsg, true,
       [](H323SignalPDU& p) { p.BuildStatus(0x1234, true, 10, Q931::NormalCallClearing, kCallId); }},
      {"facility", Q931::FacilityMsg, false, [](H323SignalPDU& p) { p.BuildFacility(0x1234, false, kCallId); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    H323SignalPDU pdu;
    c.build(pdu);
    H323SignalPDU back = RoundTrip(pdu);
    EXPECT_EQ(back.q931pdu.GetMessageType(), c.type);
    EXPECT_EQ(back.q931pdu.GetCallReference(), 0x1234u);
    EXPECT_EQ(back.q931pdu.IsFromDestination(), c.fromDestination);
    EXPECT_EQ(back.bodyName(), c.body);
    EXPECT_EQ(back.uu, pdu.uu);
    ASSERT_NE(back.bodyIf(c.body), nullptr);
    const asn::Value* id = back.bodyIf(c.body)->path("callIdentifier.guid");
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->octets(), kCallId);
    EXPECT_EQ(CheckReceivedSignal(back), NumCallEndReasons);
  }
}

TEST(H225Signal, SetupCarriesAliasesAddressesAndTunnelledControl) {
  H323SignalPDU::SetupParams s;
  s.callIdentifier = kCallId;
  s.sourceAliases = {"confclient", "1001"};
  s.destinationAliases = {"1234", "bob@example.org"};
  s.haveSourceCallSignalAddress = true;
  s.sourceCallSignalAddress = {{192, 168, 1, 10}, 1720};
  s.h245Control = {std::string("\x01\x02", 2)};
  s.fastStart = {std::string("\x03", 1)};
  s.calledNumber = "1234";
  H323SignalPDU pdu;
  pdu.BuildSetup(s);
  H323SignalPDU back = RoundTrip(pdu);
  const asn::Value& setup = *back.bodyIf("setup");
  ASSERT_EQ(setup.find("sourceAddress")->size(), 2u);
  EXPECT_EQ(setup.find("sourceAddress")->at(0).choiceName(), "h323-ID");
  EXPECT_EQ(setup.find("sourceAddress")->at(1).choiceName(), "dialledDigits");
  EXPECT_EQ(setup.find("destinationAddress")->at(1).choiceName(), "url-ID");
  EXPECT_EQ(H323GetAliasAddressString(setup.find("destinationAddress")->at(1)), "bob@example.org");
  IpPort src;
  ASSERT_TRUE(ReadTransportAddress(*setup.find("sourceCallSignalAddress"), src));
  EXPECT_EQ(src, s.sourceCallSignalAddress);
  EXPECT_TRUE(back.uu.path("h323-uu-pdu.h245Tunnelling")->asBool());
  EXPECT_EQ(back.uu.path("h323-uu-pdu.h245Control")->at(0).octets(), s.h245Control[0]);
  EXPECT_EQ(setup.find("fastStart")->at(0).octets(), s.fastStart[0]);
  EXPECT_EQ(back.q931pdu.GetCalledPartyNumber(), "1234");
}

TEST(H225Signal, ReceivedMessageChecksGiveTheirEndReasons) {
  auto setup = [] {
    H323SignalPDU p;
    H323SignalPDU::SetupParams s;
    s.callIdentifier = kCallId;
    p.BuildSetup(s);
    std::string wire;
    p.Encode(wire);
    return wire;
  };
  struct Case {
    const char* what;
    std::function<std::string()> wire;
    CallEndReason expected;
  };
  const Case cases[] = {
      {"setup without bearer capability",
       [&] {
         Q931 q;
         q.Decode(setup());
         q.RemoveIE(Q931::BearerCapabilityIE);
         return q.Encode();
       },
       EndedByMissingInformationElement},
      {"connect without user-user element", [] { return Q931(Q931::ConnectMsg, 1, true).Encode(); },
       EndedByMissingInformationElement},
      {"user-user of another protocol",
       [&] {
         Q931 q;
         q.Decode(setup());
         uint8_t pd = 0;
         std::string info;
         q.GetUserUser(pd, info);
         q.SetUserUser(info, 4);
         return q.Encode();
       },
       EndedByInvalidSignalMessage},
      {"setup whose body is a connect",
       [] {
         H323SignalPDU p;
         p.BuildConnect(1, kConfId, kCallId);
         std::string wire;
         p.Encode(wire);
         Q931 q;
         q.Decode(wire);
         Q931 s(Q931::SetupMsg, 1, false);
         s.SetBearerCapabilities();
         uint8_t pd = 0;
         std::string info;
         q.GetUserUser(pd, info);
         s.SetUserUser(info);
         return s.Encode();
       },
       EndedByInvalidSignalMessage},
      {"user-user that is not H.225.0",
       [] {
         Q931 s(Q931::AlertingMsg, 1, true);
         s.SetUserUser(std::string("\xff\xff\xff", 3));
         return s.Encode();
       },
       EndedByInvalidSignalMessage},
      {"status needs no user-user element", [] { return Q931(Q931::StatusMsg, 1, true).Encode(); },
       NumCallEndReasons},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    H323SignalPDU pdu;
    std::string err;
    ASSERT_TRUE(pdu.Decode(c.wire(), &err)) << err;
    EXPECT_EQ(CheckReceivedSignal(pdu), c.expected);
  }
}

TEST(Q931Codec, MalformedMessagesFailCleanly) {
  struct Case {
    const char* what;
    std::string wire;
  };
  const Case cases[] = {
      {"too short", std::string("\x08\x02", 2)},
      {"not Q.931", std::string("\x09\x02\x00\x01\x05", 5)},
      {"call reference of five octets", std::string("\x08\x05\x00\x01\x05", 5)},
      {"element longer than the message", std::string("\x08\x02\x00\x01\x05\x28\x0a" "abc", 10)},
      {"user-user length cut short", std::string("\x08\x02\x00\x01\x05\x7e\x00", 7)},
      {"user-user longer than the message", std::string("\x08\x02\x00\x01\x05\x7e\x01\x00\x05", 9)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Q931 q;
    std::string err;
    EXPECT_FALSE(q.Decode(c.wire, &err));
    EXPECT_FALSE(err.empty());
  }
}

TEST(Q931Codec, CauseAndCallStateReadBack) {
  Q931 q(Q931::StatusMsg, 7, true);
  q.SetCause(Q931::RecoveryOnTimerExpiry);
  q.SetCallState(9);
  Q931 back;
  ASSERT_TRUE(back.Decode(q.Encode()));
  EXPECT_EQ(back.GetCause(), Q931::RecoveryOnTimerExpiry);
  EXPECT_EQ(back.GetCallState(), 9);
  EXPECT_TRUE(back.IsFromDestination());
}

TEST(Tpkt, SplitsAStreamAndSeesKeepAlives) {
  const std::string one = TpktFrame("abc");
  const std::string keep(kKeepAliveTpkt, 4);
  const std::string stream = one + keep + TpktFrame(std::string(300, 'x'));
  TpktReader r;
  std::string packet;
  std::vector<TpktReader::Result> seen;
  std::vector<std::string> packets;
  // Fed a few octets at a time, as TCP may deliver them.
  for (size_t i = 0; i < stream.size(); i += 7) {
    r.Feed(stream.substr(i, 7));
    for (;;) {
      const auto res = r.Next(packet);
      if (res == TpktReader::Result::NeedMore) break;
      seen.push_back(res);
      packets.push_back(packet);
    }
  }
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], TpktReader::Result::Packet);
  EXPECT_EQ(packets[0], "abc");
  EXPECT_EQ(seen[1], TpktReader::Result::KeepAlive);
  EXPECT_EQ(seen[2], TpktReader::Result::Packet);
  EXPECT_EQ(packets[2].size(), 300u);

  TpktReader bad;
  bad.Feed(std::string("\x04\x00\x00\x08xxxx", 8));
  EXPECT_EQ(bad.Next(packet), TpktReader::Result::Error);
  TpktReader shortLen;
  shortLen.Feed(std::string("\x03\x00\x00\x02", 4));
  EXPECT_EQ(shortLen.Next(packet), TpktReader::Result::Error);
}

TEST(CallEndReasons, TextsAndReleaseCodes) {
  EXPECT_STREQ(H323ConnectionGetCallEndReasonDescribe(EndedByLocalUser), "H323_Call_End_By_Local_User");
  EXPECT_STREQ(H323ConnectionGetCallEndReasonDescribe(EndedByNoFeatureSupport), "H323_Call_End_By_No_Feature_Support");
  EXPECT_STREQ(H323ConnectionGetCallEndReasonDescribe(EndedByMissingInformationElement), "H323_Call_End_Unknown_Reason");
  EXPECT_STREQ(H323ConnectionGetCallEndReasonDescribe(static_cast<CallEndReason>(-1)), "H323_Call_End_Unknown_Reason");
  struct Case {
    CallEndReason reason;
    int cause;
    const char* h225;
  };
  const Case cases[] = {
      {EndedByMissingInformationElement, 96, nullptr}, {EndedByCallStateMismatch, 101, nullptr},
      {EndedByInvalidSignalMessage, 100, nullptr},     {EndedByTimerExpiry, 102, nullptr},
      {EndedBySecurityError, -1, "securityError"},     {NumCallEndReasons, 0, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.reason);
    const ReleaseCode code = H323TranslateFromCallEndReason(c.reason);
    EXPECT_EQ(code.q931Cause, c.cause);
    EXPECT_STREQ(code.h225Reason ? code.h225Reason : "", c.h225 ? c.h225 : "");
  }
  // A RELEASE COMPLETE for the security error carries the H.225.0 reason, not a cause.
  H323SignalPDU rc;
  rc.BuildReleaseComplete(5, false, EndedBySecurityError, kCallId);
  H323SignalPDU back = RoundTrip(rc);
  EXPECT_FALSE(back.q931pdu.HasIE(Q931::CauseIE));
  const asn::Value* reason = back.uu.path("h323-uu-pdu.h323-message-body.releaseComplete.reason");
  ASSERT_NE(reason, nullptr);
  EXPECT_EQ(reason->choiceName(), "securityError");
  EXPECT_EQ(H323TranslateToCallEndReason(-1, "securityError"), EndedBySecurityError);
  EXPECT_EQ(H323TranslateToCallEndReason(102, ""), EndedByTimerExpiry);
}

TEST(H225Alias, TypeFollowsPrefixAndCharacters) {
  struct Case {
    const char* name;
    bool tokenAlias;
    int authUseH323Id;
    const char* type;
    const char* text;
  };
  const Case cases[] = {
      {"1234#", false, 1, "dialledDigits", "1234#"},  {"1234#", true, 1, "h323-ID", "1234#"},
      {"1234#", true, 0, "dialledDigits", "1234#"},   {"e164:5678", false, 1, "dialledDigits", "5678"},
      {"h323:bob", false, 1, "h323-ID", "bob"},        {"url:h323:x@y", false, 1, "url-ID", "h323:x@y"},
      {"email:a@b.c", false, 1, "email-ID", "a@b.c"},  {"bob@example.org", false, 1, "url-ID", "bob@example.org"},
      {"Bob", false, 1, "h323-ID", "Bob"},             {"", false, 1, "h323-ID", ""},
      {"E164:5678", false, 1, "h323-ID", "E164:5678"},  // the prefixes are case-sensitive
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asn::Value alias(asn::H225_AliasAddress);
    H323SetAliasAddress(c.name, alias, -1, c.tokenAlias, c.authUseH323Id);
    EXPECT_EQ(alias.choiceName(), c.type);
    EXPECT_EQ(H323GetAliasAddressString(alias), c.text);
  }
  asn::Value ip(asn::H225_AliasAddress);
  H323SetAliasAddress("ip:10.1.2.3:1721", ip);
  IpPort a;
  ASSERT_TRUE(ReadTransportAddress(ip.alt(), a));
  EXPECT_EQ(a, (IpPort{{10, 1, 2, 3}, 1721}));
}
