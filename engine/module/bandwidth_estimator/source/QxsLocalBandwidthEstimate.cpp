#include "QxsLocalBandwidthEstimate.h"

#include "QxsInterHelpFuns.h"
#include "com_trace.h"
#include "os_clock.h"

bool FrameLenStatisInfo::IncomingPacket(long long send_time, unsigned int size, unsigned int ts, bool fec,
                                        FrameLenStatisInfo& finished)
{
    bool done = false;
    if (ts != _ts)
    {
        if (_bytes != 0)
        {
            finished = *this;
            done = true;
        }
        _bytes = _fec_bytes = _packets = 0;
        _ts = ts;
        _first_time = send_time;
    }
    SetLen(size, fec, send_time);
    return done;
}

void FrameLenStatisInfo::SetLen(unsigned int size, bool fec, long long send_time)
{
    if (fec)
        _fec_bytes += size;
    _bytes += size;
    _last_time = send_time;
    ++_packets;
}

void QxsPacketCounter::UpdateFramePktCounts(unsigned int ts, unsigned long packets)
{
    _frames.push_back({ts, packets});
    if (++_frame_count > kMaxFrames)
    {
        _frames.pop_front();
        --_frame_count;
    }
}

unsigned long QxsPacketCounter::GetPktCounts(unsigned int latest, unsigned int span) const
{
    unsigned long sum = 0;
    const unsigned int start = latest - span;
    for (auto it = _frames.rbegin(); it != _frames.rend(); ++it)
    {
        bool stop = false;
        if (QxsInterHelpFuns::TimeMillsInInterval(start, latest, it->_ts, stop))
            sum += it->_packets;
        if (stop)
            break;
    }
    if (sum == 0)
        COM_ERROR_TRACE_THIS("[BWEST]:" << "GetPktCounts" << ", cnt=0, intevl=" << span << ", latest=" << latest);
    return sum;
}

QxsLocalRateEstimateProxy::QxsLocalRateEstimateProxy(QxsLocalRateEstimateLeg* leg,
                                                     IQxsLocalBandwidthEstimateObserver* observer,
                                                     const QxsBandwidthConfigureInfo& cfg)
    : _leg(leg), _obsever(observer), _current_rate(cfg._cfged_max_rate != 0 ? cfg._cfged_max_rate : kDefaultStartRate),
      _cfg(cfg), _remb_rate(_current_rate)
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "QxsLocalRateEstimateProxy" << ", currbw=" << _current_rate);
}

QxsLocalRateEstimateProxy::~QxsLocalRateEstimateProxy()
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "~QxsLocalRateEstimateProxy");
}

void QxsLocalRateEstimateProxy::OnSendingPacket(long long send_time, unsigned int size, unsigned int ts,
                                                bool fec, unsigned short seq)
{
    {
        PattAutoLock<CMyMutex> lock(_mutex);
        _history.OnSent(seq, send_time, size);
    }
    FrameLenStatisInfo finished;
    if (!_frame.IncomingPacket(send_time, size, ts, fec, finished))
        return;
    _leg->UpdateFrameLenInfo(finished);
    PattAutoLock<CMyMutex> lock(_mutex);
    _counter.UpdateFramePktCounts(finished._ts, finished._packets);
}

unsigned long QxsLocalRateEstimateProxy::GetPacketsCounts(unsigned int latest, unsigned long interval_ms)
{
    if (interval_ms == 0)
    {
        COM_TRACE_THIS(MTRACE_LEVEL_DEBUG, "[BWEST]:" << "GetPacketsCounts" << ", interval=0");
        return 0;
    }
    PattAutoLock<CMyMutex> lock(_mutex);
    return _counter.GetPktCounts(latest, static_cast<unsigned int>(interval_ms * 90));
}

