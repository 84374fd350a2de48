#include "QxsRtpPacket.h"

#include <algorithm>
#include <cstring>

#include "com_trace.h"

namespace
{
unsigned long StorageFor(int requested)
{
    return static_cast<unsigned long>(std::max(requested, QxsRtpPacket::kMinStorage));
}
} // namespace

QxsRtpPacket::QxsRtpPacket(unsigned char* data, int len) : m_msg_block(StorageFor(len))
{
    if (data != nullptr && len > 0)
        m_msg_block.Write(data, static_cast<unsigned long>(len), true);
    construct_rtp_info();
}

QxsRtpPacket::QxsRtpPacket(int capacity) : m_msg_block(StorageFor(capacity))
{
    m_packet_header = m_msg_block.GetReadPtr();
    m_buf_size = static_cast<int>(m_msg_block.GetWritableCapacity());
    if (m_buf_size <= kFixedHeaderLen || m_packet_header == nullptr)
    {
        ComAssertFailed(__FILE__, __LINE__, "m_buf_size > 12");
        return;
    }
    std::memset(m_packet_header, 0, kFixedHeaderLen);
}

QxsRtpPacket::QxsRtpPacket(const ComMessageBlock& block) : m_msg_block(block)
{
    construct_rtp_info();
}

QxsRtpPacket::QxsRtpPacket(const QxsRtpPacket& other) : m_msg_block(other.m_msg_block)
{
    construct_rtp_info();
}

QxsRtpPacket& QxsRtpPacket::operator=(const QxsRtpPacket& other)
{
    if (this == &other)
        return *this;
    m_msg_block = other.m_msg_block;
    m_packet_header = other.m_packet_header;
    m_payload_size = other.m_payload_size;
    m_packet_size = other.m_packet_size;
    m_buf_size = other.m_buf_size;
    return *this;
}

QxsRtpPacket::~QxsRtpPacket()
{
    m_packet_header = nullptr;
    m_payload_size = m_packet_size = m_buf_size = 0;
    m_msg_block.ResetStatus();
}

void QxsRtpPacket::construct_rtp_info()
{
    m_packet_header = m_msg_block.GetReadPtr();
    m_packet_size = static_cast<int>(m_msg_block.GetReadableLength());
    m_buf_size = static_cast<int>(m_msg_block.GetReadableLength() + m_msg_block.GetWritableCapacity());
    if (m_packet_header == nullptr || !validate())
    {
        ComAssertFailed(__FILE__, __LINE__, "false");
        clear_buff();
        return;
    }
    m_payload_size = m_packet_size - get_header_size() - get_padding_size();
}

void QxsRtpPacket::clear_buff()
{
    m_packet_header = nullptr;
    m_payload_size = m_packet_size = m_buf_size = 0;
    m_msg_block.ResetStatus();
}

void QxsRtpPacket::reset()
{
    if (m_packet_header == nullptr)
        return;
    COM_ASSERTE_RETURN(m_buf_size > 12, );
    std::memset(m_packet_header, 0, kFixedHeaderLen);
    m_payload_size = m_packet_size = 0;
    set_version(2);
    m_msg_block.ResetStatus();
}

// A getter on an empty packet logs and returns 0; a setter logs and does nothing.
#define QXS_NEED_HEADER(rv) COM_ASSERTE_RETURN(m_packet_header != NULL, rv)

unsigned char QxsRtpPacket::get_version()
{
    QXS_NEED_HEADER(0);
    return m_packet_header[0] >> 6;
}

void QxsRtpPacket::set_version(unsigned char v)
{
    QXS_NEED_HEADER();
    m_packet_header[0] = static_cast<unsigned char>((m_packet_header[0] & 0x3f) | ((v & 0x3) << 6));
}

bool QxsRtpPacket::get_pad_flag()
{
    QXS_NEED_HEADER(false);
    return (m_packet_header[0] & 0x20) != 0;
}

void QxsRtpPacket::set_pad_flag(bool on)
{
    QXS_NEED_HEADER();
    m_packet_header[0] = static_cast<unsigned char>(on ? (m_packet_header[0] | 0x20) : (m_packet_header[0] & ~0x20));
}

bool QxsRtpPacket::get_extension_flag()
{
    QXS_NEED_HEADER(false);
    return (m_packet_header[0] & 0x10) != 0;
}

void QxsRtpPacket::set_extension_flag(bool on)
{
    QXS_NEED_HEADER();
    m_packet_header[0] = static_cast<unsigned char>(on ? (m_packet_header[0] | 0x10) : (m_packet_header[0] & ~0x10));
}

unsigned char QxsRtpPacket::get_contrib_src_count()
{
    QXS_NEED_HEADER(0);
    return m_packet_header[0] & 0x0f;
}

