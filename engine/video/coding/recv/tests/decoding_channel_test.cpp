// The decoding channel with its real frame buffer, decoder, decode thread and
// receive-side estimator: pictures equal ffmpeg's decode, losses become NACKs
// of the negotiated kind, failures become key-frame requests, and its life
// cycle (suspend, resume, destruction without DeInit) leaves nothing running.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "IQxsDecodersStatusQuery.h"
#include "IQxsRateEvaluateGroup.h"
#include "QxsAppMsg.h"
#include "QxsDecodingEx.h"
#include "QxsEventReport.h"
#include "QxsNetAdpterPolicy.h"
#include "com_message_block.h"
#include "decode_test_support.h"
#include "engine_hoster_double.h"
#include "frame_buffer_harness.h"
#include "os_clock.h"
#include "sent_frames.h"
#include "wait_until.h"

using namespace decode_test;

namespace
{
// What the engine's channel would send to the peer.
class Feedback : public QxsDecodedCallback
{
public:
    struct App
    {
        unsigned char subtype;
        unsigned long name;
        std::vector<unsigned char> bytes;
    };
    void RequestKeyFrame() override { ++keyRequests; }
    void SendRtcpAppData(unsigned char subtype, unsigned long name, const ComMessageBlock& data) override
    {
        std::lock_guard<std::mutex> g(lock);
        apps.push_back({subtype, name, {data.GetReadPtr(), data.GetReadPtr() + data.GetReadableLength()}});
    }
    void SendNackFb(const unsigned short* seqs, int count) override
    {
        std::function<void(unsigned short)> answer;
        {
            std::lock_guard<std::mutex> g(lock);
            nacks.insert(nacks.end(), seqs, seqs + count);
            answer = answerNack;
        }
        // A peer with a send history answers at once, on the asking thread.
        if (answer)
            for (int i = 0; i < count; ++i)
                answer(seqs[i]);
    }
    std::vector<App> Apps()
    {
        std::lock_guard<std::mutex> g(lock);
        return apps;
    }
    std::vector<unsigned short> Nacks()
    {
        std::lock_guard<std::mutex> g(lock);
        return nacks;
    }

    std::atomic<int> keyRequests{0};
    std::mutex lock;
    std::vector<App> apps;
    std::vector<unsigned short> nacks;
    std::function<void(unsigned short)> answerNack;
};

// Engine events seen through the process-wide reporter.
struct SeenEvent
{
    int event, kind, stream;
    std::vector<unsigned char> data;
};
std::mutex g_eventLock;
std::vector<SeenEvent> g_events;
void OnEvent(int event, int kind, int stream, int length, const void* data)
{
    std::lock_guard<std::mutex> g(g_eventLock);
    const auto* p = static_cast<const unsigned char*>(data);
    g_events.push_back({event, kind, stream, std::vector<unsigned char>(p, p + length)});
}
std::vector<SeenEvent> EventsOf(int event)
{
    std::lock_guard<std::mutex> g(g_eventLock);
    std::vector<SeenEvent> out;
    for (const auto& e : g_events)
        if (e.event == event)
            out.push_back(e);
    return out;
}

class DecodingChannel : public ::testing::Test
{
protected:
    void SetUp() override
    {
        {
            std::lock_guard<std::mutex> g(g_eventLock);
            g_events.clear();
        }
        QxsEventReportImpl::GetInstance().SetCallBackPointer(&OnEvent);
        m_stream.m_ulStreamId = 0x100000007ull;
        m_codec.m_enCodecType = QXS_VIDEO_CODEC_H264;
        m_codec.m_ucPayloadType = recv_test::kMediaPt;
        m_rtcp.m_ulRtcpCapset = 4;
        m_channel = static_cast<QxsVideoDecodingEx*>(IQxsDecodingInterface::CreateInstace(&m_hoster));
        ASSERT_NE(m_channel, nullptr);
    }
    void TearDown() override
    {
        if (m_channel != nullptr)
        {
            m_channel->DeInit();
            m_channel->Destroy();
        }
        QxsEventReportImpl::GetInstance().SetCallBackPointer(nullptr);
        EXPECT_EQ(m_hoster.GetReferCount(), 0) << "the channel gives its engine reference back";
    }
    int Init() { return m_channel->Init(&m_feedback, m_stream, m_codec, m_priv, m_rtcp); }

