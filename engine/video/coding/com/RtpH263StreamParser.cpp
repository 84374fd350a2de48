#include "RtpH263StreamParser.h"

#include "RtpH263Info.h"
#include "com_trace.h"

void RTPPayloadParser::RTPPayload::SetType(RtpVideoCodecTypes t)
{
    type = t;
    if (t == kRtpH263Video || t == kRtpH2631998Video)
        H263 = RTPPayloadH263{};
    else if (t == kRtpVp8Video)
        VP8 = RTPPayloadVP8{};
}

RTPPayloadParser::RTPPayloadParser(RtpVideoCodecTypes type, const unsigned char* payload, unsigned short length)
    : _dataPtr(payload), _dataLength(payload != nullptr ? length : 0), _videoType(type)
{
}

bool RTPPayloadParser::Parse(RTPPayload& out) const
{
    out.SetType(_videoType);
    switch (_videoType)
    {
    case kRtpVp8Video: return ParseVP8(out);
    case kRtpH2631998Video: return ParseH2631998(out);
    case kRtpH263Video: return ParseH263(out);
    default: return false;
    }
}

bool RTPPayloadParser::H263PictureStartCode(const unsigned char* p, bool skipFirst2Bytes) const
{
    const unsigned char* c = skipFirst2Bytes ? p : p + 2;
    if (!skipFirst2Bytes && (p[0] != 0 || p[1] != 0))
        return false;
    return (c[0] & 0x80) != 0 && (c[0] & 0x7C) == 0;
}

namespace
{
constexpr unsigned long kFullPictureHeader = 12;
} // namespace

void RTPPayloadParser::GetH263FrameSize(const unsigned char* psc, unsigned short& width, unsigned short& height)
{
    GetH263FrameSize(psc, kFullPictureHeader, width, height);
}

void RTPPayloadParser::GetH263FrameSize(const unsigned char* psc, unsigned long length, unsigned short& width,
                                        unsigned short& height)
{
    // Checks what the picture header holds before the size table reads it.
    if (psc == nullptr || length < 5)
        return;
    const int fmt = (psc[4] >> 2) & 7;
    if (fmt == 7)
    {
        if (length < 6)
            return;
        const int ufep = (psc[4] & 3) * 2 + (psc[5] >> 7);
        if (ufep != 1)
            return;
        const int src = (psc[5] >> 4) & 7;
        if (src == 0 || src == 7)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, "GetH263FrameSize" << ", illegal, type=" << src);
            return;
        }
        if (src == 6 && length < kFullPictureHeader)
            return;
    }
    else if (fmt == 0 || fmt == 6)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, "GetH263FrameSize" << ", illegal, type=" << fmt);
        return;
    }
    H263StreamFrameSizeGetter::GetH263FrameSize(psc, width, height);
}

bool RTPPayloadParser::GetH263FrameType(const unsigned char* psc, unsigned long avail) const
{
    if (avail < 5)
        return true;
    const int fmt = (psc[4] >> 2) & 7;
    if (fmt != 7)
        return ((psc[4] >> 1) & 1) != 0;
    if (avail < 6)
        return true;
    const int ufep = (psc[4] & 3) * 2 + (psc[5] >> 7);
    int code = 1;
    if (ufep == 1)
    {
        if (avail < 8)
            return true;
        code = (psc[7] >> 2) & 7;
    }
    else if (ufep == 0)
    {
        code = (psc[5] >> 4) & 7;
    }
    return code != 0;
}

bool RTPPayloadParser::ParseH263(RTPPayload& out) const
{
    const unsigned char* p = _dataPtr;
    const unsigned long L = _dataLength;
    if (L < 3)
        return false;
    unsigned long header = 4;
    if ((p[0] & 0x80) == 0)
    {
        out.frameType = (p[1] >> 4) & 1;
    }
    else
    {
        header = (p[0] & 0x40) ? 12 : 8;
        if (L < header)
            return false;
        out.frameType = (p[4] >> 7) & 1;
    }
    if (L < header)
        return false;
    RTPPayloadH263& h = out.H263;
    if ((p[0] & 0x3F) != 0)
    {
        h.startBits = (p[0] & 0x3F) >> 3;
        h.endBits = p[0] & 7;
    }
    const unsigned char* d = p + header;
    const unsigned long n = L - header;
    // A picture header is read only when its PTYPE byte is in the payload.
    if (n >= 5 && H263PictureStartCode(d, false))
    {
        GetH263FrameSize(d, n, h.frameWidth, h.frameHeight);
        h.hasPictureStartCode = true;
        out.frameType = (d[4] >> 1) & 1;
    }
    h.data = d;
    h.dataLength = static_cast<unsigned short>(n);
    h.insert2byteStartCode = false;
    return true;
}

