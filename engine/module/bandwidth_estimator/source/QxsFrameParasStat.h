// Per-frame byte counts over a bounded list of recent frames turned into bit
// rates over windows of RTP timestamps, and arrival jitter with compensation
// for the clock drift between the two ends.
#pragma once

#include <list>

#include "QxsJitterComputing.h"

class QxsFrameNetStat
{
public:
    struct FrameParas
    {
        FrameParas(unsigned int ts, unsigned long bytes, long long first_time, long long last_time,
                   unsigned long fec_bytes);
        void Update(unsigned int ts, unsigned long bytes, long long first_time, long long last_time,
                    unsigned long fec_bytes);

        unsigned int _ts = 0;
        unsigned long _bytes = 0;
        unsigned long _fec_bytes = 0;
        long long _first_time = 0;
        long long _last_time = 0;
        bool _inited = false;
    };

    explicit QxsFrameNetStat(unsigned long max_item);
    ~QxsFrameNetStat();

    void UpdateStatis(unsigned int ts, unsigned long bytes, long long first_time, long long last_time,
                      unsigned long fec_bytes);
    void UpdateStatisByRecvSide(unsigned int ts, unsigned long bytes, int is_fec, long long now)
    {
        UpdateStatis(ts, bytes, now, now, is_fec != 0 ? bytes : 0);
    }
    int GetStatisRate(unsigned int end_ts, unsigned int span_ts, unsigned long& rate, unsigned long& fec_rate);
    unsigned long GetBitRate(unsigned long ms);
    int CollectStatisRate(unsigned long& kbps, unsigned int& end_ts, unsigned int& interval_ts);
    void DeInit();
    unsigned long GetItemCount() const { return _item_count; }

private:
    std::list<FrameParas> _frames;
    unsigned long _max_item;
    unsigned long _item_count = 0;
    long long _last_update_time = 0;
};

class QxsEnhancedJitterStatis
{
public:
    void IncomingTime(long long now, unsigned int sender_ms, unsigned long samples);
    void TSDelyCompensation(long long transit);
    void Reset() { *this = QxsEnhancedJitterStatis(); }
    unsigned long GetJitter() const { return _jitter; }

private:
    bool _inited = false;
    unsigned long _jitter = 0;
    unsigned long _count = 0;
    long long _diff_sum = 0;
    long long _prev_avg_diff = 0;
    long long _mills_base = 0;
    long long _base_step = 0;
    long long m_tsdf_rate = 0;
    long long m_tsdf_rate_Q3 = 0;
    long long _stable_blocks = 0;
    long long _drift_total = 0;
};
