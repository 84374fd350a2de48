#include "QxsRemoteBandwidthEstimate.h"

#include <algorithm>

#include "QxsInterHelpFuns.h"
#include "com_trace.h"
#include "os_clock.h"

namespace
{
// CMyMutex as the lock of a condition variable.
struct MutexRef
{
    CMyMutex& m;
    void lock() ACQUIRE(m) { m.Lock(); }
    void unlock() RELEASE(m) { m.UnLock(); }
};

unsigned long RoundedLoss(unsigned long expected, unsigned long received, unsigned long least)
{
    if (expected <= received || expected == 0)
        return 0;
    return ((expected - received) * 100 + expected / 2) / std::max(expected, least);
}
} // namespace

QxsRemoteEstimateInst::QxsRemoteEstimateInst(QxsRemoteRateEstimateLeg* leg,
                                             IQxsRemoteBandWidthEstimationObserver* observer)
    : _leg(leg), _observer(observer)
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "QxsRemoteEstimateInst");
}

QxsRemoteEstimateInst::~QxsRemoteEstimateInst()
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "~QxsRemoteEstimateInst");
}

unsigned long QxsRemoteEstimateInst::LossFromStatistics()
{
    unsigned long expected = 0;
    unsigned long received = 0;
    _loss_stat.GetSequsInfoStatis(expected, received);
    return RoundedLoss(expected, received, 10);
}

void QxsRemoteEstimateInst::IncomingPacket(long long now, int size, const webrtc::RTPHeader& header, bool is_fec,
                                           unsigned short fec_total)
{
    std::vector<QxsRemoteRateEstimateLeg::PendingCall> calls;
    {
        PattAutoLock<CMyMutex> lock(_leg->_mutex);
        const unsigned int ts = header.timestamp;
        const unsigned short seq = header.sequenceNumber;
        const unsigned long bytes = size > 0 ? static_cast<unsigned long>(size) : 0;
        _loss_stat.UpdateSequInfo(ts, seq, is_fec, fec_total, now, bytes);
        _leg->PacketIncoming(now, size, ts, is_fec, calls);
        if (ts != _last_ts)
        {
            const unsigned long before = _jitter_statis.GetJitter();
            if (!is_fec)
            {
                CheckAbnormalAndResetStatis(seq, ts);
                _last_sequ = seq;
            }
            _jitter_statis.IncomingTime(now, ts / 90, 12);
            _last_ts = ts;
            const unsigned long after = _jitter_statis.GetJitter();
            bool trouble = (after / 5 > before / 5 && after > 20) || after > 100;
            unsigned long loss = 0;
            bool loss_computed = false;
            if (!trouble)
            {
                loss = LossFromStatistics();
                loss_computed = true;
                trouble = loss >= 3;
            }
            if (trouble)
                _leg->FeedbackFastly(now, calls);
            if (!_leg->_private_feedback)
            {
                if (trouble)
                    _remb_interval = 300;
                QxsRemoteRateEstimateLeg::PendingCall call;
                if (ComputeRembRate(now, loss, loss_computed, call.remb, call.received))
                {
                    call.observer = _observer;
                    calls.push_back(call);
                }
            }
        }
        for (size_t i = 0; i < calls.size(); ++i)
            _leg->_calling.insert(std::this_thread::get_id());
    }
    _leg->Deliver(calls);
}

bool QxsRemoteEstimateInst::ComputeRembRate(long long now, unsigned long loss, bool loss_computed,
                                            unsigned long& remb, unsigned long& received)
{
    if (_last_remb_time != 0 && now - _last_remb_time < static_cast<long long>(_remb_interval))
        return false;
    if (!loss_computed)
        loss = LossFromStatistics();
    bool report = false;
    received = _loss_stat.GetBitRate();
    if (received == 0)
    {
        COM_WARNING_TRACE_THIS("[BWEST]:" << "ComputeRembRate" << ", bps=0");
    }
    else if (_rate_compute.InputParas(_jitter_statis.GetJitter(), received, loss, now))
    {
        remb = _rate_compute.GetRembRate();
        report = true;
    }
    _last_remb_time = now;
    _remb_interval = 1000;
    return report;
}

void QxsRemoteEstimateInst::CheckAbnormalAndResetStatis(unsigned short sequ, unsigned int timestamp)
{
    const bool ts_before = QxsInterHelpFuns::TsLessThan(timestamp, _last_ts);
    const bool ts_after = QxsInterHelpFuns::TsMoreThan(timestamp, _last_ts);
    const bool seq_after = QxsInterHelpFuns::SequidMoreThan(sequ, _last_sequ);
    const bool seq_before = QxsInterHelpFuns::SequidLessThan(sequ, _last_sequ);
    if ((ts_before && seq_after) || (ts_after && seq_before))
    {
        _loss_stat.Reset();
        _jitter_statis.Reset();
        COM_INFO_TRACE_THIS("[BWEST]:" << "CheckAbnormalAndResetStatis" << " Reset statis=1");
    }
}

