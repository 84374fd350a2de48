// What the H.323 side announces, row by row: every video and audio codec
// definition with its limits and H.241 parameters. The expected values are
// the published H.241 levels and limits, typed here, so that a row copied
// from its neighbour is seen.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "h323_caps.h"
#include "test_table.h"

namespace
{
using Params = std::map<int, int>;

Params paramsOf(const H323CodecDef& def)
{
    Params p;
    for (unsigned i = 0; i < def.genericCount; ++i)
        p[def.generic[i].id] = def.generic[i].value;
    return p;
}

std::string targetBitRate(const H323CodecDef& def)
{
    if (def.userData == nullptr)
        return {};
    for (size_t i = 0; i < def.userData->count; ++i)
        if (strcmp(def.userData->options[i].name, "Target Bit Rate") == 0)
            return def.userData->options[i].value;
    return {};
}

// The ten collapsing parameters of a generic H.264 capability.
Params h264(int profile, int level, int mbps, int fs)
{
    return {{41, profile}, {42, level}, {3, mbps}, {4, fs}, {5, 0},
            {6, 0},        {7, 0},      {9, 0},    {10, 0}, {13, 3000}};
}
constexpr int kBaseline = 64, kHigh = 8;

struct VideoRow
{
    const char* format;
    int mediaType;
    int flags;
    int bps;
    int width, height, recFps, maxFps;
    const char* sdp;
    const char* target; // "Target Bit Rate", or "" without one
    Params params;
};

void expectRow(const H323CodecDef& def, const VideoRow& want)
{
    EXPECT_STREQ(def.format, want.format);
    EXPECT_EQ(def.mediaType, want.mediaType);
    EXPECT_EQ(def.flags, want.flags);
    EXPECT_EQ(def.sampleRate, 90000);
    EXPECT_EQ(def.bitsPerSecond, want.bps);
    EXPECT_EQ(def.frameTimeUs, 20000);
    EXPECT_EQ(def.param[0], want.width);
    EXPECT_EQ(def.param[1], want.height);
    EXPECT_EQ(def.param[2], want.recFps);
    EXPECT_EQ(def.param[3], want.maxFps);
    EXPECT_STREQ(def.sdp, want.sdp);
    EXPECT_EQ(def.h323CapType, 3) << "generic capability";
    EXPECT_EQ(def.maxBitRate, static_cast<unsigned>(want.bps));
    EXPECT_EQ(targetBitRate(def), want.target);
    EXPECT_EQ(paramsOf(def), want.params);
}

// Each format is two definitions (encoder, decoder); both carry the row.
void expectTable(const H323CodecDef* defs, unsigned count, const std::vector<VideoRow>& rows, const char* oid)
{
    ASSERT_EQ(count, 2 * rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
    {
        SCOPED_TRACE(rows[i].format);
        for (unsigned half = 0; half < 2; ++half)
        {
            SCOPED_TRACE(half == 0 ? "encoder" : "decoder");
            expectRow(defs[2 * i + half], rows[i]);
            EXPECT_STREQ(defs[2 * i + half].identifier, oid);
        }
    }
}

TEST(AnnouncedTables, H264DefinitionsCarryTheirOwnLevelAndLimits)
{
    // Level 22 = 1.1, 36 = 1.3, 50 = 2.1, 64 = 3, 71 = 3.1, 85 = 4. MBPS in
    // units of 500 macroblocks/s, FS in units of 256 macroblocks.
    const std::vector<VideoRow> rows = {
        {"H.264-QCIFBP", 1, 0x41, 192000, 176, 144, 10, 60, "h264", "192000", h264(kBaseline, 22, 0, 0)},
        {"H.264-QCIFHP", 1, 0x41, 192000, 176, 144, 10, 60, "h264", "192000", h264(kHigh, 22, 0, 0)},
        {"H.264-CIFBP", 1, 0x41, 384000, 352, 288, 10, 60, "h264", "384000", h264(kBaseline, 36, 24, 2)},
        {"H.264-CIFHP", 1, 0x41, 384000, 352, 288, 10, 60, "h264", "384000", h264(kHigh, 36, 24, 2)},
        {"H.264-VGABP", 1, 0x41, 512000, 640, 480, 10, 60, "h264", "512000", h264(kBaseline, 50, 72, 5)},
        {"H.264-VGAHP", 1, 0x41, 512000, 640, 480, 10, 60, "h264", "512000", h264(kHigh, 50, 72, 5)},
        {"H.264-4CIFBP", 1, 0x41, 1200000, 704, 576, 10, 60, "h264", "10000000", h264(kBaseline, 64, 96, 7)},
        {"H.264-4CIFHP", 1, 0x41, 1200000, 704, 576, 10, 60, "h264", "10000000", h264(kHigh, 64, 96, 7)},
        {"H.264-720BP", 1, 0x41, 2048000, 1280, 720, 10, 60, "h264", "2048000", h264(kBaseline, 71, 216, 15)},
        {"H.264-720HP", 1, 0x41, 2048000, 1280, 720, 10, 60, "h264", "2048000", h264(kHigh, 71, 216, 15)},
        {"H.264-720BP-H239", 5, 0x445, 2084000, 1920, 1080, 10, 60, "h264", "2084000",
         h264(kBaseline, 71, 216, 15)},
        {"H.264-720HP-H239", 5, 0x445, 2084000, 1920, 1080, 10, 60, "h264", "2084000",
         h264(kHigh, 71, 216, 15)},
        {"H.264-1080BP-H239", 5, 0x445, 2084000, 1920, 1080, 10, 60, "h264", "2084000",
         h264(kBaseline, 85, 492, 32)},
        {"H.264-1080HP-H239", 5, 0x445, 2084000, 1920, 1080, 10, 60, "h264", "2084000",
         h264(kHigh, 85, 492, 32)},
        {"H.264-1080BP", 1, 0x41, 2048000, 1920, 1080, 10, 60, "h264", "2084000",
         h264(kBaseline, 85, 492, 32)},
        {"H.264-1080HP", 1, 0x41, 2048000, 1920, 1080, 10, 60, "h264", "2084000", h264(kHigh, 85, 492, 32)},
    };
    unsigned count = 0;
    const H323CodecDef* defs = GetH264PlunginCodecDef(&count);
    expectTable(defs, count, rows, "0.0.8.241.0.0.1");
}

TEST(AnnouncedTables, H265DefinitionsAnnounceLevel4At30FramesMainProfile)
{
    const Params h265 = {{4, 30}, {41, 1}, {42, 85}};
    const std::vector<VideoRow> rows = {
        {"H.265-1080HP-H239", 5, 0x445, 2084000, 1920, 1080, 10, 60, "h265", "", h265},
        {"H.265-1080HP", 1, 0x41, 2048000, 1920, 1080, 10, 60, "h265", "", h265},
    };
    unsigned count = 0;
    const H323CodecDef* defs = GetH265PlunginCodecDef(&count);
    expectTable(defs, count, rows, "0.0.8.241.2.6.5");
}

TEST(AnnouncedTables, AudioDefinitionsCarryTheirRatesFramesAndParameters)
{
    const struct
    {
        const char* format;
        int rate, bps, frameUs, samples, bytes, rec, max;
        const char* sdp;
        int capType;
        const char* oid; // null: no generic capability
        unsigned maxBitRate;
        Params params;
    } rows[] = {
        {"G.722.1-32k", 16000, 32000, 20000, 320, 80, 1, 1, "G7221", 3, "0.0.7.7221.1.0", 32000, {{1, 1}}},
        {"G.722.1-24k", 16000, 24000, 20000, 320, 60, 1, 1, "G7221", 3, "0.0.7.7221.1.0", 24000, {{1, 1}}},
        {"G.722.1c",
         32000,
         48000,
         20000,
         640,
         120,
         1,
         1,
         "G7221",
         3,
         "0.0.7.7221.1.1.0",
         480,
         {{1, 1}, {2, 112}}},
        {"G.722-64k", 16000, 64000, 1000, 16, 8, 20, 90, "G722", 8, nullptr, 0, {}},
        {"G.728", 8000, 8000, 10000, 80, 10, 6, 24, "G728", 12, nullptr, 0, {}},
        {"G.729", 8000, 8000, 10000, 80, 10, 6, 24, "G729", 13, nullptr, 0, {}},
        {"AAC-LC",
         20000,
         96000,
         20000,
         80,
         10,
         6,
         24,
         "AAC-LC",
         3,
         "0.0.8.245.1.1.0",
         960,
         {{2, 1}, {0, 15}, {1, 0}, {3, 2}}},
    };
    unsigned count = 0;
    const H323CodecDef* defs = GetAudioPlunginCodecDef(&count);
    ASSERT_EQ(count, 2 * std::size(rows));
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const auto& want = rows[i];
        TABLE_ROW_TRACE(rows, want);
        SCOPED_TRACE(want.format);
        for (unsigned half = 0; half < 2; ++half)
        {
            const H323CodecDef& def = defs[2 * i + half];
            EXPECT_STREQ(def.format, want.format);
            EXPECT_EQ(def.mediaType, 0);
            EXPECT_EQ(def.flags, 0x40);
            EXPECT_EQ(def.sampleRate, want.rate);
            EXPECT_EQ(def.bitsPerSecond, want.bps);
            EXPECT_EQ(def.frameTimeUs, want.frameUs);
            EXPECT_EQ((std::vector<int>{def.param[0], def.param[1], def.param[2], def.param[3]}),
                      (std::vector<int>{want.samples, want.bytes, want.rec, want.max}));
            EXPECT_STREQ(def.sdp, want.sdp);
            EXPECT_EQ(def.h323CapType, want.capType);
            if (want.oid == nullptr)
                EXPECT_EQ(def.identifier, nullptr);
            else
                EXPECT_STREQ(def.identifier, want.oid);
            EXPECT_EQ(def.maxBitRate, want.maxBitRate);
            EXPECT_EQ(paramsOf(def), want.params);
        }
    }
}
} // namespace
