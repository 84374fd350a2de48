// A stand-in for the decoding channel around a frame buffer: it lends decode
// buffers, keeps every delivered access unit (or hands it to a real decoder),
// and records key-frame requests and NACK lists. Also the header record the
// engine would fill for a received packet.
#pragma once

#include <cstring>
#include <memory>
#include <vector>

#include "IQxsDecoder.h"
#include "QxsFrameBuff.h"
#include "QxsRtpPacket.h"

namespace recv_test
{
// The header record of one received RTP packet, as the engine fills it.
inline webrtc::WebRtcRTPHeader HeaderFor(const std::vector<unsigned char>& pkt, webrtc::RTPVideoCodecTypes codec,
                                         unsigned char fecPt = 0)
{
    webrtc::WebRtcRTPHeader h;
    QxsRtpPacket p(const_cast<unsigned char*>(pkt.data()), static_cast<int>(pkt.size()));
    h.header.markerBit = p.get_marker_flag();
    h.header.payloadType = p.get_payload_type();
    h.header.sequenceNumber = p.get_sequence_number();
    h.header.timestamp = p.get_timestamp();
    h.header.ssrc = p.get_sync_source();
    h.type_video.codec = codec;
    const unsigned char* pl = p.get_payload_ptr();
    const int n = p.get_payload_size();
    if (pl == nullptr || n < 1 || h.header.payloadType == fecPt)
        return h;
    if (codec == webrtc::kRTPVideoH264)
    {
        h.type_video.h264NalType = pl[0] & 0x1f;
        if (h.type_video.h264NalType == 28 && n > 1)
            h.type_video.h264NalType = pl[1] & 0x1f;
    }
    return h;
}

class FakeChannel : public IQxsFrameBufferChannel
{
public:
    static constexpr unsigned long kCapacity = 256 * 1024;

    explicit FakeChannel(IQxsDecoder* decoder = nullptr) : m_decoder(decoder) {}

    void GetDecodeBuffer(unsigned char*& buffer, unsigned long& capacity) override
    {
        buffer = nullptr;
        capacity = 0;
        if (!buffers_free)
            return;
        if (m_decoder != nullptr)
        {
            m_decoder->GetDecodeBuffer(buffer, capacity);
            return;
        }
        buffer = m_storage;
        capacity = kCapacity;
    }
    int ReturnDecodeBuffer(unsigned char* buffer, unsigned long length, bool key, unsigned long ts,
                           bool flag) override
    {
        ++returned;
        if (m_decoder != nullptr)
            return m_decoder->ReturnDecodeBuffer(buffer, length, key, ts, flag);
        return 0;
    }
    void OnDecoding(const QxsFrameData& unit, long long /*now*/, bool& failed) override
    {
        unsigned char* buf = nullptr;
        unsigned long len = 0;
        bool flag = false;
        unit.GetDataBuffAndLen(buf, len, flag);
        units.emplace_back(buf, buf + len);
        decoder_flags.push_back(flag);
        failed = false;
        if (m_decoder != nullptr)
            failed = m_decoder->ReturnDecodeBuffer(buf, len, unit.IsKeyFrame(), unit.GetTs(), flag) != 0;
        failed = failed || fail_decoding;
    }
    void OnUrgentFeedBack(bool needKey) override
    {
        if (needKey)
            ++key_requests;
    }
    void SendNackIndication(const QxsNackFrameSequsArray& nacks) override
    {
        std::vector<unsigned short> all;
        for (unsigned int f = 0; f < nacks._frame_num; ++f)
            all.insert(all.end(), nacks._frames[f]._sequs, nacks._frames[f]._sequs + nacks._frames[f]._count);
        nack_rounds.push_back(all);
        nack_frames.push_back(nacks._frame_num);
    }

    bool buffers_free = true;
    bool fail_decoding = false;
    int returned = 0;
    int key_requests = 0;
    std::vector<std::vector<unsigned char>> units;
    std::vector<bool> decoder_flags;
    std::vector<std::vector<unsigned short>> nack_rounds;
    std::vector<unsigned int> nack_frames;

private:
    IQxsDecoder* m_decoder;
    unsigned char m_storage[kCapacity];
};
} // namespace recv_test
