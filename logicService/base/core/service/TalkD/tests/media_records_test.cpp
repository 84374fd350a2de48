// Codec records of the stacks into the call's streams.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>
#include <string>

#include "QxsTalkD.h"
#include "_QxsMediaRecords.h"
#include "sip_params.h"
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
    const uint8_t b[4] = {66, 0xE0, 31, 1};
    memcpy(&h264.ext_param.video.h264, b, 4);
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
    audio.local[0] = sipCodec("PCMA", 8, 8000);
    audio.local[1] = sipCodec("OPUS", 111, 48000); // unknown: not listed
    audio.remote[0] = sipCodec("G722", 9, 16000);
    audio.remote[1] = sipCodec("PCMU", 0, 8000);
    memcpy(report.data() + 4, &audio, sizeof(audio));
    _sip_codec_array video;
    memset(&video, 0, sizeof(video));
    video.channel_type = 2;
    video.count = 2;
    video.local[0] = sipCodec("H264", 109, 90000);
    video.remote[0] = sipCodec("DA-ZOR", 120, 90000);
    snprintf(video.remote[0].ext_param.priv, sizeof(video.remote[0].ext_param.priv), "cap=1;x=2");
    // Our own private entry beside the peer's codec: no codec to decode.
    video.local[1] = sipCodec("DA-ZOR", 117, 90000);
    video.remote[1] = sipCodec("H264", 96, 90000);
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
    EXPECT_EQ(pCall->m_streamVideo.listRemoteCodec.size(), 1) << "the private codec is not a list entry";
    EXPECT_EQ(pCall->m_streamVideo.listLocalCodec.size(), 1) << "the private codec is not a list entry";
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
    EXPECT_EQ(list[0].clock_rate, 8000);
    EXPECT_EQ(list[0].ext_param.bitrate, 64000u);
    EXPECT_STREQ(list[1].codec_name, "G722");
    EXPECT_EQ(list[1].ext_param.bitrate, 0u) << "no bitrate= prefix";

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
// ------------------------------------------------------------ SIP channel sets

struct mediaSpec
{
    const char* lpszIp;
    uint16_t uRtp;
    const char* lpszCodec;
    int nPayload, nRate, nBitrate, nBandwidth;
    const char* lpszSrtp;
    uint8_t uDtmf;
};

sip_media_t sipMedia(const mediaSpec& m)
{
    sip_media_t media;
    memset(&media, 0, sizeof(media));
    inet_pton(AF_INET, m.lpszIp, media.rtp_ipv4);
    media.rtp_port = htons(m.uRtp);
    media.rtcp_port = htons(m.uRtp == 0 ? 0 : m.uRtp + 1);
    media.ptime = 20;
    media.dtmf_payload = m.uDtmf;
    media.bandwidth = m.nBandwidth;
    media.codec = sipCodec(m.lpszCodec, m.nPayload, m.nRate);
    media.codec.ext_param.audio.bitrate = m.nBitrate;
    snprintf(media.srtp_key, sizeof(media.srtp_key), "%s", m.lpszSrtp);
    return media;
}

sip_channel_t sipChannel(int nType, const mediaSpec& local, const mediaSpec& remote)
{
    sip_channel_t ch;
    memset(&ch, 0, sizeof(ch));
    ch.channel_type = nType;
    ch.local = sipMedia(local);
    ch.remote = sipMedia(remote);
    return ch;
}

// A channel set packed as the SIP shell sends it, each channel under the key
// of its type, filled in the given (SDP) order.
std::vector<uint8_t> packChannels(int32_t nHold, int32_t nFlag, const std::vector<sip_channel_t>& channels)
{
    std::vector<uint64_t> record((sip_map_info_layout(SIP_MAP_CHANNELS)->capacity + 7) / 8);
    auto* map = reinterpret_cast<sip_map_info*>(record.data());
    EXPECT_EQ(sip_map_info_init(map, SIP_MAP_CHANNELS), 0);
    memcpy(reinterpret_cast<char*>(record.data()) + 4, &nHold, 4);
    memcpy(reinterpret_cast<char*>(record.data()) + 8, &nFlag, 4);
    for (const sip_channel_t& ch : channels)
        EXPECT_EQ(sip_map_info_fill(map, SIP_MAP_CHANNELS, SIP_MAP_KEY_BASE + ch.channel_type - 1, &ch, sizeof(ch)), 0);
    const auto* bytes = reinterpret_cast<const uint8_t*>(record.data());
    return std::vector<uint8_t>(bytes, bytes + map->size);
}

