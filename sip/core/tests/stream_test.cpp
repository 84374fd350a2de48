// Stream framing, as a table over the framing function and over a real TCP
// connection to a running core.
#include "eCore.h"
#include "eCore_event.h"
#include "socket_probe.h"
#include "stream_conn.h"
#include "stream_frame.h"
#include "test_ua.h"
#include "wait_until.h"

#include <arpa/inet.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

std::string msg(const std::string& body, const std::string& cl_line = "")
{
    return "MESSAGE sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/TCP 127.0.0.3:5999;branch=z9hG4bKs\r\n"
           "To: <sip:me@127.0.0.1>\r\nFrom: <sip:p@127.0.0.3>;tag=1\r\nCall-ID: s\r\nCSeq: 1 MESSAGE\r\n"
           "Content-Type: text/plain\r\n" +
           (cl_line.empty() ? "Content-Length: " + std::to_string(body.size()) : cl_line) + "\r\n\r\n" + body;
}

TEST(DatagramFrame, ContentLengthMustFitTheDatagram)
{
    struct
    {
        const char* name;
        std::string input;
        int rc;
    } cases[] = {
        {"exact", msg("hello"), 0},
        {"bytes beyond the body", msg("hello") + "xx", 0},
        {"body cut short", msg("hello", "Content-Length: 9"), -1},
        {"negative", msg("", "Content-Length: -5"), -1},
        {"not a number", msg("", "Content-Length: abc"), -1},
        {"huge", msg("", "Content-Length: 99999999"), -1},
        {"no content-length", "OPTIONS sip:x SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\n", 0},
        {"keep-alive", "\r\n\r\n", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.rc, eCore_datagram_frame_check(c.input.data(), c.input.size()));
    }
}

TEST(StreamFrame, Table)
{
    const std::string bare = "OPTIONS sip:x SIP/2.0\r\nCSeq: 1 OPTIONS\r\n\r\n";
    const std::string a = msg("hello"), b = msg("0123456789AB", "l: 12"), c = msg("world", "Content-Length : 5");
    struct
    {
        const char* name;
        std::string input;
        int rc;
        std::vector<size_t> lengths; // 4 marks a keep-alive here
        size_t consumed;
    } cases[] = {
        {"one message", a, 0, {a.size()}, a.size()},
        {"two coalesced", a + b, 0, {a.size(), b.size()}, a.size() + b.size()},
        {"compact form", b, 0, {b.size()}, b.size()},
        {"space before colon", c, 0, {c.size()}, c.size()},
        {"keep-alive then message", "\r\n\r\n" + a, 0, {4, a.size()}, 4 + a.size()},
        {"body not complete", a.substr(0, a.size() - 2), 0, {}, 0},
        {"header not complete", a.substr(0, 40), 0, {}, 0},
        {"no content-length", bare + "x", 0, {bare.size()}, bare.size()},
        {"negative length", msg("", "Content-Length: -5"), -1, {}, 0},
        {"not a number", msg("", "Content-Length: abc"), -1, {}, 0},
        {"trailing junk", msg("", "Content-Length: 5x"), -1, {}, 0},
        {"huge length", msg("", "Content-Length: 99999999999999999999"), -1, {}, 0},
        {"endless header", std::string(kStreamBufferMax + 1, 'a'), -1, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<stream_frame_t> frames;
        size_t consumed = 0;
        EXPECT_EQ(c.rc, eCore_stream_frame(c.input.data(), c.input.size(), frames, consumed));
        if (c.rc != 0)
            continue;
        std::vector<size_t> lengths;
        for (const auto& f : frames)
            lengths.push_back(f.length);
        EXPECT_EQ(c.lengths, lengths);
        EXPECT_EQ(c.consumed, consumed);
    }
}

// The stream write of the core thread: a peer that stops reading fails the
// write after a bounded wait instead of holding the thread; a slow reader
// still gets every byte in order.
TEST(StreamWrite, StuckPeerFailsTheWriteAndASlowOneGetsEverything)
{
    std::string data(4 << 20, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = char('a' + i % 26);
    for (const bool reads : {false, true}) {
        SCOPED_TRACE(reads ? "slow reader" : "reader that never reads");
        int sv[2];
        ASSERT_EQ(0, socketpair(AF_UNIX, SOCK_STREAM, 0, sv));
        ASSERT_EQ(0, _stream_set_nonblocking(sv[0]));
        std::string got;
        std::thread reader([&] {
            if (!reads)
                return;
            char buf[65536];
            ssize_t n;
            while ((n = recv(sv[1], buf, sizeof buf, 0)) > 0) {
                got.append(buf, size_t(n));
                usleep(200);
            }
        });
        const int rc = _tcp_tl_send_sockinfo(sv[0], data.data(), data.size());
        close(sv[0]);
        reader.join();
        close(sv[1]);
        if (reads) {
            EXPECT_EQ(0, rc);
            EXPECT_TRUE(got == data) << "received " << got.size() << " of " << data.size() << " bytes";
        } else {
            EXPECT_EQ(-1, rc);
        }
    }
}

class TcpCore : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_TCP, "127.0.0.1", 0, AF_INET, 0));
    }
    void TearDown() override
    {
        for (int fd : clients)
            close(fd);
        eCore_quit(core);
        delete core;
    }

    int connect_client()
    {
        int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(core->eXtl_tables[1].port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        EXPECT_EQ(0, connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to));
        clients.push_back(fd);
        return fd;
    }

    eCore_event_t* next_event(int seconds = 3)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
            if (eCore_event_t* ev = eCore_event_wait(core, 0, 50))
                return ev;
        return nullptr;
    }

    std::string next_body()
    {
        eCore_event_t* ev = next_event();
        if (!ev)
            return "<no event>";
        osip_body_t* body = nullptr;
        osip_message_get_body(ev->request->sip, 0, &body);
        std::string b = body && body->body ? std::string(body->body, body->length) : "";
        eCore_event_free(ev);
        return b;
    }

    // True once the core closed the connection (bounded wait).
    bool closed_by_core(int fd)
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 3000) <= 0)
            return false;
        char c;
        return recv(fd, &c, 1, 0) == 0;
    }

    eCore_t* core = nullptr;
    test_ua_t ua;
    std::vector<int> clients;
};

