// The engine's channel bookkeeping and reference count, the channel's
// option and statistics codes with their length checks, the send start's
// packet-size and rate scaling, and a receive start that fails cleanly.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "IQxsVideoEngine.h"
#include "QxsEventReport.h"
#include "com_message_block.h"
#include "os_clock.h"
#include "QxsIncomingBandWidthManager.h"
#include "QxsVideoChannel.h"
#include "QxsVideoEngineImpl.h"
#include "loopback_socket.h"
#include "test_table.h"
#include "wait_until.h"

namespace
{
const char kIp[] = "127.0.0.1";

class EngineFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(IQxsVideoEngine::CreateEngine(m_engine, 0), 0);
        m_impl = static_cast<CQxsVideoEngineImpl*>(m_engine);
        m_codecs.m_stRecvDefault.m_ucPayloadType = 96;
        m_codecs.m_stSendDefault.m_ucPayloadType = 96;
    }
    void TearDown() override
    {
        for (auto*& c : m_channels)
            if (c != nullptr)
                m_engine->DestroyChannel(c);
        IQxsVideoEngine::DestroyEngine(m_engine);
    }
    CQxsVideoChannel* Channel(QXS_VIDEO_STREAM_PATTERN pattern, bool init = true)
    {
        IQxsVideoChannel* c = nullptr;
        EXPECT_EQ(m_engine->CreateChannel(c, pattern), 0);
        m_channels.push_back(c);
        m_stream.m_enSessType = pattern;
        if (init && c != nullptr)
        {
            EXPECT_EQ(c->Init(m_stream, {kIp, 9, 0, 0}, {kIp, 9, 40000, 40001}, {}, m_codecs, {}, m_rtcp), 0);
        }
        return static_cast<CQxsVideoChannel*>(c);
    }

    IQxsVideoEngine* m_engine = nullptr;
    CQxsVideoEngineImpl* m_impl = nullptr;
    std::vector<IQxsVideoChannel*> m_channels;
    QxsVideoStreamInfo m_stream;
    QxsCodecParamsWrapper m_codecs;
    QxsVideoRtcpParamsInfo m_rtcp;
};
} // namespace

TEST_F(EngineFixture, ChannelsAreCountedAndHoldTheEngine)
{
    EXPECT_EQ(m_engine->GetVersion(), 1);
    IQxsVideoEngine* none = nullptr;
    EXPECT_EQ(IQxsVideoEngine::DestroyEngine(none), QXS_VENGINE_BAD_PARAM);
    IQxsVideoChannel* nullChannel = nullptr;
    EXPECT_EQ(m_engine->DestroyChannel(nullChannel), QXS_VENGINE_BAD_PARAM);

    Channel(VSP_CAMERA_VIDEO, false); // also makes the encoder manager, which holds the engine too
    const long before = m_impl->GetReferCount();
    Channel(VSP_CAMERA_VIDEO, false);
    Channel(VSP_CONTENT_VIDEO, false);
    EXPECT_EQ(m_impl->ChannelCount(VSP_CAMERA_VIDEO), 2u);
    EXPECT_EQ(m_impl->ChannelCount(VSP_CONTENT_VIDEO), 1u);
    EXPECT_EQ(m_impl->GetReferCount(), before + 2) << "each channel holds the engine";
    EXPECT_NE(m_impl->GetEncodeCreater(), nullptr);
    EXPECT_EQ(m_channels[0]->GetSessType(), VSP_CAMERA_VIDEO);
    EXPECT_EQ(m_engine->DestroyChannel(m_channels[0]), 0);
    EXPECT_EQ(m_channels[0], nullptr);
    EXPECT_EQ(m_impl->ChannelCount(VSP_CAMERA_VIDEO), 1u);
    EXPECT_EQ(m_impl->GetReferCount(), before + 1);

    // Codec-library threads take and drop references concurrently.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([this] {
            for (int i = 0; i < 10000; ++i)
            {
                m_impl->AddReferCount();
                m_impl->ReleaseReferCount();
            }
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(m_impl->GetReferCount(), before + 1);

    // The encoder manager goes with the last channel.
    for (auto*& c : m_channels)
        if (c != nullptr)
            m_engine->DestroyChannel(c);
    EXPECT_EQ(m_impl->GetEncodeCreater(), nullptr);
    EXPECT_EQ(m_impl->GetReferCount(), 1) << "only the caller's reference is left";
}

