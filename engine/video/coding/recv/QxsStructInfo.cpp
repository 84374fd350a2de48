#include "QxsStructInfo.h"

#include <cstring>
#include <new>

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
                const int unit = len >= 3 ? QxsReadBe16(p + 1) : 0;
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
                    const int unit = QxsReadBe16(p + pos);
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