std::string with_branch(std::string m, int n)
{
    m.replace(m.find("z9hG4bKs"), 8, "z9hG4bK" + std::to_string(n));
    return m;
}

TEST_F(TcpCore, SplitAndCoalescedMessagesAreDeliveredInOrder)
{
    int fd = connect_client();
    const std::string one = with_branch(msg("first"), 1), two = with_branch(msg("second"), 2);
    const std::string three = with_branch(msg("third"), 3);
    const std::string both = "\r\n\r\n" + one + two;
    ASSERT_EQ(ssize_t(both.size()), send(fd, both.data(), both.size(), 0));
    EXPECT_EQ("first", next_body());
    EXPECT_EQ("second", next_body());
    for (size_t at : {size_t(0), size_t(30), three.size() - 3}) {
        const size_t end = at == 0 ? 30 : (at == 30 ? three.size() - 3 : three.size());
        ASSERT_EQ(ssize_t(end - at), send(fd, three.data() + at, end - at, 0));
        usleep(20000); // let the core see each piece on its own read
    }
    EXPECT_EQ("third", next_body());
    // Delivered once: the next event is the next message.
    const std::string four = with_branch(msg("fourth"), 4);
    ASSERT_EQ(ssize_t(four.size()), send(fd, four.data(), four.size(), 0));
    EXPECT_EQ("fourth", next_body());
}

TEST_F(TcpCore, UnusableContentLengthClosesOnlyThatConnection)
{
    for (const char* bad : {"Content-Length: -1", "Content-Length: 4294967296", "Content-Length: twelve"}) {
        SCOPED_TRACE(bad);
        int good = connect_client();
        int fd = connect_client();
        const std::string m = msg("", bad);
        ASSERT_EQ(ssize_t(m.size()), send(fd, m.data(), m.size(), 0));
        EXPECT_TRUE(closed_by_core(fd));
        const std::string ok = with_branch(msg("still here"), int(clients.size()));
        ASSERT_EQ(ssize_t(ok.size()), send(good, ok.data(), ok.size(), 0));
        EXPECT_EQ("still here", next_body());
    }
}

TEST_F(TcpCore, FullTableEvictsTheOldestSilentConnectionAndKeepsThoseThatSpoke)
{
    int first = connect_client();
    const std::string hello = with_branch(msg("hello"), 76);
    ASSERT_EQ(ssize_t(hello.size()), send(first, hello.data(), hello.size(), 0));
    ASSERT_EQ("hello", next_body());
    for (int i = 1; i < 200; ++i)
        connect_client();
    const int oldestSilent = clients[1];
    int extra = connect_client();
    EXPECT_TRUE(closed_by_core(oldestSilent));
    const std::string late = with_branch(msg("from the newcomer"), 78);
    ASSERT_EQ(ssize_t(late.size()), send(extra, late.data(), late.size(), 0));
    EXPECT_EQ("from the newcomer", next_body());
    const std::string m = with_branch(msg("from the first"), 77);
    ASSERT_EQ(ssize_t(m.size()), send(first, m.data(), m.size(), 0));
    EXPECT_EQ("from the first", next_body());
}

