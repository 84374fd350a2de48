// The SRTP transport over libsrtp2. Sending and receiving use separate SRTP
// sessions with their own locks, so the send path (sound device thread) and
// the receive path (endpoint worker) never share libsrtp state.
#include <pjmedia/transport_srtp.h>

#include "transport_wrap.h"

#include <pj/log.h>

#include <cstdio>
#include <algorithm>
#include <mutex>
#include <new>
#include "srtplib/srtp_library.h"

namespace {
constexpr const char* kSender = "transport_srtp";
constexpr pj_size_t kMaxPacket = 1500 + SRTP_MAX_TRAILER_LEN;

struct Suite
{
    const char* name;
    unsigned keyLen;
    // The library's policy setters, which it resolves when it opens.
    decltype(srtplib::SrtpLibrary::set_rtp_default) srtplib::SrtpLibrary::*rtp;
    decltype(srtplib::SrtpLibrary::set_rtp_default) srtplib::SrtpLibrary::*rtcp;
};

const Suite kSuites[] = {
    {"AES_CM_128_HMAC_SHA1_80", 30, &srtplib::SrtpLibrary::set_rtp_default,
     &srtplib::SrtpLibrary::set_rtp_default},
    {"AES_CM_128_HMAC_SHA1_32", 30, &srtplib::SrtpLibrary::set_aes_cm_128_hmac_sha1_32,
     &srtplib::SrtpLibrary::set_rtp_default},
};

struct SrtpTransport
{
    pjmedia_transport base;
    pjmedia_transport* member;
    bool closeMember;
    std::mutex txMutex;
    std::mutex rxMutex;
    srtp_t tx = nullptr;
    srtp_t rx = nullptr;
    bool started = false;
    bool bypass = false;
    bool rtcpInClear = false;
    void* user = nullptr;
    pjmedia_transport_rx_cb* rtpCb = nullptr;
    pjmedia_transport_rx_cb* rtcpCb = nullptr;
    unsigned rxFailures = 0;
    pj_uint8_t txBuf[kMaxPacket];
};

SrtpTransport* srtpOf(pjmedia_transport* tp) { return reinterpret_cast<SrtpTransport*>(tp); }

void onRtp(void* user, void* pkt, pj_ssize_t size)
{
    auto* t = static_cast<SrtpTransport*>(user);
    pjmedia_transport_rx_cb* cb = t->rtpCb;
    if (!cb)
        return;
    int len = (int)size;
    if (size >= 0)
    {
        std::lock_guard<std::mutex> lock(t->rxMutex);
        if (!t->started)
            return;
        if (!t->bypass)
        {
            const srtp_err_status_t e = srtplib::Srtp()->unprotect(t->rx, pkt, &len);
            if (e != srtp_err_status_ok)
            {
                // Forged, replayed or damaged packets are dropped.
                if (++t->rxFailures % 50 == 1)
                    PJ_LOG(5, (kSender, "%s: SRTP unprotect failed (%d), %u so far", t->base.name, (int)e,
                               t->rxFailures));
                return;
            }
        }
    }
    cb(t->user, pkt, size < 0 ? size : len);
}

void onRtcp(void* user, void* pkt, pj_ssize_t size)
{
    auto* t = static_cast<SrtpTransport*>(user);
    pjmedia_transport_rx_cb* cb = t->rtcpCb;
    if (!cb)
        return;
    int len = (int)size;
    if (size >= 0)
    {
        std::lock_guard<std::mutex> lock(t->rxMutex);
        if (!t->started)
            return;
        if (!t->bypass && !t->rtcpInClear &&
            srtplib::Srtp()->unprotect_rtcp(t->rx, pkt, &len) != srtp_err_status_ok)
            return;
    }
    cb(t->user, pkt, size < 0 ? size : len);
}

pj_status_t protectAndSend(SrtpTransport* t, const void* pkt, pj_size_t size, bool rtcp)
{
    if (size > kMaxPacket - SRTP_MAX_TRAILER_LEN)
        return PJ_ETOOBIG;
    std::lock_guard<std::mutex> lock(t->txMutex);
    if (!t->started)
        return PJMEDIA_SRTP_ESTART; // never send in the clear by accident
    if (t->bypass || (rtcp && t->rtcpInClear))
        return rtcp ? pjmedia_transport_send_rtcp(t->member, pkt, size) : pjmedia_transport_send_rtp(t->member, pkt, size);
    std::memcpy(t->txBuf, pkt, size);
    int len = (int)size;
    const srtplib::SrtpLibrary* srtp = srtplib::Srtp();
    const srtp_err_status_t e =
        rtcp ? srtp->protect_rtcp(t->tx, t->txBuf, &len) : srtp->protect(t->tx, t->txBuf, &len);
    if (e != srtp_err_status_ok)
        return PJMEDIA_SRTP_EPROTECT;
    return rtcp ? pjmedia_transport_send_rtcp(t->member, t->txBuf, (pj_size_t)len)
                : pjmedia_transport_send_rtp(t->member, t->txBuf, (pj_size_t)len);
}

pj_status_t send_rtp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    return protectAndSend(srtpOf(tp), pkt, size, false);
}
pj_status_t send_rtcp(pjmedia_transport* tp, const void* pkt, pj_size_t size)
{
    return protectAndSend(srtpOf(tp), pkt, size, true);
}

