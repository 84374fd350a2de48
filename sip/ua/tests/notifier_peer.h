#pragma once
// A scripted notifier on a loopback UDP socket: it reads the agent's
// SUBSCRIBE requests, answers them with the status the test asks for and
// sends NOTIFY requests inside the dialog the answer created.
#include "agent_fixture.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

struct sip_text_t
{
    std::string text;
    sockaddr_in from{};

    bool empty() const { return text.empty(); }
    std::string start_line() const { return text.substr(0, text.find("\r\n")); }
    // The first value of a header (long name, ignoring case), or "".
    std::string header(const std::string& name) const
    {
        size_t pos = 0;
        while ((pos = text.find("\r\n", pos)) != std::string::npos) {
            pos += 2;
            if (pos >= text.size() || text.compare(pos, 2, "\r\n") == 0)
                break;
            const size_t colon = text.find(':', pos);
            const size_t end = text.find("\r\n", pos);
            if (colon == std::string::npos || colon > end)
                continue;
            std::string key = text.substr(pos, colon - pos);
            while (!key.empty() && key.back() == ' ')
                key.pop_back();
            if (strcasecmp(key.c_str(), name.c_str()) == 0) {
                size_t v = colon + 1;
                while (v < end && text[v] == ' ')
                    ++v;
                return text.substr(v, end - v);
            }
        }
        return "";
    }
    bool has_header(const std::string& name) const
    {
        const std::string lower = "\r\n" + name + ":";
        for (size_t i = 0; i + lower.size() <= text.size(); ++i)
            if (strncasecmp(text.c_str() + i, lower.c_str(), lower.size()) == 0)
                return true;
        return false;
    }
};

class notifierPeer
{
public:
    static constexpr const char* kHost = "127.0.0.2";

    bool start()
    {
        m_socket = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, kHost, &me.sin_addr);
        if (bind(m_socket, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0)
            return false;
        socklen_t len = sizeof me;
        getsockname(m_socket, reinterpret_cast<sockaddr*>(&me), &len);
        m_port = ntohs(me.sin_port);
        return true;
    }
    ~notifierPeer()
    {
        if (m_socket >= 0)
            close(m_socket);
    }
    int port() const { return m_port; }
    // A datagram waits to be read.
    bool pending()
    {
        pollfd p{m_socket, POLLIN, 0};
        return poll(&p, 1, 0) > 0;
    }

    // The next request with this method within `ms` (others are dropped), or empty.
    sip_text_t receive(const std::string& method, int ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{m_socket, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[8192];
            sip_text_t m;
            socklen_t len = sizeof m.from;
            const ssize_t n = recvfrom(m_socket, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m.from), &len);
            if (n <= 0)
                continue;
            m.text.assign(buf, size_t(n));
            if (m.text.compare(0, method.size() + 1, method + " ") != 0)
                continue;
            // Retransmissions of a request already read are not new requests.
            if (method != "SIP/2.0") {
                const std::string key = m.header("Via") + "|" + m.header("CSeq");
                if (std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end())
                    continue;
                m_seen.push_back(key);
            }
            return m;
        }
    }

    // Answers a request; a 2xx gets our tag, so a dialog starts.
    void answer(const sip_text_t& request, int code, const std::string& extra = "")
    {
        std::string to = request.header("To");
        if (to.find("tag=") == std::string::npos)
            to += ";tag=peer" + std::to_string(m_port);
        std::string out = "SIP/2.0 " + std::to_string(code) + " Scripted\r\n";
        out += "Via: " + request.header("Via") + "\r\n";
        out += "From: " + request.header("From") + "\r\n";
        out += "To: " + to + "\r\n";
        out += "Call-ID: " + request.header("Call-ID") + "\r\n";
        out += "CSeq: " + request.header("CSeq") + "\r\n";
        out += "Contact: <sip:notifier@" + std::string(kHost) + ":" + std::to_string(m_port) + ">\r\n";
        out += extra;
        out += "Content-Length: 0\r\n\r\n";
        sendTo(request.from, out);
        if (code >= 200 && code < 300) {
            m_dialogTo = to;
            m_subscribe = request;
        }
    }

    // A NOTIFY in the dialog of the last SUBSCRIBE answered with a 2xx.
    void notify(const std::string& state, const std::string& contentType = "", const std::string& body = "",
                const std::string& extra = "")
    {
        std::string contact = m_subscribe.header("Contact");
        const size_t lt = contact.find('<');
        const size_t gt = contact.find('>');
        if (lt != std::string::npos && gt != std::string::npos)
            contact = contact.substr(lt + 1, gt - lt - 1);
        std::string out = "NOTIFY " + contact + " SIP/2.0\r\n";
        out += "Via: SIP/2.0/UDP " + std::string(kHost) + ":" + std::to_string(m_port) + ";branch=z9hG4bK-n" +
               std::to_string(++m_cseq) + "\r\n";
        out += "Max-Forwards: 70\r\n";
        out += "From: " + m_dialogTo + "\r\n";
        out += "To: " + m_subscribe.header("From") + "\r\n";
        out += "Call-ID: " + m_subscribe.header("Call-ID") + "\r\n";
        out += "CSeq: " + std::to_string(m_cseq) + " NOTIFY\r\n";
        out += "Contact: <sip:notifier@" + std::string(kHost) + ":" + std::to_string(m_port) + ">\r\n";
        out += "Event: " + m_subscribe.header("Event") + "\r\n";
        out += "Subscription-State: " + state + "\r\n";
        out += extra;
        if (!contentType.empty())
            out += "Content-Type: " + contentType + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendTo(m_subscribe.from, out);
    }

    // The answer to our last NOTIFY, or empty.
    sip_text_t notify_answer(int ms = 10000)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < deadline) {
            sip_text_t m = receive("SIP/2.0", int(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                   deadline - std::chrono::steady_clock::now())
                                                   .count()));
            if (m.header("CSeq").find("NOTIFY") != std::string::npos)
                return m;
        }
        return {};
    }

    // A datagram of our own making to host:port.
    void send(const char* host, int port, const std::string& text)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host, &to.sin_addr);
        sendTo(to, text);
    }

private:
    void sendTo(const sockaddr_in& to, const std::string& text)
    {
        sendto(m_socket, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }
    int m_socket = -1;
    int m_port = 0;
    int m_cseq = 100;
    std::vector<std::string> m_seen;
    std::string m_dialogTo;
    sip_text_t m_subscribe;
};
