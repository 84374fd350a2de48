#include "QxsEncStreamPacking.h"

#include <algorithm>

#include "QxsEncH264Packer.h"
#include "QxsEncVP8Packer.h"
#include "QxsH263Packer.h"
#include "com_trace.h"
#include "os_clock.h"

namespace
{
const unsigned char FEC_STATUS_THRESHOLD[8] = {1, 3, 5, 10, 15, 20, 25, 30};

const unsigned char FEC_REDUNDANCY_TABLE[8][64] = {
    {0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2,
     2, 2, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3},
    {0, 0, 1, 1, 1, 2, 2, 2, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4,
     4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5, 6, 5, 6, 6, 6, 6, 6, 6, 6, 6},
    {1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4, 4, 4, 4, 4, 4, 5, 5, 5, 5, 5, 5, 5, 5, 5,
     5, 6, 6, 6, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 8, 8, 8, 8, 8, 9},
    {1, 2, 2, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7, 7, 7, 7, 8, 8, 8, 8, 8, 9, 9, 9,
     9, 9, 10, 10, 10, 10, 10, 10, 11, 11, 11, 11, 11, 11, 12, 12, 12, 12, 12, 12, 13, 13, 13, 13, 13, 14, 14, 14, 14, 14, 15, 14},
    {2, 3, 3, 4, 4, 4, 5, 5, 6, 6, 6, 7, 7, 8, 8, 8, 8, 9, 9, 9, 10, 10, 10, 10, 11, 11, 11, 12, 12, 12, 12, 12,
     13, 13, 13, 14, 14, 14, 15, 15, 15, 15, 16, 16, 16, 16, 16, 17, 17, 17, 18, 18, 18, 18, 19, 19, 19, 19, 20, 20, 20, 20, 20, 21},
    {2, 3, 4, 4, 5, 6, 6, 7, 7, 7, 8, 8, 9, 10, 10, 10, 11, 11, 11, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 16, 16, 16,
     17, 17, 18, 18, 18, 19, 19, 19, 20, 20, 21, 21, 21, 21, 21, 22, 22, 23, 23, 23, 24, 24, 24, 25, 25, 26, 26, 26, 27, 27, 27, 28},
    {3, 4, 5, 5, 6, 7, 8, 8, 9, 9, 10, 11, 11, 12, 12, 13, 13, 14, 14, 15, 15, 16, 16, 17, 17, 18, 18, 18, 19, 20, 20, 21,
     21, 21, 22, 22, 23, 23, 24, 24, 25, 25, 26, 26, 27, 27, 27, 28, 28, 29, 29, 30, 30, 31, 31, 31, 32, 32, 33, 33, 33, 35, 34, 35},
    {3, 4, 5, 6, 7, 8, 9, 10, 11, 11, 12, 13, 13, 14, 15, 15, 16, 17, 18, 18, 19, 19, 20, 20, 21, 22, 22, 23, 23, 24, 25, 26,
     26, 27, 28, 28, 28, 29, 30, 30, 31, 31, 31, 32, 33, 33, 34, 34, 35, 35, 36, 37, 37, 39, 38, 39, 40, 40, 41, 41, 42, 42, 42, 44},
};
} // namespace

int QxsFecStatusGetter::GetFecStatus(unsigned long loss)
{
    if (loss == 0)
        return -1;
    int status = 0;
    for (int i = 0; i < 7; ++i)
        if (FEC_STATUS_THRESHOLD[i] < loss)
            ++status;
    return status;
}

unsigned long QxsFecStatusGetter::GetFecPktCnts(int status, unsigned long media)
{
    if (status < 0 || media == 0)
        return 0;
    return FEC_REDUNDANCY_TABLE[std::min(status, 7)][std::min(media, 64ul) - 1];
}

int IQxsEncPacketing::CreateInstance(IQxsEncPacketing*& out, QXS_VIDEO_CODEC_TYPE codec,
                                     unsigned char fec_payload_type)
{
    QxsEncStreamPacking* packer = nullptr;
    switch (codec)
    {
    case QXS_VIDEO_CODEC_H264:
        packer = new QxsEncH264Packer();
        break;
    case QXS_VIDEO_CODEC_VP8:
        packer = new QxsEncVP8Packer();
        break;
    case QXS_VIDEO_CODEC_H263:
    case QXS_VIDEO_CODEC_H263P:
        // Both go out in RFC 2190 form.
        packer = new QxsH263Packing();
        break;
    default:
        COM_TRACE(MTRACE_LEVEL_ERROR, "[PAK]:" << "CreateInstance" << ", not supported, codec=" << static_cast<int>(codec));
        return -1;
    }
    packer->Init(fec_payload_type);
    out = packer;
    return 0;
}

