#pragma once
// A SIP peer on a loopback UDP socket, scripted by the test: it reads what the
// agent sends and writes requests and answers by hand.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>

class udpPeer
{
public:
    explicit udpPeer(const char* host = "127.0.0.2")
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        inet_pton(AF_INET, host, &a.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        m_port = ntohs(a.sin_port);
    }
    ~udpPeer()
    {
        if (m_fd >= 0)
            close(m_fd);
    }
    udpPeer(const udpPeer&) = delete;
    udpPeer& operator=(const udpPeer&) = delete;
    int port() const { return m_port; }

    // The next datagram, empty after `wait` without one. The sender is kept
    // for reply().
    std::string receive(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        pollfd p{m_fd, POLLIN, 0};
        // Never negative: poll takes a negative time as "wait for ever" (a caller's time left may
        // have run out just now).
        if (poll(&p, 1, wait.count() > 0 ? int(wait.count()) : 0) <= 0)
            return {};
        char buf[65536];
        socklen_t len = sizeof m_from;
        const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m_from), &len);
        return n > 0 ? std::string(buf, size_t(n)) : std::string();
    }
    // The next request of this method (answers and other requests are skipped).
    std::string receiveRequest(const std::string& method,
                               std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::string m = receive(left);
            if (m.compare(0, method.size() + 1, method + " ") == 0)
                return m;
        }
        return {};
    }
    // The next answer (a datagram starting "SIP/2.0 ").
    std::string receiveAnswer(std::chrono::milliseconds wait = std::chrono::seconds(10))
    {
        const auto deadline = std::chrono::steady_clock::now() + wait;
        while (std::chrono::steady_clock::now() < deadline) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            std::string m = receive(left);
            if (m.compare(0, 8, "SIP/2.0 ") == 0)
                return m;
        }
        return {};
    }
    void reply(const std::string& text)
    {
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&m_from), sizeof m_from);
    }
    void sendTo(const char* host, int port, const std::string& text)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host, &a.sin_addr);
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }

    // The value of the first header `name` (exact case) in a message, or "".
    static std::string header(const std::string& msg, const std::string& name)
    {
        const std::string key = "\r\n" + name + ":";
        const size_t at = msg.find(key);
        if (at == std::string::npos)
            return {};
        size_t start = at + key.size();
        while (start < msg.size() && msg[start] == ' ')
            ++start;
        return msg.substr(start, msg.find("\r\n", start) - start);
    }
    static int count(const std::string& msg, const std::string& name)
    {
        int n = 0;
        for (size_t at = msg.find("\r\n" + name + ":"); at != std::string::npos;
             at = msg.find("\r\n" + name + ":", at + 1))
            ++n;
        return n;
    }
    // An answer to `request` with this status line tail and extra header lines.
    static std::string answerTo(const std::string& request, const std::string& status, const std::string& extra = "")
    {
        std::string to = header(request, "To");
        if (to.find("tag=") == std::string::npos)
            to += ";tag=peer1";
        return "SIP/2.0 " + status + "\r\nVia: " + header(request, "Via") + "\r\nFrom: " + header(request, "From") +
               "\r\nTo: " + to + "\r\nCall-ID: " + header(request, "Call-ID") + "\r\nCSeq: " +
               header(request, "CSeq") + "\r\n" + extra + "Content-Length: 0\r\n\r\n";
    }

private:
    int m_fd = -1;
    int m_port = 0;
    sockaddr_in m_from{};
};