    // Feeds the packets of each unit, numbered from `first`; `drop` lists
    // media packets (unit * 1000 + packet of the unit) that never arrive;
    // they are kept in m_dropped by sequence number.
    // Returns the sequence number of each unit's first packet.
    std::vector<unsigned short> Feed(const std::vector<Bytes>& units, unsigned short first,
                                     const std::set<size_t>& drop = {}, int fecStatus = 0)
    {
        std::vector<unsigned short> starts;
        unsigned short seq = first;
        unsigned int ts = 90000;
        for (size_t unit = 0; unit < units.size(); ++unit)
        {
            const auto sent = recv_test::SendFrame(units[unit], seq, ts, fecStatus);
            starts.push_back(seq);
            for (size_t i = 0; i < sent.media.size(); ++i)
            {
                if (drop.count(unit * 1000 + i) == 0)
                    Push(sent.media[i]);
                else
                {
                    // Under the feedback's lock: a NACK may be answered meanwhile.
                    std::lock_guard<std::mutex> g(m_feedback.lock);
                    m_dropped[static_cast<unsigned short>(seq + i)] = sent.media[i];
                }
            }
            // The packetizer may make FEC packets; they reach the channel
            // only when the stream negotiated FEC.
            if (m_codec.m_ucFecPayloadType != 0)
                for (const auto& p : sent.fec)
                    Push(p);
            seq = static_cast<unsigned short>(seq + sent.media.size());
            ts += 3600;
        }
        return starts;
    }
    void Push(const Bytes& p)
    {
        ComMessageBlock block(p.data(), p.size());
        const auto header = recv_test::HeaderFor(p, webrtc::kRTPVideoH264, recv_test::kFecPt);
        EXPECT_EQ(m_channel->IncomingPacket(block, header, webrtc::TickTime::MillisecondTimestamp()), 0);
    }

    std::vector<Bytes> H264Units(const std::string& name, int w, int h, int frames, int gop,
                                 const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> args{"-c:v", "libx264", "-profile:v", "high", "-g", std::to_string(gop), "-bf", "0",
                                      "-threads", "1", "-x264-params", "aud=1", "-f", "h264"};
        args.insert(args.begin(), extra.begin(), extra.end());
        EXPECT_TRUE(Encode(m_dir, name, w, h, frames, args));
        auto units = SplitAtAud(peer_tools::ReadBytes(m_dir / name));
        for (auto& u : units)
            u.erase(u.begin(), u.begin() + 6);
        return units;
    }

    peer_tools::TempDir m_dir;
    TestHoster m_hoster;
    Feedback m_feedback;
    PictureSink m_sink;
    QxsVideoStreamInfo m_stream;
    QxsVideoCodecInfo m_codec;
    QxsVideoPrivParamsInfo m_priv;
    QxsVideoRtcpParamsInfo m_rtcp;
    QxsVideoDecodingEx* m_channel = nullptr;
    std::map<unsigned short, Bytes> m_dropped; // under m_feedback.lock
};
} // namespace

