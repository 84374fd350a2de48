#pragma once
// A running core on loopback and a UDP test peer that talks to it.
#include "eCore.h"
#include "eCore_event.h"
#include "test_ua.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>

class CorePeer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0));
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.3", &me.sin_addr);
        ASSERT_EQ(0, bind(peer, reinterpret_cast<sockaddr*>(&me), sizeof me));
        socklen_t len = sizeof me;
        getsockname(peer, reinterpret_cast<sockaddr*>(&me), &len);
        peer_port = ntohs(me.sin_port);
        timeval tv{0, 200000};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void TearDown() override
    {
        close(peer);
        eCore_quit(core);
        delete core;
    }

    void send_text(const std::string& text, int from = -1)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(core->eXtl_tables[0].port));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        ASSERT_EQ(ssize_t(text.size()), sendto(from < 0 ? peer : from, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    }

    // What the core sent back within `seconds`, or "" (the wait fails at the caller's check).
    std::string receive(int seconds = 3)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        char buf[4096];
        while (std::chrono::steady_clock::now() < deadline) {
            ssize_t n = recv(peer, buf, sizeof buf, 0);
            if (n > 0)
                return std::string(buf, size_t(n));
        }
        return "";
    }

    // The next event, which must be of this type (null when none came).
    eCore_event_t* expect_event(int type)
    {
        eCore_event_t* ev = next_event();
        EXPECT_NE(nullptr, ev);
        if (ev) {
            EXPECT_EQ(type, ev->type) << ev->text;
        }
        return ev;
    }

    // The value of the first header of that name in a message text ("" when none).
    static std::string header(const std::string& msg, const std::string& name)
    {
        size_t at = msg.find("\r\n" + name + ": ");
        if (at == std::string::npos)
            return "";
        at += name.size() + 4;
        return msg.substr(at, msg.find("\r\n", at) - at);
    }

    // The next event within `seconds`; 0 looks once without waiting.
    eCore_event_t* next_event(int seconds = 3)
    {
        if (seconds == 0)
            return eCore_event_wait(core, 0, 0);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
        while (std::chrono::steady_clock::now() < deadline)
            if (eCore_event_t* ev = eCore_event_wait(core, 0, 50))
                return ev;
        return nullptr;
    }

    std::string request(const char* method, const char* branch, const char* extra = "")
    {
        return std::string(method) + " sip:me@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" +
               std::to_string(peer_port) + ";branch=" + branch + "\r\nMax-Forwards: 70\r\n"
               "To: <sip:me@127.0.0.1>\r\nFrom: <sip:peer@127.0.0.3>;tag=99\r\nCall-ID: in-" + branch +
               "\r\nCSeq: 7 " + method + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }

    eCore_t* core = nullptr;
    test_ua_t ua;
    int peer = -1;
    int peer_port = 0;
};

