// The message record's extra data and reply, and the datagram socket calls.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <thread>

#include "zizReport.h"
#include "zizSockCall.h"
#include "_chMessage.h"

TEST(Message, ExtraDataIsCopiedWithTheMessage)
{
    msgObject msg(0x8000, 1, 2);
    EXPECT_EQ(msg.GetExtraData(), nullptr);
    EXPECT_EQ(msg.GetExtraSize(), 0);
    msg.ResetExtraData(4, "abcd");
    void* pBlock = msg.GetExtraData();
    msg.ResetExtraData(4, "wxyz"); // same size: same block, new content
    EXPECT_EQ(msg.GetExtraData(), pBlock);
    EXPECT_EQ(memcmp(msg.GetExtraData(), "wxyz", 4), 0);
    msg.ResetExtraData(4, nullptr); // same size, no source: content kept
    EXPECT_EQ(memcmp(msg.GetExtraData(), "wxyz", 4), 0);

    // A source inside the current block survives a change of size.
    msg.ResetExtraData(2, (const char*)msg.GetExtraData() + 2);
    EXPECT_EQ(memcmp(msg.GetExtraData(), "yz", 2), 0);
    msg.ResetExtraData(0, nullptr);
    EXPECT_EQ(msg.GetExtraData(), nullptr);
}

TEST(Message, ReplyToPostedOrUndispatchedMessageDoesNothing)
{
    msgObject posted(1);
    posted.SetState(msgObject::stateDispatched);
    EXPECT_FALSE(posted.ReplyMessageEx(3, true));
    EXPECT_EQ(posted.GetResult(), -1);
    msgObject fresh(2);
    fresh.SetWaiting(true);
    EXPECT_FALSE(fresh.ReplyMessageEx(3, true));
    EXPECT_EQ(fresh.GetResult(), -1);
    // A dispatched message with a waiting sender takes the first reply only.
    msgObject sent(3);
    sent.SetWaiting(true);
    sent.SetState(msgObject::stateDispatched);
    EXPECT_EQ(sent.ReplyMessageEx(5, false), true);
    EXPECT_EQ(sent.ReplyMessageEx(9, false), false);
    EXPECT_EQ(sent.GetResult(), 5);
    EXPECT_EQ(sent.GetState(), msgObject::stateReplied);
}

TEST(Socket, DatagramRoundTripOnLoopback)
{
    int fdA = socket(AF_INET, SOCK_DGRAM, 0);
    int fdB = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(fdA, 0);
    ASSERT_GE(fdB, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fdB, (sockaddr*)&addr, sizeof(addr)), 0);
    socklen_t nLen = sizeof(addr);
    ASSERT_EQ(getsockname(fdB, (sockaddr*)&addr, &nLen), 0);

    EXPECT_EQ(sockSendTo(fdA, "hello", 5, 0, (sockaddr*)&addr, sizeof(addr)), 5);
    char buf[3];
    sockaddr_in from{};
    int nFromLen = sizeof(from);
    EXPECT_EQ(sockRecvFrom(fdB, buf, sizeof(buf), 0, (sockaddr*)&from, &nFromLen), 3); // truncated
    EXPECT_EQ(memcmp(buf, "hel", 3), 0);
    EXPECT_EQ(nFromLen, (int)sizeof(from));
    EXPECT_EQ(from.sin_addr.s_addr, htonl(INADDR_LOOPBACK));

    EXPECT_EQ(sockClose(fdA), 0);
    EXPECT_EQ(sockClose(fdB), 0);
    EXPECT_EQ(sockClose(fdB), -1);
    EXPECT_EQ(errno, EBADF);
    EXPECT_EQ(sockSendTo(fdA, "x", 1, 0, (sockaddr*)&addr, sizeof(addr)), -1);
}