TEST_F(DecodingChannel, PicturesEqualFfmpegsDecodeAndTheSizeIsReportedOnce)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const auto units = H264Units("a.h264", 320, 240, 12, 6);
    ASSERT_EQ(units.size(), 12u);
    const auto want = ReferenceHashes(m_dir, "a.h264");
    ASSERT_EQ(Init(), 0);
    m_channel->ConnectToDelivery(&m_sink);
    Feed(units, 65530); // across the sequence wrap
    ASSERT_TRUE(WAIT_UNTIL(m_sink.Count() >= want.size()));
    {
        std::lock_guard<std::mutex> g(m_sink.lock);
        EXPECT_EQ(m_sink.hashes, want);
    }
    const auto sizes = EventsOf(QXS_ENGINE_EVENT_RECV_SIZE_CHANGED);
    ASSERT_EQ(sizes.size(), 1u);
    EXPECT_EQ(sizes[0].kind, QXS_EVENT_STREAM_CAMERA);
    EXPECT_EQ(sizes[0].stream, 7) << "the stream id's low 32 bits";
    QxsVideoSizeChangeInfo change;
    ASSERT_EQ(sizes[0].data.size(), sizeof(change));
    std::memcpy(&change, sizes[0].data.data(), sizeof(change));
    EXPECT_EQ(change.m_usNewWidth, 320);
    EXPECT_EQ(change.m_usNewHeight, 240);

    QxsStreamStatisInfo stats;
    m_channel->GetDecStreamStatis(stats);
    EXPECT_EQ(stats.m_stVideoSize, QXS_VIDEO_SIZE_TYPE(320, 240));
    EXPECT_EQ(stats.m_enCodecType, QXS_VIDEO_CODEC_H264);
    EXPECT_EQ(stats.m_enProfile, 3u) << "high profile";
    EXPECT_EQ(m_feedback.keyRequests, 0);
}

TEST_F(DecodingChannel, LostPacketsAreAskedForInTheNegotiatedForm)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    // Big pictures, so that the second unit spans several packets; its
    // second packet never arrives.
    const auto units = H264Units("n.h264", 640, 360, 3, 10, {"-qp", "4"});
    const struct
    {
        const char* name;
        unsigned long long capset;
        bool rarq;
    } cases[] = {{"generic NACK", 4, false}, {"both offered: RARQ only", 6, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_channel->DeInit();
        m_feedback.nacks.clear();
        m_feedback.apps.clear();
        m_rtcp.m_ulRtcpCapset = c.capset;
        ASSERT_EQ(Init(), 0);
        const auto starts = Feed(units, 100, {1001});
        const unsigned short lost = static_cast<unsigned short>(starts[1] + 1);
        if (c.rarq)
        {
            ASSERT_TRUE(WAIT_UNTIL(!m_feedback.Apps().empty()));
            const auto app = m_feedback.Apps().front();
            EXPECT_EQ(app.subtype, 3);
            EXPECT_EQ(app.name, QxsVideoDecodingEx::kNameRarq);
            ComMessageBlock block(app.bytes.data(), app.bytes.size());
            QxsNSDNackSequsMsg msg;
            ASSERT_EQ(msg.Decode(block), 0);
            ASSERT_GE(msg.GetCount(), 1u);
            EXPECT_EQ(msg.GetLostSequs()[0], lost);
            EXPECT_TRUE(m_feedback.Nacks().empty());
        }
        else
        {
            ASSERT_TRUE(WAIT_UNTIL(!m_feedback.Nacks().empty()));
            EXPECT_EQ(m_feedback.Nacks().front(), lost);
            EXPECT_TRUE(m_feedback.Apps().empty());
        }
    }
}