TEST_F(EngineFixture, OptionCodesCheckStateAndLength)
{
    CQxsVideoChannel* ch = Channel(VSP_CAMERA_VIDEO);
    unsigned long long u64 = 500000;
    unsigned char big[64] = {};
    const struct
    {
        const char* name;
        bool set;
        CHANN_PARAM_TYPE type;
        void* data;
        unsigned long len;
        int stopped; // result on a stopped channel
        int started; // result while receiving
    } cases[] = {
        {"null data", true, CPT_HOLD, nullptr, 8, 10005, 10005},
        {"zero length", true, CPT_HOLD, &u64, 0, 10005, 10005},
        {"max receive rate, 8 bytes", true, CPT_MAX_RECV_RATE, &u64, 8, 0, 0},
        {"max receive rate, 4 bytes", true, CPT_MAX_RECV_RATE, &u64, 4, 10005, 10005},
        {"active hold, 4 bytes", true, CPT_ACTIVE_HOLD, &u64, 4, 10005, 10005},
        {"transport control on a stopped channel", true, CPT_MEDIA_TRANSPORT_CONTROL, &u64, 8, 10006, 0},
        {"transport control, 16 bytes", true, CPT_MEDIA_TRANSPORT_CONTROL, big, 16, 10006, 10005},
        {"codec update, wrong length", true, CPT_UPDATE_CODEC_PARAS, big, 48, 10006, 10005},
        {"no-op", true, CPT_NO_OPERATION, &u64, 8, 10006, 0},
        {"unknown set code", true, static_cast<CHANN_PARAM_TYPE>(10100), &u64, 8, 10006, 10005},
        {"receive statistics", false, CPT_RECV_STREAM_STATIS, big, sizeof(QxsStreamStatisInfo), 10006, 0},
        {"receive statistics, short", false, CPT_RECV_STREAM_STATIS, big, 16, 10006, 10005},
        {"send network statistics, 8 bytes", false, CPT_SEND_NETWORK_STATIS, &u64, 8, 10006, 10005},
        {"send network statistics", false, CPT_SEND_NETWORK_STATIS, big, sizeof(QxsMediaCallNetworkStatis),
         10006, 0},
        {"receive network statistics, 8 bytes", false, CPT_RECV_NETWORK_STATIS, &u64, 8, 10006, 10005},
        {"receive network statistics", false, CPT_RECV_NETWORK_STATIS, big, sizeof(QxsMediaCallNetworkStatis),
         10006, 0},
        {"transport query", false, CPT_TRANSPORT_QUERY, &u64, 8, 10006, 0},
        {"send statistics without encoder", false, CPT_SEND_STREAM_STATIS, big, sizeof(QxsStreamStatisInfo),
         10006, 10006},
        {"unknown get code", false, static_cast<CHANN_PARAM_TYPE>(20010), big, 8, 10006, 10005},
    };
    for (int phase = 0; phase < 2; ++phase)
    {
        if (phase == 1)
        {
            ASSERT_EQ(ch->Start(QXS_VIDEO_ORIENT_RECV), 0);
        }
        for (const auto& c : cases)
        {
            TABLE_ROW_TRACE(cases, c);
            SCOPED_TRACE(phase == 0 ? "stopped" : "receiving");
            u64 = 500000;
            const int want = phase == 0 ? c.stopped : c.started;
            const int got = c.set ? ch->SetParam(c.type, c.data, c.len) : ch->GetParam(c.type, c.data, c.len);
            EXPECT_EQ(got, want) << c.name;
        }
    }
    // What a too-short receive buffer gets: nothing written past its end.
    unsigned char guard[16];
    std::memset(guard, 0xAB, sizeof(guard));
    EXPECT_EQ(ch->GetParam(CPT_RECV_NETWORK_STATIS, guard, 8), QXS_VENGINE_BAD_PARAM);
    for (unsigned char b : guard)
        EXPECT_EQ(b, 0xAB);
    EXPECT_EQ(ch->Stop(QXS_VIDEO_ORIENT_SEND), 0) << "Stop ends both directions";
    EXPECT_TRUE(ch->IsStopped());
}

