#include "rtcp_packet.h"

#include <cstring>

namespace rtptrans
{
namespace
{
constexpr uint8_t kSR = 200, kRR = 201, kSDES = 202, kBYE = 203, kAPP = 204, kRTPFB = 205, kPSFB = 206;
constexpr uint32_t kRembName = 0x52454D42; // "REMB"

void Put16(std::vector<uint8_t>& o, uint32_t v)
{
    o.push_back(static_cast<uint8_t>(v >> 8));
    o.push_back(static_cast<uint8_t>(v));
}
void Put32(std::vector<uint8_t>& o, uint32_t v)
{
    Put16(o, v >> 16);
    Put16(o, v & 0xffff);
}
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t Get32(const uint8_t* p) { return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3]; }

// Starts a packet; the length word is set by Finish.
size_t Begin(std::vector<uint8_t>& o, uint8_t count, uint8_t type)
{
    const size_t at = o.size();
    o.push_back(static_cast<uint8_t>(0x80 | (count & 0x1f)));
    o.push_back(type);
    Put16(o, 0);
    return at;
}
void Finish(std::vector<uint8_t>& o, size_t at)
{
    while ((o.size() - at) % 4)
        o.push_back(0);
    const size_t words = (o.size() - at) / 4 - 1;
    o[at + 2] = static_cast<uint8_t>(words >> 8);
    o[at + 3] = static_cast<uint8_t>(words);
}

void PutBlocks(std::vector<uint8_t>& o, const std::vector<RtcpReportBlock>& blocks)
{
    for (const auto& b : blocks)
    {
        Put32(o, b.ssrc);
        o.push_back(b.fractionLost);
        int32_t lost = b.cumulativeLost;
        if (lost > 0x7fffff)
            lost = 0x7fffff;
        if (lost < -0x800000)
            lost = -0x800000;
        const uint32_t l = static_cast<uint32_t>(lost) & 0xffffff;
        o.push_back(static_cast<uint8_t>(l >> 16));
        Put16(o, l & 0xffff);
        Put32(o, b.extendedHighestSeq);
        Put32(o, b.jitter);
        Put32(o, b.lastSr);
        Put32(o, b.delaySinceLastSr);
    }
}

bool ReadBlocks(const uint8_t* p, size_t len, unsigned count, RtcpParsed& out)
{
    if (len < count * 24u)
        return false;
    for (unsigned i = 0; i < count; ++i, p += 24)
    {
        RtcpReportBlock b;
        b.ssrc = Get32(p);
        b.fractionLost = p[4];
        uint32_t l = uint32_t(p[5]) << 16 | uint32_t(p[6]) << 8 | p[7];
        if (l & 0x800000)
            l |= 0xff000000u;
        b.cumulativeLost = static_cast<int32_t>(l);
        b.extendedHighestSeq = Get32(p + 8);
        b.jitter = Get32(p + 12);
        b.lastSr = Get32(p + 16);
        b.delaySinceLastSr = Get32(p + 20);
        out.reportBlocks.push_back(b);
    }
    return true;
}
} // namespace

bool ParseRtcp(const uint8_t* data, size_t length, RtcpParsed& out)
{
    out = RtcpParsed{};
    if (!data || length < 4)
        return false;
    size_t pos = 0;
    bool first = true;
    while (pos < length)
    {
        if (length - pos < 4)
            return false;
        const uint8_t* h = data + pos;
        if ((h[0] >> 6) != 2)
            return false;
        const bool padding = h[0] & 0x20;
        const unsigned count = h[0] & 0x1f;
        const uint8_t type = h[1];
        const size_t size = (size_t(Get16(h + 2)) + 1) * 4;
        if (size > length - pos)
            return false;
        // A compound packet starts with a report; padding only on the last.
        if (first && type != kSR && type != kRR && type != kRTPFB && type != kPSFB && type != kAPP)
            return false;
        size_t body = size - 4;
        if (padding)
        {
            if (pos + size != length)
                return false;
            const uint8_t pad = h[size - 1];
            if (pad == 0 || pad > body)
                return false;
            body -= pad;
        }
        const uint8_t* p = h + 4;
        switch (type)
        {
        case kSR:
            if (body < 24)
                return false;
            out.senderSsrc = Get32(p);
            out.senderInfo = RtcpSenderInfo{Get32(p + 4), Get32(p + 8), Get32(p + 12), Get32(p + 16), Get32(p + 20)};
            if (!ReadBlocks(p + 24, body - 24, count, out))
                return false;
            break;
        case kRR:
            if (body < 4)
                return false;
            out.senderSsrc = Get32(p);
            out.receiverReport = true;
            if (!ReadBlocks(p + 4, body - 4, count, out))
                return false;
            break;
        case kRTPFB:
            if (body < 8)
                return false;
            out.senderSsrc = Get32(p);
            if (count == 1) // generic NACK
            {
                out.nackMediaSsrc = Get32(p + 4);
                for (size_t f = 8; f + 4 <= body; f += 4)
                {
                    const uint16_t pid = Get16(p + f);
                    const uint16_t blp = Get16(p + f + 2);
                    out.nacks.push_back(pid);
                    for (unsigned bit = 0; bit < 16; ++bit)
                        if (blp & (1u << bit))
                            out.nacks.push_back(static_cast<uint16_t>(pid + bit + 1));
                }
            }
            break;
        case kPSFB:
            if (body < 8)
                return false;
            out.senderSsrc = Get32(p);
            if (count == 1)
                out.pli = true;
            else if (count == 4)
            {
                if (body < 16)
                    return false;
                out.fir = true;
            }
            else if (count == 15 && body >= 16 && Get32(p + 8) == kRembName)
            {
                const unsigned n = p[12];
                if (body < 16 + 4u * n)
                    return false;
                const unsigned exp = p[13] >> 2;
                const uint64_t mantissa = (uint64_t(p[13] & 3) << 16) | Get16(p + 14);
                if (exp > 46) // beyond 64 bits: not a rate anyone sends
                    return false;
                out.rembBitrate = mantissa << exp;
            }
            break;
        case kAPP:
        {
            if (body < 8)
                return false;
            RtcpApp app;
            app.subType = static_cast<uint8_t>(count);
            out.senderSsrc = Get32(p);
            app.name = Get32(p + 4);
            app.data.assign(p + 8, p + body);
            out.apps.push_back(std::move(app));
            break;
        }
        case kBYE:
            out.bye = true;
            break;
        default: // SDES, XR and others are skipped by their length
            break;
        }
        first = false;
        pos += size;
    }
    return true;
}

