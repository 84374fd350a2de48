// RTP, RTCP and MD5 routines of camera control.
#include "fecc_rtp.h"

#include "sip_log.h"

#include <openssl/evp.h>

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/random.h>
#include <sys/time.h>
#include <unistd.h>

namespace
{
bool valid(const rtp_packet_t* p) { return p && p->data && p->len >= RTP_HEADER_SIZE; }
void setBits(rtp_packet_t* p, int octet, uint8_t mask, int shift, int v)
{
    p->data[octet] = uint8_t((p->data[octet] & ~mask) | ((v << shift) & mask));
}
uint32_t get32(const uint8_t* d) { return uint32_t(d[0]) << 24 | uint32_t(d[1]) << 16 | uint32_t(d[2]) << 8 | d[3]; }
void put32(uint8_t* d, uint32_t v)
{
    d[0] = uint8_t(v >> 24);
    d[1] = uint8_t(v >> 16);
    d[2] = uint8_t(v >> 8);
    d[3] = uint8_t(v);
}
} // namespace

rtp_packet_t* rtp_packet_new_allocate(unsigned payload_size, unsigned ext_size, unsigned csrc_count)
{
    if (csrc_count > 15)
        return nullptr;
    unsigned total = RTP_HEADER_SIZE + 4 * csrc_count + ext_size + payload_size;
    if (total > RTP_MAX_PACKET)
        return nullptr;
    auto* data = static_cast<uint8_t*>(std::calloc(1, total));
    if (!data)
        return nullptr;
    rtp_packet_t* p = rtp_packet_new_take_data(data, total);
    if (!p)
        std::free(data);
    return p;
}

rtp_packet_t* rtp_packet_new_take_data(uint8_t* data, unsigned count)
{
    if (count > RTP_MAX_PACKET)
        return nullptr;
    auto* p = static_cast<rtp_packet_t*>(std::calloc(1, sizeof(rtp_packet_t)));
    if (!p)
        return nullptr;
    p->data = data;
    p->len = count;
    return p;
}

rtp_packet_t* rtp_packet_new_copy_data(const uint8_t* data, unsigned count)
{
    if (count > RTP_MAX_PACKET)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(memdup(data, count));
    if (!copy)
        return nullptr;
    rtp_packet_t* p = rtp_packet_new_take_data(copy, count);
    if (!p)
        std::free(copy);
    return p;
}

void rtp_packet_free(rtp_packet_t* p)
{
    if (!p)
        return;
    std::free(p->data);
    std::free(p);
}

rtp_packet_t* rtp_packet_read(int fd, struct sockaddr* from, socklen_t* fromlen)
{
    pollfd pfd{fd, POLLIN, 0};
    if (poll(&pfd, 1, 50) <= 0 || !(pfd.revents & POLLIN))
        return nullptr;
    uint8_t buf[RTP_MAX_PACKET + 1];
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, from, fromlen);
    if (n < 0)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_ERROR, "[SIP] rtp_packet_read: recvfrom: %d", errno);
        return nullptr;
    }
    if (n > RTP_MAX_PACKET)
        return nullptr;
    return rtp_packet_new_copy_data(buf, unsigned(n));
}

int rtp_packet_send(const rtp_packet_t* p, int fd, const struct sockaddr* to, socklen_t tolen)
{
    if (!p || fd < 0)
        return -1;
    ssize_t n = sendto(fd, p->data, p->len, 0, to, tolen);
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] send_len: %d  data_len: %d\n", int(n), int(p->len));
    return int(n);
}

