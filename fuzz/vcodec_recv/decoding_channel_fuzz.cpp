// Received packets through a whole decoding channel (frame buffer, decode
// thread, decoder, receive estimator, probe responder): byte 0 picks the
// codec, the NACK form and FEC; then each record is an action byte, a 16-bit
// length and, for packets, that many bytes. Action (low 2 bits): 0 a media
// packet (IncomingPacket), 1 a packet of the private payload type, 2 a new
// round-trip time (the length), 3 a codec change; the upper 6 bits step the
// arrival clock.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "IQxsDecodingInterface.h"
#include "QxsFrameBuff.h"
#include "com_message_block.h"
#include "engine_hoster_double.h"
#include "receive_input.h"

namespace
{
// Feedback to the peer goes nowhere.
class Feedback : public QxsDecodedCallback
{
public:
    void RequestKeyFrame() override {}
    void SendRtcpAppData(unsigned char, unsigned long, const ComMessageBlock&) override {}
    void SendNackFb(const unsigned short*, int) override {}
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    TestHoster hoster;
    Feedback feedback;
    QxsVideoStreamInfo stream;
    stream.m_ulStreamId = 7;
    QxsVideoCodecInfo codec;
    codec.m_enCodecType = kFuzzCodecs[data[0] & 3];
    codec.m_ucPayloadType = 96;
    codec.m_ucFecPayloadType = (data[0] & 0x20) != 0 ? 127 : 0;
    QxsVideoPrivParamsInfo priv;
    QxsVideoRtcpParamsInfo rtcp;
    rtcp.m_ulRtcpCapset = (data[0] >> 2) & 7;
    IQxsDecodingInterface* channel = IQxsDecodingInterface::CreateInstace(&hoster);
    if (channel == nullptr)
        return 0;
    if (channel->Init(&feedback, stream, codec, priv, rtcp) == 0)
    {
        webrtc::RTPVideoCodecTypes wire = QxsVideoFrameBuffer::IntelCodecCast(codec.m_enCodecType);
        long long now = 1000;
        size_t pos = 1;
        while (pos + 3 <= size)
        {
            const uint8_t action = data[pos];
            const size_t len = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
            pos += 3;
            now += (action >> 2) * 4;
            if ((action & 3) == 2)
            {
                channel->SetNetworkInfo(len);
                continue;
            }
            if ((action & 3) == 3)
            {
                const QXS_VIDEO_CODEC_TYPE next = kFuzzCodecs[len & 3];
                channel->UpdateCodec(next);
                wire = QxsVideoFrameBuffer::IntelCodecCast(next);
                continue;
            }
            if (len > size - pos)
                break;
            const std::vector<uint8_t> pkt(data + pos, data + pos + len);
            pos += len;
            const ComMessageBlock block(pkt.data(), pkt.size());
            if ((action & 3) == 1)
            {
                channel->IncomingPrivatePayloadPacket(block);
                continue;
            }
            webrtc::WebRtcRTPHeader h;
            if (RtpHeaderOf(pkt, wire, h))
                channel->IncomingPacket(block, h, now);
        }
        channel->DeInit();
    }
    channel->Destroy();
    return 0;
}
