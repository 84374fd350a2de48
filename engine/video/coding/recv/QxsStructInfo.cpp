#include "QxsStructInfo.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "QxsFecUsers.h"
#include "QxsSequOpt.h"
#include "RtpH263StreamParser.h"
#include "com_trace.h"

// ---------------------------------------------------------------- QxsFrameData

void QxsFrameData::Assign(uint32_t ts, bool key, int64_t time, unsigned char* buffer, uint64_t capacity,
                          uint64_t frameType, bool decoderFlag)
{
    AssignWithoutPtr(ts, key, time, frameType);
    m_pBuffer = buffer;
    m_ulCapacity = buffer != nullptr ? capacity : 0;
    m_bDecoderFlag = decoderFlag;
}

void QxsFrameData::AssignWithoutPtr(uint32_t ts, bool key, int64_t time, uint64_t frameType)
{
    m_uiTimestamp = ts;
    m_bKey = key;
    m_lTime = time;
    m_ulFrameType = frameType;
    m_bBuffering = false;
    m_ulLength = 0;
    m_lMaxSequId = -1;
}

void QxsFrameData::ResetWithoutPtr()
{
    m_uiTimestamp = 0;
    m_bKey = false;
    m_bBuffering = false;
    m_ulFrameType = 0;
    m_lTime = 0;
    m_ulLength = 0;
    m_lMaxSequId = -1;
    m_bDecoderFlag = false;
}

void QxsFrameData::Reset()
{
    ResetWithoutPtr();
    m_pBuffer = nullptr;
    m_ulCapacity = 0;
}

int QxsFrameData::Append(const unsigned char* data, unsigned long len)
{
    if (m_pBuffer == nullptr || len > m_ulCapacity - m_ulLength)
        return -1;
    if (len == 0)
        return 0;
    if (data == nullptr)
        return -1;
    std::memcpy(m_pBuffer + m_ulLength, data, len);
    m_ulLength += len;
    return 0;
}

void QxsFrameData::GetDataBuffAndLen(unsigned char*& buffer, unsigned long& length, bool& decoderFlag) const
{
    buffer = m_pBuffer;
    length = static_cast<unsigned long>(m_ulLength);
    decoderFlag = m_bDecoderFlag;
}

bool QxsFrameData::NeedBufferStream()
{
    const uint64_t k = m_ulFrameType & 7;
    const bool before = m_bBuffering;
    if (k != 0)
    {
        if (!m_bBuffering && (k & kQxsFrameIdr) != 0)
            return false;
        m_bBuffering = k != 7;
    }
    if (m_bBuffering || before)
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VSI]:" << "NeedBufferStream" << ", ft=" << m_ulFrameType
                                                 << ", idx=" << m_ulLength << ", bufflag=" << m_bBuffering);
    return m_bBuffering;
}

bool QxsFrameData::WouldDeliveryImmediately(unsigned char nalType)
{
    if (m_bBuffering && nalType <= 4)
    {
        m_bBuffering = false;
        return true;
    }
    return false;
}

// ---------------------------------------------------------------- helpers

namespace
{
constexpr unsigned char kStartCode[4] = {0, 0, 0, 1};
constexpr int kNalFuA = 28;
constexpr int kNalStapA = 24;

// The payload of a packet: its bytes and length; false when it has none.
bool PayloadOf(QxsRtpPacket* pkt, const unsigned char*& data, int& length)
{
    data = pkt->get_payload_ptr();
    length = pkt->get_payload_size();
    return data != nullptr && length > 0;
}
} // namespace

int QxsFrameContentChack::FirstSliceByH264(const unsigned char* nal, int length)
{
    if (nal == nullptr || length <= 1)
        return -1;
    const int t = nal[0] & 0x1F;
    if (t != 1 && t != 2 && t != 5)
        return -1;
    return (nal[1] >> 7) & 1;
}

// ---------------------------------------------------------------- QxsDataBlocks

QxsDataBlocks::DataBlock::DataBlock(unsigned short seq, const ComMessageBlock& block) : sequ(seq)
{
    pkt = new (std::nothrow) QxsRtpPacket(block);
    if (pkt == nullptr)
        COM_TRACE(MTRACE_LEVEL_ERROR, "[VFB]:" << "DataBlock" << ", rtpPtr=0");
}

bool QxsDataBlocks::InsertBlock(unsigned short seq, const ComMessageBlock& block)
{
    auto it = m_Blocks.end();
    while (it != m_Blocks.begin())
    {
        auto prev = std::prev(it);
        if (prev->sequ == seq)
            return false;
        if (CQxsSequOpt::MoreThan(seq, prev->sequ))
            break;
        it = prev;
    }
    m_Blocks.insert(it, DataBlock(seq, block));
    ++_itemsNum;
    return true;
}

bool QxsDataBlocks::AddRecoverBlock(QxsRtpPacket& packet)
{
    return InsertBlock(packet.get_sequence_number(), packet.GetMsgBlock());
}

