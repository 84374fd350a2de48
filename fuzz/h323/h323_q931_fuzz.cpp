// A TCP byte stream of the call-signalling channel: TPKT packets, each read as a Q.931
// message with its H.225.0 user information, then checked as a received message.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "h323/h225.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace h323;
  if (size > (1 << 16)) return 0;
  TpktReader reader;
  reader.Feed(std::string_view(reinterpret_cast<const char*>(data), size));
  std::string packet;
  for (;;) {
    const TpktReader::Result r = reader.Next(packet);
    if (r == TpktReader::Result::NeedMore || r == TpktReader::Result::Error) break;
    if (r == TpktReader::Result::KeepAlive) continue;
    H323SignalPDU pdu;
    if (!pdu.Decode(packet)) continue;
    (void)CheckReceivedSignal(pdu);
    (void)pdu.q931pdu.GetCause();
    (void)pdu.q931pdu.GetCalledPartyNumber();
    // A message read is a message written again the same way.
    Q931 again;
    if (!again.Decode(pdu.q931pdu.Encode())) abort();
  }
  return 0;
}