void QxsRtpPacket::set_contrib_src_count(unsigned char count)
{
    QXS_NEED_HEADER();
    COM_ASSERTE_RETURN(count <= 0xf, );
    m_packet_header[0] = static_cast<unsigned char>((m_packet_header[0] & 0xf0) | count);
}

bool QxsRtpPacket::get_marker_flag()
{
    QXS_NEED_HEADER(false);
    return (m_packet_header[1] & 0x80) != 0;
}

void QxsRtpPacket::set_marker_flag(bool on)
{
    QXS_NEED_HEADER();
    m_packet_header[1] = static_cast<unsigned char>(on ? (m_packet_header[1] | 0x80) : (m_packet_header[1] & 0x7f));
}

unsigned char QxsRtpPacket::get_payload_type()
{
    QXS_NEED_HEADER(0);
    return m_packet_header[1] & 0x7f;
}

void QxsRtpPacket::set_payload_type(unsigned char t)
{
    QXS_NEED_HEADER();
    COM_ASSERTE_RETURN(t <= 0x7f, );
    m_packet_header[1] = static_cast<unsigned char>((m_packet_header[1] & 0x80) | t);
}

unsigned short QxsRtpPacket::get_sequence_number()
{
    QXS_NEED_HEADER(0);
    return QxsReadBe16(m_packet_header + 2);
}

void QxsRtpPacket::set_sequence_number(unsigned short seq)
{
    QXS_NEED_HEADER();
    QxsWriteBe16(m_packet_header + 2, seq);
}

unsigned int QxsRtpPacket::get_timestamp()
{
    QXS_NEED_HEADER(0);
    return QxsReadBe32(m_packet_header + 4);
}

void QxsRtpPacket::set_timestamp(unsigned int ts)
{
    QXS_NEED_HEADER();
    QxsWriteBe32(m_packet_header + 4, ts);
}

unsigned int QxsRtpPacket::get_sync_source()
{
    QXS_NEED_HEADER(0);
    return QxsReadBe32(m_packet_header + 8);
}

void QxsRtpPacket::set_sync_source(unsigned int ssrc)
{
    QXS_NEED_HEADER();
    QxsWriteBe32(m_packet_header + 8, ssrc);
}

unsigned int QxsRtpPacket::get_contrib_source(int idx)
{
    QXS_NEED_HEADER(0);
    COM_ASSERTE_RETURN(idx >= 0 && idx < get_contrib_src_count(), 0);
    return QxsReadBe32(m_packet_header + kFixedHeaderLen + 4 * idx);
}

void QxsRtpPacket::set_contrib_source(int idx, unsigned int value)
{
    QXS_NEED_HEADER();
    COM_ASSERTE_RETURN(idx >= 0 && idx <= 15, );
    const int count = get_contrib_src_count();
    if (idx >= count)
    {
        const int grow = 4 * (idx + 1 - count);
        const int header = get_header_size();
        // The payload moves back by the new entries; it must stay in the storage.
        COM_ASSERTE_RETURN(header + grow + m_payload_size <= m_buf_size, );
        unsigned char* payload = m_packet_header + header;
        std::memmove(payload + grow, payload, static_cast<size_t>(m_payload_size));
        // The new entries sit where the extension header was; move that too.
        const int after_csrc = kFixedHeaderLen + 4 * count;
        std::memmove(m_packet_header + after_csrc + grow, m_packet_header + after_csrc,
                     static_cast<size_t>(header - after_csrc));
        m_packet_header[0] = static_cast<unsigned char>((m_packet_header[0] & 0xf0) | (idx + 1));
        m_packet_size = get_header_size() + m_payload_size;
    }
    QxsWriteBe32(m_packet_header + kFixedHeaderLen + 4 * idx, value);
}

int QxsRtpPacket::get_header_size()
{
    QXS_NEED_HEADER(0);
    return get_header_size(m_packet_header);
}

bool QxsRtpPacket::get_extension(unsigned short profile, unsigned char* out, int* len)
{
    QXS_NEED_HEADER(false);
    if (!get_extension_flag() || out == nullptr || len == nullptr)
        return false;
    const unsigned char* ext = m_packet_header + kFixedHeaderLen + 4 * get_contrib_src_count();
    if (QxsReadBe16(ext) != profile)
        return false;
    const int n = std::min(*len, 4 * static_cast<int>(QxsReadBe16(ext + 2)));
    if (n < 0)
        return false;
    std::memcpy(out, ext + 4, static_cast<size_t>(n));
    *len = n;
    return true;
}