void QxsDataBlocks::Clear()
{
    for (DataBlock& b : m_Blocks)
    {
        if (b.pkt == nullptr)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "Clear" << ", pktptr=null");
        delete b.pkt;
        b.pkt = nullptr;
    }
    m_Blocks.clear();
    _itemsNum = 0;
}

void QxsDataBlocks::ListToPtrArray(QxsRtpPacket** array, unsigned long capacity, unsigned long& count) const
{
    count = 0;
    for (const DataBlock& b : m_Blocks)
    {
        if (count >= capacity)
            break;
        array[count++] = b.pkt;
    }
}

void QxsDataBlocks::GetMediaSsrcAndLatestSequ(unsigned int& ssrc, unsigned short& seq) const
{
    if (m_Blocks.empty() || m_Blocks.back().pkt == nullptr)
        return;
    ssrc = m_Blocks.back().pkt->get_sync_source();
    seq = m_Blocks.back().sequ;
}

void QxsDataBlocks::UpdateSequInfoAndMarkFlg(unsigned short& lowest, unsigned short& highest, bool& marked,
                                             long& markedSequ)
{
    if (m_Blocks.empty())
        return;
    const unsigned short first = m_Blocks.front().sequ;
    if (lowest != 0 && CQxsSequOpt::MoreThan(first, lowest))
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR,
                     "[VFB]:" << "UpdateSequInfoAndMarkFlg" << ", error, min=" << lowest << ", newsequ=" << first);
    else
        lowest = first;
    const unsigned short last = m_Blocks.back().sequ;
    if (highest != 0 && CQxsSequOpt::LessThan(last, highest))
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VFB]:" << "UpdateSequInfoAndMarkFlg" << ", error, min=" << lowest
                                                  << ", maxsequ=" << highest << ", newsequ=" << last);
    else
        highest = last;
    if (!marked)
    {
        QxsRtpPacket* p = m_Blocks.back().pkt;
        marked = p != nullptr && p->get_buffer() != nullptr && p->get_marker_flag();
        if (marked)
            markedSequ = last;
    }
    else if (markedSequ != highest)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VFB]:" << "UpdateSequInfoAndMarkFlg" << ", conflicit, maxsequ=" << highest
                                                  << ", marked_sequ=" << static_cast<int64_t>(markedSequ));
    }
}

long QxsDataBlocks::GenerateNackPrivate(std::vector<unsigned short>& out, unsigned short a, unsigned short b)
{
    long n = 0;
    for (unsigned short s = static_cast<unsigned short>(a + 1); CQxsSequOpt::LessThan(s, b);
         s = static_cast<unsigned short>(s + 1))
    {
        out.push_back(s);
        ++n;
    }
    return n;
}

long QxsDataBlocks::GenerateNackList(std::vector<unsigned short>& out, unsigned short from, unsigned short to) const
{
    if (m_Blocks.empty())
        return 0;
    long n = GenerateNackPrivate(out, from, m_Blocks.front().sequ);
    unsigned short prev = m_Blocks.front().sequ;
    for (auto it = std::next(m_Blocks.begin()); it != m_Blocks.end(); ++it)
    {
        n += GenerateNackPrivate(out, prev, it->sequ);
        prev = it->sequ;
    }
    n += GenerateNackPrivate(out, prev, to);
    return n;
}

bool QxsDataBlocks::HasFirstSliceInFrameByH264() const
{
    for (const DataBlock& b : m_Blocks)
    {
        COM_ASSERTE_RETURN(b.pkt != nullptr, false);
        const unsigned char* p = nullptr;
        int len = 0;
        if (!PayloadOf(b.pkt, p, len))
            return false;
        const int t = p[0] & 0x1F;
        if (t == kNalFuA)
        {
            if (len < 3)
                return false;
            if (p[1] & 0x20)
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "HasFirstSliceInFrameByH264" << ", fu header failed");
            return (p[1] & 0x80) != 0 && (p[2] & 0x80) != 0;
        }
        if (t == kNalStapA || t < 6)
        {
            int res = -1;
            if (t == kNalStapA)
            {
                const int unit = len >= 3 ? QxsNetBuffOpt::BufferToUWord16(p + 1) : 0;
                if (unit <= len - 3)
                    res = QxsFrameContentChack::FirstSliceByH264(p + 3, unit);
            }
            else
            {
                res = QxsFrameContentChack::FirstSliceByH264(p, len);
            }
            if (res == -1)
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR,
                             "[VSI]:" << "HasFirstSliceInFrameByH264" << ", check first slice error, nal=" << t);
            return res == 1;
        }
        if (t > kNalStapA)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "HasFirstSliceInFrameByH264" << ", naltype=" << t);
            return false;
        }
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VSI]:" << "HasFirstSliceInFrameByH264" << ", go through, nt=" << t);
    }
    return false;
}

