#pragma once
// A small RTP toolkit for the camera-control stream: one packet object with
// its header fields, reading a datagram with a short wait, sending, random
// SSRCs; RTCP compound packets, the RFC 3550 sequence check and interval, and
// MD5 (RFC 1321).
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

struct rtp_packet_t
{
    uint8_t* data;
    uint32_t len;
};

enum
{
    RTP_HEADER_SIZE = 12,
    RTP_MAX_PACKET = 2047,
};

rtp_packet_t* rtp_packet_new_allocate(unsigned payload_size, unsigned ext_size, unsigned csrc_count);
rtp_packet_t* rtp_packet_new_take_data(uint8_t* data, unsigned count);
rtp_packet_t* rtp_packet_new_copy_data(const uint8_t* data, unsigned count);
void rtp_packet_free(rtp_packet_t* p);
// Waits up to 50 ms; none on time-out or error.
rtp_packet_t* rtp_packet_read(int fd, struct sockaddr* from, socklen_t* fromlen);
int rtp_packet_send(const rtp_packet_t* p, int fd, const struct sockaddr* to, socklen_t tolen);

int rtp_packet_get_version(const rtp_packet_t* p);
void rtp_packet_set_version(rtp_packet_t* p, int v);
int rtp_packet_get_padding(const rtp_packet_t* p);
void rtp_packet_set_padding(rtp_packet_t* p, int v);
int rtp_packet_get_extension(const rtp_packet_t* p);
void rtp_packet_set_extension(rtp_packet_t* p, int v);
int rtp_packet_get_csrc_count(const rtp_packet_t* p);
void rtp_packet_set_csrc_count(rtp_packet_t* p, int v);
int rtp_packet_get_marker(const rtp_packet_t* p);
void rtp_packet_set_marker(rtp_packet_t* p, int v);
int rtp_packet_get_payload_type(const rtp_packet_t* p);
void rtp_packet_set_payload_type(rtp_packet_t* p, int v);
uint16_t rtp_packet_get_seq(const rtp_packet_t* p);
void rtp_packet_set_seq(rtp_packet_t* p, uint16_t v);
uint32_t rtp_packet_get_timestamp(const rtp_packet_t* p);
void rtp_packet_set_timestamp(rtp_packet_t* p, uint32_t v);
uint32_t rtp_packet_get_ssrc(const rtp_packet_t* p);
void rtp_packet_set_ssrc(rtp_packet_t* p, uint32_t v);
uint8_t* rtp_packet_get_payload(const rtp_packet_t* p);
int rtp_packet_get_payload_len(const rtp_packet_t* p);
int rtp_packet_set_packet_len(rtp_packet_t* p, unsigned payload_len);
int rtp_packet_get_packet_len(const rtp_packet_t* p);
int rtp_packet_get_header_len(const rtp_packet_t* p);
int rtp_packet_get_extension_len(const rtp_packet_t* p);

// From the system's random source (getrandom), never a seeded generator.
uint32_t random32();
void* memdup(const void* data, unsigned count);
void dump_rtp(const uint8_t* data, unsigned count);
int connection_listen(int fd, int wait_sec);
void parse_rtp_packet();

// --- RTCP ---------------------------------------------------------------------
struct rtcp_compound_t
{
    uint8_t* data;
    uint16_t len;
    uint16_t capacity;
};
struct rtcp_packet_t
{
    uint8_t* data;
};

