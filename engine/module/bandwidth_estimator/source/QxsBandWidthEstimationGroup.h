// The one object through which the bandwidth estimation library is reached:
// a registry of the local and remote legs of every call, keyed by call id.
// Creation and destruction may come from different engine threads; they are
// serialised by the group's own lock. Lock order: group lock, then a leg's
// locks. A remote destroy waits for callbacks in flight on other threads, so
// an observer must not call the group from inside its callback.
#pragma once

#include <map>
#include <memory>

#include "IQxsRateEvaluateGroup.h"
#include "QxsLocalBandwidthEstimate.h"
#include "QxsRemoteBandwidthEstimate.h"
#include "com_lock.h"

class QxsRateEstimateGroup : public IQxsRateEvaluateGroup
{
public:
    QxsRateEstimateGroup();
    ~QxsRateEstimateGroup() override;

    int CreateRemoteRateEstimation(unsigned long call_id, unsigned long session,
                                   IQxsRemoteBandWidthEstimationObserver* observer, IQxsRemoteBandWidthEstimation*& out,
                                   bool private_feedback) override;
    int DestroyRemoteRateEstimation(unsigned long call_id, unsigned long session,
                                    IQxsRemoteBandWidthEstimation*& est) override;
    int CreateLocalBandwidthEstimation(unsigned long call_id, unsigned long session, bool private_capset,
                                       IQxsLocalBandwidthEstimateObserver* observer, IQxsLocalBandwidthEstimation*& out,
                                       const QxsBandwidthConfigureInfo& cfg) override;
    int DestroyLocalBandwidthEstimation(unsigned long call_id, unsigned long session,
                                        IQxsLocalBandwidthEstimation*& est) override;
    int RegisterAudioApplication(IQxsAppNetAdpterCallBack* callback, unsigned long call_id) override;
    int DeRegisterAudioApplication(unsigned long call_id) override;

private:
    int CreateLocalEstimatePrivate(bool is_audio, unsigned long call_id, unsigned long session,
                                   IQxsLocalBandwidthEstimateObserver* observer, IQxsLocalBandwidthEstimation*& out,
                                   const QxsBandwidthConfigureInfo& cfg, IQxsAppNetAdpterCallBack* callback);
    int DestroyLocalEstimatePrivate(bool is_audio, unsigned long call_id, unsigned long session,
                                    IQxsLocalBandwidthEstimation*& est);

    std::map<unsigned long, std::unique_ptr<QxsRemoteRateEstimateLeg>> _remote_est_legs;
    std::map<unsigned long, std::unique_ptr<QxsLocalRateEstimateLeg>> _local_est_legs;
    CMyMutex _mutex;
};
