// H.245: the negotiators and the capability rules of the call layer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "h323/h245.h"

using namespace h323;

TEST(H245Rules, MasterSlaveDetermination) {
  struct Case {
    unsigned ourType;
    uint32_t ourNumber;
    unsigned theirType;
    uint32_t theirNumber;
    MsdResult expected;
  };
  const Case cases[] = {
      {50, 100, 60, 5, MsdResult::Slave},           // the larger terminal type is master
      {60, 100, 50, 5, MsdResult::Master},
      {50, 100, 50, 200, MsdResult::Slave},         // (200 - 100) mod 2^24 below 2^23
      {50, 200, 50, 100, MsdResult::Master},
      {50, 0xfffff0, 50, 0x10, MsdResult::Slave},   // difference taken modulo 2^24
      {50, 7, 50, 7, MsdResult::Indeterminate},
      {50, 0, 50, 0x800000, MsdResult::Indeterminate},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ourNumber) + " vs " + std::to_string(c.theirNumber));
    EXPECT_EQ(DetermineMasterSlave(c.ourType, c.ourNumber, c.theirType, c.theirNumber), c.expected);
  }
}

TEST(H245Rules, SessionIdsOfContentAndFarEndCameraControl) {
  EXPECT_EQ(SessionIdCheck(2, "H.239-Video"), 32u);
  EXPECT_EQ(SessionIdCheck(2, "H.264-1080BP-H239"), 2u);  // "H239" without the dot is no content name
  EXPECT_EQ(SessionIdCheck(5, "H.239 Control"), 32u);
  EXPECT_EQ(SessionIdCheck(0, "H.224"), 3u);
  EXPECT_EQ(SessionIdCheck(1, "G.711-uLaw-64k"), 1u);
  EXPECT_EQ(SessionIdCheck(2, "H.264-720"), 2u);
}

TEST(H245Rules, OutgoingVideoBitRate) {
  struct Case {
    const char* what;
    unsigned call, audio, peer, local, expected;
  };
  const Case cases[] = {
      {"peer limit below the budget", 2000000, 64000, 1500000, 0, 1500000},
      {"budget below the peer limit", 1000000, 64000, 1500000, 0, 936000},
      {"no audio channel", 1000000, 0, 1500000, 0, 1000000},
      {"audio above the call rate: no wrap to 4 Gbit/s", 32000, 64000, 1500000, 0, 0},
      {"peer announced no limit (0): not 0 bit/s", 1000000, 64000, 0, 0, 936000},
      {"peer asks more than our maximum", 4000000, 64000, 4000000, 2048000, 2048000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(OutgoingVideoBitRate(c.call, c.audio, c.peer, c.local), c.expected);
  }
}

namespace {
Value TcsWithNackData(std::string data) {
  Value m = BuildTerminalCapabilitySet(1, {{CapabilityEntry::AudioG711Ulaw}, {CapabilityEntry::Nack}});
  Value& tcs = m.alt().alt();
  tcs.field("capabilityTable")
      .at(1)
      .field("capability")
      .alt()
      .field("capabilityIdentifier")
      .alt()
      .field("data")
      .setOctets(std::move(data));
  return tcs;
}
}  // namespace

TEST(H245Rules, NackCapabilityIsRecognisedOnlyInItsExactForm) {
  EXPECT_TRUE(TcsHasNack(TcsWithNackData(std::string(1, '\x01'))));
  EXPECT_FALSE(TcsHasNack(TcsWithNackData(std::string("\x01\x01", 2))));
  EXPECT_FALSE(TcsHasNack(TcsWithNackData(std::string(1, '\x02'))));
  const Value plain = BuildTerminalCapabilitySet(1, {{CapabilityEntry::AudioG711Ulaw}}).alt().alt();
  EXPECT_FALSE(TcsHasNack(plain));
}

TEST(H245Negotiators, CapabilitySetIsAcknowledgedThenHandedOnOrRefusedWithFailure) {
  std::vector<std::string> events;
  bool accept = true;
  H245NegTerminalCapabilitySet neg(
      [&](const Value& msc) {
        events.push_back(std::string(msc.alt().choiceName()));
        return true;
      },
      [&](const Value&) { return accept; }, [&](const Value&) { events.push_back("OnRecvTcsNegotiation"); });
  const Value tcs1 = TcsWithNackData(std::string(1, '\x01'));
  EXPECT_TRUE(neg.HandleIncoming(tcs1));
  EXPECT_TRUE(neg.remoteNack());
  EXPECT_EQ(events, (std::vector<std::string>{"terminalCapabilitySetAck", "OnRecvTcsNegotiation"}));
  // A repeat of the same sequence number is not answered again.
  EXPECT_TRUE(neg.HandleIncoming(tcs1));
  EXPECT_EQ(events.size(), 2u);
  accept = false;
  Value tcs2 = BuildTerminalCapabilitySet(2, {{CapabilityEntry::AudioG711Alaw}}).alt().alt();
  EXPECT_FALSE(neg.HandleIncoming(tcs2));
  EXPECT_EQ(events.back(), "terminalCapabilitySetReject");
}

TEST(H245Negotiators, ReadFailuresArePerCallAndResetBySuccess) {
  H245ReadFailures call1, call2;
  EXPECT_FALSE(call1.OnFailure());
  EXPECT_FALSE(call1.OnFailure());
  // Another call's failures do not count towards this one.
  EXPECT_FALSE(call2.OnFailure());
  EXPECT_FALSE(call2.OnFailure());
  EXPECT_FALSE(call1.OnFailure());
  call1.OnSuccess();
  EXPECT_FALSE(call1.OnFailure());
  EXPECT_FALSE(call1.OnFailure());
  EXPECT_FALSE(call1.OnFailure());
  EXPECT_TRUE(call1.OnFailure());  // the fourth in a row
}

TEST(H245Messages, H239MessagesReadBack) {
  struct Case {
    H239Message which;
    bool ack;
  };
  const Case cases[] = {{H239Message::presentationTokenRequest, false},
                        {H239Message::presentationTokenResponse, true},
                        {H239Message::presentationTokenResponse, false},
                        {H239Message::presentationTokenRelease, false},
                        {H239Message::presentationTokenIndicateOwner, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.which));
    std::string wire, err;
    ASSERT_TRUE(asn::Encode(BuildH239Message(c.which, 7, 0x0102, 1, c.ack), wire, &err)) << err;
    Value back;
    ASSERT_TRUE(asn::Decode(asn::H245_MultimediaSystemControlMessage, wire, back, &err)) << err;
    H239Message which;
    unsigned channel = 0;
    bool ack = false;
    ASSERT_TRUE(ParseH239Message(back, which, channel, ack));
    EXPECT_EQ(which, c.which);
    EXPECT_EQ(channel, 7u);
    EXPECT_EQ(ack, c.ack);
  }
  EXPECT_FALSE([] {
    H239Message w;
    unsigned ch;
    bool a;
    return ParseH239Message(BuildRoundTripDelayRequest(1), w, ch, a);
  }());
}