bool QxsDataBlocks::HaveSliceRounded() const
{
    for (const DataBlock& b : m_Blocks)
    {
        COM_ASSERTE_RETURN(b.pkt != nullptr, false);
        const unsigned char* p = nullptr;
        int len = 0;
        if (!PayloadOf(b.pkt, p, len))
            return false;
        const int t = p[0] & 0x1F;
        if (t == kNalFuA)
            return false;
        if (t == 6 || t == 7 || t == 8 || t > kNalFuA)
            continue;
        return true;
    }
    return false;
}

bool QxsDataBlocks::HaveH264SliceRoundedSpecial(bool marked) const
{
    static const char* const kName = "HaveH264SliceRoundedSpecial";
    // First pass: how many slices start and end.
    int starts = 0, ends = 0, index = 0;
    bool lastSingle = false, open = false, firstWhole = false;
    for (const DataBlock& b : m_Blocks)
    {
        if (starts > 1 || ends > 1)
            break;
        const unsigned char* p = nullptr;
        int len = 0;
        if (b.pkt == nullptr || !PayloadOf(b.pkt, p, len))
            return false;
        const int t = p[0] & 0x1F;
        if (t == 1 || t == 5)
        {
            ++starts;
            if (open)
                ++ends;
            lastSingle = true;
            open = false;
            ++index;
        }
        else if (t == kNalFuA)
        {
            if (len < 3)
                return false;
            const bool S = (p[1] & 0x80) != 0;
            if (S)
            {
                ++starts;
                if (index == 0)
                    firstWhole = (p[2] & 0x80) != 0;
            }
            else if (lastSingle)
            {
                ++starts;
            }
            lastSingle = false;
            if (p[1] & 0x40)
            {
                ++ends;
                open = false;
            }
            else
            {
                open = true;
            }
            ++index;
        }
        else
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[VSI]:" << kName << ", nalt=" << t);
        }
    }
    if (open)
        ++ends;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VSI]:" << kName << ", fua=" << starts << ", fua_endnum=" << ends
                                             << ", pkts=" << _itemsNum << ", marked=" << marked);
    if (starts < 2 && ends < 2)
        return firstWhole;
    if (!marked)
        return false;

    // Second pass: every slice whole and the first one starting the picture.
    int slice = 0;
    int pkt = 0;
    bool gottenFirst = false, firstRounded = false, fragOpen = false, sliceDone = false;
    int sliceStart = 0;
    unsigned short prevSeq = 0;
    for (const DataBlock& b : m_Blocks)
    {
        const unsigned char* p = nullptr;
        int len = 0;
        if (b.pkt == nullptr || !PayloadOf(b.pkt, p, len))
            return false;
        const int t = p[0] & 0x1F;
        if (t == 1 || t == 5)
        {
            const int res = QxsFrameContentChack::FirstSliceByH264(p, len);
            if (res == -1)
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << kName << ", check first slice error, nal=" << t);
            ++slice;
            sliceDone = true;
            if (pkt == 0)
            {
                gottenFirst = true;
                firstRounded = res == 1;
                if (!firstRounded)
                {
                    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VSI]:" << kName << ", nt=" << t << ", res=" << res);
                    return false;
                }
            }
            ++pkt;
        }
        else if (t == kNalFuA)
        {
            if (len < 3)
                return false;
            const bool S = (p[1] & 0x80) != 0;
            const bool E = (p[1] & 0x40) != 0;
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VSI]:" << kName << ", fna=" << S << ", sequ=" << b.sequ
                                                     << ", slidx=" << slice << ", pktidx=" << pkt
                                                     << ", gotten_first=" << gottenFirst << ", first_rounded="
                                                     << firstRounded << ", ts=" << b.pkt->get_timestamp());
            if (!S && pkt != 0 && !CQxsSequOpt::Continous(prevSeq, b.sequ))
                return false;
            if (S)
            {
                ++slice;
                fragOpen = true;
                sliceDone = false;
                sliceStart = (p[2] >> 7) & 1;
            }
            if (!gottenFirst)
            {
                if (S && pkt == 0)
                {
                    gottenFirst = true;
                    firstRounded = sliceStart != 0;
                }
                else if (!fragOpen || S || pkt == 0)
                {
                    gottenFirst = true;
                    firstRounded = false;
                }
            }
            if (E)
            {
                sliceDone = fragOpen;
                if (slice == 1 && !gottenFirst)
                {
                    gottenFirst = true;
                    firstRounded = sliceDone;
                }
                fragOpen = false;
            }
            if (gottenFirst && !firstRounded)
                return false;
            ++pkt;
        }
        else
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[VSI]:" << kName << ", not handled, nal=" << t);
        }
        prevSeq = b.sequ;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VSI]:" << kName << ", slice rounded");
    return sliceDone;
}

