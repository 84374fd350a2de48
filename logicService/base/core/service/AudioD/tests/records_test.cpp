// The media records' byte form (writer, reader and size agree field by
// field), the socket check and the packed device-name list.
#include "MediaRecords.h"
#include "test_table.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using namespace media;

namespace
{
template <class T> std::vector<unsigned char> bytesOf(const T& value)
{
    std::vector<unsigned char> out(size_t(byteof(value)));
    unsigned char* end = Object2Byte(out.data(), value);
    EXPECT_EQ(end - out.data(), byteof(value)) << "the size says what the writer writes";
    return out;
}

template <class T> T readBack(const std::vector<unsigned char>& bytes)
{
    T value;
    chByteBrusher in(bytes.data(), int(bytes.size()));
    in >> value;
    EXPECT_FALSE(in.isBroken());
    EXPECT_EQ(in.remain(), 0);
    return value;
}

CodecInfo codec(const char* name, int payload, int rate)
{
    CodecInfo c;
    c.m_strName = chReferenceStringT<char>(name);
    c.m_nPayload = payload;
    c.m_nSampleRate = rate;
    c.m_nBitRate = 64000;
    return c;
}
} // namespace

TEST(MediaRecords, DefaultCodecAndEmptyStringHaveTheirFixedForm)
{
    const std::vector<unsigned char> empty = bytesOf(chReferenceStringT<char>());
    EXPECT_EQ(empty, (std::vector<unsigned char>{0, 0, 0, 0}));
    const std::vector<unsigned char> c = bytesOf(CodecInfo());
    ASSERT_EQ(c.size(), 28u);
    int payload = 0;
    memcpy(&payload, c.data() + 8, 4);
    EXPECT_EQ(payload, -1);
    EXPECT_EQ(bytesOf(SocketInfo()).size(), 24u);
}

TEST(MediaRecords, AudioInfoRoundTripsAndReplacesAListAlreadyHeld)
{
    AudioInfo info;
    info.socket.m_strRemoteIP = chReferenceStringT<char>("192.0.2.7");
    info.socket.m_strLocalIp = chReferenceStringT<char>("192.0.2.1");
    info.socket.m_nRemoteRtpPort = 40000;
    info.socket.m_nRemoteRtcpPort = 40001;
    info.socket.m_nLocalRtpPort = 11000;
    info.socket.m_nLocalRtcpPort = 11001;
    info.m_payloadEncDtmf = 101;
    info.m_payloadDecDtmf = 96;
    info.m_codecEnc = codec("G.711U", 0, 8000);
    info.m_codecDec = codec("G.722", 9, 16000);
    info.m_strSrtpParamEnc = chReferenceStringT<char>("1 AES_CM_128_HMAC_SHA1_80 inline:abc");
    info.m_strSrtpParamDec = chReferenceStringT<char>("1 AES_CM_128_HMAC_SHA1_32 inline:def");
    *info.m_listAvalidCodecs.alloc_push_back() = codec("G.711U", 0, 8000);
    *info.m_listAvalidCodecs.alloc_push_back() = codec("G.722", 9, 16000);
    info.m_strH460Param = chReferenceStringT<char>("127:20000");
    info.m_nSendHeld = 1;

    AudioInfo back;
    *back.m_listAvalidCodecs.alloc_push_back() = codec("stale", 1, 1);
    const std::vector<unsigned char> bytes = bytesOf(info);
    chByteBrusher in(bytes.data(), int(bytes.size()));
    in >> back;
    ASSERT_FALSE(in.isBroken());
    EXPECT_STREQ(back.socket.m_strRemoteIP.c_str(), "192.0.2.7");
    EXPECT_EQ(back.socket.m_nLocalRtcpPort, 11001);
    EXPECT_EQ(back.m_payloadEncDtmf, 101);
    EXPECT_EQ(back.m_payloadDecDtmf, 96);
    EXPECT_EQ(back.m_codecDec, info.m_codecDec);
    EXPECT_STREQ(back.m_strSrtpParamDec.c_str(), info.m_strSrtpParamDec.c_str());
    ASSERT_EQ(back.m_listAvalidCodecs.size(), 2) << "the stale element is gone";
    EXPECT_EQ(*back.m_listAvalidCodecs.begin(), info.m_codecEnc);
    EXPECT_STREQ(back.m_strH460Param.c_str(), "127:20000");
    EXPECT_EQ(back.m_nSendHeld, 1) << "a held call crosses to AudioD as held";
}

TEST(MediaRecords, TraceFormLeavesTheCryptoTextsOut)
{
    AudioInfo info;
    info.m_strSrtpParamEnc = chReferenceStringT<char>("1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0a2V5");
    info.m_strSrtpParamDec = chReferenceStringT<char>("1 AES_CM_128_HMAC_SHA1_80 inline:b3RoZXJrZXk=");
    info.m_codecEnc = codec("G.711U", 0, 8000);
    const std::string text = audioInfoTraceText(info, "audio");
    EXPECT_NE(text.find("<AudioInfo name=\"audio\">"), std::string::npos);
    EXPECT_NE(text.find("G.711U"), std::string::npos);
    EXPECT_EQ(text.find("inline"), std::string::npos) << text;
    EXPECT_EQ(text.find("c2VjcmV0"), std::string::npos) << text;
}

