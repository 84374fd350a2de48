// What a call reads from the peer's H.245 and media: the first byte picks a terminal
// capability set read into a capability set (NACK recognition included), the data type
// of an open request read into a capability, or an RTP packet. Reading must never fail
// other than by refusing, and a capability read must write itself again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "h323/endpoint.h"

namespace {

h323::H323EndPoint& EndPoint() {
  static h323::H323EndPoint* ep = [] {
    auto* e = new h323::H323EndPoint();
    h323::H323Capabilities& caps = e->GetCapabilities();
    caps.SetCapability(0, h323::H323Capabilities::kNewSet,
                       std::make_unique<h323::H323AudioCapability>("G.711-uLaw-64k", "g711Ulaw64k"));
    caps.SetCapability(0, h323::H323Capabilities::kNewSet,
                       h323::H323GenericVideoCapability::H264("H.264-1080BP", 64, 85, 492, 32, 2048000));
    caps.SetCapability(0, h323::H323Capabilities::kNewSet, h323::H323GenericControlCapability::Nack());
    caps.SetCapability(0, h323::H323Capabilities::kNewSet, std::make_unique<h323::H323DataCapability>());
    return e;
  }();
  return *ep;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace h323;
  if (size < 1 || size > (1 << 16)) return 0;
  static H323Connection* connection = new H323Connection(EndPoint(), "fuzz", 1, true);
  const std::string_view rest(reinterpret_cast<const char*>(data + 1), size - 1);
  switch (data[0] % 3) {
    case 0: {
      asn::Value tcs;
      if (!asn::Decode(asn::H245_TerminalCapabilitySet, rest, tcs)) return 0;
      H323Capabilities received(*connection, tcs, &connection->GetLocalCapabilities());
      for (size_t i = 0; i < received.GetSize(); ++i) {
        asn::Value again(asn::H245_Capability);
        if (received[i].OnSendingPDU(again, nullptr)) {
          std::string out;
          if (!asn::Encode(again, out)) abort();
        }
      }
      break;
    }
    case 1: {
      asn::Value dataType;
      if (!asn::Decode(asn::H245_DataType, rest, dataType)) return 0;
      if (auto c = H323Capability::Create(dataType, &connection->GetLocalCapabilities())) {
        asn::Value again(asn::H245_DataType);
        if (c->OnSendingPDU(again, nullptr)) {
          std::string out;
          if (!asn::Encode(again, out)) abort();
        }
      }
      break;
    }
    default: {
      RTP_DataFrame frame;
      if (frame.SetPacket(std::string(rest)) && frame.GetPayload().size() > rest.size()) abort();
      break;
    }
  }
  return 0;
}
