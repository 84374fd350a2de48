// The address, multiplex and SRTP records with which a stream's transport is
// described. The video engine fills and copies them; the RTP transport reads
// them. Pointers inside a record belong to the caller.
#pragma once

#include <cstdint>

struct QxsAddressInfo
{
    const char* m_pIpAddr = nullptr; // not necessarily terminated
    uint32_t m_ulIpAddrLen = 0;
    uint16_t m_usRtpPort = 0;
    uint16_t m_usRtcpPort = 0; // 0: RTP port + 1
};

struct QxsAddressMultiplexInfo
{
    bool m_bMux1 = false;
    bool m_bMux2 = false;
    uint32_t m_ulMuxId1 = 0;
    uint32_t m_ulMuxId2 = 0;
};

// Media crypto suites by the numbers the stream records carry. The numbering
// is fixed: callers store and compare these values.
enum QxsSrtpSuite : uint32_t
{
    QXS_SRTP_NONE = 0,
    QXS_SRTP_AES_CM_128_HMAC_SHA1_80 = 1,
    QXS_SRTP_AES_CM_128_HMAC_SHA1_32 = 2,
    QXS_SRTP_AES_256_CM_HMAC_SHA1_80 = 3,
    QXS_SRTP_AES_256_CM_HMAC_SHA1_32 = 4,
    // An H.323 channel's key: AES-128-CBC RTP payloads, RTCP clear. Not SRTP.
    QXS_H235_AES128_CBC = 5,
};

// The first suite and key protect what is sent, the second what is received.
// An SRTP key is the master key followed by the master salt; an H.323
// channel's key is its 16-byte media key. Both directions take the same kind
// of suite (SRTP or the H.323 one), each its own key.
struct QxsStreamEncryptInfo
{
    uint32_t m_bEnabled = 0;
    uint32_t m_enSendSuite = QXS_SRTP_NONE;
    uint32_t m_enRecvSuite = QXS_SRTP_NONE;
    unsigned char* m_pSendKey = nullptr;
    unsigned char* m_pRecvKey = nullptr;
    uint32_t m_ulSendKeyLen = 0;
    uint32_t m_ulRecvKeyLen = 0;
};
