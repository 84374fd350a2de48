// Channel set-up: what it keeps of the records, what the peer's private
// capability changes, and which payloads its real transport accepts.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"
#include "QxsVideoEngineImpl.h"
#include "process_thread.h"
#include "rtp_transport.h"

namespace
{
const char kLoopback[] = "127.0.0.1";

QxsVideoCodecInfo Codec(QXS_VIDEO_CODEC_TYPE type, unsigned char pt, QXS_VIDEO_ENCODING_PROFILE profile = QXS_PROFILE_BASELINE,
                        QXS_VIDEO_ENC_PACKETIZED_MODE mode = QXS_PACKETIZED_SINGLE_NAL)
{
    QxsVideoCodecInfo c;
    c.m_enCodecType = type;
    c.m_ucPayloadType = pt;
    c.m_enProfile = profile;
    c.m_enPacketizedMode = mode;
    return c;
}

class ChannelInit : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_thread = webrtc::ProcessThread::CreateProcessThread();
        ASSERT_NE(m_thread, nullptr);
        ASSERT_EQ(IQxsVideoEngine::CreateEngine(m_engine, 0), 0);
        m_hoster = static_cast<CQxsVideoEngineImpl*>(m_engine);
        m_local = {kLoopback, 9, 0, 0};
        m_remote = {kLoopback, 9, 40000, 40001};
        m_codecs.m_stSendDefault = Codec(QXS_VIDEO_CODEC_H264, 96);
        m_codecs.m_stRecvDefault = Codec(QXS_VIDEO_CODEC_H264, 96);
    }
    void TearDown() override
    {
        IQxsVideoEngine::DestroyEngine(m_engine);
        webrtc::ProcessThread::DestroyProcessThread(m_thread);
    }

    int Init(CQxsVideoChannel& ch)
    {
        m_codecs.m_pstSendCodec = m_send.empty() ? nullptr : m_send.data();
        m_codecs.m_ulSendCodecNum = m_send.size();
        m_codecs.m_pstRecvCodec = m_recv.empty() ? nullptr : m_recv.data();
        m_codecs.m_ulRecvCodecNum = m_recv.size();
        return ch.Init(m_stream, m_local, m_remote, {}, m_codecs, m_srtp, m_rtcp);
    }

    static std::map<int, std::string> Payloads(const CQxsVideoChannel& ch)
    {
        std::map<int, std::string> out;
        auto* t = static_cast<rtptrans::RtpTransport*>(ch.Transport());
        if (t != nullptr)
            for (const auto& p : t->RegisteredPayloads())
                out[p.payload_type] = std::string(p.name) + "/" + std::to_string(p.codec);
        return out;
    }

    void WithPeerCapability(const char* text, unsigned char pt)
    {
        m_rtcp.m_ulRtcpCapset = (1ull << 31) | 2 | 1;
        m_rtcp.m_stPrivCaps.m_ucPayloadType = pt;
        std::strncpy(m_rtcp.m_stPrivCaps.m_arVideoCapacityParams, text,
                     sizeof(m_rtcp.m_stPrivCaps.m_arVideoCapacityParams) - 1);
    }

    webrtc::ProcessThread* m_thread = nullptr;
    IQxsVideoEngine* m_engine = nullptr;
    QxsEngineHoster* m_hoster = nullptr;
    QxsVideoStreamInfo m_stream;
    QxsAddressInfo m_local, m_remote;
    QxsCodecParamsWrapper m_codecs;
    std::vector<QxsVideoCodecInfo> m_send, m_recv;
    QxsStreamEncryptInfo m_srtp;
    QxsVideoRtcpParamsInfo m_rtcp;
};
} // namespace

