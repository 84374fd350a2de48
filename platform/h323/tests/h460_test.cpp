// H.460.18/19 and the media keep-alives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <sys/stat.h>

#include "h323/h460.h"
#include "test_folder.h"

using namespace h323;

namespace {
struct Cfg : H323EndPointHooks {
  int mode = 0;
  void GetPhoneCfg(int kind, void* out) override {
    if (kind == kPhoneCfgH224KeepAliveMode) *static_cast<int32_t*>(out) = mode;
  }
};
}  // namespace

TEST(H46018, IncomingCallIndicationTravelsInAnSci) {
  const std::string callId(16, '\x5a');
  asn::Value ras(asn::H225_RasMessage);
  asn::Value& sci = ras.select("serviceControlIndication");
  sci.field("requestSeqNum").setInt(9);
  sci.field("serviceControl");
  sci.field("genericData").append() = BuildIncomingCallIndicationData({{198, 51, 100, 1}, 1720}, callId);
  std::string wire, err;
  ASSERT_TRUE(asn::Encode(ras, wire, &err)) << err;
  asn::Value back;
  ASSERT_TRUE(asn::Decode(asn::H225_RasMessage, wire, back, &err)) << err;
  IpPort address;
  std::string id;
  ASSERT_TRUE(ParseIncomingCallIndication(back.alt(), address, id));
  EXPECT_EQ(address, (IpPort{{198, 51, 100, 1}, 1720}));
  EXPECT_EQ(id, callId);
  // An SCI without the indication, or with a spoiled one, gives nothing.
  asn::Value plain(asn::H225_ServiceControlIndication);
  EXPECT_FALSE(ParseIncomingCallIndication(plain, address, id));
  asn::Value spoiled = back.alt();
  spoiled.field("genericData").at(0).field("parameters").at(0).field("content").select("raw").setOctets("\xff");
  EXPECT_FALSE(ParseIncomingCallIndication(spoiled, address, id));

  H323SignalPDU facility;
  BuildH46018Facility(facility, callId);
  std::string q931;
  ASSERT_TRUE(facility.Encode(q931, &err)) << err;
  H323SignalPDU read;
  ASSERT_TRUE(read.Decode(q931, &err)) << err;
  EXPECT_EQ(read.bodyIf("facility")->path("callIdentifier.guid")->octets(), callId);
  EXPECT_TRUE(HasH460Feature(*read.bodyIf("facility")->path("featureSet.supportedFeatures"), 18));
}

TEST(H46019, TraversalParametersAndTheMultiplexPrefix) {
  TraversalParameters p;
  p.haveMultiplex = true;
  p.mediaIp[0] = 198;
  p.mediaIp[3] = 7;
  p.mediaPort = 2776;
  p.multiplexID = 0xdeadbeef;
  p.haveKeepAlive = true;
  p.keepAlivePayloadType = 127;
  p.keepAliveInterval = 19;
  std::string wire, err;
  ASSERT_TRUE(asn::Encode(BuildTraversalParameters(p), wire, &err)) << err;
  asn::Value v;
  ASSERT_TRUE(asn::Decode(asn::H46019_TraversalParameters, wire, v, &err)) << err;
  TraversalParameters back;
  ASSERT_TRUE(ReadTraversalParameters(v, back));
  EXPECT_EQ(back.multiplexID, 0xdeadbeefu);
  EXPECT_EQ(back.mediaPort, 2776);
  EXPECT_EQ(back.keepAliveInterval, 19u);

  const std::string rtp = KeepAliveRtp(127, 100, 0, 0x11223344);
  const std::string datagram = AddMultiplexPrefix(0xdeadbeef, rtp);
  EXPECT_EQ(datagram.substr(0, 4), std::string("\xde\xad\xbe\xef", 4));
  uint32_t id = 0;
  std::string inner;
  ASSERT_TRUE(StripMultiplexPrefix(datagram, id, inner));
  EXPECT_EQ(id, 0xdeadbeefu);
  EXPECT_EQ(inner, rtp);
  EXPECT_FALSE(StripMultiplexPrefix(datagram.substr(0, 10), id, inner));  // shorter than prefix and header
}

