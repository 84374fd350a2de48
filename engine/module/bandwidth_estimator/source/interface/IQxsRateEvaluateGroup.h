// The bandwidth estimation library's whole interface: the group that creates
// and owns the estimators of every call, the send-side and receive-side
// estimators with their observers, the audio callback and the records that
// pass between them. Rates are bit/s, times milliseconds of the caller's clock.
#pragma once

#include "bwestimate_export.h"

namespace webrtc
{
struct RTPHeader;
}

enum QXS_NET_STATUS_TYPE : int
{
    QXS_NET_STATUS_GOOD = 1,
    QXS_NET_STATUS_BALANCED = 2,
    QXS_NET_STATUS_CONGESTED = 3,
};

struct QxsBandwidthConfigureInfo
{
    unsigned long _cfged_min_rate = 0;
    // 0: not configured.
    unsigned long _cfged_max_rate = 0;
};

struct QxsNetStatInfo
{
    unsigned long _rtt = 0;
    unsigned long _jitter = 0;
    unsigned long _loss = 0;
    // 0: the local leg fills in its own sent rate.
    unsigned long _send_rate = 0;
    unsigned long _recv_rate = 0;
    unsigned long _remb_rate = 0;
    // The receiver report's block about the stream, when `_seq_known`: the
    // extended highest sequence number received and the cumulative number
    // of packets lost.
    unsigned long _highest_seq = 0;
    unsigned long _cumulative_lost = 0;
    bool _seq_known = false;
    // What the link carried of the stream over the report's interval, bit/s
    // (0: not known), and when the first and the last packet of that span
    // were sent. The local leg fills them in from what it sent.
    unsigned long _carried_rate = 0;
    long long _carried_since = 0;
    long long _carried_until = 0;
    // The same had the lost packets been more often the full ones, as a
    // queue that counts bytes drops them (0: not known).
    unsigned long _carried_short_kept = 0;
};

// A receiver report of the same call's sound, as its RTCP brought it: the
// far end's second view of our uplink, beside the video's own reports.
struct QxsVoiceReportInfo
{
    // The round trip from the block's LSR and DLSR, ms (0: none yet).
    unsigned long _rtt = 0;
    unsigned long _jitter = 0; // ms
    // The block's fraction lost, percent of its interval.
    unsigned long _loss = 0;
    // The block's extended highest sequence number and cumulative loss.
    unsigned long _highest_seq = 0;
    unsigned long _cumulative_lost = 0;
    // What the sound sends, bit/s (0: not known).
    unsigned long _send_rate = 0;
    // Our own interarrival jitter of the far end's sound, ms (0 before any
    // of it arrived): the path's jitter the other way.
    unsigned long _rx_jitter = 0;
    // The narrowest link the far end's video crossed on its way to us,
    // kbit/s (0: not known).
    unsigned long _rx_link_kbps = 0;
};

// What one received stream counted over a span ending at _latest_ts.
struct QxsStreamRecvsInfo
{
    unsigned int _latest_ts = 0;
    unsigned short _interval = 0;
    unsigned short _recvs = 0;
    unsigned char _session = 0;
};

struct QxsRecvStreamsInfoArray
{
    static constexpr unsigned char MAX_RECVS_ITEMS = 4;

    unsigned char _nums = 0;
    QxsStreamRecvsInfo _items[MAX_RECVS_ITEMS];
};

// The receive side's periodic report of one call.
struct QxsNetMonitorFeedback
{
    unsigned short _jitter = 0;
    unsigned short _recv_kbps = 0;
    unsigned int _end_ts = 0;
    unsigned short _interval = 0;
    unsigned char _loss = 0;
    unsigned int _remb_rate = 0;
    unsigned int _report_time = 0;
    unsigned int _rtt = 0;
    unsigned int _by_mills = 0;
    unsigned int _linger = 0;
    QxsRecvStreamsInfoArray _stream_recvs;
};

struct QxsForceFecOptInfo
{
    unsigned int _mode = 0;
    unsigned int _flag = 0;
    unsigned long _rate = 0;
};

class IQxsLocalBandwidthEstimateObserver
{
public:
    virtual ~IQxsLocalBandwidthEstimateObserver() = default;
    virtual void OnBandwidthChanged(unsigned int rate) = 0;
};