TEST(MediaRecords, SessionInfoRoundTripsItsFiveStreams)
{
    SessionInfo info;
    for (int i = 0; i < SessionInfo::COUNT; ++i)
    {
        info.m_stream[i].m_nBandwidth = 10 + i;
        info.m_stream[i].m_nJitter = unsigned(i);
    }
    info.m_stream[SessionInfo::AUDIO_RECV].m_strCodecName = chReferenceStringT<char>("G.722");
    const SessionInfo back = readBack<SessionInfo>(bytesOf(info));
    for (int i = 0; i < SessionInfo::COUNT; ++i)
    {
        EXPECT_EQ(back.m_stream[i].m_nBandwidth, 10 + i);
        EXPECT_EQ(back.m_stream[i].m_nJitter, unsigned(i));
    }
    EXPECT_STREQ(back.m_stream[SessionInfo::AUDIO_RECV].m_strCodecName.c_str(), "G.722");
}

TEST(MediaRecords, SocketIsValidOnlyWithAnIPv4AddressAndARemotePort)
{
    struct row_t
    {
        const char* name;
        const char* ip;
        int port;
        bool valid;
    } rows[] = {
        {"address and port", "192.0.2.7", 5004, true},
        {"all-zero address", "0.0.0.0", 5004, true},
        {"empty address", "", 5004, false},
        {"three parts", "192.0.2", 5004, false},
        {"a part above 255", "192.0.2.256", 5004, false},
        {"no port", "192.0.2.7", 0, false},
    };
    for (const row_t& r : rows)
    {
        SCOPED_TRACE(r.name);
        SocketInfo s;
        s.m_strRemoteIP = chReferenceStringT<char>(r.ip);
        s.m_nRemoteRtpPort = r.port;
        EXPECT_EQ(s.IsValidSocketInfo(), r.valid);
    }
}

TEST(MediaRecords, DeviceNamesArePackedBehindTwoDigitLengths)
{
    AudioDeviceNameList list;
    list.push_back(nullptr);
    list.push_back("abc");
    list.push_back("Headset 2");
    list.push_back(std::string(72, 'x').c_str()); // longer than a name can be: refused
    EXPECT_EQ(list.m_nCount, 2);
    EXPECT_STREQ(list.m_strNames.c_str(), "03abc09Headset 2");
    std::vector<std::string> names = {"kept"};
    readBack<AudioDeviceNameList>(bytesOf(list)).getDeviceNameList(names);
    EXPECT_EQ(names, (std::vector<std::string>{"kept", "abc", "Headset 2"}));

    AudioDeviceNameList none;
    std::vector<std::string> nothing;
    none.getDeviceNameList(nothing);
    EXPECT_TRUE(nothing.empty());
}

TEST(MediaRecords, VideoInfoRoundTripsWithTheFeedbackTextBeforeTheLists)
{
    VideoInfo info;
    info.socket.m_strRemoteIP = chReferenceStringT<char>("192.0.2.9");
    info.socket.m_nRemoteRtpPort = 41000;
    info.m_codecEnc = codec("H.264", 96, 30);
    info.m_codecEnc.m_dwVideoSize = (1280u << 16) | 720u;
    info.m_strSrtpParamEnc = chReferenceStringT<char>("enc");
    info.m_strSrtpParamDec = chReferenceStringT<char>("dec");
    info.m_strRtcpParamDec = chReferenceStringT<char>("external");
    *info.m_listAvalidEncCodecs.alloc_push_back() = codec("H.264", 96, 90000);
    *info.m_listAvalidDecCodecs.alloc_push_back() = codec("H.263", 34, 90000);
    *info.m_listAvalidDecCodecs.alloc_push_back() = codec("H.264", 97, 90000);
    info.m_strPrivateCapset = chReferenceStringT<char>("zr-capset=15;zr-ver=1;zr-ext=");

    const std::vector<unsigned char> bytes = bytesOf(info);
    // After the socket, two codecs and the two SRTP texts comes the feedback text.
    const size_t at = size_t(byteof(info.socket) + byteof(info.m_codecEnc) + byteof(info.m_codecDec) + 7 + 7);
    int nLength = 0;
    memcpy(&nLength, bytes.data() + at, 4);
    ASSERT_EQ(nLength, 8);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes.data() + at + 4), 8), "external");

    const VideoInfo back = readBack<VideoInfo>(bytes);
    EXPECT_EQ(back.m_codecEnc, info.m_codecEnc);
    EXPECT_STREQ(back.m_strRtcpParamDec.c_str(), "external");
    EXPECT_EQ(back.m_listAvalidEncCodecs.size(), 1);
    ASSERT_EQ(back.m_listAvalidDecCodecs.size(), 2);
    EXPECT_STREQ((*back.m_listAvalidDecCodecs.begin()).m_strName.c_str(), "H.263");
    EXPECT_STREQ(back.m_strPrivateCapset.c_str(), info.m_strPrivateCapset.c_str());
}

