// Stream records built from call records in the talk data: sizes and rates
// negotiated and capped, bit-rate defaults, feedback texts, codec lists, the
// content record for each side, and the camera list.
#include <gtest/gtest.h>

#include "MediaAdapter.h"
#include "sdk_double.h"
#include "talk_fixture.h"

using namespace videod;
namespace
{
constexpr unsigned P(unsigned w, unsigned h)
{
    return w * 65536u + h;
}

QxsVideoCodec h264(int level)
{
    QxsVideoCodec c;
    c.codecType = VOIP_VC_H264;
    c.payload = 97;
    c.sampleRate = 90000;
    c.extVideoParam[5] = 66;
    c.extVideoParam[6] = level;
    c.extVideoParam[15] = 1;
    return c;
}

class MediaAdapterTest : public talkTest
{
protected:
    dataQxsCall* call(int id)
    {
        dataQxsCall* p = addTalkingCall(id, addAccount(PROTOCOL_SIP, 0, "sip.test"));
        TalkAutoLock lock;
        for (dataStream* s : {(dataStream*)&p->m_streamAudio, (dataStream*)&p->m_streamVideo,
                              (dataStream*)&p->m_streamShare})
        {
            s->channelSend.ipAddr = "10.0.0.1";
            s->channelSend.rtpPort = 6000;
            s->channelReceive.ipAddr = "10.0.0.2";
            s->channelReceive.rtpPort = 7000;
            s->channelSend.rtcpPort = 6001;
            s->channelReceive.rtcpPort = 7001;
        }
        return p;
    }
};

TEST_F(MediaAdapterTest, VideoRecordSizesRatesAndTexts)
{
    dataQxsCall* p = call(0x5100001);
    {
        TalkAutoLock lock;
        p->m_streamVideo.localCodec = h264(40);  // 1920x1080 at 30: capped to 720p
        p->m_streamVideo.remoteCodec = h264(52); // 1920x1080 at 60: the decoder keeps it
        p->m_streamVideo.listLocalCodec.push_back(h264(31));
        p->m_streamVideo.channelSend.srtpKey = "1 AES_CM_128_HMAC_SHA1_80 inline:abc";
    }
    const media::VideoInfo v = toVideoInfo(0x5100001);
    EXPECT_TRUE(v.socket.IsValidSocketInfo());
    EXPECT_STREQ("10.0.0.2", v.socket.m_strRemoteIP.c_str());
    EXPECT_EQ(6000, v.socket.m_nLocalRtpPort);
    EXPECT_STREQ("H.264", v.m_codecEnc.m_strName.c_str());
    EXPECT_EQ(P(1280, 720), v.m_codecEnc.m_dwVideoSize);
    EXPECT_EQ(30, v.m_codecEnc.m_nSampleRate);
    EXPECT_EQ(P(1920, 1080), v.m_codecDec.m_dwVideoSize);
    EXPECT_EQ(60, v.m_codecDec.m_nSampleRate);
    EXPECT_EQ(768000, v.m_codecEnc.m_nBitRate); // none negotiated, none configured
    EXPECT_STREQ("external", v.m_strRtcpParamDec.c_str());
    EXPECT_EQ(1, v.m_listAvalidEncCodecs.size());
    EXPECT_STREQ("1 AES_CM_128_HMAC_SHA1_80 inline:abc", v.m_strSrtpParamEnc.c_str());
    {
        TalkAutoLock lock;
        EXPECT_EQ(h264(40), p->m_streamVideo.localCodec) << "building the records leaves the call's codec alone";
    }

    {
        TalkAutoLock lock;
        p->m_streamVideo.localCodec = h264(32); // 1024x768 at 60 among the pairs; 1280x1024 first
        p->m_streamVideo.channelReceive.rtcp_fb = "nack pli";
    }
    const media::VideoInfo w = toVideoInfo(0x5100001);
    EXPECT_EQ(P(1280, 720), w.m_codecEnc.m_dwVideoSize);
    EXPECT_STREQ("nack pli", w.m_strRtcpParamDec.c_str());

    // No call: a default record, which the service refuses.
    EXPECT_FALSE(toVideoInfo(0x51ffff).socket.IsValidSocketInfo());
}

TEST_F(MediaAdapterTest, AudioListsSkipUnknownCodecs)
{
    dataQxsCall* p = call(0x5100002);
    {
        TalkAutoLock lock;
        QxsAudioCodec pcmu, unknown;
        pcmu.codecType = VOIP_AC_PCMU;
        pcmu.payload = 0;
        pcmu.sampleRate = 8000;
        p->m_streamAudio.localCodec = pcmu;
        p->m_streamAudio.listLocalCodec.push_back(pcmu);
        p->m_streamAudio.listLocalCodec.push_back(unknown);
        p->m_streamAudio.listRemoteCodec.push_back(pcmu);
        p->m_streamAudio.channelReceive.dtmfPayload = 101;
        p->m_streamAudio.channelSend.dtmfPayload = 100;
    }
    const media::AudioInfo a = toAudioInfo(0x5100002);
    EXPECT_STREQ("G.711U", a.m_codecEnc.m_strName.c_str());
    EXPECT_EQ(2, a.m_listAvalidCodecs.size());
    EXPECT_EQ(101, a.m_payloadEncDtmf);
    EXPECT_EQ(7001, a.socket.m_nRemoteRtcpPort); // the audio RTCP ports are carried too
    EXPECT_EQ(6001, a.socket.m_nLocalRtcpPort);
    EXPECT_EQ(100, a.m_payloadDecDtmf);
    EXPECT_EQ(0, a.m_nSendHeld);
    // Held by the far end: the stream listens only.
    {
        TalkAutoLock lock;
        p->m_bRemoteHold = true;
    }
    EXPECT_EQ(1, toAudioInfo(0x5100002).m_nSendHeld);
}

TEST_F(MediaAdapterTest, ContentRecordForEachSide)
{
    dataQxsCall* p = call(0x5100003);
    {
        TalkAutoLock lock;
        p->m_streamShare.localCodec = h264(22);
        p->m_streamShare.listLocalCodec.push_back(h264(22));
        p->m_streamShare.channelSend.srtpKey = "send";
        p->m_streamShare.channelReceive.srtpKey = "recv";
        p->m_streamShare.channelSend.rtcp_fb = "ccm fir";
    }
    const media::ShareInfo sender = toShareInfo(0x5100003, true);
    EXPECT_STREQ("send", sender.m_strSrtpParam.c_str());
    EXPECT_STREQ("external", sender.m_strRtcpParamDec.c_str()); // the peer gave none
    EXPECT_EQ(P(704, 576), sender.m_codecCodec.m_dwVideoSize);   // the content choice of level 2.2
    EXPECT_EQ(10, sender.m_codecCodec.m_nSampleRate);
    // The receiver without a peer list carries the local list.
    const media::ShareInfo receiver = toShareInfo(0x5100003, false);
    EXPECT_STREQ("recv", receiver.m_strSrtpParam.c_str());
    EXPECT_EQ(1, receiver.m_listAvalidCodecs.size());
    // The receiver decodes the peer's codec, and the call keeps its own.
    {
        TalkAutoLock lock;
        p->m_streamShare.remoteCodec = h264(31);
    }
    const media::ShareInfo peer = toShareInfo(0x5100003, false);
    EXPECT_EQ(P(1280, 720), peer.m_codecCodec.m_dwVideoSize);
    {
        TalkAutoLock lock;
        EXPECT_EQ(22, p->m_streamShare.localCodec.extVideoParam[6]);
    }
    EXPECT_EQ(P(704, 576), toShareInfo(0x5100003, true).m_codecCodec.m_dwVideoSize);
}

TEST_F(MediaAdapterTest, CameraNames)
{
    sdk_double::reset();
    sdk_double::script().cameras = {{"USB Camera", "usb-1", {}}, {"Second", "usb-2", {}}};
    chObjList_reference<chReferenceStringT<char>> names;
    names.push_back(chReferenceStringT<char>("kept"));
    getCameraDeviceNameList(names);
    ASSERT_EQ(3, names.size());
    sdk_double::script().cameras.clear();
    getCameraDeviceNameList(names);
    EXPECT_EQ(3, names.size());
}
} // namespace
