// H.263 capabilities of the tests and the messages that carry them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "h323/capability.h"
#include "h323/h245.h"

namespace h323test {

using Mpis = std::array<unsigned, 4>;  // SQCIF, QCIF, CIF, 4CIF intervals; 0 not offered

// An H.263 main-video capability, or the content capability holding one.
inline std::unique_ptr<h323::H323Capability> H263Of(const std::string& name, Mpis mpi, unsigned maxBitRate,
                                                    bool content) {
  auto h263 = std::make_unique<h323::H323H263PluginCapability>(name, mpi, maxBitRate, content ? 32 : 2);
  if (!content) return h263;
  return std::make_unique<h323::H323CodecExtendedVideoCapability>(std::move(h263));
}

// A terminal capability set of these capabilities, each in its own alternative set.
inline h323::Value CapabilitySetOf(const std::vector<const h323::H323Capability*>& caps) {
  h323::Value m = h323::H245Request("terminalCapabilitySet");
  h323::Value& tcs = m.alt().alt();
  tcs.field("sequenceNumber").setInt(1);
  tcs.field("protocolIdentifier").setOid({0, 0, 8, 245, 0, 15});
  unsigned number = 1;
  for (const h323::H323Capability* c : caps) {
    h323::Value& entry = tcs.field("capabilityTable").append();
    entry.field("capabilityTableEntryNumber").setInt(number++);
    h323::Value cap(h323::asn::H245_Capability);
    c->OnSendingPDU(cap, nullptr);
    entry.field("capability") = std::move(cap);
  }
  return m;
}

// An open request for a channel of capability (session 2, or 32 for content).
inline h323::Value OpenRequestOf(const h323::H323Capability& capability) {
  const uint8_t ip[4] = {127, 0, 0, 1};
  h323::Value m = h323::BuildOpenLogicalChannel(101, {h323::CapabilityEntry::AudioG711Ulaw}, 1, ip, 5003);
  h323::Value& fwd = m.alt().alt().field("forwardLogicalChannelParameters");
  h323::Value dataType(h323::asn::H245_DataType);
  capability.OnSendingPDU(dataType, nullptr);
  fwd.field("dataType") = std::move(dataType);
  fwd.field("multiplexParameters").alt().field("sessionID").setInt(capability.GetDefaultSessionID());
  return m;
}

}  // namespace h323test
