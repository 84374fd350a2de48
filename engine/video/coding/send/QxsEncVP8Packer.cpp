#include "QxsEncVP8Packer.h"

#include <cstring>

#include "com_trace.h"

int QxsEncVP8Packer::DoPackalizeImpl(const unsigned char* data, unsigned long len, bool& key,
                                     EcodedFrameExtraInfo* extra)
{
    // The partition table steers every byte: without it, or when it does not
    // lie within the frame and cover it, the frame is refused.
    bool covered = extra != nullptr && extra->fragmentation.fragmentationVectorSize > 0;
    if (covered)
    {
        const webrtc::RTPFragmentationHeader& f = extra->fragmentation;
        unsigned long long expect = 0;
        for (uint16_t i = 0; i < f.fragmentationVectorSize && covered; ++i)
        {
            covered = f.fragmentationOffset[i] == expect && f.fragmentationLength[i] > 0;
            expect += f.fragmentationLength[i];
        }
        covered = covered && expect == len;
    }
    if (!covered)
    {
        COM_ERROR_TRACE_THIS("[VP8PK]" << "DoPackalizeImpl" << ",not info can not get frame type");
        key = false;
        return -1;
    }
    m_frame = data;
    m_frame_len = len;
    VP8InfoStructCast(extra->vp8);
    m_parts = extra->fragmentation;
    GeneratePackets();
    key = m_non_reference == 0;
    return 0;
}

int QxsEncVP8Packer::GeneratePackets()
{
    const unsigned long M = m_CurrentSinglePktSize;
    if (M <= static_cast<unsigned long>(PrecalcPayloadDesciptorSize()) + 1)
    {
        ComAssertFailed(__FILE__, __LINE__, "m_CurrentSinglePktSize > PrecalcPayloadDesciptorSize()+1");
        return 0;
    }
    unsigned long long consumed = 0;
    unsigned int p = 0;
    bool start = true;
    while (consumed < m_frame_len && p < m_parts.fragmentationVectorSize)
    {
        const unsigned long long rest = m_parts.fragmentationOffset[p] + m_parts.fragmentationLength[p] - consumed;
        const unsigned long piece = CalcNextSize(M - 1, static_cast<unsigned long>(rest), true);
        if (piece == 0)
        {
            ComAssertFailed(__FILE__, __LINE__, "packet_size > 0");
            break;
        }
        InfoStruct info;
        info.size = static_cast<unsigned int>(piece);
        info.start = start ? 1 : 0;
        info.partition = p;
        info.piece = m_frame + consumed;
        if (DumpOnePacket(info) != 0)
            COM_ERROR_TRACE_THIS("[VP8PK]" << "GeneratePackets" << ", failed to dump packet");
        consumed += piece;
        if (rest == piece)
        {
            ++p;
            start = true;
        }
        else
        {
            start = false;
        }
    }
    if (QxsRtpPacket* last = LastPacket())
        last->set_marker_flag(true);
    return 0;
}

int QxsEncVP8Packer::DumpOnePacket(const InfoStruct& info)
{
    if (info.piece == nullptr || info.size == 0)
        return -1;
    unsigned char* out = AssignRtpHeaderAndPayloadPtr(1 + info.size);
    if (WriteHeaderAndPayload(info, out, 1 + info.size) < 0)
    {
        COM_ERROR_TRACE_THIS("[VP8PK]" << "DumpOnePacket" << ", failed to write VP8 payload");
        return -1;
    }
    return 0;
}

int QxsEncVP8Packer::WriteHeaderAndPayload(const InfoStruct& info, unsigned char* out, unsigned long len) const
{
    if (out == nullptr || len < 1 + static_cast<unsigned long>(info.size))
        return -1;
    out[0] = static_cast<unsigned char>((XFieldPresent() ? 0x80 : 0) | (m_non_reference ? 0x20 : 0) |
                                        (info.start ? 0x10 : 0) | (info.partition & 0x0f));
    unsigned long at = 1;
    if (XFieldPresent())
    {
        const int extension = WriteExtensionFields(out + at, len - at);
        if (extension < 0)
            return -1;
        at += static_cast<unsigned long>(extension);
    }
    if (len - at < info.size)
        return -1;
    std::memcpy(out + at, info.piece + info.offset, info.size);
    return static_cast<int>(at + info.size);
}

void QxsEncVP8Packer::VP8InfoStructCast(const VP8EncoderFeedBackInfo& info)
{
    m_non_reference = info.non_reference != 0 ? 1 : 0;
    m_picture_id = info.picture_id;
    m_tl0_pic_idx = info.tl0_pic_idx;
    m_temporal_idx = info.temporal_idx;
}

int QxsEncVP8Packer::PictureIdLength() const
{
    const unsigned short id = static_cast<unsigned short>(m_picture_id);
    if (id == 0xffff)
        return 0;
    return id <= 127 ? 1 : 2;
}

int QxsEncVP8Packer::PayloadDescriptorExtraLength() const
{
    const int length = PictureIdLength() + (TL0PicIdxFieldPresent() ? 1 : 0) + (TIDFieldPresent() ? 1 : 0);
    return length != 0 ? length + 1 : 0;
}

int QxsEncVP8Packer::WritePictureID(unsigned char* out, unsigned long room) const
{
    const int length = PictureIdLength();
    if (out == nullptr || room < static_cast<unsigned long>(length))
        return -1;
    const unsigned short id = static_cast<unsigned short>(m_picture_id);
    if (length == 2)
    {
        out[0] = static_cast<unsigned char>(0x80 | ((id >> 8) & 0x7f));
        out[1] = static_cast<unsigned char>(id & 0xff);
    }
    else if (length == 1)
    {
        out[0] = static_cast<unsigned char>(id & 0x7f);
    }
    return length;
}

int QxsEncVP8Packer::WriteExtensionFields(unsigned char* out, unsigned long room) const
{
    int written = 0;
    for (int (QxsEncVP8Packer::*field)(unsigned char*, unsigned long) const :
         {&QxsEncVP8Packer::WritePictureIDFields, &QxsEncVP8Packer::WriteTl0PicIdxFields,
          &QxsEncVP8Packer::WriteTIDFields})
    {
        const int n = (this->*field)(out + written, room - static_cast<unsigned long>(written));
        if (n < 0)
            return -1;
        written += n;
    }
    return written;
}