const mediaSpec kAudioLocal{"10.0.0.1", 5004, "PCMU", 0, 8000, 64000, 0, "local-key", 101};
const mediaSpec kAudioRemote{"10.0.0.2", 6004, "G722", 9, 16000, 48000, 0, "remote-key", 100};
const mediaSpec kVideoLocal{"10.0.0.1", 5006, "H264", 109, 90000, 0, 2000, "", 0};
const mediaSpec kVideoRemote{"10.0.0.2", 6006, "H264", 110, 90000, 0, 1500, "", 0};
const mediaSpec kShareLocal{"10.0.0.1", 5008, "H264", 111, 90000, 0, 1000, "share-key", 0};
const mediaSpec kShareRemote{"10.0.0.3", 6008, "H264", 112, 90000, 0, 800, "far-share-key", 0};

// What one stream should hold after a channel set; lpszSendIp null: the set
// had no such channel and the stream keeps its earlier send port.
struct streamExpect
{
    const char* lpszSendIp;
    int nSendRtp;
    const char* lpszRecvIp;
    int nRecvRtp;
    int nLocalCodec, nLocalPayload, nLocalRate;
    int nRemotePayload;
    const char* lpszSendKey;
    const char* lpszRecvKey;
};

template <class Stream> void expectStream(const Stream& s, const streamExpect& e, int nEarlierPort)
{
    if (e.lpszSendIp == nullptr)
    {
        EXPECT_EQ(s.channelSend.rtpPort, nEarlierPort) << "no channel: the stream is left as it was";
        return;
    }
    EXPECT_TRUE(s.channelSend.hasData);
    EXPECT_STREQ(s.channelSend.ipAddr.c_str(), e.lpszSendIp);
    EXPECT_EQ(s.channelSend.rtpPort, e.nSendRtp);
    EXPECT_EQ(s.channelSend.rtcpPort, e.nSendRtp + 1);
    EXPECT_STREQ(s.channelReceive.ipAddr.c_str(), e.lpszRecvIp);
    EXPECT_EQ(s.channelReceive.rtpPort, e.nRecvRtp);
    EXPECT_EQ(s.localCodec.codecType, e.nLocalCodec);
    EXPECT_EQ(s.localCodec.payload, e.nLocalPayload);
    EXPECT_EQ(s.localCodec.sampleRate, e.nLocalRate);
    EXPECT_EQ(s.remoteCodec.payload, e.nRemotePayload);
    EXPECT_STREQ(s.channelSend.srtpKey.c_str(), e.lpszSendKey);
    EXPECT_STREQ(s.channelReceive.srtpKey.c_str(), e.lpszRecvKey);
}

