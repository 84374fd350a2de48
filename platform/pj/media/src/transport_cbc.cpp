// The AES-128-CBC payload transport around another transport. The keys are
// set once, at creation; the send path (sound device thread) and the receive
// path (endpoint worker) each use their own key and buffer.
#include <pjmedia/transport_cbc.h>

#include "transport_wrap.h"

#include <pj/log.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>

#include <openssl/crypto.h>

#include "rtpcbc/rtp_payload_cbc.h"

namespace
{
constexpr const char* kSender = "transport_cbc";
constexpr pj_size_t kMaxPacket = 1500;

struct CbcTransport
{
    pjmedia_transport base;
    pjmedia_transport* member = nullptr;
    bool closeMember = true;
    std::string txKey;
    std::string rxKey;
    void* user = nullptr;
    pjmedia_transport_rx_cb* rtpCb = nullptr;
    pjmedia_transport_rx_cb* rtcpCb = nullptr;
    std::atomic<unsigned> rxFailures{0};
};

CbcTransport* cbcOf(pjmedia_transport* tp)
{
    return reinterpret_cast<CbcTransport*>(tp);
}

void wipe(std::string& key)
{
    OPENSSL_cleanse(key.data(), key.size());
    key.clear();
}

void onRtp(void* user, void* pkt, pj_ssize_t size)
{
    auto* t = static_cast<CbcTransport*>(user);
    pjmedia_transport_rx_cb* cb = t->rtpCb;
    if (!cb)
        return;
    if (size < 0)
    {
        cb(t->user, pkt, size);
        return;
    }
    std::string packet(static_cast<const char*>(pkt), static_cast<std::size_t>(size));
    const std::size_t header = rtpcbc::RtpHeaderSize(packet);
    if (header == 0 || !rtpcbc::DecryptRtpPayload(t->rxKey, packet, header))
    {
        // Clear, damaged or foreign packets never reach the stream.
        const unsigned n = ++t->rxFailures;
        if (n % 50 == 1)
            PJ_LOG(5, (kSender, "%s: payload does not decrypt, %u so far", t->base.name, n));
        return;
    }
    // The plain packet is never longer than the one received.
    std::memcpy(pkt, packet.data(), packet.size());
    cb(t->user, pkt, static_cast<pj_ssize_t>(packet.size()));
}

void onRtcp(void* user, void* pkt, pj_ssize_t size)
{
    auto* t = static_cast<CbcTransport*>(user);
    if (pjmedia_transport_rx_cb* cb = t->rtcpCb)
        cb(t->user, pkt, size);
}

pj_status_t send_rtp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    auto* t = cbcOf(tp);
    if (size > kMaxPacket - 16)
        return PJ_ETOOBIG;
    std::string packet(static_cast<const char*>(pkt), size);
    const std::size_t header = rtpcbc::RtpHeaderSize(packet);
    // Never send in the clear by accident.
    if (header == 0 || !rtpcbc::EncryptRtpPayload(t->txKey, packet, header))
        return PJMEDIA_SRTP_EPROTECT;
    return pjmedia_transport_send_rtp(t->member, packet.data(), packet.size());
}

pj_status_t send_rtcp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    return pjmedia_transport_send_rtcp(cbcOf(tp)->member, pkt, size);
}

pj_status_t destroyTp(pjmedia_transport* tp)
{
    auto* t = cbcOf(tp);
    pjmedia_transport_detach(t->member, t);
    if (t->closeMember)
        pjmedia_transport_close(t->member);
    wipe(t->txKey);
    wipe(t->rxKey);
    delete t;
    return PJ_SUCCESS;
}

pjmedia_transport_op kOp = {&pjmediaWrap::getInfo<CbcTransport>,
                            &pjmediaWrap::attach<CbcTransport, &onRtp, &onRtcp>,
                            &pjmediaWrap::detach<CbcTransport>,
                            &send_rtp,
                            &send_rtcp,
                            &destroyTp};
} // namespace

pj_status_t pjmedia_transport_cbc_create(pjmedia_endpt*, pjmedia_transport* member, const pj_str_t* tx_key,
                                         const pj_str_t* rx_key, pj_bool_t close_member,
                                         pjmedia_transport** p_tp)
{
    if (!member || !tx_key || !rx_key || !p_tp)
        return PJ_EINVAL;
    if (tx_key->slen != 16 || rx_key->slen != 16 || !tx_key->ptr || !rx_key->ptr)
        return PJMEDIA_SRTP_EINKEYLEN;
    auto* t = new (std::nothrow) CbcTransport;
    if (!t)
        return PJ_ENOMEM;
    std::snprintf(t->base.name, sizeof(t->base.name), "cbc%p", (void*)t);
    t->base.type = PJMEDIA_TRANSPORT_TYPE_USER;
    t->base.op = &kOp;
    t->base.user_data = nullptr;
    t->member = member;
    t->closeMember = close_member != 0;
    t->txKey.assign(tx_key->ptr, 16);
    t->rxKey.assign(rx_key->ptr, 16);
    *p_tp = &t->base;
    return PJ_SUCCESS;
}

unsigned pjmedia_transport_cbc_rx_failures(pjmedia_transport* tp)
{
    return tp && tp->op == &kOp ? cbcOf(tp)->rxFailures.load() : 0;
}