TEST(H245Rules, ContentCapabilitiesFollowTheMainVideoOnes) {
  const std::vector<std::string> registered = {"H.263-720-H239", "H.264-1080BP-H239", "H.264-1080HP-H239",
                                               "H.264-720-H239", "H.265-1080HP-H239"};
  struct Case {
    const char* what;
    std::vector<std::string> main;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"everything", {"H.265-1080HP", "H.264-1080HP", "H.264-1080BP", "H.263-720"},
       {"H.265-1080HP-H239", "H.264-1080HP-H239", "H.264-1080BP-H239", "H.263-720-H239"}},
      {"1080 baseline and H.263 only", {"H.264-1080BP", "H.263-720"}, {"H.264-1080BP-H239", "H.263-720-H239"}},
      {"720 only: no content", {"H.264-720"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SelectContentCapabilities(c.main, registered), c.expected);
  }
}

TEST(H245Rules, CapabilityEqualityLooksAtTheOptionsThatMatter) {
  const CapabilityOptions a{"H.264-1080HP", {{"Generic Parameter 42", 71}, {"Max Bit Rate", 2048000}}};
  CapabilityOptions b = a;
  b.options[1].second = 1024000;  // bit rate is not one of them
  EXPECT_TRUE(CapabilityIsEqual(a, b));
  b.options[0].second = 72;  // the level is
  EXPECT_FALSE(CapabilityIsEqual(a, b));
  const CapabilityOptions absent{"H.264-1080HP", {{"Generic Parameter 42", 71}, {"CIF MPI", 0}}};
  EXPECT_TRUE(CapabilityIsEqual(a, absent));  // absent counts as 0
  EXPECT_FALSE(CapabilityIsEqual(a, CapabilityOptions{"H.264-720", a.options}));
}

namespace {
struct H239Log {
  std::vector<std::string> events;
  H239Presentation::Actions actions() {
    return {[this](int d) { events.push_back("start " + std::to_string(d)); },
            [this] { events.push_back("close"); },
            [this] { events.push_back("indication"); },
            [this](unsigned ch) { events.push_back("inactive " + std::to_string(ch)); },
            [this] { events.push_back("open"); }};
  }
};
}  // namespace

TEST(H239States, ChannelActiveBeforeTheTokenExchangeWaitsForTheIndication) {
  H239Log log;
  H239Presentation p(log.actions());
  p.OnLogicalChannelActive();
  EXPECT_TRUE(log.events.empty());
  EXPECT_EQ(p.remoteContentState, 2);
  p.OnGenericIndication();
  EXPECT_EQ(log.events, std::vector<std::string>{"start 0"});
}

TEST(H239States, TokenExchangeThenChannelActiveStartsThePresentation) {
  H239Log log;
  H239Presentation p(log.actions());
  p.OnGenericRequest();
  EXPECT_EQ(p.remoteContentState, 1);
  p.OnLogicalChannelActive();
  EXPECT_EQ(p.presentationStarted, 1);
  EXPECT_EQ(log.events, std::vector<std::string>{"start 0"});
  p.OnOtherIndication(0);  // release type 0: the presentation stays
  p.OnOtherIndication(1);
  p.OnGenericCommand();
  EXPECT_EQ(log.events, (std::vector<std::string>{"start 0", "close", "close"}));
}

TEST(H239States, ResponsesFollowTheRoleRule) {
  struct Case {
    const char* what;
    int local;
    bool ack;
    unsigned channelId, held, outgoing;
    std::vector<std::string> expected;
  };
  const Case cases[] = {
      {"acknowledged, no content channel yet: open it", 1, true, 0, 0, 0, {"open"}},
      {"late acknowledge of the held channel, we asked: indicate and start", 1, true, 7, 7, 7, {"indication", "start 1"}},
      {"reject while we asked: still the role rule", 1, false, 0, 0, 9, {"indication", "start 1"}},
      {"we did not ask and the response names our channel", 0, false, 9, 0, 9, {"inactive 9"}},
      {"we did not ask, another channel", 0, false, 8, 0, 9, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    H239Log log;
    H239Presentation p(log.actions());
    p.localContentState = c.local;
    p.OnGenericResponse(c.ack, c.channelId, c.held, c.outgoing);
    EXPECT_EQ(log.events, c.expected);
  }
}
