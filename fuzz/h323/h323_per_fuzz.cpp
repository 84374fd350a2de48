// The first byte picks the PDU type (RAS, H.225.0 user-information, H.245); the rest
// is decoded. A decoded PDU must encode again, and decode to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "h323/per.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace h323::asn;
  if (size < 1 || size > (1 << 16)) return 0;
  static const uint32_t kTypes[] = {H225_RasMessage, H225_H323_UserInformation, H245_MultimediaSystemControlMessage,
                                    H235_ClearToken, H46018_IncomingCallIndication, H46019_TraversalParameters};
  const uint32_t type = kTypes[data[0] % (sizeof kTypes / sizeof kTypes[0])];
  Value v;
  if (!Decode(type, data + 1, size - 1, v)) return 0;
  std::string again;
  // Values the decoder accepts are values the encoder writes (both follow the tables).
  if (!Encode(v, again)) abort();
  Value back;
  if (!Decode(type, again, back) || !(back == v)) abort();
  return 0;
}