TEST_F(MediaRecords, EstablishedChannelSetFillsTheStreamsByKey)
{
    const sip_channel_t audio = sipChannel(SIP_CALL_CHANNEL_TYPE_AUDIO, kAudioLocal, kAudioRemote);
    const sip_channel_t video = sipChannel(SIP_CALL_CHANNEL_TYPE_VIDEO, kVideoLocal, kVideoRemote);
    const sip_channel_t share = sipChannel(SIP_CALL_CHANNEL_TYPE_EXTVIDEO, kShareLocal, kShareRemote);
    // Audio: our codec is the far side's entry and each channel's form follows
    // the other side's codec. Video: each channel follows its own side.
    const streamExpect eAudio{"10.0.0.1", 5004, "10.0.0.2", 6004, VOIP_AC_G722, 9, 16000, 0, "local-key", "remote-key"};
    const streamExpect eVideo{"10.0.0.1", 5006, "10.0.0.2", 6006, VOIP_VC_H264, 110, 90000, 109, "", ""};
    const streamExpect eShare{"10.0.0.1", 5008, "10.0.0.3", 6008, VOIP_VC_H264, 112, 90000, 111, "share-key",
                              "far-share-key"};
    const streamExpect eNone{};
    const struct
    {
        const char* lpszName;
        std::vector<sip_channel_t> channels; // in SDP order
        streamExpect audio, video, share;
    } cases[] = {
        {"video before audio", {video, audio}, eAudio, eVideo, eNone},
        {"no video", {audio}, eAudio, eNone, eNone},
        {"content first", {share, audio, video}, eAudio, eVideo, eShare},
    };
    struct bridgeUnderTest : QxsTalkHandler
    {
        bridgeUnderTest() : QxsTalkHandler(false) {}
    } bridge;
    QxsAccountManager::releaseInstance();
    int id = 0x6f10000;
    dataQxsAccount* pAccount = addAccount(PROTOCOL_SIP, 0, "sip.test");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        dataQxsCall* pCall = addTalkingCall(++id, pAccount);
        {
            TalkAutoLock lock;
            pCall->m_streamVideo.channelSend.rtpPort = 7001;
            pCall->m_streamShare.channelSend.rtpPort = 7002;
        }
        const std::vector<uint8_t> packed = packChannels(2, 8, c.channels);
        vexo_message_t ev{SIP_CALL_ESTABLISH, 0, (uint64_t)id, packed.data(), (uint16_t)packed.size()};
        bridge.onSIPMessage(ev);
        TalkAutoLock lock;
        expectStream(pCall->m_streamAudio, c.audio, 0);
        EXPECT_EQ(pCall->m_streamAudio.payloadDtmf, 101) << "the local media's DTMF type";
        EXPECT_EQ(pCall->m_streamAudio.channelSend.dtmfPayload, 101);
        EXPECT_EQ(pCall->m_streamAudio.localCodec.ptime, 20);
        EXPECT_EQ(pCall->m_streamAudio.localCodec.bandwidth, 48000) << "the audio bitrate";
        expectStream(pCall->m_streamVideo, c.video, 7001);
        expectStream(pCall->m_streamShare, c.share, 7002);
        if (c.video.lpszSendIp != nullptr)
        {
            EXPECT_EQ(pCall->m_streamVideo.localCodec.bandwidth, 1500) << "the far media's bandwidth";
        }
        EXPECT_TRUE(pCall->m_bRemoteHold);
        EXPECT_TRUE(pCall->m_bSupportFecc);
    }
}

TEST_F(MediaRecords, UnknownAndPrivateCodecsKeepWhatTheyCannotFill)
{
    TalkAutoLock lock;
    dataQxsCall* p = uCTalkDataHelper::dataNew<dataQxsCall>();
    // Audio: the far side's codec is unknown, so our codec stays and the send
    // channel gets only address and ports; port 0 means no data.
    p->m_streamAudio.channelSend.srtpKey = chConstStringT<char>("earlier");
    mediaSpec far = kAudioRemote;
    far.lpszCodec = "OPUS";
    mediaSpec local = kAudioLocal;
    local.uRtp = 0;
    fetchQxsAudioStreamFrom_sip_channels_t(sipChannel(SIP_CALL_CHANNEL_TYPE_AUDIO, local, far), p->m_streamAudio);
    EXPECT_EQ(p->m_streamAudio.localCodec, QxsAudioCodec());
    EXPECT_FALSE(p->m_streamAudio.channelSend.hasData);
    EXPECT_STREQ(p->m_streamAudio.channelSend.ipAddr.c_str(), "10.0.0.1");
    EXPECT_STREQ(p->m_streamAudio.channelSend.srtpKey.c_str(), "earlier") << "the address form keeps the key";
    EXPECT_EQ(p->m_streamAudio.remoteCodec.codecType, VOIP_AC_PCMU);
    EXPECT_STREQ(p->m_streamAudio.channelReceive.srtpKey.c_str(), "remote-key");

    // Video: list bandwidths follow each side's media.
    fetchQxsVideoCodecFrom_sip_codec_t(sipCodec("H264", 109, 90000), p->m_streamVideo.listLocalCodec);
    fetchQxsVideoCodecFrom_sip_codec_t(sipCodec("H263", 34, 90000), p->m_streamVideo.listRemoteCodec);
    fetchQxsVideoStreamFrom_sip_channels_t(sipChannel(SIP_CALL_CHANNEL_TYPE_VIDEO, kVideoLocal, kVideoRemote),
                                           p->m_streamVideo);
    EXPECT_EQ((*p->m_streamVideo.listLocalCodec.begin()).bandwidth, 1500);
    EXPECT_EQ((*p->m_streamVideo.listRemoteCodec.begin()).bandwidth, 2000);

    // The far side's private codec: only its capability text is taken.
    sip_channel_t priv = sipChannel(SIP_CALL_CHANNEL_TYPE_VIDEO, kVideoLocal, kVideoRemote);
    snprintf(priv.remote.codec.codec_name, sizeof(priv.remote.codec.codec_name), "DA-ZOR");
    snprintf(priv.remote.codec.ext_param.priv, sizeof(priv.remote.codec.ext_param.priv), "cap=7");
    priv.local.rtp_port = htons(9000);
    fetchQxsVideoStreamFrom_sip_channels_t(priv, p->m_streamVideo);
    EXPECT_STREQ(p->m_streamVideo.privateCapset.c_str(), "cap=7");
    EXPECT_EQ(p->m_streamVideo.channelSend.rtpPort, 5006);
    EXPECT_EQ(p->m_streamVideo.localCodec.payload, 110);
    uCTalkDataHelper::dataDelete(p);
}