int QxsDataBlocks::DumpDataBlock(QxsFrameData& out) const
{
    unsigned short prevSeq = 0;
    bool gap = false;
    uint64_t written = 0;
    for (const DataBlock& b : m_Blocks)
    {
        COM_ASSERTE_RETURN(b.pkt != nullptr, -1);
        const unsigned char* p = b.pkt->get_payload_ptr();
        const int len = p != nullptr ? b.pkt->get_payload_size() : 0;
        COM_ASSERTE_RETURN(p != nullptr && len > 0, -1); // payloadData != NULL
        ++written;
        COM_ASSERTE_RETURN(len + 8 <= 1600, -1);
        const int t = p[0] & 0x1F;
        bool ok = true;
        if (t == kNalFuA)
        {
            if (len < 2)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlock" << ", short fu-a, len=" << len);
                return -1;
            }
            const bool S = (p[1] & 0x80) != 0;
            const bool E = (p[1] & 0x40) != 0;
            if (S)
            {
                unsigned char head[5] = {0, 0, 0, 1, static_cast<unsigned char>((p[0] & 0xE0) | (p[1] & 0x1F))};
                ok = out.Append(head, sizeof head) == 0 && out.Append(p + 2, len - 2) == 0;
                out.SetFrameStartFlag(true);
                // A new unit starts clean: a gap in the unit before it (whose
                // end was lost) does not cut this one.
                gap = false;
            }
            else if (out.GetFrameStartFlag() && !gap && written > 1)
            {
                if (CQxsSequOpt::Continous(prevSeq, b.sequ))
                    ok = out.Append(p + 2, len - 2) == 0;
                else
                    gap = true;
            }
            if (E)
            {
                out.SetFrameStartFlag(false);
                gap = false;
            }
        }
        else
        {
            // A whole NAL unit or an aggregate ends any fragmented unit whose
            // end fragment was lost.
            out.SetFrameStartFlag(false);
            if (t == kNalStapA)
            {
                int pos = 1;
                while (ok && pos < len)
                {
                    if (len - pos < 2)
                    {
                        ok = false;
                        break;
                    }
                    const int unit = QxsNetBuffOpt::BufferToUWord16(p + pos);
                    pos += 2;
                    if (unit > len - pos || out.Append(kStartCode, 4) != 0 || out.Append(p + pos, unit) != 0)
                    {
                        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlock" << ", failed");
                        ok = false;
                        break;
                    }
                    pos += unit;
                }
            }
            else
            {
                ok = out.Append(kStartCode, 4) == 0 && out.Append(p, len) == 0;
            }
        }
        if (!ok)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlock" << ", append failed");
            return -1;
        }
        prevSeq = b.sequ;
    }
    const uint64_t itemMum = written;
    COM_ASSERTE_RETURN(itemMum == _itemsNum, -1);
    return 0;
}

int QxsDataBlocks::DumpDataBlockForH263(QxsFrameData& out, webrtc::RTPVideoCodecTypes codec) const
{
    unsigned char carry = 0;
    bool pending = false;
    uint64_t written = 0;
    const RtpVideoCodecTypes type = codec == webrtc::kRTPVideoH2631998 ? kRtpH2631998Video : kRtpH263Video;
    for (const DataBlock& b : m_Blocks)
    {
        COM_ASSERTE_RETURN(b.pkt != nullptr, -1);
        const unsigned char* p = b.pkt->get_payload_ptr();
        const int len = p != nullptr ? b.pkt->get_payload_size() : 0;
        RTPPayloadParser parser(type, p, static_cast<unsigned short>(len > 0xFFFF ? 0 : len));
        RTPPayloadParser::RTPPayload parsed;
        if (p == nullptr || !parser.Parse(parsed))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForH263" << ", parse failed");
            return -1;
        }
        const RTPPayloadParser::RTPPayloadH263& h = parsed.H263;
        const unsigned long dataLen = h.dataLength;
        COM_ASSERTE_RETURN(dataLen < 1600, -1);
        ++written;
        if (h.insert2byteStartCode)
        {
            static const unsigned char kZeros[2] = {0, 0};
            if (out.Append(kZeros, 2) != 0)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForH263" << ", append failed");
                return -1;
            }
        }
        if (dataLen < 2)
            continue;
        const unsigned char* d = h.data;
        unsigned long n = dataLen;
        if (h.startBits != 0)
        {
            const unsigned char merged = static_cast<unsigned char>((d[0] & (0xFF >> h.startBits)) | carry);
            if (!pending)
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForH263" << ", sbit=1, ebit=0");
            if (out.Append(&merged, 1) != 0)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForH263" << ", append failed");
                return -1;
            }
            ++d;
            --n;
        }
        else if (pending)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForH263" << ", sbit=0, ebit=1");
        }
        if (h.endBits != 0)
        {
            --n;
            carry = static_cast<unsigned char>(h.data[dataLen - 1] & (0xFF << h.endBits) & 0xFF);
            pending = true;
        }
        else
        {
            carry = 0;
            pending = false;
        }
        if (out.Append(d, n) != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForH263" << ", next append failed");
            return -1;
        }
    }
    const uint64_t itemMum = written;
    COM_ASSERTE_RETURN(itemMum == _itemsNum, -1);
    return 0;
}