TEST_F(EngineFixture, SendStartScalesPacketSizeAndRate)
{
    const struct
    {
        unsigned long long mtu, rate, wantPayload, wantRate;
    } cases[] = {
        {1200, 1000000, 1146, 955000},
        {40, 0, 300, 0},
        {54, 0, 300, 0},
        {2000, 0, 1350, 0},
        {1200, 30000, 1146, 49152},
        {1200, 10000000, 1146, 8388608},
    };
    CQxsVideoChannel* ch = Channel(VSP_CAMERA_VIDEO, false);
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        m_codecs.m_stSendDefault.m_ulPacketMtuSize = c.mtu;
        m_codecs.m_stSendDefault.m_ulBitRate = c.rate;
        ch->DeInitInternal(true);
        ASSERT_EQ(ch->Init(m_stream, {kIp, 9, 0, 0}, {kIp, 9, 40000, 40001}, {}, m_codecs, {}, m_rtcp), 0);
        ch->CheckTargetBitRateAndMtuSize();
        EXPECT_EQ(ch->SendCodec().m_ulPacketMtuSize, c.wantPayload);
        EXPECT_EQ(ch->SendCodec().m_ulBitRate, c.wantRate);
    }
    // Only H.264 and H.263 are sent or received.
    for (QXS_VIDEO_CODEC_TYPE codec : {QXS_VIDEO_CODEC_H263P, QXS_VIDEO_CODEC_VP8})
    {
        m_codecs.m_stSendDefault.m_enCodecType = codec;
        ch->DeInitInternal(true);
        ASSERT_EQ(ch->Init(m_stream, {kIp, 9, 0, 0}, {kIp, 9, 40000, 40001}, {}, m_codecs, {}, m_rtcp), 0);
        EXPECT_EQ(ch->Start(QXS_VIDEO_ORIENT_SEND), QXS_VENGINE_INVALID);
        EXPECT_TRUE(ch->IsStopped());
    }
}

TEST_F(EngineFixture, FailedReceiveStartLeavesNoDecoderAndNoShare)
{
    // Two receiving channels of one stream id and pattern: the second cannot
    // get a receive estimator for the same leg, so its decoder fails Init.
    CQxsVideoChannel* first = Channel(VSP_CAMERA_VIDEO);
    CQxsVideoChannel* second = Channel(VSP_CAMERA_VIDEO);
    ASSERT_EQ(first->Start(QXS_VIDEO_ORIENT_RECV), 0);
    ASSERT_NE(first->Decoder(), nullptr);
    EXPECT_EQ(second->Start(QXS_VIDEO_ORIENT_RECV), QXS_VENGINE_COMPONENT_FAILED);
    EXPECT_EQ(second->Decoder(), nullptr);
    EXPECT_TRUE(second->IsStopped());
    const auto& shares = m_impl->GetIncomingBandwidthManger()->Channels();
    ASSERT_EQ(shares.size(), 1u);
    EXPECT_EQ(shares.front().chanid, first);
    EXPECT_EQ(shares.front().recvrate, CQxsVideoChannel::kDefaultRecvRate);

    // Destroying the started channel without Stop stops it first.
    m_engine->DestroyChannel(m_channels[0]);
    EXPECT_TRUE(shares.empty());
}

namespace
{
std::vector<std::pair<int, int>> g_liveness; // (event, stream kind)
void OnLivenessEvent(int event, int kind, int, int, const void*)
{
    g_liveness.emplace_back(event, kind);
}
} // namespace