int rtp_packet_get_version(const rtp_packet_t* p) { return valid(p) ? p->data[0] >> 6 : 0; }
void rtp_packet_set_version(rtp_packet_t* p, int v)
{
    if (valid(p) && v >= 0 && v <= 3)
        setBits(p, 0, 0xC0, 6, v);
}
int rtp_packet_get_padding(const rtp_packet_t* p) { return valid(p) ? (p->data[0] >> 5) & 1 : 0; }
void rtp_packet_set_padding(rtp_packet_t* p, int v)
{
    if (valid(p) && (v == 0 || v == 1))
        setBits(p, 0, 0x20, 5, v);
}
int rtp_packet_get_extension(const rtp_packet_t* p) { return valid(p) ? (p->data[0] >> 4) & 1 : 0; }
void rtp_packet_set_extension(rtp_packet_t* p, int v)
{
    if (valid(p) && (v == 0 || v == 1))
        setBits(p, 0, 0x10, 4, v);
}
int rtp_packet_get_csrc_count(const rtp_packet_t* p) { return valid(p) ? p->data[0] & 0x0F : 0; }
void rtp_packet_set_csrc_count(rtp_packet_t* p, int v)
{
    if (valid(p) && v >= 0 && v <= 15)
        setBits(p, 0, 0x0F, 0, v);
}
int rtp_packet_get_marker(const rtp_packet_t* p) { return valid(p) ? p->data[1] >> 7 : 0; }
void rtp_packet_set_marker(rtp_packet_t* p, int v)
{
    if (valid(p) && (v == 0 || v == 1))
        setBits(p, 1, 0x80, 7, v);
}
int rtp_packet_get_payload_type(const rtp_packet_t* p) { return valid(p) ? p->data[1] & 0x7F : 0; }
void rtp_packet_set_payload_type(rtp_packet_t* p, int v)
{
    if (valid(p) && v >= 0 && v <= 127)
        setBits(p, 1, 0x7F, 0, v);
}
uint16_t rtp_packet_get_seq(const rtp_packet_t* p) { return valid(p) ? uint16_t(p->data[2] << 8 | p->data[3]) : 0; }
void rtp_packet_set_seq(rtp_packet_t* p, uint16_t v)
{
    if (!valid(p))
        return;
    p->data[2] = uint8_t(v >> 8);
    p->data[3] = uint8_t(v);
}
uint32_t rtp_packet_get_timestamp(const rtp_packet_t* p) { return valid(p) ? get32(p->data + 4) : 0; }
void rtp_packet_set_timestamp(rtp_packet_t* p, uint32_t v)
{
    if (valid(p))
        put32(p->data + 4, v);
}
uint32_t rtp_packet_get_ssrc(const rtp_packet_t* p) { return valid(p) ? get32(p->data + 8) : 0; }
void rtp_packet_set_ssrc(rtp_packet_t* p, uint32_t v)
{
    if (valid(p))
        put32(p->data + 8, v);
}
int rtp_packet_get_header_len(const rtp_packet_t* p)
{
    return valid(p) ? RTP_HEADER_SIZE + 4 * rtp_packet_get_csrc_count(p) : 0;
}
uint8_t* rtp_packet_get_payload(const rtp_packet_t* p)
{
    if (!valid(p) || unsigned(rtp_packet_get_header_len(p)) > p->len)
        return nullptr;
    return p->data + rtp_packet_get_header_len(p);
}
int rtp_packet_get_payload_len(const rtp_packet_t* p)
{
    if (!valid(p))
        return 0;
    int pad = rtp_packet_get_padding(p) ? p->data[p->len - 1] : 0;
    int n = int(p->len) - rtp_packet_get_header_len(p) - pad;
    return n > 0 ? n : 0;
}
int rtp_packet_set_packet_len(rtp_packet_t* p, unsigned payload_len)
{
    if (!valid(p))
        return -1;
    int pad = rtp_packet_get_padding(p) ? p->data[p->len - 1] : 0;
    p->len = uint32_t(rtp_packet_get_header_len(p)) + payload_len + uint32_t(pad);
    return int(p->len);
}
int rtp_packet_get_packet_len(const rtp_packet_t* p) { return p ? int(p->len) : 0; }
int rtp_packet_get_extension_len(const rtp_packet_t* p)
{
    if (!valid(p) || !rtp_packet_get_extension(p))
        return 0;
    unsigned off = unsigned(rtp_packet_get_header_len(p));
    if (off + 4 > p->len)
        return 0;
    return p->data[off + 2] << 8 | p->data[off + 3];
}

uint32_t random32()
{
    uint32_t v = 0;
    // getrandom on 4 octets never returns short once the pool is ready.
    while (getrandom(&v, sizeof v, 0) != ssize_t(sizeof v))
    {
    }
    return v;
}

