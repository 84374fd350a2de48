// The RTP packet of the video path: accessors over one RTP version 2 packet
// (fixed header, contributing sources, one header extension, padding) held in
// a shared ComMessageBlock. Packets made from a block, copied or assigned share
// the bytes; a change through one is seen through the others.
#pragma once

#include <bit>
#include <cstring>

#include "com_message_block.h"
#include "vcodec_export.h"

class QxsRtpPacket
{
public:
    // Every packet made from bytes or by capacity has at least this much storage.
    static constexpr int kMinStorage = 1600;
    static constexpr int kFixedHeaderLen = 12;

    QxsRtpPacket(unsigned char* data, int len);
    explicit QxsRtpPacket(int capacity);
    explicit QxsRtpPacket(const ComMessageBlock& block);
    QxsRtpPacket(const QxsRtpPacket& other);
    QxsRtpPacket& operator=(const QxsRtpPacket& other);
    virtual ~QxsRtpPacket();

    virtual unsigned int get_contrib_source(int idx);
    virtual void set_contrib_source(int idx, unsigned int value);
    virtual int get_header_size();
    virtual bool get_extension(unsigned short profile, unsigned char* out, int* len);
    virtual void set_extension(unsigned short profile, unsigned char* data, int len);
    virtual bool validate();

    // Makes a sending packet reusable: zero fixed header, version 2, no bytes.
    void reset();

    unsigned char get_version();
    void set_version(unsigned char v);
    bool get_pad_flag();
    void set_pad_flag(bool on);
    bool get_extension_flag();
    void set_extension_flag(bool on);
    unsigned char get_contrib_src_count();
    void set_contrib_src_count(unsigned char count);
    bool get_marker_flag();
    void set_marker_flag(bool on);
    unsigned char get_payload_type();
    void set_payload_type(unsigned char t);
    unsigned short get_sequence_number();
    void set_sequence_number(unsigned short seq);
    unsigned int get_timestamp();
    void set_timestamp(unsigned int ts);
    unsigned int get_sync_source();
    void set_sync_source(unsigned int ssrc);

    unsigned char* get_payload_ptr();
    int get_payload_size() const { return m_payload_size; }
    int get_packet_size() const { return m_packet_size; }
    int get_buf_size() const { return m_buf_size; }
    unsigned char* get_buffer() const { return m_packet_header; }
    int get_padding_size();
    // Sets the payload length of a packet being filled; refused once the block
    // holds bytes, or when header and payload would not fit the storage.
    void set_payload_size(int n);
    ComMessageBlock& GetMsgBlock() { return m_msg_block; }

    // Raw packet buffers, no validation.
    VCODEC_API static unsigned char get_payload_type(unsigned char* buf);
    static unsigned short get_sequence_number(unsigned char* buf);
    static void set_sequence_number(unsigned char* buf, unsigned short seq);
    static unsigned int get_timestamp(unsigned char* buf);
    static void set_timestamp(unsigned char* buf, unsigned int ts);
    static unsigned int get_ssrc(unsigned char* buf);
    static unsigned char* get_extension(unsigned char* buf, int len);
    static int get_header_size(unsigned char* buf);
    static unsigned char* get_payload_ptr(unsigned char* buf);

    // The header size of len bytes at buf, or -1 when the header (contributing
    // sources, extension header and data) does not fit in them.
    static int bounded_header_size(const unsigned char* buf, int len);

protected:
    void construct_rtp_info();
    void clear_buff();

    unsigned char* m_packet_header = nullptr;
    int m_payload_size = 0;
    int m_packet_size = 0;
    int m_buf_size = 0;
    ComMessageBlock m_msg_block;
};

// Network byte order of the packet formats of the video path.
class QxsNetBuffOpt
{
public:
    // Reverses the n bytes at p in place (host to network order and back for
    // 2- and 4-byte fields on a little-endian host); returns n / 2.
    static unsigned long BYTES_SWAP(void* p, unsigned long n)
    {
        unsigned char* b = static_cast<unsigned char*>(p);
        for (unsigned long i = 0; i < n / 2; ++i)
        {
            const unsigned char t = b[i];
            b[i] = b[n - 1 - i];
            b[n - 1 - i] = t;
        }
        return n / 2;
    }
    // The big-endian 16-bit field at p.
    static unsigned short BufferToUWord16(const unsigned char* p)
    {
        unsigned short v;
        std::memcpy(&v, p, sizeof(v));
        ToHostOrder(&v, sizeof(v));
        return v;
    }
    static unsigned int BufferToUWord32(const unsigned char* p)
    {
        unsigned int v;
        std::memcpy(&v, p, sizeof(v));
        ToHostOrder(&v, sizeof(v));
        return v;
    }
    // Writes v into the four bytes at p, most significant first.
    static void AssignUWord32ToBuffer(unsigned char* p, unsigned int v)
    {
        ToHostOrder(&v, sizeof(v)); // the same swap turns host into network order
        std::memcpy(p, &v, sizeof(v));
    }
    // Network to host order of a 2- or 4-byte field in place, and back.
    static void ToHostOrder(void* p, unsigned long n)
    {
        if constexpr (std::endian::native == std::endian::little)
            BYTES_SWAP(p, n);
    }
};