TEST_F(EngineFixture, LivenessBecomesEngineEvents)
{
    CQxsVideoChannel* ch = Channel(VSP_CONTENT_VIDEO);
    g_liveness.clear();
    QxsEventReportImpl::GetInstance().SetCallBackPointer(&OnLivenessEvent);
    ch->OnPeriodicDeadOrAlive(RtpTransportModule::kRtpAlive);
    ch->OnPeriodicDeadOrAlive(RtpTransportModule::kRtpDead);
    ch->OnPeriodicDeadOrAlive(RtpTransportModule::kRtpNoRtp);
    QxsEventReportImpl::GetInstance().SetCallBackPointer(nullptr);
    const std::vector<std::pair<int, int>> want{{QXS_ENGINE_EVENT_STREAM_ALIVE, QXS_EVENT_STREAM_CONTENT},
                                                {QXS_ENGINE_EVENT_STREAM_DEAD, QXS_EVENT_STREAM_CONTENT}};
    EXPECT_EQ(g_liveness, want);
}

TEST_F(EngineFixture, KeyFramesOnLossAreThrottledFromTheFirstRequest)
{
    CQxsVideoChannel* ch = Channel(VSP_CAMERA_VIDEO);
    // Path 2 asks at once, 5 asks again, 3/4/6 hold back (4 keeps it pending).
    const struct
    {
        uint64_t loss;
        long long now;
        int path;
    } steps[] = {
        {5, 100000, 2}, // the first loss asks at once and arms the throttle
        {5, 101000, 6}, // 1 s later: dropped, not asked again
        {5, 107000, 4}, // 7 s after the request: kept pending
        {0, 108000, 4}, // still pending
        {0, 111000, 5}, // 11 s: asked again
        {0, 112000, 1}, // nothing pending
        // The next turns count from the request at 111 s, each from its own.
        {3, 113000, 6}, // 2 s after it: held back
        {3, 117000, 4}, // 6 s: pending
        {0, 121000, 4}, // exactly 10 s: still pending
        {0, 121001, 5}, // past 10 s: asked again by a clean report
        {3, 122000, 6}, // 1 s after that request, not 11 s after the one before
        {3, 126001, 4}, // exactly 5 s: pending
        {3, 131001, 4}, // exactly 10 s
        {3, 131002, 5}, // asked again
        {0, 150000, 1}, // nothing pending
        {3, 150001, 5}, // a loss long after the last request asks at once
    };
    for (const auto& s : steps)
    {
        TABLE_ROW_TRACE(steps, s);
        EXPECT_EQ(ch->KeyFramePolicyOnLoss(s.loss, s.now), s.path);
    }
}

// The throttle over several of its turns, one receiver report a second: each
// turn asks once, holds back under 5 s, keeps a request pending from 5 s to
// 10 s and asks again past 10 s counted from the request before, so steady
// loss gives one key frame in about every 11 s, never one per report.
TEST_F(EngineFixture, KeyFramesOnSteadyLossAreThrottledTurnAfterTurn)
{
    enum Path
    {
        kNoLoss = 1,
        kAskedAtOnce = 2,
        kHeldBack = 6,
        kKeptPending = 4,
        kAskedAgain = 5,
    };
    const struct
    {
        const char* name;
        uint64_t loss;          // percent in every report of the run
        std::vector<int> paths; // one report a second from t = 0
    } runs[] = {
        {"steady loss, three turns",
         5,
         {kAskedAtOnce, kHeldBack,    kHeldBack,    kHeldBack,    kHeldBack,    kKeptPending, kKeptPending,
          kKeptPending, kKeptPending, kKeptPending, kKeptPending, kAskedAgain,  kHeldBack,    kHeldBack,
          kHeldBack,    kHeldBack,    kKeptPending, kKeptPending, kKeptPending, kKeptPending, kKeptPending,
          kKeptPending, kAskedAgain,  kHeldBack,    kHeldBack,    kHeldBack,    kHeldBack,    kKeptPending}},
        {"no loss never asks",
         0,
         {kNoLoss, kNoLoss, kNoLoss, kNoLoss, kNoLoss, kNoLoss, kNoLoss, kNoLoss, kNoLoss, kNoLoss, kNoLoss,
          kNoLoss, kNoLoss}},
    };
    for (const auto& run : runs)
    {
        SCOPED_TRACE(run.name);
        CQxsVideoChannel* ch = Channel(VSP_CAMERA_VIDEO);
        const long long start = 500000;
        for (size_t second = 0; second < run.paths.size(); ++second)
        {
            SCOPED_TRACE(::testing::Message() << "report at " << second << " s");
            EXPECT_EQ(ch->KeyFramePolicyOnLoss(run.loss, start + static_cast<long long>(second) * 1000),
                      run.paths[second]);
        }
    }
}

