// Parameter blocks, reason records and packed map records.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip_params.h"

namespace
{
TEST(ExtParams, NewBlockAndFirstEntry)
{
    sip_ext_params_t* block = nullptr;
    ASSERT_EQ(sip_ext_params_init(&block), 0);
    EXPECT_EQ(block->size, 128);
    EXPECT_EQ(block->used, 0);
    const int32_t mask = 1;
    ASSERT_EQ(sip_ext_params_add(&block, 128, &mask, 4), 0);
    EXPECT_EQ(block->used, 20);
    int length = 0;
    const void* got = sip_ext_params_get(block, 128, &length);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(length, 4);
    EXPECT_EQ(*static_cast<const int32_t*>(got), 1);
    sip_ext_params_free(&block);
    EXPECT_EQ(block, nullptr);
}

TEST(ExtParams, GrowsInWholeStepsAndKeepsEntries)
{
    sip_ext_params_t* block = nullptr;
    ASSERT_EQ(sip_ext_params_init(&block), 0);
    const std::string text(100, 'x');
    ASSERT_EQ(sip_ext_params_add(&block, 129, text.c_str(), 101), 0);
    EXPECT_EQ(block->size, 256); // 116-byte entry does not fit the 112 free bytes
    EXPECT_EQ(block->used, 120);
    std::vector<int32_t> values;
    for (int32_t i = 0; i < 40; ++i)
        ASSERT_EQ(sip_ext_params_add(&block, 200 + i, &i, 4), 0);
    EXPECT_EQ(block->size % 128, 0);
    EXPECT_GE(block->size - block->used - 12, 4); // the end mark still fits
    EXPECT_STREQ(static_cast<const char*>(sip_ext_params_get(block, 129, nullptr)), text.c_str());
    for (int32_t i = 0; i < 40; ++i)
        EXPECT_EQ(*static_cast<const int32_t*>(sip_ext_params_get(block, 200 + i, nullptr)), i);
    sip_ext_params_free(&block);
}

TEST(ExtParams, DeleteCloneAndRefusals)
{
    sip_ext_params_t* block = nullptr;
    ASSERT_EQ(sip_ext_params_init(&block), 0);
    ASSERT_EQ(sip_ext_params_add(&block, 129, "sip:a@b", 8), 0);
    const int32_t bw = 2048;
    ASSERT_EQ(sip_ext_params_add(&block, 136, &bw, 4), 0);
    EXPECT_EQ(sip_ext_params_del(block, 129), 0);
    EXPECT_EQ(sip_ext_params_get(block, 129, nullptr), nullptr);
    ASSERT_NE(sip_ext_params_get(block, 136, nullptr), nullptr);

    sip_ext_params_t* copy = nullptr;
    ASSERT_EQ(sip_ext_params_clone(&copy, block), 0);
    EXPECT_EQ(memcmp(copy, block, static_cast<size_t>(block->size)), 0);

    const int32_t used = block->used;
    EXPECT_EQ(sip_ext_params_add(&block, 0, &bw, 4), -1);
    EXPECT_EQ(sip_ext_params_add(&block, 5, &bw, 0), -1);
    EXPECT_EQ(sip_ext_params_add(&block, 5, nullptr, 4), -1);
    EXPECT_EQ(sip_ext_params_add(nullptr, 5, &bw, 4), -1);
    EXPECT_EQ(block->used, used);
    EXPECT_EQ(sip_ext_params_del(block, 0), -1);
    EXPECT_EQ(sip_ext_params_free(nullptr), -1);
    sip_ext_params_free(&copy);
    sip_ext_params_free(&block);
}

TEST(ExtParams, DamagedEntrySizeStopsTheWalk)
{
    sip_ext_params_t* block = nullptr;
    ASSERT_EQ(sip_ext_params_init(&block), 0);
    const int32_t v = 7;
    ASSERT_EQ(sip_ext_params_add(&block, 3, &v, 4), 0);
    int32_t bad = 100000; // entry size pointing past the block
    memcpy(block->entries + 4, &bad, 4);
    EXPECT_EQ(sip_ext_params_get(block, 9, nullptr), nullptr);
    bad = 0;
    memcpy(block->entries + 4, &bad, 4);
    EXPECT_EQ(sip_ext_params_get(block, 9, nullptr), nullptr);
    sip_ext_params_free(&block);
}

TEST(ReasonInfo, TextCutAt127)
{
    const std::string text(128, 'r');
    sip_reason_info info;
    memset(&info, 0x55, sizeof(info));
    sip_reason_info_fill(&info, 0, 486, text.c_str());
    EXPECT_EQ(info.kind, 0);
    EXPECT_EQ(info.code, 486);
    EXPECT_EQ(std::string(info.text), text.substr(0, 127));

    sip_reason_info_fill(&info, 1, -1, nullptr);
    EXPECT_EQ(info.text[0], 0);

    sip_reason_info_ext ext;
    sip_reason_info_ext_fill(&ext, 0, 200, "OK", 3);
    EXPECT_STREQ(ext.info.text, "OK");
    EXPECT_EQ(ext.extra, 3);
}

// A buffer of a kind's capacity, created as the writer does.
struct Packed
{
    explicit Packed(unsigned kind) : kind(kind), bytes(sip_map_info_layout(kind)->capacity + 64)
    {
        sip_map_info_init(record(), kind);
    }
    sip_map_info* record() { return reinterpret_cast<sip_map_info*>(bytes.data()); }
    unsigned kind;
    std::vector<uint8_t> bytes;
};

TEST(MapInfo, KeyedEntryRecoversAtItsPlace)
{
    Packed p(SIP_MAP_CALL_IDENTIFY);
    ASSERT_EQ(sip_map_info_fill(p.record(), p.kind, 0x1001, "abcdefg", 8), 0);
    EXPECT_EQ(p.record()->size, 368);
    std::vector<uint8_t> out(360);
    ASSERT_EQ(sip_map_info_recover(out.data(), p.record(), p.kind, 368), 0);
    sip_map_entry* table = sip_map_info_entries(out.data(), p.kind);
    for (unsigned i = 0; i < 21; ++i)
    {
        SCOPED_TRACE(i);
        if (i == 1)
            EXPECT_EQ(table[i].data, p.bytes.data() + 360);
        else
            EXPECT_EQ(table[i].length, 0);
    }
    EXPECT_STREQ(static_cast<const char*>(table[1].data), "abcdefg");
}

TEST(MapInfo, ChannelsFilledOutOfKeyOrderComeBackByKey)
{
    // The SDP may list video before audio and content before video.
    struct Case
    {
        const char* name;
        std::vector<int> order;
    };
    const Case cases[] = {
        {"audio video content", {0x1000, 0x1001, 0x1002}},
        {"video audio", {0x1001, 0x1000}},
        {"content video audio", {0x1002, 0x1001, 0x1000}},
        {"other type first", {0x2000, 0x1002, 0x1000}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Packed p(SIP_MAP_CHANNELS);
        for (int key : c.order)
        {
            std::vector<uint8_t> channel(788, static_cast<uint8_t>((key & 0xFF) ^ (key >> 8)));
            ASSERT_EQ(sip_map_info_fill(p.record(), p.kind, key, channel.data(), 788), 0);
        }
        std::vector<uint8_t> out(112);
        ASSERT_EQ(sip_map_info_recover(out.data(), p.record(), p.kind, p.record()->size), 0);
        sip_map_entry* table = sip_map_info_entries(out.data(), p.kind);
        for (unsigned i = 0; i < 6; ++i)
        {
            if (table[i].length == 0)
                continue;
            const int key = table[i].key;
            const auto* data = static_cast<const uint8_t*>(table[i].data);
            EXPECT_EQ(data[0], static_cast<uint8_t>((key & 0xFF) ^ (key >> 8))) << "key " << key;
            EXPECT_EQ(data[787], data[0]);
        }
    }
}

TEST(MapInfo, RefusesWhatDoesNotFit)
{
    Packed p(SIP_MAP_CALL_IDENTIFY);
    const std::string full(511, 'u');
    int carried = 0;
    for (int key = 0x1000; key <= 0x1011; ++key)
        carried += sip_map_info_fill(p.record(), p.kind, key, full.c_str(), 512) == 0;
    EXPECT_EQ(carried, 3); // 360 + 3 * 512 fits below 2408, a fourth does not
    EXPECT_LT(p.record()->size, 2408);

    Packed q(SIP_MAP_CALL_IDENTIFY);
    for (int key : {0x3000, 0x3001, 0x3002})
        ASSERT_EQ(sip_map_info_fill(q.record(), q.kind, key, "x", 2), 0);
    EXPECT_EQ(sip_map_info_fill(q.record(), q.kind, 0x3003, "x", 2), -1);
    EXPECT_EQ(sip_map_info_fill(q.record(), 6, 0x1000, "x", 2), -1);
    EXPECT_EQ(sip_map_info_fill(q.record(), q.kind, 0x1000, "x", 70000), -1);
}

TEST(MapInfo, RecoveryChecksVersionAndSizes)
{
    Packed p(SIP_MAP_CALL_IDENTIFY);
    ASSERT_EQ(sip_map_info_fill(p.record(), p.kind, 0x1000, "name", 5), 0);
    std::vector<uint8_t> out(360);
    EXPECT_EQ(sip_map_info_recover(out.data(), p.record(), p.kind, 100), -1); // shorter than the fixed part
    EXPECT_EQ(sip_map_info_recover(out.data(), p.record(), p.kind, 362), -1); // shorter than used size

    sip_map_entry* table = sip_map_info_entries(p.record(), p.kind);
    table[5].length = 4000; // table promises data the record does not carry
    EXPECT_EQ(sip_map_info_recover(out.data(), p.record(), p.kind, p.record()->size), -1);
    table[5].length = 0;

    p.record()->version = 1;
    EXPECT_EQ(sip_map_info_recover(out.data(), p.record(), p.kind, p.record()->size), -1);
    EXPECT_EQ(sip_map_info_recover(out.data(), nullptr, p.kind, 400), -1);
}
} // namespace
