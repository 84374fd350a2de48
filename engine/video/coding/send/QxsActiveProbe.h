// Active bandwidth probing: a sender endpoint sends trains of private probe
// packets (message type 2, payload type 125) at rising rates and reads the
// peer's answers; the responder on the receiving side measures what arrives
// and says when an answer is due. Each side is used from one thread; no lock.
#pragma once

#include <memory>

#include "QxsAppMsg.h"
#include "QxsCodingTrace.h"
#include "QxsEncoderEvent.h"
#include "QxsJitterComputing.h"

class QxsRtpPacket;
class QxsSenderEndpointBase;

// Counters of one train, on either side.
struct QxsPublicProbeMember
{
    unsigned long long m_ulJitter = 0;
    unsigned long long m_ulTotalBytes = 0;
    long long m_llLastMs = 0;
    long long m_llFirstMs = 0;
    void Reset() { *this = QxsPublicProbeMember(); }
};

// Trend of one measured value: runs of rises and falls beyond a step.
class QxsProbeParasStatis
{
public:
    void InputStatis(unsigned long long value, unsigned long long step, bool low);
    unsigned long long GetIncreases() const { return m_ulIncs; }
    unsigned long long GetDecs() const { return m_ulDecs; }
    void Reset() { *this = QxsProbeParasStatis(); }

private:
    bool m_bStarted = false;
    unsigned long long m_ulLast = 0;
    unsigned long long m_ulIncs = 0;
    unsigned long long m_ulDecs = 0;
};

// One probe train at one rate.
class QxsActiveProbeRequest
{
public:
    static constexpr unsigned long long kDefaultPacketSize = 1212;
    static constexpr unsigned long long kMaxPacketsPerStep = 50;

    void StartProbe(unsigned long long rate, unsigned long long size);
    void StopProbe();
    void DoProbe(long long now, QxsSenderEndpointBase* endpoint);
    // A probe packet sent at `now`; a force-feedback one asks the peer for
    // an answer at once and carries only the message.
    std::unique_ptr<QxsRtpPacket> ConstructProbePacket(long long now, bool force);
    void ForceFeedBack(long long now, QxsSenderEndpointBase* endpoint);
    void OnRecvProbeResponse(const QxsAppProbeResponseInfo& info, long long now, unsigned long long rtt);
    // Whether the path looks limited at send rate s and receive rate r.
    bool CheckNetLimited(unsigned long long& limit, unsigned long long s, unsigned long long r, unsigned long long j,
                         unsigned long long l, bool same);
    // True while the train runs; `over` when it has ended and its result is
    // not taken yet.
    bool CheckProbeDoing(long long now, unsigned long long duration, bool& over);
    void GetProbeResult(unsigned long long& rate, bool& limited, unsigned long long& min_rtt);
    bool HasGottenProbeResult() const { return m_bResultTaken; }
    bool IsDoing() const { return m_bDoing; }
    unsigned long long GetLimitedCnts() const { return m_ulLimitedCount; }
    unsigned long long GetMinRTTMills() const { return m_ulMinRtt; }
    unsigned long long GetCurrentRate() const { return m_ulCurrentRate; }
    unsigned long long GetTransactionId() const { return m_ulTransactionId; }

private:
    void EndTrain(bool& over);

    bool m_bDoing = false;
    bool m_bResultTaken = false;
    unsigned short m_usSequ = 0;
    unsigned short m_usSteps = 0;
    unsigned long long m_ulCurrentRate = 0;
    unsigned long long m_ulStartRate = 0;
    QxsPublicProbeMember m_Counters;
    unsigned long long m_ulLimitedCount = 0;
    unsigned long long m_ulResultRate = 0;
    unsigned long long m_ulTransactionId = 0;
    unsigned long long m_ulMinRtt = 2000;
    unsigned long long m_ulAnswers = 0;
    unsigned long long m_ulGoodCount = 0;
    unsigned long long m_ulPacketSize = kDefaultPacketSize;
    QxsProbeParasStatis m_JitterTrend;
    QxsProbeParasStatis m_LossTrend;
    QxsTraceId m_TraceId;
};

