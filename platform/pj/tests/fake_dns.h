#pragma once
// A DNS server on loopback for tests: SRV and A answers from a table,
// NXDOMAIN for everything else. The test pumps it with serve().
#include <pj/sock.h>

#include <map>
#include <string>
#include <vector>

struct FakeDns
{
    pj_sock_t sock = PJ_INVALID_SOCKET;
    pj_sockaddr addr;
    struct Srv
    {
        unsigned short port;
        std::string target;
    };
    std::map<std::string, Srv> srv;
    std::map<std::string, std::string> a;
    std::vector<std::string> asked;

    FakeDns()
    {
        pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &sock);
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(AF_INET, &addr, &lo, 0);
        pj_sock_bind(sock, &addr, sizeof(sockaddr_in));
        int len = sizeof addr;
        pj_sock_getsockname(sock, &addr, &len);
    }
    ~FakeDns() { pj_sock_close(sock); }

    static void putName(std::vector<unsigned char>& out, const std::string& name)
    {
        size_t at = 0;
        while (at < name.size()) {
            size_t dot = name.find('.', at);
            if (dot == std::string::npos)
                dot = name.size();
            out.push_back((unsigned char)(dot - at));
            out.insert(out.end(), name.begin() + (long)at, name.begin() + (long)dot);
            at = dot + 1;
        }
        out.push_back(0);
    }
    void serve()
    {
        unsigned char q[512];
        pj_sockaddr from;
        int fromLen = sizeof from;
        pj_ssize_t n = sizeof q;
        while (pj_sock_recvfrom(sock, q, &n, MSG_DONTWAIT, &from, &fromLen) == PJ_SUCCESS) {
            // The question: labels from byte 12, then type and class.
            std::string name;
            size_t at = 12;
            while (at < (size_t)n && q[at]) {
                if (!name.empty())
                    name += '.';
                name.append((char*)q + at + 1, q[at]);
                at += 1 + q[at];
            }
            size_t qend = at + 5;
            unsigned type = (q[at + 1] << 8) | q[at + 2];
            asked.push_back(name + (type == 33 ? "/SRV" : type == 1 ? "/A" : "/?"));
            std::vector<unsigned char> r(q, q + qend);
            r[2] = 0x81;
            r[3] = 0x80;
            r[6] = r[7] = 0;
            std::vector<unsigned char> rdata;
            if (type == 33 && srv.count(name)) {
                const Srv& s = srv[name];
                rdata = {0, 10, 0, 5, (unsigned char)(s.port >> 8), (unsigned char)s.port};
                putName(rdata, s.target);
            } else if (type == 1 && a.count(name)) {
                pj_sockaddr ip;
                pj_str_t t = pj_str(a[name].c_str());
                pj_sockaddr_init(AF_INET, &ip, &t, 0);
                const auto* b = (const unsigned char*)&ip.ipv4.sin_addr;
                rdata.assign(b, b + 4);
            }
            if (rdata.empty()) {
                r[3] = 0x83; // NXDOMAIN
            } else {
                r[7] = 1;
                unsigned char head[] = {0xC0, 0x0C, 0, (unsigned char)type, 0, 1, 0, 0, 0, 60,
                                        (unsigned char)(rdata.size() >> 8), (unsigned char)rdata.size()};
                r.insert(r.end(), head, head + sizeof head);
                r.insert(r.end(), rdata.begin(), rdata.end());
            }
            pj_ssize_t len = (pj_ssize_t)r.size();
            pj_sock_sendto(sock, r.data(), &len, 0, &from, fromLen);
            n = sizeof q;
            fromLen = sizeof from;
        }
    }
};