int QxsDataBlocks::DumpDataBlockForVP8(QxsFrameData& out) const
{
    unsigned short prevSeq = 0;
    bool first = true;
    uint64_t written = 0;
    for (const DataBlock& b : m_Blocks)
    {
        COM_ASSERTE_RETURN(b.pkt != nullptr, -1);
        if (!first && !CQxsSequOpt::Continous(prevSeq, b.sequ))
            break;
        first = false;
        prevSeq = b.sequ;
        const unsigned char* p = b.pkt->get_payload_ptr();
        const int len = p != nullptr ? b.pkt->get_payload_size() : 0;
        COM_ASSERTE_RETURN(p != nullptr && len > 0, -1); // payloadData != NULL
        RTPPayloadParser parser(kRtpVp8Video, p, static_cast<unsigned short>(len > 0xFFFF ? 0 : len));
        RTPPayloadParser::RTPPayload parsed;
        if (!parser.Parse(parsed))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForVP8" << ", parse VP8 stream failed");
            return -1;
        }
        if (out.Append(parsed.VP8.data, parsed.VP8.dataLength) != 0)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DumpDataBlockForVP8" << ", combine frame failed");
            return -1;
        }
        ++written;
    }
    const uint64_t itemMum = written;
    COM_ASSERTE_RETURN(itemMum == _itemsNum, -1);
    return 0;
}

// ---------------------------------------------------------------- QxsVideoFrameInfo

QxsVideoFrameInfo::QxsVideoFrameInfo(unsigned short seq, bool marker, unsigned int ts, unsigned long nalType,
                                     const ComMessageBlock& block, long long renderTime, bool isFec,
                                     webrtc::RTPVideoCodecTypes codec, bool key, bool first, long long now)
    : m_lRenderTime(renderTime)
{
    AddBlock(seq, marker, ts, nalType, block, isFec, codec, key, first, now);
}

void QxsVideoFrameInfo::AddBlock(unsigned short seq, bool marker, unsigned int ts, unsigned long nalType,
                                 const ComMessageBlock& block, bool isFec, webrtc::RTPVideoCodecTypes codec, bool key,
                                 bool first, long long now)
{
    if (m_bHasMedia && ts != m_uiTs)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "AddBlock" << ", ts conflicit, ts=" << ts << ", mts=" << m_uiTs);
        return;
    }
    m_lLatestTime = now;
    if (isFec)
    {
        m_uiTs = ts;
        SetFirstTimeMills(now);
        if (!m_Fec.InsertBlock(seq, block))
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "AddBlock" << ", duplicated fec packet, sequ=" << seq);
        return;
    }
    if (!m_bHasMedia)
    {
        m_usMin = m_usMax = seq;
        m_uiTs = ts;
        SetFirstTimeMills(now);
        m_bHasMedia = true;
    }
    if (codec == webrtc::kRTPVideoH264)
    {
        if (nalType == 24)
        {
            ComMessageBlock view(block);
            const unsigned char* raw = view.GetReadPtr();
            const int len = static_cast<int>(view.GetReadableLength());
            const int header = raw != nullptr ? QxsRtpPacket::bounded_header_size(raw, len) : -1;
            if (header >= 0)
                SetFrameTypeByH264StapA(raw + header, static_cast<unsigned long>(len - header), 24);
        }
        else
        {
            SetFrameTypeByH264(static_cast<unsigned char>(nalType));
        }
    }
    else if (codec == webrtc::kRTPVideoVP8)
    {
        SetVP8FrameInfo(key, first);
    }
    else
    {
        SetFramePktInfoByH263(key, first);
    }
    if (marker)
    {
        if (!m_bMarked)
        {
            m_bMarked = true;
            m_lMarkedSeq = seq;
        }
        else
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "AddBlock" << "duplicated mark flag, insequ=" << seq
                                                      << ", markedsequ=" << static_cast<int64_t>(m_lMarkedSeq));
            if (CQxsSequOpt::MoreThan(seq, static_cast<unsigned short>(m_lMarkedSeq)))
                m_lMarkedSeq = seq;
        }
    }
    if (CQxsSequOpt::MoreThan(seq, m_usMax))
        m_usMax = seq;
    else if (CQxsSequOpt::LessThan(seq, m_usMin))
        m_usMin = seq;
    if (!m_Media.InsertBlock(seq, block))
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "AddBlock" << ", duplicated packet, sequid=" << seq);
}

void QxsVideoFrameInfo::ResetInternal()
{
    m_Media.Clear();
    m_Fec.Clear();
    m_usMin = m_usMax = 0;
    m_bMarked = false;
    m_bHasMedia = false;
    m_iStatus = kQxsFrameNotJudged;
    m_lMarkedSeq = -1;
    m_uiTs = 0;
    m_ulFrameType = 0;
    m_lRenderTime = 0;
    m_lLatestTime = 0;
    m_lFirstTime = 0;
    m_bFirstSeen = false;
    m_ucRealNal = 0;
}

