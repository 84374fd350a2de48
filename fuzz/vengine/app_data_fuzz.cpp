// APP data as the peer sends it, into a receiving channel of a real engine.
// Input: one byte of subtype, one selecting the name ("RARQ", "mnfb",
// "myap", "mnfc" or the next four bytes), then the payload.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"

namespace
{
CQxsVideoChannel* Channel()
{
    static CQxsVideoChannel* channel = [] {
        IQxsVideoEngine* engine = nullptr;
        IQxsVideoEngine::CreateEngine(engine, 0);
        IQxsVideoChannel* c = nullptr;
        engine->CreateChannel(c, VSP_CAMERA_VIDEO);
        static const char ip[] = "127.0.0.1";
        QxsCodecParamsWrapper codecs;
        codecs.m_stRecvDefault.m_ucPayloadType = 96;
        codecs.m_stSendDefault.m_ucPayloadType = 96;
        QxsVideoRtcpParamsInfo rtcp;
        rtcp.m_ulRtcpCapset = 1 | 2; // "RARQ" lists are read
        c->Init({}, {ip, 9, 0, 0}, {ip, 9, 40000, 40001}, {}, codecs, {}, rtcp);
        c->Start(QXS_VIDEO_ORIENT_RECV);
        return static_cast<CQxsVideoChannel*>(c);
    }();
    return channel;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2)
        return 0;
    static const unsigned long names[] = {0x52415251, 0x6D6E6662, 0x6D796170, 0x6D6E6663};
    const uint8_t subtype = data[0];
    unsigned long name = names[data[1] % 4];
    size_t at = 2;
    if (data[1] >= 0x80 && size >= 6)
    {
        name = static_cast<unsigned long>(data[2]) << 24 | data[3] << 16 | data[4] << 8 | data[5];
        at = 6;
    }
    // An exact-size copy, so that any read past the input is caught.
    const std::vector<uint8_t> payload(data + at, data + size);
    if (payload.size() > 0xffff)
        return 0;
    Channel()->OnAppDataReceived(subtype, name, static_cast<uint16_t>(payload.size()),
                                 payload.empty() ? nullptr : payload.data());
    return 0;
}