void QxsRtpPacket::set_extension(unsigned short profile, unsigned char* data, int len)
{
    QXS_NEED_HEADER();
    if (data == nullptr || len <= 0 || get_extension_flag() || len > 4 * 0xffff)
        return;
    const int words = (len + 3) / 4;
    const int grow = 4 + 4 * words;
    const int header = get_header_size();
    COM_ASSERTE_RETURN(header + grow + m_payload_size <= m_buf_size, );
    unsigned char* at = m_packet_header + header;
    std::memmove(at + grow, at, static_cast<size_t>(m_payload_size));
    QxsWriteBe16(at, profile);
    QxsWriteBe16(at + 2, static_cast<unsigned short>(words));
    std::memcpy(at + 4, data, static_cast<size_t>(len));
    // Fill the last word up with zeros rather than leaving old bytes there.
    std::memset(at + 4 + len, 0, static_cast<size_t>(4 * words - len));
    set_extension_flag(true);
    m_packet_size = m_payload_size + get_header_size();
}

bool QxsRtpPacket::validate()
{
    if (m_packet_header == nullptr || m_packet_size < kFixedHeaderLen)
        return false;
    if ((m_packet_header[0] >> 6) != 2)
        return false;
    const unsigned char pt = m_packet_header[1] & 0x7f;
    if (pt >= 72 && pt <= 76)
        return false;
    const int header = bounded_header_size(m_packet_header, m_packet_size);
    if (header < 0 || m_packet_size < header)
        return false;
    if ((m_packet_header[0] & 0x20) != 0)
    {
        const int pad = m_packet_header[m_packet_size - 1];
        if (pad == 0 || pad > m_packet_size - header)
            return false;
    }
    return true;
}

unsigned char* QxsRtpPacket::get_payload_ptr()
{
    QXS_NEED_HEADER(nullptr);
    return m_packet_header + get_header_size();
}

int QxsRtpPacket::get_padding_size()
{
    QXS_NEED_HEADER(0);
    if (!get_pad_flag() || m_packet_size <= 0)
        return 0;
    return m_packet_header[m_packet_size - 1];
}

void QxsRtpPacket::set_payload_size(int n)
{
    QXS_NEED_HEADER();
    COM_ASSERTE_RETURN(m_msg_block.GetReadableLength() == 0, );
    const int header = get_header_size();
    COM_ASSERTE_RETURN(n >= 0 && header + n <= m_buf_size, );
    m_payload_size = n;
    m_packet_size = header + n;
    // Advance the write position without copying: the caller wrote the bytes.
    m_msg_block.Write(nullptr, static_cast<unsigned long>(m_packet_size), true);
}

unsigned char QxsRtpPacket::get_payload_type(unsigned char* buf)
{
    return buf[1] & 0x7f;
}

unsigned short QxsRtpPacket::get_sequence_number(unsigned char* buf)
{
    return QxsReadBe16(buf + 2);
}

void QxsRtpPacket::set_sequence_number(unsigned char* buf, unsigned short seq)
{
    QxsWriteBe16(buf + 2, seq);
}

unsigned int QxsRtpPacket::get_timestamp(unsigned char* buf)
{
    return QxsReadBe32(buf + 4);
}

void QxsRtpPacket::set_timestamp(unsigned char* buf, unsigned int ts)
{
    QxsWriteBe32(buf + 4, ts);
}

unsigned int QxsRtpPacket::get_ssrc(unsigned char* buf)
{
    return QxsReadBe32(buf + 8);
}

unsigned char* QxsRtpPacket::get_extension(unsigned char* buf, int len)
{
    if (buf == nullptr || (buf[0] & 0x10) == 0)
        return nullptr;
    const int cc = buf[0] & 0x0f;
    if (len < 16 + 4 * cc)
        return nullptr;
    return buf + kFixedHeaderLen + 4 * cc + 4;
}

int QxsRtpPacket::get_header_size(unsigned char* buf)
{
    if (buf == nullptr)
        return 0;
    int size = kFixedHeaderLen + 4 * (buf[0] & 0x0f);
    if ((buf[0] & 0x10) != 0)
        size += 4 + 4 * QxsReadBe16(buf + size + 2);
    return size;
}

unsigned char* QxsRtpPacket::get_payload_ptr(unsigned char* buf)
{
    if (buf == nullptr)
        return nullptr;
    return buf + get_header_size(buf);
}

int QxsRtpPacket::bounded_header_size(const unsigned char* buf, int len)
{
    if (buf == nullptr || len < kFixedHeaderLen)
        return -1;
    int size = kFixedHeaderLen + 4 * (buf[0] & 0x0f);
    if ((buf[0] & 0x10) != 0)
    {
        if (size + 4 > len)
            return -1;
        size += 4 + 4 * QxsReadBe16(buf + size + 2);
    }
    return size <= len ? size : -1;
}
