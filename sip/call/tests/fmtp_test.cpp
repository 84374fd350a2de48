// Codec parameter parsing, printing and matching.
#include "cu_fmtp.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "sdp_fixture.h"
#include "test_table.h"

namespace
{
struct H264Case
{
    const char* fmtp;  // null: no fmtp
    int rc;
    int profile_idc, profile_iop, level, mode, max_mbps, max_fs, max_br;
};

TEST(H264Fmtp, ProfileLevelFillsLimitsThatAreNotGiven)
{
    const H264Case cases[] = {
        {"96 profile-level-id=42e01f; packetization-mode=1", 0, 0x42, 0xE0, 31, 1, 108000, 3600, 14000},
        {"96 profile-level-id=42e01f;max-fs=8160;packetization-mode=1", 0, 0x42, 0xE0, 31, 1, 108000, 8160, 14000},
        {"96 max-fs=8160; profile-level-id=42e01f", 0, 0x42, 0xE0, 31, 0, 108000, 8160, 14000},
        {nullptr, 0, 0x42, 0x80, 13, 0, 11880, 396, 768},
        {"96 packetization-mode=3", 0, 0x42, 0x80, 13, 0, 11880, 396, 768},
        {"96 profile-level-id=64001A", -5, 0x64, 0x00, 26, 0, 0, 0, 0},
        {"96 profile-level-id=420009", 0, 0x42, 0x00, 9, 0, 1485, 99, 128},
        {"96 PROFILE-LEVEL-ID=4d0028", 0, 0x4D, 0x00, 40, 0, 245760, 8192, 20000},
    };
    for (const H264Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cu_h264_param_t p;
        ASSERT_EQ(cu_parse_h264_fmtp(c.fmtp, &p), c.rc);
        EXPECT_EQ(p.profile_idc, c.profile_idc);
        EXPECT_EQ(p.profile_iop, c.profile_iop);
        EXPECT_EQ(p.level_idc, c.level);
        if (c.rc != 0)
            continue;
        EXPECT_EQ(p.packetization_mode, c.mode);
        EXPECT_EQ(p.max_mbps, c.max_mbps);
        EXPECT_EQ(p.max_fs, c.max_fs);
        EXPECT_EQ(p.max_br, c.max_br);
    }
}

// Every level the H.264 parser knows fills the limits of H.264 Table A-1
// (MaxMBPS, MaxFS, MaxBR in kbit/s); a level between two rows is an error.
TEST(H264Fmtp, EveryLevelFillsItsRowOfTheLevelTable)
{
    const struct
    {
        int level_idc;
        int max_mbps, max_fs, max_br;
    } levels[] = {
        {9, 1485, 99, 128},          {10, 1485, 99, 64},        {11, 3000, 396, 192},
        {12, 6000, 396, 384},        {13, 11880, 396, 768},     {20, 11880, 396, 2000},
        {21, 19800, 792, 4000},      {22, 20250, 1620, 4000},   {30, 40500, 1620, 10000},
        {31, 108000, 3600, 14000},   {32, 216000, 5120, 20000}, {40, 245760, 8192, 20000},
        {41, 245760, 8192, 50000},   {42, 522240, 8704, 50000}, {50, 589824, 22080, 135000},
        {51, 983040, 36864, 240000},
    };
    for (const auto& l : levels)
    {
        TABLE_ROW_TRACE(levels, l);
        char fmtp[64];
        snprintf(fmtp, sizeof(fmtp), "96 profile-level-id=42e0%02x", l.level_idc);
        cu_h264_param_t p;
        ASSERT_EQ(cu_parse_h264_fmtp(fmtp, &p), 0) << fmtp;
        EXPECT_EQ(p.level_idc, l.level_idc);
        EXPECT_EQ(p.max_mbps, l.max_mbps);
        EXPECT_EQ(p.max_fs, l.max_fs);
        EXPECT_EQ(p.max_br, l.max_br);
    }
    for (int unknown : {0, 8, 14, 23, 33, 43, 52, 255})
    {
        char fmtp[64];
        snprintf(fmtp, sizeof(fmtp), "96 profile-level-id=42e0%02x", unknown);
        cu_h264_param_t p;
        EXPECT_EQ(cu_parse_h264_fmtp(fmtp, &p), -5) << fmtp;
    }
}

// Every H.265 level fills the Main tier's MaxLumaPs, MaxLumaSr, MaxCPB and
// MaxBR (H.265 Tables A.8 and A.9); other level ids are errors.
TEST(H265Fmtp, EveryLevelFillsItsRowOfTheMainTierTable)
{
    const struct
    {
        int level_id;
        int max_lps, max_lsr, max_cpb, max_br;
    } levels[] = {
        {30, 36864, 552960, 350, 128},           {60, 122880, 3686400, 1500, 1500},
        {63, 245760, 7372800, 3000, 3000},       {90, 552960, 16588800, 6000, 6000},
        {93, 983040, 33177600, 10000, 10000},    {120, 2228224, 66846720, 12000, 12000},
        {123, 2228224, 133693440, 20000, 20000}, {150, 8912896, 267386880, 25000, 25000},
        {153, 8912896, 534773760, 40000, 40000},
    };
    for (const auto& l : levels)
    {
        TABLE_ROW_TRACE(levels, l);
        char fmtp[64];
        snprintf(fmtp, sizeof(fmtp), "98 profile-space=1;level-id=%d", l.level_id);
        cu_h265_param_t p;
        ASSERT_EQ(cu_parse_h265_fmtp(fmtp, &p), 0) << fmtp;
        EXPECT_EQ(p.level_id, l.level_id);
        EXPECT_EQ(p.max_lps, l.max_lps);
        EXPECT_EQ(p.max_lsr, l.max_lsr);
        EXPECT_EQ(p.max_cpb, l.max_cpb);
        EXPECT_EQ(p.max_br, l.max_br);
    }
    for (int unknown : {0, 31, 61, 91, 121, 156, 180})
    {
        char fmtp[64];
        snprintf(fmtp, sizeof(fmtp), "98 profile-space=1;level-id=%d", unknown);
        cu_h265_param_t p;
        EXPECT_EQ(cu_parse_h265_fmtp(fmtp, &p), -5) << fmtp;
    }
}

TEST(H264Fmtp, PrintsWhatParsesBack)
{
    cu_h264_param_t p;
    ASSERT_EQ(cu_parse_h264_fmtp("109 profile-level-id=42e01f; packetization-mode=1", &p), 0);
    char text[128];
    ASSERT_GT(cu_h264_fmtp_to_str(&p, 109, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "109 profile-level-id=42e01f; max-mbps=108000; max-fs=3600; packetization-mode=1");
    cu_h264_param_t again;
    ASSERT_EQ(cu_parse_h264_fmtp(text, &again), 0);
    EXPECT_EQ(memcmp(&p, &again, sizeof(p)), 0);
    p.packetization_mode = 0;
    ASSERT_GT(cu_h264_fmtp_to_str(&p, 96, text, sizeof(text)), 0);
    EXPECT_STREQ(text, "96 profile-level-id=42e01f; max-mbps=108000; max-fs=3600");
    EXPECT_EQ(cu_h264_fmtp_to_str(&p, 96, text, 20), -1) << "a short buffer is an error, not a cut line";
}

TEST(OtherFmtp, H263H265OpusAndAmrBlocks)
{
    cu_h263_param_t h263;
    ASSERT_EQ(cu_parse_h263_fmtp("34 CIF=1;QCIF=2", &h263), 0);
    EXPECT_EQ(h263.cif, 1);
    EXPECT_EQ(h263.qcif, 2);
    EXPECT_EQ(h263.sqcif, 0);
    ASSERT_EQ(cu_parse_h263_fmtp(nullptr, &h263), 0);
    EXPECT_EQ(h263.cif, 1);
    EXPECT_EQ(h263.qcif, 0);

    cu_h265_param_t h265;
    EXPECT_EQ(cu_parse_h265_fmtp("98 level-id=94", &h265), -5);
    ASSERT_EQ(cu_parse_h265_fmtp("98 profile-space=1;level-id=120", &h265), 0);
    EXPECT_EQ(h265.level_id, 120);
    EXPECT_EQ(h265.max_lps, 2228224);
    EXPECT_EQ(h265.profile_id, 1);
    ASSERT_EQ(cu_parse_h265_fmtp(nullptr, &h265), 0);
    EXPECT_EQ(h265.level_id, 93);
    EXPECT_EQ(h265.max_lsr, 33177600);

    cu_opus_param_t opus;
    ASSERT_EQ(cu_parse_opus_fmtp("111 maxaveragebitrate=6000; stereo=1", &opus), 0);
    EXPECT_EQ(opus.max_average_bitrate, 0);
    EXPECT_EQ(opus.max_playback_rate, 48000);
    EXPECT_EQ(opus.stereo, 1);
    ASSERT_EQ(cu_parse_opus_fmtp("111 maxaveragebitrate=20000;maxplaybackrate=16000", &opus), 0);
    EXPECT_EQ(opus.max_average_bitrate, 20000);
    EXPECT_EQ(opus.max_playback_rate, 16000);

    cu_amr_param_t amr;
    ASSERT_EQ(cu_parse_amr_fmtp("97 octet-align=1; mode-set=0,2,4,7; crc=1; crc=0; max-red=220", &amr), 0);
    EXPECT_STREQ(amr.mode_set, "0,2,4,7");
    EXPECT_EQ(amr.octet_align, 1);
    EXPECT_EQ(amr.crc, 1) << "the larger value is kept";
    EXPECT_EQ(amr.max_red, 220);
    EXPECT_EQ(amr_mode_set_to_int(&amr), 0x95u);
    ASSERT_EQ(cu_parse_amr_fmtp("97 mode-set=0,1,2,3,4,5,6,7,8,0,1,2", &amr), 0);
    EXPECT_EQ(strlen(amr.mode_set), 17u);
    amr.mode_set[0] = '\0';
    EXPECT_EQ(amr_mode_set_to_int(&amr), 0x1FFu);
}

TEST(FmtpList, ReadsAtMostEightParametersAndNamesByPrefix)
{
    cu_fmtp_list_t list;
    EXPECT_EQ(parse_codec_fmtp(nullptr, &list), -5);
    ASSERT_EQ(parse_codec_fmtp("101 a=1;b=2;c=3;d=4;e=5;f=6;g=7;h=8;i=9", &list), 0);
    EXPECT_EQ(list.count, 8);
    EXPECT_EQ(cu_parse_fmtp_param("101 x1=1;x2=2;x3=3;x4=4;x5=5;x6=6;x7=7;x8=8;bitrate=9", "bitrate"), 0)
        << "the ninth parameter is not read";
    EXPECT_EQ(cu_parse_fmtp_param("9 bitrate=24000", "bitrate"), 24000);
    EXPECT_EQ(cu_parse_fmtp_param("9 mode=1; bitrate= 24000 ; x", "bitrate"), 24000);
    EXPECT_EQ(cu_parse_fmtp_param("9 bit=24000", "bitrate"), 24000) << "a leading part of the name matches";
    EXPECT_EQ(cu_parse_fmtp_param("9 =5", "bitrate"), 0) << "an empty name matches nothing";
    EXPECT_EQ(cu_parse_fmtp_param("9 bitrate", "bitrate"), 0);
}

TEST(AttributeText, RtpmapAndCrypto)
{
    sdp_attribute_t attr{};
    char rtpmap[] = "97 AMR-WB/16000/1";
    attr.a_att_value = rtpmap;
    cu_rtpmap_t r;
    cu_attr_parse_rtpmap(&attr, &r);
    EXPECT_EQ(std::string(r.payload, r.payload_len), "97");
    EXPECT_EQ(std::string(r.name, r.name_len), "AMR-WB");
    EXPECT_EQ(r.clock_rate, 16000);
    EXPECT_EQ(std::string(r.params, r.params_len), "1");
    char crypto[] = "2 AES_CM_128_HMAC_SHA1_32  inline:abcd|2^20";
    attr.a_att_value = crypto;
    cu_crypto_t c;
    cu_attr_parse_crypto(&attr, &c);
    EXPECT_EQ(c.tag, 2);
    EXPECT_EQ(std::string(c.suite, c.suite_len), "AES_CM_128_HMAC_SHA1_32");
    EXPECT_STREQ(c.key_params, "inline:abcd|2^20");
    cu_attr_parse_rtpmap(nullptr, &r);
    EXPECT_EQ(r.name, nullptr);
}

// Two one-line SDPs whose first rtpmaps are matched.
struct MatchCase
{
    const char* name;
    const char* a;  // attribute lines of side a
    const char* b;
    int answering;
    int rc;
    const char* fmtp_a;  // expected fmtp of a afterwards (null: not checked)
    const char* fmtp_b;
};

std::string oneLine(const char* media, const char* attrs)
{
    return sdpHead() + "m=" + media + " 5000 RTP/AVP 97\n" + attrs;
}

TEST(CodecMatch, TableOfOfferAgainstAnswer)
{
    const MatchCase cases[] = {
        {"H264", "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42e01f\n",
         "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=4d001f\n", 0, -61, nullptr, nullptr},
        {"H264", "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42e01f\n",
         "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42e01f;packetization-mode=1\n", 0, -61, nullptr,
         nullptr},
        {"H264", "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42800d;packetization-mode=1\n",
         "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42e01f;packetization-mode=1\n", 0, 0, nullptr, nullptr},
        {"H264", "a=rtpmap:97 H264/90000\na=fmtp:97 profile-level-id=42001a\n", "a=rtpmap:97 H264/90000\n", 0, -5,
         nullptr, nullptr},
        {"G7221", "a=rtpmap:97 G7221/16000\na=fmtp:97 bitrate=24000\n",
         "a=rtpmap:97 G7221/16000\na=fmtp:97 bitrate=32000\n", 0, -61, nullptr, nullptr},
        {"G7221", "a=rtpmap:97 G7221/16000\na=fmtp:97 bitrate=24000\n", "a=rtpmap:97 G7221/16000\n", 0, -60,
         nullptr, nullptr},
        {"AMR", "a=rtpmap:97 AMR/8000\na=fmtp:97 octet-align=0;mode-set=0,2,4,7\n",
         "a=rtpmap:97 AMR/8000\na=fmtp:97 octet-align=0;mode-set=2,7\n", 0, 0, "97 octet-align=0;mode-set=2,7",
         "97 octet-align=0;mode-set=2,7"},
        {"AMR", "a=rtpmap:97 AMR/8000\na=fmtp:97 mode-set=0,2,4,7\n", "a=rtpmap:97 AMR/8000\n", 1, 0,
         "97 mode-set=0,2,4,7", "97 octet-align=0;mode-set=0,2,4,7"},
        {"AMR", "a=rtpmap:97 AMR/8000\na=fmtp:97 octet-align=1\n", "a=rtpmap:97 AMR/8000\na=fmtp:97 octet-align=0\n",
         0, -61, nullptr, nullptr},
        {"AMR-WB", "a=rtpmap:97 AMR-WB/16000\na=fmtp:97 mode-set=0,1\n",
         "a=rtpmap:97 AMR-WB/16000\na=fmtp:97 mode-set=5,6\n", 0, -61, nullptr, nullptr},
        {"iLBC", "a=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\n", "a=rtpmap:97 iLBC/8000\na=fmtp:97 mode=30\n", 0, 0,
         "97 mode=30", "97 mode=30"},
        {"iLBC", "a=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\n", "a=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\n", 0, 0,
         "97 mode=20", "97 mode=20"},
        {"iLBC", "a=rtpmap:97 iLBC/8000\na=fmtp:97 mode=20\n", "a=rtpmap:97 iLBC/8000\n", 0, 0, "97 mode=30",
         "97 mode=30"},
        {"PCMU", "a=rtpmap:97 PCMU/8000\n", "a=rtpmap:97 PCMU/8000\n", 0, 0, nullptr, nullptr},
    };
    for (const MatchCase& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const bool video = c.name[0] == 'H';
        SdpPtr a = parseSdp(oneLine(video ? "video" : "audio", c.a));
        SdpPtr b = parseSdp(oneLine(video ? "video" : "audio", c.b));
        ASSERT_TRUE(a && b);
        sdp_media_t* ma = mediaAt(a.get(), 0);
        sdp_media_t* mb = mediaAt(b.get(), 0);
        const sdp_attribute_t* ra = cu_media_payload_attr(ma, "rtpmap", 97);
        const sdp_attribute_t* rb = cu_media_payload_attr(mb, "rtpmap", 97);
        ASSERT_NE(ra, nullptr);
        EXPECT_EQ(fmt_match(c.name, strlen(c.name), ma, mb, ra, rb, c.answering), c.rc);
        if (c.fmtp_a != nullptr)
        {
            const sdp_attribute_t* fa = cu_media_payload_attr(ma, "fmtp", 97);
            ASSERT_NE(fa, nullptr);
            EXPECT_STREQ(fa->a_att_value, c.fmtp_a);
        }
        if (c.fmtp_b != nullptr)
        {
            const sdp_attribute_t* fb = cu_media_payload_attr(mb, "fmtp", 97);
            ASSERT_NE(fb, nullptr);
            EXPECT_STREQ(fb->a_att_value, c.fmtp_b);
        }
    }
}

// A peer's attribute without a value, or a format that is no number, finds
// nothing (an "a=fmtp" line without a value once stopped the process).
TEST(CodecMatch, PayloadAttributeLookupSkipsValuelessLinesAndNoPayload)
{
    SdpPtr sdp = parseSdp(oneLine("audio", "a=fmtp\na=rtpmap:97 AMR/8000\na=fmtp:97 mode-set=2\n"));
    ASSERT_NE(sdp, nullptr);
    const sdp_media_t* m = mediaAt(sdp.get(), 0);
    EXPECT_EQ(cu_media_payload_attr(m, "fmtp", -1), nullptr);
    const sdp_attribute_t* fmtp = cu_media_payload_attr(m, "fmtp", 97);
    ASSERT_NE(fmtp, nullptr);
    EXPECT_STREQ(fmtp->a_att_value, "97 mode-set=2");
}

TEST(CodecMatch, AmrAdjustedSideFollowsTheRole)
{
    // With answering set the answer (b) is rewritten, otherwise the offer (a).
    for (int answering : {0, 1})
    {
        SdpPtr a = parseSdp(oneLine("audio", "a=rtpmap:97 AMR/8000\na=fmtp:97 mode-set=0,2,4,7\n"));
        SdpPtr b = parseSdp(oneLine("audio", "a=rtpmap:97 AMR/8000\na=fmtp:97 mode-set=2,7,8\n"));
        sdp_media_t* ma = mediaAt(a.get(), 0);
        sdp_media_t* mb = mediaAt(b.get(), 0);
        ASSERT_EQ(amr_match_sdp(ma, mb, cu_media_payload_attr(ma, "rtpmap", 97), cu_media_payload_attr(mb, "rtpmap", 97),
                                answering),
                  0);
        EXPECT_STREQ(cu_media_payload_attr(ma, "fmtp", 97)->a_att_value,
                     answering ? "97 mode-set=0,2,4,7" : "97 octet-align=0;mode-set=2,7");
        EXPECT_STREQ(cu_media_payload_attr(mb, "fmtp", 97)->a_att_value,
                     answering ? "97 octet-align=0;mode-set=2,7" : "97 mode-set=2,7,8");
    }
}
} // namespace
