// Socket events woken by datagrams, and descriptor sets.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "_chSocket.h"

TEST(SocketEvent, CountsWakeUpsAndResets)
{
    chEvent_Socket event;
    ASSERT_TRUE(event.OpenEvent());
    ASSERT_TRUE(event.OpenEvent()); // already open: unchanged
    EXPECT_GE(event.GetEventPort(), 1);
    EXPECT_LE(event.GetEventPort(), 65535);
    EXPECT_FALSE(event.WaitEvent(0));

    EXPECT_TRUE(event.SetEvent());
    EXPECT_TRUE(event.SetEvent());
    EXPECT_TRUE(event.WaitEvent(0));
    EXPECT_TRUE(event.WaitEvent(0));
    EXPECT_FALSE(event.WaitEvent(0));

    for (int i = 0; i < 3; ++i)
        EXPECT_TRUE(event.SetEvent());
    event.ResetEvent();
    EXPECT_FALSE(event.WaitEvent(0));

    EXPECT_FALSE(event.SendEvent(0));
    event.CloseEvent();
    EXPECT_EQ(event.GetEventPort(), 0);
    EXPECT_EQ(event.GetEventSocket(), INVALID_SOCKET);
    EXPECT_FALSE(event.SetEvent());
    EXPECT_FALSE(event.WaitEvent(0));
}

TEST(SocketEvent, AnotherThreadWakesAnEndlessWait)
{
    chEvent_Socket event;
    ASSERT_TRUE(event.OpenEvent());
    const int nPort = event.GetEventPort();
    std::thread sender(
        [nPort]
        {
            chEvent_Socket own;
            ASSERT_TRUE(own.OpenEvent());
            EXPECT_TRUE(own.SendEvent(nPort));
        });
    EXPECT_TRUE(event.WaitEvent(-1));
    sender.join();
    EXPECT_FALSE(event.WaitEvent(0));
}

TEST(DescriptorSet, MembersAndLimits)
{
    chFD_SET set(5);
    set.add(3);
    EXPECT_EQ(set.getFdMax(), 6);
    EXPECT_TRUE(set.isSet(3));
    EXPECT_TRUE(set.isSet(5));
    EXPECT_FALSE(set.isSet(4));

    // Descriptors the system set has no bit for are refused with a warning.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(set.add(1024));
    EXPECT_FALSE(set.add(5000));
    EXPECT_FALSE(set.add(-1));
    const std::string strOut = testing::internal::GetCapturedStderr();
    EXPECT_NE(strOut.find("1024"), std::string::npos);
    EXPECT_EQ(set.getFdMax(), 6);
    EXPECT_FALSE(set.isSet(1024));
    EXPECT_TRUE(set.add(1023));
    EXPECT_EQ(set.getFdMax(), 1024);

    set.clear();
    EXPECT_EQ(set.getFdMax(), 0);
    EXPECT_FALSE(set.isSet(5));
}

TEST(DescriptorSet, SelectReportsReadyDescriptors)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    chFD_SET readSet(fds[0]);
    EXPECT_EQ(readSet.readSelect(0), 0);
    ASSERT_EQ(write(fds[1], "x", 1), 1);
    chFD_SET readSet2(fds[0]);
    EXPECT_EQ(readSet2.readSelect(-1), 1);
    EXPECT_TRUE(readSet2.isSet(fds[0]));
    chFD_SET writeSet(fds[1]);
    EXPECT_EQ(writeSet.writeSelect(0), 1);
    EXPECT_TRUE(writeSet.isSet(fds[1]));
    close(fds[0]);
    close(fds[1]);
}

TEST(DescriptorSet, Timeval)
{
    const chTimeval forever(-1);
    EXPECT_EQ(forever.tv_sec, 2147483647);
    EXPECT_EQ(forever.tv_usec, 0);
    chTimeval t(1500);
    EXPECT_EQ(t.tv_sec, 1);
    EXPECT_EQ(t.tv_usec, 500000);
    t.setTimeout(999);
    EXPECT_EQ(t.tv_sec, 0);
    EXPECT_EQ(t.tv_usec, 999000);
}

using SocketEventDeathTest = testing::Test;

TEST(SocketEventDeathTest, ResetOfClosedEventStops)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            chEvent_Socket event;
            event.ResetEvent();
        },
        "m_hSocket != INVALID_SOCKET");
}
