// The engine's codec table and the codec-list copy into a stream request.
#include "audio_engine_interface.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

TEST(audioEngineCodecs, TableNamesEachType)
{
    const struct
    {
        int type;
        const char* name;
    } cases[] = {{AUDIO_CODEC_PCMU, "PCMU"}, {AUDIO_CODEC_PCMA, "PCMA"}, {AUDIO_CODEC_G722, "G722.16000"},
                 {AUDIO_CODEC_SPEEX_UWB, "Speex.32000"}, {AUDIO_CODEC_G7221_16_24, "G7221.16000.24"},
                 {AUDIO_CODEC_G7221_32_48, "G7221.32000.48"}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        EXPECT_STREQ(codecNameTable[c.type], c.name);
    }
}

TEST(audioEngineCodecs, CodecListIsCopiedUpToThirtyTwo)
{
    codecList list[33] = {};
    for (int i = 0; i < 33; ++i)
    {
        snprintf(list[i].codecName, sizeof list[i].codecName, "codec%d", i);
        list[i].codecType = static_cast<uint16_t>(i % AUDIO_ENGINE_CODEC_TYPES);
        list[i].codecPayloadType = static_cast<uint16_t>(96 + i);
        list[i].codecBitRate = 64000 - i;
        list[i].codecClockRate = 8000;
    }
    // No terminator inside the field.
    memset(list[31].codecName, 'n', sizeof list[31].codecName);

    mediaCodecInf inf = {};
    inf.codecNumber = 3;
    audioEngineSetCodecList(list, &inf, 33);
    EXPECT_EQ(inf.codecNumber, 3u) << "33 entries are refused, the request unchanged";
    EXPECT_EQ(inf.codecs[0].codecPayloadType, 0u);

    audioEngineSetCodecList(list, &inf, 32);
    ASSERT_EQ(inf.codecNumber, 32u);
    for (int i = 0; i < 32; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(inf.codecs[i].codecType, list[i].codecType);
        EXPECT_EQ(inf.codecs[i].codecPayloadType, list[i].codecPayloadType);
        EXPECT_EQ(inf.codecs[i].codecBitRate, list[i].codecBitRate);
        EXPECT_EQ(inf.codecs[i].codecClockRate, 8000u);
    }
    EXPECT_STREQ(inf.codecs[5].codecName, "codec5");
    EXPECT_EQ(strlen(inf.codecs[31].codecName), sizeof inf.codecs[31].codecName - 1) << "always terminated";

    audioEngineSetCodecList(list, &inf, 0);
    EXPECT_EQ(inf.codecNumber, 0u);
}
