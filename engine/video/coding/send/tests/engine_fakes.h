// The engine's side of an encoder instance in tests: a hoster with a rate
// group whose send-side estimators record what they are told, and a frame
// provider that plays synthetic camera pictures on a thread of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "IQxsRateEvaluateGroup.h"
#include "QxsEngineRecords.h"
#include "QxsNetAdpterPolicy.h"
#include "encoder_test_support.h"
#include "webrtc/i420_video_frame.h"

namespace enginefake
{

class Estimator : public IQxsLocalBandwidthEstimation
{
public:
    explicit Estimator(IQxsLocalBandwidthEstimateObserver* observer) : m_pObserver(observer) {}
    void OnSendingPacket(long long, unsigned int, unsigned int, bool fec, unsigned short) override
    {
        ++(fec ? m_iFecSent : m_iSent);
    }
    void UpdateNetStatis(const QxsNetStatInfo&, long long) override {}
    void UpdateNetMonitorFeedback(const QxsNetMonitorFeedback&, long long) override {}
    void UpdateVoiceReport(const QxsVoiceReportInfo&, long long) override {}
    void OnPictureLoss(long long) override {}
    int UpdateLossFbInfo(const QxsStreamRecvsInfo*, unsigned long, unsigned long& loss) override
    {
        loss = 0;
        return -1;
    }
    void UpdateTargetBitRate(unsigned long) override {}
    void UpdateGroupConfiguredBitRate(const QxsBandwidthConfigureInfo&) override {}
    QXS_NET_STATUS_TYPE GetNetworkStatus() override { return QXS_NET_STATUS_GOOD; }
    void UpdateNetCapacity(unsigned long, bool, unsigned long) override {}
    void UpdateRembRate(unsigned long) override {}
    bool UpdateExpectedBitRate(bool, unsigned long) override { return false; }
    void ForceFecRateReport(unsigned long) override {}
    void GetForceFecOpterationMode(QxsForceFecOptInfo&) override {}
    bool IsNetLimited() override { return m_bLimited; }
    void WorkOnHearBeat() override {}
    unsigned long GetLossRate() override { return 0; }
    unsigned long GetEvaluatedRate() const override { return 0; }

    IQxsLocalBandwidthEstimateObserver* m_pObserver;
    bool m_bLimited = false;
    std::atomic<int> m_iSent{0};
    std::atomic<int> m_iFecSent{0};
};

class RateGroup : public IQxsRateEvaluateGroup
{
public:
    int CreateRemoteRateEstimation(unsigned long, unsigned long, IQxsRemoteBandWidthEstimationObserver*,
                                   IQxsRemoteBandWidthEstimation*&, bool) override
    {
        return -1;
    }
    int DestroyRemoteRateEstimation(unsigned long, unsigned long, IQxsRemoteBandWidthEstimation*&) override
    {
        return -1;
    }
    int CreateLocalBandwidthEstimation(unsigned long, unsigned long, bool, IQxsLocalBandwidthEstimateObserver* observer,
                                       IQxsLocalBandwidthEstimation*& out, const QxsBandwidthConfigureInfo&) override
    {
        if (m_bFail || observer == nullptr)
            return -1;
        auto* e = new Estimator(observer);
        out = e;
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Live.push_back(e);
        ++m_iCreated;
        return 0;
    }
    int DestroyLocalBandwidthEstimation(unsigned long, unsigned long, IQxsLocalBandwidthEstimation*& est) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::erase(m_Live, est);
        delete est;
        est = nullptr;
        ++m_iDestroyed;
        return 0;
    }
    int RegisterAudioApplication(IQxsAppNetAdpterCallBack*, unsigned long) override { return -1; }
    int DeRegisterAudioApplication(unsigned long) override { return -1; }

    Estimator* Last()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Live.empty() ? nullptr : static_cast<Estimator*>(m_Live.back());
    }
    bool m_bFail = false;
    int m_iCreated = 0;
    int m_iDestroyed = 0;

private:
    std::mutex m_Mutex;
    std::vector<IQxsLocalBandwidthEstimation*> m_Live;
};

// Lives on the test's stack: the count is only checked, never deletes.
class Hoster : public QxsEngineHoster
{
public:
    long AddReferCount() override { return ++m_lRefs; }
    long ReleaseReferCount() override { return --m_lRefs; }
    long GetReferCount() const override { return m_lRefs; }
    QxsIncomingBandWidthManager* GetIncomingBandwidthManger() override { return nullptr; }
    QxsOutgoingBandWidthManger* GetOutgoingBandwidthManger() override { return nullptr; }
    IQxsEncoderCreater* GetEncodeCreater() override { return nullptr; }
    IQxsDecodersStatusQuery* GetDecodeStatusQuery() override { return nullptr; }
    QxsFrameRateAdpterByDsSwitch* GetDsAdapter() override { return &m_Adapter; }
    IQxsRateEvaluateGroup* GetRateEvaluateGroup() override { return &m_Group; }

    RateGroup m_Group;
    QxsFrameRateAdpterByDsSwitch m_Adapter;
    std::atomic<long> m_lRefs{0};
};

// A camera: delivers a moving synthetic picture at 30 frames per second to
// every connected sink, on its own thread, until stopped.
class CameraProvider : public IVideoFrameProvider
{
public:
    CameraProvider(int width, int height) : m_iWidth(width), m_iHeight(height) {}
    ~CameraProvider() override { Stop(); }

    void Start()
    {
        m_bRun = true;
        m_Thread = std::thread([this] {
            auto next = std::chrono::steady_clock::now();
            for (int i = 0; m_bRun; ++i)
            {
                const webrtc::I420VideoFrame frame = enctest::SyntheticFrame(m_iWidth, m_iHeight, i);
                {
                    std::lock_guard<std::mutex> lock(m_Mutex);
                    for (IVideoFrameDeliverySink* s : m_Sinks)
                        s->OnDeliveryFrame(frame);
                }
                ++m_iFrames;
                next += std::chrono::milliseconds(33);
                std::this_thread::sleep_until(next); // a camera's frame clock
            }
        });
    }
    void Stop()
    {
        m_bRun = false;
        if (m_Thread.joinable())
            m_Thread.join();
    }
    long ConnectToDelivery(IVideoFrameDeliverySink* sink) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::erase(m_Sinks, sink);
        m_Sinks.push_back(sink);
        ++m_iConnects;
        return 0;
    }
    long DisconnectToDelivery(IVideoFrameDeliverySink* sink) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        std::erase(m_Sinks, sink);
        return 0;
    }
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long) override
    {
        ++m_iKeyRequests;
        return 0;
    }
    size_t Sinks()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Sinks.size();
    }

    std::atomic<int> m_iFrames{0};
    std::atomic<int> m_iConnects{0};
    std::atomic<int> m_iKeyRequests{0};

private:
    int m_iWidth;
    int m_iHeight;
    std::atomic<bool> m_bRun{false};
    std::thread m_Thread;
    std::mutex m_Mutex;
    std::vector<IVideoFrameDeliverySink*> m_Sinks;
};

} // namespace enginefake