void QxsLocalRateEstimateProxy::UpdateNetStatis(const QxsNetStatInfo& info, long long now)
{
    const unsigned long old = GetCurrentRate();
    QxsNetStatInfo stat = info;
    if (stat._seq_known && stat._carried_rate == 0)
    {
        PattAutoLock<CMyMutex> lock(_mutex);
        stat._carried_rate = _history.OnReport(
            static_cast<uint32_t>(stat._highest_seq), static_cast<uint32_t>(stat._cumulative_lost),
            &stat._carried_since, &stat._carried_until, &stat._carried_short_kept);
    }
    _leg->UpdateNetStatis(stat, now, this);
    NotifyBandwidth(old);
}

void QxsLocalRateEstimateProxy::UpdateVoiceReport(const QxsVoiceReportInfo& info, long long now)
{
    const unsigned long old = GetCurrentRate();
    _leg->UpdateVoiceReport(info, now, this);
    NotifyBandwidth(old);
}

void QxsLocalRateEstimateProxy::OnPictureLoss(long long now)
{
    const unsigned long old = GetCurrentRate();
    _leg->OnPictureLoss(now, this);
    NotifyBandwidth(old);
}

void QxsLocalRateEstimateProxy::UpdateNetMonitorFeedback(const QxsNetMonitorFeedback& fb, long long now)
{
    const unsigned long old = GetCurrentRate();
    _leg->UpdateNetMonitorFeedback(fb, now, this);
    NotifyBandwidth(old);
}

int QxsLocalRateEstimateProxy::UpdateLossFbInfo(const QxsStreamRecvsInfo* items, unsigned long count,
                                                unsigned long& loss)
{
    return _leg->UpdateLossFbInfo(items, count, loss);
}

void QxsLocalRateEstimateProxy::UpdateTargetBitRate(unsigned long rate)
{
    COM_ASSERTE_RETURN(rate != 0, );
    {
        PattAutoLock<CMyMutex> lock(_mutex);
        _cfg._cfged_max_rate = rate;
    }
    _leg->AssignConfiguredBitRate();
}

void QxsLocalRateEstimateProxy::UpdateGroupConfiguredBitRate(const QxsBandwidthConfigureInfo& cfg)
{
    _leg->WithCalculation([&](QxsBandWidthCalculation& c) { c.UpdateConfiguredBitRate(cfg); });
}

QXS_NET_STATUS_TYPE QxsLocalRateEstimateProxy::GetNetworkStatus()
{
    return _leg->WithCalculation([](QxsBandWidthCalculation& c) { return c.GetNetworkStatus(); });
}

void QxsLocalRateEstimateProxy::UpdateNetCapacity(unsigned long probed_rate, bool limited, unsigned long rtt)
{
    const unsigned long old = GetCurrentRate();
    const unsigned long bw = _leg->WithCalculation([&](QxsBandWidthCalculation& c) {
        c.UpdateNetCapacity(probed_rate, limited, rtt);
        return c.GetEvaluatedBandWidth();
    });
    _leg->AllocateBandwidthByMutex(this, bw);
    NotifyBandwidth(old);
}

void QxsLocalRateEstimateProxy::UpdateRembRate(unsigned long rate)
{
    const unsigned long old = GetCurrentRate();
    {
        PattAutoLock<CMyMutex> lock(_mutex);
        _remb_rate = rate;
    }
    _leg->UpdateRembRate(this);
    NotifyBandwidth(old);
}

bool QxsLocalRateEstimateProxy::UpdateExpectedBitRate(bool notify, unsigned long rate)
{
    const unsigned long old = GetCurrentRate();
    const bool res = _leg->UpdateExpectedBitRate(this, rate);
    if (notify)
        NotifyBandwidth(old);
    return res;
}

void QxsLocalRateEstimateProxy::ForceFecRateReport(unsigned long extra_rate)
{
    const unsigned long old = GetCurrentRate();
    const unsigned long bw = _leg->WithCalculation([&](QxsBandWidthCalculation& c) {
        c.ForceFecRateReport(extra_rate);
        return c.GetEvaluatedBandWidth();
    });
    _leg->AllocateBandwidthByMutex(this, bw);
    NotifyBandwidth(old);
}

