// Access units through our own packetizer, stamped as our sender stamps
// them: running sequence numbers, RTP timestamp, payload types, SSRC and the
// FEC packets' media sequence offset.
#pragma once

#include <vector>

#include "IQxsEncPacketing.h"
#include "QxsRtpPacket.h"

namespace recv_test
{
struct SentFrame
{
    std::vector<unsigned char> au;
    std::vector<std::vector<unsigned char>> media;
    std::vector<std::vector<unsigned char>> fec;
};

constexpr unsigned char kMediaPt = 96;
constexpr unsigned char kFecPt = 127;

inline SentFrame SendFrame(const std::vector<unsigned char>& au, unsigned short first, unsigned int ts,
                           int fecStatus, QXS_VIDEO_CODEC_TYPE codec = QXS_VIDEO_CODEC_H264)
{
    SentFrame out;
    out.au = au;
    IQxsEncPacketing* packer = nullptr;
    if (IQxsEncPacketing::CreateInstance(packer, codec, kFecPt) != 0)
        return out;
    packer->SetFecStatus(fecStatus, 0);
    QxsEncodingBuffer buf;
    buf._virtual_buffer = out.au.data();
    buf.m_ulDataLen = out.au.size();
    QxsEncodedRtpPktsInfo info;
    if (packer->Packeting(buf, info) == 0)
    {
        for (unsigned long i = 0; i < info.total_count; ++i)
        {
            QxsRtpPacket& p = info.packets[i];
            const bool isFec = i >= info.media_count;
            // FEC packets keep the numbers the FEC coder gave them; only media
            // packets take the stream's running sequence numbers.
            if (!isFec)
                p.set_sequence_number(static_cast<unsigned short>(first + i));
            p.set_sync_source(0xCAFE);
            p.set_timestamp(ts);
            p.set_payload_type(isFec ? kFecPt : kMediaPt);
            if (isFec)
                QxsRsFecPacket::set_rs_media_sequ_offset(p, first);
            std::vector<unsigned char> bytes(p.get_buffer(), p.get_buffer() + p.get_packet_size());
            (isFec ? out.fec : out.media).push_back(bytes);
        }
    }
    IQxsEncPacketing::DestroyInstance(packer);
    return out;
}

// An H.264 key access unit (SPS, PPS, a large IDR slice) or a P unit.
inline std::vector<unsigned char> SyntheticAu(bool key, size_t sliceBytes, unsigned char seed = 1)
{
    std::vector<unsigned char> out;
    if (key)
        out = {0, 0, 0, 1, 0x67, 0x42, 0xc0, 0x1e, 0, 0, 0, 1, 0x68, 0xce, 0x3c, 0x80};
    out.insert(out.end(), {0, 0, 0, 1, static_cast<unsigned char>(key ? 0x65 : 0x41), 0x88});
    for (size_t i = 2; i < sliceBytes; ++i)
        out.push_back(static_cast<unsigned char>(1 + (i * 7 + seed) % 251));
    return out;
}
} // namespace recv_test