int QxsVideoFrameInfo::DumpFrame(QxsFrameData& out, webrtc::RTPVideoCodecTypes codec) const
{
    out.SetFrameMaxSequId(GetMaxSequId());
    out.SetFrameType(m_ulFrameType);
    if (codec == webrtc::kRTPVideoH264)
        return m_Media.DumpDataBlock(out);
    if (codec == webrtc::kRTPVideoVP8)
        return m_Media.DumpDataBlockForVP8(out);
    return m_Media.DumpDataBlockForH263(out, codec);
}

int QxsVideoFrameInfo::CheckRounded(long previousHighest, bool firstround, webrtc::RTPVideoCodecTypes codec,
                                    bool waitKey)
{
    if (m_iStatus == kQxsFrameRounded)
        return m_iStatus;
    if (m_iStatus == kQxsFrameOutOfSequence)
    {
        // A whole frame cut off from the one released before follows on once
        // the frames between have been repaired and released.
        if (previousHighest != -1 && !(waitKey && !IsKeyFrame()) &&
            CQxsSequOpt::Continous(static_cast<unsigned short>(previousHighest), m_usMin))
            m_iStatus = kQxsFrameRounded;
        return m_iStatus;
    }
    if (!m_bMarked)
        return kQxsFrameNotJudged;
    const uint64_t expected = CQxsSequOpt::Distance(m_usMin, static_cast<unsigned short>(m_lMarkedSeq));
    // A distance of 0 is a full 65536-packet span, never complete.
    if (expected == 0 || m_Media.GetSize() < expected)
        return kQxsFrameNotJudged;
    int status = kQxsFrameNotJudged;
    // The SPS leads the parameter sets of a key frame. A PPS without it means
    // the frame's first packet is missing though the rest looks unbroken:
    // only a gapless follow-on from the frame released before proves
    // otherwise; else the frame waits for FEC or a NACK answer to bring the
    // SPS back (or for the wait to run out and the broken-frame path).
    const bool leadMissing = codec == webrtc::kRTPVideoH264 && (m_ulFrameType & kQxsFramePps) != 0 &&
                             (m_ulFrameType & kQxsFrameSps) == 0;
    if ((m_ulFrameType & 7) == 7)
    {
        status = kQxsFrameRounded;
    }
    else if (m_ulFrameType & kQxsFrameKeyPicture)
    {
        if (m_bFirstSeen)
            status = kQxsFrameRounded;
    }
    else if ((m_ulFrameType & 7) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[VSI]:" << "CheckRounded" << ", type=" << m_ulFrameType << ", firstround="
                                                    << firstround << ", minsequ=" << m_usMin << ", markedsequ="
                                                    << static_cast<int64_t>(m_lMarkedSeq));
        if ((m_ulFrameType & (kQxsFrameSps | kQxsFramePps)) != 0 && !leadMissing)
            status = kQxsFrameRounded;
    }
    if (status != kQxsFrameRounded && previousHighest != -1 &&
        CQxsSequOpt::Continous(static_cast<unsigned short>(previousHighest), m_usMin))
        status = (waitKey && !IsKeyFrame()) ? kQxsFrameOutOfSequence : kQxsFrameRounded;
    // Not judged while the lead is missing: the frame stays open to FEC and NACK.
    if (status != kQxsFrameRounded && !(leadMissing && status == kQxsFrameNotJudged))
    {
        if (codec == webrtc::kRTPVideoH264)
        {
            if (m_Media.HasFirstSliceInFrameByH264())
                status = (IsKeyFrame() && firstround) ? kQxsFrameRounded : kQxsFrameOutOfSequence;
        }
        else if (m_bFirstSeen)
        {
            status = kQxsFrameOutOfSequence;
        }
    }
    m_iStatus = status;
    return status;
}

bool QxsVideoFrameInfo::HaveSliceRounded(webrtc::RTPVideoCodecTypes codec) const
{
    if (codec == webrtc::kRTPVideoH264)
    {
        if ((m_ulFrameType & 7) != 0 && (m_ulFrameType & kQxsFrameIdr) == 0)
            return false;
        return m_Media.HaveSliceRounded();
    }
    if (codec == webrtc::kRTPVideoVP8)
        return m_bFirstSeen;
    return false;
}

void QxsVideoFrameInfo::SetFrameTypeByH264(unsigned char nalType)
{
    m_ucRealNal = nalType;
    switch (nalType)
    {
    case 5: m_ulFrameType |= kQxsFrameIdr; break;
    case 7: m_ulFrameType |= kQxsFrameSps; break;
    case 8: m_ulFrameType |= kQxsFramePps; break;
    case 1: m_ulFrameType |= kQxsFrameInter; break;
    default: break;
    }
    if (IsKeyFrame() && IsPFrame())
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "SetFrameTypeByH264" << ", conflicit, ft=" << nalType
                                                  << ", mft=" << m_ulFrameType << ", realnal=" << m_ucRealNal);
        if ((m_ulFrameType & kQxsFrameIdr) == 0)
            m_ulFrameType = kQxsFrameInter;
        else
            m_ulFrameType &= ~static_cast<uint64_t>(kQxsFrameInter);
    }
}

