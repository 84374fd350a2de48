// The frame buffer of one received video stream: packets in, grouped into
// frames by RTP timestamp and kept in timestamp order (intake, on the packet
// thread); frames out strictly from the oldest, repaired by NACK and FEC or
// given up with a key-frame request (release, on the decode thread).
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "QxsAppMsg.h"
#include "QxsCodingTrace.h"
#include "QxsFecUsers.h"
#include "QxsStructInfo.h"
#include "QxsVideoCodingDefines.h"
#include "com_lock.h"
#include "os_event.h"
#include "webrtc_rtp_header.h"

class ComUserThread;

// What the frame buffer needs of its decoding channel.
class IQxsFrameBufferChannel
{
public:
    virtual ~IQxsFrameBufferChannel() = default;
    // Lends a decode buffer; buffer stays null when none is free.
    virtual void GetDecodeBuffer(unsigned char*& buffer, unsigned long& capacity) = 0;
    // Gives a lent buffer back; length 0 decodes nothing. 0 on success.
    virtual int ReturnDecodeBuffer(unsigned char* buffer, unsigned long length, bool key, unsigned long timestamp,
                                   bool decoderFlag) = 0;
    // Decodes the unit (the decoder takes its buffer back); failed when the
    // decoder refused it.
    virtual void OnDecoding(const QxsFrameData& unit, long long now, bool& failed) = 0;
    virtual void OnUrgentFeedBack(bool needKey) = 0;
    virtual void SendNackIndication(const QxsNackFrameSequsArray& nacks) = 0;
};

// Render-time smoother: maps a frame's arrival time and RTP timestamp to the
// time it should be shown, following the media clock once arrival jitter is
// large.
class CQxsTimerExpter
{
public:
    struct TimePair
    {
        void Set(uint32_t t, int64_t l)
        {
            ts = t;
            local = l;
        }
        uint32_t ts = 0;
        int64_t local = 0;
    };

    int64_t UpdateTime(int64_t local, uint32_t ts);
    void UpdateNetInfo(uint64_t rtt);
    void ResetStatus();
    int64_t GetJitter() const { return m_lJitter; }

private:
    TimePair m_Last;
    uint64_t m_ulLatestRtt = 0;
    CMyMutex m_Lock;
    bool m_bStarted = false;
    bool m_bRttSeen = false;
    uint64_t m_ulMinRtt = 0;
    int64_t m_lJitter = 0; // signed: a negative step lowers it, never wraps
    int64_t m_lLastRender = 0;
    QxsTraceId m_TraceId;
};

// The wake event of the decode thread.
class QxsMyEvent : public webrtc::EventWrapper
{
public:
    QxsMyEvent() : m_pEvent(webrtc::EventWrapper::Create()) {}
    bool Set() override { return m_pEvent && m_pEvent->Set(); }
    bool Reset() override { return m_pEvent && m_pEvent->Reset(); }
    webrtc::EventTypeWrapper Wait(unsigned long ms) override
    {
        return m_pEvent ? m_pEvent->Wait(ms) : webrtc::kEventError;
    }
    bool StartTimer(bool periodic, unsigned long ms) override { return m_pEvent && m_pEvent->StartTimer(periodic, ms); }
    bool StopTimer() override { return m_pEvent && m_pEvent->StopTimer(); }

private:
    std::unique_ptr<webrtc::EventWrapper> m_pEvent;
};

// Loss flags and the timestamp of the last key-frame need, in the layout of
// the loss event message.
struct InterFrameStatis
{
    void Reset()
    {
        _flags = 0;
        _timestamp = 0;
    }
    unsigned char _flags = 0;
    uint32_t _timestamp = 0xFFFFFFFF;
};

class QxsVideoFrameBuffer
{
public:
    QxsVideoFrameBuffer();
    ~QxsVideoFrameBuffer();
    QxsVideoFrameBuffer(const QxsVideoFrameBuffer&) = delete;
    QxsVideoFrameBuffer& operator=(const QxsVideoFrameBuffer&) = delete;

    int Init(IQxsFrameBufferChannel* channel, const QxsVideoCodecInfo& codec, unsigned long rtcpcapset,
             bool incomplete);
    void DeInit();
    // 0 when the packet was taken, -1 when refused. width, height and profile
    // are written only when the packet announces a picture size.
    int InputPacket(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader& header, int& width, int& height,
                    int& profile, long long now);
    // One release step; false tells the decode thread to end.
    bool FrameByDecoding(ComUserThread* thread, unsigned long wait, long long now);

    void ResetDecodingStatus();
    void UpdateDecCodec(QXS_VIDEO_CODEC_TYPE codec);
    QXS_VIDEO_CODEC_TYPE GetDecCodec() const;
    unsigned int GetDelay();
    int SetExternalDelay(unsigned long ms);
    void SetNetworkInfo(unsigned long rtt);
    void GetLossEventInfo(QxsAppLossEventInfo& info, long long now);
    void ReturnBufferPtrByExit();
    void SetWaitKeyFrameFlag();
    void OutputFrameInfoByLog() REQUIRES(m_Lock);

    static webrtc::RTPVideoCodecTypes IntelCodecCast(QXS_VIDEO_CODEC_TYPE codec);

