#include "QxsBandWidthEstimationGroup.h"

#include "com_trace.h"
#include "os_clock.h"

int IQxsRateEvaluateGroup::CreateInstance(IQxsRateEvaluateGroup*& out)
{
    out = new (std::nothrow) QxsRateEstimateGroup();
    IQxsRateEvaluateGroup* inst = out;
    COM_ASSERTE_RETURN(inst != NULL, -1);
    return 0;
}

int IQxsRateEvaluateGroup::DestroyInstance(IQxsRateEvaluateGroup*& group)
{
    if (group != nullptr)
    {
        delete group;
        group = nullptr;
    }
    return 0;
}

QxsRateEstimateGroup::QxsRateEstimateGroup()
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "QxsRateEstimateGroup");
}

QxsRateEstimateGroup::~QxsRateEstimateGroup()
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "~QxsRateEstimateGroup");
}

int QxsRateEstimateGroup::CreateRemoteRateEstimation(unsigned long call_id, unsigned long session,
                                                     IQxsRemoteBandWidthEstimationObserver* observer,
                                                     IQxsRemoteBandWidthEstimation*& out, bool private_feedback)
{
    IQxsRemoteBandWidthEstimationObserver* observer_ptr = observer;
    COM_ASSERTE_RETURN(observer_ptr != NULL, -1);
    PattAutoLock<CMyMutex> lock(_mutex);
    std::unique_ptr<QxsRemoteRateEstimateLeg> fresh;
    QxsRemoteRateEstimateLeg* legptr = nullptr;
    auto it = _remote_est_legs.find(call_id);
    if (it != _remote_est_legs.end())
    {
        legptr = it->second.get();
    }
    else
    {
        fresh.reset(new (std::nothrow) QxsRemoteRateEstimateLeg());
        legptr = fresh.get();
    }
    COM_ASSERTE_RETURN(legptr != NULL, -1);
    const int res = legptr->CreateEstimation(session, observer, out);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "CreateRemoteRateEstimation" << ", create failed");
        return res;
    }
    COM_INFO_TRACE_THIS("[BWEST]:" << "CreateRemoteRateEstimation" << ", chanid=" << call_id << ", app=" << session
                                   << ", instptr=" << static_cast<const void*>(out)
                                   << ", legptr=" << static_cast<const void*>(legptr));
    if (fresh)
    {
        if (private_feedback)
            fresh->EnablePrivateFeedback();
        _remote_est_legs[call_id] = std::move(fresh);
    }
    return 0;
}

int QxsRateEstimateGroup::DestroyRemoteRateEstimation(unsigned long call_id, unsigned long session,
                                                      IQxsRemoteBandWidthEstimation*& est)
{
    if (est == nullptr)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "DestroyRemoteRateEstimation" << ", inst=null, callid=" << call_id
                                        << ", app_patt=" << session);
        return -1;
    }
    PattAutoLock<CMyMutex> lock(_mutex);
    auto it = _remote_est_legs.find(call_id);
    if (it == _remote_est_legs.end())
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "DestroyRemoteRateEstimation" << ", not found, callid=" << call_id);
        return -1;
    }
    QxsRemoteRateEstimateLeg* legptr = it->second.get();
    COM_ASSERTE_RETURN(legptr != NULL, -1);
    COM_INFO_TRACE_THIS("[BWEST]:" << "DestroyRemoteRateEstimation" << ", chanid=" << call_id << ", app=" << session
                                   << ", instptr=" << static_cast<const void*>(est)
                                   << ", legptr=" << static_cast<const void*>(legptr));
    // A leg that refused the pointer keeps it; the caller learns it failed.
    const int res = legptr->DestroyEstimation(session, est);
    if (legptr->IsEmpty())
        _remote_est_legs.erase(it);
    return res;
}

int QxsRateEstimateGroup::CreateLocalBandwidthEstimation(unsigned long call_id, unsigned long session,
                                                         bool private_capset,
                                                         IQxsLocalBandwidthEstimateObserver* observer,
                                                         IQxsLocalBandwidthEstimation*& out,
                                                         const QxsBandwidthConfigureInfo& cfg)
{
    IQxsLocalBandwidthEstimateObserver* observer_ptr = observer;
    COM_ASSERTE_RETURN(observer_ptr != NULL, -1);
    PattAutoLock<CMyMutex> lock(_mutex);
    const int res = CreateLocalEstimatePrivate(false, call_id, session, observer, out, cfg, nullptr);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "CreateLocalBandwidthEstimation" << ", failed");
        return res;
    }
    if (private_capset)
    {
        auto itr = _local_est_legs.find(call_id);
        COM_ASSERTE_RETURN(itr != _local_est_legs.end(), -1);
        itr->second->SetPrivateCapacity();
    }
    return 0;
}