void QxsVideoFrameInfo::SetFrameTypeByH264StapA(const unsigned char* payload, unsigned long length,
                                                unsigned char nalType)
{
    if (nalType != 24 || payload == nullptr)
        return;
    unsigned long pos = 1;
    while (pos < length)
    {
        // The size field and the unit it announces must both be inside.
        if (length - pos < 2)
            return;
        const unsigned long paras_len = QxsNetBuffOpt::BufferToUWord16(payload + pos);
        const unsigned long payloadLen = length;
        COM_ASSERTE_RETURN(paras_len < payloadLen, );
        pos += 2;
        if (paras_len == 0 || paras_len > length - pos)
            return;
        SetFrameTypeByH264(payload[pos] & 0x1F);
        pos += paras_len;
    }
}

void QxsVideoFrameInfo::SetVP8FrameInfo(bool key, bool first)
{
    if (m_bFirstSeen || !first)
        return;
    m_bFirstSeen = true;
    m_ulFrameType = key ? kQxsFrameKeyPicture : kQxsFrameInter;
}

void QxsVideoFrameInfo::SetFramePktInfoByH263(bool key, bool first)
{
    const uint64_t t = key ? kQxsFrameKeyPicture : kQxsFrameInter;
    if (!m_bFirstSeen)
    {
        if (first)
            m_bFirstSeen = true;
        m_ulFrameType = t;
        return;
    }
    if (t != m_ulFrameType && m_lMarkedSeq > 0)
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[VSI]:" << "SetFramePktInfoByH263" << ", currft=" << t
                                                    << ", ft=" << m_ulFrameType);
}

void QxsVideoFrameInfo::UpdateFrameType(QxsRtpPacket* packet, webrtc::RTPVideoCodecTypes codec)
{
    const unsigned char* p = packet != nullptr ? packet->get_payload_ptr() : nullptr;
    const int len = p != nullptr ? packet->get_payload_size() : 0;
    if (p == nullptr || len <= 0)
        return;
    if (codec == webrtc::kRTPVideoH264)
    {
        unsigned char t = p[0] & 0x1F;
        if (t == 28)
        {
            if (len < 2)
                return;
            t = p[1] & 0x1F;
        }
        if (t == 24)
            SetFrameTypeByH264StapA(p, static_cast<unsigned long>(len), 24);
        else
            SetFrameTypeByH264(t);
        return;
    }
    const unsigned short n = static_cast<unsigned short>(len > 0xFFFF ? 0xFFFF : len);
    RTPPayloadParser::RTPPayload parsed;
    if (codec == webrtc::kRTPVideoVP8)
    {
        RTPPayloadParser parser(kRtpVp8Video, p, n);
        if (!parser.Parse(parsed))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "UpdateFrameType" << ", parse VP8 failed");
            return;
        }
        SetVP8FrameInfo(parsed.frameType == 0, parsed.VP8.partitionID == 0 && parsed.VP8.beginningOfPartition);
        return;
    }
    RTPPayloadParser parser(codec == webrtc::kRTPVideoH2631998 ? kRtpH2631998Video : kRtpH263Video, p, n);
    if (!parser.Parse(parsed))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "UpdateFrameType" << ", parse failed");
        return;
    }
    SetFramePktInfoByH263(parsed.frameType == 0, parsed.H263.hasPictureStartCode);
}