// The segmented probe a sender endpoint owns: two or three trains on the
// way up to a target rate.
class QxsActiveProbeEx
{
public:
    void StartProbe(unsigned long long target, unsigned long long size, long long now);
    bool CheckProbeDoing(long long now, bool& over, QxsSenderEndpointBase* endpoint);
    void DoProbe(long long now, QxsSenderEndpointBase* endpoint);
    void OnRecvProbeResponse(const QxsAppProbeResponseInfo& info, long long now, unsigned long long rtt);
    void GetProbeResult(unsigned long long& rate, bool& limited, unsigned long long& min_rtt);
    void SetWaitInterval(long long now);
    void ResetWaitInterval() { m_bWaiting = false; }
    bool IsEnabled() const { return m_bEnabled; }
    bool IsProbeDoing() const { return m_bDoing; }
    bool HasGottenProbeResult() const { return m_Request.HasGottenProbeResult(); }
    bool IsWaiting() const { return m_bWaiting; }
    unsigned long long TotalSegments() const { return m_ulTotalSegs; }
    unsigned long long SegmentRate(unsigned long long i) const { return i < 4 ? m_ulSegRates[i] : 0; }
    unsigned long long SegmentIndex() const { return m_ulSegIdx; }
    const QxsActiveProbeRequest& Request() const { return m_Request; }

private:
    QxsActiveProbeRequest m_Request;
    unsigned long long m_ulSegRates[4] = {};
    unsigned long long m_ulTotalSegs = 0;
    unsigned long long m_ulSegIdx = 0;
    unsigned long long m_ulPacketSize = 0;
    long long m_llSegStartMs = 0;
    bool m_bDoing = false;
    bool m_bEnabled = false;
    bool m_bWaiting = false;
    unsigned long long m_ulWaitMs = 0;
    long long m_llWaitStartMs = 0;
    unsigned long long m_ulLastRtt = 0;
    bool m_bAnswered = false;
    long long m_llLastForceFbMs = 0;
    unsigned long long m_ulTargetRate = 0;
    QxsTraceId m_TraceId;
};

// The receiving side: measures one train and says when to answer.
class QxsActiveProbeResponse
{
public:
    // 0, or 1 when the packet is too short or does not decode.
    int OnRecvProbePacket(long long now, const unsigned char* bytes, unsigned long length, bool& due);
    void OnRecvProbeRequest(long long now, unsigned int timestamp, unsigned short sequ, unsigned long length,
                            const QxsProbeRequestInfo& body, bool& due);
    unsigned long long GetBitRate() const;
    void ResetStatus();

    // The answer's fields.
    unsigned long long GetJitter() const { return m_Counters.m_ulJitter; }
    unsigned long long GetTractionId() const { return m_ulTransactionId; }
    unsigned int GetSendPacketMills() const { return m_uiLastPacketSendMs; }
    unsigned short GetLossRate() const { return m_usLossRate; }
    // The answer record a receiver sends back.
    QxsAppProbeResponseInfo MakeResponse() const;

private:
    QxsPublicProbeMember m_Counters;
    unsigned long long m_ulRequests = 0;
    QxsJitterComputing m_Jitter;
    unsigned long long m_ulTransactionId = 0;
    unsigned int m_uiLastSendMs = 0;
    unsigned long long m_ulAnswersDue = 0;
    unsigned int m_uiLastAnsweredMs = 0;
    unsigned int m_uiLastPacketSendMs = 0;
    bool m_bSequStarted = false;
    unsigned short m_usFirstSequ = 0;
    unsigned short m_usHighestSequ = 0;
    unsigned short m_usCounted = 0;
    unsigned short m_usLossRate = 0;
    QxsTraceId m_TraceId;
};

// A probe answer (sender option 9) carried onto the endpoint's encoder thread.
class QxsProbeResponseEvent : public IQxsEncoderEvent
{
public:
    static constexpr unsigned long long kType = 19;
    QxsProbeResponseEvent(QxsSenderEndpointBase* endpoint, const QxsAppProbeResponseInfo& info, long long arrival)
        : IQxsEncoderEvent(kType, nullptr, endpoint), m_Info(info), m_llArrivalMs(arrival)
    {
    }
    void OnEventFire() override;

private:
    QxsAppProbeResponseInfo m_Info;
    long long m_llArrivalMs;
};