void deallocSessions(SrtpTransport* t)
{
    {
        std::lock_guard<std::mutex> lock(t->txMutex);
        if (t->tx)
            srtplib::Srtp()->dealloc(t->tx);
        t->tx = nullptr;
    }
    std::lock_guard<std::mutex> lock(t->rxMutex);
    if (t->rx)
        srtplib::Srtp()->dealloc(t->rx);
    t->rx = nullptr;
    t->started = false;
    t->bypass = false;
}

pj_status_t destroyTp(pjmedia_transport* tp)
{
    auto* t = srtpOf(tp);
    pjmedia_transport_detach(t->member, t);
    deallocSessions(t);
    if (t->closeMember)
        pjmedia_transport_close(t->member);
    delete t;
    return PJ_SUCCESS;
}

pjmedia_transport_op kOp = {&pjmediaWrap::getInfo<SrtpTransport>,
                            &pjmediaWrap::attach<SrtpTransport, &onRtp, &onRtcp>,
                            &pjmediaWrap::detach<SrtpTransport>,
                            &send_rtp,
                            &send_rtcp,
                            &destroyTp};

bool isPassThrough(const pjmedia_srtp_crypto* c)
{
    const unsigned both = PJMEDIA_SRTP_NO_ENCRYPTION | PJMEDIA_SRTP_NO_AUTHENTICATION;
    return (c->flags & both) == both || (c->name.slen == 4 && !std::strncmp(c->name.ptr, "NULL", 4));
}

// Resolves a description to a libsrtp2 policy; refuses what libsrtp2 cannot
// do with authentication.
pj_status_t policyOf(const srtplib::SrtpLibrary& srtp, const pjmedia_srtp_crypto* c, srtp_policy_t* pol,
                     srtp_ssrc_type_t dir, pj_uint8_t* keyCopy)
{
    if (c->flags & (PJMEDIA_SRTP_NO_ENCRYPTION | PJMEDIA_SRTP_NO_AUTHENTICATION))
    {
        PJ_LOG(2, (kSender, "SRTP refused: a suite without encryption or authentication is not offered"));
        return PJMEDIA_SRTP_ENOTSUPCRYPTO;
    }
    const Suite* suite = nullptr;
    for (const auto& s : kSuites)
        if ((pj_size_t)c->name.slen == std::strlen(s.name) && !std::strncmp(c->name.ptr, s.name, (std::size_t)c->name.slen))
            suite = &s;
    if (!suite)
    {
        PJ_LOG(2, (kSender, "SRTP suite \"%.*s\" refused: not supported (only authenticated AES counter-mode suites)",
                   (int)std::min<pj_ssize_t>(c->name.slen, 40), c->name.ptr ? c->name.ptr : ""));
        return PJMEDIA_SRTP_ENOTSUPCRYPTO;
    }
    if ((unsigned)c->key.slen != suite->keyLen)
        return PJMEDIA_SRTP_EINKEYLEN;
    std::memset(pol, 0, sizeof(*pol));
    (srtp.*suite->rtp)(&pol->rtp);
    (srtp.*suite->rtcp)(&pol->rtcp);
    std::memcpy(keyCopy, c->key.ptr, suite->keyLen);
    pol->key = keyCopy;
    pol->ssrc.type = dir;
    pol->window_size = 128;
    pol->allow_repeat_tx = 0;
    pol->next = nullptr;
    return PJ_SUCCESS;
}
} // namespace

void pjmedia_srtp_setting_default(pjmedia_srtp_setting* opt)
{
    opt->close_member_tp = PJ_TRUE;
}