void* memdup(const void* data, unsigned count)
{
    if (!data || count == 0)
        return nullptr;
    void* p = std::malloc(count);
    if (p)
        std::memcpy(p, data, count);
    return p;
}

void dump_rtp(const uint8_t* data, unsigned count)
{
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] rtp send:---------------------------------------------\n");
    for (unsigned off = 0; off < count; off += 16)
    {
        char line[16 * 3 + 1] = "";
        unsigned n = count - off < 16 ? count - off : 16;
        for (unsigned i = 0; i < n; ++i)
            std::snprintf(line + 3 * i, 4, "%02x ", data[off + i]);
        sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] %s\n", line);
    }
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] \nrtp over ---------------------------------------------\n");
}

int connection_listen(int fd, int wait_sec)
{
    pollfd pfd{fd, POLLIN, 0};
    int r = poll(&pfd, 1, wait_sec * 1000);
    if (r < 0)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_ERROR, "[SIP] connection_listen : select");
        return 0;
    }
    if (r == 0)
        return 0;
    sockaddr_in from{};
    socklen_t len = sizeof from;
    rtp_packet_t* p = rtp_packet_read(fd, reinterpret_cast<sockaddr*>(&from), &len);
    if (!p)
        return 0;
    rtp_packet_free(p);
    return 1;
}

void parse_rtp_packet() {}

// --- RTCP ---------------------------------------------------------------------
rtcp_compound_t* rtcp_compound_new_allocate(unsigned capacity)
{
    if (capacity == 0 || capacity > RTP_MAX_PACKET)
        return nullptr;
    auto* c = static_cast<rtcp_compound_t*>(std::calloc(1, sizeof(rtcp_compound_t)));
    if (!c)
        return nullptr;
    c->data = static_cast<uint8_t*>(std::calloc(1, capacity));
    if (!c->data)
    {
        std::free(c);
        return nullptr;
    }
    c->capacity = uint16_t(capacity);
    return c;
}

rtcp_compound_t* rtcp_compound_new() { return rtcp_compound_new_allocate(RTP_MAX_PACKET); }

rtcp_compound_t* rtcp_compound_new_take_data(uint8_t* data, unsigned count)
{
    if (!data || count == 0 || count > RTP_MAX_PACKET)
        return nullptr;
    auto* c = static_cast<rtcp_compound_t*>(std::calloc(1, sizeof(rtcp_compound_t)));
    if (!c)
        return nullptr;
    c->data = data;
    c->len = uint16_t(count);
    c->capacity = uint16_t(count);
    return c;
}

rtcp_compound_t* rtcp_compound_new_copy_data(const uint8_t* data, unsigned count)
{
    rtcp_compound_t* c = rtcp_compound_new_allocate(count);
    if (!c)
        return nullptr;
    std::memcpy(c->data, data, count);
    c->len = uint16_t(count);
    return c;
}

void rtcp_compound_free(rtcp_compound_t* c)
{
    if (!c)
        return;
    std::free(c->data);
    std::free(c);
}

rtcp_compound_t* rtcp_compound_read(int fd, struct sockaddr* from, socklen_t* fromlen)
{
    uint8_t buf[RTP_MAX_PACKET + 1];
    ssize_t n = recvfrom(fd, buf, sizeof buf, 0, from, fromlen);
    if (n < 0)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_ERROR, "[SIP] rtcp_compound_read: recvfrom: %d", errno);
        return nullptr;
    }
    if (n == 0 || n > RTP_MAX_PACKET)
        return nullptr;
    return rtcp_compound_new_copy_data(buf, unsigned(n));
}

int rtcp_compound_send(const rtcp_compound_t* c, int fd, const struct sockaddr* to, socklen_t tolen)
{
    return c ? int(sendto(fd, c->data, c->len, 0, to, tolen)) : -1;
}

int rtcp_compound_get_length(const rtcp_compound_t* c) { return c ? c->len : 0; }
void rtcp_compound_set_length(rtcp_compound_t* c, unsigned len)
{
    if (c && len <= c->capacity)
        c->len = uint16_t(len);
}

