// Readable text of a STUN message for the traffic log. Credentials (USERNAME,
// PASSWORD, REALM, NONCE) are never rendered.
#include <pjnath/stun_msg.h>

#include <arpa/inet.h>

#include <cstdarg>
#include <cstdio>

namespace {
// Appends to a fixed buffer; once a piece does not fit, nothing more is added
// and the text stays terminated where it stopped.
struct Printer
{
    char* buf;
    unsigned size;
    unsigned len = 0;
    bool full = false;

    void add(const char* fmt, ...) __attribute__((format(printf, 2, 3)))
    {
        if (full)
            return;
        va_list ap;
        va_start(ap, fmt);
        int n = std::vsnprintf(buf + len, size - len, fmt, ap);
        va_end(ap);
        if (n < 0 || (unsigned)n >= size - len) {
            // Keep what fitted of the piece, terminated.
            len = size - 1;
            buf[len] = '\0';
            full = true;
            return;
        }
        len += (unsigned)n;
    }
    bool room(unsigned need)
    {
        if (full || size - len <= need) {
            full = true;
            return false;
        }
        return true;
    }
    void hex(const pj_uint8_t* p, unsigned n)
    {
        for (unsigned i = 0; i < n; ++i)
            add("%02x", p[i]);
    }
};

bool isAddress(unsigned t)
{
    switch (t) {
    case 0x0001: case 0x0002: case 0x0004: case 0x0005: case 0x000B: case 0x0011:
    case 0x0012: case 0x0016: case 0x0020: case 0x0023: case 0x8020: case 0x8023:
        return true;
    default: return false;
    }
}

bool isUint(unsigned t)
{
    switch (t) {
    case 0x0003: case 0x000D: case 0x0010: case 0x0017: case 0x0018: case 0x0019:
    case 0x0021: case 0x0024: case 0x0030: case 0x8024: case 0x8028:
        return true;
    default: return false;
    }
}
} // namespace

char* pj_stun_msg_dump(const pj_stun_msg* msg, char* buffer, unsigned length, unsigned* printed_len)
{
    if (!msg || !buffer || length == 0)
        return nullptr;
    buffer[0] = '\0';
    Printer p{buffer, length};
    p.add("STUN %s %s\n", pj_stun_get_method_name(msg->hdr.type), pj_stun_get_class_name(msg->hdr.type));
    pj_uint32_t id[3];
    std::memcpy(id, msg->hdr.tsx_id, 12);
    p.add(" Hdr: length=%d, magic=%08x, tsx_id=%08x%08x%08x\n Attributes:\n", msg->hdr.length, msg->hdr.magic, id[0],
          id[1], id[2]);
    for (unsigned i = 0; i < msg->attr_count && !p.full; ++i) {
        const pj_stun_attr_hdr* a = msg->attr[i];
        const char* name = pj_stun_get_attr_name(a->type);
        char unknown[16];
        if (std::strcmp(name, "???") == 0) {
            std::snprintf(unknown, sizeof unknown, "Attr 0x%x", a->type);
            name = unknown;
        }
        p.add("  %s: length=%d", name, a->length);
        unsigned t = a->type;
        if (isAddress(t)) {
            auto* s = reinterpret_cast<const pj_stun_sockaddr_attr*>(a);
            if (s->sockaddr.addr.sa_family == AF_INET) {
                char host[INET_ADDRSTRLEN];
                inet_ntop(AF_INET, &s->sockaddr.ipv4.sin_addr, host, sizeof host);
                p.add(", IPv4 addr=%s:%d\n", host, ntohs(s->sockaddr.ipv4.sin_port));
            } else if (s->sockaddr.addr.sa_family == AF_INET6) {
                p.add(", IPv6 addr present\n");
            } else {
                p.add(", INVALID ADDRESS FAMILY!\n");
            }
        } else if (isUint(t)) {
            auto* u = reinterpret_cast<const pj_stun_uint_attr*>(a);
            p.add(", value=%u (0x%x)\n", u->value, u->value);
        } else if (t == PJ_STUN_ATTR_CHANNEL_NUMBER) {
            unsigned ch = reinterpret_cast<const pj_stun_uint_attr*>(a)->value >> 16;
            p.add(", chnum=%u (0x%x)\n", ch, ch);
        } else if (t == PJ_STUN_ATTR_SOFTWARE) {
            auto* s = reinterpret_cast<const pj_stun_string_attr*>(a);
            p.add(", value=\"%.*s\"\n", (int)s->value.slen, s->value.ptr);
        } else if (t == PJ_STUN_ATTR_ERROR_CODE) {
            auto* e = reinterpret_cast<const pj_stun_errcode_attr*>(a);
            p.add(", err_code=%d, reason=\"%.*s\"\n", e->err_code, (int)e->reason.slen, e->reason.ptr);
        } else if (t == PJ_STUN_ATTR_UNKNOWN_ATTRIBUTES) {
            auto* u = reinterpret_cast<const pj_stun_unknown_attr*>(a);
            p.add(", unknown list:");
            for (unsigned j = 0; j < u->attr_count; ++j)
                p.add(" %d", u->attrs[j]);
            p.add("\n");
        } else if (t == PJ_STUN_ATTR_MESSAGE_INTEGRITY) {
            if (!p.room(48))
                break;
            p.add(", data=");
            p.hex(reinterpret_cast<const pj_stun_msgint_attr*>(a)->hmac, 20);
            p.add("\n");
        } else if (t == PJ_STUN_ATTR_DATA) {
            auto* b = reinterpret_cast<const pj_stun_binary_attr*>(a);
            if (!p.room(2 * b->length + 8))
                break;
            p.add(", data=");
            p.hex(b->data, b->length);
            p.add("\n");
        } else if (t == PJ_STUN_ATTR_RESERVATION_TOKEN || t == PJ_STUN_ATTR_ICE_CONTROLLED ||
                   t == PJ_STUN_ATTR_ICE_CONTROLLING) {
            if (!p.room(24))
                break;
            pj_uint64_t v = reinterpret_cast<const pj_stun_uint64_attr*>(a)->value;
            pj_uint8_t bytes[8];
            for (int k = 0; k < 8; ++k)
                bytes[k] = (pj_uint8_t)(v >> (56 - 8 * k));
            p.add(", data=");
            p.hex(bytes, 8);
            p.add("\n");
        } else {
            // USERNAME, PASSWORD, REALM, NONCE and the rest: no value.
            p.add("\n");
        }
    }
    if (printed_len)
        *printed_len = p.len;
    return buffer;
}