int QxsRateEstimateGroup::CreateLocalEstimatePrivate(bool is_audio, unsigned long call_id, unsigned long session,
                                                     IQxsLocalBandwidthEstimateObserver* observer,
                                                     IQxsLocalBandwidthEstimation*& out,
                                                     const QxsBandwidthConfigureInfo& cfg,
                                                     IQxsAppNetAdpterCallBack* callback)
{
    std::unique_ptr<QxsLocalRateEstimateLeg> fresh;
    QxsLocalRateEstimateLeg* leg_ptr = nullptr;
    auto it = _local_est_legs.find(call_id);
    if (it != _local_est_legs.end())
    {
        leg_ptr = it->second.get();
    }
    else
    {
        fresh.reset(new (std::nothrow) QxsLocalRateEstimateLeg(cfg, webrtc::TickTime::MillisecondTimestamp()));
        leg_ptr = fresh.get();
    }
    COM_ASSERTE_RETURN(leg_ptr != NULL, -1);
    const int res = is_audio ? leg_ptr->RegisterAudioApp(callback)
                             : leg_ptr->CreateEstimateProxy(session, observer, out, cfg);
    if (res != 0)
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "CreateLocalEstimatePrivate" << ", create failed");
        return res;
    }
    COM_INFO_TRACE_THIS("[BWEST]:" << "CreateLocalEstimatePrivate" << ", chanid=" << call_id << ", app=" << session
                                   << ", legptr=" << static_cast<const void*>(leg_ptr)
                                   << ", isaudio=" << (is_audio ? 1 : 0) << ", tarate=" << cfg._cfged_max_rate);
    if (fresh)
        _local_est_legs[call_id] = std::move(fresh);
    return 0;
}

int QxsRateEstimateGroup::DestroyLocalBandwidthEstimation(unsigned long call_id, unsigned long session,
                                                          IQxsLocalBandwidthEstimation*& est)
{
    PattAutoLock<CMyMutex> lock(_mutex);
    return DestroyLocalEstimatePrivate(false, call_id, session, est);
}

int QxsRateEstimateGroup::DestroyLocalEstimatePrivate(bool is_audio, unsigned long call_id, unsigned long session,
                                                      IQxsLocalBandwidthEstimation*& est)
{
    auto it = _local_est_legs.find(call_id);
    if (it == _local_est_legs.end())
    {
        COM_ERROR_TRACE_THIS("[BWEST]:" << "DestroyLocalEstimatePrivate" << ", not found, callid=" << call_id);
        return -1;
    }
    QxsLocalRateEstimateLeg* leg_ptr = it->second.get();
    COM_ASSERTE_RETURN(leg_ptr != NULL, -1);
    const int res = is_audio ? leg_ptr->DeRegisterAudioApp() : leg_ptr->DestroyEstimateProxy(session, est);
    if (leg_ptr->IsEmpty())
        _local_est_legs.erase(it);
    return res;
}

int QxsRateEstimateGroup::RegisterAudioApplication(IQxsAppNetAdpterCallBack* callback, unsigned long call_id)
{
    IQxsAppNetAdpterCallBack* cbptr = callback;
    COM_ASSERTE_RETURN(cbptr != NULL, -1);
    COM_INFO_TRACE_THIS("[BWEST]:" << "RegisterAudioApplication" << ", chanid=" << call_id);
    PattAutoLock<CMyMutex> lock(_mutex);
    IQxsLocalBandwidthEstimation* unused = nullptr;
    return CreateLocalEstimatePrivate(true, call_id, 0, nullptr, unused, QxsBandwidthConfigureInfo(), callback);
}

int QxsRateEstimateGroup::DeRegisterAudioApplication(unsigned long call_id)
{
    COM_INFO_TRACE_THIS("[BWEST]:" << "DeRegisterAudioApplication" << ", chanid=" << call_id);
    PattAutoLock<CMyMutex> lock(_mutex);
    IQxsLocalBandwidthEstimation* unused = nullptr;
    return DestroyLocalEstimatePrivate(true, call_id, 0, unused);
}