void rtcp_compound_foreach(rtcp_compound_t* c, rtcp_foreach_cb* cb, void* user)
{
    if (!c || !cb)
        return;
    unsigned off = 0;
    while (off + 4 <= c->len)
    {
        rtcp_packet_t view{c->data + off};
        unsigned plen = unsigned(rtcp_packet_get_length(&view));
        if (off + plen > c->len)
            return; // a packet running past the compound is not handed out
        cb(&view, user);
        off += plen;
    }
}

int rtcp_compound_add_sr(rtcp_compound_t* c, uint32_t ssrc, uint32_t rtp_ts, uint32_t packets, uint32_t octets)
{
    if (!c || c->capacity - c->len <= 28)
        return -1;
    timeval tv{};
    if (gettimeofday(&tv, nullptr) != 0)
    {
        sip_log(SIP_LOG_FEC, SIP_LOG_ERROR, "[SIP] send_rtcp_sr: gettimeofday: %s", std::strerror(errno));
        return -1;
    }
    uint8_t* d = c->data + c->len;
    d[0] = 0x80;
    d[1] = 200;
    d[2] = 0;
    d[3] = 6;
    put32(d + 4, ssrc);
    // NTP time: seconds since 1900 and the binary fraction.
    put32(d + 8, uint32_t(tv.tv_sec) + 2208988800u);
    put32(d + 12, uint32_t((uint64_t(tv.tv_usec) << 32) / 1000000u));
    put32(d + 16, rtp_ts);
    put32(d + 20, packets);
    put32(d + 24, octets);
    c->len = uint16_t(c->len + 28);
    return 0;
}

int rtcp_compound_add_sdes(rtcp_compound_t* c, uint32_t ssrc, unsigned items, const uint8_t* types,
                           const char* const* texts, const uint8_t* lengths)
{
    if (!c || items >= 32)
        return -1;
    unsigned body = 4;
    for (unsigned i = 0; i < items; ++i)
        body += 2u + lengths[i];
    unsigned total = 4 + ((body + 1 + 3) & ~3u); // at least one zero octet ends the chunk
    if (c->len + total > c->capacity)
        return -1;
    uint8_t* d = c->data + c->len;
    std::memset(d, 0, total);
    d[0] = 0x81;
    d[1] = 202;
    d[2] = uint8_t((total / 4 - 1) >> 8);
    d[3] = uint8_t(total / 4 - 1);
    put32(d + 4, ssrc);
    unsigned off = 8;
    for (unsigned i = 0; i < items; ++i)
    {
        d[off] = types[i];
        d[off + 1] = lengths[i];
        std::memcpy(d + off + 2, texts[i], lengths[i]);
        off += 2u + lengths[i];
    }
    c->len = uint16_t(c->len + total);
    return 0;
}

int rtcp_compound_add_app(rtcp_compound_t* c, uint32_t ssrc, const char name[4], const uint8_t* data, unsigned len)
{
    unsigned pad = 4 - (len % 4); // 1 to 4 zero octets
    unsigned total = 12 + len + pad;
    if (!c || c->len + total > c->capacity)
        return -1;
    uint8_t* d = c->data + c->len;
    d[0] = 0x80;
    d[1] = 204;
    d[2] = uint8_t((total / 4 - 1) >> 8);
    d[3] = uint8_t(total / 4 - 1);
    put32(d + 4, ssrc);
    std::memcpy(d + 8, name, 4);
    if (len)
        std::memcpy(d + 12, data, len);
    std::memset(d + 12 + len, 0, pad);
    c->len = uint16_t(c->len + total);
    return 0;
}

rtcp_packet_t* rtcp_packet_new() { return rtcp_packet_new_take_data(static_cast<uint8_t*>(std::calloc(1, 4))); }

rtcp_packet_t* rtcp_packet_new_take_data(uint8_t* data)
{
    if (!data)
        return nullptr;
    auto* p = static_cast<rtcp_packet_t*>(std::calloc(1, sizeof(rtcp_packet_t)));
    if (p)
        p->data = data;
    return p;
}