void QxsLocalRateEstimateProxy::GetForceFecOpterationMode(QxsForceFecOptInfo& info)
{
    _leg->WithCalculation([&](QxsBandWidthCalculation& c) { c.GetForceFecOpterationMode(info); });
}

bool QxsLocalRateEstimateProxy::IsNetLimited()
{
    return _leg->WithCalculation([](QxsBandWidthCalculation& c) { return c.IsNetOnceBad(); });
}

void QxsLocalRateEstimateProxy::WorkOnHearBeat()
{
    unsigned long rate = 0;
    if (!NeedUpdateBandwidth(rate))
        return;
    COM_INFO_TRACE_THIS("[BWEST]:" << "WorkOnHearBeat" << ", rate=" << rate);
    const unsigned long old = GetCurrentRate();
    SetCurrentRate(rate);
    NotifyBandwidth(old);
}

unsigned long QxsLocalRateEstimateProxy::GetLossRate()
{
    return _leg->GetLastLoss();
}

void QxsLocalRateEstimateProxy::SetAllocatedBandWidth(unsigned long rate, bool local)
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "SetAllocatedBandWidth" << ", rate=" << rate << ", localflag=" << (local ? 1 : 0)
                                   << ", maxbw=" << GetMaxBitRate());
    PattAutoLock<CMyMutex> lock(_mutex);
    rate = std::min(rate, _cfg._cfged_max_rate);
    if (local)
        _current_rate = rate;
    else
        SetReAdjustBandWidthFlag(rate);
}

void QxsLocalRateEstimateProxy::SetReAdjustBandWidthFlag(unsigned long rate)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if ((rate >> 10) == (_current_rate >> 10))
    {
        COM_INFO_TRACE_THIS("[BWEST]:" << "SetReAdjustBandWidthFlag" << ", ignored, bw=" << rate);
        return;
    }
    if (_readjust)
        COM_ERROR_TRACE_THIS("[BWEST]:" << "SetReAdjustBandWidthFlag" << ", duplicated flag");
    _readjust_rate = rate;
    _readjust = true;
}

bool QxsLocalRateEstimateProxy::NeedUpdateBandwidth(unsigned long& rate)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if (!_readjust)
        return false;
    rate = _readjust_rate;
    ResetReadjustFlag();
    return true;
}

void QxsLocalRateEstimateProxy::SetCurrentRate(unsigned long rate)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    _current_rate = std::min(rate, _cfg._cfged_max_rate);
}

void QxsLocalRateEstimateProxy::NotifyBandwidth(unsigned long old_rate)
{
    const unsigned long current = GetCurrentRate();
    if ((current != 0) != (old_rate != 0))
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "NotifyBandwidth" << ", notify pause, parm=" << (current == 0 ? 1 : 0));
        return;
    }
    COM_ASSERTE_RETURN(_obsever != NULL, );
    _obsever->OnBandwidthChanged(static_cast<unsigned int>(current));
}

unsigned long QxsLocalRateEstimateProxy::GetMaxBitRate() const
{
    PattAutoLock<CMyMutex> lock(_mutex);
    return _cfg._cfged_max_rate;
}

unsigned long QxsLocalRateEstimateProxy::GetCurrentRate() const
{
    PattAutoLock<CMyMutex> lock(_mutex);
    return _current_rate;
}

unsigned long QxsLocalRateEstimateProxy::GetRembRate() const
{
    PattAutoLock<CMyMutex> lock(_mutex);
    return _remb_rate;
}

QxsBandwidthConfigureInfo QxsLocalRateEstimateProxy::GetConfiguredBitRate() const
{
    PattAutoLock<CMyMutex> lock(_mutex);
    return _cfg;
}

QxsAudioRateDummyProxy::QxsAudioRateDummyProxy(IQxsAppNetAdpterCallBack* callback) : _callback(callback)
{
    COM_INFO_TRACE_THIS("[BWV]:" << "QxsAudioRateDummyProxy");
}

QxsAudioRateDummyProxy::~QxsAudioRateDummyProxy()
{
    COM_INFO_TRACE_THIS("[BWV]:" << "~QxsAudioRateDummyProxy");
}

