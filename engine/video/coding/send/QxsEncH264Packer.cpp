#include "QxsEncH264Packer.h"

#include <cstring>

#include "com_trace.h"

void rtp_packetize::set_dest(unsigned long long max, unsigned long long total)
{
    if (max == 0 || m_fetched < m_count)
        return;
    reset_status();
    m_max = max;
    m_total = total;
    m_count = (total + max - 1) / max;
    if (m_count > 1)
    {
        m_base = total / m_count;
        m_remainder = total % m_count;
    }
    else
    {
        m_base = total;
        m_remainder = 0;
    }
}

int rtp_packetize::fetch_curr_len(unsigned long long& len)
{
    if (m_fetched >= m_count)
    {
        reset_status();
        len = 0;
        return 1;
    }
    int last = 0;
    len = m_base;
    if (m_fetched + 1 == m_count)
    {
        len = m_total - m_fetched_len;
        last = 1;
    }
    else if (m_remainder != 0)
    {
        ++len;
        --m_remainder;
    }
    m_fetched_len += len;
    ++m_fetched;
    return last;
}

void rtp_packetize::reset_status()
{
    m_count = m_fetched = m_base = m_remainder = m_fetched_len = 0;
}

unsigned long QxsEncH264Packer::FindNalEnd(const unsigned char* data, unsigned long start, unsigned long len)
{
    // The next 00 00 01 or 00 00 00 01 at or after start whose last byte is
    // not the last byte of the data (4 bytes from its first are read); a start
    // code that begins in the last three bytes stays in the NAL unit. The 01
    // bytes are found with memchr, then the zeros before them are checked.
    unsigned long from = start + 2;
    while (from < len)
    {
        const void* hit = std::memchr(data + from, 1, len - from);
        if (hit == nullptr)
            break;
        const unsigned long q = static_cast<unsigned long>(static_cast<const unsigned char*>(hit) - data);
        if (data[q - 1] == 0 && data[q - 2] == 0)
        {
            if (q >= start + 3 && data[q - 3] == 0)
                return q - 3;
            if (q + 1 < len)
                return q - 2;
        }
        from = q + 1;
    }
    return len;
}

void QxsEncH264Packer::ResetInternal()
{
    m_fu_index = 0;
    m_fragment_count = 0;
    QxsEncStreamPacking::ResetInternal();
    m_last_nal_type = 0;
}

void QxsEncH264Packer::FinishFrame(bool& key)
{
    if (QxsRtpPacket* last = LastPacket())
        last->set_marker_flag(true);
    key = m_last_nal_type == 5 || m_last_nal_type == 7 || m_last_nal_type == 8;
}

int QxsEncH264Packer::DoPackalizeImpl(const unsigned char* data, unsigned long len, bool& key,
                                      EcodedFrameExtraInfo* /*extra*/)
{
    m_last_nal_type = 0;
    unsigned long i = 0;
    while (i < len)
    {
        // A start code needs at least one NAL byte after it.
        unsigned long prefix = 0;
        if (i + 4 <= len && FindStartCode2(data + i))
            prefix = 3;
        else if (i + 5 <= len && FindStartCode3(data + i))
            prefix = 4;
        if (prefix == 0)
        {
            if (i + 4 >= len)
                COM_ERROR_TRACE_THIS("[PAK]:" << "DoPackalizeImpl" << ", idx=" << i << ", len=" << len);
            else
                COM_ERROR_TRACE_THIS("[PAK]:" << "DoPackalizeImpl" << ", format error");
            // What was packed so far still goes out as a closed frame.
            FinishFrame(key);
            return -1;
        }
        const unsigned long start = i + prefix;
        const unsigned long end = FindNalEnd(data, start, len);
        DumpAnNal(data + start, end - start);
        i = end;
    }
    FinishFrame(key);
    return 0;
}

void QxsEncH264Packer::AddFuaHeader(unsigned char* payload, unsigned int index, unsigned char f, unsigned char nri,
                                    unsigned char type)
{
    payload[0] = static_cast<unsigned char>((f & 0x80) | (nri & 0x60) | 28);
    unsigned char header = type & 0x1f;
    if (index == 0)
        header |= 0x80;
    if (static_cast<int>(index) + 1 == m_fragment_count)
        header |= 0x40;
    payload[1] = header;
}

void QxsEncH264Packer::DumpAnNal(const unsigned char* nal, unsigned long len)
{
    m_splitter.set_dest(m_CurrentSinglePktSize, len - 1);
    m_fu_index = 0;
    m_fragment_count = static_cast<int>(m_splitter.get_calculated_nums());
    const unsigned char type = nal[0] & 0x1f;
    if (type != 12)
        m_last_nal_type = type;
    if (m_fragment_count == 0)
    {
        // A NAL unit of its header byte alone carries nothing: no packet.
        return;
    }
    if (m_fragment_count == 1)
    {
        unsigned long long piece = 0;
        m_splitter.fetch_curr_len(piece);
        std::memcpy(AssignRtpHeaderAndPayloadPtr(len), nal, len);
        return;
    }
    const unsigned char* body = nal + 1;
    for (int n = 0; n < m_fragment_count; ++n)
    {
        const unsigned long long offset = m_splitter.get_fetched_length();
        unsigned long long piece = 0;
        m_splitter.fetch_curr_len(piece);
        unsigned char* payload = AssignRtpHeaderAndPayloadPtr(static_cast<unsigned long>(piece + 2));
        AddFuaHeader(payload, m_fu_index++, nal[0], nal[0], type);
        std::memcpy(payload + 2, body + offset, static_cast<size_t>(piece));
    }
}