void IQxsEncPacketing::DestroyInstance(IQxsEncPacketing*& p)
{
    if (p == nullptr)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "[PAK]:" << "DestroyInstance" << ", inst=null");
        return;
    }
    delete p;
    p = nullptr;
}

QxsEncStreamPacking::QxsEncStreamPacking()
{
    COM_INFO_TRACE_THIS("[PAK]:" << "QxsEncStreamPacking");
}

QxsEncStreamPacking::~QxsEncStreamPacking()
{
    DestroyRtpPkts();
    COM_INFO_TRACE_THIS("[PAK]:" << "~QxsEncStreamPacking");
}

int QxsEncStreamPacking::Init(unsigned char fec_payload_type)
{
    if (fec_payload_type == 0)
        return 0;
    const int res = m_fec_user.Init(QXS_FECPATT_RS, fec_payload_type);
    if (res != 0)
        COM_ERROR_TRACE_THIS("[PAK]:" << "Init" << ", init failed");
    return res;
}

int QxsEncStreamPacking::SetFecStatus(int status, unsigned int extra_fecs)
{
    if (status != m_fec_status || extra_fecs != m_extra_fecs)
        COM_INFO_TRACE_THIS("[PAK]:" << "SetFecStatus" << ", stat=" << status << ", redfecs=" << extra_fecs);
    m_fec_status = status;
    m_extra_fecs = extra_fecs;
    return 0;
}

void QxsEncStreamPacking::UpdateCfgedPktMtuSize(unsigned long size, bool multislice)
{
    COM_INFO_TRACE_THIS("[PAK]:" << "UpdateCfgedPktMtuSize" << ", newsize=" << size
                                 << ", multislice=" << (multislice ? 1 : 0));
    if (multislice)
    {
        m_multislice = 1;
        m_cfged_size = m_CurrentSinglePktSize = kMultislicePayloadSize;
        return;
    }
    m_multislice = 0;
    m_cfged_size = m_CurrentSinglePktSize = std::min(std::max(size, kMinPayloadSize), kMaxPayloadSize);
}

long long QxsEncStreamPacking::NowMillis() const
{
    return webrtc::TickTime::MillisecondTimestamp();
}

int QxsEncStreamPacking::Packeting(const QxsEncodingBuffer& buffer, QxsEncodedRtpPktsInfo& info)
{
    if (buffer._virtual_buffer == nullptr || buffer.m_ulDataLen == 0)
    {
        COM_ERROR_TRACE_THIS("[PAK]:" << "Packeting"
                                      << ", ulen=" << static_cast<unsigned long>(buffer.m_ulDataLen));
        return -1;
    }
    ResetInternal();
    CreateRtpPkts(kFramePackets);
    GenerateTimeStamp();
    AssignMaxRtpPktLenByFec(static_cast<unsigned long>(buffer.m_ulDataLen));
    info.timestamp = m_frame_timestamp;
    const int res = DoPackalizeImpl(buffer._virtual_buffer, static_cast<unsigned long>(buffer.m_ulDataLen), info.key,
                                    buffer.m_pExtraInfo);
    FecEncode(info.packets, info.total_count, info.media_count);
    info.media_bytes = static_cast<unsigned long>(buffer.m_ulDataLen) + 13 * info.media_count;
    info.total_bytes = info.media_bytes;
    if (info.total_count != 0 && info.media_count != 0)
        info.total_bytes += (info.total_count - info.media_count) *
                            (static_cast<unsigned long>(buffer.m_ulDataLen) / info.media_count + 22);
    return res == 0 ? 0 : -1;
}

void QxsEncStreamPacking::GenerateTimeStamp()
{
    long long ms = NowMillis();
    if (ms == 0)
        ms = 1;
    const unsigned long long t = static_cast<unsigned long long>(ms) * 90;
    const unsigned long long previous = m_frame_timestamp;
    // Every frame a later stamp than the one before: frames packed within a
    // millisecond of each other (a backlog packed in a burst) have pushed the
    // last stamp ahead of the clock, and the clock's value then would repeat
    // or go back to a stamp already sent.
    unsigned long long next = t > previous ? t : previous + 90;
    if (static_cast<unsigned int>(next) == 0)
        next = (previous == 90) ? 180 : 90;
    m_frame_timestamp = next;
}

