#pragma once
// Builds DNS messages for the tests: answers a fake server sends, and raw
// buffers for the parser.
#include <cstdint>
#include <string>
#include <vector>

namespace dnstest
{
struct Rr
{
    std::string owner;
    int type;
    uint32_t ttl;
    std::vector<uint8_t> rdata;
};

inline void put16(std::vector<uint8_t>& b, unsigned v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
inline void put32(std::vector<uint8_t>& b, uint32_t v)
{
    put16(b, v >> 16);
    put16(b, v & 0xFFFF);
}
inline void putName(std::vector<uint8_t>& b, const std::string& name)
{
    size_t start = 0;
    while (start < name.size())
    {
        size_t dot = name.find('.', start);
        if (dot == std::string::npos)
            dot = name.size();
        b.push_back(uint8_t(dot - start));
        b.insert(b.end(), name.begin() + long(start), name.begin() + long(dot));
        start = dot + 1;
    }
    b.push_back(0);
}

inline Rr a(const std::string& owner, const std::string& dotted, uint32_t ttl = 300)
{
    Rr r{owner, 1, ttl, {}};
    unsigned x[4] = {};
    sscanf(dotted.c_str(), "%u.%u.%u.%u", &x[0], &x[1], &x[2], &x[3]);
    for (unsigned v : x)
        r.rdata.push_back(uint8_t(v));
    return r;
}
inline Rr srv(const std::string& owner, unsigned prio, unsigned weight, unsigned port,
              const std::string& target, uint32_t ttl = 300)
{
    Rr r{owner, 33, ttl, {}};
    put16(r.rdata, prio);
    put16(r.rdata, weight);
    put16(r.rdata, port);
    putName(r.rdata, target);
    return r;
}
inline Rr naptr(const std::string& owner, unsigned order, unsigned pref, const std::string& service,
                const std::string& replacement, uint32_t ttl = 300)
{
    Rr r{owner, 35, ttl, {}};
    put16(r.rdata, order);
    put16(r.rdata, pref);
    for (const std::string& s : {std::string("s"), service, std::string()})
    {
        r.rdata.push_back(uint8_t(s.size()));
        r.rdata.insert(r.rdata.end(), s.begin(), s.end());
    }
    putName(r.rdata, replacement);
    return r;
}
inline Rr ns(const std::string& owner, const std::string& server, uint32_t ttl = 300)
{
    Rr r{owner, 2, ttl, {}};
    putName(r.rdata, server);
    return r;
}

// A response to (qname, qtype) with the given id, rcode and sections.
inline std::vector<uint8_t> message(uint16_t id, const std::string& qname, int qtype, int rcode,
                                    const std::vector<Rr>& answers,
                                    const std::vector<Rr>& additional = {})
{
    std::vector<uint8_t> b;
    put16(b, id);
    put16(b, 0x8180 | unsigned(rcode));
    put16(b, 1);
    put16(b, unsigned(answers.size()));
    put16(b, 0);
    put16(b, unsigned(additional.size()));
    putName(b, qname);
    put16(b, unsigned(qtype));
    put16(b, 1);
    for (const auto* section : {&answers, &additional})
    {
        for (const auto& r : *section)
        {
            putName(b, r.owner);
            put16(b, unsigned(r.type));
            put16(b, 1);
            put32(b, r.ttl);
            put16(b, unsigned(r.rdata.size()));
            b.insert(b.end(), r.rdata.begin(), r.rdata.end());
        }
    }
    return b;
}
}  // namespace dnstest