class IQxsLocalBandwidthEstimation
{
public:
    virtual ~IQxsLocalBandwidthEstimation() = default;
    // `seq`: the packet's RTP sequence number.
    virtual void OnSendingPacket(long long send_time, unsigned int size, unsigned int rtp_timestamp, bool fec,
                                 unsigned short seq) = 0;
    virtual void UpdateNetStatis(const QxsNetStatInfo& info, long long now) = 0;
    virtual void UpdateNetMonitorFeedback(const QxsNetMonitorFeedback& fb, long long now) = 0;
    // A receiver report of the call's sound, at `now`.
    virtual void UpdateVoiceReport(const QxsVoiceReportInfo& info, long long now) = 0;
    // The far end asked for a picture it lost (a PLI or FIR), at `now`.
    virtual void OnPictureLoss(long long now) = 0;
    virtual int UpdateLossFbInfo(const QxsStreamRecvsInfo* items, unsigned long count,
                                 unsigned long& loss) = 0;
    virtual void UpdateTargetBitRate(unsigned long rate) = 0;
    virtual void UpdateGroupConfiguredBitRate(const QxsBandwidthConfigureInfo& cfg) = 0;
    virtual QXS_NET_STATUS_TYPE GetNetworkStatus() = 0;
    virtual void UpdateNetCapacity(unsigned long probed_rate, bool limited, unsigned long rtt) = 0;
    virtual void UpdateRembRate(unsigned long rate) = 0;
    virtual bool UpdateExpectedBitRate(bool notify, unsigned long rate) = 0;
    virtual void ForceFecRateReport(unsigned long extra_rate) = 0;
    virtual void GetForceFecOpterationMode(QxsForceFecOptInfo& info) = 0;
    virtual bool IsNetLimited() = 0;
    virtual void WorkOnHearBeat() = 0;
    virtual unsigned long GetLossRate() = 0;
    virtual unsigned long GetEvaluatedRate() const = 0;
};

class IQxsRemoteBandWidthEstimationObserver
{
public:
    virtual ~IQxsRemoteBandWidthEstimationObserver() = default;
    virtual void OnReceiveBitrateChanged(unsigned long remb_rate, unsigned long recv_rate) = 0;
    virtual void OnNetMonitorFeedback(const QxsNetMonitorFeedback& fb) = 0;
};

class IQxsRemoteBandWidthEstimation
{
public:
    virtual ~IQxsRemoteBandWidthEstimation() = default;
    virtual void IncomingPacket(long long arrival, int size, const webrtc::RTPHeader& header, bool fec,
                                unsigned short frame_fecs) = 0;
    virtual void UpdateRTT(unsigned long rtt) = 0;
    virtual void UpdatePingRequestInfo(unsigned int value) = 0;
    virtual void SetMaxRecvRate(unsigned long rate) = 0;
};

// An audio application's rates, subtracted from the video share of its call.
class IQxsAppNetAdpterCallBack
{
public:
    virtual ~IQxsAppNetAdpterCallBack() = default;
    virtual unsigned long GetCurrentBitRate() = 0;
    virtual void OnNetAdapterEvent() = 0;
    virtual unsigned long GetCfgedMinBitRate() = 0;
    virtual unsigned long GetCfgedMaxBitRate() = 0;
};

class BWESTIMATE_API IQxsRateEvaluateGroup
{
public:
    virtual ~IQxsRateEvaluateGroup() = default;
    virtual int CreateRemoteRateEstimation(unsigned long call_id, unsigned long session_id,
                                           IQxsRemoteBandWidthEstimationObserver* observer,
                                           IQxsRemoteBandWidthEstimation*& out, bool private_feedback) = 0;
    virtual int DestroyRemoteRateEstimation(unsigned long call_id, unsigned long session_id,
                                            IQxsRemoteBandWidthEstimation*& est) = 0;
    virtual int CreateLocalBandwidthEstimation(unsigned long call_id, unsigned long session_id,
                                               bool private_capset,
                                               IQxsLocalBandwidthEstimateObserver* observer,
                                               IQxsLocalBandwidthEstimation*& out,
                                               const QxsBandwidthConfigureInfo& cfg) = 0;
    virtual int DestroyLocalBandwidthEstimation(unsigned long call_id, unsigned long session_id,
                                                IQxsLocalBandwidthEstimation*& est) = 0;
    virtual int RegisterAudioApplication(IQxsAppNetAdpterCallBack* callback, unsigned long call_id) = 0;
    virtual int DeRegisterAudioApplication(unsigned long call_id) = 0;

    static int CreateInstance(IQxsRateEvaluateGroup*& out);
    static int DestroyInstance(IQxsRateEvaluateGroup*& group);
};
