#pragma once
// A scripted SIP peer for the call tests: plays servers and parties the
// agent talks to (the line's server, a conference service, a watcher).
#include <algorithm>
#include <chrono>
#include <deque>
#include <string>
#include <vector>

#include "notifier_peer.h"
#include "udp_pcap.h"

#include <cstdio>
#include <cstdlib>

// A scripted SIP service on one loopback socket (127.0.0.2): every request
// it receives is queued until the test asks for one of its method, so
// requests that cross (an ACK and a SUBSCRIBE) are never lost. It answers
// with any body, and sends NOTIFYs in the dialogs of SUBSCRIBEs it answered.
class scriptedService
{
public:
    static constexpr const char* kHost = "127.0.0.2";

    scriptedService()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in me{};
        me.sin_family = AF_INET;
        inet_pton(AF_INET, kHost, &me.sin_addr);
        bind(m_fd, reinterpret_cast<sockaddr*>(&me), sizeof me);
        socklen_t len = sizeof me;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&me), &len);
        m_port = ntohs(me.sin_port);
    }
    ~scriptedService() { close(m_fd); }
    int port() const { return m_port; }
    std::string uri(const char* user) const
    {
        return std::string("sip:") + user + "@" + kHost + ":" + std::to_string(m_port);
    }

    // The next request of `method` (or answer, for "SIP/2.0"), to `user`
    // when one is named, within the wait; empty if none came.
    sip_text_t next(const std::string& method, int ms = 15000, const std::string& user = "")
    {
        const std::string start = method + " " + (user.empty() ? "" : "sip:" + user + "@");
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (true) {
            for (auto it = m_queue.begin(); it != m_queue.end(); ++it)
                if (it->text.compare(0, start.size(), start) == 0) {
                    sip_text_t m = *it;
                    m_queue.erase(it);
                    return m;
                }
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return {};
            pollfd p{m_fd, POLLIN, 0};
            if (poll(&p, 1, int(left.count())) <= 0)
                continue;
            char buf[16384];
            sip_text_t m;
            socklen_t len = sizeof m.from;
            const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&m.from), &len);
            if (n <= 0)
                continue;
            m.text.assign(buf, size_t(n));
            m_received.push_back({ntohs(m.from.sin_port), uint16_t(m_port), {buf, buf + n}});
            if (m.text.compare(0, 8, "SIP/2.0 ") != 0) {
                const std::string key = m.header("Via") + "|" + m.header("CSeq");
                if (std::find(m_seen.begin(), m_seen.end(), key) != m_seen.end())
                    continue;  // a retransmission
                m_seen.push_back(key);
            }
            m_queue.push_back(std::move(m));
        }
    }
    // Requests and answers received and not yet taken, by start line.
    std::string unread() const
    {
        std::string out;
        for (const sip_text_t& m : m_queue)
            out += m.start_line() + "\n";
        return out;
    }

    void answer(const sip_text_t& request, int code, const std::string& type = "", const std::string& body = "",
                const std::string& extra = "")
    {
        std::string out = "SIP/2.0 " + std::to_string(code) + " Scripted\r\n";
        out += "Via: " + request.header("Via") + "\r\n";
        out += "From: " + request.header("From") + "\r\n";
        out += "To: " + toWithTag(request) + "\r\n";
        out += "Call-ID: " + request.header("Call-ID") + "\r\n";
        out += "CSeq: " + request.header("CSeq") + "\r\n";
        out += "Contact: <" + uri(userOf(request).c_str()) + ">\r\n" + extra;
        if (!type.empty())
            out += "Content-Type: " + type + "\r\n";
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendTo(request.from, out);
    }

    // A NOTIFY in the dialog an answered SUBSCRIBE opened.
    void notify(const sip_text_t& subscribe, const std::string& type, const std::string& body,
                const std::string& state = "active;expires=3600")
    {
        std::string contact = subscribe.header("Contact");
        contact = contact.substr(contact.find('<') + 1);
        contact = contact.substr(0, contact.find('>'));
        std::string out = "NOTIFY " + contact + " SIP/2.0\r\n";
        out += "Via: SIP/2.0/UDP " + std::string(kHost) + ":" + std::to_string(m_port) + ";branch=z9hG4bK-roster" +
               std::to_string(++m_cseq) + "\r\n";
        out += "Max-Forwards: 70\r\n";
        out += "From: " + toWithTag(subscribe) + "\r\n";
        out += "To: " + subscribe.header("From") + "\r\n";
        out += "Call-ID: " + subscribe.header("Call-ID") + "\r\n";
        out += "CSeq: " + std::to_string(m_cseq) + " NOTIFY\r\n";
        out += "Contact: <" + uri(userOf(subscribe).c_str()) + ">\r\n";
        out += "Event: " + subscribe.header("Event") + "\r\nSubscription-State: " + state + "\r\n";
        out += "Content-Type: " + type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
        sendTo(subscribe.from, out);
    }

    // A datagram of the test's own making to host:port.
    void send(const char* host, int port, const std::string& text)
    {
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(port));
        inet_pton(AF_INET, host, &to.sin_addr);
        sendTo(to, text);
    }

    // tshark's reading of everything the agent sent here: its full dissection,
    // or why there is none.
    std::string dissection() const
    {
        char dir[] = "/tmp/callconf-pcap-XXXXXX";
        if (!mkdtemp(dir))
            return "mkdtemp failed";
        const std::string path = std::string(dir) + "/sent.pcap";
        if (!testSupport::writeUdpPcap(path, m_received))
            return "pcap not written";
        std::string text;
        if (FILE* p = popen(("tshark -n -r '" + path + "' -V -d udp.port==" + std::to_string(m_port) + ",sip 2>&1")
                                .c_str(),
                            "r")) {
            char chunk[4096];
            for (size_t n; (n = fread(chunk, 1, sizeof chunk, p)) > 0;)
                text.append(chunk, n);
            pclose(p);
        }
        std::system(("rm -rf '" + std::string(dir) + "'").c_str());
        return text;
    }