void AppendSenderReport(std::vector<uint8_t>& out, uint32_t ssrc, const RtcpSenderInfo& info,
                        const std::vector<RtcpReportBlock>& blocks)
{
    const size_t at = Begin(out, static_cast<uint8_t>(blocks.size()), kSR);
    Put32(out, ssrc);
    Put32(out, info.ntpSeconds);
    Put32(out, info.ntpFraction);
    Put32(out, info.rtpTimestamp);
    Put32(out, info.packetCount);
    Put32(out, info.octetCount);
    PutBlocks(out, blocks);
    Finish(out, at);
}

void AppendReceiverReport(std::vector<uint8_t>& out, uint32_t ssrc, const std::vector<RtcpReportBlock>& blocks)
{
    const size_t at = Begin(out, static_cast<uint8_t>(blocks.size()), kRR);
    Put32(out, ssrc);
    PutBlocks(out, blocks);
    Finish(out, at);
}

void AppendSdesCname(std::vector<uint8_t>& out, uint32_t ssrc, const char* cname)
{
    const size_t at = Begin(out, 1, kSDES);
    Put32(out, ssrc);
    size_t n = std::strlen(cname);
    if (n > 255)
        n = 255;
    out.push_back(1); // CNAME
    out.push_back(static_cast<uint8_t>(n));
    out.insert(out.end(), cname, cname + n);
    out.push_back(0); // end of the item list; Finish pads to the word
    Finish(out, at);
}

void AppendNack(std::vector<uint8_t>& out, uint32_t ssrc, uint32_t mediaSsrc, const uint16_t* list, size_t count)
{
    const size_t at = Begin(out, 1, kRTPFB);
    Put32(out, ssrc);
    Put32(out, mediaSsrc);
    size_t i = 0;
    while (i < count)
    {
        const uint16_t pid = list[i++];
        uint16_t blp = 0;
        // Later numbers within 16 of the PID go into its bit mask, in any order.
        while (i < count)
        {
            const uint16_t diff = static_cast<uint16_t>(list[i] - pid);
            if (diff == 0 || diff > 16)
                break;
            blp |= static_cast<uint16_t>(1u << (diff - 1));
            ++i;
        }
        Put16(out, pid);
        Put16(out, blp);
    }
    Finish(out, at);
}

void AppendPli(std::vector<uint8_t>& out, uint32_t ssrc, uint32_t mediaSsrc)
{
    const size_t at = Begin(out, 1, kPSFB);
    Put32(out, ssrc);
    Put32(out, mediaSsrc);
    Finish(out, at);
}

void AppendFir(std::vector<uint8_t>& out, uint32_t ssrc, uint32_t mediaSsrc, uint8_t seqNr)
{
    const size_t at = Begin(out, 4, kPSFB);
    Put32(out, ssrc);
    Put32(out, 0); // the media source field is unused in a FIR
    Put32(out, mediaSsrc);
    out.push_back(seqNr);
    out.push_back(0);
    Put16(out, 0);
    Finish(out, at);
}

void AppendRemb(std::vector<uint8_t>& out, uint32_t ssrc, uint64_t bitrate, const std::vector<uint32_t>& ssrcs)
{
    const size_t at = Begin(out, 15, kPSFB);
    Put32(out, ssrc);
    Put32(out, 0);
    Put32(out, kRembName);
    unsigned exp = 0;
    while ((bitrate >> exp) > 0x3ffff)
        ++exp;
    const uint32_t mantissa = static_cast<uint32_t>(bitrate >> exp);
    const size_t n = ssrcs.size() > 255 ? 255 : ssrcs.size();
    out.push_back(static_cast<uint8_t>(n));
    out.push_back(static_cast<uint8_t>(exp << 2 | mantissa >> 16));
    Put16(out, mantissa & 0xffff);
    for (size_t i = 0; i < n; ++i)
        Put32(out, ssrcs[i]);
    Finish(out, at);
}

void AppendApp(std::vector<uint8_t>& out, uint32_t ssrc, uint8_t subType, uint32_t name, const uint8_t* data,
               size_t length)
{
    const size_t at = Begin(out, subType, kAPP);
    Put32(out, ssrc);
    Put32(out, name);
    if (length)
        out.insert(out.end(), data, data + length);
    Finish(out, at);
}

} // namespace rtptrans