TEST_F(MediaRecords, MalformedChannelSetsAreRefusedWhole)
{
    const sip_channel_t audio = sipChannel(SIP_CALL_CHANNEL_TYPE_AUDIO, kAudioLocal, kAudioRemote);
    const std::vector<uint8_t> good = packChannels(0, 0, {audio});
    std::vector<uint8_t> shortEntry(sip_map_info_layout(SIP_MAP_CHANNELS)->capacity);
    {
        auto* map = reinterpret_cast<sip_map_info*>(shortEntry.data());
        sip_map_info_init(map, SIP_MAP_CHANNELS);
        sip_map_info_fill(map, SIP_MAP_CHANNELS, SIP_MAP_KEY_BASE, &audio, 700);
        shortEntry.resize(map->size);
    }
    sip_channel_t video = sipChannel(SIP_CALL_CHANNEL_TYPE_VIDEO, kVideoLocal, kVideoRemote);
    std::vector<uint8_t> wrongType = packChannels(0, 0, {video});
    // The video channel moved under the audio key.
    reinterpret_cast<sip_map_entry*>(wrongType.data() + 16)[0] = reinterpret_cast<sip_map_entry*>(wrongType.data() + 16)[1];
    reinterpret_cast<sip_map_entry*>(wrongType.data() + 16)[0].key = SIP_MAP_KEY_BASE;
    reinterpret_cast<sip_map_entry*>(wrongType.data() + 16)[1].length = 0;
    const struct
    {
        const char* lpszName;
        std::vector<uint8_t> bytes;
        int nSize;
    } cases[] = {
        {"cut short", good, (int)good.size() - 4},
        {"head only", good, 40},
        {"empty", good, 0},
        {"channel of 700 bytes", shortEntry, (int)shortEntry.size()},
        {"video under the audio key", wrongType, (int)wrongType.size()},
    };
    TalkAutoLock lock;
    dataQxsCall* p = uCTalkDataHelper::dataNew<dataQxsCall>();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        EXPECT_FALSE(fetchDataQxsCallFrom_sip_channels_t(c.bytes.data(), c.nSize, *p));
        EXPECT_FALSE(p->m_streamAudio.channelSend.hasData);
        EXPECT_EQ(p->m_streamAudio.localCodec, QxsAudioCodec());
    }
    EXPECT_TRUE(fetchDataQxsCallFrom_sip_channels_t(good.data(), (int)good.size(), *p));
    EXPECT_EQ(p->m_streamAudio.channelSend.rtpPort, 5004);
    uCTalkDataHelper::dataDelete(p);
}

