// The media call manager and its calls over the recording engine double: the
// engine calls of a stream's life, holds with the replay of stored options,
// the holds of every call, the global bandwidth, the recording, and the stream
// commands' checks of their records.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_double.h"

namespace
{
using Lines = std::vector<std::string>;

class MediaCallTest : public ::testing::Test, public ManagerFixture
{
protected:
    // A call with a started stream of the type; the trace is emptied.
    MediaCall* StartedCall(int id, tagVIDEO_STREAM_TYPE type = VST_CAMERA)
    {
        MediaCall* call = manager->FindCall(id);
        if (call == nullptr)
            call = manager->CreateCall(id);
        EXPECT_TRUE(call->CreateStream(type, TestStreamParams()));
        EXPECT_TRUE(call->StartStream(type, VSO_BOTH));
        trace.Take();
        return call;
    }
};

TEST_F(MediaCallTest, AStreamsLifeIsThisSequenceOfEngineCalls)
{
    MediaCall* call = manager->CreateCall(7);
    ASSERT_NE(nullptr, call);
    ASSERT_TRUE(call->CreateStream(VST_SCREEN, TestStreamParams(2)));
    EXPECT_EQ((Lines{"CreateEngine", "SetGlobalIncomingBandWidth 0", "SetGlobalOutgoingBandWidth 0",
                     "CreateChannel 1", "ch1.Init"}),
              trace.Take());
    FakeChannel* ch = Channel(call, VST_SCREEN);
    EXPECT_EQ(7u, ch->stream.m_ulStreamId);
    EXPECT_EQ(VSP_CONTENT_VIDEO, ch->stream.m_enSessType);
    EXPECT_EQ(8u, ch->stream.m_ulFeatures & 8u);
    EXPECT_EQ("127.0.0.1", ch->local);
    EXPECT_EQ("127.0.0.2", ch->remote);
    EXPECT_EQ(6004, ch->remotePort);
    ASSERT_EQ(2u, ch->send.size());
    EXPECT_EQ(97, ch->send[1].m_ucPayloadType);
    EXPECT_EQ(1ull, ch->rtcp.m_ulRtcpCapset);

    EXPECT_TRUE(call->StartStream(VST_SCREEN, VSO_RECV));
    EXPECT_FALSE(call->share_sender());
    EXPECT_TRUE(call->StopStream(VST_SCREEN));
    EXPECT_TRUE(call->StartStream(VST_SCREEN, VSO_SEND));
    EXPECT_TRUE(call->share_sender());
    EXPECT_TRUE(call->CallStarted(VST_SCREEN));
    EXPECT_EQ(0, call->ReconstructStream(VST_SCREEN, TestStreamParams(), VSO_BOTH));
    EXPECT_TRUE(call->StopStream(VST_SCREEN));
    EXPECT_FALSE(call->share_sender());
    EXPECT_EQ((Lines{"ch1.Start 2", "ch1.Stop 3", "ch1.Start 1", "ch1.Reconstruct 3", "ch1.Stop 3"}), trace.Take());

    EXPECT_TRUE(call->DestoryStream(VST_SCREEN));
    EXPECT_TRUE(call->Stopped());
    manager->RemoveCall(7);
    EXPECT_EQ((Lines{"ch1.Stop 3", "DestroyChannel ch1", "DestroyEngine"}), trace.Take());
    EXPECT_EQ(nullptr, manager->engine());
}

TEST_F(MediaCallTest, StreamRefusalsLeaveTheEngineAlone)
{
    MediaCall* call = manager->CreateCall(1);
    EXPECT_EQ(nullptr, manager->CreateCall(1));
    EXPECT_EQ(call, manager->FindCall(1));
    EXPECT_FALSE(call->CreateStream(static_cast<tagVIDEO_STREAM_TYPE>(2), TestStreamParams()));
    EXPECT_EQ(nullptr, call->GetChannalsInfo(static_cast<tagVIDEO_STREAM_TYPE>(2)));
    EXPECT_FALSE(call->DestoryStream(static_cast<tagVIDEO_STREAM_TYPE>(2)));
    EXPECT_FALSE(call->StartStream(VST_CAMERA, VSO_BOTH));
    EXPECT_FALSE(call->StopStream(VST_CAMERA));
    EXPECT_EQ(-1, call->ReconstructStream(VST_CAMERA, TestStreamParams(), VSO_BOTH));
    EXPECT_TRUE(trace.Take().empty());

    // 33 codecs do not fit the record: the channel is given back unused.
    EXPECT_FALSE(call->CreateStream(VST_CAMERA, TestStreamParams(33)));
    EXPECT_EQ((Lines{"CreateEngine", "SetGlobalIncomingBandWidth 0", "SetGlobalOutgoingBandWidth 0",
                     "CreateChannel 0", "DestroyChannel ch1"}),
              trace.Take());
    ASSERT_NE(nullptr, call->GetChannalsInfo(VST_CAMERA));
    EXPECT_TRUE(call->Stopped());
    // An address length beyond any address, or a null address with a length.
    tagVideoStreamParams longAddress = TestStreamParams();
    longAddress.m_stTransport.m_ulRemoteAddrLen = 4096;
    EXPECT_FALSE(call->CreateStream(VST_CAMERA, longAddress));
    tagVideoStreamParams nullAddress = TestStreamParams();
    nullAddress.m_stTransport.m_pLocalAddr = nullptr;
    EXPECT_FALSE(call->CreateStream(VST_CAMERA, nullAddress));
    EXPECT_EQ((Lines{"CreateChannel 0", "DestroyChannel ch2", "CreateChannel 0", "DestroyChannel ch3"}), trace.Take());

    EXPECT_TRUE(call->CreateStream(VST_CAMERA, TestStreamParams(32)));
    EXPECT_EQ(32u, Channel(call, VST_CAMERA)->send.size());
    EXPECT_FALSE(call->CreateStream(VST_CAMERA, TestStreamParams()));

    // The engine refusing Init: the channel goes back and the stream does not exist.
    trace.results["ch5.Init"] = 10005;
    EXPECT_FALSE(call->CreateStream(VST_SCREEN, TestStreamParams()));
    EXPECT_EQ(nullptr, call->get_share_channel());
    trace.Take();

    // A stop the channel refuses is reported.
    trace.results["ch4.Stop"] = 10000;
    EXPECT_FALSE(call->StopStream(VST_CAMERA));
    trace.results.clear();
    manager->RemoveCall(99); // not listed: only an assertion line
    EXPECT_EQ(call, manager->FindCall(1));
}

TEST_F(MediaCallTest, UnholdReplaysTheLastStoredOptionsOnce)
{
    MediaCall* call = StartedCall(3);
    unsigned long long rate = 500000, rate2 = 700000, source = 2;
    EXPECT_EQ(0, call->FlowControl(VST_CAMERA, &rate, 8));
    EXPECT_EQ(0, call->UpdateEncoderSource(VST_CAMERA, &source, 8));
    EXPECT_EQ(0, call->FlowControl(VST_CAMERA, &rate2, 8));
    // A flow control the engine refuses is not stored.
    trace.results["ch1.SetParam 10006 len=4"] = 10005;
    unsigned int shortRate = 9;
    EXPECT_EQ(10005, call->FlowControl(VST_CAMERA, &shortRate, 4));
    EXPECT_EQ(2u, call->GetChannalsInfo(VST_CAMERA)->options.size());
    trace.Take();

    EXPECT_EQ(-1, call->Unhold(VST_CAMERA)); // started, not held
    EXPECT_EQ(0, call->ActiveHold(VST_CAMERA));
    EXPECT_EQ(-1, call->PassiveHold(VST_CAMERA)); // held already
    EXPECT_EQ(0, call->Unhold(VST_CAMERA));
    // Replayed in the order first stored, with the last value of each.
    EXPECT_EQ((Lines{"ch1.SetParam 10008=1", "ch1.SetParam 10008=0", "ch1.SetParam 10006=700000",
                     "ch1.SetParam 10005=2"}),
              trace.Take());
    EXPECT_TRUE(call->CallStarted(VST_CAMERA));

    EXPECT_EQ(0, call->PassiveHold(VST_CAMERA));
    EXPECT_EQ(0, call->Unhold(VST_CAMERA));
    EXPECT_EQ((Lines{"ch1.SetParam 10007=1", "ch1.SetParam 10007=0"}), trace.Take());
}

TEST_F(MediaCallTest, AReleaseTheEngineRefusesIsReportedAndTheStreamStaysHeld)
{
    MediaCall* call = StartedCall(4);
    unsigned long long rate = 300000;
    ASSERT_EQ(0, call->FlowControl(VST_CAMERA, &rate, 8));
    ASSERT_EQ(0, call->ActiveHold(VST_CAMERA));
    trace.results["ch1.SetParam 10008=0"] = 10005;
    EXPECT_EQ(10005, call->Unhold(VST_CAMERA));
    EXPECT_EQ(MediaCall::kActiveHeld, call->GetChannalsInfo(VST_CAMERA)->status);
    trace.results.clear();
    trace.Take();
    // The release that works still replays what was stored.
    EXPECT_EQ(0, call->Unhold(VST_CAMERA));
    EXPECT_EQ((Lines{"ch1.SetParam 10008=0", "ch1.SetParam 10006=300000"}), trace.Take());

    // A hold the engine refuses leaves the stream started.
    trace.results["ch1.SetParam 10007=1"] = 10006;
    EXPECT_EQ(10006, call->PassiveHold(VST_CAMERA));
    EXPECT_TRUE(call->CallStarted(VST_CAMERA));
}

TEST_F(MediaCallTest, HoldAllTriesEveryCallInIdOrder)
{
    StartedCall(1);
    manager->CreateCall(2); // no stream
    StartedCall(3);
    trace.Take();
    EXPECT_EQ(-1, manager->ActiveHoldAll(VST_CAMERA));
    EXPECT_EQ((Lines{"ch1.SetParam 10009=0", "ch2.SetParam 10009=0", "ch1.SetParam 10008=1",
                     "ch2.SetParam 10008=1"}),
              trace.Take());
    EXPECT_EQ(-1, manager->ActiveUnHoldAll(VST_CAMERA));
    EXPECT_EQ((Lines{"ch1.SetParam 10008=0", "ch2.SetParam 10008=0"}), trace.Take());

    MediaCallManager empty(FakeEngineFactory());
    EXPECT_EQ(-1, empty.ActiveHoldAll(VST_CAMERA));
}

TEST_F(MediaCallTest, ABandwidthGivenAtAnyTimeReachesEveryLaterEngine)
{
    EXPECT_EQ(0, manager->SetIncomingBandwidth(1000));
    MediaCall* call = StartedCall(1);
    (void)call;
    EXPECT_EQ(0, manager->SetOutgoingBandwidth(2000));
    EXPECT_EQ((Lines{"SetGlobalOutgoingBandWidth 2000"}), trace.Take());
    manager->RemoveCall(1);
    EXPECT_EQ(nullptr, manager->engine());
    trace.Take();
    // The engine made after the first one was released has both values.
    ASSERT_TRUE(manager->CreateCall(2)->CreateStream(VST_CAMERA, TestStreamParams()));
    const Lines lines = trace.Take();
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ((Lines{"CreateEngine", "SetGlobalIncomingBandWidth 1000", "SetGlobalOutgoingBandWidth 2000"}),
              Lines(lines.begin(), lines.begin() + 3));
    trace.results["SetGlobalIncomingBandWidth"] = 10005;
    StartedCall(5);
    EXPECT_EQ(10005, manager->SetIncomingBandwidth(5));
}

TEST_F(MediaCallTest, ARecordingKeepsTheEngineUntilItStops)
{
    StartedCall(1);
    tagVideoRecordParam rec;
    rec.m_ulCodec = VCT_VP8;
    rec.m_ulSize = 1280u << 16 | 720u;
    rec.m_ulFrameRate = 25;
    EXPECT_EQ(-1, manager->StopRecord());
    ASSERT_EQ(0, manager->StartRecord([](const unsigned char*, unsigned long, int, void*) {}, &rec));
    EXPECT_EQ(QXS_VIDEO_CODEC_VP8, Engine()->record.m_enCodecType);
    EXPECT_EQ(720u, Engine()->record.m_stVideoSize.m_ulHeight);
    EXPECT_EQ(-1, manager->StartRecord([](const unsigned char*, unsigned long, int, void*) {}, &rec));
    manager->RemoveCall(1);
    EXPECT_NE(nullptr, manager->engine());
    trace.Take();
    EXPECT_EQ(0, manager->StopRecord());
    EXPECT_EQ((Lines{"StopRecord", "DestroyEngine"}), trace.Take());

    // A refused start leaves no sink; the engine it made stays.
    trace.results["StartRecord"] = 10008;
    EXPECT_EQ(-1, manager->StartRecord([](const unsigned char*, unsigned long, int, void*) {}, &rec));
    EXPECT_NE(nullptr, manager->engine());
    EXPECT_EQ(-1, manager->StopRecord());
}

TEST_F(MediaCallTest, CodecUpdatesAndStatisticsAsTheEngineSeesThem)
{
    MediaCall* call = StartedCall(1);
    tagVideoCodecParamUpdate none;
    EXPECT_EQ(0, call->UpdateCodecParams(VST_CAMERA, none));
    EXPECT_EQ(0ull, Channel(call, VST_CAMERA)->updater.m_ulUpdateMask);
    tagVideoCodecParamUpdate all{800000, 15, 1280u << 16 | 720u};
    EXPECT_EQ(0, call->UpdateCodecParams(VST_CAMERA, all));
    const QxsVideoCodecParasUpdater& u = Channel(call, VST_CAMERA)->updater;
    EXPECT_EQ(7ull, u.m_ulUpdateMask);
    EXPECT_EQ(FR_15, u.m_enFrameRate);
    EXPECT_EQ(1280ull, u.m_stVideoSize.m_ulWidth);
    EXPECT_EQ(800000ull, u.m_ulTargetBitRate);
    trace.Take();

    tagVideoStreamStats stats;
    stats.m_ulRtt = 77;
    EXPECT_TRUE(call->GetStreamStatis(VST_CAMERA, 2, stats));
    EXPECT_EQ((Lines{"ch1.GetParam 20001 len=32", "ch1.GetParam 20003 len=40"}), trace.Take());
    EXPECT_FALSE(call->GetStreamStatis(VST_CAMERA, 3, stats));
    EXPECT_TRUE(trace.Take().empty());
    EXPECT_EQ(0u, stats.m_ulRtt); // filled from the empty records
    EXPECT_EQ(static_cast<uint32_t>(VCT_H264), stats.m_ulCodec);
    trace.results["ch1.GetParam 20002 len=40"] = 10006;
    EXPECT_FALSE(call->GetStreamStatis(VST_CAMERA, 1, stats));
}

// The stream commands through the exported function over a handle of this
// manager: every record is checked for length and presence before it is read.
TEST_F(MediaCallTest, StreamCommandsCheckTheirRecordsFirst)
{
    StartedCall(1);
    VieVideoHandle handle;
    handle._vie_handle = manager;
    tagVideoStreamStats stats;
    tagVideoDisplayParam layout;
    tagRenderCoordinate coordinate;
    tagVideoCodecParamUpdate update;
    unsigned long long eight = 0;
    struct Row
    {
        const char* what;
        uint32_t command;
        void* data;
        unsigned int length;
        int expect;
    };
    const Row rows[] = {
        {"send stats, short", VSC_GET_SEND_STATIS, &stats, 32, -1},
        {"send stats, no record", VSC_GET_SEND_STATIS, nullptr, 36, -1},
        {"send stats", VSC_GET_SEND_STATIS, &stats, 36, 0},
        {"layout, short", VSC_SET_DISPLAY_LAYOUT, &layout, 4, -1},
        {"layout, no record", VSC_SET_DISPLAY_LAYOUT, nullptr, sizeof layout, -1},
        {"layout", VSC_SET_DISPLAY_LAYOUT, &layout, sizeof layout, 0},
        {"codec update, long", VSC_UPDATE_CODEC_PARAMS, &update, 16, -1},
        {"encoder source, short", VSC_UPDATE_ENCODER_SOURCE, &eight, 4, -1},
        {"flow control, no record", VSC_FLOW_CONTROL, nullptr, 8, -1},
        {"render move, short", VSC_UPDATE_RENDER_COORDINATE, &coordinate, 8, -1},
        {"render move, no record", VSC_UPDATE_RENDER_COORDINATE, nullptr, sizeof coordinate, -1},
        {"render move without render", VSC_UPDATE_RENDER_COORDINATE, &coordinate, sizeof coordinate, -1},
        {"capture, short", VSC_START_CAPTURE, &stats, 36, -1},
        {"rotation, short", VSC_SET_CAMERA_ORIENTATION, &eight, 4, -1},
        {"render, no record", VSC_START_RENDER, nullptr, 32, -1},
        {"bind mixer, short", VSC_BIND_MIX_SOURCE, &eight, 4, -1},
        {"unbind mixer with data", VSC_UNBIND_MIX_SOURCE, &eight, 8, -1},
        {"unbind mixer", VSC_UNBIND_MIX_SOURCE, nullptr, 0, 0},
        {"key frame", VSC_REQUEST_KEY_FRAME, nullptr, 0, 0},
        {"not a command 20010", 20010, nullptr, 0, -1},
        {"not a command 30008", 30008, nullptr, 0, -1},
        {"not a command 10002", 10002, nullptr, 0, -1},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        trace.Take();
        EXPECT_EQ(r.expect, VieStreamCommand(&handle, 1, VST_CAMERA, static_cast<tagVIDEO_STREAM_CMD>(r.command),
                                             r.data, r.length));
        if (r.expect != 0)
        {
            EXPECT_TRUE(trace.Take().empty());
        }
    }
    // The layout reached the channel as the engine's record.
    EXPECT_EQ(-1, VieStreamCommand(&handle, 2, VST_CAMERA, VSC_REQUEST_KEY_FRAME, nullptr, 0)); // no call 2
    EXPECT_EQ(-1, VieStreamCommand(&handle, 1, VST_SCREEN, VSC_SET_DISPLAY_LAYOUT, &layout, sizeof layout));
    // Hold of every call needs no call of that id.
    EXPECT_EQ(0, VieStreamCommand(&handle, 42, VST_CAMERA, VSC_ACTIVE_HOLD_ALL, nullptr, 0));
    EXPECT_EQ(0, VieStreamCommand(&handle, 42, VST_CAMERA, VSC_ACTIVE_UNHOLD_ALL, nullptr, 0));

    // Stop reports a stream that is missing or that the engine would not stop.
    EXPECT_EQ(-1, VieStopStream(&handle, 1, VST_SCREEN));
    trace.results["ch1.Stop"] = 10000;
    EXPECT_EQ(-1, VieStopStream(&handle, 1, VST_CAMERA));
    trace.results.clear();
    EXPECT_EQ(0, VieStopStream(&handle, 1, VST_CAMERA));
    EXPECT_EQ(-1, VieStopStream(&handle, 9, VST_CAMERA));
}

// The handle functions over a manager of the double: a call lives from its
// first stream to the destruction of its last, and stopping the handle ends
// everything in call id order.
TEST_F(MediaCallTest, HandleFunctionsManageCallsAndTheEngine)
{
    VieVideoHandle handle;
    handle._vie_handle = manager;
    const tagVideoStreamParams params = TestStreamParams();
    tagVideoStreamParams tooMany = TestStreamParams(33);
    EXPECT_EQ(-1, VieCreateStream(&handle, 4, VST_CAMERA, &tooMany));
    EXPECT_NE(nullptr, manager->FindCall(4)); // the empty call stays
    EXPECT_EQ(0, VieCreateStream(&handle, 4, VST_CAMERA, &params));
    EXPECT_EQ(0, VieCreateStream(&handle, 2, VST_CAMERA, &params));
    EXPECT_EQ(0, VieCreateStream(&handle, 2, VST_SCREEN, &params));
    EXPECT_EQ(-1, VieCreateStream(&handle, 2, VST_SCREEN, &params));
    EXPECT_EQ(-1, VieCreateStream(&handle, 2, VST_SCREEN, nullptr));
    EXPECT_EQ(0, VieStartStream(&handle, 2, VST_SCREEN, VSO_BOTH));
    EXPECT_EQ(-1, VieReconstructStream(&handle, 3, VST_SCREEN, &params, VSO_BOTH));
    EXPECT_EQ(0, VieDestroyStream(&handle, 2, VST_SCREEN));
    EXPECT_NE(nullptr, manager->FindCall(2));
    EXPECT_EQ(0, VieSetIncomingBandwidth(&handle, 64000));
    trace.Take();

    // Stopping the handle stops and destroys every stream, lowest call id first.
    ASSERT_EQ(0, VieStopVideo(&handle));
    manager = nullptr;
    EXPECT_EQ(nullptr, handle._vie_handle);
    EXPECT_EQ((Lines{"ch3.Stop 3", "ch3.Stop 3", "DestroyChannel ch3", "ch2.Stop 3", "ch2.Stop 3",
                     "DestroyChannel ch2", "DestroyEngine"}),
              trace.Take());
    EXPECT_EQ(-1, VieStopVideo(&handle));
    EXPECT_EQ(-1, VieCreateStream(nullptr, 1, VST_CAMERA, &params));
}
} // namespace