    // State the release side and its tests read.
    size_t FrameCount();
    long GetLastReleasedSequ() const { return m_lLastSequ; }
    uint32_t GetLastReleasedTs() const { return m_uiLastTs; }
    bool IsWaitingKeyFrame() const { return m_bWaitKey; }
    bool FirstKeyReleased() const { return m_bFirstKeyReleased; }
    unsigned short GetReorderTolerance() const { return m_usTolerance; }
    uint64_t GetSmoothedRtt() const { return m_ulSmoothRtt; }
    const InterFrameStatis& LossStatis() const { return m_Loss; }
    int64_t GetTargetDelay() const { return m_lTargetDelay; }

    // Shared with the release side.
    void UpdateFrameDelay(long long render, long long now, long long elapsed);
    bool JitterCompensated(std::list<QxsVideoFrameInfo>::iterator frame, long long now) REQUIRES(m_Lock);
    void FlushBufferStream(long long now);

private:
    using FrameIt = std::list<QxsVideoFrameInfo>::iterator;

    void ResetInternal();
    void ClearFramesWithoutMutex() REQUIRES(m_Lock);
    void ClearFrames();
    void AttainToleranceDisorders(uint16_t seq, long long now);
    // When the numbers after `seq` began to show it missing: the arrival of
    // the first packet after it still remembered, -1 when none is.
    long long GapShownSince(uint16_t seq) const;
    // A missing number is only asked for once the packets after it have been
    // here for the reordering window: a packet merely late comes in it.
    bool GapIsDue(uint16_t seq, long long now) const;
    void RememberNacked(const std::vector<unsigned short>& list, long long now);
    // The packet was asked for long enough ago for this to be its
    // retransmission (half a round trip; all of it is the least it takes).
    bool MayBeRetransmission(uint16_t seq, long long now) const;
    void ResetRecvToleranceSequs();
    bool FrameCompenedByDoNack(long long now);
    static bool CouldGetResolutionForH264(const unsigned char* payload, unsigned long len, unsigned char nal,
                                          const unsigned char*& sps, unsigned long& spsLen);

    bool RetrieveRoundedFrame(long long now, bool& needKey, uint32_t& ts, FrameIt& it, uint64_t& kind) REQUIRES(m_Lock);
    void RetrieveByAbnormal(bool& needKey, long long now) REQUIRES(m_Lock);
    int CheckFirstFrameRounded(long long now) REQUIRES(m_Lock);
    int DoFecPriv(long long now, FrameIt it);
    bool CheckDoNack(FrameIt it, long long now) REQUIRES(m_Lock);
    void DoNackSuccess(FrameIt it);
    void DoNackFailed(FrameIt it, long long now);
    bool HasKeyInRemainderBuffer(FrameIt it) REQUIRES(m_Lock);
    void DeleteByOneFrame(FrameIt& it, bool record) REQUIRES(m_Lock);
    bool DeliveryStream(long long now);
    void NotifyByDoNack();
    void WaitForWake(unsigned long wait);

    std::list<QxsVideoFrameInfo> m_Framess GUARDED_BY(m_Lock);
    CMyMutex m_Lock;
    uint64_t m_ulExtDelay = 0;
    CQxsTimerExpter m_Timer;
    bool m_bFirstKeyReleased = false;
    bool m_bWaitKey = true;
    long m_lLastSequ = -1;
    uint32_t m_uiLastTs = 0;
    int64_t m_lTargetDelay = 0;
    const uint64_t m_ulDelayTerm1 = 10;
    const uint64_t m_ulDelayTerm2 = 5;
    QxsMyEvent m_Event;
    IQxsFrameBufferChannel* m_pChannel = nullptr;
    bool m_bInited = false;
    uint64_t m_ulRtt = 0;
    QxsFecUser m_Fec;
    bool m_bSmallNack = false;
    bool m_bIncomplete = false;
    int m_iCodec = 0;
    InterFrameStatis m_Loss;
    QxsFrameData m_Unit;
    // RTP timestamp of the newest frame written into m_Unit, so that the
    // last released timestamp is always kept in RTP units.
    uint32_t m_uiUnitRtpTs = 0;
    unsigned short m_usTolerance = 1;
    int m_iHighestSeq = -1;
    // The reordering window: a gap waits kReorderMarginMs past the latest a
    // packet has lately come behind its followers (at most kMaxReorderMs),
    // forgetting half of it for each kReorderMemoryMs without one so late.
    static constexpr long long kReorderMarginMs = 5;
    static constexpr long long kMaxReorderMs = 40;
    static constexpr long long kReorderMemoryMs = 8000;
    struct Arrival
    {
        uint16_t seq = 0;
        long long at = 0;
    };
    static constexpr size_t kArrivals = 128;
    Arrival m_Arrivals[kArrivals];
    size_t m_ArrivalCount = 0;
    size_t m_ArrivalNext = 0;
    long long m_llReorderMs = 0;
    long long m_llReorderSeenAt = 0;
    // Numbers asked for lately, and when: their retransmissions are not
    // reordering.
    static constexpr size_t kNackedKept = 64;
    Arrival m_Nacked[kNackedKept];
    size_t m_NackedCount = 0;
    size_t m_NackedNext = 0;
    // The last NACK look held numbers back; when the first of them is due.
    bool m_bGapsHeld = false;
    long long m_llHeldDue = 0;
    bool m_bNackEnabled = false;
    bool m_bNackFailed = false;
    uint64_t m_ulSmoothRtt = 0;
    QxsNackFrameSequsArray _nacks_info;
    uint64_t m_ulLastNackWake = 0;
    QxsTraceId m_TraceId;
};
