// A received datagram as an RTP packet: parsing, every accessor and the
// payload bounds.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "QxsRtpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 65535)
        return 0;
    std::vector<unsigned char> bytes(data, data + size);
    QxsRtpPacket p(bytes.data(), static_cast<int>(bytes.size()));
    if (p.get_buffer() == nullptr)
        return 0;
    // A valid packet's payload lies inside its bytes.
    const unsigned char* payload = p.get_payload_ptr();
    const int n = p.get_payload_size();
    if (n < 0 || payload < p.get_buffer() || payload + n > p.get_buffer() + p.get_packet_size())
        __builtin_trap();
    volatile unsigned char sink = 0;
    for (int i = 0; i < n; ++i)
        sink = sink ^ payload[i];
    for (int i = 0; i < p.get_contrib_src_count(); ++i)
        sink = sink ^ static_cast<unsigned char>(p.get_contrib_source(i));
    unsigned char ext[64];
    int len = sizeof ext;
    p.get_extension(0xBEDE, ext, &len);
    QxsRtpPacket copy(p);
    copy.set_sequence_number(static_cast<unsigned short>(p.get_sequence_number() + 1));
    (void)sink;
    return 0;
}