private:
    static std::string userOf(const sip_text_t& request)
    {
        const std::string line = request.start_line();
        const size_t at = line.find("sip:");
        const size_t end = line.find('@', at);
        return at == std::string::npos || end == std::string::npos ? "service" : line.substr(at + 4, end - at - 4);
    }
    // One tag per dialog, the same in every answer and request of it.
    static std::string toWithTag(const sip_text_t& request)
    {
        const std::string to = request.header("To");
        if (to.find("tag=") != std::string::npos)
            return to;
        return to + ";tag=svc" + std::to_string(std::hash<std::string>{}(request.header("Call-ID")) % 100000);
    }
    void sendTo(const sockaddr_in& to, const std::string& text)
    {
        sendto(m_fd, text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    }

    int m_fd = -1;
    int m_port = 0;
    int m_cseq = 10;
    std::deque<sip_text_t> m_queue;
    std::vector<std::string> m_seen;
    std::vector<testSupport::UdpDatagram> m_received;
};

[[maybe_unused]] inline std::string bodyOf(const sip_text_t& m)
{
    const size_t at = m.text.find("\r\n\r\n");
    return at == std::string::npos ? std::string() : m.text.substr(at + 4);
}

// tshark, an independent decoder, reads everything the agent sent to `s` as
// SIP and flags nothing as malformed; `parts` must appear in its reading
// (the protocols of the bodies, for instance).
[[maybe_unused]] inline void expectWellFormed(const scriptedService& s, std::initializer_list<const char*> parts = {})
{
    const std::string text = s.dissection();
    EXPECT_NE(std::string::npos, text.find("Session Initiation Protocol")) << text;
    for (const char* part : parts)
        EXPECT_NE(std::string::npos, text.find(part)) << part << "\n" << text;
    EXPECT_EQ(std::string::npos, text.find("Malformed")) << text;
    EXPECT_EQ(std::string::npos, text.find("[Expert Info (Error")) << text;
}
