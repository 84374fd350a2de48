// Codec records of the stacks into the call's streams.
#include <gtest/gtest.h>

#include <cstring>

#include "QxsTalkD.h"
#include "_QxsMediaRecords.h"
#include "talk_fixture.h"
#include "test_table.h"

namespace
{
sip_codec_t sipCodec(const char* lpszName, int nPayload, int nRate)
{
    sip_codec_t c;
    memset(&c, 0, sizeof(c));
    snprintf(c.codec_name, sizeof(c.codec_name), "%s", lpszName);
    c.payload = nPayload;
    c.clock_rate = nRate;
    return c;
}

std::vector<int> typesOf(const audioCodecList& list)
{
    std::vector<int> v;
    for (auto it = list.begin(); it.hasData(); ++it)
        v.push_back((*it).codecType);
    return v;
}

class MediaRecords : public talkTest
{
};

TEST_F(MediaRecords, CodecNames)
{
    const struct
    {
        const char* lpszName;
        int nAudio, nVideo;
    } cases[] = {{"PCMU", 1, 0}, {"pcmu", 1, 0}, {"G7221C", 5, 0}, {"OPUS", 0, 0},
                 {"", 0, 0},     {"h264", 0, 7}, {"H263", 0, 1},   {"da-zor", 0, 19}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(voipCodecName2AudioCodecE(c.lpszName), c.nAudio);
        EXPECT_EQ(voipCodecName2VideoCodecE(c.lpszName), c.nVideo);
    }
}

TEST_F(MediaRecords, VideoParametersByCodecAndType)
{
    TalkAutoLock lock;
    dataQxsCall* p = uCTalkDataHelper::dataNew<dataQxsCall>();
    sip_codec_t h264 = sipCodec("H264", 109, 90000);
    h264.ext_param.video.video_codec_type = 2;
    // profile_idc, profile-iop, level_idc, packetization-mode at bytes 44 to 47
    const uint8_t b[4] = {66, 0xE0, 31, 1};
    memcpy(reinterpret_cast<char*>(&h264) + 44, b, 4);
    h264.ext_param.video.h264.max_mbps = 108000;
    h264.ext_param.video.h264.max_fs = 3600;
    QxsVideoCodec* pCodec = fetchQxsVideoCodecFrom_sip_codec_t(h264, p->m_streamVideo.listLocalCodec);
    ASSERT_NE(pCodec, nullptr);
    EXPECT_EQ(pCodec->codecType, VOIP_VC_H264);
    EXPECT_EQ(pCodec->payload, 109);
    EXPECT_EQ(pCodec->extVideoParam[5], 66);
    EXPECT_EQ(pCodec->extVideoParam[7], 224);
    EXPECT_EQ(pCodec->extVideoParam[6], 31);
    EXPECT_EQ(pCodec->extVideoParam[15], 1);
    EXPECT_EQ(pCodec->extVideoParam[8], 108000);
    EXPECT_EQ(pCodec->extVideoParam[9], 3600);

    sip_codec_t h263 = sipCodec("H263", 34, 90000);
    h263.ext_param.video.video_codec_type = 2; // does not fit the codec
    pCodec = fetchQxsVideoCodecFrom_sip_codec_t(h263, p->m_streamVideo.listLocalCodec);
    ASSERT_NE(pCodec, nullptr);
    for (int i = 0; i < 18; ++i)
        EXPECT_EQ(pCodec->extVideoParam[i], 0) << i;
    EXPECT_EQ(fetchQxsVideoCodecFrom_sip_codec_t(sipCodec("VP9", 98, 90000), p->m_streamVideo.listLocalCodec), nullptr);
    EXPECT_EQ(p->m_streamVideo.listLocalCodec.size(), 2);
    uCTalkDataHelper::dataDelete(p);
}

TEST_F(MediaRecords, CodecListReportFillsTheStreams)
{
    dataQxsCall* pCall = addTalkingCall(0x6f00001, addAccount(PROTOCOL_SIP, 0, "sip.test"));
    std::vector<char> report(4 + 2 * SIP_CODEC_ARRAY_BYTES, 0);
    const uint32_t uCount = 3; // says more than the report holds
    memcpy(report.data(), &uCount, 4);
    _sip_codec_array audio;
    memset(&audio, 0, sizeof(audio));
    audio.channel_type = 1;
    audio.count = 2;
    audio.local[0] = sipCodec("G722", 9, 16000);
    audio.local[1] = sipCodec("PCMU", 0, 8000);
    audio.remote[0] = sipCodec("PCMA", 8, 8000);
    audio.remote[1] = sipCodec("OPUS", 111, 48000); // unknown: not listed
    memcpy(report.data() + 4, &audio, sizeof(audio));
    _sip_codec_array video;
    memset(&video, 0, sizeof(video));
    video.channel_type = 2;
    video.count = 2;
    video.local[0] = sipCodec("H264", 109, 90000);
    video.local[1] = sipCodec("H263", 34, 90000);
    video.remote[0] = sipCodec("DA-ZOR", 120, 90000);
    snprintf(video.remote[0].ext_param.priv, sizeof(video.remote[0].ext_param.priv), "cap=1;x=2");
    video.remote[1] = sipCodec("H264", 97, 90000);
    memcpy(report.data() + 4 + SIP_CODEC_ARRAY_BYTES, &video, sizeof(video));

    struct bridgeUnderTest : QxsTalkHandler
    {
        bridgeUnderTest() : QxsTalkHandler(false) {}
    } bridge;
    QxsAccountManager::releaseInstance();
    clearSeen();
    vexo_message_t ev{SIP_CALL_CODEC_LIST, 0, 0x6f00001, report.data(), (uint16_t)report.size()};
    bridge.onSIPMessage(ev);
    EXPECT_EQ(seen(MSG_TALK_CODEC_LIST_UPDATE).size(), 1u);
    TalkAutoLock lock;
    EXPECT_EQ(typesOf(pCall->m_streamAudio.listLocalCodec), (std::vector<int>{VOIP_AC_G722, VOIP_AC_PCMU}));
    EXPECT_EQ(typesOf(pCall->m_streamAudio.listRemoteCodec), (std::vector<int>{VOIP_AC_PCMA}));
    EXPECT_EQ(pCall->m_streamVideo.listLocalCodec.size(), 2);
    ASSERT_EQ(pCall->m_streamVideo.listRemoteCodec.size(), 1) << "the private codec is not a list entry";
    EXPECT_EQ((*pCall->m_streamVideo.listRemoteCodec.begin()).payload, 97);
    EXPECT_STREQ(pCall->m_streamVideo.privateCapset.c_str(), "cap=1;x=2");
}

TEST_F(MediaRecords, LocalH323CodecsFromSettings)
{
    set("account_h323.Audio.0.enable", "1", "0");
    set("account_h323.Audio.0.payload_type", "PCMU", "");
    set("account_h323.Audio.0.rtpmap", "0", "0");
    set("account_h323.Audio.0.samplerate", "8000", "0");
    set("account_h323.Audio.0.para", "bitrate=64000", "");
    set("account_h323.Audio.1.enable", "0", "0");
    set("account_h323.Audio.1.payload_type", "PCMA", "");
    set("account_h323.Audio.2.enable", "1", "0");
    set("account_h323.Audio.2.payload_type", "G722", "");
    set("account_h323.Audio.2.para", "rate=64000", "");
    h323_codec_t list[H323_LOCAL_CODECS_MAX];
    ASSERT_EQ(fetchLocal_h323_codeclist_from_config(list, H323_LOCAL_CODECS_MAX), 2);
    EXPECT_STREQ(list[0].codec_name, "PCMU");
    EXPECT_EQ(list[0].sample_rate, 8000);
    EXPECT_EQ(list[0].ext_param.audio_bitrate, 64000);
    EXPECT_STREQ(list[1].codec_name, "G722");
    EXPECT_EQ(list[1].ext_param.audio_bitrate, 0) << "no bitrate= prefix";

    TalkAutoLock lock;
    dataQxsCall* p = uCTalkDataHelper::dataNew<dataQxsCall>();
    h323_codec_t negotiated;
    memset(&negotiated, 0, sizeof(negotiated));
    snprintf(negotiated.codec_name, sizeof(negotiated.codec_name), "G7221");
    fetchQxsAudioStreamFrom_h323_codec_t(negotiated, p->m_streamAudio);
    EXPECT_EQ(typesOf(p->m_streamAudio.listRemoteCodec), (std::vector<int>{VOIP_AC_PCMU, VOIP_AC_G722, VOIP_AC_G722_1}));
    EXPECT_TRUE(p->m_streamAudio.listLocalCodec.empty());
    uCTalkDataHelper::dataDelete(p);
}
} // namespace
