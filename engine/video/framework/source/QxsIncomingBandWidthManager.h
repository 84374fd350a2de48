// Splits the engine's global incoming video rate among the receiving
// channels, smallest expectation first: each gets at most what it expects,
// what it leaves is spread over the ones after it, and nobody gets less than
// 81,920 bit/s. Camera streams reserve 65,536 bit/s each for audio.
//
// No lock: channel start/stop and the engine's setter serialise the calls.
// Shares go to the channels through SetParam(CHANN_PARAM_MAX_RECV_RATE).
#pragma once

#include <list>

#include "IQxsVideoChannel.h"

class QxsIncomingBandWidthManager
{
public:
    static constexpr unsigned long kMinShare = 81920;
    static constexpr unsigned long kAudioReserve = 65536;
    // Expected rate of a channel whose receive codec names none.
    static constexpr unsigned long kDefaultExpectedRate = 1966080;

    struct RecvChannelInfo
    {
        IQxsVideoChannel* chanid = nullptr;
        QXS_VIDEO_STREAM_PATTERN type = VSP_CAMERA_VIDEO;
        unsigned long recvrate = 0;
        unsigned long allocate = 0;
    };

    void AddRecvChannel(IQxsVideoChannel* chanid, unsigned long recvrate, QXS_VIDEO_STREAM_PATTERN type);
    void RemoveRecvChannel(IQxsVideoChannel* chanid);
    long SetIncomingRate(unsigned long max_incrate);
    void ReAllocateIncomingBitrate();

    const std::list<RecvChannelInfo>& Channels() const { return m_listChannels; }

private:
    std::list<RecvChannelInfo> m_listChannels; // ascending expected rate
    unsigned long m_ulMaxIncomingRate = 0;
};
