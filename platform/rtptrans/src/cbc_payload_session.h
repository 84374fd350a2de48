// One direction of an H.323 channel's AES-128-CBC payload encryption, over
// the transform the H.323 stack and the audio path use (rtpcbc). The header
// stays clear and RTCP is not touched, as the H.323 stack sends it. The key is
// held only here and wiped by Reset and the destructor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace rtptrans
{

class CbcPayloadSession
{
public:
    static constexpr size_t kKeyLength = 16;
    // Room an encrypted packet needs beyond its plain length (the padding).
    static constexpr size_t kMaxTrailer = 16;

    CbcPayloadSession() = default;
    ~CbcPayloadSession() { Reset(); }
    CbcPayloadSession(const CbcPayloadSession&) = delete;
    CbcPayloadSession& operator=(const CbcPayloadSession&) = delete;

    // False for a key that is not 16 bytes.
    bool Init(const uint8_t* key, size_t keyLength);
    bool Active() const { return !m_key.empty(); }
    void Reset();

    // In place; `length` grows by the padding. False when the packet does not
    // fit `capacity` or has no whole header.
    bool ProtectRtp(uint8_t* packet, size_t& length, size_t capacity) const;
    // In place; false for a packet that does not decrypt to a well-padded
    // payload (clear, cut, under another key).
    bool UnprotectRtp(uint8_t* packet, size_t& length) const;

private:
    std::string m_key;
};

} // namespace rtptrans