unsigned long QxsAudioRateDummyProxy::GetEvaluatedBandWidth()
{
    const unsigned long value = _callback->GetCurrentBitRate();
    if (_smoothed_rate == 0)
        _smoothed_rate = value;
    _smoothed_rate = (_smoothed_rate / 4) * 3 + value / 4;
    return value;
}

QxsLocalRateEstimateLeg::QxsLocalRateEstimateLeg(const QxsBandwidthConfigureInfo& cfg, long long now)
    : _frame_stat(64), _calculation(cfg, now)
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "QxsLocalRateEstimateLeg");
}

QxsLocalRateEstimateLeg::~QxsLocalRateEstimateLeg()
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "~QxsLocalRateEstimateLeg");
}

int QxsLocalRateEstimateLeg::CreateEstimateProxy(unsigned long session, IQxsLocalBandwidthEstimateObserver* observer,
                                                 IQxsLocalBandwidthEstimation*& out,
                                                 const QxsBandwidthConfigureInfo& cfg)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if (_proxies.count(session) != 0)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "CreateEstimateProxy" << ", existed, sess=" << session);
        return -1;
    }
    const bool first = _proxies.empty();
    auto* proxy = new QxsLocalRateEstimateProxy(this, observer, cfg);
    _proxies[session].reset(proxy);
    out = proxy;
    if (!first)
        AllocateBandwidthAtStartStop();
    return 0;
}

int QxsLocalRateEstimateLeg::DestroyEstimateProxy(unsigned long session, IQxsLocalBandwidthEstimation*& est)
{
    IQxsLocalBandwidthEstimation* instptr = est;
    COM_ASSERTE_RETURN(instptr != NULL, -1);
    bool remain = false;
    {
        PattAutoLock<CMyMutex> lock(_mutex);
        auto it = _proxies.find(session);
        if (it == _proxies.end())
        {
            COM_ERROR_TRACE_THIS("[BWEST]:" << "DestroyEstimateProxy" << ", not found, sess=" << session);
            return -1;
        }
        IQxsLocalBandwidthEstimation* ptr = it->second.get();
        COM_ASSERTE_RETURN(ptr == instptr, -1);
        _proxies.erase(it);
        est = nullptr;
        remain = !_proxies.empty();
    }
    if (remain)
        AssignConfiguredBitRate();
    return 0;
}

void QxsLocalRateEstimateLeg::AssignConfiguredBitRate()
{
    PattAutoLock<CMyMutex> lock(_mutex);
    QxsBandwidthConfigureInfo tmpcfg;
    for (auto& [session, proxy] : _proxies)
    {
        const QxsBandwidthConfigureInfo c = proxy->GetConfiguredBitRate();
        tmpcfg._cfged_max_rate += c._cfged_max_rate;
        tmpcfg._cfged_min_rate += c._cfged_min_rate;
    }
    COM_ASSERTE_RETURN(tmpcfg._cfged_max_rate != 0, );
    COM_INFO_TRACE_THIS("[BWEST]:" << "AssignConfiguredBitRate" << ", cfgmax=" << tmpcfg._cfged_max_rate
                                   << ", cfgmin=" << tmpcfg._cfged_min_rate);
    WithCalculation([&](QxsBandWidthCalculation& c) { c.UpdateConfiguredBitRate(tmpcfg); });
    AllocateBandwidthAtStartStop();
}

bool QxsLocalRateEstimateLeg::NeedAllocateBandwidth(unsigned long& bw)
{
    return WithCalculation([&](QxsBandWidthCalculation& c) {
        if (!c.NeedAllocateBandWidth())
            return false;
        bw = c.GetEvaluatedBandWidth();
        return true;
    });
}

void QxsLocalRateEstimateLeg::AllocateBandwidthAtStartStop()
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if (_proxies.empty())
        return;
    unsigned long bw = 0;
    if (NeedAllocateBandwidth(bw))
        AllocateBandwidth(nullptr, bw);
}

