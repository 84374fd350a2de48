#include "cbc_payload_session.h"

#include <cstring>

#include "rtpcbc/rtp_payload_cbc.h"

namespace rtptrans
{
namespace
{
// The working copy of a packet holds clear media: wiped before it is freed.
struct WipedPacket
{
    std::string bytes;
    ~WipedPacket()
    {
        volatile char* p = bytes.data();
        for (size_t i = 0; i < bytes.size(); ++i)
            p[i] = 0;
    }
};
} // namespace

bool CbcPayloadSession::Init(const uint8_t* key, size_t keyLength)
{
    Reset();
    if (key == nullptr || keyLength != kKeyLength)
        return false;
    m_key.assign(reinterpret_cast<const char*>(key), keyLength);
    return true;
}

void CbcPayloadSession::Reset()
{
    volatile char* p = m_key.data();
    for (size_t i = 0; i < m_key.size(); ++i)
        p[i] = 0;
    m_key.clear();
}

bool CbcPayloadSession::ProtectRtp(uint8_t* packet, size_t& length, size_t capacity) const
{
    if (!Active())
        return false;
    WipedPacket w;
    w.bytes.assign(reinterpret_cast<const char*>(packet), length);
    const size_t header = rtpcbc::RtpHeaderSize(w.bytes);
    if (header == 0 || !rtpcbc::EncryptRtpPayload(m_key, w.bytes, header) || w.bytes.size() > capacity)
        return false;
    std::memcpy(packet, w.bytes.data(), w.bytes.size());
    length = w.bytes.size();
    return true;
}

bool CbcPayloadSession::UnprotectRtp(uint8_t* packet, size_t& length) const
{
    if (!Active())
        return false;
    WipedPacket w;
    w.bytes.assign(reinterpret_cast<const char*>(packet), length);
    const size_t header = rtpcbc::RtpHeaderSize(w.bytes);
    if (header == 0 || !rtpcbc::DecryptRtpPayload(m_key, w.bytes, header))
        return false;
    std::memcpy(packet, w.bytes.data(), w.bytes.size());
    length = w.bytes.size();
    return true;
}

} // namespace rtptrans