TEST(MediaRecords, ShareAndLayoutRecordsRoundTrip)
{
    ShareInfo share;
    share.m_codecCodec = codec("H.264", 98, 5);
    share.m_strRtcpParamDec = chReferenceStringT<char>("external");
    const ShareInfo shareBack = readBack<ShareInfo>(bytesOf(share));
    EXPECT_EQ(shareBack.m_codecCodec, share.m_codecCodec);
    EXPECT_STREQ(shareBack.m_strRtcpParamDec.c_str(), "external");

    EXPECT_EQ(bytesOf(DisplayMonitor(0x1234)).size(), 28u) << "no windows: count, handle, rectangle";
    DisplayMonitor monitor(0x1234, chRect(0, 0, 1280, 720));
    LayoutWindow window;
    window.m_nCallId = 7;
    window.m_rect = chRect(10, 20, 650, 380);
    window.m_nZOrder = 2;
    window.m_eType = LAYOUT_SHARE_RECV;
    *monitor.m_listLayout.alloc_push_back() = window;
    *monitor.m_listLayout.alloc_push_back() = LayoutWindow();
    const std::vector<unsigned char> bytes = bytesOf(monitor);
    EXPECT_EQ(bytes.size(), 4u + 2 * 28 + 8 + 16);
    const DisplayMonitor back = readBack<DisplayMonitor>(bytes);
    EXPECT_EQ(back.m_nWinHd, 0x1234ul);
    EXPECT_EQ(back.m_rectWinHd.right, 1280);
    ASSERT_EQ(back.m_listLayout.size(), 2);
    const LayoutWindow& first = *back.m_listLayout.begin();
    EXPECT_EQ(first.m_nCallId, 7);
    EXPECT_EQ(first.m_rect.bottom, 380);
    EXPECT_EQ(first.m_nZOrder, 2);
    EXPECT_EQ(first.m_eType, LAYOUT_SHARE_RECV);
}

TEST(MediaRecords, LayoutHelpersAppendTheirKindAtTheByteOffsets)
{
    DisplayMonitor d(0x1234, chRect(0, 0, 640, 480));
    d.AddCameraLayout(chRect(10, 20, 30, 40), 0).AddVideoLayout(5, chRect(1, 2, 3, 4), 1);
    const std::vector<unsigned char> b = bytesOf(d);
    ASSERT_EQ(b.size(), 4u + 2 * 28 + 8 + 16);
    const struct
    {
        size_t offset;
        int32_t value;
    } fields[] = {{0, 2},   {4, -1}, {8, 10}, {12, 20}, {16, 30}, {20, 40}, {24, 0},  {28, LAYOUT_CAMERA},
                  {32, 5},  {36, 1}, {40, 2}, {44, 3},  {48, 4},  {52, 1},  {56, LAYOUT_CALL_VIDEO},
                  {60, 0x1234}, {64, 0}, {68, 0}, {72, 0}, {76, 640}, {80, 480}};
    for (const auto& f : fields)
    {
        TABLE_ROW_TRACE(fields, f);
        int32_t v;
        std::memcpy(&v, b.data() + f.offset, 4);
        EXPECT_EQ(f.value, v);
    }
    DisplayMonitor share;
    share.AddShareSendLayout(chRect(0, 0, 1, 1), 0).AddShareRecvLayout(chRect(0, 0, 1, 1), 0);
    ASSERT_EQ(share.m_listLayout.size(), 2);
    EXPECT_EQ((*share.m_listLayout.begin()).m_eType, LAYOUT_SHARE_SEND);
    EXPECT_EQ((*share.m_listLayout.begin()).m_nCallId, -1);
}

TEST(MediaRecords, XmlFormLeavesOutCryptoTexts)
{
    VideoInfo v;
    v.m_strSrtpParamEnc = "1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0a2V5";
    v.m_strSrtpParamDec = "1 AES_CM_128_HMAC_SHA1_80 inline:b3RoZXJrZXk=";
    v.m_strRtcpParamDec = "external";
    const std::string s(Object2Soap(v, nullptr, "video").ExportToText(true).c_str());
    EXPECT_NE(std::string::npos, s.find("<VideoInfo name=\"video\">")) << s;
    EXPECT_NE(std::string::npos, s.find("external")) << s;
    EXPECT_EQ(std::string::npos, s.find("inline")) << s;
    AudioInfo a;
    a.m_strSrtpParamEnc = "1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0a2V5";
    EXPECT_EQ(std::string::npos, std::string(Object2Soap(a, nullptr, "audio").ExportToText(true).c_str()).find("inline"));
    ShareInfo share;
    share.m_strSrtpParam = "1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0a2V5";
    EXPECT_EQ(std::string::npos,
              std::string(Object2Soap(share, nullptr, "share").ExportToText(true).c_str()).find("inline"));
}
