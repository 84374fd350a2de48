#include "sipua_api_event.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <sys/select.h>

#include <thread>

TEST(UaApiQueue, EventsCrossThreadsInOrderAndWakeTheSelect)
{
    sipua_api_queue_t queue;
    ASSERT_EQ(0, sipua_api_queue_init(&queue));
    EXPECT_EQ(nullptr, sipua_api_event_wait(&queue, 0, 0)) << "empty: no wait, nothing";

    std::thread producer([&] {
        for (int i = 0; i < 100; ++i)
        {
            sipua_api_event_t* e = sipua_api_event_init(1, i, 7);
            e->data = malloc(16);
            e->ext_val = int64_t(i) << 40;
            ASSERT_EQ(0, sipua_api_event_add(&queue, e));
        }
    });
    // The user-agent thread's select sees the pipe readable.
    fd_set r;
    FD_ZERO(&r);
    FD_SET(queue.j_apictl[0], &r);
    timeval tv{30, 0};
    ASSERT_EQ(1, select(queue.j_apictl[0] + 1, &r, nullptr, nullptr, &tv));
    int next = 0;
    while (next < 100)
    {
        sipua_api_event_t* e = sipua_api_event_wait(&queue, 30, 0);
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(next, e->cid);
        EXPECT_EQ(int64_t(next) << 40, e->ext_val);
        EXPECT_EQ(1, e->lid);
        EXPECT_EQ(7, e->type);
        sipua_api_event_free(e);
        ++next;
    }
    producer.join();

    // Events still queued at exit are freed with their payloads.
    sipua_api_event_t* left = sipua_api_event_init(2, 0, 1);
    left->data = malloc(32);
    sipua_api_event_add(&queue, left);
    sipua_api_queue_exit(&queue);
    EXPECT_EQ(-1, sipua_api_event_add(&queue, sipua_api_event_init(0, 0, 0)));
}