bool RTPPayloadParser::ParseH2631998(RTPPayload& out) const
{
    const unsigned char* p = _dataPtr;
    const unsigned long L = _dataLength;
    if (L < 3)
        return false;
    out.frameType = 1;
    const bool P = (p[0] & 0x04) != 0;
    const bool V = (p[0] & 0x02) != 0;
    const unsigned long plen = (p[0] & 1) * 32 + (p[1] >> 3);
    if (V)
        return false;
    const unsigned long header = plen != 0 ? plen + 2 : 2;
    if (header >= L)
        return false;
    RTPPayloadH263& h = out.H263;
    const unsigned char* d = p + header;
    const unsigned long n = L - header;
    if ((P || n >= 3) && H263PictureStartCode(d, P))
    {
        if (P)
        {
            // The two zero bytes of the start code were left out: the picture
            // header's byte k is at d[k - 2].
            unsigned char hdr[12] = {0, 0};
            const unsigned long have = n < 10 ? n : 10;
            for (unsigned long i = 0; i < have; ++i)
                hdr[i + 2] = d[i];
            out.frameType = GetH263FrameType(hdr, have + 2) ? 1 : 0;
            GetH263FrameSize(hdr, have + 2, h.frameWidth, h.frameHeight);
        }
        h.hasPictureStartCode = true;
    }
    h.insert2byteStartCode = P;
    h.data = d;
    h.dataLength = static_cast<unsigned short>(n);
    return true;
}

bool RTPPayloadParser::ParseVP8(RTPPayload& out) const
{
    if (_dataLength < 1)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VP8P]" << "ParseVP8" << ", failed to parse correct datalen");
        return false;
    }
    const unsigned char* p = _dataPtr;
    RTPPayloadVP8& v = out.VP8;
    const bool X = (p[0] & 0x80) != 0;
    v.nonReferenceFrame = (p[0] & 0x20) != 0;
    v.beginningOfPartition = (p[0] & 0x10) != 0;
    v.partitionID = p[0] & 0x0F;
    const unsigned char* pos = p + 1;
    int remaining = _dataLength - 1;
    if (X)
    {
        const int used = ParseVP8Extension(v, pos, remaining);
        if (used < 0)
            return false;
        pos += used;
        remaining -= used;
    }
    if (remaining < 1)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VP8P]" << "ParseVP8" << ", failed to parse correct datalen");
        return false;
    }
    out.frameType = (v.beginningOfPartition && v.partitionID == 0) ? (pos[0] & 1) : 1;
    if (ParseVP8FrameSize(out, pos, remaining) != 0)
        return false;
    v.data = pos;
    v.dataLength = static_cast<unsigned short>(remaining);
    return true;
}

int RTPPayloadParser::ParseVP8Extension(RTPPayloadVP8& vp8, const unsigned char* data, int length) const
{
    if (length < 1)
        return -1;
    vp8.hasPictureID = (data[0] & 0x80) != 0;
    vp8.hasTl0PicIdx = (data[0] & 0x40) != 0;
    vp8.hasTID = (data[0] & 0x20) != 0;
    int used = 1;
    const unsigned char* d = data + 1;
    int left = length - 1;
    if (vp8.hasPictureID && ParseVP8PictureID(vp8, &d, &left, &used) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VP8P]" << "ParseVP8Extension" << ", failed to parse picture id partition");
        return -1;
    }
    if (vp8.hasTl0PicIdx && ParseVP8Tl0PicIdx(vp8, &d, &left, &used) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VP8P]" << "ParseVP8Extension" << ", failed to parse tempo partition");
        return -1;
    }
    if (vp8.hasTID && ParseVP8TID(vp8, &d, &left, &used) != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VP8P]" << "ParseVP8Extension" << ", failed to parse TID partition");
        return -1;
    }
    return used;
}

int RTPPayloadParser::ParseVP8PictureID(RTPPayloadVP8& vp8, const unsigned char** data, int* length,
                                        int* used) const
{
    if (*length < 1)
        return -1;
    const unsigned char* d = *data;
    int n = 1;
    if (d[0] & 0x80)
    {
        if (*length < 2)
            return -1;
        vp8.pictureID = (d[0] & 0x7F) * 256 + d[1];
        n = 2;
    }
    else
    {
        vp8.pictureID = d[0] & 0x7F;
    }
    *data += n;
    *length -= n;
    *used += n;
    return 0;
}

int RTPPayloadParser::ParseVP8Tl0PicIdx(RTPPayloadVP8& vp8, const unsigned char** data, int* length,
                                        int* used) const
{
    if (*length < 1)
        return -1;
    vp8.tl0PicIdx = **data;
    *data += 1;
    *length -= 1;
    *used += 1;
    return 0;
}

int RTPPayloadParser::ParseVP8TID(RTPPayloadVP8& vp8, const unsigned char** data, int* length, int* used) const
{
    if (*length < 1)
        return -1;
    vp8.tID = **data >> 5;
    *data += 1;
    *length -= 1;
    *used += 1;
    return 0;
}

int RTPPayloadParser::ParseVP8FrameSize(RTPPayload& out, const unsigned char* data, int length) const
{
    if (out.frameType != 0)
        return 0;
    if (length < 10)
        return -1;
    out.VP8.frameWidth = ((data[7] << 8) + data[6]) & 0x3FFF;
    out.VP8.frameHeight = ((data[9] << 8) + data[8]) & 0x3FFF;
    return 0;
}