// A peer that repairs by NACK alone: a P frame sent in one packet is lost
// whole. Its number is asked for; when the retransmission fills the gap every
// picture comes out as ffmpeg decodes it and no key frame is asked for; when
// none comes, a key frame is asked for once the repair is given up.
TEST_F(DecodingChannel, AFrameLostWholeIsAskedForByNackBeforeAKeyFrame)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const auto units = H264Units("w.h264", 176, 144, 8, 30);
    ASSERT_EQ(units.size(), 8u);
    const auto want = ReferenceHashes(m_dir, "w.h264");
    m_rtcp.m_ulRtcpCapset = 4; // generic NACK, as the peer offered
    for (const bool answered : {true, false})
    {
        SCOPED_TRACE(answered ? "retransmitted" : "never retransmitted");
        m_channel->DeInit();
        {
            std::lock_guard<std::mutex> g(m_feedback.lock);
            m_feedback.nacks.clear();
            m_dropped.clear();
            m_feedback.answerNack = [this, answered](unsigned short seq) {
                Bytes p;
                {
                    std::lock_guard<std::mutex> g(m_feedback.lock);
                    const auto it = m_dropped.find(seq);
                    if (!answered || it == m_dropped.end())
                        return;
                    p = it->second;
                }
                Push(p);
            };
        }
        m_feedback.keyRequests = 0;
        m_sink.hashes.clear();
        ASSERT_EQ(Init(), 0);
        m_channel->ConnectToDelivery(&m_sink);
        const auto starts = Feed(units, 65533, {3000}); // across the sequence wrap
        ASSERT_EQ(static_cast<unsigned short>(starts[4] - starts[3]), 1) << "the lost frame is one packet";
        if (answered)
        {
            ASSERT_TRUE(WAIT_UNTIL(m_sink.Count() >= want.size()));
            std::lock_guard<std::mutex> g(m_sink.lock);
            EXPECT_EQ(m_sink.hashes, want);
        }
        else
        {
            ASSERT_TRUE(WAIT_UNTIL(m_feedback.keyRequests >= 1));
        }
        const auto nacks = m_feedback.Nacks();
        ASSERT_FALSE(nacks.empty()) << "the gap is asked for";
        EXPECT_EQ(nacks.front(), starts[3]);
        if (answered)
        {
            EXPECT_EQ(m_feedback.keyRequests, 0) << "the gap was repaired, no key frame is needed";
        }
        m_channel->DisconnectToDelivery(&m_sink);
    }
}

TEST_F(DecodingChannel, KeyFrameRequestsGoToThePeerOrBecomeEvents)
{
    // A unit the decoder refuses: the failure asks for a key frame (at most
    // one per 400 ms, so exactly one here).
    const std::vector<Bytes> garbage = {recv_test::SyntheticAu(true, 3000)};
    ASSERT_EQ(Init(), 0);
    Feed(garbage, 10);
    ASSERT_TRUE(WAIT_UNTIL(m_feedback.keyRequests >= 1));
    EXPECT_TRUE(EventsOf(QXS_ENGINE_EVENT_KEY_FRAME_WANTED).empty());

    m_channel->DeInit();
    m_rtcp.m_enKeyRequestMethod = QxsVideoDecodingEx::kKeyRequestByEvent;
    m_stream.m_enSessType = VSP_CONTENT_VIDEO;
    const int before = m_feedback.keyRequests;
    ASSERT_EQ(Init(), 0);
    m_channel->KeyRequByPublic();
    EXPECT_EQ(m_feedback.keyRequests, before) << "method 4 never asks the peer";
    const auto events = EventsOf(QXS_ENGINE_EVENT_KEY_FRAME_WANTED);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, QXS_EVENT_STREAM_CONTENT);
    unsigned long long session = 0;
    ASSERT_EQ(events[0].data.size(), sizeof(session));
    std::memcpy(&session, events[0].data.data(), sizeof(session));
    EXPECT_EQ(session, 1u);
}