// ------------------------------------------------------------ H.323 channels

h323_media_t h323Media(const mediaSpec& m, uint8_t uPtime = 0)
{
    h323_media_t media;
    memset(&media, 0, sizeof(media));
    media.rtp_addr.family = media.rtcp_addr.family = H323_ADDR_FAMILY_IPV4;
    inet_pton(AF_INET, m.lpszIp, media.rtp_addr.ipv4);
    memcpy(media.rtcp_addr.ipv4, media.rtp_addr.ipv4, 4);
    media.rtp_addr.port = htons(m.uRtp);
    media.rtcp_addr.port = htons(m.uRtp == 0 ? 0 : m.uRtp + 1);
    media.ptime = uPtime;
    media.dtmf_payload = m.uDtmf;
    media.bandwidth = (uint32_t)m.nBandwidth;
    snprintf(media.codec.codec_name, sizeof(media.codec.codec_name), "%s", m.lpszCodec);
    media.codec.payload_type = (uint8_t)m.nPayload;
    media.codec.clock_rate = m.nRate;
    media.codec.ext_param.bitrate = (uint32_t)m.nBitrate;
    snprintf(media.srtp_key, sizeof(media.srtp_key), "%s", m.lpszSrtp);
    return media;
}

h323_channel_t h323Channel(int nType, const h323_media_t& local, const h323_media_t& remote, uint16_t uTtl = 0)
{
    h323_channel_t ch;
    memset(&ch, 0, sizeof(ch));
    ch.channel_type = (uint8_t)nType;
    ch.h460_ttl = uTtl;
    ch.local = local;
    ch.remote = remote;
    return ch;
}

