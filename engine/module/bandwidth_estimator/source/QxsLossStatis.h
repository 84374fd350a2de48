// Packets of one received video session frame by frame (at most 24 frames):
// expected and received packets over the recent frames, all packets in that
// window and the arrival bit rate.
#pragma once

#include <list>

class QxsLossRateStat
{
public:
    static constexpr unsigned long kMaxFrames = 24;

    struct FrameSequInfo
    {
        FrameSequInfo(unsigned int ts, unsigned short sequ, bool is_fec, unsigned short fec_total, long long now,
                      unsigned long bytes);
        void Update(unsigned int ts, unsigned short sequ, bool is_fec, unsigned short fec_total, long long now,
                    unsigned long bytes);
        unsigned long GetAllRecvedPkts() const;

        unsigned int _ts = 0;
        unsigned short _beg_sequ = 0;
        unsigned short _end_sequ = 0;
        unsigned short _recved_media = 0;
        unsigned short _total_fec = 0;
        unsigned short _recved_fec = 0;
        bool _ts_set = false;
        bool _sequ_set = false;
        long long _first_time = 0;
        long long _last_time = 0;
        unsigned long _bytes = 0;
    };

    void UpdateSequInfo(unsigned int ts, unsigned short sequ, bool is_fec, unsigned short fec_total, long long now,
                        unsigned long bytes);
    void CheckInternalStatus(unsigned short sequ, long long now);
    void CollectRecvPktsInfo(unsigned int& latest_ts, unsigned int& interval_ts, unsigned long& packets,
                             unsigned long& expected, unsigned long& received);
    void GetSequsInfoStatis(unsigned long& expected, unsigned long& received);
    unsigned long GetBitRate() const;
    void Reset();
    unsigned long GetItemCount() const { return _item_count; }

private:
    std::list<FrameSequInfo> _frames;
    unsigned long _item_count = 0;
    int _last_sequ = -1;
    long long _last_arrive = 0;
};