void QxsRemoteEstimateInst::UpdateRTT(unsigned long rtt)
{
    // Both under the leg mutex: the packet thread reads the computation's
    // round-trip times while it computes.
    PattAutoLock<CMyMutex> lock(_leg->_mutex);
    _leg->UpdateRTT(rtt);
    _rate_compute.UpdateRTT(rtt);
}

void QxsRemoteEstimateInst::UpdatePingRequestInfo(unsigned int value)
{
    _leg->UpdatePingRequestInfo(value);
}

void QxsRemoteEstimateInst::SetMaxRecvRate(unsigned long rate)
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "SetMaxRecvRate" << ", rate=" << rate);
    PattAutoLock<CMyMutex> lock(_leg->_mutex);
    _rate_compute.SetMaxIncomingRate(rate);
}

QxsRemoteRateEstimateLeg::QxsRemoteRateEstimateLeg() : _frame_stat(24)
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "QxsRemoteRateEstimateLeg");
}

QxsRemoteRateEstimateLeg::~QxsRemoteRateEstimateLeg()
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "~QxsRemoteRateEstimateLeg");
}

int QxsRemoteRateEstimateLeg::CreateEstimation(unsigned long session, IQxsRemoteBandWidthEstimationObserver* observer,
                                               IQxsRemoteBandWidthEstimation*& est)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if (_insts.count(session) != 0)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "CreateEstimation" << ", existed, sess=" << session);
        return -1;
    }
    auto* inst = new QxsRemoteEstimateInst(this, observer);
    _insts[session].reset(inst);
    est = inst;
    return 0;
}

int QxsRemoteRateEstimateLeg::DestroyEstimation(unsigned long session, IQxsRemoteBandWidthEstimation*& est)
{
    std::unique_ptr<QxsRemoteEstimateInst> gone;
    {
        PattAutoLock<CMyMutex> lock(_mutex);
        auto it = _insts.find(session);
        if (it == _insts.end())
        {
            COM_ERROR_TRACE_THIS("[BWEST]:" << "DestroyEstimation" << ", not found, sess=" << session);
            return -1;
        }
        IQxsRemoteBandWidthEstimation* reminst = it->second.get();
        IQxsRemoteBandWidthEstimation* instptr = est;
        COM_ASSERTE_RETURN(reminst == instptr, -1);
        gone = std::move(it->second);
        _insts.erase(it);
        est = nullptr;
        // Calls already decided on other threads may still reach this
        // instance's observer: wait for them (not for this thread's own).
        MutexRef ref{_mutex};
        const auto self = std::this_thread::get_id();
        _call_done.wait(ref, [&] { return _calling.size() == _calling.count(self); });
    }
    return 0;
}

void QxsRemoteRateEstimateLeg::Deliver(std::vector<PendingCall>& calls)
{
    for (auto& c : calls)
    {
        if (c.feedback)
            c.inst->DoMonitorFeedback(c.record);
        else if (c.observer != nullptr)
            c.observer->OnReceiveBitrateChanged(c.remb, c.received);
        PattAutoLock<CMyMutex> lock(_mutex);
        _calling.erase(_calling.find(std::this_thread::get_id()));
        _call_done.notify_all();
    }
}

void QxsRemoteRateEstimateLeg::UpdateRTT(unsigned long rtt)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    _rtt = static_cast<unsigned int>(rtt);
}

void QxsRemoteRateEstimateLeg::UpdatePingRequestInfo(unsigned int value)
{
    const long long now = webrtc::TickTime::MillisecondTimestamp();
    PattAutoLock<CMyMutex> lock(_mutex);
    _ping_time = now;
    _ping_value = value;
    _ping_recved = true;
    _ping_jitter.IncomingTime(now, value, 4);
}

void QxsRemoteRateEstimateLeg::EnablePrivateFeedback()
{
    PattAutoLock<CMyMutex> lock(_mutex);
    _private_feedback = true;
}

bool QxsRemoteRateEstimateLeg::IsEmpty()
{
    PattAutoLock<CMyMutex> lock(_mutex);
    return _insts.empty();
}