inline unsigned short QxsReadBe16(const unsigned char* p)
{
    return QxsNetBuffOpt::BufferToUWord16(p);
}
inline unsigned int QxsReadBe32(const unsigned char* p)
{
    return QxsNetBuffOpt::BufferToUWord32(p);
}
inline void QxsWriteBe16(unsigned char* p, unsigned short v)
{
    QxsNetBuffOpt::ToHostOrder(&v, sizeof(v)); // the same swap turns host into network order
    std::memcpy(p, &v, sizeof(v));
}
inline void QxsWriteBe32(unsigned char* p, unsigned int v)
{
    QxsNetBuffOpt::AssignUWord32ToBuffer(p, v);
}

// A Reed-Solomon FEC packet: an RTP packet whose payload starts with the
// 9-byte FEC header (sequence-number base, recover length, index, count,
// mask, media sequence offset) followed by the parity block.
class QxsRsFecPacket : public QxsRtpPacket
{
public:
    static constexpr int kFecHeaderLen = 9;

    QxsRsFecPacket(unsigned char* data, int len) : QxsRtpPacket(data, len) {}
    explicit QxsRsFecPacket(int capacity) : QxsRtpPacket(capacity) {}
    QxsRsFecPacket(const QxsRsFecPacket& other) : QxsRtpPacket(other) {}
    QxsRsFecPacket& operator=(const QxsRsFecPacket&) = default;

    unsigned short get_rs_sequence_number_base() { return get_rs_sequence_number_base(*this); }
    void set_rs_sequence_number_base(unsigned short v) { QxsWriteBe16(get_payload_ptr(), v); }
    unsigned short get_rs_recover_length() { return get_rs_recover_length(*this); }
    void set_rs_recover_length(unsigned short v) { QxsWriteBe16(get_payload_ptr() + 2, v); }
    unsigned char get_rs_index() { return get_rs_index(*this); }
    void set_rs_index(unsigned char v) { get_payload_ptr()[4] = v; }
    unsigned char get_rs_count() { return get_rs_count(*this); }
    void set_rs_count(unsigned char v) { get_payload_ptr()[5] = v; }
    unsigned char get_rs_mask() { return get_rs_mask(*this); }
    void set_rs_mask(unsigned char v) { get_payload_ptr()[6] = v; }
    unsigned short get_rs_media_sequ_offset() { return get_rs_media_sequ_offset(*this); }
    void set_rs_media_sequ_offset(unsigned short v) { set_rs_media_sequ_offset(*this, v); }

    // The same fields of any packet object that carries a FEC payload; the
    // coders keep their packets as plain RTP packet objects.
    static unsigned short get_rs_sequence_number_base(QxsRtpPacket& p) { return QxsReadBe16(p.get_payload_ptr()); }
    static unsigned short get_rs_recover_length(QxsRtpPacket& p) { return QxsReadBe16(p.get_payload_ptr() + 2); }
    static unsigned char get_rs_index(QxsRtpPacket& p) { return p.get_payload_ptr()[4]; }
    static unsigned char get_rs_count(QxsRtpPacket& p) { return p.get_payload_ptr()[5]; }
    static unsigned char get_rs_mask(QxsRtpPacket& p) { return p.get_payload_ptr()[6]; }
    static unsigned short get_rs_media_sequ_offset(QxsRtpPacket& p) { return QxsReadBe16(p.get_payload_ptr() + 7); }
    static void set_rs_media_sequ_offset(QxsRtpPacket& p, unsigned short v) { QxsWriteBe16(p.get_payload_ptr() + 7, v); }

    // Raw packet buffers.
    static unsigned short get_rs_sequence_number_base(unsigned char* buf) { return QxsReadBe16(get_payload_ptr(buf)); }
    static unsigned short get_rs_media_sequ_offset(unsigned char* buf) { return QxsReadBe16(get_payload_ptr(buf) + 7); }
    static unsigned char get_rs_count(unsigned char* buf) { return get_payload_ptr(buf)[5]; }
};
