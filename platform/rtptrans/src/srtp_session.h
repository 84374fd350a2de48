// One direction of SRTP/SRTCP over libsrtp2, opened with the first session
// (srtplib/srtp_library.h). The master key (key followed by salt) is copied
// into the libsrtp2 session and our copy wiped at once.
#pragma once

#include <cstdint>
#include <cstddef>

struct srtp_ctx_t_;

namespace rtptrans
{

// Master key plus salt length of a suite; 0 for an unknown suite.
size_t SrtpKeyLength(uint32_t suite);

class SrtpSession
{
public:
    SrtpSession() = default;
    ~SrtpSession();
    SrtpSession(const SrtpSession&) = delete;
    SrtpSession& operator=(const SrtpSession&) = delete;

    // outbound: protects what we send; else unprotects what we receive.
    // False for an unknown suite, a key of the wrong length or a libsrtp2 error.
    bool Init(uint32_t suite, const uint8_t* key, size_t keyLength, bool outbound);
    bool Active() const { return m_pCtx != nullptr; }
    // Back to the state before Init.
    void Reset();

    // In place; `length` grows by the tag. `capacity` bounds the buffer.
    bool ProtectRtp(uint8_t* packet, size_t& length, size_t capacity);
    bool ProtectRtcp(uint8_t* packet, size_t& length, size_t capacity);
    // In place; false for a packet that fails authentication or replay checks.
    bool UnprotectRtp(uint8_t* packet, size_t& length);
    bool UnprotectRtcp(uint8_t* packet, size_t& length);

    // Room a protected packet needs beyond its plain length.
    static constexpr size_t kMaxTrailer = 144;

private:
    srtp_ctx_t_* m_pCtx = nullptr;
};

} // namespace rtptrans
