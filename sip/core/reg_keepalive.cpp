// Keep-alives of registrations: their timing, STUN binding requests to the
// registrar and what their answers (or their absence) say about the binding.
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <openssl/rand.h>

#include <arpa/inet.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace
{
constexpr uint32_t kStunCookie = 0x2112A442;
constexpr uint16_t kBindingSuccess = 0x0101;
constexpr uint16_t kMappedAddress = 0x0001;
constexpr uint16_t kXorMappedAddress = 0x0020;

int ka_lid(const eCore_reg_t* r)
{
    return r->linedata.lid;
}

uint16_t stun_u16(const unsigned char* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}
uint32_t stun_u32(const unsigned char* p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// The mapped address of a binding answer ("address:port"), or false. `head`
// is the message's first 20 bytes (for the XOR of an IPv6 address).
bool stun_mapped_address(const unsigned char* head, const unsigned char* attrs, size_t len, char* out,
                         size_t size)
{
    for (size_t at = 0; at + 4 <= len;)
    {
        const uint16_t type = stun_u16(attrs + at);
        const size_t alen = stun_u16(attrs + at + 2);
        const unsigned char* v = attrs + at + 4;
        if (at + 4 + alen > len)
            return false;
        if ((type == kXorMappedAddress || type == kMappedAddress) && alen >= 8)
        {
            const bool xored = type == kXorMappedAddress;
            const int family = v[1];
            uint16_t port = stun_u16(v + 2);
            unsigned char addr[16] = {};
            size_t n = family == 1 ? 4 : family == 2 ? 16 : 0;
            if (n == 0 || alen < 4 + n)
                return false;
            memcpy(addr, v + 4, n);
            if (xored)
            {
                port ^= uint16_t(kStunCookie >> 16);
                for (size_t i = 0; i < n; ++i)
                    addr[i] ^= head[4 + i]; // the cookie, then the transaction id
            }
            char text[INET6_ADDRSTRLEN] = "";
            if (!inet_ntop(family == 1 ? AF_INET : AF_INET6, addr, text, sizeof text))
                return false;
            snprintf(out, size, "%s:%u", text, unsigned(port));
            return true;
        }
        at += 4 + ((alen + 3) & ~size_t(3));
    }
    return false;
}

void ka_renew_now(eCore_t* core, eCore_reg_t* reg)
{
    if (!reg->r_last_tr || reg->r_reg_period == 0)
        return;
    reg->r_last_tr->short_reg_period = 0;
    eCore_register_refresh_after(core, reg, 0);
    eCore_wakeup_event(core);
}
} // namespace

int eCore_keepalive_gap_ms(int configured_ms, int transport, unsigned random)
{
    if (transport != 0 || configured_ms <= 0)
        return configured_ms;
    const int longest = std::min(configured_ms, kUdpKeepAliveMaxMs) / 1000;
    const int shortest = (longest * 4 + 4) / 5; // four fifths, rounded up
    return (shortest + int(random % unsigned(longest - shortest + 1))) * 1000;
}

bool eCore_keepalive_by_stun(const eCore_reg_t* reg, int transport)
{
    return reg && transport == 0 && reg->r_keepalive.stun >= 0;
}

void eCore_keepalive_stun_sent(eCore_t* core, eCore_reg_t* reg, unsigned char tid[12])
{
    eCore_reg_keepalive_t& ka = reg->r_keepalive;
    if (RAND_bytes(ka.tid, sizeof ka.tid) != 1)
        for (unsigned char& b : ka.tid)
            b = static_cast<unsigned char>(spc_build_random_number());
    memcpy(tid, ka.tid, sizeof ka.tid);
    ka.pending = true;
    ka.sent_s = eCore_now_s(core);
}

long eCore_keepalive_due_s(const eCore_reg_t* reg)
{
    return reg && reg->r_keepalive.pending ? reg->r_keepalive.sent_s + kKeepAliveAnswerSeconds : LONG_MAX;
}

void eCore_keepalive_check(eCore_t* core, eCore_reg_t* reg)
{
    eCore_reg_keepalive_t& ka = reg->r_keepalive;
    if (!ka.pending || eCore_now_s(core) < ka.sent_s + kKeepAliveAnswerSeconds)
        return;
    ka.pending = false;
    if (ka.stun > 0)
    {
        sip_log(SIP_LOG_DLG, 4, "[%03d] no answer to the keep-alive: registering again\n", ka_lid(reg));
        ka_renew_now(core, reg);
    }
    else
    {
        ka.stun = -1;
        sip_log(SIP_LOG_DLG, 5, "[%03d] the registrar answers no STUN keep-alive: CRLF from now on\n",
                ka_lid(reg));
    }
}

bool _eCore_keepalive_stun_answer(eCore_t* core, const unsigned char* data, size_t len)
{
    if (len < 20 || stun_u16(data) != kBindingSuccess || stun_u32(data + 4) != kStunCookie ||
        size_t(stun_u16(data + 2)) + 20 > len)
        return false;
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    for (eCore_reg_t* r = core->j_reg; r; r = r->next)
    {
        eCore_reg_keepalive_t& ka = r->r_keepalive;
        if (!ka.pending || memcmp(ka.tid, data + 8, sizeof ka.tid) != 0)
            continue;
        ka.pending = false;
        ka.stun = 1;
        char seen[sizeof ka.mapped] = "";
        if (!stun_mapped_address(data, data + 20, stun_u16(data + 2), seen, sizeof seen))
            return true;
        if (ka.mapped[0] && strcmp(ka.mapped, seen) != 0)
        {
            sip_log(SIP_LOG_DLG, 4, "[%03d] the registrar sees us at %s now, not %s: registering again\n",
                    ka_lid(r), seen, ka.mapped);
            ka_renew_now(core, r);
        }
        snprintf(ka.mapped, sizeof ka.mapped, "%s", seen);
        return true;
    }
    return false;
}

void eCore_register_seen_at(eCore_reg_t* reg, const core_message_t* response)
{
    osip_via_t* via = nullptr;
    if (!reg || !response || !response->sip || osip_message_get_via(response->sip, 0, &via) < 0 || !via)
        return;
    osip_generic_param_t* received = nullptr;
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    if (!received || !received->gvalue || !rport || !rport->gvalue || !rport->gvalue[0])
        return;
    snprintf(reg->r_keepalive.mapped, sizeof reg->r_keepalive.mapped, "%.48s:%.8s", received->gvalue,
             rport->gvalue);
}
