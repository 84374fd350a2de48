// A stand-in sender endpoint and encoder, enough for the encoder base to
// attach, detach and tear down endpoints in tests.
#pragma once

#include <atomic>
#include <list>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "QxsEncoderBase.h"
#include "QxsEngineRecords.h"

// A channel's transport callback that keeps every packet it is handed.
class CapturingSendCallback : public IQxsEncodingCallBack
{
public:
    int SendData(const unsigned char* data, unsigned long long length, long long) override
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Packets.emplace_back(data, data + length);
        return m_iResult;
    }
    std::vector<std::vector<unsigned char>> Packets()
    {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Packets;
    }
    int m_iResult = 0;

private:
    std::mutex m_Mutex;
    std::vector<std::vector<unsigned char>> m_Packets;
};

class TestEndpoint : public QxsSenderEndpointBase
{
public:
    explicit TestEndpoint(int init_result, bool fec, std::atomic<int>* deleted)
        : m_iInit(init_result), m_bFec(fec), m_pDeleted(deleted)
    {
    }
    ~TestEndpoint() override
    {
        if (m_pDeleted != nullptr)
            ++*m_pDeleted;
    }
    int Init(const QxsVideoCodecInfo&, const QxsVideoStreamInfo&, const QxsEncodePtrProvider&,
             QXS_VIDEO_ENCODER_LAYER_TYPE, const QxsVideoPrivParamsInfo&, const QxsPayloadInfoWrapper&,
             const QxsVideoSendStatusRestore&, const QxsVideoRtcpParamsInfo&) override
    {
        return m_iInit;
    }
    void DeInit() override { ++m_iDeInits; }
    bool FecEnabled() const override { return m_bFec; }
    void UpdateFrameRateByWorkThread(unsigned long fr) override { m_ulFrameRate = fr; }
    int OnPacketToSend(const QxsRtpPacket&, QxsRtpPacket*, long long, bool) override { return -1; }
    int OnResendPacket(const QxsRtpPacket&, long long) override { return -1; }
    void UpdateNackSequs(const std::vector<unsigned short>&) override {}
    void OnPrivatePayloadToSend(const QxsRtpPacket&) override {}
    void UpdateProbeRespInfo(const QxsAppProbeResponseInfo&, long long) override {}
    void SendEncodedData(const unsigned char*, unsigned long long) override {}

    int m_iDeInits = 0;
    unsigned long m_ulFrameRate = 0;

private:
    int m_iInit;
    bool m_bFec;
    std::atomic<int>* m_pDeleted;
};

// An encoder over the base whose work thread (started on demand) drains the
// event queue and records which handler ran, in order.
class TestEncoder : public QxsEncoderBase
{
public:
    ~TestEncoder() override
    {
        StopWorker();
        ClearRecvEnpts();
    }
    void StartWorker()
    {
        m_Worker = std::thread([this] {
            while (!m_EventQueue.IsStopped())
            {
                m_EventQueue.WaitEvents(QxsEncoderEventQueue::kWaitForever);
                PattAutoLock<CMyMutex> lock(m_EndptMutex);
                std::list<IQxsEncoderEvent*> events;
                m_EventQueue.GetEvents(events);
                for (IQxsEncoderEvent* e : events)
                {
                    e->OnEventFire();
                    e->OnDestroyItself();
                }
            }
        });
    }
    void StopWorker()
    {
        m_EventQueue.Stop();
        if (m_Worker.joinable())
            m_Worker.join();
    }
    std::vector<std::string> Log()
    {
        std::lock_guard<std::mutex> lock(m_LogMutex);
        return m_Log;
    }
    QxsEncoderEventQueue& Queue() { return m_EventQueue; }

    int m_iNextInit = 0;
    bool m_bNextFec = false;
    bool m_bCreateFails = false;
    std::atomic<int> m_Deleted{0};

    QxsSenderEndpointBase* CreateSenderEndpoint(IQxsEncodingCallBack*) override
    {
        if (m_bCreateFails)
            return nullptr;
        return new TestEndpoint(m_iNextInit, m_bNextFec, &m_Deleted);
    }
    void ProcessNewEndptAdded(QxsSenderEndpointBase* e) override
    {
        Record("added");
        AddEndptWithoutMutex(e);
        NotifyEndptAdded();
    }
    void ProcessUpdateEncoderParams() override { Record("params"); }
    void ProcessSwitchEncoderReceiver(QxsSenderEndpointBase*) override { Record("switchrecv"); }
    void ProcessTriggerEncoderSwitch(QxsSenderEndpointBase*, QXS_VIDEO_ENCODER_LAYER_TYPE) override
    {
        Record("trigger");
    }
    void ProcessBrotherAction(const QxsBrotherActionInfo&) override { Record("brother"); }

    int Init(QXS_VIDEO_STREAM_PATTERN, QXS_VIDEO_CODEC_TYPE) override { return 0; }
    void DeInit() override {}
    QXS_ENCODER_IMPL_TYPE GetEncoderType() const override { return QXS_ENCODER_IMPL_DEFAULT; }
    QxsVideoCodecInfo GetConfiguredCodecInfo() const override { return QxsVideoCodecInfo(); }
    unsigned long GetBandwidthExcludeFec(unsigned long b, int) override { return b; }
    QXS_VIDEO_SIZE_TYPE GetCurrentVideoSize() const override { return QXS_VIDEO_SIZE_TYPE(); }
    void GetStreamStatis(QxsStreamStatisInfo&) override {}
    int UpdateLocalCodingDataDelivery(IQxsLocalCodingDelivery*) override { return 0; }
    IQxsLocalCodingDelivery* GetCodingDeliveryPtr() const override { return nullptr; }
    int UpdateEncoderSource(unsigned long) override { return 0; }
    void UpdateEstimatedBandWidth() override {}
    void OnRequestKeyFrame() override {}
    void UpdateCodecParas(bool&) override {}
    void OnFecStatusChanged() override {}
    int OnDeliveryFrame(const webrtc::I420VideoFrame&) override { return 0; }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 0; }
    int ConnectToFrameProvider(IVideoFrameProvider*) override { return 0; }
    int DisconnectToFrameProvider(IVideoFrameProvider*) override { return 0; }

private:
    void Record(const char* what)
    {
        std::lock_guard<std::mutex> lock(m_LogMutex);
        m_Log.emplace_back(what);
    }
    std::thread m_Worker;
    std::mutex m_LogMutex;
    std::vector<std::string> m_Log;
};