TEST_F(EngineFixture, NetworkReportsAndFeedbackGiveRoundTripTimes)
{
    CQxsVideoChannel* ch = Channel(VSP_CAMERA_VIDEO);
    ASSERT_EQ(ch->Start(QXS_VIDEO_ORIENT_RECV), 0);
    ch->OnNetworkStatisticsRecved(2, 80, 900);
    auto statis = ch->NetStatis();
    EXPECT_EQ(statis.m_ulRtt, 80u);
    EXPECT_EQ(statis.m_ulJitter, 10u);
    EXPECT_EQ(statis.m_ulLossRate, 0u) << "2/256 is under one percent";
    ch->OnNetworkStatisticsRecved(128, 80, 900);
    EXPECT_EQ(ch->NetStatis().m_ulLossRate, 50u);

    const uint32_t now = static_cast<uint32_t>(webrtc::TickTime::MillisecondTimestamp());
    QxsAppNetFeedbackInfo fb;
    EXPECT_EQ(ch->HandleNetMonitorFeedback(fb), 0u) << "no ping answered";
    fb._ping_response._by_mills = now - 150;
    fb._ping_response._linger = 50;
    const unsigned int rtt = ch->HandleNetMonitorFeedback(fb);
    EXPECT_GE(rtt, 100u);
    EXPECT_LT(rtt, 5000u);
    fb._ping_response._by_mills = now;
    fb._ping_response._linger = 1000; // held longer than the time since: the floor
    EXPECT_EQ(ch->HandleNetMonitorFeedback(fb), 10u);

    // The same record arriving as the peer's APP data reaches the handler;
    // garbage and unknown PDUs are dropped without harm.
    QxsNetFeedbackMsg msg(fb);
    ComMessageBlock block(msg.GetLength());
    ASSERT_EQ(msg.Encode(block), 0);
    ch->OnAppDataReceived(3, 0x6D6E6662, static_cast<uint16_t>(block.GetReadableLength()),
                          block.GetReadPtr());
    const uint8_t junk[] = {8, 1, 2};
    ch->OnAppDataReceived(3, 0x6D6E6662, sizeof(junk), junk);
    const uint8_t unknown[] = {99, 0, 0, 0};
    ch->OnAppDataReceived(1, 0x6D796170, sizeof(unknown), unknown);
    const uint8_t rarq[] = {0, 0, 0, 200};
    ch->OnAppDataReceived(3, 0x52415251, sizeof(rarq), rarq);
}