TEST_F(TcpCore, FullTableOfConnectionsThatSpokeRefusesTheNewcomer)
{
    for (int i = 0; i < 200; ++i) {
        int fd = connect_client();
        const std::string m = with_branch(msg("n" + std::to_string(i)), 1000 + i);
        ASSERT_EQ(ssize_t(m.size()), send(fd, m.data(), m.size(), 0));
        ASSERT_EQ("n" + std::to_string(i), next_body());
    }
    int extra = connect_client();
    EXPECT_TRUE(closed_by_core(extra));
    const std::string m = with_branch(msg("still served"), 2000);
    ASSERT_EQ(ssize_t(m.size()), send(clients[0], m.data(), m.size(), 0));
    EXPECT_EQ("still served", next_body());
}

TEST_F(TcpCore, SilentAndSlowConnectionsAreClosedAtTheirDeadline)
{
    core->stream_idle_ms = 300;
    const std::string whole = with_branch(msg("whole"), 90);
    int spoke = connect_client();
    ASSERT_EQ(ssize_t(whole.size()), send(spoke, whole.data(), whole.size(), 0));
    ASSERT_EQ("whole", next_body());
    struct
    {
        const char* name;
        std::string sent; // what the client sends, then nothing more
    } cases[] = {
        {"silent", ""},
        {"keep-alives only", "\r\n\r\n"},
        {"half a message", whole.substr(0, whole.size() / 2)},
        {"a whole message and half of the next", with_branch(msg("one"), 91) + whole.substr(0, 40)},
    };
    std::vector<int> fds;
    for (const auto& c : cases) {
        int fd = connect_client();
        if (!c.sent.empty()) {
            ASSERT_EQ(ssize_t(c.sent.size()), send(fd, c.sent.data(), c.sent.size(), 0)) << c.name;
        }
        fds.push_back(fd);
    }
    for (size_t i = 0; i < fds.size(); ++i)
        EXPECT_TRUE(closed_by_core(fds[i])) << cases[i].name;
    EXPECT_EQ("one", next_body());
    // The connection that sent a whole message and nothing since stays.
    const std::string again = with_branch(msg("again"), 92);
    ASSERT_EQ(ssize_t(again.size()), send(spoke, again.data(), again.size(), 0));
    EXPECT_EQ("again", next_body());
}

TEST_F(TcpCore, KeepAliveSettingsReachAcceptedConnections)
{
    struct
    {
        const char* name;
        int settings[4];
        int keepalive, idle, interval, count; // -1: the system's value
    } cases[] = {
        {"off", {0, 7, 3, 4}, 0, -1, -1, -1},
        {"on with all three", {1, 7, 3, 4}, 1, 7, 3, 4},
        {"on, only the idle time", {1, 30, 0, 0}, 1, 30, -1, -1},
    };
    const int system_interval = [] {
        int s = socket(AF_INET, SOCK_STREAM, 0);
        const int v = socket_option(s, IPPROTO_TCP, TCP_KEEPINTVL);
        close(s);
        return v;
    }();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ua.set([&] { memcpy(ua.tcp_keepalive, c.settings, sizeof c.settings); });
        int client = connect_client();
        int server = -1;
        ASSERT_TRUE(WAIT_UNTIL((server = core_end_of(client)) >= 0)) << "the core never accepted the connection";
        // The core sets the options just after accepting: the socket shows
        // up a moment before them.
        EXPECT_TRUE(WAIT_UNTIL(socket_option(server, SOL_SOCKET, SO_KEEPALIVE) == c.keepalive &&
                               (c.idle <= 0 || socket_option(server, IPPROTO_TCP, TCP_KEEPIDLE) == c.idle) &&
                               (c.count <= 0 || socket_option(server, IPPROTO_TCP, TCP_KEEPCNT) == c.count)));
        EXPECT_EQ(c.keepalive, socket_option(server, SOL_SOCKET, SO_KEEPALIVE));
        if (c.idle > 0) {
            EXPECT_EQ(c.idle, socket_option(server, IPPROTO_TCP, TCP_KEEPIDLE));
        }
        EXPECT_EQ(c.interval > 0 ? c.interval : system_interval, socket_option(server, IPPROTO_TCP, TCP_KEEPINTVL));
        if (c.count > 0) {
            EXPECT_EQ(c.count, socket_option(server, IPPROTO_TCP, TCP_KEEPCNT));
        }
    }
}

} // namespace