rtcp_compound_t* rtcp_compound_new();
rtcp_compound_t* rtcp_compound_new_allocate(unsigned capacity);
rtcp_compound_t* rtcp_compound_new_take_data(uint8_t* data, unsigned count);
rtcp_compound_t* rtcp_compound_new_copy_data(const uint8_t* data, unsigned count);
void rtcp_compound_free(rtcp_compound_t* c);
rtcp_compound_t* rtcp_compound_read(int fd, struct sockaddr* from, socklen_t* fromlen);
int rtcp_compound_send(const rtcp_compound_t* c, int fd, const struct sockaddr* to, socklen_t tolen);
int rtcp_compound_get_length(const rtcp_compound_t* c);
void rtcp_compound_set_length(rtcp_compound_t* c, unsigned len);
typedef void rtcp_foreach_cb(rtcp_packet_t* packet, void* user);
void rtcp_compound_foreach(rtcp_compound_t* c, rtcp_foreach_cb* cb, void* user);
int rtcp_compound_add_sr(rtcp_compound_t* c, uint32_t ssrc, uint32_t rtp_ts, uint32_t packets, uint32_t octets);
// One chunk: the SSRC and each item (type, length, text), then zeros up to a
// 4-octet boundary. Fewer than 32 items.
int rtcp_compound_add_sdes(rtcp_compound_t* c, uint32_t ssrc, unsigned items, const uint8_t* types,
                           const char* const* texts, const uint8_t* lengths);
int rtcp_compound_add_app(rtcp_compound_t* c, uint32_t ssrc, const char name[4], const uint8_t* data, unsigned len);
rtcp_packet_t* rtcp_packet_new();
rtcp_packet_t* rtcp_packet_new_take_data(uint8_t* data);
rtcp_packet_t* rtcp_packet_new_copy_data(const uint8_t* data, unsigned count);
void rtcp_packet_free(rtcp_packet_t* p);
void rtcp_packet_set_version(rtcp_packet_t* p, int v);
void rtcp_packet_set_padding(rtcp_packet_t* p, int v);
void rtcp_packet_set_count(rtcp_packet_t* p, int v);
void rtcp_packet_set_packet_type(rtcp_packet_t* p, int v);
// A multiple of 4; written as the length field.
void rtcp_packet_set_content_length(rtcp_packet_t* p, unsigned content);
typedef void* rtcp_sdes_chunk_cb(uint32_t ssrc, void* user);
typedef void rtcp_sdes_item_cb(void* context, int type, const char* text, int length);
// Walks the chunks of an SDES packet, never past the packet's length.
void rtcp_read_sdes(const rtcp_packet_t* p, rtcp_sdes_chunk_cb* chunk, rtcp_sdes_item_cb* item, void* user);
int rtcp_packet_get_version(const rtcp_packet_t* p);
int rtcp_packet_get_padding(const rtcp_packet_t* p);
int rtcp_packet_get_count(const rtcp_packet_t* p);
int rtcp_packet_get_packet_type(const rtcp_packet_t* p);
int rtcp_packet_get_length(const rtcp_packet_t* p); // octets, header included
uint8_t* rtcp_packet_get_data(const rtcp_packet_t* p);
uint8_t* rtcp_packet_get_content(const rtcp_packet_t* p);
const uint8_t* rtcp_app_packet_get_name(const rtcp_packet_t* p);
const uint8_t* rtcp_app_packet_get_data(const rtcp_packet_t* p);

// --- RFC 3550 appendix A.1 and A.7 ---------------------------------------------
struct rtp_source_t
{
    uint16_t max_seq;
    uint32_t cycles;
    uint32_t base_seq;
    uint32_t bad_seq;
    uint32_t probation;
    uint32_t received;
    uint32_t expected_prior;
    uint32_t received_prior;
};
void init_seq(rtp_source_t* s, uint16_t seq);
int update_seq(rtp_source_t* s, uint16_t seq);
double rtcp_interval(int members, int senders, double rtcp_bw, int we_sent, double packet_size, double* avg_rtcp_size,
                     int initial);

// --- MD5 (RFC 1321) ---------------------------------------------------------------
struct MD5_CTX_FECC
{
    void* impl;
};
void MD5Init(MD5_CTX_FECC* ctx);
void MD5Update(MD5_CTX_FECC* ctx, const uint8_t* data, unsigned len);
void MD5Final(uint8_t digest[16], MD5_CTX_FECC* ctx);
