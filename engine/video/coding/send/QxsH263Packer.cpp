#include "QxsH263Packer.h"

#include <cstring>

#include "com_trace.h"

int QxsH263Packing::DoPackalizeImpl(const unsigned char* data, unsigned long len, bool& key,
                                    EcodedFrameExtraInfo* /*extra*/)
{
    if (SendH263(m_frame_timestamp, data, len, key) != 0)
    {
        MarkLastPacket();
        return -1;
    }
    return 0;
}

void QxsH263Packing::MarkLastPacket()
{
    if (QxsRtpPacket* last = LastPacket())
        last->set_marker_flag(true);
}

int QxsH263Packing::AssignBytesStream(unsigned long headerLen, const unsigned char* header, unsigned long dataLen,
                                      const unsigned char* data, bool last)
{
    unsigned char* payload = AssignRtpHeaderAndPayloadPtr(headerLen + dataLen);
    if (payload == nullptr)
        return -1;
    std::memcpy(payload, header, headerLen);
    if (dataLen != 0)
        std::memcpy(payload + headerLen, data, dataLen);
    if (last)
        LastPacket()->set_marker_flag(true);
    return 0;
}

int QxsH263Packing::SendH263(unsigned long long /*timestamp*/, const unsigned char* data, unsigned long len,
                             bool& key)
{
    const long M = static_cast<long>(m_CurrentSinglePktSize);
    const long L = M - m_overhead - m_rtpHeaderLen - 6;
    m_info.Reset();
    const H263Info* info = nullptr;
    if (L <= 0 || data == nullptr || m_info.GetInfo(data, static_cast<uint32_t>(len), info) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "PAK:" << "SendH263" << ", getinfo failed");
        return -1;
    }
    key = info->fType == 0;
    m_endBits = 0;
    m_savedByte = 0;
    long rest = static_cast<long>(len);
    long sent = 0;
    uint8_t g = 0;
    while (rest > 0)
    {
        long take = 0;
        bool last = false;
        if (rest > L)
        {
            const uint8_t first = g;
            while (g < info->numOfGOBs && static_cast<long>(info->ptrGOBbuffer[g + 1]) - sent < L)
                ++g;
            if (g == first)
            {
                // One GOB too large for a packet: cut it at macroblocks.
                const H263MBInfo* mb = nullptr;
                if (m_info.GetMBInfo(data, static_cast<uint32_t>(len), g, mb) != 0)
                    return -1;
                const int offset = info->CalculateMBOffset(g);
                const uint32_t e = mb->ptrBuffer[offset + info->ptrNumOfMBs[g] - 1];
                const bool lastGob = g + 1 == info->numOfGOBs;
                if (SendH263MBs(0, data + sent, m_rtpHeaderLen, g, *info, *mb, offset, lastGob) != 0)
                    return -1;
                const long bytes = static_cast<long>((e + 7) / 8);
                sent += bytes;
                rest -= bytes;
                ++g;
                continue;
            }
            const long k = static_cast<long>(info->ptrGOBbuffer[g]) - sent;
            const unsigned char S = info->ptrGOBbufferSBit[g];
            const unsigned char sbit = static_cast<unsigned char>((8 - m_endBits) % 8);
            m_endBits = static_cast<unsigned char>((8 - S) % 8);
            take = k + (m_endBits != 0 ? 1 : 0);
            unsigned char header[5] = {static_cast<unsigned char>((sbit << 3) | m_endBits),
                                       static_cast<unsigned char>((info->uiH263PTypeFmt << 5) | (info->codecBits << 1)),
                                       0, 0, m_savedByte};
            const unsigned long headerLen = sbit != 0 ? 5 : 4;
            if (take <= 0 || take > rest)
                return -1;
            if (m_endBits != 0)
                m_savedByte = data[sent + take - 1];
            if (AssignBytesStream(headerLen, header, static_cast<unsigned long>(take), data + sent, false) != 0)
                return -1;
            sent += take;
            rest -= take;
            continue;
        }
        const unsigned char sbit = static_cast<unsigned char>((8 - m_endBits) % 8);
        take = rest;
        last = true;
        m_endBits = 0;
        unsigned char header[5] = {static_cast<unsigned char>(sbit << 3),
                                   static_cast<unsigned char>((info->uiH263PTypeFmt << 5) | (info->codecBits << 1)), 0,
                                   0, m_savedByte};
        if (AssignBytesStream(sbit != 0 ? 5 : 4, header, static_cast<unsigned long>(take), data + sent, last) != 0)
            return -1;
        sent += take;
        rest = 0;
    }
    return 0;
}

