// A received RTCP compound packet, read with bounds; whatever parses must
// carry no more feedback than the bytes could hold.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "rtcp_packet.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // An exact-size copy, so that any read past the input is caught.
    const std::vector<uint8_t> in(data, data + size);
    rtptrans::RtcpParsed parsed;
    if (rtptrans::ParseRtcp(in.empty() ? nullptr : in.data(), in.size(), parsed))
    {
        // A NACK pair names at most 17 numbers in 4 bytes.
        if (parsed.nacks.size() > (size / 4) * 17 || parsed.reportBlocks.size() * 24 > size)
            abort();
    }
    return 0;
}
