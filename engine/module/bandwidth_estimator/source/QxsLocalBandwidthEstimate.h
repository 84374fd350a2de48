// The send side of one call: the local leg owns the call's bandwidth
// calculation, the statistics of the frames it sent and one session proxy per
// outgoing stream; each proxy is the estimator its sender endpoint holds, and
// the leg divides the call's rate between camera, content and audio.
// Lock order: leg lock, then a proxy lock or the calculation lock; the
// calculation and frame-statistics locks are never held while the leg lock is
// taken. Observers are called with none of these locks held.
#pragma once

#include <list>
#include <map>
#include <memory>

#include "IQxsRateEvaluateGroup.h"
#include "QxsFrameParasStat.h"
#include "QxsLocalRateCalculation.h"
#include "send_history.h"
#include "com_lock.h"

// One frame being sent, or just finished.
struct FrameLenStatisInfo
{
    // True (with the finished frame in finished) when the packet starts a new frame.
    bool IncomingPacket(long long send_time, unsigned int size, unsigned int ts, bool fec,
                        FrameLenStatisInfo& finished);
    void SetLen(unsigned int size, bool fec, long long send_time);

    unsigned long _bytes = 0;
    unsigned long _fec_bytes = 0;
    unsigned int _ts = 0;
    long long _first_time = 0;
    long long _last_time = 0;
    unsigned long _packets = 0;
};

// Packet counts of the most recent frames one stream sent.
class QxsPacketCounter
{
public:
    static constexpr unsigned long kMaxFrames = 120;

    struct InFrameCounter
    {
        unsigned int _ts;
        unsigned long _packets;
    };

    void UpdateFramePktCounts(unsigned int ts, unsigned long packets);
    // Packets of the frames whose timestamps lie in [latest - span, latest].
    unsigned long GetPktCounts(unsigned int latest, unsigned int span) const;

private:
    std::list<InFrameCounter> _frames;
    unsigned long _frame_count = 0;
};

class QxsLocalRateEstimateLeg;

class QxsLocalRateEstimateProxy : public IQxsLocalBandwidthEstimation
{
public:
    static constexpr unsigned long kDefaultStartRate = 2097152;

    QxsLocalRateEstimateProxy(QxsLocalRateEstimateLeg* leg, IQxsLocalBandwidthEstimateObserver* observer,
                              const QxsBandwidthConfigureInfo& cfg);
    ~QxsLocalRateEstimateProxy() override;

    void OnSendingPacket(long long send_time, unsigned int size, unsigned int ts, bool fec,
                         unsigned short seq) override;
    void UpdateNetStatis(const QxsNetStatInfo& info, long long now) override;
    void UpdateNetMonitorFeedback(const QxsNetMonitorFeedback& fb, long long now) override;
    void UpdateVoiceReport(const QxsVoiceReportInfo& info, long long now) override;
    void OnPictureLoss(long long now) override;
    int UpdateLossFbInfo(const QxsStreamRecvsInfo* items, unsigned long count, unsigned long& loss) override;
    void UpdateTargetBitRate(unsigned long rate) override;
    void UpdateGroupConfiguredBitRate(const QxsBandwidthConfigureInfo& cfg) override;
    QXS_NET_STATUS_TYPE GetNetworkStatus() override;
    void UpdateNetCapacity(unsigned long probed_rate, bool limited, unsigned long rtt) override;
    void UpdateRembRate(unsigned long rate) override;
    bool UpdateExpectedBitRate(bool notify, unsigned long rate) override;
    void ForceFecRateReport(unsigned long extra_rate) override;
    void GetForceFecOpterationMode(QxsForceFecOptInfo& info) override;
    bool IsNetLimited() override;
    void WorkOnHearBeat() override;
    unsigned long GetLossRate() override;
    unsigned long GetEvaluatedRate() const override { return GetCurrentRate(); }

    unsigned long GetPacketsCounts(unsigned int latest, unsigned long interval_ms);
    void SetAllocatedBandWidth(unsigned long rate, bool local);
    void SetReAdjustBandWidthFlag(unsigned long rate);
    bool NeedUpdateBandwidth(unsigned long& rate);
    // Under _mutex: clears the readjust flag and its rate.
    void ResetReadjustFlag()
    {
        _readjust = false;
        _readjust_rate = 0;
    }
    void SetCurrentRate(unsigned long rate);
    void NotifyBandwidth(unsigned long old_rate);
    unsigned long GetMaxBitRate() const;
    unsigned long GetCurrentRate() const;
    unsigned long GetRembRate() const;
    QxsBandwidthConfigureInfo GetConfiguredBitRate() const;

private:
    QxsLocalRateEstimateLeg* _leg;
    IQxsLocalBandwidthEstimateObserver* _obsever;
    FrameLenStatisInfo _frame;
    // What this stream sent, for the rate its receiver reports show carried
    // (under _mutex).
    QxsSendHistory _history;
    unsigned long _current_rate;
    mutable CMyMutex _mutex;
    QxsBandwidthConfigureInfo _cfg;
    unsigned long _remb_rate;
    bool _readjust = false;
    unsigned long _readjust_rate = 0;
    QxsPacketCounter _counter;
};

