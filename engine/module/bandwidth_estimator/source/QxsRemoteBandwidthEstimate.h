// The receive side of one call: one instance per received session feeds the
// session's loss and jitter statistics and its REMB computation; with private
// feedback the leg instead reports network-monitor records for the peer.
//
// Observers (the decoding channels) are called after the leg mutex is
// released, so a channel may hold its own lock while it calls into the leg
// without a lock-order cycle. A destroyed instance is never called back once
// DestroyEstimation has returned: it waits for calls in flight on other
// threads.
#pragma once

#include <condition_variable>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "IQxsRateEvaluateGroup.h"
#include "QxsFrameParasStat.h"
#include "QxsLossStatis.h"
#include "QxsRemoteRateCompute.h"
#include "com_lock.h"
#include "webrtc/webrtc_rtp_header.h"

class QxsRemoteRateEstimateLeg;

class QxsRemoteEstimateInst : public IQxsRemoteBandWidthEstimation
{
public:
    QxsRemoteEstimateInst(QxsRemoteRateEstimateLeg* leg, IQxsRemoteBandWidthEstimationObserver* observer);
    ~QxsRemoteEstimateInst() override;

    void IncomingPacket(long long now, int size, const webrtc::RTPHeader& header, bool is_fec,
                        unsigned short fec_total) override;
    void UpdateRTT(unsigned long rtt) override;
    void UpdatePingRequestInfo(unsigned int value) override;
    void SetMaxRecvRate(unsigned long rate) override;

    void CheckAbnormalAndResetStatis(unsigned short sequ, unsigned int timestamp);
    void CollectRecvPktsInfo(unsigned int& latest_ts, unsigned int& interval_ts, unsigned long& packets,
                             unsigned long& expected, unsigned long& received)
    {
        _loss_stat.CollectRecvPktsInfo(latest_ts, interval_ts, packets, expected, received);
    }
    unsigned long GetMaxIncomingRate() const { return _rate_compute.GetMaxIncomingRate(); }
    // Hands a feedback record to the observer; called with no leg lock held.
    void DoMonitorFeedback(const QxsNetMonitorFeedback& record)
    {
        if (_observer != nullptr)
            _observer->OnNetMonitorFeedback(record);
    }

private:
    friend class QxsRemoteRateEstimateLeg;
    // Under the leg mutex; true with the rates to report when the REMB changed.
    bool ComputeRembRate(long long now, unsigned long loss, bool loss_computed, unsigned long& remb,
                         unsigned long& received);
    unsigned long LossFromStatistics();

    QxsRemoteRateEstimateLeg* _leg;
    IQxsRemoteBandWidthEstimationObserver* _observer;
    QxsLossRateStat _loss_stat;
    QxsEnhancedJitterStatis _jitter_statis;
    unsigned int _last_ts = 0;
    unsigned short _last_sequ = 0;
    QxsRemoteRateCompute _rate_compute;
    long long _last_remb_time = 0;
    unsigned long _remb_interval = 1000;
};

class QxsRemoteRateEstimateLeg
{
public:
    QxsRemoteRateEstimateLeg();
    ~QxsRemoteRateEstimateLeg();

    int CreateEstimation(unsigned long session, IQxsRemoteBandWidthEstimationObserver* observer,
                         IQxsRemoteBandWidthEstimation*& est);
    int DestroyEstimation(unsigned long session, IQxsRemoteBandWidthEstimation*& est);
    void UpdateRTT(unsigned long rtt);
    void UpdatePingRequestInfo(unsigned int value);
    void EnablePrivateFeedback();
    bool IsEmpty();
    bool IsPrivateCapacity() const { return _private_feedback; }
    CMyMutex* GetContainMutex() { return &_mutex; }

private:
    friend class QxsRemoteEstimateInst;

    // A callback decided under the mutex and made after it is released.
    struct PendingCall
    {
        IQxsRemoteBandWidthEstimationObserver* observer = nullptr;
        QxsRemoteEstimateInst* inst = nullptr; // feedback records go through it
        bool feedback = false;
        unsigned long remb = 0;
        unsigned long received = 0;
        QxsNetMonitorFeedback record;
    };

    void PacketIncoming(long long now, int size, unsigned int timestamp, bool is_fec,
                        std::vector<PendingCall>& calls);
    void NetworkMonitorFeedback(long long now, bool force, std::vector<PendingCall>& calls);
    void FeedbackFastly(long long now, std::vector<PendingCall>& calls);
    void CollectRecvPktsInfo(QxsNetMonitorFeedback& record);
    QxsRemoteEstimateInst* GetEstimateInstForFeedback();
    unsigned long GetMaxIncomingRate();
    // Makes the calls with no lock held; the instances stay alive meanwhile.
    void Deliver(std::vector<PendingCall>& calls);

    std::map<unsigned long, std::unique_ptr<QxsRemoteEstimateInst>> _insts;
    CMyMutex _mutex;
    QxsEnhancedJitterStatis _ping_jitter;
    QxsFrameNetStat _frame_stat;
    long long _last_feedback_time = 0;
    unsigned int _feedback_interval = 600;
    unsigned int _ping_value = 0;
    unsigned int _rtt = 0;
    long long _ping_time = 0;
    bool _private_feedback = false;
    bool _ping_recved = false;

    // Threads now calling an observer of this leg, and a wake-up for
    // DestroyEstimation when one returns.
    std::multiset<std::thread::id> _calling;
    std::condition_variable_any _call_done;
};
