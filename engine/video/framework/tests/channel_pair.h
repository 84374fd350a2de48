// Two channels of one engine on loopback through a relay: a sending channel
// fed by a camera and a receiving channel that shows on a screen. Used by the
// end-to-end tests; each step's result is for the caller to check.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include "IQxsEngineGlobalApi.h"
#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"
#include "channel_relay.h"
#include "channel_test_support.h"
#include "webrtc/i420_video_frame.h"

namespace channel_test
{
constexpr uint8_t kMediaPt = 96;

// Shows pictures; remembers the numbers of numbered ones.
class Screen : public IVideoFrameDeliverySink
{
public:
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        if (frame.width() != 320 || frame.height() != 240)
        {
            ++wrongSize;
            return 0;
        }
        ++pictures;
        const int n = ReadNumber(frame.buffer(webrtc::kYPlane), frame.stride(webrtc::kYPlane));
        std::lock_guard<std::mutex> g(m_lock);
        m_numbers.insert(n);
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 5; }
    std::set<int> Numbers() const
    {
        std::lock_guard<std::mutex> g(m_lock);
        return m_numbers;
    }
    std::atomic<int> pictures{0};
    std::atomic<int> wrongSize{0};

private:
    mutable std::mutex m_lock;
    std::set<int> m_numbers;
};

struct PairOptions
{
    bool srtp = true;
    bool privateCaps = false; // our private capability both ways (FEC among it)
    unsigned long bitRate = 600000;
    bool nack = true; // generic NACK both ways
    // Incomplete frames wait for their repair unless the receive buffer may
    // release them, as the program's streams allow.
    bool releaseIncomplete = false;
};

class ChannelPair
{
public:
    explicit ChannelPair(const PairOptions& options) : m_options(options) {}
    ~ChannelPair()
    {
        if (m_engine == nullptr)
            return;
        Stop();
        if (m_sender != nullptr)
        {
            m_sender->Stop(QXS_VIDEO_ORIENT_BOTH);
            m_engine->DestroyChannel(m_sender);
        }
        if (m_receiver != nullptr)
        {
            m_receiver->Stop(QXS_VIDEO_ORIENT_BOTH);
            m_engine->DestroyChannel(m_receiver);
        }
        IQxsVideoEngine::DestroyEngine(m_engine);
    }

    // Makes both channels and starts the relay with `filter`; 0 on success.
    int Init(MediaFilter* filter, bool captureRtcp = false)
    {
        if (IQxsVideoEngine::CreateEngine(m_engine, 0) != 0 || m_engine->CreateChannel(m_sender, VSP_CAMERA_VIDEO) != 0 ||
            m_engine->CreateChannel(m_receiver, VSP_CAMERA_VIDEO) != 0)
            return -1;
        unsigned char keyA[30], keyB[30];
        for (int i = 0; i < 30; ++i)
        {
            keyA[i] = static_cast<unsigned char>(5 * i + 3);
            keyB[i] = static_cast<unsigned char>(11 * i + 1);
        }
        QxsStreamEncryptInfo srtpA, srtpB;
        if (m_options.srtp)
        {
            srtpA.m_bEnabled = 1;
            srtpA.m_enSendSuite = srtpA.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
            srtpA.m_pSendKey = keyA;
            srtpA.m_pRecvKey = keyB;
            srtpA.m_ulSendKeyLen = srtpA.m_ulRecvKeyLen = 30;
            srtpB = srtpA;
            srtpB.m_pSendKey = keyB;
            srtpB.m_pRecvKey = keyA;
        }
        QxsCodecParamsWrapper codecs;
        for (QxsVideoCodecInfo* c : {&codecs.m_stSendDefault, &codecs.m_stRecvDefault})
        {
            c->m_ucPayloadType = kMediaPt;
            c->m_stVideoSize = QXS_VIDEO_SIZE_TYPE(320, 240);
            c->m_ulBitRate = m_options.bitRate;
            c->m_enPacketizedMode = QXS_PACKETIZED_NON_INTERLEAVED;
        }
        QxsVideoRtcpParamsInfo rtcp;
        rtcp.m_ulRtcpCapset = m_options.nack ? 1 | 4 : 1; // generic NACK
        if (m_options.privateCaps)
        {
            rtcp.m_ulRtcpCapset |= uint64_t{1} << 31;
            IQxsEngineGlobalApi::GetPrivateVideoCapacity(rtcp.m_stPrivCaps);
        }
        QxsVideoStreamInfo stream;
        stream.m_ulFeatures = m_options.releaseIncomplete ? 15 : 15 & ~QXS_FEATURE_RECV_BUFFER;

        const char* ip = "127.0.0.1";
        const auto [aRtp, aRtcp, bRtp, bRtcp] = FreeUdpPorts<4>();
        stream.m_ulStreamId = 1;
        if (m_sender->Init(stream, {ip, 9, aRtp, aRtcp}, {ip, 9, m_relay.SenderSideRtp(), m_relay.SenderSideRtcp()}, {},
                           codecs, srtpA, rtcp) != 0)
            return -2;
        stream.m_ulStreamId = 2;
        if (m_receiver->Init(stream, {ip, 9, bRtp, bRtcp},
                             {ip, 9, m_relay.ReceiverSideRtp(), m_relay.ReceiverSideRtcp()}, {}, codecs, srtpB,
                             rtcp) != 0)
            return -3;
        m_relay.Start(aRtp, aRtcp, bRtp, bRtcp, filter, captureRtcp);
        return 0;
    }

    // Starts both directions with `source` into the sender and `screen` out of the receiver.
    int Start(IVideoFrameProvider* source, IVideoFrameDeliverySink* screen)
    {
        if (m_receiver->Start(QXS_VIDEO_ORIENT_RECV) != 0 || m_receiver->ConnectToDelivery(screen) != 0 ||
            m_sender->Start(QXS_VIDEO_ORIENT_SEND) != 0 || m_sender->ConnectToFrameProvider(source) != 0)
            return -1;
        m_source = source;
        return 0;
    }

    void Stop()
    {
        if (m_source != nullptr)
            m_sender->DisconnectToFrameProvider(m_source);
        m_source = nullptr;
    }

    CQxsVideoChannel* Sender() const { return static_cast<CQxsVideoChannel*>(m_sender); }
    CQxsVideoChannel* Receiver() const { return static_cast<CQxsVideoChannel*>(m_receiver); }
    Relay& relay() { return m_relay; }

private:
    PairOptions m_options;
    Relay m_relay;
    IQxsVideoEngine* m_engine = nullptr;
    IQxsVideoChannel* m_sender = nullptr;
    IQxsVideoChannel* m_receiver = nullptr;
    IVideoFrameProvider* m_source = nullptr;
};
} // namespace channel_test
