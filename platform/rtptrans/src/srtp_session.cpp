#include "srtp_session.h"

#include "rtptrans/SrtpModule.h"

#include "srtplib/srtp_library.h"

#include <cstring>

namespace rtptrans
{
namespace
{
bool SetPolicy(const srtplib::SrtpLibrary& srtp, uint32_t suite, srtp_crypto_policy_t& rtp,
               srtp_crypto_policy_t& rtcp)
{
    switch (suite)
    {
    case 1: // AES_CM_128_HMAC_SHA1_80
        srtp.set_rtp_default(&rtp);
        srtp.set_rtp_default(&rtcp);
        return true;
    case 2:
        srtp.set_aes_cm_128_hmac_sha1_32(&rtp);
        srtp.set_rtp_default(&rtcp); // SRTCP keeps the 80-bit tag
        return true;
    case 3:
        srtp.set_aes_cm_256_hmac_sha1_80(&rtp);
        srtp.set_aes_cm_256_hmac_sha1_80(&rtcp);
        return true;
    case 4:
        srtp.set_aes_cm_256_hmac_sha1_32(&rtp);
        srtp.set_aes_cm_256_hmac_sha1_80(&rtcp);
        return true;
    default:
        return false;
    }
}
} // namespace

size_t SrtpKeyLength(uint32_t suite)
{
    switch (suite)
    {
    case 1:
    case 2:
        return 30;
    case 3:
    case 4:
        return 46;
    default:
        return 0;
    }
}

SrtpSession::~SrtpSession()
{
    Reset();
}

void SrtpSession::Reset()
{
    // A context exists only once the library was opened.
    if (m_pCtx)
        srtplib::Srtp()->dealloc(m_pCtx);
    m_pCtx = nullptr;
}

bool SrtpSession::Init(uint32_t suite, const uint8_t* key, size_t keyLength, bool outbound)
{
    if (m_pCtx || !key || keyLength == 0 || keyLength != SrtpKeyLength(suite))
        return false;
    // The library is opened with the first session.
    const srtplib::SrtpLibrary* srtp = srtplib::Srtp();
    if (srtp == nullptr)
        return false;
    srtp_policy_t policy;
    std::memset(&policy, 0, sizeof(policy));
    if (!SetPolicy(*srtp, suite, policy.rtp, policy.rtcp))
        return false;
    unsigned char keyCopy[64];
    std::memcpy(keyCopy, key, keyLength);
    policy.key = keyCopy;
    policy.ssrc.type = outbound ? ssrc_any_outbound : ssrc_any_inbound;
    policy.window_size = 1024;
    policy.allow_repeat_tx = 1; // retransmissions reuse their sequence numbers
    policy.next = nullptr;
    srtp_t ctx = nullptr;
    const srtp_err_status_t status = srtp->create(&ctx, &policy);
    explicit_bzero(keyCopy, sizeof(keyCopy));
    if (status != srtp_err_status_ok)
        return false;
    m_pCtx = ctx;
    return true;
}

bool SrtpSession::ProtectRtp(uint8_t* packet, size_t& length, size_t capacity)
{
    if (!m_pCtx || length + SRTP_MAX_TRAILER_LEN > capacity)
        return false;
    int len = static_cast<int>(length);
    if (srtplib::Srtp()->protect(m_pCtx, packet, &len) != srtp_err_status_ok)
        return false;
    length = static_cast<size_t>(len);
    return true;
}

bool SrtpSession::ProtectRtcp(uint8_t* packet, size_t& length, size_t capacity)
{
    if (!m_pCtx || length + (SRTP_MAX_TRAILER_LEN + 4) > capacity)
        return false;
    int len = static_cast<int>(length);
    if (srtplib::Srtp()->protect_rtcp(m_pCtx, packet, &len) != srtp_err_status_ok)
        return false;
    length = static_cast<size_t>(len);
    return true;
}

bool SrtpSession::UnprotectRtp(uint8_t* packet, size_t& length)
{
    if (!m_pCtx || length < 12)
        return false;
    int len = static_cast<int>(length);
    if (srtplib::Srtp()->unprotect(m_pCtx, packet, &len) != srtp_err_status_ok)
        return false;
    length = static_cast<size_t>(len);
    return true;
}

bool SrtpSession::UnprotectRtcp(uint8_t* packet, size_t& length)
{
    if (!m_pCtx || length < 8)
        return false;
    int len = static_cast<int>(length);
    if (srtplib::Srtp()->unprotect_rtcp(m_pCtx, packet, &len) != srtp_err_status_ok)
        return false;
    length = static_cast<size_t>(len);
    return true;
}

} // namespace rtptrans

namespace SrtpModule
{
int32_t InitSRTPModule()
{
    // The library is opened with the first session, not with the engine: a
    // missing one fails that session's set-up.
    return 0;
}

void DeinitSRTPModule() {}
} // namespace SrtpModule