void QxsRemoteRateEstimateLeg::PacketIncoming(long long now, int size, unsigned int timestamp, bool is_fec,
                                              std::vector<PendingCall>& calls)
{
    if (!_private_feedback)
        return;
    _frame_stat.UpdateStatisByRecvSide(timestamp, size > 0 ? static_cast<unsigned long>(size) : 0, is_fec ? 1 : 0,
                                       now);
    NetworkMonitorFeedback(now, false, calls);
}

void QxsRemoteRateEstimateLeg::FeedbackFastly(long long now, std::vector<PendingCall>& calls)
{
    _feedback_interval = 300;
    NetworkMonitorFeedback(now, false, calls);
}

QxsRemoteEstimateInst* QxsRemoteRateEstimateLeg::GetEstimateInstForFeedback()
{
    auto it = _insts.find(0);
    if (it != _insts.end())
        return it->second.get();
    COM_ERROR_TRACE_THIS("[BWEST]:" << "GetEstimateInstForFeedback" << ", not found camera session");
    if (_insts.empty())
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "GetEstimateInstForFeedback" << ", empty");
        return nullptr;
    }
    return _insts.begin()->second.get();
}

unsigned long QxsRemoteRateEstimateLeg::GetMaxIncomingRate()
{
    unsigned long sum = 0;
    for (auto& [session, inst] : _insts)
        sum += inst->GetMaxIncomingRate();
    return sum;
}

void QxsRemoteRateEstimateLeg::CollectRecvPktsInfo(QxsNetMonitorFeedback& record)
{
    unsigned long total_expected = 0;
    unsigned long total_received = 0;
    unsigned char n = 0;
    for (auto& [session, inst] : _insts)
    {
        if (n >= QxsRecvStreamsInfoArray::MAX_RECVS_ITEMS)
            break;
        unsigned int latest = 0;
        unsigned int interval = 0;
        unsigned long packets = 0;
        unsigned long expected = 0;
        unsigned long received = 0;
        inst->CollectRecvPktsInfo(latest, interval, packets, expected, received);
        QxsStreamRecvsInfo& item = record._stream_recvs._items[n++];
        item._latest_ts = latest;
        item._interval = static_cast<unsigned short>(interval / 90);
        item._recvs = static_cast<unsigned short>(packets);
        item._session = static_cast<unsigned char>(session);
        total_expected += expected;
        total_received += received;
    }
    record._stream_recvs._nums = n;
    record._loss = static_cast<unsigned char>(RoundedLoss(total_expected, total_received, 20));
}

void QxsRemoteRateEstimateLeg::NetworkMonitorFeedback(long long now, bool force, std::vector<PendingCall>& calls)
{
    if (!_private_feedback)
        return;
    if (!force && _last_feedback_time != 0 && now - _last_feedback_time < _feedback_interval)
        return;
    _last_feedback_time = now;
    QxsRemoteEstimateInst* ptr = GetEstimateInstForFeedback();
    COM_ASSERTE_RETURN(ptr != NULL, );
    PendingCall call;
    call.inst = ptr;
    call.feedback = true;
    QxsNetMonitorFeedback& record = call.record;
    CollectRecvPktsInfo(record);
    unsigned long kbps = 0;
    unsigned int end_ts = 0;
    unsigned int interval_ts = 0;
    if (_frame_stat.CollectStatisRate(kbps, end_ts, interval_ts) != 0)
        COM_WARNING_TRACE_THIS("[BWEST]:" << "NetworkMonitorFeedback" << ", not feedback");
    record._jitter = static_cast<unsigned short>(_ping_jitter.GetJitter());
    record._recv_kbps = static_cast<unsigned short>(kbps);
    record._end_ts = end_ts;
    record._interval = static_cast<unsigned short>(interval_ts / 90);
    record._remb_rate = static_cast<unsigned int>(GetMaxIncomingRate());
    record._report_time = static_cast<unsigned int>(now);
    record._rtt = _rtt;
    record._by_mills = _ping_recved ? _ping_value : 0;
    record._linger = _ping_recved ? static_cast<unsigned int>(now - _ping_time) : 0;
    COM_INFO_TRACE_THIS("[BWEST]:" << "NetworkMonitorFeedback" << ", jit=" << record._jitter
                                   << ", recved_kbps=" << record._recv_kbps << ", intv=" << record._interval
                                   << ", remb=" << record._remb_rate << ", rtt=" << record._rtt
                                   << ", loss=" << static_cast<unsigned int>(record._loss)
                                   << ", endts=" << record._end_ts << ", bymills=" << record._by_mills
                                   << ", linger=" << record._linger << ", recved=" << (_ping_recved ? 1 : 0));
    calls.push_back(call);
    _feedback_interval = 600;
}