void QxsEncStreamPacking::AssignMaxRtpPktLenByFec(unsigned long len)
{
    if (m_multislice == 1 || m_fec_status < 0)
    {
        m_CurrentSinglePktSize = m_cfged_size;
        return;
    }
    const unsigned long n = len / 6;
    m_CurrentSinglePktSize = n < kMinPayloadSize ? kMinPayloadSize : std::min(n, m_cfged_size);
}

void QxsEncStreamPacking::CreateRtpPkts(unsigned long n)
{
    if (m_packets.size() >= n)
    {
        m_used = 0;
        return;
    }
    DestroyRtpPkts();
    m_packets.reserve(n);
    for (unsigned long i = 0; i < n; ++i)
        m_packets.emplace_back(QxsRtpPacket::kMinStorage);
    m_used = 0;
}

void QxsEncStreamPacking::DestroyRtpPkts()
{
    std::vector<QxsRtpPacket>().swap(m_packets);
    m_used = 0;
}

void QxsEncStreamPacking::ResetRtpArray()
{
    for (unsigned long i = 0; i < m_used; ++i)
        m_packets[i].reset();
    m_used = 0;
    m_frame_sequence = 0;
}

unsigned char* QxsEncStreamPacking::AssignRtpHeaderAndPayloadPtr(unsigned long payload_len)
{
    if (m_used == m_packets.size())
    {
        COM_ERROR_TRACE_THIS("[PAK]:" << "AssignRtpHeaderAndPayloadPtr" << ", total=" << m_packets.size()
                                      << ", iter=" << m_used << ", maxsize=" << m_CurrentSinglePktSize);
        std::vector<QxsRtpPacket> bigger;
        const unsigned long n = std::max(2 * m_packets.size(), kFramePackets);
        bigger.reserve(n);
        for (unsigned long i = 0; i < n; ++i)
            bigger.emplace_back(QxsRtpPacket::kMinStorage);
        for (unsigned long i = 0; i < m_used; ++i)
            bigger[i] = m_packets[i];
        m_packets.swap(bigger);
    }
    QxsRtpPacket& p = m_packets[m_used];
    unsigned char* payload = p.get_payload_ptr();
    p.set_version(2);
    p.set_timestamp(static_cast<unsigned int>(m_frame_timestamp));
    p.set_sync_source(0);
    p.set_payload_type(0);
    p.set_sequence_number(m_frame_sequence++);
    p.set_payload_size(static_cast<int>(payload_len));
    ++m_used;
    return payload;
}

QxsRtpPacket* QxsEncStreamPacking::LastPacket()
{
    return m_used == 0 ? nullptr : &m_packets[m_used - 1];
}

void QxsEncStreamPacking::FecEncode(QxsRtpPacket*& packets, unsigned long& total, unsigned long& media)
{
    const unsigned long m = m_used;
    media = m;
    const unsigned long room = m >= kFramePackets ? 0 : kFramePackets - m;
    unsigned long count = 0;
    if (m_fec_status >= 0)
    {
        count = QxsFecStatusGetter::GetFecPktCnts(m_fec_status, m);
        if (room < count)
        {
            COM_WARNING_TRACE_THIS("[PAK]:" << "FecEncode" << ", fecpkts=" << count << ", caps=" << room);
            count = room;
        }
    }
    if (m_extra_fecs != 0)
    {
        count += m_extra_fecs;
        if (room < count)
        {
            COM_WARNING_TRACE_THIS("[PAK]:" << "FecEncode" << ", fecpkts=" << count << ", caps=" << room
                                            << ", reds=" << m_extra_fecs);
            count = room;
        }
        count = std::min(count, kMaxExtraFecs);
    }
    unsigned long made = 0;
    // The FEC packets follow the media packets in the array; it always holds
    // room for them because it is at least kFramePackets long.
    if (count > 0 && m + count <= m_packets.size())
    {
        if (m_fec_user.Encode(m_packets.data(), m, count, m_packets.data() + m) != 0)
            COM_ERROR_TRACE_THIS("[PAK]:" << "FecEncode" << ", create fecpacket failed");
        else
            made = count;
    }
    m_used += made;
    packets = m_packets.data();
    total = m + made;
}