void QxsLocalRateEstimateLeg::UpdateNetStatis(const QxsNetStatInfo& info, long long now,
                                              QxsLocalRateEstimateProxy* initiator)
{
    QxsNetStatInfo stat;
    {
        PattAutoLock<CMyMutex> lock(_frame_mutex);
        _last_stat = info;
        if (_last_stat._send_rate == 0)
            _last_stat._send_rate = _frame_stat.GetBitRate(1000);
        stat = _last_stat;
    }
    unsigned long bw = 0;
    const bool changed = WithCalculation([&](QxsBandWidthCalculation& c) {
        const bool ch = c.UpdateNetworkInfo(stat, now);
        if (ch)
            bw = c.GetEvaluatedBandWidth();
        return ch;
    });
    if (changed)
        AllocateBandwidthByMutex(initiator, bw);
}

void QxsLocalRateEstimateLeg::UpdateVoiceReport(const QxsVoiceReportInfo& info, long long now,
                                                QxsLocalRateEstimateProxy* initiator)
{
    ReallocateIfChanged(initiator,
                        [&](QxsBandWidthCalculation& c) { return c.UpdateVoiceReport(info, now); });
}

void QxsLocalRateEstimateLeg::OnPictureLoss(long long now, QxsLocalRateEstimateProxy* initiator)
{
    ReallocateIfChanged(initiator, [&](QxsBandWidthCalculation& c) { return c.UpdatePictureLoss(now); });
}

void QxsLocalRateEstimateLeg::UpdateNetMonitorFeedback(const QxsNetMonitorFeedback& fb, long long now,
                                                       QxsLocalRateEstimateProxy* initiator)
{
    unsigned long sent = 0;
    if (fb._interval != 0)
    {
        PattAutoLock<CMyMutex> lock(_frame_mutex);
        unsigned long fec_rate = 0;
        _frame_stat.GetStatisRate(fb._end_ts, fb._interval * 90u, sent, fec_rate);
    }
    QxsNetStatInfo stat;
    stat._rtt = fb._rtt;
    stat._jitter = fb._jitter;
    stat._loss = fb._loss;
    stat._send_rate = sent;
    stat._recv_rate = static_cast<unsigned long>(fb._recv_kbps) * 1024;
    stat._remb_rate = fb._remb_rate;
    UpdateNetStatis(stat, now, initiator);
}

void QxsLocalRateEstimateLeg::UpdateRembRate(QxsLocalRateEstimateProxy* initiator)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    unsigned long total_remb = 0;
    for (auto& [session, proxy] : _proxies)
        total_remb += proxy->GetRembRate();
    COM_ASSERTE_RETURN(total_remb != 0, );
    const unsigned long bw = WithCalculation([&](QxsBandWidthCalculation& c) {
        c.UpdateRembByPublic(total_remb, webrtc::TickTime::MillisecondTimestamp());
        return c.GetEvaluatedBandWidth();
    });
    COM_INFO_TRACE_THIS("[BWEST]:" << "UpdateRembRate" << ", rembrate=" << total_remb << ", newevt=" << bw);
    AllocateBandwidth(initiator, bw + (_audio ? _audio->GetExpectedBandWidthbps() : 0));
}

unsigned long QxsLocalRateEstimateLeg::GetMaxConfiguredRate()
{
    PattAutoLock<CMyMutex> lock(_mutex);
    unsigned long sum = 0;
    for (auto& [session, proxy] : _proxies)
        sum += proxy->GetMaxBitRate();
    return sum;
}

unsigned long QxsLocalRateEstimateLeg::GetAllExpectedRate(QxsLocalRateEstimateProxy* initiator, unsigned long rate)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    unsigned long sum = 0;
    for (auto& [session, proxy] : _proxies)
        sum += proxy.get() == initiator ? rate : proxy->GetCurrentRate();
    return sum;
}

