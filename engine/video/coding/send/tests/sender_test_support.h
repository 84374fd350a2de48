// Helpers of the sender tests: RTP packets of a given number and size, and a
// sender endpoint that records what the pacer hands it.
#pragma once

#include <memory>
#include <mutex>
#include <vector>

#include "QxsAppMsg.h"
#include "QxsRtpPacket.h"
#include "QxsSenderEndpointBase.h"

namespace sendtest
{

// A version-2 RTP packet of `len` bytes (12 of header) with the given
// number, timestamp and payload type; the payload bytes repeat the number.
std::unique_ptr<QxsRtpPacket> MakePacket(unsigned short seq, int len = 1200, unsigned int ts = 0,
                                         unsigned char pt = 96);

struct SentPacket
{
    unsigned short seq;
    int len;
    long long now;
    bool fec;
    bool had_copy;
};

class RecordingEndpoint : public QxsSenderEndpointBase
{
public:
    int Init(const QxsVideoCodecInfo&, const QxsVideoStreamInfo&, const QxsEncodePtrProvider&,
             QXS_VIDEO_ENCODER_LAYER_TYPE, const QxsVideoPrivParamsInfo&, const QxsPayloadInfoWrapper&,
             const QxsVideoSendStatusRestore&, const QxsVideoRtcpParamsInfo&) override
    {
        return 0;
    }
    void DeInit() override {}
    bool FecEnabled() const override { return false; }
    void UpdateFrameRateByWorkThread(unsigned long) override {}
    int OnPacketToSend(const QxsRtpPacket& packet, QxsRtpPacket* copy, long long now, bool fec) override;
    int OnResendPacket(const QxsRtpPacket& packet, long long now) override;
    void UpdateNackSequs(const std::vector<unsigned short>& sequs) override { m_Nacks.push_back(sequs); }
    void OnPrivatePayloadToSend(const QxsRtpPacket& packet) override;
    void UpdateProbeRespInfo(const QxsAppProbeResponseInfo& info, long long now) override
    {
        m_ProbeAnswers.push_back({info._transaction_id, now});
    }
    void SendEncodedData(const unsigned char* data, unsigned long long length) override
    {
        std::lock_guard<std::mutex> lock(m_RawMutex);
        m_Raw.emplace_back(data, data + length);
    }
    std::vector<std::vector<unsigned char>> Raw()
    {
        std::lock_guard<std::mutex> lock(m_RawMutex);
        return m_Raw;
    }

    std::vector<unsigned short> SentSeqs() const;

    std::vector<SentPacket> m_Sent;
    std::vector<SentPacket> m_Resent;
    std::vector<std::vector<unsigned short>> m_Nacks;
    std::vector<std::pair<unsigned int, long long>> m_ProbeAnswers; // transaction id, arrival
    std::vector<std::vector<unsigned char>> m_Private; // bytes of each private packet
    bool m_bFail = false;

private:
    std::mutex m_RawMutex;
    std::vector<std::vector<unsigned char>> m_Raw; // bytes forwarded by a switcher, on its thread
};

} // namespace sendtest