rtcp_packet_t* rtcp_packet_new_copy_data(const uint8_t* data, unsigned count)
{
    if (count < 4 || count > RTP_MAX_PACKET)
        return nullptr;
    auto* copy = static_cast<uint8_t*>(memdup(data, count));
    rtcp_packet_t* p = rtcp_packet_new_take_data(copy);
    if (!p)
        std::free(copy);
    return p;
}

void rtcp_packet_free(rtcp_packet_t* p)
{
    if (!p)
        return;
    std::free(p->data);
    std::free(p);
}

void rtcp_packet_set_version(rtcp_packet_t* p, int v)
{
    if (p && v >= 0 && v <= 3)
        p->data[0] = uint8_t((p->data[0] & 0x3F) | (v << 6));
}
void rtcp_packet_set_padding(rtcp_packet_t* p, int v)
{
    if (p && (v == 0 || v == 1))
        p->data[0] = uint8_t((p->data[0] & ~0x20) | (v << 5));
}
void rtcp_packet_set_count(rtcp_packet_t* p, int v)
{
    if (p && v >= 0 && v <= 31)
        p->data[0] = uint8_t((p->data[0] & ~0x1F) | v);
}
void rtcp_packet_set_packet_type(rtcp_packet_t* p, int v)
{
    if (p && v >= 0 && v <= 255)
        p->data[1] = uint8_t(v);
}
void rtcp_packet_set_content_length(rtcp_packet_t* p, unsigned content)
{
    if (!p || content % 4 != 0)
        return;
    unsigned words = content / 4;
    p->data[2] = uint8_t(words >> 8);
    p->data[3] = uint8_t(words);
}

void rtcp_read_sdes(const rtcp_packet_t* p, rtcp_sdes_chunk_cb* chunk, rtcp_sdes_item_cb* item, void* user)
{
    if (!p || rtcp_packet_get_packet_type(p) != 202)
        return;
    const uint8_t* d = p->data;
    const unsigned end = unsigned(rtcp_packet_get_length(p));
    unsigned off = 4;
    for (int n = 0; n < rtcp_packet_get_count(p); ++n)
    {
        if (off + 4 > end)
        {
            sip_log(SIP_LOG_FEC, SIP_LOG_WARNING, "[SIP] Trouble parsing an RTCP SDES packet.");
            return;
        }
        void* ctx = chunk ? chunk(get32(d + off), user) : nullptr;
        off += 4;
        for (;;)
        {
            if (off >= end)
            {
                sip_log(SIP_LOG_FEC, SIP_LOG_WARNING, "[SIP] Trouble parsing an RTCP SDES packet.");
                return;
            }
            if (d[off] == 0)
                break;
            if (off + 2 > end || off + 2u + d[off + 1] > end)
            {
                sip_log(SIP_LOG_FEC, SIP_LOG_WARNING, "[SIP] Trouble parsing an RTCP SDES packet.");
                return;
            }
            if (item)
                item(ctx, d[off], reinterpret_cast<const char*>(d + off + 2), d[off + 1]);
            off += 2u + d[off + 1];
        }
        off = (off + 4) & ~3u; // past the zero octets to the next chunk
    }
}

int rtcp_packet_get_version(const rtcp_packet_t* p) { return p ? p->data[0] >> 6 : 0; }
int rtcp_packet_get_padding(const rtcp_packet_t* p) { return p ? (p->data[0] >> 5) & 1 : 0; }
int rtcp_packet_get_count(const rtcp_packet_t* p) { return p ? p->data[0] & 0x1F : 0; }
int rtcp_packet_get_packet_type(const rtcp_packet_t* p) { return p ? p->data[1] : 0; }
int rtcp_packet_get_length(const rtcp_packet_t* p) { return p ? 4 * ((p->data[2] << 8 | p->data[3]) + 1) : 0; }
uint8_t* rtcp_packet_get_data(const rtcp_packet_t* p) { return p ? p->data : nullptr; }
uint8_t* rtcp_packet_get_content(const rtcp_packet_t* p) { return p ? p->data + 4 : nullptr; }
const uint8_t* rtcp_app_packet_get_name(const rtcp_packet_t* p)
{
    return p && p->data[1] == 204 ? p->data + 8 : nullptr;
}
const uint8_t* rtcp_app_packet_get_data(const rtcp_packet_t* p)
{
    return p && p->data[1] == 204 ? p->data + 12 : nullptr;
}