bool QxsLocalRateEstimateLeg::UpdateExpectedBitRate(QxsLocalRateEstimateProxy* initiator, unsigned long rate)
{
    const unsigned long configured = GetMaxConfiguredRate();
    const unsigned long expected = GetAllExpectedRate(initiator, rate);
    COM_INFO_TRACE_THIS("[BWEST]:" << "UpdateExpectedBitRate" << ", rate=" << rate << ", cfged=" << configured
                                   << ", expected=" << expected);
    if (rate > configured)
        return false;
    unsigned long bw = 0;
    const bool res = WithCalculation([&](QxsBandWidthCalculation& c) {
        const bool r = c.ForceResetNetRate(expected);
        bw = c.GetEvaluatedBandWidth();
        return r;
    });
    AllocateBandwidthByMutex(initiator, bw);
    return res;
}

int QxsLocalRateEstimateLeg::UpdateLossFbInfo(const QxsStreamRecvsInfo* items, unsigned long count,
                                              unsigned long& loss)
{
    loss = 0;
    if (count == 0 || items == nullptr)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "UpdateLossFbInfo" << ", num=0");
        return -1;
    }
    PattAutoLock<CMyMutex> lock(_mutex);
    unsigned long sent_total = 0;
    unsigned long recv_total = 0;
    for (unsigned long i = 0; i < count; ++i)
    {
        const QxsStreamRecvsInfo& item = items[i];
        auto it = _proxies.find(item._session);
        if (it == _proxies.end())
        {
            COM_WARNING_TRACE_THIS("[BWEST]:" << "UpdateLossFbInfo" << ", not found");
            continue;
        }
        const unsigned long sent = it->second->GetPacketsCounts(item._latest_ts, item._interval);
        const unsigned long received = item._recvs;
        if (sent != 0 && received != 0 && sent >= received)
        {
            sent_total += sent;
            recv_total += received;
        }
        else
        {
            COM_ERROR_TRACE_THIS("[BWEST]:" << "UpdateLossFbInfo" << ", itsend=" << sent << ", itrecv=" << received
                                            << ", sess=" << static_cast<unsigned int>(item._session));
        }
    }
    if (recv_total < sent_total)
    {
        if (sent_total - recv_total > 10)
            for (unsigned long i = 0; i < count; ++i)
                COM_TRACE_THIS(MTRACE_LEVEL_DEBUG,
                               "[BWEST]:" << "UpdateLossFbInfo" << ", idx=" << i
                                          << ", latests=" << (items[i]._latest_ts / 90) % 10000
                                          << ", interval=" << items[i]._interval << ", recvs=" << items[i]._recvs
                                          << ", sess=" << static_cast<unsigned int>(items[i]._session));
        const unsigned long d = std::max(sent_total, 40ul);
        loss = ((sent_total - recv_total) * 100 + d / 2) / d;
        return 0;
    }
    return sent_total == 0 ? -1 : 0;
}

void QxsLocalRateEstimateLeg::UpdateFrameLenInfo(const FrameLenStatisInfo& frame)
{
    PattAutoLock<CMyMutex> lock(_frame_mutex);
    _frame_stat.UpdateStatis(frame._ts, frame._bytes, frame._first_time, frame._last_time, frame._fec_bytes);
}

unsigned long QxsLocalRateEstimateLeg::GetLastLoss()
{
    PattAutoLock<CMyMutex> lock(_frame_mutex);
    return _last_stat._loss;
}

QxsLocalRateEstimateProxy* QxsLocalRateEstimateLeg::GetDataShareProxyInst()
{
    auto it = _proxies.find(1);
    return it == _proxies.end() ? nullptr : it->second.get();
}

void QxsLocalRateEstimateLeg::AllocateBandwidthByMutex(QxsLocalRateEstimateProxy* initiator, unsigned long total)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    AllocateBandwidth(initiator, total);
}