TEST_F(MediaRecords, H323ChannelFillsItsStreamFromBothSides)
{
    // Audio: our side is what we send, the far side what we receive, with the
    // channel's bandwidth and packet time; out-of-band DTMF is 128.
    const mediaSpec audioLocal{"10.0.1.1", 5010, "PCMA", 8, 8000, 64000, 56000, "2.16.840.1.101.3.4.1.2:QUJD", 101};
    const mediaSpec audioRemote{"10.0.1.2", 6010, "G7221", 121, 16000, 32000, 24000, "", 128};
    // Video: H.264 High on our side; the far side names a codec we do not know.
    h323_media_t videoLocal = h323Media({"10.0.1.1", 5012, "H264", 109, 90000, 0, 1920000, "", 0});
    videoLocal.codec.ext_param.video_param.video_codec_type = H323_VIDEO_CODEC_TYPE_H264;
    videoLocal.codec.ext_param.video_param.h264 = {100, 0, 31, 1, 108000, 3600, 0, 0, 0};
    snprintf(videoLocal.rtcp_fb, sizeof(videoLocal.rtcp_fb), "* ccm fir;* xnack");
    const h323_media_t videoRemote = h323Media({"10.0.1.2", 6012, "H265", 110, 90000, 0, 1500000, "", 0});
    // Content: H.263 with its picture intervals.
    h323_media_t share = h323Media({"10.0.1.3", 6014, "H263", 34, 90000, 0, 768000, "", 0});
    share.codec.ext_param.video_param.video_codec_type = H323_VIDEO_CODEC_TYPE_H263;
    share.codec.ext_param.video_param.h263 = {4, 3, 2, 1};
    const std::vector<h323_channel_t> channels = {
        h323Channel(1, h323Media(audioLocal, 20), h323Media(audioRemote), 30),
        h323Channel(2, videoLocal, videoRemote),
        h323Channel(5, share, share),
        h323Channel(4, h323Media(audioLocal), h323Media(audioRemote)),
    };
    struct bridgeUnderTest : QxsTalkHandler
    {
        bridgeUnderTest() : QxsTalkHandler(false) {}
    } bridge;
    QxsAccountManager::releaseInstance();
    set("account_h323.Audio.0.enable", "1", "0");
    set("account_h323.Audio.0.payload_type", "PCMU", "");
    dataQxsCall* pCall = addTalkingCall(0x6f20001, addAccount(PROTOCOL_H323, 0, "gk.test"));
    {
        TalkAutoLock lock;
        pCall->m_streamVideo.channelReceive.srtpKey = chConstStringT<char>("earlier");
    }
    for (const h323_channel_t& ch : channels)
    {
        vexo_message_t ev{H323_MSG_CHANNEL_OPENED, 0, 0x6f20001, &ch, (uint16_t)sizeof(ch)};
        bridge.onH323Message(ev);
    }
    TalkAutoLock lock;
    const QxsAudioStream& a = pCall->m_streamAudio;
    EXPECT_EQ(a.localCodec, (QxsAudioCodec{VOIP_AC_PCMA, 8, 56000, 8000, 20}));
    EXPECT_EQ(a.remoteCodec, (QxsAudioCodec{VOIP_AC_G722_1, 121, 24000, 16000, 0}));
    EXPECT_STREQ(a.channelSend.ipAddr.c_str(), "10.0.1.1");
    EXPECT_EQ(a.channelSend.rtpPort, 5010);
    EXPECT_EQ(a.channelSend.rtcpPort, 5011);
    EXPECT_EQ(a.channelSend.dtmfPayload, 101);
    EXPECT_STREQ(a.channelSend.srtpKey.c_str(), "2.16.840.1.101.3.4.1.2:QUJD");
    EXPECT_STREQ(a.channelReceive.ipAddr.c_str(), "10.0.1.2");
    EXPECT_EQ(a.channelReceive.rtpPort, 6010);
    EXPECT_EQ((uint8_t)a.channelReceive.dtmfPayload, 128) << "out-of-band";
    EXPECT_TRUE(a.channelSend.hasData && a.channelReceive.hasData);
    EXPECT_EQ(a.rtpKeepLiveTime, 30);
    EXPECT_EQ(typesOf(a.listRemoteCodec), (std::vector<int>{VOIP_AC_PCMU, VOIP_AC_G722_1}))
        << "our list, then the far side's negotiated codec";

    const QxsVideoStream& v = pCall->m_streamVideo;
    EXPECT_EQ(v.localCodec.codecType, VOIP_VC_H264);
    EXPECT_EQ(v.localCodec.payload, 109);
    EXPECT_EQ(v.localCodec.bandwidth, 1920000);
    EXPECT_EQ(v.localCodec.extVideoParam[5], 100);
    EXPECT_EQ(v.localCodec.extVideoParam[6], 31);
    EXPECT_EQ(v.localCodec.extVideoParam[15], 1);
    EXPECT_EQ(v.localCodec.extVideoParam[8], 108000);
    EXPECT_EQ(v.localCodec.extVideoParam[9], 3600);
    EXPECT_STREQ(v.channelSend.rtcp_fb.c_str(), "* ccm fir;* xnack");
    EXPECT_EQ(v.remoteCodec, QxsVideoCodec()) << "unknown codec: nothing filled";
    EXPECT_EQ(v.channelReceive.rtpPort, 6012) << "the address form still";
    EXPECT_STREQ(v.channelReceive.srtpKey.c_str(), "earlier") << "the address form keeps the key";

    const QxsVideoStream& c = pCall->m_streamShare;
    EXPECT_EQ(c.localCodec.codecType, VOIP_VC_H263);
    EXPECT_EQ(c.localCodec.extVideoParam[3], 4) << "SQCIF";
    EXPECT_EQ(c.localCodec.extVideoParam[2], 3) << "QCIF";
    EXPECT_EQ(c.localCodec.extVideoParam[1], 2) << "CIF";
    EXPECT_EQ(c.localCodec.extVideoParam[4], 1) << "4CIF";
    EXPECT_STREQ(c.channelReceive.ipAddr.c_str(), "10.0.1.3");
    EXPECT_TRUE(pCall->m_bSupportFecc);
    EXPECT_FALSE(pCall->m_bVideoOnlyUpdate) << "the last channel was not video";
}

