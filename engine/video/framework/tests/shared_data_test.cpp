// The shared process thread really drives a registered transport: its
// periodic report reaches a peer socket without anyone calling RunOnce.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "QxsVideoSharedData.h"
#include "rtptrans/RtpTransportApi.h"

TEST(SharedData, ProcessThreadDrivesTransports)
{
    CQxsVideoSharedData shared;
    ASSERT_EQ(shared.Init(), 0);
    ASSERT_TRUE(shared.IsOK());
    ASSERT_EQ(shared.Init(), 0) << "a second Init keeps the running thread";
    webrtc::ProcessThread* thread = shared.GetWorkingThread();
    ASSERT_NE(thread, nullptr);

    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
    static const char ip[] = "127.0.0.1";
    const uint16_t port = ntohs(a.sin_port);

    auto* t = RtpTransportModule::IQxsRtpTransportApi::CreatRtpTransport();
    ASSERT_NE(t, nullptr);
    ASSERT_EQ(t->Init(1, {ip, 9, 0, 0}, {ip, 9, port, port}, {}, {}, {}), 0);
    ASSERT_EQ(thread->RegisterModule(t), 0);
    pollfd p{peer, POLLIN, 0};
    EXPECT_GT(poll(&p, 1, 10000), 0) << "no RTCP report from the process thread";
    uint8_t buf[512];
    const ssize_t n = recv(peer, buf, sizeof(buf), MSG_DONTWAIT);
    ASSERT_GT(n, 1);
    EXPECT_EQ(buf[1], 201) << "a receiver report";
    EXPECT_EQ(thread->DeRegisterModule(t), 0);
    RtpTransportModule::IQxsRtpTransportApi::DestroyRtpTransport(t);
    close(peer);

    shared.UnInit();
    EXPECT_FALSE(shared.IsOK());
    EXPECT_EQ(shared.GetWorkingThread(), nullptr);
}