unsigned pjmedia_srtp_enum_crypto(pjmedia_srtp_crypto crypto[], unsigned max)
{
    unsigned n = 0;
    for (const auto& s : kSuites)
    {
        if (n >= max)
            break;
        std::memset(&crypto[n], 0, sizeof(crypto[n]));
        crypto[n].name = pj_str(s.name);
        ++n;
    }
    return n;
}

pj_status_t pjmedia_transport_srtp_create(pjmedia_endpt*, pjmedia_transport* tp, const pjmedia_srtp_setting* opt,
                                          pjmedia_transport** p_tp)
{
    if (!tp || !p_tp)
        return PJ_EINVAL;
    auto* t = new (std::nothrow) SrtpTransport;
    if (!t)
        return PJ_ENOMEM;
    pjmedia_srtp_setting def;
    pjmedia_srtp_setting_default(&def);
    if (!opt)
        opt = &def;
    std::snprintf(t->base.name, sizeof(t->base.name), "srtp%p", (void*)t);
    t->base.type = PJMEDIA_TRANSPORT_TYPE_SRTP;
    t->base.op = &kOp;
    t->member = tp;
    t->closeMember = opt->close_member_tp != 0;
    *p_tp = &t->base;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_transport_srtp_start(pjmedia_transport* srtp, const pjmedia_srtp_crypto* tx,
                                         const pjmedia_srtp_crypto* rx)
{
    if (!srtp || !tx || !rx || srtp->type != PJMEDIA_TRANSPORT_TYPE_SRTP)
        return PJ_EINVAL;
    auto* t = srtpOf(srtp);
    deallocSessions(t);
    const bool txPass = isPassThrough(tx), rxPass = isPassThrough(rx);
    if (txPass != rxPass)
        return PJMEDIA_SRTP_ECRYPTONOTMATCH;
    if (txPass)
    {
        std::lock_guard<std::mutex> l1(t->txMutex);
        std::lock_guard<std::mutex> l2(t->rxMutex);
        t->bypass = true;
        t->started = true;
        t->rtcpInClear = true;
        return PJ_SUCCESS;
    }
    // The library is opened with the first encrypted stream.
    const srtplib::SrtpLibrary* lib = srtplib::Srtp();
    if (!lib)
    {
        PJ_LOG(1, (kSender, "SRTP cannot start: %s", srtplib::SrtpLibraryError().c_str()));
        return PJMEDIA_SRTP_ESTART;
    }
    srtp_policy_t txPol, rxPol;
    pj_uint8_t txKey[SRTP_MAX_KEY_LEN], rxKey[SRTP_MAX_KEY_LEN];
    pj_status_t st = policyOf(*lib, tx, &txPol, ssrc_any_outbound, txKey);
    if (st == PJ_SUCCESS)
        st = policyOf(*lib, rx, &rxPol, ssrc_any_inbound, rxKey);
    srtp_t txS = nullptr, rxS = nullptr;
    if (st == PJ_SUCCESS && lib->create(&txS, &txPol) != srtp_err_status_ok)
        st = PJMEDIA_SRTP_ESTART;
    if (st == PJ_SUCCESS && lib->create(&rxS, &rxPol) != srtp_err_status_ok)
        st = PJMEDIA_SRTP_ESTART;
    // Our copies of the keys go as soon as libsrtp2 has expanded them.
    std::memset(txKey, 0, sizeof(txKey));
    std::memset(rxKey, 0, sizeof(rxKey));
    if (st != PJ_SUCCESS)
    {
        if (txS)
            lib->dealloc(txS);
        if (rxS)
            lib->dealloc(rxS);
        return st;
    }
    std::lock_guard<std::mutex> l1(t->txMutex);
    std::lock_guard<std::mutex> l2(t->rxMutex);
    t->tx = txS;
    t->rx = rxS;
    t->rtcpInClear = tx->rtcp_in_clear || rx->rtcp_in_clear;
    t->started = true;
    t->rxFailures = 0;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_transport_srtp_stop(pjmedia_transport* srtp)
{
    if (!srtp || srtp->type != PJMEDIA_TRANSPORT_TYPE_SRTP)
        return PJ_EINVAL;
    deallocSessions(srtpOf(srtp));
    return PJ_SUCCESS;
}

pjmedia_transport* pjmedia_transport_srtp_get_member(pjmedia_transport* srtp)
{
    return srtp && srtp->type == PJMEDIA_TRANSPORT_TYPE_SRTP ? srtpOf(srtp)->member : nullptr;
}
