// H.263 capabilities: what a capability-set entry and an open request carry through the
// aligned-PER codec, which received forms match ours, and what counts as a change.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "h263_pdus.h"
#include "h323/capability.h"

using namespace h323;
using h323test::H263Of;
using h323test::Mpis;

TEST(H263Capability, SizesAndBitRateSurviveTheCodecInCapabilitySetsAndOpenRequests) {
  struct Case {
    const char* what;
    Mpis mpi;
    unsigned maxBitRate;  // bit/s
    bool content;
    bool openRequest;
    int64_t readBack;  // "Max Bit Rate" of the decoded capability
  };
  const Case cases[] = {
      {"QCIF, CIF and 4CIF", {0, 1, 1, 1}, 984000, false, false, 984000},
      {"every size, slowest intervals", {32, 32, 32, 32}, 327600, false, true, 327600},
      {"SQCIF alone", {1, 0, 0, 0}, 64000, false, false, 64000},
      {"content", {0, 2, 1, 4}, 327600, true, false, 327600},
      {"content open request", {0, 0, 3, 0}, 512000, true, true, 512000},
      {"no rate still sends the least one", {0, 1, 0, 0}, 0, false, false, 100},
      {"a rate above H.263's range is cut", {0, 1, 0, 0}, 30000000, false, true, 19240000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<H323Capability> ours = H263Of("H.263-720", c.mpi, c.maxBitRate, c.content);
    Value wire = c.openRequest ? h323test::OpenRequestOf(*ours) : h323test::CapabilitySetOf({ours.get()});
    std::string octets, err;
    ASSERT_TRUE(asn::Encode(wire, octets, &err)) << err;
    Value decoded;
    ASSERT_TRUE(asn::Decode(asn::H245_MultimediaSystemControlMessage, octets, decoded, &err)) << err;
    const Value& pdu = c.openRequest ? *decoded.path("request.openLogicalChannel.forwardLogicalChannelParameters.dataType")
                                     : *decoded.path("request.terminalCapabilitySet.capabilityTable")->at(0).find("capability");
    std::unique_ptr<H323Capability> read = H323Capability::Create(pdu);
    ASSERT_NE(read, nullptr);
    const H323H263PluginCapability* h263 = dynamic_cast<const H323H263PluginCapability*>(read.get());
    if (c.content) {
      auto* wrapper = dynamic_cast<const H323CodecExtendedVideoCapability*>(read.get());
      ASSERT_NE(wrapper, nullptr);
      h263 = dynamic_cast<const H323H263PluginCapability*>(&wrapper->GetContentFormat());
    }
    ASSERT_NE(h263, nullptr);
    EXPECT_EQ((Mpis{h263->GetMPI(0), h263->GetMPI(1), h263->GetMPI(2), h263->GetMPI(3)}), c.mpi);
    EXPECT_EQ(h263->GetMediaFormat().GetOptionInteger("Max Bit Rate"), c.readBack);
    // What we read back is the capability we sent: no renegotiation for it.
    EXPECT_TRUE(read->IsEqual(*H263Of("H.263", c.mpi, c.maxBitRate, c.content)));
  }
}

TEST(H263Capability, AReceivedFormMatchesWhenItOffersOneOfOurSizes) {
  const auto ours = H263Of("H.263-720", {0, 1, 1, 1}, 984000, false);
  struct Case {
    const char* what;
    Mpis theirs;
    bool matches;
  };
  const Case cases[] = {
      {"the same sizes", {0, 1, 1, 1}, true},
      {"CIF only, slower", {0, 0, 4, 0}, true},
      {"SQCIF only: nothing in common", {2, 0, 0, 0}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto theirs = H263Of("H.263", c.theirs, 384000, false);
    Value cap(asn::H245_Capability);
    ASSERT_TRUE(theirs->OnSendingPDU(cap, nullptr));
    EXPECT_EQ(ours->Matches(cap), c.matches);
  }
  // Another video form never matches H.263.
  Value h264(asn::H245_Capability);
  ASSERT_TRUE(H323GenericVideoCapability::H264("H.264-1080BP", 64, 85, 492, 32, 2048000)->OnSendingPDU(h264, nullptr));
  EXPECT_FALSE(ours->Matches(h264));
}

TEST(H263Capability, ReadingAPeersFormKeepsOnlyItsSizesSoAChangeIsSeen) {
  // A capability read into a copy of ours (as a received set is) drops the sizes the peer
  // left out; a size that differs makes the two unequal.
  const auto ours = H263Of("H.263-720", {0, 1, 1, 1}, 984000, false);
  Value cap(asn::H245_Capability);
  ASSERT_TRUE(H263Of("H.263", {0, 2, 0, 0}, 384000, false)->OnSendingPDU(cap, nullptr));
  auto read = ours->Clone();
  ASSERT_TRUE(read->OnReceivedPDU(cap));
  const auto* h263 = static_cast<const H323H263PluginCapability*>(read.get());
  EXPECT_EQ((Mpis{h263->GetMPI(0), h263->GetMPI(1), h263->GetMPI(2), h263->GetMPI(3)}), (Mpis{0, 2, 0, 0}));
  EXPECT_FALSE(read->IsEqual(*ours));
  EXPECT_TRUE(read->IsEqual(*H263Of("H.263-720", {0, 2, 0, 0}, 1, false)));
  // The merge of an outgoing channel: sizes both offer, at the slower interval.
  H323H263PluginCapability merged = *static_cast<const H323H263PluginCapability*>(ours.get());
  merged.MergeMPIs(H263Of("H.263", {4, 2, 1, 0}, 1, false)->GetMediaFormat());
  EXPECT_EQ((Mpis{merged.GetMPI(0), merged.GetMPI(1), merged.GetMPI(2), merged.GetMPI(3)}), (Mpis{0, 2, 1, 0}));
}
