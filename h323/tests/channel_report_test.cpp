// The 788-byte channel report, read back at its field offsets.
#include <gtest/gtest.h>

#include <arpa/inet.h>

#include <cstring>

#include "h323_channel_report.h"

namespace
{
template <typename T> T at(const h323_channel_t& c, size_t offset)
{
    T v;
    memcpy(&v, reinterpret_cast<const uint8_t*>(&c) + offset, sizeof(T));
    return v;
}
std::string textAt(const h323_channel_t& c, size_t offset)
{
    return reinterpret_cast<const char*>(&c) + offset;
}

H323ChannelCall loopbackCall()
{
    H323ChannelCall call;
    const uint8_t local[4] = {192, 0, 2, 10}, remote[4] = {198, 51, 100, 20};
    memcpy(call.signallingIp, local, 4);
    memcpy(call.remoteIp, remote, 4);
    call.localRtp = 50300, call.localRtcp = 50301, call.remoteRtp = 40000, call.remoteRtcp = 40001;
    return call;
}

H323ChannelSide side(const char* format, int pt, int units, unsigned rate)
{
    H323ChannelSide s;
    s.present = s.open = s.haveSession = true;
    s.formatName = format;
    s.payloadType = pt;
    s.timeUnits = units;
    s.maxBitRate = rate;
    return s;
}

TEST(ChannelReport, AudioFieldsAtTheirOffsets)
{
    H323ChannelCall call = loopbackCall();
    call.userInputMode = 3;
    call.peerRfc2833Payload = 101;
    call.srtpType = 1;
    H323ChannelSide local = side("G.722-64k", 9, 8, 640000), remote = side("G.722-64k", 9, 8, 640000);
    local.secure = true;
    local.mediaKey = std::string("\x01\x02\x03\x04\x05\x06\x07\x08\x09\x0a\x0b\x0c\x0d\x0e\x0f\x10", 16);
    h323_channel_t c;
    ASSERT_TRUE(H323BuildAudioReport(c, call, local, remote));
    EXPECT_EQ(at<uint8_t>(c, 0), 1);
    // Local half at 4: address blocks, DTMF payload, bandwidth, codec, key.
    EXPECT_EQ(at<uint16_t>(c, 4 + 0), 2);
    EXPECT_EQ(ntohs(at<uint16_t>(c, 4 + 2)), 50300);
    EXPECT_EQ(at<uint8_t>(c, 4 + 4), 192);
    EXPECT_EQ(ntohs(at<uint16_t>(c, 4 + 28 + 2)), 50301);
    EXPECT_EQ(at<uint8_t>(c, 4 + 57), 101);
    EXPECT_EQ(at<uint32_t>(c, 4 + 60), 6400u) << "G.722's rate is divided by 100";
    EXPECT_EQ(at<uint8_t>(c, 4 + 64), 9);
    EXPECT_EQ(at<int32_t>(c, 4 + 64 + 4), 8000);
    EXPECT_EQ(textAt(c, 4 + 64 + 8), "G722");
    EXPECT_EQ(at<uint32_t>(c, 4 + 64 + 40), 6400u);
    EXPECT_EQ(textAt(c, 4 + 232), "2.16.840.1.101.3.4.1.2:AQIDBAUGBwgJCgsMDQ4PEA==");
    // Remote half at 396.
    EXPECT_EQ(ntohs(at<uint16_t>(c, 396 + 2)), 40000);
    EXPECT_EQ(at<uint8_t>(c, 396 + 4), 198);
    EXPECT_EQ(at<uint8_t>(c, 396 + 57), 101) << "both halves carry the same DTMF payload";
    EXPECT_EQ(textAt(c, 396 + 232), "") << "no key without an H.235 session";

    // A G.729 rate is not divided; out-of-band user input reads 128.
    call.userInputMode = 1;
    call.srtpType = 0;
    local = side("G.729", 18, 8, 8000), remote = side("G.729", 18, 8, 8000);
    ASSERT_TRUE(H323BuildAudioReport(c, call, local, remote));
    EXPECT_EQ(at<uint32_t>(c, 4 + 60), 8000u);
    EXPECT_EQ(at<uint8_t>(c, 4 + 57), 128);

    // The first of the pair to open reports nothing.
    remote.open = false;
    EXPECT_FALSE(H323BuildAudioReport(c, call, local, remote));
}

TEST(ChannelReport, VideoParametersForcedAddressAndTheLowerRate)
{
    H323ChannelCall call = loopbackCall();
    call.forcedRtpAddress = "203.0.113.7";
    call.remoteNack = true;
    H323ChannelSide local = side("H.264-1080HP", 98, 90, 2048000), remote = side("H.264-1080HP", 98, 90, 1024000);
    local.options = {{"Generic Parameter 41", 8}, {"Generic Parameter 42", 85}, {"Generic Parameter 3", 492},
                     {"Generic Parameter 4", 32}};
    h323_channel_t c;
    ASSERT_TRUE(H323BuildVideoReport(c, call, local, remote));
    EXPECT_EQ(at<uint8_t>(c, 0), 2);
    EXPECT_EQ(at<uint8_t>(c, 4 + 4), 203);
    EXPECT_EQ(at<uint8_t>(c, 4 + 28 + 4 + 3), 7);
    EXPECT_EQ(at<uint32_t>(c, 4 + 60), 1024000u);
    EXPECT_EQ(at<uint32_t>(c, 396 + 60), 1024000u);
    const size_t vp = 4 + 64 + 40;
    EXPECT_EQ(at<uint32_t>(c, vp), (uint32_t)H323_VIDEO_CODEC_TYPE_H264);
    EXPECT_EQ(at<uint8_t>(c, vp + 4), 100);
    EXPECT_EQ(at<uint8_t>(c, vp + 6), 40);
    EXPECT_EQ(at<uint8_t>(c, vp + 7), 1);
    EXPECT_EQ(at<uint32_t>(c, vp + 8), 246000u);
    EXPECT_EQ(at<uint32_t>(c, vp + 12), 8192u);
    EXPECT_EQ(textAt(c, 4 + 312), "* ccm fir;* xnack");
    EXPECT_EQ(at<uint8_t>(c, 4 + 57), 0) << "no DTMF payload on video";

    local.options["Generic Parameter 42"] = 19;
    call.remoteNack = false;
    ASSERT_TRUE(H323BuildVideoReport(c, call, local, remote));
    EXPECT_EQ(at<uint8_t>(c, vp + 6), 0) << "level 1b has no row";
    EXPECT_EQ(textAt(c, 4 + 312), "external");

    local.haveSession = false;
    EXPECT_FALSE(H323BuildVideoReport(c, call, local, remote));
}

TEST(ChannelReport, ContentReportsEachOpenDirection)
{
    const H323ChannelCall call = loopbackCall();
    H323ChannelSide ours = side("H.239-H.264-1080BP-H239", 99, 90, 1024000), theirs;
    ours.options = {{"Generic Parameter 41", 64}, {"Generic Parameter 42", 85}};
    h323_channel_t c;
    ASSERT_TRUE(H323BuildContentReport(c, call, ours, theirs));
    EXPECT_EQ(at<uint8_t>(c, 0), 5);
    EXPECT_EQ(ntohs(at<uint16_t>(c, 4 + 2)), 50300);
    EXPECT_EQ(textAt(c, 4 + 64 + 8), "H264");
    EXPECT_EQ(at<uint32_t>(c, 4 + 64 + 40), (uint32_t)H323_VIDEO_CODEC_TYPE_H264);
    EXPECT_EQ(at<uint16_t>(c, 396), 0) << "no far-end content: its half stays empty";

    // The far end presents: its half alone, even before any RTP port of its own is known.
    H323ChannelCall receiving = call;
    receiving.remoteRtp = 0;
    ASSERT_TRUE(H323BuildContentReport(c, receiving, H323ChannelSide{}, ours));
    EXPECT_EQ(at<uint16_t>(c, 4), 0);
    EXPECT_EQ(textAt(c, 396 + 64 + 8), "H264");

    ours.open = false;
    EXPECT_FALSE(H323BuildContentReport(c, call, ours, theirs)) << "nothing open, nothing reported";
}
} // namespace
