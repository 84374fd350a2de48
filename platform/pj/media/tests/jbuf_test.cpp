// The jitter buffer under scripted arrival tables: each tick is one frame
// time; the frames that arrive during a tick are put, then the player takes
// one frame. Counts of played, concealed (missing), empty and discarded
// frames and the adapted prefetch are checked per scenario.
#include <string>

#include "media_test_support.h"

namespace {
struct Outcome
{
    unsigned normal = 0, missing = 0, prefetch = 0, empty = 0;
    std::string order; // sequence numbers played, as text
    pjmedia_jb_state state{};
};

// arrivals[t] lists the frame sequence numbers that arrive during tick t.
Outcome run(pjmedia_jbuf* jb, const std::vector<std::vector<int>>& arrivals, unsigned extraTicks = 0)
{
    Outcome o;
    for (std::size_t t = 0; t < arrivals.size() + extraTicks; ++t)
    {
        if (t < arrivals.size())
            for (int seq : arrivals[t])
            {
                pj_int32_t payload = seq;
                pjmedia_jbuf_put_frame(jb, &payload, sizeof(payload), seq);
            }
        pj_int32_t frame = -1;
        pj_size_t size = sizeof(frame);
        char type;
        pjmedia_jbuf_get_frame2(jb, &frame, &size, &type, nullptr);
        switch (type)
        {
        case PJMEDIA_JB_NORMAL_FRAME:
            o.normal++;
            o.order += std::to_string(frame) + " ";
            break;
        case PJMEDIA_JB_MISSING_FRAME:
            o.missing++;
            o.order += "L ";
            break;
        case PJMEDIA_JB_ZERO_PREFETCH_FRAME:
            o.prefetch++;
            break;
        default:
            o.empty++;
            o.order += "E ";
        }
    }
    pjmedia_jbuf_get_state(jb, &o.state);
    return o;
}

std::vector<std::vector<int>> steady(int from, int count)
{
    std::vector<std::vector<int>> a;
    for (int i = 0; i < count; ++i)
        a.push_back({from + i});
    return a;
}
} // namespace

class JbufTest : public mediaTest::MediaFixture
{
protected:
    pjmedia_jbuf* make(unsigned prefetch, unsigned minPre, unsigned maxPre)
    {
        pjmedia_jbuf* jb = nullptr;
        const pj_str_t name = pj_str("jb");
        EXPECT_EQ(PJ_SUCCESS, pjmedia_jbuf_create(m_pool, &name, 4, 20, 25, &jb));
        EXPECT_EQ(PJ_SUCCESS, pjmedia_jbuf_set_adaptive(jb, prefetch, minPre, maxPre));
        m_jbs.push_back(jb);
        return jb;
    }
    void TearDown() override
    {
        for (auto* jb : m_jbs)
            pjmedia_jbuf_destroy(jb);
        MediaFixture::TearDown();
    }
    std::vector<pjmedia_jbuf*> m_jbs;
};

TEST_F(JbufTest, InOrderPlaysEveryFrameAfterThePrefetch)
{
    auto o = run(make(2, 1, 20), steady(100, 20));
    EXPECT_EQ(1u, o.prefetch) << "collects 2 frames first";
    EXPECT_EQ(19u, o.normal);
    EXPECT_EQ(0u, o.missing);
    EXPECT_EQ("100 101 102 103 104 105 106 107 108 109 110 111 112 113 114 115 116 117 118 ", o.order);
}

TEST_F(JbufTest, ReorderedFramesPlayInOrderAndLossIsConcealed)
{
    // 3 and 4 swap; 7 never comes; 9 arrives after its time (frame t plays
    // at tick t + 1).
    std::vector<std::vector<int>> a = {{0}, {1}, {2}, {4}, {3}, {5}, {6}, {}, {8}, {}, {10}, {11, 9}, {12}};
    auto o = run(make(2, 2, 20), a, 1);
    EXPECT_EQ("0 1 2 3 4 5 6 L 8 L 10 11 12 ", o.order);
    EXPECT_EQ(2u, o.missing);
    EXPECT_EQ(2u, o.state.lost);
    EXPECT_EQ(1u, o.state.discard) << "9 came after it was played as missing";
}

TEST_F(JbufTest, BurstsRaiseThePrefetchAndUnderflowIsCounted)
{
    // Frames arrive in bursts of 5 every 5 ticks, every other burst 3 ticks
    // late (a network that batches and jitters).
    std::vector<std::vector<int>> a(210);
    for (int k = 0; k < 40; ++k)
        for (int i = 0; i < 5; ++i)
            a[5 * k + (k % 2 ? 3 : 0)].push_back(5 * k + i);
    auto o = run(make(0, 1, 20), a);
    EXPECT_GE(o.state.burst, 5u);
    EXPECT_GE(o.state.prefetch, 5u) << "prefetch follows the burst size";
    EXPECT_EQ(0u, o.missing);
    EXPECT_GT(o.empty, 0u) << "the late bursts underflow at first";
    // Once adapted, the late bursts play without gaps (up to the last frame;
    // the table's final ticks have nothing left to play).
    const std::string secondHalf = o.order.substr(o.order.size() / 2, o.order.find("199") - o.order.size() / 2);
    EXPECT_EQ(std::string::npos, secondHalf.find('E')) << o.order;
    // The first burst came before anything was played: a backlog at the
    // start, of which only the newest frame is kept.
    EXPECT_EQ(4u, o.state.discard);
    EXPECT_EQ(200u, o.normal + o.state.size + o.state.discard);
}

