// Received RTP packets of one stream through the frame buffer: byte 0 picks
// the codec and NACK mode; then each record is a time step byte, a 16-bit
// length and that many packet bytes. Every packet goes in as the engine
// hands it over, and the decode side releases frames between packets.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QxsFrameBuff.h"
#include "QxsRtpPacket.h"
#include "receive_input.h"

namespace
{
class Channel : public IQxsFrameBufferChannel
{
public:
    void GetDecodeBuffer(unsigned char*& buffer, unsigned long& capacity) override
    {
        buffer = m_lent ? nullptr : m_storage.data();
        capacity = m_storage.size();
        m_lent = buffer != nullptr;
    }
    int ReturnDecodeBuffer(unsigned char*, unsigned long, bool, unsigned long, bool) override
    {
        m_lent = false;
        return 0;
    }
    void OnDecoding(const QxsFrameData&, long long, bool& failed) override
    {
        m_lent = false;
        failed = false;
    }
    void OnUrgentFeedBack(bool) override {}
    void SendNackIndication(const QxsNackFrameSequsArray&) override {}

private:
    std::vector<unsigned char> m_storage = std::vector<unsigned char>(64 * 1024);
    bool m_lent = false;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    Channel channel;
    QxsVideoFrameBuffer buffer;
    QxsVideoCodecInfo info;
    info.m_enCodecType = kFuzzCodecs[data[0] & 3];
    info.m_ucFecPayloadType = 127;
    buffer.Init(&channel, info, (data[0] >> 2) & 7, (data[0] & 0x20) != 0);
    const auto wire = QxsVideoFrameBuffer::IntelCodecCast(info.m_enCodecType);
    long long now = 1000;
    size_t pos = 1;
    while (pos + 3 <= size)
    {
        now += data[pos] * 4;
        const size_t len = (static_cast<size_t>(data[pos + 1]) << 8) | data[pos + 2];
        pos += 3;
        if (len > size - pos)
            break;
        const std::vector<uint8_t> pkt(data + pos, data + pos + len);
        pos += len;
        webrtc::WebRtcRTPHeader h;
        if (!RtpHeaderOf(pkt, wire, h))
            continue; // the engine refuses invalid RTP before the decoder
        int w = 0, hgt = 0, profile = 0;
        buffer.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), h, w, hgt, profile, now);
        buffer.FrameByDecoding(nullptr, 0, now);
    }
    buffer.FrameByDecoding(nullptr, 0, now + 5000);
    buffer.ReturnBufferPtrByExit();
    return 0;
}
