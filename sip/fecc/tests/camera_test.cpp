// Camera control over RTP on loopback: our transmit side against a plain UDP
// socket that reads the frames, and two calls of ours moving each other's
// cameras.
#include "fecc.h"
#include "h224_frame.h"

#include "loopback_socket.h"
#include "wait_until.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <poll.h>

#include <chrono>
#include <cstring>
#include <string>
#include <mutex>
#include <tuple>
#include <vector>

namespace
{
using Bytes = std::vector<uint8_t>;

struct Events
{
    std::mutex lock;
    std::vector<std::tuple<int, int, int>> list; // event, cid, value
    bool has(int ev, int cid, int value)
    {
        std::lock_guard<std::mutex> g(lock);
        for (auto& e : list)
            if (e == std::make_tuple(ev, cid, value))
                return true;
        return false;
    }
    size_t count()
    {
        std::lock_guard<std::mutex> g(lock);
        return list.size();
    }
};

void onEvent(int event, int cid, void* user, int* value)
{
    auto* e = static_cast<Events*>(user);
    std::lock_guard<std::mutex> g(e->lock);
    e->list.emplace_back(event, cid, value ? *value : 0);
}

struct Packet
{
    uint16_t seq;
    int marker;
    int pt;
    uint32_t ssrc;
    Bytes frame;      // the Annex Q frame
    Bytes clientData; // after the H.224 header
};

// A plain UDP socket on 127.0.0.1 (or another loopback address).
class RawPeer
{
public:
    explicit RawPeer(const char* host = "127.0.0.1")
    {
        fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~RawPeer() { close(fd); }
    // The next RTP packet within the wait limit; ContinueAction frames are
    // passed over unless asked for.
    ::testing::AssertionResult next(Packet* out, bool withContinue = false)
    {
        auto deadline = std::chrono::steady_clock::now() + testSupport::kWaitLimit;
        while (std::chrono::steady_clock::now() < deadline)
        {
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            uint8_t buf[2048];
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            if (n < 12 + 9)
                continue; // keep-alives and the like
            Packet pk{uint16_t(buf[2] << 8 | buf[3]), buf[1] >> 7, buf[1] & 0x7F,
                      uint32_t(buf[8]) << 24 | uint32_t(buf[9]) << 16 | uint32_t(buf[10]) << 8 | buf[11],
                      Bytes(buf + 12, buf + n), Bytes(buf + 21, buf + n)};
            if (!withContinue && pk.clientData[0] == 0x02 && pk.frame[7] == 0x01)
                continue;
            *out = pk;
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "no packet on port " << port;
    }
    void sendH281(int toPort, const Bytes& message, const char* host = "127.0.0.1")
    {
        Bytes pkt = {0x80, 0xE4, 0, 1, 0, 0, 0, 0, 0, 0, 0, 9, 0x00, 0x71, 0x03, 0, 0, 0, 0, 0x01, 0xC0};
        pkt.insert(pkt.end(), message.begin(), message.end());
        sockaddr_in to = testSupport::loopbackAddress(toPort);
        inet_pton(AF_INET, host, &to.sin_addr);
        sendto(fd, pkt.data(), pkt.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    int fd = -1;
    int port = 0;
};

// An address of this host that is not loopback ("" when there is none): a
// stranger sending from it is not the negotiated loopback peer.
std::string otherHostAddress()
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0)
        return {};
    std::string out;
    for (ifaddrs* i = list; i && out.empty(); i = i->ifa_next)
    {
        if (!i->ifa_addr || i->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(i->ifa_addr)->sin_addr, text, sizeof text);
        if (std::strncmp(text, "127.", 4) != 0)
            out = text;
    }
    freeifaddrs(list);
    return out;
}

int freeUdpPort()
{
    int port = 0;
    close(testSupport::bindLoopback(SOCK_DGRAM, &port));
    return port;
}

class Camera : public ::testing::Test
{
protected:
    void SetUp() override { mgr = FECC_init(onEvent, &events); }
    void TearDown() override { FECC_exit(mgr); }
    void* mgr = nullptr;
    Events events;
};

TEST_F(Camera, TransmitSideSendsClientListCapabilitiesAndCommandOctets)
{
    RawPeer peer;
    ASSERT_EQ(CameraReceiveInit(mgr, 1, freeUdpPort()), 0);
    ASSERT_EQ(CameraTransmitInit(mgr, 1, "127.0.0.1", peer.port, 100, 0, 0), 0);
    Packet p;
    ASSERT_TRUE(peer.next(&p));
    EXPECT_EQ(p.seq, 0);
    EXPECT_EQ(p.marker, 1);
    EXPECT_EQ(p.pt, 100);
    EXPECT_EQ(Bytes(p.frame.begin(), p.frame.begin() + 9), (Bytes{0x00, 0x71, 0x03, 0, 0, 0, 0, 0x00, 0xC0}));
    EXPECT_EQ(p.clientData, (Bytes{0x01, 0x00, 0x01, 0x81}));
    const uint32_t firstSsrc = p.ssrc;
    ASSERT_TRUE(peer.next(&p));
    EXPECT_EQ(p.seq, 1);
    EXPECT_EQ(p.clientData, (Bytes{0x02, 0x00, 0x81, 0x00, 0x14, 0x00}));

    struct Row
    {
        const char* name;
        int (*command)(void* mgr);
        std::vector<Bytes> sent;
    } rows[] = {
        {"pan right", [](void* m) { return CameraStartAction(m, 1, 1); }, {{0x01, 0xC0, 0x00}}},
        {"pan right again", [](void* m) { return CameraStartAction(m, 1, 1); }, {}},
        {"tilt up", [](void* m) { return CameraStartAction(m, 1, 3); }, {{0x03, 0xC0}, {0x01, 0x30, 0x00}}},
        {"stop", [](void* m) { return CameraStopAction(m, 1); }, {{0x03, 0x30}}},
        {"store preset 3", [](void* m) { return CameraStoreAsPreset(m, 1, 3); }, {{0x06, 0x30}}},
        {"recall preset 12", [](void* m) { return CameraActivatePreset(m, 1, 12); }, {{0x07, 0xC0}}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        ASSERT_EQ(r.command(mgr), 0);
        for (const Bytes& want : r.sent)
        {
            ASSERT_TRUE(peer.next(&p));
            EXPECT_EQ(p.clientData, want);
            EXPECT_EQ(p.frame[7], 0x01); // client H.281
        }
    }

    struct Refused
    {
        const char* name;
        int result;
    } refused[] = {
        {"action 8", CameraStartAction(mgr, 1, 8)},
        {"cid 0", CameraStartAction(mgr, 0, 1)},
        {"a call without camera control", CameraStartAction(mgr, 5, 1)},
        {"store preset 10", CameraStoreAsPreset(mgr, 1, 10)},
        {"recall preset 16", CameraActivatePreset(mgr, 1, 16)},
    };
    for (const Refused& r : refused)
    {
        SCOPED_TRACE(r.name);
        EXPECT_EQ(r.result, -1);
    }

    // A second call's handler draws its own SSRC.
    RawPeer other;
    ASSERT_EQ(CameraReceiveInit(mgr, 3, freeUdpPort()), 0);
    ASSERT_EQ(CameraTransmitInit(mgr, 3, "127.0.0.1", other.port, 100, 0, 0), 0);
    ASSERT_TRUE(other.next(&p));
    EXPECT_NE(p.ssrc, firstSsrc);
}

TEST_F(Camera, RunningActionIsContinuedUntilStopped)
{
    RawPeer peer;
    ASSERT_EQ(CameraReceiveInit(mgr, 1, freeUdpPort()), 0);
    ASSERT_EQ(CameraTransmitInit(mgr, 1, "127.0.0.1", peer.port, 100, 50, 0), 0);
    Packet p;
    ASSERT_TRUE(peer.next(&p));
    ASSERT_TRUE(peer.next(&p));
    ASSERT_EQ(CameraStartAction(mgr, 1, 5), 0);
    ASSERT_TRUE(peer.next(&p, true));
    EXPECT_EQ(p.clientData, (Bytes{0x01, 0x0C, 0x00}));
    for (int i = 0; i < 2; ++i)
    {
        ASSERT_TRUE(peer.next(&p, true));
        EXPECT_EQ(p.clientData, (Bytes{0x02, 0x0C}));
    }
    ASSERT_EQ(CameraStopAction(mgr, 1), 0);
    do
        ASSERT_TRUE(peer.next(&p, true));
    while (p.clientData[0] == 0x02);
    EXPECT_EQ(p.clientData, (Bytes{0x03, 0x0C}));
}

TEST_F(Camera, TwoCallsMoveEachOthersCamera)
{
    const int p1 = freeUdpPort(), p2 = freeUdpPort();
    ASSERT_EQ(CameraReceiveInit(mgr, 1, p1), 0);
    ASSERT_EQ(CameraReceiveInit(mgr, 2, p2), 0);
    ASSERT_EQ(CameraTransmitInit(mgr, 1, "127.0.0.1", p2, 100, 0, 0), 0);
    ASSERT_EQ(CameraTransmitInit(mgr, 2, "127.0.0.1", p1, 100, 0, 0), 0);

    ASSERT_EQ(CameraStartAction(mgr, 1, 5), 0);
    ASSERT_TRUE(WAIT_UNTIL(events.has(FECC_EV_START_ACTION, 2, 5)));
    ASSERT_EQ(CameraStopAction(mgr, 1), 0);
    ASSERT_TRUE(WAIT_UNTIL(events.has(FECC_EV_STOP_ACTION, 2, 0)));
    ASSERT_EQ(CameraStoreAsPreset(mgr, 1, 3), 0);
    ASSERT_TRUE(WAIT_UNTIL(events.has(FECC_EV_STORE_PRESET, 2, 3)));
    ASSERT_EQ(CameraActivatePreset(mgr, 2, 7), 0);
    ASSERT_TRUE(WAIT_UNTIL(events.has(FECC_EV_ACTIVATE_PRESET, 1, 7)));

    EXPECT_EQ(CameraTransmitExit(mgr, 1), 0);
    EXPECT_EQ(CameraReceiveExit(mgr, 1), 0);
    EXPECT_EQ(CameraReceiveExit(mgr, 1), -1);
}

TEST_F(Camera, APeersActionEndsWhenItsStopIsLost)
{
    RawPeer peer;
    const int port = freeUdpPort();
    ASSERT_EQ(CameraReceiveInit(mgr, 2, port), 0);
    ASSERT_EQ(CameraTransmitInit(mgr, 2, "127.0.0.1", peer.port, 100, 0, 0), 0);
    peer.sendH281(port, {0x01, 0xC0, 0x00});
    ASSERT_TRUE(WAIT_UNTIL(events.has(FECC_EV_START_ACTION, 2, 1)));
    // No ContinueAction and no StopAction follow: the action times out.
    ASSERT_TRUE(WAIT_UNTIL(events.has(FECC_EV_STOP_ACTION, 2, 0)));
}

TEST_F(Camera, CommandsAreTakenOnlyFromTheNegotiatedPeer)
{
    const std::string elsewhere = otherHostAddress();
    if (elsewhere.empty())
        GTEST_SKIP() << "no address besides loopback to send from";
    RawPeer peer;
    RawPeer stranger(elsewhere.c_str());
    const int port = freeUdpPort();
    ASSERT_EQ(CameraReceiveInit(mgr, 2, port), 0);
    ASSERT_EQ(CameraTransmitInit(mgr, 2, "127.0.0.1", peer.port, 100, 0, 1), 0);
    // The stranger's datagrams reach the call's socket (it listens on every
    // address) and come before the peer's.
    stranger.sendH281(port, {0x01, 0xC0, 0x00}, elsewhere.c_str());
    stranger.sendH281(port, {0x07, 0x90}, elsewhere.c_str());
    peer.sendH281(port, {0x07, 0x40});
    ASSERT_TRUE(WAIT_UNTIL(events.has(FECC_EV_ACTIVATE_PRESET, 2, 4)));
    EXPECT_EQ(events.count(), 1u);
}
} // namespace