TEST_F(JbufTest, ABacklogAtTheStartIsSkippedAtOnceNotDrained)
{
    // Both sound devices stalled for the call's first 400 ms: 20 frames came
    // from the network while nothing was played; then the player runs and
    // the frames keep coming one a tick. The stream's own settings: start
    // with no prefetch, adapt between 1 and 20 frames.
    struct
    {
        const char* name;
        unsigned prefetch;
    } cases[] = {{"no prefetch", 0}, {"prefetch of 3", 3}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto* jb = make(c.prefetch, 1, 20);
        for (int seq = 0; seq < 20; ++seq)
        {
            pj_int32_t payload = seq;
            pjmedia_jbuf_put_frame(jb, &payload, sizeof(payload), seq);
        }
        const unsigned keep = c.prefetch ? c.prefetch : 1;
        auto o = run(jb, steady(20, 150));
        const std::string first = std::to_string(21 - keep) + " ";
        EXPECT_EQ(0u, o.order.find(first)) << "playing starts at the newest frames: " << o.order;
        EXPECT_EQ(21u - keep, o.state.discard) << "the backlog is skipped at once, nothing is dropped later";
        EXPECT_EQ(0u, o.missing + o.empty);
        EXPECT_LE(o.state.max_delay, (keep + 2) * 20u) << "the backlog's 400 ms are never played out";
        EXPECT_LE(o.state.prefetch, keep) << "the backlog raised no burst estimate";
    }
}

TEST_F(JbufTest, FastSenderClockIsTrimmedSlowSenderUnderflows)
{
    // Sender 10% fast: every 10th tick brings two frames. The buffer drops
    // frames gradually instead of growing without bound.
    std::vector<std::vector<int>> fast;
    int seq = 0;
    for (int t = 0; t < 400; ++t)
    {
        fast.push_back({seq++});
        if (t % 10 == 9)
            fast.back().push_back(seq++);
    }
    auto o = run(make(2, 2, 20), fast);
    EXPECT_LE(o.state.size, 2u + 2u + 2u) << "bounded near prefetch plus slack";
    EXPECT_GT(o.state.discard, 20u);
    EXPECT_EQ(0u, o.missing);

    // Sender 10% slow: every 10th tick brings nothing; the buffer runs dry and
    // the gaps are reported as empty (the stream conceals them).
    std::vector<std::vector<int>> slow;
    seq = 0;
    for (int t = 0; t < 200; ++t)
        slow.push_back(t % 10 == 9 ? std::vector<int>{} : std::vector<int>{seq++});
    auto s = run(make(1, 1, 20), slow);
    EXPECT_GE(s.empty + s.prefetch, 18u);
    EXPECT_EQ(0u, s.state.discard);
    EXPECT_EQ(180u, s.normal + (s.state.size)) << "every frame plays or is still queued";
}

TEST_F(JbufTest, DuplicatesAndFarJumpsAreHandled)
{
    auto* jb = make(1, 1, 20);
    pj_int32_t v = 5;
    pj_bool_t discarded = PJ_FALSE;
    pjmedia_jbuf_put_frame2(jb, &v, 4, 0, 5, &discarded);
    EXPECT_FALSE(discarded);
    pjmedia_jbuf_put_frame2(jb, &v, 4, 0, 5, &discarded);
    EXPECT_TRUE(discarded) << "duplicate";
    // A jump far ahead (peer restarted its timestamps) starts over there.
    v = 100000;
    pjmedia_jbuf_put_frame2(jb, &v, 4, 0, 100000, &discarded);
    EXPECT_FALSE(discarded);
    pj_int32_t out = 0;
    pj_size_t size = 4;
    char type;
    pjmedia_jbuf_get_frame2(jb, &out, &size, &type, nullptr);
    EXPECT_EQ(PJMEDIA_JB_NORMAL_FRAME, type);
    EXPECT_EQ(100000, out);
    // A jump far behind (timestamps restarted lower) also starts over.
    v = 7;
    pjmedia_jbuf_put_frame2(jb, &v, 4, 0, 7, &discarded);
    EXPECT_FALSE(discarded);
    size = 4;
    pjmedia_jbuf_get_frame2(jb, &out, &size, &type, nullptr);
    EXPECT_EQ(PJMEDIA_JB_NORMAL_FRAME, type);
    EXPECT_EQ(7, out);
    // An oversized frame is cut to the frame size, never written past it.
    std::vector<pj_uint8_t> big(64, 0xAB);
    pjmedia_jbuf_put_frame2(jb, big.data(), big.size(), 0, 8, &discarded);
    size = 4;
    pjmedia_jbuf_get_frame2(jb, &out, &size, &type, nullptr);
    EXPECT_EQ(4u, size);
}
