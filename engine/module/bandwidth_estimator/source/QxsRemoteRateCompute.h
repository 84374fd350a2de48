// The rate the receiver of one video session asks its sender to use (the
// REMB value), from frame arrival jitter, the received rate and the loss.
#pragma once

#include "QxsLocalRateCalculation.h"

class QxsRemoteRateCompute
{
public:
    static constexpr unsigned long kMaxRate = 3145728;
    static constexpr unsigned long kMinRate = 49152;

    bool InputParas(unsigned long jitter, unsigned long received_bps, unsigned long loss, long long now);
    unsigned long GetRembRate() const { return _calculated_rate; }
    void UpdateRTT(unsigned long rtt);
    void SetMaxIncomingRate(unsigned long rate) { _max_incoming_rate = rate; }
    unsigned long GetMaxIncomingRate() const { return _max_incoming_rate; }
    void GetThresholdJitter(unsigned long& good, unsigned long& congested, unsigned long& divisor) const;
    bool IsNetBadByLoss() const;
    bool IsNetGood() const;

private:
    void DecreaseRate(long long now);
    void IncreaseRate(long long now);
    void SetNewRate(unsigned long rate);
    unsigned long GetBalancedRate();
    void ResetDecreaseHistoryByLoss();

    unsigned long _calculated_rate = kMaxRate;
    unsigned long _status = 0;
    QxsStatusStatis _jitter_status;
    QxsStatusStatis _loss_status;
    unsigned long _jitter = 0;
    unsigned long _loss = 0;
    unsigned long _recv_rate = 0;
    unsigned long _avg_recv_rate = 0;
    QxsRateComputeOpt _decrease_opt;
    QxsRateComputeOpt _increase_opt;
    unsigned long _last_calculated = 0;
    unsigned long _top_rate = 0;
    unsigned long _bottom_rate = 0;
    unsigned long _old_recv_rate = 0;
    unsigned long _rtt = 0;
    unsigned long _min_rtt = 0;
    long long _last_report_time = 0;
    bool _decreased = false;
    bool _reported = false;
    unsigned long _max_incoming_rate = 0;
    DecreaseHistoryItem _prev_decrease;
    DecreaseHistoryItem _curr_decrease;
    unsigned long _real_decreases = 0;
    unsigned long _loss_congest_limit = 7;
};