TEST_F(MediaRecords, H323CallIsEncryptedOnlyWhenAllItsMediaIsKeyed)
{
    // H.323 channels report their AES-128-CBC payload keys. The audio
    // stream's transport and the video transport apply them: an audio call
    // with them is encrypted, and so is the call once it talks video under
    // them too (or under an SRTP key). Audio reopened clear makes the video
    // call clear.
    struct bridgeUnderTest : QxsTalkHandler
    {
        bridgeUnderTest() : QxsTalkHandler(false) {}
    } bridge;
    QxsAccountManager::releaseInstance();
    dataQxsCall* pCall = addTalkingCall(0x6f20003, addAccount(PROTOCOL_H323, 0, "gk.test"), false, false);
    // 16-byte keys in the form the H.323 channel report writes them.
    const char* const lpszCbc = "2.16.840.1.101.3.4.1.2:MDEyMzQ1Njc4OWFiY2RlZg==";
    const char* const lpszSrtp = "1 AES_CM_128_HMAC_SHA1_80 inline:MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNk";
    const auto open = [&](int nType, const char* lpszCodec, int nPayload, int nRate, const char* lpszKey) {
        const mediaSpec local{"10.0.1.1", 5010, lpszCodec, nPayload, nRate, 64000, 56000, lpszKey, 101};
        const mediaSpec remote{"10.0.1.2", 6010, lpszCodec, nPayload, nRate, 64000, 56000, lpszKey, 101};
        const h323_channel_t ch = h323Channel(nType, h323Media(local, 20), h323Media(remote));
        vexo_message_t ev{H323_MSG_CHANNEL_OPENED, 0, 0x6f20003, &ch, (uint16_t)sizeof(ch)};
        bridge.onH323Message(ev);
    };
    const struct
    {
        int nType;
        const char* lpszCodec;
        int nPayload;
        int nRate;
        const char* lpszKey;
        bool bVideoTalking;
        bool bEncrypted;
    } cases[] = {
        {1, "PCMA", 8, 8000, lpszCbc, false, true},
        {2, "H264", 109, 90000, lpszCbc, true, true},
        {2, "H264", 109, 90000, lpszSrtp, true, true},
        {1, "PCMA", 8, 8000, "", true, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.lpszCodec) + " " + c.lpszKey);
        open(c.nType, c.lpszCodec, c.nPayload, c.nRate, c.lpszKey);
        TalkAutoLock lock;
        ASSERT_EQ(pCall->isVideoTalking(), c.bVideoTalking);
        const dataStream& s = c.nType == 2 ? static_cast<const dataStream&>(pCall->m_streamVideo)
                                           : static_cast<const dataStream&>(pCall->m_streamAudio);
        ASSERT_STREQ(s.channelReceive.srtpKey.c_str(), c.lpszKey) << "the key reached the record";
        EXPECT_EQ(pCall->isCallEncrypt(), c.bEncrypted);
    }
}

TEST_F(MediaRecords, ShortH323ChannelIsRefused)
{
    struct bridgeUnderTest : QxsTalkHandler
    {
        bridgeUnderTest() : QxsTalkHandler(false) {}
    } bridge;
    QxsAccountManager::releaseInstance();
    dataQxsAccount* pAccount = addAccount(PROTOCOL_H323, 0, "gk.test");
    {
        TalkAutoLock lock;
        QxsCallHelper::allocIncomingCall(0x6f20002, pAccount, "peer");
    }
    const h323_channel_t ch = h323Channel(1, h323Media({"10.0.1.1", 5010, "PCMA", 8, 8000, 0, 64000, "", 0}),
                                          h323Media({"10.0.1.2", 6010, "PCMA", 8, 8000, 0, 64000, "", 0}));
    vexo_message_t ev{H323_MSG_CHANNEL_OPENED, 0, 0x6f20002, &ch, (uint16_t)(sizeof(ch) - 1)};
    bridge.onH323Message(ev);
    drain();
    EXPECT_TRUE(seen(MSG_TALK_ESTABLISHED).empty());
    TalkAutoLock lock;
    const dataQxsCall* p = QxsCallHelper::findCall(0x6f20002);
    ASSERT_NE(p, nullptr);
    EXPECT_FALSE(p->m_bCallEstablished);
    EXPECT_FALSE(p->m_streamAudio.channelSend.hasData);
}
} // namespace
