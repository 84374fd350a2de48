// The jitter buffer's prefetch follows the history of arrival bursts: it
// rises with the first larger burst and falls only after a whole window of
// smaller ones (50 frame times), and the delay it holds shrinks back once bursts get smaller.
// Each row plays phases of 100 frame times in which frames arrive in bursts
// of one size (b frames every b ticks); the size rises, falls or stays.
#include <string>
#include <vector>

#include "media_test_support.h"

namespace {
struct PhaseEnd
{
    unsigned early;    // prefetch 10 frame times into the phase
    unsigned prefetch; // at its end
    unsigned underflows; // in this phase
    unsigned concealed;  // in this phase
};

std::vector<PhaseEnd> play(pjmedia_jbuf* jb, const std::vector<int>& bursts)
{
    std::vector<PhaseEnd> out;
    int seq = 0;
    for (int b : bursts)
    {
        PhaseEnd end{};
        for (int t = 0; t < 100; ++t)
        {
            if (t % b == 0)
                for (int i = 0; i < b; ++i, ++seq)
                {
                    pj_int32_t payload = seq;
                    pjmedia_jbuf_put_frame(jb, &payload, sizeof(payload), seq);
                }
            pj_int32_t frame = 0;
            pj_size_t size = sizeof(frame);
            char type;
            pjmedia_jbuf_get_frame2(jb, &frame, &size, &type, nullptr);
            if (type == PJMEDIA_JB_ZERO_EMPTY_FRAME)
                end.underflows++;
            if (type == PJMEDIA_JB_MISSING_FRAME)
                end.concealed++;
            if (t == 10)
            {
                pjmedia_jb_state st{};
                pjmedia_jbuf_get_state(jb, &st);
                end.early = st.prefetch;
            }
        }
        pjmedia_jb_state st{};
        pjmedia_jbuf_get_state(jb, &st);
        end.prefetch = st.prefetch;
        out.push_back(end);
    }
    return out;
}
} // namespace

class JbufTrendTest : public mediaTest::MediaFixture
{
};

TEST_F(JbufTrendTest, PrefetchAndDelayFollowTheBurstHistory)
{
    const struct
    {
        const char* name;
        std::vector<int> bursts;        // burst size of each phase
        std::vector<unsigned> early;    // prefetch 10 frame times into each phase
        std::vector<unsigned> prefetch; // at the end of each phase
        std::vector<unsigned> underflows;
    } series[] = {
        {"steady single frames", {1, 1, 1}, {1, 1, 1}, {1, 1, 1}, {0, 0, 0}},
        {"steady bursts of 4", {4, 4, 4}, {4, 4, 4}, {4, 4, 4}, {1, 0, 0}},
        // The first burst is a backlog that teaches nothing: one underflow
        // before the second sets the prefetch. Later, a larger burst lifts the
        // prefetch at once, so growing bursts never run the buffer dry.
        {"bursts rising", {1, 2, 4, 4}, {1, 2, 4, 4}, {1, 2, 4, 4}, {0, 0, 0, 0}},
        // Smaller bursts bring it down, but only after a whole window.
        {"bursts falling", {4, 2, 1, 1}, {4, 4, 2, 1}, {4, 2, 1, 1}, {1, 0, 0, 0}},
        {"large bursts, then single frames", {10, 1, 1, 1}, {10, 10, 1, 1}, {10, 1, 1, 1}, {1, 0, 0, 0}},
    };
    for (const auto& s : series)
    {
        SCOPED_TRACE(s.name);
        pjmedia_jbuf* jb = nullptr;
        const pj_str_t name = pj_str("jb");
        ASSERT_EQ(PJ_SUCCESS, pjmedia_jbuf_create(m_pool, &name, 4, 20, 25, &jb));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_jbuf_set_adaptive(jb, 0, 1, 20));
        const std::vector<PhaseEnd> ends = play(jb, s.bursts);
        pjmedia_jbuf_destroy(jb);
        ASSERT_EQ(ends.size(), s.bursts.size());
        for (size_t i = 0; i < ends.size(); ++i)
        {
            SCOPED_TRACE(testing::Message() << "phase " << i << " (bursts of " << s.bursts[i] << ")");
            EXPECT_EQ(ends[i].early, s.early[i]);
            EXPECT_EQ(ends[i].prefetch, s.prefetch[i]);
            EXPECT_EQ(ends[i].underflows, s.underflows[i]);
            EXPECT_EQ(ends[i].concealed, 0u) << "every frame arrives: nothing is concealed";
        }
    }
}

TEST_F(JbufTrendTest, TheDelayOfAStallIsShedAfterItsBurstHasPassed)
{
    // Frames every frame time, except a 10-frame stall whose frames then
    // arrive at once; the delay they add is let go a frame every few frame
    // times, once the prefetch has come back down.
    pjmedia_jbuf* jb = nullptr;
    const pj_str_t name = pj_str("jb");
    ASSERT_EQ(PJ_SUCCESS, pjmedia_jbuf_create(m_pool, &name, 4, 20, 25, &jb));
    ASSERT_EQ(PJ_SUCCESS, pjmedia_jbuf_set_adaptive(jb, 0, 1, 20));
    int seq = 0;
    unsigned heldAfterStall = 0, heldAtEnd = 0;
    for (int t = 0; t < 300; ++t)
    {
        const int arriving = t >= 50 && t < 60 ? 0 : (t == 60 ? 11 : 1);
        for (int i = 0; i < arriving; ++i, ++seq)
            pjmedia_jbuf_put_frame(jb, &seq, sizeof(seq), seq);
        pj_int32_t frame = 0;
        char type;
        pjmedia_jbuf_get_frame(jb, &frame, &type);
        pjmedia_jb_state st{};
        pjmedia_jbuf_get_state(jb, &st);
        if (t == 65)
            heldAfterStall = st.size;
        heldAtEnd = st.size;
    }
    pjmedia_jbuf_destroy(jb);
    EXPECT_GE(heldAfterStall, 8u) << "the stall's frames are all kept and played";
    EXPECT_LE(heldAtEnd, 3u) << "and the delay they added is gone later";
}