void QxsLocalRateEstimateLeg::AllocateBandwidth(QxsLocalRateEstimateProxy* initiator, unsigned long total)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if (_proxies.size() < 2)
    {
        for (auto& [session, proxy] : _proxies)
            proxy->SetAllocatedBandWidth(total, proxy.get() == initiator);
        return;
    }
    QxsLocalRateEstimateProxy* ds = GetDataShareProxyInst();
    const unsigned long audio = _audio ? _audio->GetExpectedBandWidthbps() : 0;
    unsigned long camera = 0;
    unsigned long content = 0;
    if (ds != nullptr)
    {
        if (total > audio)
        {
            const unsigned long unit = (total - audio) / 3;
            camera = unit;
            content = 2 * unit;
        }
    }
    else if (total > audio)
    {
        camera = total - audio;
    }
    COM_INFO_TRACE_THIS("[BWEST]:" << "AllocateBandwidth" << ", allrate=" << total << ", dsrate=" << content
                                   << ", camrate=" << camera << ", audrate=" << audio
                                   << ", corr=" << (content + camera + audio == total ? 1 : 0)
                                   << ", nums=" << static_cast<unsigned long>(_proxies.size())
                                   << ", evtptr=" << static_cast<const void*>(initiator)
                                   << ", dsptr=" << static_cast<const void*>(ds));
    unsigned long margin = 0;
    unsigned long state = 0;
    unsigned long ds_max = 0;
    unsigned long cam_max = 0;
    for (auto& [session, proxy] : _proxies)
    {
        if (session == 1)
        {
            ds_max = proxy->GetMaxBitRate();
            if (content > ds_max)
            {
                margin += content - ds_max;
                state |= 2;
                content = ds_max;
            }
        }
        else if (session == 0)
        {
            cam_max = proxy->GetMaxBitRate();
            if (camera > cam_max)
            {
                margin += camera - cam_max;
                state |= 1;
                camera = cam_max;
            }
        }
        else
        {
            COM_ASSERTE_RETURN(false, );
        }
    }
    if (state != 0)
        COM_INFO_TRACE_THIS("[BWEST]:" << "AllocateBandwidth" << ", rate overflow, stat=" << state << ", margin="
                                       << margin << ", dsmax=" << ds_max << ", cameramax=" << cam_max);
    for (auto& [session, proxy] : _proxies)
    {
        unsigned long rate = 0;
        if (session == 1)
            rate = state == 1 ? std::min(content + margin, ds_max) : content;
        else
            rate = state == 2 ? std::min(camera + margin, cam_max) : camera;
        rate = std::min(rate, kMaxShare);
        const unsigned long current = proxy->GetCurrentRate();
        if (QxsInterHelpFuns::Distance(rate, current) >= kMinReassign)
            proxy->SetAllocatedBandWidth(rate, proxy.get() == initiator);
        else
            COM_INFO_TRACE_THIS("[BWEST]:" << "AllocateBandwidth" << ", thisrate=" << current
                                           << ", reassignrate=" << rate);
    }
}

int QxsLocalRateEstimateLeg::RegisterAudioApp(IQxsAppNetAdpterCallBack* callback)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if (_audio)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "RegisterAudioApp" << ", audio_ptr!=null");
        return -1;
    }
    COM_INFO_TRACE_THIS("[BWEST]:" << "RegisterAudioApp");
    _audio.reset(new QxsAudioRateDummyProxy(callback));
    AllocateBandwidthAtStartStop();
    return 0;
}

int QxsLocalRateEstimateLeg::DeRegisterAudioApp()
{
    PattAutoLock<CMyMutex> lock(_mutex);
    if (!_audio)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "DeRegisterAudioApp" << ", audio_ptr=null");
        return -1;
    }
    COM_INFO_TRACE_THIS("[BWEST]:" << "DeRegisterAudioApp");
    _audio.reset();
    AllocateBandwidthAtStartStop();
    return 0;
}

void QxsLocalRateEstimateLeg::SetPrivateCapacity()
{
    WithCalculation([](QxsBandWidthCalculation& c) { c.SetPrivateCapset(); });
}

bool QxsLocalRateEstimateLeg::IsEmpty()
{
    PattAutoLock<CMyMutex> lock(_mutex);
    return _proxies.empty() && !_audio;
}