TEST_F(DecodingChannel, PrivateStatisticsModeSendsLossEventsAndNetworkFeedback)
{
    m_priv.m_ulCapset = 15;
    ASSERT_EQ(Init(), 0);
    // The periodic loss event comes from the decode thread within a second.
    ASSERT_TRUE(WAIT_UNTIL(!m_feedback.Apps().empty()));
    auto app = m_feedback.Apps().front();
    EXPECT_EQ(app.subtype, 1);
    EXPECT_EQ(app.name, QxsVideoDecodingEx::kNameMyap);
    ASSERT_FALSE(app.bytes.empty());
    EXPECT_EQ(app.bytes[0], 7) << "loss event PDU";
    EXPECT_EQ(app.bytes.size() % 4, 0u);

    QxsNetMonitorFeedback report;
    report._jitter = 12;
    report._recv_kbps = 900;
    report._report_time = 5000;
    report._by_mills = 4321;
    m_channel->OnNetMonitorFeedback(report);
    app = m_feedback.Apps().back();
    EXPECT_EQ(app.subtype, 3);
    EXPECT_EQ(app.name, QxsVideoDecodingEx::kNameMnfb);
    ComMessageBlock block(app.bytes.data(), app.bytes.size());
    QxsNetFeedbackMsg msg;
    ASSERT_EQ(msg.Decode(block), 0);
    EXPECT_EQ(msg.GetInfo()._jitter, 12);
    EXPECT_EQ(msg.GetInfo()._recv_kbps, 900);
    EXPECT_EQ(msg.GetInfo()._ping_request._send_mills, 5000u);
    EXPECT_EQ(msg.GetInfo()._ping_response._by_mills, 4321u);
}

TEST_F(DecodingChannel, ReceiveRateEventsOnlyWhenAsked)
{
    ASSERT_EQ(Init(), 0);
    m_channel->OnReceiveBitrateChanged(700000, 0);
    EXPECT_TRUE(EventsOf(QXS_ENGINE_EVENT_RECV_BITRATE_CHANGED).empty());
    m_channel->DeInit();
    m_rtcp.m_enFlowCtrlMode = 1;
    ASSERT_EQ(Init(), 0);
    m_channel->OnReceiveBitrateChanged(700000, 0);
    const auto events = EventsOf(QXS_ENGINE_EVENT_RECV_BITRATE_CHANGED);
    ASSERT_EQ(events.size(), 1u);
    QxsVideoFlowControlInfo info;
    ASSERT_EQ(events[0].data.size(), sizeof(info));
    std::memcpy(&info, events[0].data.data(), sizeof(info));
    EXPECT_EQ(info.m_ulBitRate, 700000u);
    EXPECT_EQ(info.m_ulStreamPattern, 0u);
}

TEST_F(DecodingChannel, LifeCycle)
{
    EXPECT_EQ(m_channel->Init(nullptr, m_stream, m_codec, m_priv, m_rtcp), -1) << "no callback";
    EXPECT_EQ(m_channel->Resume(&m_feedback, m_stream, m_codec, m_priv, m_rtcp), -1) << "not suspended";
    m_codec.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(0, 0);
    ASSERT_EQ(Init(), 0);
    IQxsDecoder* decoder = m_channel->Decoder();
    ASSERT_NE(decoder, nullptr);
    EXPECT_EQ(Init(), 0) << "a second Init changes nothing";
    EXPECT_EQ(m_channel->Decoder(), decoder);

    ASSERT_EQ(m_channel->Suspend(), 0);
    EXPECT_FALSE(m_channel->HasDecodeThread());
    const Bytes p = recv_test::SendFrame(recv_test::SyntheticAu(false, 100), 1, 1, 0).media.front();
    ComMessageBlock block(p.data(), p.size());
    EXPECT_EQ(m_channel->IncomingPacket(block, recv_test::HeaderFor(p, webrtc::kRTPVideoH264), 0), -1);

    m_codec.m_enCodecType = QXS_VIDEO_CODEC_H263;
    ASSERT_EQ(m_channel->Resume(&m_feedback, m_stream, m_codec, m_priv, m_rtcp), 0);
    EXPECT_EQ(m_channel->Decoder(), decoder) << "the kept decoder is switched, not remade";
    EXPECT_EQ(decoder->GetCodecType(), QXS_VIDEO_CODEC_H263);
    EXPECT_TRUE(m_channel->HasDecodeThread());

    // Destruction without DeInit stops the thread before anything goes.
    m_channel->Destroy();
    m_channel = nullptr;
}