TEST_F(ChannelInit, ReceivePayloadsRegisteredWithTheTransport)
{
    const std::string h263 = "H263/1", h264 = "H264/13";
    const struct
    {
        const char* name;
        QxsVideoCodecInfo recvDefault;
        std::vector<QxsVideoCodecInfo> send, recv;
        std::map<int, std::string> want;
    } cases[] = {
        {"H.263 default on a dynamic type also takes 34",
         Codec(QXS_VIDEO_CODEC_H263, 96),
         {},
         {},
         {{34, h263}, {96, h263}, {97, h264}, {98, h264}, {99, h264}}},
        {"H.263 default on 34",
         Codec(QXS_VIDEO_CODEC_H263, 34),
         {},
         {Codec(QXS_VIDEO_CODEC_H264, 105)},
         // 96: the send default, as the one send entry, is received too
         {{34, h263}, {96, h264}, {105, h264}, {97, h264}, {98, h264}, {99, h264}}},
        {"send entries with type 0 or already received are not added",
         Codec(QXS_VIDEO_CODEC_H264, 96),
         {Codec(QXS_VIDEO_CODEC_H264, 0), Codec(QXS_VIDEO_CODEC_H264, 100), Codec(QXS_VIDEO_CODEC_H264, 101)},
         {Codec(QXS_VIDEO_CODEC_H263P, 100), Codec(QXS_VIDEO_CODEC_VP8, 102)},
         {{96, h264}, {100, h263}, {101, h264}, {102, "VP8/11"}, {97, h264}, {98, h264}, {99, h264}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_codecs.m_stRecvDefault = c.recvDefault;
        m_send = c.send;
        m_recv = c.recv;
        CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
        ASSERT_EQ(Init(ch), 0);
        EXPECT_EQ(Payloads(ch), c.want);
    }
}

TEST_F(ChannelInit, PeerCapabilityEnablesFecPrivatePayloadAndGenericNack)
{
    WithPeerCapability("zr-capset=15;zr-ver=1;zr-ext=19", 117);
    m_rtcp.m_enFlowCtrlMode = 1;
    CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
    ASSERT_EQ(Init(ch), 0);
    EXPECT_EQ(ch.PrivParams().m_ulCapset, 15u);
    EXPECT_EQ(ch.PrivParams().m_ulPeerVersion, 1u);
    EXPECT_EQ(ch.RecvCodec().m_ucFecPayloadType, 117);
    EXPECT_EQ(ch.SendCodec().m_ucFecPayloadType, 117);
    EXPECT_EQ(ch.RtcpParams().m_ulRtcpCapset & 6, 4u) << "NACK goes out as generic RTCP NACK";
    EXPECT_EQ(ch.RtcpParams().m_enFlowCtrlMode, 0u);
    const auto p = Payloads(ch);
    EXPECT_EQ(p.at(117), "red/10");
    EXPECT_EQ(p.at(125), "private/0");
}

TEST_F(ChannelInit, WithoutCapabilityTextNoFecNoPrivatePayload)
{
    m_rtcp.m_ulRtcpCapset = 3;
    m_codecs.m_stRecvDefault.m_ucFecPayloadType = 117;
    m_codecs.m_stSendDefault.m_ucFecPayloadType = 117;
    CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
    ASSERT_EQ(Init(ch), 0);
    EXPECT_EQ(ch.RecvCodec().m_ucFecPayloadType, 0);
    EXPECT_EQ(ch.SendCodec().m_ucFecPayloadType, 0);
    EXPECT_EQ(ch.RtcpParams().m_ulRtcpCapset, 3u);
    const auto p = Payloads(ch);
    EXPECT_EQ(p.count(117), 0u);
    EXPECT_EQ(p.count(125), 0u);
}

TEST_F(ChannelInit, RefusalsAndRepeats)
{
    {
        SCOPED_TRACE("content record on a camera channel");
        m_stream.m_enSessType = VSP_CONTENT_VIDEO;
        CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
        EXPECT_EQ(Init(ch), QXS_VENGINE_BAD_PARAM);
        EXPECT_FALSE(ch.IsInited());
        EXPECT_EQ(ch.Transport(), nullptr);
        m_stream.m_enSessType = VSP_CAMERA_VIDEO;
    }
    const struct
    {
        const char* name;
        unsigned char sendPt, recvPt, sendEntryPt, recvEntryPt;
    } bad[] = {{"send default", 128, 96, 96, 96},
               {"receive default", 96, 200, 96, 96},
               {"send entry", 96, 96, 130, 96},
               {"receive entry", 96, 96, 96, 255}};
    for (const auto& b : bad)
    {
        SCOPED_TRACE(b.name);
        m_codecs.m_stSendDefault.m_ucPayloadType = b.sendPt;
        m_codecs.m_stRecvDefault.m_ucPayloadType = b.recvPt;
        m_send = {Codec(QXS_VIDEO_CODEC_H264, b.sendEntryPt)};
        m_recv = {Codec(QXS_VIDEO_CODEC_H264, b.recvEntryPt)};
        CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
        EXPECT_EQ(Init(ch), QXS_VENGINE_BAD_PARAM);
        EXPECT_FALSE(ch.IsInited());
    }
    m_codecs.m_stSendDefault.m_ucPayloadType = 96;
    m_codecs.m_stRecvDefault.m_ucPayloadType = 96;
    m_send.clear();
    m_recv.clear();
    {
        SCOPED_TRACE("a remote without address text: the transport cannot start, retried later");
        m_remote = {};
        CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
        EXPECT_EQ(Init(ch), QXS_VENGINE_COMPONENT_FAILED);
        EXPECT_EQ(ch.RemoteAddr().m_pIpAddr, nullptr);
        auto* first = ch.Transport();
        ASSERT_NE(first, nullptr) << "the made transport stays for the next Init";
        m_remote = {kLoopback, 9, 40000, 40001};
        EXPECT_EQ(Init(ch), 0) << "the retry sets the same transport up";
        EXPECT_EQ(ch.Transport(), first);
        EXPECT_EQ(Payloads(ch).count(96), 1u);
        EXPECT_EQ(Init(ch), 0) << "a second Init changes nothing";
        EXPECT_TRUE(ch.IsInited());
    }
}

TEST_F(ChannelInit, CodecSetsAreFilteredAndOwned)
{
    m_send = {Codec(QXS_VIDEO_CODEC_H264, 96), Codec(QXS_VIDEO_CODEC_H263, 34), Codec(QXS_VIDEO_CODEC_H264, 97)};
    m_recv = {Codec(QXS_VIDEO_CODEC_H264, 96), Codec(QXS_VIDEO_CODEC_H263, 34)};
    CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
    ASSERT_EQ(Init(ch), 0);
    m_send.assign(3, Codec(QXS_VIDEO_CODEC_VP8, 1)); // the caller's arrays may change afterwards
    const auto& p = ch.CodecParams();
    ASSERT_EQ(p.m_ulSendCodecNum, 2u) << "only the send default's codec";
    EXPECT_EQ(p.m_pstSendCodec[0].m_ucPayloadType, 96);
    EXPECT_EQ(p.m_pstSendCodec[1].m_ucPayloadType, 97);
    ASSERT_EQ(p.m_ulRecvCodecNum, 2u) << "every received codec";
    EXPECT_EQ(p.m_pstRecvCodec[1].m_enCodecType, QXS_VIDEO_CODEC_H263);

    // No entries at all: the default is the one entry.
    m_send.clear();
    m_recv.clear();
    CQxsVideoChannel empty(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
    ASSERT_EQ(Init(empty), 0);
    ASSERT_EQ(empty.CodecParams().m_ulSendCodecNum, 1u);
    EXPECT_EQ(empty.CodecParams().m_pstSendCodec[0].m_ucPayloadType, 96);
}

TEST_F(ChannelInit, ReceiveListsOfAnyLengthAreSearchedWhole)
{
    // 300 entries: a counter narrower than the count would never reach the end.
    for (int i = 0; i < 300; ++i)
        m_recv.push_back(Codec(QXS_VIDEO_CODEC_H264, static_cast<unsigned char>(i % 100)));
    m_recv.back().m_ucPayloadType = 120;
    CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
    ASSERT_EQ(Init(ch), 0);
    EXPECT_TRUE(ch.PayloadTypeInRecvCodecs(120));
    EXPECT_FALSE(ch.PayloadTypeInRecvCodecs(121));
}

TEST_F(ChannelInit, PayloadSetsByProfileAndSliceMode)
{
    const struct
    {
        const char* name;
        QXS_VIDEO_ENCODING_PROFILE defaultProfile;
        std::vector<QxsPayloadBySliceModeProfileId> want; // single pt, multi pt, mask, profile
    } cases[] = {
        {"default's profile among the entries", QXS_PROFILE_BASELINE,
         {{96, 97, 3, QXS_PROFILE_BASELINE}, {0, 100, 2, QXS_PROFILE_HIGH}}},
        {"default's profile adds a third set", QXS_PROFILE_MAIN,
         {{96, 97, 3, QXS_PROFILE_BASELINE}, {0, 100, 2, QXS_PROFILE_HIGH}, {90, 0, 1, QXS_PROFILE_MAIN}}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_codecs.m_stSendDefault = Codec(QXS_VIDEO_CODEC_H264, 90, c.defaultProfile);
        m_send = {Codec(QXS_VIDEO_CODEC_H264, 96, QXS_PROFILE_BASELINE, QXS_PACKETIZED_SINGLE_NAL),
                  Codec(QXS_VIDEO_CODEC_H264, 97, QXS_PROFILE_BASELINE, QXS_PACKETIZED_NON_INTERLEAVED),
                  Codec(QXS_VIDEO_CODEC_H264, 100, QXS_PROFILE_HIGH, QXS_PACKETIZED_NON_INTERLEAVED)};
        CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
        ASSERT_EQ(Init(ch), 0);
        QxsPayloadInfoWrapper sets;
        ch.GetPayloadSets(sets);
        ASSERT_EQ(sets.m_ulSetNums, c.want.size());
        for (size_t i = 0; i < c.want.size(); ++i)
        {
            EXPECT_EQ(sets.m_stPayloadSets[i].m_ucSingleSlicePt, c.want[i].m_ucSingleSlicePt) << i;
            EXPECT_EQ(sets.m_stPayloadSets[i].m_ucMultiSlicePt, c.want[i].m_ucMultiSlicePt) << i;
            EXPECT_EQ(sets.m_stPayloadSets[i].m_usPtModeMask, c.want[i].m_usPtModeMask) << i;
            EXPECT_EQ(sets.m_stPayloadSets[i].m_enProfileId, c.want[i].m_enProfileId) << i;
        }
    }
}

TEST_F(ChannelInit, SrtpKeysAreOwnedCopies)
{
    unsigned char key[30];
    for (unsigned i = 0; i < sizeof(key); ++i)
        key[i] = static_cast<unsigned char>(i + 1);
    {
        SCOPED_TRACE("no key at all: nothing kept");
        m_srtp.m_bEnabled = 1;
        m_srtp.m_enSendSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
        CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
        ch.CopyEncryptInfo(m_srtp);
        EXPECT_EQ(ch.EncryptInfo().m_bEnabled, 0u);
        EXPECT_EQ(ch.EncryptInfo().m_enSendSuite, 0u);
    }
    {
        SCOPED_TRACE("only the send key");
        m_srtp.m_pSendKey = key;
        m_srtp.m_ulSendKeyLen = sizeof(key);
        CQxsVideoChannel ch(*m_thread, VSP_CAMERA_VIDEO, m_hoster);
        ch.CopyEncryptInfo(m_srtp);
        unsigned char original[30];
        std::memcpy(original, key, sizeof(key));
        std::memset(key, 0, sizeof(key)); // the caller wipes its own copy
        ASSERT_NE(ch.EncryptInfo().m_pSendKey, nullptr);
        EXPECT_NE(ch.EncryptInfo().m_pSendKey, key);
        EXPECT_EQ(std::memcmp(ch.EncryptInfo().m_pSendKey, original, sizeof(original)), 0);
        EXPECT_EQ(ch.EncryptInfo().m_pRecvKey, nullptr);
        EXPECT_EQ(ch.EncryptInfo().m_ulRecvKeyLen, 0u);
        ch.DestroyEncryptInfo();
        EXPECT_EQ(ch.EncryptInfo().m_pSendKey, nullptr);
        EXPECT_EQ(ch.EncryptInfo().m_ulSendKeyLen, 0u);
    }
}