TEST_F(EngineFixture, ReconstructKeepsWhatDidNotChange)
{
    CQxsVideoChannel* ch = Channel(VSP_CAMERA_VIDEO);
    const QxsAddressInfo local{kIp, 9, 0, 0};
    QxsAddressInfo remote{kIp, 9, 40000, 40001};
    EXPECT_EQ(ch->Reconstruct(m_stream, local, remote, {}, m_codecs, {}, m_rtcp, QXS_VIDEO_ORIENT_RECV),
              QXS_VENGINE_INVALID)
        << "never started";
    ASSERT_EQ(ch->Start(QXS_VIDEO_ORIENT_RECV), 0);
    auto* transport = ch->Transport();
    auto* decoder = ch->Decoder();
    QxsVideoStreamInfo other = m_stream;
    other.m_ulStreamId = 99;
    EXPECT_EQ(ch->Reconstruct(other, local, remote, {}, m_codecs, {}, m_rtcp, QXS_VIDEO_ORIENT_RECV),
              QXS_VENGINE_INVALID);
    EXPECT_EQ(ch->Decoder(), decoder) << "another stream changes nothing";

    // Only the codecs change: same transport, the decoder resumed.
    m_codecs.m_stRecvDefault.m_enCodecType = QXS_VIDEO_CODEC_H263;
    ASSERT_EQ(ch->Reconstruct(m_stream, local, remote, {}, m_codecs, {}, m_rtcp, QXS_VIDEO_ORIENT_RECV), 0);
    EXPECT_EQ(ch->Transport(), transport);
    EXPECT_EQ(ch->Decoder(), decoder);
    EXPECT_FALSE(ch->IsStopped());

    // Another remote port: a new transport, and what it sends reaches the new
    // port (a transport kept from before would still send to the old one).
    int nRtp = 0;
    int nRtcp = 0;
    const int hRtp = testSupport::bindLoopback(SOCK_DGRAM | SOCK_NONBLOCK, &nRtp);
    const int hRtcp = testSupport::bindLoopback(SOCK_DGRAM | SOCK_NONBLOCK, &nRtcp);
    ASSERT_GE(hRtp, 0);
    ASSERT_GE(hRtcp, 0);
    remote.m_usRtpPort = static_cast<unsigned short>(nRtp);
    remote.m_usRtcpPort = static_cast<unsigned short>(nRtcp);
    ASSERT_EQ(ch->Reconstruct(m_stream, local, remote, {}, m_codecs, {}, m_rtcp, QXS_VIDEO_ORIENT_RECV), 0);
    ASSERT_NE(ch->Transport(), nullptr);
    EXPECT_EQ(ch->RemoteAddr().m_usRtpPort, nRtp);
    EXPECT_NE(ch->Decoder(), nullptr);
    EXPECT_FALSE(ch->IsStopped());
    const unsigned char note[4] = {'p', 'i', 'n', 'g'};
    const uint32_t kName = 0x52435354; // "RCST"
    ASSERT_EQ(ch->Transport()->SendRtcpApp(1, kName, note, sizeof(note)), 0);
    // An RTCP compound on the new port that carries our APP packet.
    const auto carriesApp = [&] {
        unsigned char buf[1500];
        for (;;)
        {
            const ssize_t n = recv(hRtcp, buf, sizeof(buf), 0);
            if (n <= 0)
                return false;
            for (size_t at = 0; at + 12 <= static_cast<size_t>(n);)
            {
                const size_t len = (static_cast<size_t>(buf[at + 2]) << 8 | buf[at + 3]) * 4 + 4;
                const uint32_t name = static_cast<uint32_t>(buf[at + 8]) << 24 | buf[at + 9] << 16 |
                                      buf[at + 10] << 8 | buf[at + 11];
                if (buf[at + 1] == 204 && name == kName)
                    return true;
                at += len;
            }
        }
    };
    EXPECT_TRUE(WAIT_UNTIL(carriesApp()));
    close(hRtp);
    close(hRtcp);
}

TEST_F(EngineFixture, ARecordingKeepsTheEncoderManager)
{
    Channel(VSP_CAMERA_VIDEO, false);
    ASSERT_NE(m_impl->GetEncodeCreater(), nullptr);
    QxsVideoRecordInfo info;
    m_engine->StartRecord(nullptr, info);
    m_engine->DestroyChannel(m_channels[0]);
    EXPECT_NE(m_impl->GetEncodeCreater(), nullptr) << "the recording still needs it";
    m_engine->StopRecord();
    EXPECT_EQ(m_impl->GetEncodeCreater(), nullptr);
    EXPECT_EQ(m_impl->GetReferCount(), 1);
}