int QxsVideoFrameInfo::DoFecRecover(QxsFecUser& fec, long long /*now*/, webrtc::RTPVideoCodecTypes codec)
{
    constexpr unsigned long kMax = QxsFecUser::ITEMS_NUM;
    QxsRtpPacket* media[kMax] = {};
    QxsRtpPacket* fecs[kMax] = {};
    unsigned long mediaCount = 0, fecCount = 0;
    m_Media.ListToPtrArray(media, kMax, mediaCount);
    m_Fec.ListToPtrArray(fecs, kMax, fecCount);
    const bool rs = fec.GetFecPattern() == QXS_FECPATT_RS;
    unsigned short base = 0;
    unsigned char pt = 0;
    unsigned int ssrc = 0;
    if (rs)
    {
        if (fecCount == 0 || fecs[0] == nullptr || fecs[0]->get_payload_size() < QxsRsFecPacket::kFecHeaderLen)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DoFecRecover" << ", fecpkts=" << fecCount << ", mediapkts="
                                                      << mediaCount << ", fecpt=" << fec.GetFecPayloadType());
            return -1;
        }
        base = QxsRsFecPacket::get_rs_media_sequ_offset(*fecs[0]);
        if (mediaCount > 0)
        {
            const unsigned short s = media[0]->get_sequence_number();
            if (static_cast<int>(s) - static_cast<int>(base) > 32767)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DoFecRecover" << ", sequ=" << s << ", seqbase=" << base
                                                          << ", fecpt=" << fec.GetFecPayloadType());
                return -1;
            }
            ssrc = media[0]->get_sync_source();
            pt = media[0]->get_payload_type();
        }
        for (unsigned long i = 0; i < mediaCount; ++i)
        {
            media[i]->set_sequence_number(static_cast<unsigned short>(media[i]->get_sequence_number() - base));
            media[i]->set_payload_type(0);
            media[i]->set_sync_source(0);
        }
    }
    QxsRtpPacket* recovered[kMax] = {};
    unsigned long recoveredCount = 0;
    const int res = fec.Decode(media, mediaCount, fecs, fecCount, recovered, kMax, recoveredCount);
    if (rs)
    {
        for (unsigned long i = 0; i < mediaCount; ++i)
        {
            media[i]->set_sequence_number(static_cast<unsigned short>(media[i]->get_sequence_number() + base));
            media[i]->set_payload_type(pt);
            media[i]->set_sync_source(ssrc);
        }
    }
    if (res != 0)
    {
        for (unsigned long i = 0; i < recoveredCount; ++i)
            delete recovered[i];
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "DoFecRecover" << ", recover failed");
        return res;
    }
    for (unsigned long i = 0; i < recoveredCount; ++i)
    {
        QxsRtpPacket* r = recovered[i];
        if (r == nullptr)
            continue;
        if (r->get_buffer() != nullptr)
        {
            if (rs)
            {
                r->set_sequence_number(static_cast<unsigned short>(r->get_sequence_number() + base));
                r->set_payload_type(pt);
                r->set_sync_source(ssrc);
            }
            UpdateFrameType(r, codec);
            m_Media.AddRecoverBlock(*r);
        }
        delete r;
    }
    if (recoveredCount > 0)
    {
        long markedSeq = m_lMarkedSeq;
        m_Media.UpdateSequInfoAndMarkFlg(m_usMin, m_usMax, m_bMarked, markedSeq);
        m_lMarkedSeq = markedSeq;
        m_bHasMedia = true;
    }
    return 0;
}

long QxsVideoFrameInfo::GetMaxSequId() const
{
    if (!m_bHasMedia)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "GetMaxSequId" << ", fec prior to media packets");
        return GetSequIdByFecPacket();
    }
    return m_usMax;
}

long QxsVideoFrameInfo::GetMinSequ() const
{
    if (!m_bHasMedia)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "GetMinSequ" << ", fec prior to media packets");
        return GetSequIdByFecPacket();
    }
    return m_usMin;
}

long QxsVideoFrameInfo::GetSequIdByFecPacket() const
{
    QxsRtpPacket* first = m_Fec.GetFirstRtpPkt();
    if (first == nullptr || first->get_payload_size() < QxsRsFecPacket::kFecHeaderLen)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VSI]:" << "GetSequIdByFecPacket" << ", fecblocks=0");
        return -1;
    }
    return static_cast<unsigned short>(QxsRsFecPacket::get_rs_sequence_number_base(*first) +
                                       QxsRsFecPacket::get_rs_media_sequ_offset(*first));
}

void QxsVideoFrameInfo::OutputTrace(const char* desc) const
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO,
                 "[VSI]:" << "OutputTrace" << ", desc=" << desc << ", ts=" << m_uiTs << ", ft=" << m_ulFrameType
                          << ", st=" << m_iStatus << ", mins=" << m_usMin << ", maxs=" << m_usMax
                          << ", realnal=" << m_ucRealNal << ", marked=" << m_bMarked << ", now=" << m_lLatestTime
                          << ", rendts=" << m_lRenderTime << ", medpkts=" << m_Media.GetSize()
                          << ", fecpkts=" << m_Fec.GetSize() << ", elaps=" << GetFrameElapsed());
}

void QxsVideoFrameInfo::SetDoNack(long long now, uint64_t window)
{
    if (m_iNackRounds == 0)
    {
        m_bNackExpired = false;
        m_lFirstNack = now;
        m_bDoNotNack = false;
    }
    ++m_iNackRounds;
    m_ulNackWindow = window;
    m_lLastNack = now;
}

bool QxsVideoFrameInfo::WouldDoNextNack(long long now, long long rtt) const
{
    const uint64_t wait = static_cast<uint64_t>(std::max<long long>(rtt + 30, 40));
    return wait < static_cast<uint64_t>(now - m_lLastNack);
}

bool QxsVideoFrameInfo::TimesToDoNack(long long now, long long rtt) const
{
    if (m_iNackRounds < 1)
        return true;
    if (m_iNackRounds <= 2)
        return WouldDoNextNack(now, rtt);
    return false;
}

bool QxsVideoFrameInfo::CheckDoNackExpired(long long now, long long rtt)
{
    if (m_bNackExpired || m_bDoNotNack)
        return true;
    if (m_iNackRounds > 0 && static_cast<uint64_t>(now - m_lFirstNack) > m_ulNackWindow && WouldDoNextNack(now, rtt))
    {
        m_bNackExpired = true;
        return true;
    }
    return false;
}
