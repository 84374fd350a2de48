#pragma once
// RTP payload encryption with a 128-bit media key: AES-128-CBC with an IV made
// of the packet's sequence number and timestamp repeated, and RTP padding (the
// P bit and the count in the last octet) filling the last block. The header
// (with its CSRCs and extension) stays clear.
#include <cstddef>
#include <string>

namespace rtpcbc {

// The length of the packet's header with its CSRCs and extension; 0 for a
// packet too short to hold what its first octet announces.
size_t RtpHeaderSize(const std::string& packet);

// False for a key that is not 16 bytes or a packet shorter than its header.
bool EncryptRtpPayload(const std::string& key, std::string& packet, size_t headerSize);
// False for a packet that does not decrypt to a well-padded payload (wrong key, cut).
bool DecryptRtpPayload(const std::string& key, std::string& packet, size_t headerSize);

}  // namespace rtpcbc
