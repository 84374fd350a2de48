// H.281 frames and the handling of a peer's capabilities and client lists.
#include "h224_handler.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

TEST(H281, FrameFieldsFollowTheRequestType)
{
    H281_Frame* f = H281_Frame_init();
    H281_Frame_SetRequestType(f, H281_START_ACTION);
    H281_Frame_SetPanDirection(f, 0xC0);
    H281_Frame_SetTiltDirection(f, 0x30);
    H281_Frame_SetTimeout(f, 0x0F);
    EXPECT_EQ(H224_Frame_GetClientDataSize(f->h224), 3);
    const uint8_t* d = H224_Frame_GetClientDataPtr(f->h224);
    EXPECT_EQ((Bytes{d[0], d[1], d[2]}), (Bytes{0x01, 0xF0, 0x0F}));
    EXPECT_EQ(H281_Frame_GetVideoMode(f), 1);     // not a source message
    H281_Frame_SetPresetNumber(f, 3);             // no preset field: unchanged
    EXPECT_EQ(d[1], 0xF0);
    H281_Frame_SetRequestType(f, H281_STORE_AS_PRESET);
    EXPECT_EQ(H224_Frame_GetClientDataSize(f->h224), 2);
    EXPECT_EQ(H281_Frame_GetPanDirection(f), 0x40);
    H281_Frame_SetPresetNumber(f, 9);
    EXPECT_EQ(d[1], 0x90);
    H281_Frame_exit(f);
}

class H281Peer : public ::testing::Test
{
protected:
    void SetUp() override { h = H224Handler_init(H224_RECEIVE, nullptr, 0); }
    void TearDown() override { H224Handler_exit(h); }
    H224_Frame* cme(const Bytes& data)
    {
        H224_Frame* f = H224_Frame_init(uint32_t(data.size()));
        std::copy(data.begin(), data.end(), H224_Frame_GetClientDataPtr(f));
        return f;
    }
    H224Handler* h = nullptr;
};

TEST_F(H281Peer, CapabilitiesGivePresetsAndSources)
{
    const uint8_t caps[] = {0x03, 0x1C, 0xF0};
    H281Handler_OnReceivedExtraCapabilities(h->h281, caps, sizeof caps);
    EXPECT_TRUE(H281Handler_GetRemoteHasH281(h->h281));
    EXPECT_EQ(H281Handler_GetRemoteNumberOfPresets(h->h281), 3);
    const H281VideoSource* s1 = H281Handler_GetRemoteVideoSource(h->h281, 1);
    EXPECT_TRUE(H281VideoSource_IsEnabled(s1));
    EXPECT_EQ(s1->caps, 0xF0);

    // An entry from 0x60 on is skipped up to its zero; the next one counts.
    const uint8_t skip[] = {0x00, 0x60, 0x11, 0x22, 0x00, 0x24, 0x80};
    H281Handler_OnReceivedExtraCapabilities(h->h281, skip, sizeof skip);
    EXPECT_TRUE(H281VideoSource_IsEnabled(H281Handler_GetRemoteVideoSource(h->h281, 2)));
    EXPECT_EQ(H281Handler_GetRemoteVideoSource(h->h281, 2)->caps, 0x80);
}

// The counts and lengths in a peer's CME frames are the peer's word: the walk
// stops at the frame's end (AddressSanitizer watches the reads).
TEST_F(H281Peer, CmeWalksStopAtTheFrameEnd)
{
    struct Row
    {
        const char* name;
        Bytes data;
        bool hasH281;
    } rows[] = {
        {"one client, H.281", {0x01, 0x00, 0x01, 0x81}, true},
        {"count 200, one entry", {0x01, 0x00, 200, 0x81}, true},
        {"count 5, no entries", {0x01, 0x00, 5}, false},
        {"0x7F entry cut short", {0x01, 0x00, 2, 0x7F, 1, 2}, false},
        {"only the command octets", {0x01, 0x00}, false},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        H281Handler_SetRemoteHasH281(h->h281, !r.hasH281);
        H224_Frame* f = cme(r.data);
        H224Handler_OnReceivedCMEMessage(h, f);
        if (r.data.size() > 2)
        {
            EXPECT_EQ(H281Handler_GetRemoteHasH281(h->h281), r.hasH281);
        }
        H224_Frame_exit(f);
    }
    // Capabilities with no octets after the client: nothing read past the end.
    H224_Frame* f = cme({0x02, 0x00, 0x81});
    EXPECT_EQ(H224Handler_OnReceivedCMEMessage(h, f), 1);
    H224_Frame_exit(f);
    f = cme({0x02, 0x00});
    EXPECT_EQ(H224Handler_OnReceivedCMEMessage(h, f), 1);
    H224_Frame_exit(f);
}
} // namespace
