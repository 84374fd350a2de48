#include "dns_answer.h"

#include "sip_log.h"

#include <arpa/inet.h>
#include <strings.h>

namespace
{
constexpr size_t kHeaderLen = 12;
constexpr int kMaxPointerHops = 64;  // far beyond any sound answer, stops loops
constexpr size_t kMaxNameLen = 255;

struct Reader
{
    const uint8_t* buf;
    size_t len;

    bool u16(size_t& pos, uint16_t& v) const
    {
        if (pos + 2 > len)
            return false;
        v = static_cast<uint16_t>(buf[pos] << 8 | buf[pos + 1]);
        pos += 2;
        return true;
    }
    bool u32(size_t& pos, uint32_t& v) const
    {
        if (pos + 4 > len)
            return false;
        v = uint32_t(buf[pos]) << 24 | uint32_t(buf[pos + 1]) << 16 | uint32_t(buf[pos + 2]) << 8 |
            buf[pos + 3];
        pos += 4;
        return true;
    }

    // A domain name at pos, following compression pointers; pos moves past
    // the name as it stands in place.
    bool name(size_t& pos, std::string& out) const
    {
        out.clear();
        size_t p = pos;
        bool jumped = false;
        int hops = 0;
        for (;;)
        {
            if (p >= len)
                return false;
            const uint8_t l = buf[p];
            if ((l & 0xC0) == 0xC0)
            {
                if (p + 2 > len || ++hops > kMaxPointerHops)
                    return false;
                if (!jumped)
                    pos = p + 2;
                jumped = true;
                p = size_t(l & 0x3F) << 8 | buf[p + 1];
                continue;
            }
            if (l & 0xC0)
                return false;  // the extended label types are not in use
            if (l == 0)
            {
                if (!jumped)
                    pos = p + 1;
                return true;
            }
            if (p + 1 + l > len)
                return false;
            if (!out.empty())
                out += '.';
            out.append(reinterpret_cast<const char*>(buf + p + 1), l);
            if (out.size() > kMaxNameLen)
                return false;
            p += 1 + l;
        }
    }

    bool charString(size_t& pos, size_t end, std::string& out) const
    {
        if (pos >= end)
            return false;
        const size_t l = buf[pos];
        if (pos + 1 + l > end)
            return false;
        out.assign(reinterpret_cast<const char*>(buf + pos + 1), l);
        pos += 1 + l;
        return true;
    }
};

// One resource record; `known` is false for a type we pass over.
bool readRecord(const Reader& r, size_t& pos, dnsutils_rr_t& rr, bool& known)
{
    uint16_t type = 0, rclass = 0, rdlen = 0;
    if (!r.name(pos, rr.owner) || !r.u16(pos, type) || !r.u16(pos, rclass) || !r.u32(pos, rr.ttl) ||
        !r.u16(pos, rdlen))
        return false;
    if (pos + rdlen > r.len)
        return false;
    const size_t start = pos;
    const size_t end = pos + rdlen;
    pos = end;
    rr.type = type;
    rr.rclass = rclass;
    // A TTL with the top bit set is read as 0 (RFC 2181 section 8).
    if (rr.ttl & 0x80000000u)
        rr.ttl = 0;
    known = true;
    size_t p = start;
    // The data must end where its length says, or the record is not sound.
    Reader data{r.buf, end};
    switch (type)
    {
    case 1:
    case 28:
    {
        const size_t want = type == 1 ? 4 : 16;
        if (rdlen != want)
            return false;
        char text[INET6_ADDRSTRLEN] = {};
        inet_ntop(type == 1 ? AF_INET : AF_INET6, r.buf + start, text, sizeof text);
        rr.text = text;
        sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] A record: %s/%d\n", rr.text.c_str(), int(rr.ttl));
        return true;
    }
    case 33:
        if (!data.u16(p, rr.priority) || !data.u16(p, rr.weight) || !data.u16(p, rr.port) ||
            !r.name(p, rr.text) || p != end)
            return false;
        sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] SRV record: %s/%d/%d\n", rr.text.c_str(),
                int(rr.port), int(rr.ttl));
        return true;
    case 35:
    {
        std::string flags, service, regexp;
        if (!data.u16(p, rr.order) || !data.u16(p, rr.preference) ||
            !data.charString(p, end, flags) || !data.charString(p, end, service) ||
            !data.charString(p, end, regexp) || !r.name(p, rr.text) || p != end)
            return false;
        rr.transport = dnsutils_naptr_service_transport(service);
        sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] NAPTR record: %s/%d\n", rr.text.c_str(),
                int(rr.ttl));
        return true;
    }
    case 2:
        if (!r.name(p, rr.text) || p != end)
            return false;
        sip_log(SIP_LOG_DNS, SIP_LOG_DEBUG, "[SIP] NS record: %s/%d\n", rr.text.c_str(), int(rr.ttl));
        return true;
    default:
        sip_log(SIP_LOG_DNS, SIP_LOG_NOTICE, "[SIP] Unknown type '%d' in answer record \n", type);
        known = false;
        return true;
    }
}

bool readSection(const Reader& r, size_t& pos, unsigned count, std::vector<dnsutils_rr_t>* keep)
{
    for (unsigned i = 0; i < count; ++i)
    {
        dnsutils_rr_t rr;
        bool known = false;
        if (!readRecord(r, pos, rr, known))
            return false;
        if (keep && known)
            keep->push_back(std::move(rr));
    }
    return true;
}
}  // namespace

int dnsutils_naptr_service_transport(const std::string& service)
{
    if (strcasecmp(service.c_str(), "SIP+D2U") == 0)
        return 0;
    if (strcasecmp(service.c_str(), "SIP+D2T") == 0)
        return 1;
    if (strcasecmp(service.c_str(), "SIPS+D2T") == 0)
        return 2;
    return 3;
}

int dnsutils_parse_answer(const uint8_t* buf, size_t len, bool with_additional,
                          dnsutils_answer_t* out)
{
    *out = {};
    if (!buf || len < kHeaderLen)
        return DNSUTILS_PARSE_MALFORMED;
    const Reader r{buf, len};
    size_t pos = 4;
    uint16_t qd = 0, an = 0, ns = 0, ar = 0;
    r.u16(pos, qd);
    r.u16(pos, an);
    r.u16(pos, ns);
    r.u16(pos, ar);
    std::string skip;
    for (unsigned i = 0; i < qd; ++i)
    {
        if (!r.name(pos, skip) || pos + 4 > len)
            return DNSUTILS_PARSE_MALFORMED;
        pos += 4;
    }
    dnsutils_answer_t parsed;
    if (!readSection(r, pos, an, &parsed.answers))
        return DNSUTILS_PARSE_MALFORMED;
    if (with_additional)
    {
        if (!readSection(r, pos, ns, nullptr) || !readSection(r, pos, ar, &parsed.additional))
            return DNSUTILS_PARSE_MALFORMED;
    }
    *out = std::move(parsed);
    return DNSUTILS_PARSE_OK;
}
