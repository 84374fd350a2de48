// Received-packet fixtures of the receive-side tests: RTP packets with a
// given sequence number and payload, as the engine hands them over.
#pragma once

#include <cstdint>
#include <vector>

#include "com_message_block.h"

namespace recv_test
{
using Bytes = std::vector<unsigned char>;

inline ComMessageBlock RtpBlock(uint16_t seq, const Bytes& payload, uint32_t ts = 9000, bool marker = false,
                                uint8_t pt = 96)
{
    Bytes b{0x80, static_cast<unsigned char>((marker ? 0x80 : 0) | pt), static_cast<unsigned char>(seq >> 8),
            static_cast<unsigned char>(seq), static_cast<unsigned char>(ts >> 24), static_cast<unsigned char>(ts >> 16),
            static_cast<unsigned char>(ts >> 8), static_cast<unsigned char>(ts), 0x11, 0x22, 0x33, 0x44};
    b.insert(b.end(), payload.begin(), payload.end());
    return ComMessageBlock(b.data(), b.size());
}

inline Bytes Cat(std::initializer_list<Bytes> parts)
{
    Bytes out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}
} // namespace recv_test