// --- RFC 3550 -------------------------------------------------------------------
namespace
{
constexpr int kMaxDropout = 3000;
constexpr int kMaxMisorder = 100;
constexpr int kMinSequential = 2;
constexpr uint32_t kSeqMod = 1u << 16;
} // namespace

namespace
{
// RFC 3550's own init_seq: the state of a source validated at seq.
void resetSeq(rtp_source_t* s, uint16_t seq)
{
    s->base_seq = uint32_t(seq) - 1;
    s->max_seq = seq;
    s->bad_seq = kSeqMod + 1;
    s->cycles = 0;
    s->received = 0;
    s->received_prior = 0;
    s->expected_prior = 0;
}
} // namespace

// A fresh source: two sequential packets, seq first, validate it.
void init_seq(rtp_source_t* s, uint16_t seq)
{
    resetSeq(s, seq);
    s->max_seq = uint16_t(seq - 1);
    s->probation = kMinSequential;
}

int update_seq(rtp_source_t* s, uint16_t seq)
{
    uint16_t udelta = uint16_t(seq - s->max_seq);
    if (s->probation)
    {
        if (seq == uint16_t(s->max_seq + 1))
        {
            s->probation--;
            s->max_seq = seq;
            if (s->probation == 0)
            {
                resetSeq(s, seq);
                s->received++;
                return 1;
            }
        }
        else
        {
            s->probation = kMinSequential - 1;
            s->max_seq = seq;
        }
        return 0;
    }
    if (udelta < kMaxDropout)
    {
        if (seq < s->max_seq)
            s->cycles += kSeqMod;
        s->max_seq = seq;
    }
    else if (udelta <= kSeqMod - kMaxMisorder)
    {
        if (seq == s->bad_seq)
        {
            resetSeq(s, seq);
        }
        else
        {
            s->bad_seq = (uint32_t(seq) + 1) & (kSeqMod - 1);
            return 0;
        }
    }
    else
    {
        return 0; // duplicate or reordered: not counted
    }
    s->received++;
    return 1;
}

double rtcp_interval(int members, int senders, double rtcp_bw, int we_sent, double packet_size, double* avg_rtcp_size,
                     int initial)
{
    double rtcp_min_time = 5.0;
    if (initial)
    {
        rtcp_min_time /= 2;
        *avg_rtcp_size = 128;
    }
    const double sender_fraction = 0.25;
    int n = members;
    if (senders > 0 && senders < members * sender_fraction)
    {
        if (we_sent)
        {
            rtcp_bw *= sender_fraction;
            n = senders;
        }
        else
        {
            rtcp_bw *= 1 - sender_fraction;
            n -= senders;
        }
    }
    *avg_rtcp_size += (packet_size - *avg_rtcp_size) / 16;
    double t = rtcp_bw > 0 ? (*avg_rtcp_size) * n / rtcp_bw : rtcp_min_time;
    if (t < rtcp_min_time)
        t = rtcp_min_time;
    return t * ((random32() / 4294967296.0) + 0.5);
}

// --- MD5 ---------------------------------------------------------------------------
void MD5Init(MD5_CTX_FECC* ctx)
{
    auto* md = EVP_MD_CTX_new();
    if (md && EVP_DigestInit_ex(md, EVP_md5(), nullptr) != 1)
    {
        EVP_MD_CTX_free(md);
        md = nullptr;
    }
    ctx->impl = md;
}

void MD5Update(MD5_CTX_FECC* ctx, const uint8_t* data, unsigned len)
{
    if (ctx->impl)
        EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx->impl), data, len);
}

void MD5Final(uint8_t digest[16], MD5_CTX_FECC* ctx)
{
    std::memset(digest, 0, 16);
    if (!ctx->impl)
        return;
    unsigned n = 16;
    EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx->impl), digest, &n);
    // The state is wiped with the context.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx->impl));
    ctx->impl = nullptr;
}