TEST(H224KeepAlives, StartRulesAndPackets) {
  struct Case {
    const char* what;
    int mode;
    IpAddress local, remote;
    bool starts;
  };
  const Case cases[] = {
      {"mode 0, private towards public", 0, IpAddress::V4(192, 168, 1, 10), IpAddress::V4(203, 0, 113, 7), true},
      {"mode 0, both private", 0, IpAddress::V4(192, 168, 1, 10), IpAddress::V4(10, 0, 0, 2), false},
      {"mode 0, remote not set", 0, IpAddress::V4(172, 16, 0, 1), IpAddress{}, false},
      {"mode 1, both private", 1, IpAddress::V4(192, 168, 1, 10), IpAddress::V4(10, 0, 0, 2), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Cfg cfg;
    cfg.mode = c.mode;
    H224KeepAlive k(cfg, 0x01020304);
    EXPECT_EQ(k.ActiveKeepAlive(true, c.local, c.remote, 1000), c.starts);
    EXPECT_EQ(k.intervalSeconds(), 19u);
  }
  Cfg cfg;
  cfg.mode = 1;
  H224KeepAlive k(cfg, 0x01020304);
  EXPECT_FALSE(k.ActiveKeepAlive(false, IpAddress{}, IpAddress{}, 0));  // no RTP session
  ASSERT_TRUE(k.ActiveKeepAlive(true, IpAddress::V4(10, 0, 0, 1), IpAddress::V4(10, 0, 0, 2), 1000));
  EXPECT_FALSE(k.ActiveKeepAlive(true, IpAddress::V4(10, 0, 0, 1), IpAddress::V4(10, 0, 0, 2), 2000));  // no second one
  std::vector<std::string> sent;
  bool fail = false;
  auto write = [&](const std::string& p) {
    if (fail) return false;
    sent.push_back(p);
    return true;
  };
  k.Ping(1000 + 19000, write);
  fail = true;
  k.Ping(1000 + 38000, write);  // lost: the next one repeats the sequence number
  fail = false;
  k.Ping(1000 + 57000, write);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0], KeepAliveRtp(127, 100, 19000 * 8, 0x01020304));
  EXPECT_EQ(sent[1], KeepAliveRtp(127, 101, 57000 * 8, 0x01020304));
  EXPECT_EQ(static_cast<uint8_t>(sent[0][1]), 0x80 | 127);  // marker and payload type 127
}

TEST(TraceFile, LivesInAPrivateFolderWithMode0600) {
  testFolder root;
  const std::string folder = root / "log";
  ASSERT_TRUE(OpenTraceFile(folder, "h323_trace.log", 3));
  Trace(3, "H225\tStarted KeepAlive");
  Trace(5, "H225\tSending KeepAlive TPKT packet");  // above the level: not written
  SetTraceSink(nullptr);
  struct stat st {};
  ASSERT_EQ(stat(folder.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder + "/h323_trace.log").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(testFolder::readAll(folder + "/h323_trace.log"), "3\tH225\tStarted KeepAlive\n");
  // A folder open to others, or a name that leaves the folder, is refused.
  const std::string shared = root / "shared";
  ASSERT_EQ(mkdir(shared.c_str(), 0777), 0);
  chmod(shared.c_str(), 0777);
  EXPECT_FALSE(OpenTraceFile(shared, "t.log", 3));
  EXPECT_FALSE(OpenTraceFile(folder, "../t.log", 3));
}

// The trace is bounded: past the size a file moves down to ".1", the older
// ones one further, the oldest's text goes; a file reopened full rotates at
// its next line.
TEST(TraceFile, RotatesAtItsSizeAndKeepsABoundedNumberOfFiles)
{
    testFolder root;
    const std::string folder = root / "log";
    const std::string file = folder + "/t.log";
    // Each line "1\tline N\n" is 9 bytes: three fit in 30.
    ASSERT_TRUE(OpenTraceFile(folder, "t.log", 3, 30, 3));
    for (int i = 0; i < 10; ++i)
        Trace(1, "line " + std::to_string(i));
    EXPECT_EQ(testFolder::readAll(file), "1\tline 9\n");
    EXPECT_EQ(testFolder::readAll(file + ".1"), "1\tline 6\n1\tline 7\n1\tline 8\n");
    EXPECT_EQ(testFolder::readAll(file + ".2"), "1\tline 3\n1\tline 4\n1\tline 5\n");
    struct stat st
    {
    };
    EXPECT_NE(stat((file + ".3").c_str(), &st), 0) << "at most three files";
    ASSERT_EQ(stat((file + ".1").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Reopened with two lines' room left of 27 bytes: the third line starts a new file.
    ASSERT_TRUE(OpenTraceFile(folder, "t.log", 3, 27, 3));
    Trace(1, "line a");
    Trace(1, "line b");
    EXPECT_EQ(testFolder::readAll(file), "1\tline 9\n1\tline a\n1\tline b\n");
    Trace(1, "line c");
    SetTraceSink(nullptr);
    EXPECT_EQ(testFolder::readAll(file), "1\tline c\n");
    EXPECT_EQ(testFolder::readAll(file + ".1"), "1\tline 9\n1\tline a\n1\tline b\n");
    EXPECT_EQ(testFolder::readAll(file + ".2"), "1\tline 6\n1\tline 7\n1\tline 8\n");
}