// The audio application's rate, read through its callback and smoothed.
class QxsAudioRateDummyProxy
{
public:
    explicit QxsAudioRateDummyProxy(IQxsAppNetAdpterCallBack* callback);
    ~QxsAudioRateDummyProxy();
    unsigned long GetEvaluatedBandWidth();
    unsigned long GetUsedBandWidthbps() { return GetEvaluatedBandWidth(); }
    unsigned long GetExpectedBandWidthbps() const { return _smoothed_rate; }
    unsigned long GetConfiguredMinRatebps() { return _callback->GetCfgedMinBitRate(); }
    unsigned long GetConfiguredMaxRatebps() { return _callback->GetCfgedMaxBitRate(); }

private:
    IQxsAppNetAdpterCallBack* _callback;
    unsigned long _smoothed_rate = 0;
};

class QxsLocalRateEstimateLeg
{
public:
    static constexpr unsigned long kMaxShare = 8388608;
    static constexpr unsigned long kMinReassign = 3072;

    // now: the millisecond clock at creation.
    QxsLocalRateEstimateLeg(const QxsBandwidthConfigureInfo& cfg, long long now);
    ~QxsLocalRateEstimateLeg();

    int CreateEstimateProxy(unsigned long session, IQxsLocalBandwidthEstimateObserver* observer,
                            IQxsLocalBandwidthEstimation*& out, const QxsBandwidthConfigureInfo& cfg);
    int DestroyEstimateProxy(unsigned long session, IQxsLocalBandwidthEstimation*& est);
    void UpdateNetStatis(const QxsNetStatInfo& info, long long now, QxsLocalRateEstimateProxy* initiator);
    void UpdateNetMonitorFeedback(const QxsNetMonitorFeedback& fb, long long now,
                                  QxsLocalRateEstimateProxy* initiator);
    void UpdateVoiceReport(const QxsVoiceReportInfo& info, long long now,
                           QxsLocalRateEstimateProxy* initiator);
    void OnPictureLoss(long long now, QxsLocalRateEstimateProxy* initiator);
    void UpdateRembRate(QxsLocalRateEstimateProxy* initiator);
    bool UpdateExpectedBitRate(QxsLocalRateEstimateProxy* initiator, unsigned long rate);
    void AssignConfiguredBitRate();
    void AllocateBandwidthAtStartStop();
    int UpdateLossFbInfo(const QxsStreamRecvsInfo* items, unsigned long count, unsigned long& loss);
    void UpdateFrameLenInfo(const FrameLenStatisInfo& frame);
    void AllocateBandwidth(QxsLocalRateEstimateProxy* initiator, unsigned long total);
    void AllocateBandwidthByMutex(QxsLocalRateEstimateProxy* initiator, unsigned long total);
    int RegisterAudioApp(IQxsAppNetAdpterCallBack* callback);
    int DeRegisterAudioApp();
    void SetPrivateCapacity();
    bool IsEmpty();
    unsigned long GetLastLoss();

    // Calls into the calculation under its lock.
    template <class F> auto WithCalculation(F&& f)
    {
        PattAutoLock<CMyMutex> lock(_calc_mutex);
        return f(_calculation);
    }
    // Calls `update` into the calculation under its lock; when it says the
    // rate changed, the new rate is shared out.
    template <class F> void ReallocateIfChanged(QxsLocalRateEstimateProxy* initiator, F&& update)
    {
        unsigned long bw = 0;
        const bool changed = WithCalculation([&](QxsBandWidthCalculation& c) {
            const bool ch = update(c);
            if (ch)
                bw = c.GetEvaluatedBandWidth();
            return ch;
        });
        if (changed)
            AllocateBandwidthByMutex(initiator, bw);
    }

private:
    bool NeedAllocateBandwidth(unsigned long& bw);
    unsigned long GetMaxConfiguredRate();
    unsigned long GetAllExpectedRate(QxsLocalRateEstimateProxy* initiator, unsigned long rate);
    QxsLocalRateEstimateProxy* GetDataShareProxyInst();

    // Proxies left when the leg goes are deleted with it.
    std::map<unsigned long, std::unique_ptr<QxsLocalRateEstimateProxy>> _proxies;
    std::unique_ptr<QxsAudioRateDummyProxy> _audio;
    CMyMutex _mutex;
    QxsFrameNetStat _frame_stat;
    CMyMutex _frame_mutex;
    QxsBandWidthCalculation _calculation;
    CMyMutex _calc_mutex;
    QxsNetStatInfo _last_stat;
};
