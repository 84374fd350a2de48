// The media records' byte forms at their field offsets, round trips, device
// name packing and the XML form without crypto texts.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "MediaRecords.h"
#include "test_table.h"

namespace
{
template <class T> std::vector<unsigned char> bytes(const T& value)
{
    std::vector<unsigned char> out(static_cast<size_t>(byteof(value)));
    unsigned char* end = Object2Byte(out.data(), value);
    EXPECT_EQ(out.data() + out.size(), end);
    return out;
}

int32_t intAt(const std::vector<unsigned char>& b, size_t offset)
{
    int32_t v;
    std::memcpy(&v, b.data() + offset, 4);
    return v;
}

TEST(MediaRecords, ByteFormsAtTheirOffsets)
{
    EXPECT_EQ((std::vector<unsigned char>{0, 0, 0, 0}), bytes(chReferenceStringT<char>()));
    const std::vector<unsigned char> codec = bytes(CodecInfo());
    ASSERT_EQ(28u, codec.size());
    const int32_t expected[] = {0, 0, -1, 0, 0, 0, 0};
    for (size_t i = 0; i < 7; ++i)
        EXPECT_EQ(expected[i], intAt(codec, 4 * i)) << "field " << i;
    EXPECT_EQ(24u, bytes(SocketInfo()).size());
    EXPECT_EQ(28u, bytes(LayoutWindow()).size());
    EXPECT_EQ(28u, bytes(DisplayMonitor(7)).size());

    DisplayMonitor d(0x1234, chRect(0, 0, 640, 480));
    d.AddCameraLayout(chRect(10, 20, 30, 40), 0);
    const std::vector<unsigned char> b = bytes(d);
    ASSERT_EQ(56u, b.size());
    const struct
    {
        size_t offset;
        int32_t value;
    } fields[] = {{0, 1}, {4, -1}, {8, 10}, {12, 20}, {16, 30}, {20, 40}, {24, 0}, {28, LAYOUT_CAMERA},
                  {32, 0x1234}, {36, 0}, {40, 0}, {44, 0}, {48, 640}, {52, 480}};
    for (const auto& f : fields)
    {
        TABLE_ROW_TRACE(fields, f);
        EXPECT_EQ(f.value, intAt(b, f.offset));
    }
}

TEST(MediaRecords, VideoInfoRoundTripWithTheRtcpTextBeforeTheLists)
{
    VideoInfo v;
    v.socket.m_strRemoteIP = "10.0.0.2";
    v.socket.m_nRemoteRtpPort = 5004;
    v.m_codecEnc.m_strName = "H.264";
    v.m_codecEnc.m_dwVideoSize = (1280u << 16) | 720u;
    v.m_strSrtpParamEnc = "1 AES_CM_128_HMAC_SHA1_80 inline:secret";
    v.m_strRtcpParamDec = "nack pli";
    CodecInfo c;
    c.m_strName = "H.263";
    v.m_listAvalidEncCodecs.push_back(c);
    v.m_listAvalidDecCodecs.push_back(c);
    v.m_listAvalidDecCodecs.push_back(c);
    v.m_strH460Param = "127:30000";
    const std::vector<unsigned char> b = bytes(v);
    // socket, two codecs, two SRTP texts, then the RTCP text.
    const size_t rtcpAt = static_cast<size_t>(byteof(v.socket) + byteof(v.m_codecEnc) + byteof(v.m_codecDec) +
                                              byteof(v.m_strSrtpParamEnc) + byteof(v.m_strSrtpParamDec));
    EXPECT_EQ(8, intAt(b, rtcpAt));
    EXPECT_EQ(0, std::memcmp(b.data() + rtcpAt + 4, "nack pli", 8));

    VideoInfo back;
    CodecInfo stale;
    back.m_listAvalidEncCodecs.push_back(stale);
    back.m_listAvalidEncCodecs.push_back(stale);
    chByteBrusher reader(b.data(), static_cast<int>(b.size()));
    reader >> back;
    EXPECT_FALSE(reader.isBroken());
    EXPECT_EQ(0, reader.remain());
    EXPECT_STREQ("10.0.0.2", back.socket.m_strRemoteIP.c_str());
    EXPECT_EQ(5004, back.socket.m_nRemoteRtpPort);
    EXPECT_EQ(v.m_codecEnc.m_dwVideoSize, back.m_codecEnc.m_dwVideoSize);
    EXPECT_STREQ("nack pli", back.m_strRtcpParamDec.c_str());
    EXPECT_EQ(1, back.m_listAvalidEncCodecs.size()); // replaced, not appended
    EXPECT_EQ(2, back.m_listAvalidDecCodecs.size());
    EXPECT_STREQ("127:30000", back.m_strH460Param.c_str());

    // A buffer cut short reads as broken, nothing outside it is touched.
    VideoInfo cut;
    chByteBrusher shortReader(b.data(), static_cast<int>(b.size()) - 3);
    shortReader >> cut;
    EXPECT_TRUE(shortReader.isBroken());
}

TEST(MediaRecords, SocketValidity)
{
    const struct
    {
        const char* ip;
        int port;
        bool valid;
    } cases[] = {{"", 5004, false},        {"10.0.0", 5004, false}, {"10.0.0.256", 5004, false},
                 {"10.0.0.1", 0, false},   {"0.0.0.0", 9, true},    {"192.168.1.20", 5004, true}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SocketInfo s;
        s.m_strRemoteIP = c.ip;
        s.m_nRemoteRtpPort = c.port;
        EXPECT_EQ(c.valid, s.IsValidSocketInfo());
    }
}

TEST(MediaRecords, DeviceNamesPackedWithTwoDigitLengths)
{
    AudioDeviceNameList list;
    list.push_back("abc");
    list.push_back(nullptr);
    list.push_back("123456789");
    list.push_back(std::string(72, 'x').c_str()); // too long to carry
    EXPECT_EQ(2, list.m_nCount);
    EXPECT_STREQ("03abc09123456789", list.m_strNames.c_str());
    chObjList_reference<chReferenceStringT<char>> names;
    list.getDeviceNameList(names);
    ASSERT_EQ(2, names.size());
    EXPECT_STREQ("abc", names.begin()->c_str());
    // A damaged list (a count above what it holds) stops at its end.
    AudioDeviceNameList damaged;
    damaged.m_nCount = 5;
    damaged.m_strNames = "03abc99";
    chObjList_reference<chReferenceStringT<char>> some;
    damaged.getDeviceNameList(some);
    EXPECT_EQ(1, some.size());
}

TEST(MediaRecords, XmlFormLeavesOutCryptoTexts)
{
    VideoInfo v;
    v.m_strSrtpParamEnc = "1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0a2V5";
    v.m_strSrtpParamDec = "1 AES_CM_128_HMAC_SHA1_80 inline:b3RoZXJrZXk=";
    v.m_strRtcpParamDec = "external";
    const chReferenceStringT<char> text = Object2Soap(v, nullptr, "video").ExportToText(true);
    const std::string s(text.c_str());
    EXPECT_NE(std::string::npos, s.find("<VideoInfo name=\"video\">")) << s;
    EXPECT_NE(std::string::npos, s.find("external")) << s;
    EXPECT_EQ(std::string::npos, s.find("inline")) << s;
    EXPECT_EQ(std::string::npos, s.find("c2VjcmV0a2V5")) << s;
    ShareInfo share;
    share.m_strSrtpParam = "1 AES_CM_128_HMAC_SHA1_80 inline:c2VjcmV0a2V5";
    EXPECT_EQ(std::string::npos,
              std::string(Object2Soap(share, nullptr, "share").ExportToText(true).c_str()).find("inline"));
}
} // namespace
