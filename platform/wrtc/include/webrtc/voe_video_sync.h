// The audio engine's synchronisation interface as the video side sees it.
#pragma once

namespace webrtc
{
class RtpRtcp;

class VoEVideoSync
{
public:
    virtual int Release() = 0;
    virtual int GetPlayoutBufferSize(int& buffer_ms) = 0;
    virtual int SetMinimumPlayoutDelay(int channel, int delay_ms) = 0;
    virtual int GetDelayEstimate(int channel, int& delay_ms) = 0;
    virtual int SetInitTimestamp(int channel, unsigned int timestamp) = 0;
    virtual int SetInitSequenceNumber(int channel, short sequence_number) = 0;
    virtual int GetPlayoutTimestamp(int channel, unsigned int& timestamp) = 0;
    virtual int GetRtpRtcp(int channel, RtpRtcp*& rtp_rtcp) = 0;

protected:
    virtual ~VoEVideoSync() = default;
};
} // namespace webrtc
