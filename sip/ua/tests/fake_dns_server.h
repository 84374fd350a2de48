#pragma once
// An in-process DNS server on a loopback UDP port. It answers from a table of
// (name, type) -> records, NXDOMAIN for anything else; records may carry
// any bytes, malformed ones included. It is served from the same loop that drives the resolver,
// so nothing runs on another thread.
#include "dns_wire.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace dnstest
{
class FakeDnsServer
{
public:
    FakeDnsServer()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
        socklen_t len = sizeof sa;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&sa), &len);
        m_port = ntohs(sa.sin_port);
    }
    ~FakeDnsServer() { close(m_fd); }
    FakeDnsServer(const FakeDnsServer&) = delete;
    FakeDnsServer& operator=(const FakeDnsServer&) = delete;

    int fd() const { return m_fd; }
    std::string address() const { return "127.0.0.1:" + std::to_string(m_port); }

    void add(const Rr& rr) { m_zone[key(rr.owner, rr.type)].push_back(rr); }
    void addAdditional(const std::string& name, int type, const Rr& rr)
    {
        m_additional[key(name, type)].push_back(rr);
    }
    void clear()
    {
        m_zone.clear();
        m_additional.clear();
    }
    // Every question asked, as "name/type".
    const std::vector<std::string>& asked() const { return m_asked; }

    // Answers one waiting request.
    void serveOne()
    {
        uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = recvfrom(m_fd, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
        if (n < 12)
            return;
        // The question: labels from byte 12, then type and class.
        std::string name;
        size_t p = 12;
        while (p < size_t(n) && buf[p] != 0)
        {
            if (!name.empty())
                name += '.';
            name.append(reinterpret_cast<const char*>(buf + p + 1), buf[p]);
            p += 1 + buf[p];
        }
        if (p + 5 > size_t(n))
            return;
        const int type = buf[p + 1] << 8 | buf[p + 2];
        const uint16_t id = uint16_t(buf[0] << 8 | buf[1]);
        m_asked.push_back(name + "/" + std::to_string(type));
        const auto k = key(name, type);
        std::vector<uint8_t> reply;
        if (auto hit = m_zone.find(k); hit != m_zone.end())
            reply = message(id, name, type, 0, hit->second, m_additional[k]);
        else
            reply = message(id, name, type, 3 /* NXDOMAIN */, {});
        sendto(m_fd, reply.data(), reply.size(), 0, reinterpret_cast<sockaddr*>(&from), len);
    }

private:
    static std::string key(std::string name, int type)
    {
        for (auto& c : name)
            c = char(tolower(static_cast<unsigned char>(c)));
        return name + "/" + std::to_string(type);
    }

    int m_fd = -1;
    int m_port = 0;
    std::map<std::string, std::vector<Rr>> m_zone;
    std::map<std::string, std::vector<Rr>> m_additional;
    std::vector<std::string> m_asked;
};
}  // namespace dnstest