int QxsH263Packing::SendH263MBs(unsigned long long /*timestamp*/, const unsigned char* data, short /*rtpHeaderLen*/,
                                unsigned char gob, const H263Info& info, const H263MBInfo& mbInfo, int mbOffset,
                                bool lastGob)
{
    const long LB = static_cast<long>(m_CurrentSinglePktSize) - m_overhead - m_rtpHeaderLen - 10;
    const int n = info.ptrNumOfMBs[gob];
    if (LB <= 0 || n <= 0)
        return -1;
    const uint32_t e = mbInfo.ptrBuffer[mbOffset + n - 1];
    long rest = static_cast<long>((e + 7) / 8);
    const unsigned char closing = static_cast<unsigned char>((8 - e % 8) % 8);
    int j = 0;
    long sent = 0;
    while (rest > 0)
    {
        const int first = j;
        long take = rest;
        bool last = false;
        unsigned char endBits = 0;
        if (rest > LB)
        {
            while (j < n && static_cast<long>(mbInfo.ptrBuffer[mbOffset + j] / 8) - sent < LB)
                ++j;
            if (j == first)
            {
                QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "PAK:" << "SendH263MBs" << ", macroblock too large, gob="
                                                        << static_cast<unsigned>(gob) << ", mb=" << first);
                return -1;
            }
            const uint32_t lastEnd = mbInfo.ptrBuffer[mbOffset + j - 1];
            take = static_cast<long>(lastEnd / 8) - sent + (lastEnd % 8 != 0 ? 1 : 0);
            endBits = static_cast<unsigned char>((8 - lastEnd % 8) % 8);
            if (take <= 0)
                return -1;
        }
        else
        {
            if (lastGob)
                last = true;
            else
                endBits = closing;
        }
        const unsigned char sbit = static_cast<unsigned char>((8 - m_endBits) % 8);
        const unsigned char quant = gob == 0 ? info.pQuant : (first > 0 ? info.ptrGQuant[gob] : 0);
        const unsigned int mba = static_cast<unsigned int>(first);
        const unsigned char hmv = static_cast<unsigned char>(mbInfo.ptrBuffHMV[mbOffset + first]) & 0x7F;
        const unsigned char vmv = static_cast<unsigned char>(mbInfo.ptrBuffVMV[mbOffset + first]) & 0x7F;
        unsigned char header[9] = {
            static_cast<unsigned char>(0x80 | (sbit << 3) | endBits),
            static_cast<unsigned char>((info.uiH263PTypeFmt << 5) | (quant & 0x1F)),
            static_cast<unsigned char>(((gob & 0x1F) << 3) | ((mba >> 6) & 7)),
            static_cast<unsigned char>((mba & 0x3F) << 2),
            static_cast<unsigned char>((info.codecBits << 4) | (hmv >> 3)),
            static_cast<unsigned char>(((hmv & 7) << 5) | (vmv >> 2)),
            static_cast<unsigned char>((vmv & 3) << 6),
            0,
            m_savedByte,
        };
        m_endBits = endBits;
        if (endBits != 0)
            m_savedByte = data[sent + take - 1];
        if (AssignBytesStream(sbit != 0 ? 9 : 8, header, static_cast<unsigned long>(take), data + sent, last) != 0)
            return -1;
        sent += take;
        rest -= take;
    }
    return 0;
}

int QxsH263Packing::SendH2631998(unsigned long long /*timestamp*/, const unsigned char* data, unsigned long len,
                                 bool& key)
{
    const long L4 = static_cast<long>(m_CurrentSinglePktSize) - m_overhead - m_rtpHeaderLen - 2;
    m_info.Reset();
    const H263Info* info = nullptr;
    if (L4 <= 0 || data == nullptr || m_info.GetInfo(data, static_cast<uint32_t>(len), info) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "PAK:" << "SendH2631998" << ", getinfo failed");
        return -1;
    }
    key = info->fType == 0;
    long p = 2;
    long rest = static_cast<long>(len);
    long consumed = 0;
    uint8_t g = 0;
    bool fragmenting = false;
    while (rest > 0)
    {
        long end = consumed;
        uint8_t fit = g;
        while (fit < info->numOfGOBs && static_cast<long>(info->ptrGOBbuffer[fit + 1]) - consumed <= L4 + p)
        {
            end = static_cast<long>(info->ptrGOBbuffer[fit + 1]);
            ++fit;
            if (fragmenting)
                break;
        }
        const bool P = p == 2 && rest >= 2 && data[consumed] == 0 && data[consumed + 1] == 0;
        if (P)
        {
            consumed += 2;
            rest -= 2;
        }
        long take = L4;
        if (fit > g)
        {
            take = end - consumed;
            g = fit;
            fragmenting = false;
        }
        else
        {
            fragmenting = true;
        }
        bool last = false;
        if (rest <= L4 || take >= rest)
        {
            take = rest;
            last = true;
        }
        if (take <= 0)
            return -1;
        const unsigned char header[2] = {static_cast<unsigned char>(P ? 0x04 : 0), 0};
        if (AssignBytesStream(2, header, static_cast<unsigned long>(take), data + consumed, last) != 0)
            return -1;
        consumed += take;
        rest -= take;
        p = fragmenting ? 0 : 2;
    }
    return 0;
}
