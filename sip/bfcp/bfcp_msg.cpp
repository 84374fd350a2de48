// BFCP message codec: the primitive and attribute tables, decoding into pool
// records, encoding back, cloning, lookups and the builders of the attributes
// this system sends.
#include "bfcp_msg.h"

#include "sip_log.h"

#include <cstring>

namespace
{
constexpr pj_status_t kBadMsg = PJ_EINVAL;    // 70004
constexpr pj_status_t kTooMany = 80;
constexpr pj_status_t kTooSmall = PJ_ETOOSMALL; // 70019

struct primitive_row
{
    const char* name;
    int code;
};
const primitive_row primitive_tbl[] = {
    {"", 0},
    {"BFCP_PRI_FLOOR_REQUEST", 1},
    {"BFCP_PRI_FLOOR_RELEASE", 2},
    {"BFCP_PRI_FLOOR_REQ_QUERY", 3},
    {"BFCP_PRI_FLOOR_REQ_STATUS", 4},
    {"BFCP_PRI_USER_QUERY", 5},
    {"BFCP_PRI_USER_STATUS", 6},
    {"BFCP_PRI_FLOOR_QUERY", 7},
    {"BFCP_PRI_FLOOR_STATUS", 8},
    {"BFCP_PRI_CHAIR_ACTION", 9},
    {"BFCP_PRI_CHAIR_ACTION_ACK", 10},
    {"BFCP_PRI_HELLO", 11},
    {"BFCP_PRI_HELLO_ACK", 12},
    {"BFCP_PRI_ERROR", 13},
    {"BFCP_PRI_FLOOR_REQ_STATUS_ACK", 14},
    {"BFCP_PRI_ERROR_ACK", 15},
    {"BFCP_PRI_FLOOR_STATUS_ACK", 16},
    {"BFCP_PRI_GOODBYE", 17},
    {"BFCP_PRI_GOODBYE_ACK", 18},
};

// Attribute operations, reached only through attr_tbl. A decoder gets the
// attribute's octets and the number of them it may read (its length octet,
// never more than what the message holds).
typedef pj_status_t attr_decode(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out);
typedef pj_status_t attr_encode(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written);
typedef bfcp_attr_t* attr_clone(pj_pool_t* pool, const bfcp_attr_t* a);

struct attr_row
{
    const char* name;
    int type;
    attr_decode* decode;
    attr_encode* encode;
    attr_clone* clone;
};
extern const attr_row attr_tbl[19];

bool knownType(int t) { return t >= 1 && t <= 18; }
unsigned round4(unsigned n) { return (n + 3u) & ~3u; }

template <class T>
T* newAttr(pj_pool_t* pool, const uint8_t* hdr)
{
    T* a = PJ_POOL_ZALLOC_T(pool, T);
    if (a && hdr)
    {
        a->hdr[0] = hdr[0];
        a->hdr[1] = hdr[1];
    }
    return a;
}

pj_status_t decodeAttr(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    return attr_tbl[p[0] >> 1].decode(pool, p, len, out);
}

// Every attribute occupies its length rounded up to 4 octets; the padding
// goes out as zeros so that the next attribute starts where a peer looks.
pj_status_t encodeAttr(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    pj_size_t w = 0;
    pj_status_t st = attr_tbl[bfcp_attr_type(a)].encode(a, p, room, &w);
    if (st != PJ_SUCCESS)
        return st;
    pj_size_t padded = round4(unsigned(w));
    std::memset(p + w, 0, padded - w);
    *written = padded;
    return PJ_SUCCESS;
}

bfcp_attr_t* cloneAttr(pj_pool_t* pool, const bfcp_attr_t* a)
{
    return a ? attr_tbl[bfcp_attr_type(a)].clone(pool, a) : nullptr;
}

// Header octets and a room check shared by every encoder: the attribute's
// length octet is what it occupies (the builders keep it a multiple of 4).
bool startEncode(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t need)
{
    if (room < need || room < round4(bfcp_attr_len(a)) || need > bfcp_attr_len(a) + 0u)
        return false;
    p[0] = a->hdr[0];
    p[1] = a->hdr[1];
    return true;
}

// --- 16-bit IDs (1, 2, 3) and the ID-and-information kinds (14, 16) ---------
pj_status_t decode_short_id(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    if (len < 4)
        return kBadMsg;
    auto* a = newAttr<bfcp_attr_id_t>(pool, p);
    if (!a)
        return PJ_ENOMEM;
    a->id = uint16_t(p[2] << 8 | p[3]);
    *out = a;
    return PJ_SUCCESS;
}
pj_status_t encode_short_id(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    if (!startEncode(a, p, room, 4))
        return kTooSmall;
    uint16_t id = static_cast<const bfcp_attr_id_t*>(a)->id;
    p[2] = uint8_t(id >> 8);
    p[3] = uint8_t(id);
    *written = bfcp_attr_len(a);
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_short_id(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = PJ_POOL_ALLOC_T(pool, bfcp_attr_id_t);
    *c = *static_cast<const bfcp_attr_id_t*>(a);
    return c;
}
pj_status_t decode_id_info(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    return decode_short_id(pool, p, len, out);
}
pj_status_t encode_id_info(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    // The sub-attributes are never kept: only the ID goes out, so the
    // attribute says what it carries.
    if (room < 4)
        return kTooSmall;
    auto id = static_cast<const bfcp_attr_id_t*>(a)->id;
    p[0] = a->hdr[0];
    p[1] = 4;
    p[2] = uint8_t(id >> 8);
    p[3] = uint8_t(id);
    *written = 4;
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_id_info(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = static_cast<bfcp_attr_id_t*>(clone_short_id(pool, a));
    c->sub[0] = c->sub[1] = nullptr;
    return c;
}

// --- PRIORITY, REQUEST-STATUS ---------------------------------------------
pj_status_t decode_octets(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    if (len < 4)
        return kBadMsg;
    auto* a = newAttr<bfcp_attr_octets_t>(pool, p);
    if (!a)
        return PJ_ENOMEM;
    a->val[0] = p[2];
    a->val[1] = p[3];
    *out = a;
    return PJ_SUCCESS;
}
pj_status_t encode_octets(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    if (!startEncode(a, p, room, 4))
        return kTooSmall;
    p[2] = static_cast<const bfcp_attr_octets_t*>(a)->val[0];
    p[3] = static_cast<const bfcp_attr_octets_t*>(a)->val[1];
    *written = bfcp_attr_len(a);
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_octets(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = PJ_POOL_ALLOC_T(pool, bfcp_attr_octets_t);
    *c = *static_cast<const bfcp_attr_octets_t*>(a);
    return c;
}
#define decode_priority decode_octets
#define encode_priority encode_octets
#define clone_priority clone_octets
#define decode_req_status decode_octets
#define encode_req_status encode_octets
#define clone_req_status clone_octets

// --- ERROR-CODE -------------------------------------------------------------
pj_status_t decode_errcode(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    if (len < 3)
        return kBadMsg;
    auto* a = newAttr<bfcp_attr_errcode_t>(pool, p);
    if (!a)
        return PJ_ENOMEM;
    a->code = p[2];
    if (a->code == 4)
    {
        unsigned n = len - 3 > 20 ? 20 : len - 3;
        std::memcpy(a->details, p + 3, n);
        a->count = uint8_t(n);
    }
    *out = a;
    return PJ_SUCCESS;
}
pj_status_t encode_errcode(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    auto* e = static_cast<const bfcp_attr_errcode_t*>(a);
    unsigned n = e->code == 4 ? e->count : 0;
    if (!startEncode(a, p, room, 3 + n))
        return kTooSmall;
    p[2] = e->code;
    std::memcpy(p + 3, e->details, n);
    *written = bfcp_attr_len(a);
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_errcode(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = PJ_POOL_ALLOC_T(pool, bfcp_attr_errcode_t);
    *c = *static_cast<const bfcp_attr_errcode_t*>(a);
    return c;
}

// --- texts ------------------------------------------------------------------
pj_status_t decode_info(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    if (len < 2)
        return kBadMsg;
    auto* a = newAttr<bfcp_attr_info_t>(pool, p);
    if (!a)
        return PJ_ENOMEM;
    unsigned n = len - 2;
    a->text.ptr = static_cast<char*>(pj_pool_alloc(pool, n + 1));
    if (!a->text.ptr)
        return PJ_ENOMEM;
    std::memcpy(a->text.ptr, p + 2, n);
    a->text.ptr[n] = 0;
    a->text.slen = n;
    *out = a;
    return PJ_SUCCESS;
}
pj_status_t encode_info(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    auto* t = static_cast<const bfcp_attr_info_t*>(a);
    if (!startEncode(a, p, room, 2 + pj_size_t(t->text.slen)))
        return kTooSmall;
    std::memcpy(p + 2, t->text.ptr, pj_size_t(t->text.slen));
    *written = bfcp_attr_len(a);
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_info(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = PJ_POOL_ALLOC_T(pool, bfcp_attr_info_t);
    *c = *static_cast<const bfcp_attr_info_t*>(a);
    pj_strdup_with_null(pool, &c->text, &static_cast<const bfcp_attr_info_t*>(a)->text);
    return c;
}

// --- lists ------------------------------------------------------------------
pj_status_t decode_list(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    if (len <= 2)
        return kTooMany;
    auto* a = newAttr<bfcp_attr_list_t>(pool, p);
    if (!a)
        return PJ_ENOMEM;
    unsigned n = len - 2 > 20 ? 20 : len - 2;
    std::memcpy(a->entries, p + 2, n);
    a->count = uint8_t(n);
    *out = a;
    return PJ_SUCCESS;
}
pj_status_t encode_list(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    auto* l = static_cast<const bfcp_attr_list_t*>(a);
    if (!startEncode(a, p, room, 2 + l->count))
        return kTooSmall;
    std::memcpy(p + 2, l->entries, l->count);
    *written = bfcp_attr_len(a);
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_list(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = PJ_POOL_ALLOC_T(pool, bfcp_attr_list_t);
    *c = *static_cast<const bfcp_attr_list_t*>(a);
    return c;
}
#define decode_supported_attr decode_list
#define encode_supported_attr encode_list
#define clone_supported_attr clone_list
#define decode_supported_pri decode_list
#define encode_supported_pri encode_list
#define clone_supported_pri clone_list

// --- groups -----------------------------------------------------------------
// Walks the sub-attributes in [p + 4, p + len) and hands each known one to
// take(); unknown types are passed over.
template <class Take>
pj_status_t walkSubs(const uint8_t* p, unsigned len, Take take)
{
    unsigned off = 4;
    while (len >= off + 4)
    {
        unsigned sub = round4(p[off + 1]);
        if (sub == 0 || sub > len - off)
            return kBadMsg;
        // A sub-attribute may be read up to its length octet, never past the group.
        unsigned readable = p[off + 1] > len - off ? len - off : p[off + 1];
        if (knownType(p[off] >> 1))
        {
            pj_status_t st = take(p + off, readable);
            if (st != PJ_SUCCESS)
                return st;
        }
        off += sub;
    }
    return PJ_SUCCESS;
}

pj_status_t decode_group_info(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    if (len < 4)
        return kBadMsg;
    auto* g = newAttr<bfcp_attr_group_t>(pool, p);
    if (!g)
        return PJ_ENOMEM;
    g->id = uint16_t(p[2] << 8 | p[3]);
    pj_status_t st = walkSubs(p, len, [&](const uint8_t* s, unsigned slen) -> pj_status_t {
        if (g->count >= 8)
            return kTooMany;
        bfcp_attr_t* a = nullptr;
        pj_status_t r = decodeAttr(pool, s, slen, &a);
        if (r == PJ_SUCCESS)
            g->attrs[g->count++] = a;
        return r;
    });
    if (st != PJ_SUCCESS)
        return st;
    *out = g;
    return PJ_SUCCESS;
}
pj_status_t encode_group_info(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    auto* g = static_cast<const bfcp_attr_group_t*>(a);
    if (!startEncode(a, p, room, 4))
        return kTooSmall;
    p[2] = uint8_t(g->id >> 8);
    p[3] = uint8_t(g->id);
    pj_size_t off = 4;
    for (uint32_t i = 0; i < g->count; ++i)
    {
        pj_size_t w = 0;
        pj_status_t st = encodeAttr(g->attrs[i], p + off, room - off, &w);
        if (st != PJ_SUCCESS)
            return st;
        off += w;
    }
    *written = bfcp_attr_len(a);
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_group_info(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = PJ_POOL_ALLOC_T(pool, bfcp_attr_group_t);
    *c = *static_cast<const bfcp_attr_group_t*>(a);
    for (uint32_t i = 0; i < c->count; ++i)
        c->attrs[i] = cloneAttr(pool, c->attrs[i]);
    return c;
}

pj_status_t decode_floor_req_info(pj_pool_t* pool, const uint8_t* p, unsigned len, bfcp_attr_t** out)
{
    if (len < 4)
        return kBadMsg;
    auto* f = newAttr<bfcp_attr_floor_req_info_t>(pool, p);
    if (!f)
        return PJ_ENOMEM;
    f->id = uint16_t(p[2] << 8 | p[3]);
    pj_status_t st = walkSubs(p, len, [&](const uint8_t* s, unsigned slen) -> pj_status_t {
        int t = s[0] >> 1;
        if (t != BFCP_ATTR_FLOOR_REQ_STATUS && t != BFCP_ATTR_OVERALL_REQ_STATUS)
            return PJ_SUCCESS;
        if (t == BFCP_ATTR_FLOOR_REQ_STATUS && f->count >= 8)
            return kTooMany;
        bfcp_attr_t* a = nullptr;
        pj_status_t r = decodeAttr(pool, s, slen, &a);
        if (r != PJ_SUCCESS)
            return r;
        if (t == BFCP_ATTR_FLOOR_REQ_STATUS)
            f->frs[f->count++] = a;
        else
            f->overall = a;
        return PJ_SUCCESS;
    });
    if (st != PJ_SUCCESS)
        return st;
    *out = f;
    return PJ_SUCCESS;
}
pj_status_t encode_floor_req_info(const bfcp_attr_t* a, uint8_t* p, pj_size_t room, pj_size_t* written)
{
    auto* f = static_cast<const bfcp_attr_floor_req_info_t*>(a);
    if (!startEncode(a, p, room, 4))
        return kTooSmall;
    p[2] = uint8_t(f->id >> 8);
    p[3] = uint8_t(f->id);
    pj_size_t off = 4;
    auto put = [&](const bfcp_attr_t* s) -> pj_status_t {
        pj_size_t w = 0;
        pj_status_t st = encodeAttr(s, p + off, room - off, &w);
        off += w;
        return st;
    };
    if (f->overall)
    {
        pj_status_t st = put(f->overall);
        if (st != PJ_SUCCESS)
            return st;
    }
    for (uint32_t i = 0; i < f->count; ++i)
    {
        pj_status_t st = put(f->frs[i]);
        if (st != PJ_SUCCESS)
            return st;
    }
    *written = bfcp_attr_len(a);
    return PJ_SUCCESS;
}
bfcp_attr_t* clone_floor_req_info(pj_pool_t* pool, const bfcp_attr_t* a)
{
    auto* c = PJ_POOL_ALLOC_T(pool, bfcp_attr_floor_req_info_t);
    *c = *static_cast<const bfcp_attr_floor_req_info_t*>(a);
    c->overall = cloneAttr(pool, c->overall);
    for (uint32_t i = 0; i < c->count; ++i)
        c->frs[i] = cloneAttr(pool, c->frs[i]);
    return c;
}

const attr_row attr_tbl[19] = {
    {"", 0, nullptr, nullptr, nullptr},
    {"BFCP_ATTR_BENEFICIARY_ID", 1, decode_short_id, encode_short_id, clone_short_id},
    {"BFCP_ATTR_FLOOR_ID", 2, decode_short_id, encode_short_id, clone_short_id},
    {"BFCP_ATTR_FLOOR_REQUEST_ID", 3, decode_short_id, encode_short_id, clone_short_id},
    {"BFCP_ATTR_PRIORITY", 4, decode_priority, encode_priority, clone_priority},
    {"BFCP_ATTR_REQUEST_STATUS", 5, decode_req_status, encode_req_status, clone_req_status},
    {"BFCP_ATTR_ERROR_CODE", 6, decode_errcode, encode_errcode, clone_errcode},
    {"BFCP_ATTR_ERROR_INFO", 7, decode_info, encode_info, clone_info},
    {"BFCP_ATTR_PARTICIPANT_PROV_INFO", 8, decode_info, encode_info, clone_info},
    {"BFCP_ATTR_STATUS_INFO", 9, decode_info, encode_info, clone_info},
    {"BFCP_ATTR_SUPPORTED_ATTRIBUTES", 10, decode_supported_attr, encode_supported_attr, clone_supported_attr},
    {"BFCP_ATTR_SUPPORTED_PRIMITIVES", 11, decode_supported_pri, encode_supported_pri, clone_supported_pri},
    {"BFCP_ATTR_USER_DISPLAY_NAME", 12, decode_info, encode_info, clone_info},
    {"BFCP_ATTR_USER_URI", 13, decode_info, encode_info, clone_info},
    {"BFCP_ATTR_BENEFICIARY_INFO", 14, decode_id_info, encode_id_info, clone_id_info},
    {"BFCP_ATTR_FLOOR_REQ_INFO", 15, decode_floor_req_info, encode_floor_req_info, clone_floor_req_info},
    {"BFCP_ATTR_REQ_BY_INFO", 16, decode_id_info, encode_id_info, clone_id_info},
    {"BFCP_ATTR_FLOOR_REQ_STATUS", 17, decode_group_info, encode_group_info, clone_group_info},
    {"BFCP_ATTR_OVERALL_REQ_STATUS", 18, decode_group_info, encode_group_info, clone_group_info},
};

void appendAttr(bfcp_msg_t* msg, bfcp_attr_t* a)
{
    if (msg->attr_count >= BFCP_MAX_ATTRS)
        return;
    msg->attrs[msg->attr_count++] = a;
    msg->payload_len = uint16_t(msg->payload_len + bfcp_attr_len(a) / 4);
}

bfcp_attr_t* idAttr(pj_pool_t* pool, int type, uint16_t id)
{
    auto* a = PJ_POOL_ZALLOC_T(pool, bfcp_attr_id_t);
    a->hdr[0] = uint8_t(type << 1 | 1);
    a->hdr[1] = 4;
    a->id = id;
    return a;
}
} // namespace

pj_status_t bfcp_msg_decode(pj_pool_t* pool, const uint8_t* data, pj_size_t len, bfcp_msg_t** out, pj_size_t* consumed)
{
    *out = nullptr;
    *consumed = 0;
    if (len < BFCP_HEADER_LEN)
        return PJ_EPENDING;
    int ver = data[0] >> 5;
    if (ver != 1 && ver != 2)
    {
        sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp msg decode ver is not common, new version:%d\n", ver);
        return kBadMsg;
    }
    pj_size_t payload = 4u * (unsigned(data[2]) << 8 | data[3]);
    if (BFCP_HEADER_LEN + payload > len)
        return PJ_EPENDING; // the rest has not arrived
    auto* msg = PJ_POOL_ZALLOC_T(pool, bfcp_msg_t);
    if (!msg)
        return PJ_ENOMEM;
    msg->ver_flags = data[0];
    msg->primitive = data[1];
    msg->payload_len = uint16_t(payload / 4);
    msg->conf_id = uint32_t(data[4]) << 24 | uint32_t(data[5]) << 16 | uint32_t(data[6]) << 8 | data[7];
    msg->tsx_id = uint16_t(data[8] << 8 | data[9]);
    msg->user_id = uint16_t(data[10] << 8 | data[11]);

    const uint8_t* p = data + BFCP_HEADER_LEN;
    pj_size_t left = payload;
    while (left >= 4)
    {
        unsigned rounded = round4(p[1]);
        if (rounded == 0 || rounded > left)
            return kBadMsg;
        int type = p[0] >> 1;
        if (knownType(type))
        {
            if (msg->attr_count >= BFCP_MAX_ATTRS)
                return kTooMany;
            bfcp_attr_t* a = nullptr;
            pj_status_t st = decodeAttr(pool, p, p[1], &a);
            if (st != PJ_SUCCESS)
            {
                sip_log(SIP_LOG_BFC, SIP_LOG_ERROR, "[SIP] bfcp msg decode err! primite:%d attr type:%d\n",
                        msg->primitive, type);
                return st;
            }
            msg->attrs[msg->attr_count++] = a;
        }
        p += rounded;
        left -= rounded;
    }
    *out = msg;
    *consumed = BFCP_HEADER_LEN + payload;
    return PJ_SUCCESS;
}

pj_status_t bfcp_msg_encode(const bfcp_msg_t* msg, uint8_t* buf, pj_size_t size, pj_size_t* written)
{
    *written = 0;
    if (size < BFCP_HEADER_LEN)
        return kTooSmall;
    buf[0] = msg->ver_flags;
    buf[1] = msg->primitive;
    buf[2] = uint8_t(msg->payload_len >> 8);
    buf[3] = uint8_t(msg->payload_len);
    buf[4] = uint8_t(msg->conf_id >> 24);
    buf[5] = uint8_t(msg->conf_id >> 16);
    buf[6] = uint8_t(msg->conf_id >> 8);
    buf[7] = uint8_t(msg->conf_id);
    buf[8] = uint8_t(msg->tsx_id >> 8);
    buf[9] = uint8_t(msg->tsx_id);
    buf[10] = uint8_t(msg->user_id >> 8);
    buf[11] = uint8_t(msg->user_id);
    pj_size_t off = BFCP_HEADER_LEN;
    for (uint32_t i = 0; i < msg->attr_count; ++i)
    {
        if (!knownType(bfcp_attr_type(msg->attrs[i])))
            continue;
        pj_size_t w = 0;
        pj_status_t st = encodeAttr(msg->attrs[i], buf + off, size - off, &w);
        if (st != PJ_SUCCESS)
            return st;
        off += w;
    }
    *written = off;
    return PJ_SUCCESS;
}

pj_status_t bfcp_msg_clone(pj_pool_t* pool, bfcp_msg_t** out, const bfcp_msg_t* msg)
{
    auto* c = PJ_POOL_ZALLOC_T(pool, bfcp_msg_t);
    *c = *msg;
    c->attr_count = 0;
    for (uint32_t i = 0; i < msg->attr_count; ++i)
        if (knownType(bfcp_attr_type(msg->attrs[i])))
            c->attrs[c->attr_count++] = cloneAttr(pool, msg->attrs[i]);
    *out = c;
    return PJ_SUCCESS;
}

bfcp_attr_t* bfcp_msg_find_attr(const bfcp_msg_t* msg, int type, unsigned start)
{
    for (unsigned i = start; msg && i < msg->attr_count; ++i)
        if (bfcp_attr_type(msg->attrs[i]) == type)
            return msg->attrs[i];
    return nullptr;
}

bfcp_attr_t* bfcp_group_attr_find_attr(const bfcp_attr_group_t* group, int type, unsigned start)
{
    for (unsigned i = start; group && i < group->count; ++i)
        if (bfcp_attr_type(group->attrs[i]) == type)
            return group->attrs[i];
    return nullptr;
}

bfcp_attr_octets_t* bfcp_msg_find_req_status_attr(const bfcp_msg_t* msg, uint16_t floor_id)
{
    if (!msg || (msg->primitive != BFCP_PRI_FLOOR_REQ_STATUS && msg->primitive != BFCP_PRI_FLOOR_STATUS))
        return nullptr;
    if (auto* top = bfcp_msg_find_attr(msg, BFCP_ATTR_REQUEST_STATUS, 0))
        return static_cast<bfcp_attr_octets_t*>(top);
    auto* fri = static_cast<bfcp_attr_floor_req_info_t*>(bfcp_msg_find_attr(msg, BFCP_ATTR_FLOOR_REQ_INFO, 0));
    if (!fri)
        return nullptr;
    // The floor's own status, else the request's overall status (a floor
    // group may carry no status of its own, as the ones this system sends).
    bfcp_attr_t* found = nullptr;
    for (uint32_t i = 0; i < fri->count; ++i)
    {
        auto* g = static_cast<bfcp_attr_group_t*>(fri->frs[i]);
        if (g->id == floor_id)
            found = bfcp_group_attr_find_attr(g, BFCP_ATTR_REQUEST_STATUS, 0);
    }
    if (found)
        return static_cast<bfcp_attr_octets_t*>(found);
    if (fri->overall)
        return static_cast<bfcp_attr_octets_t*>(
            bfcp_group_attr_find_attr(static_cast<bfcp_attr_group_t*>(fri->overall), BFCP_ATTR_REQUEST_STATUS, 0));
    return nullptr;
}

unsigned bfcp_add_floor_id_attr(pj_pool_t* pool, bfcp_msg_t* msg, uint16_t floor_id)
{
    appendAttr(msg, idAttr(pool, BFCP_ATTR_FLOOR_ID, floor_id));
    return msg->attr_count;
}

void bfcp_add_floor_req_id_attr(pj_pool_t* pool, bfcp_msg_t* msg, uint16_t floor_req_id)
{
    appendAttr(msg, idAttr(pool, BFCP_ATTR_FLOOR_REQUEST_ID, floor_req_id));
}

void bfcp_add_floor_req_info_attr(pj_pool_t* pool, bfcp_msg_t* msg, uint16_t floor_req_id, uint16_t floor_id,
                                  uint8_t req_status)
{
    auto* overall = PJ_POOL_ZALLOC_T(pool, bfcp_attr_group_t);
    overall->hdr[0] = BFCP_ATTR_OVERALL_REQ_STATUS << 1 | 1;
    overall->hdr[1] = 4;
    overall->id = floor_req_id;
    if (req_status != 0)
    {
        auto* rs = PJ_POOL_ZALLOC_T(pool, bfcp_attr_octets_t);
        rs->hdr[0] = BFCP_ATTR_REQUEST_STATUS << 1 | 1;
        rs->hdr[1] = 4;
        rs->val[0] = req_status;
        rs->val[1] = 0;
        overall->attrs[overall->count++] = rs;
        overall->hdr[1] = 8;
    }
    auto* fri = PJ_POOL_ZALLOC_T(pool, bfcp_attr_floor_req_info_t);
    fri->hdr[0] = BFCP_ATTR_FLOOR_REQ_INFO << 1 | 1;
    fri->id = floor_req_id;
    fri->overall = overall;
    unsigned total = 4 + overall->hdr[1];
    if (floor_id != 0)
    {
        auto* frs = PJ_POOL_ZALLOC_T(pool, bfcp_attr_group_t);
        frs->hdr[0] = BFCP_ATTR_FLOOR_REQ_STATUS << 1 | 1;
        frs->hdr[1] = 4;
        frs->id = floor_id;
        fri->frs[fri->count++] = frs;
        total += 4;
    }
    fri->hdr[1] = uint8_t(total);
    appendAttr(msg, fri);
}

void bfcp_add_support_primitives_attr(pj_pool_t* pool, bfcp_msg_t* msg)
{
    auto* l = PJ_POOL_ZALLOC_T(pool, bfcp_attr_list_t);
    l->hdr[0] = BFCP_ATTR_SUPPORTED_PRIMITIVES << 1 | 1;
    l->hdr[1] = 0x14;
    for (int i = 1; i <= 18; ++i)
        l->entries[l->count++] = uint8_t(primitive_tbl[i].code);
    appendAttr(msg, l);
}

void bfcp_add_support_attributes_attr(pj_pool_t* pool, bfcp_msg_t* msg)
{
    auto* l = PJ_POOL_ZALLOC_T(pool, bfcp_attr_list_t);
    l->hdr[0] = BFCP_ATTR_SUPPORTED_ATTRIBUTES << 1 | 1;
    l->hdr[1] = 0x14;
    for (int i = 1; i <= 18; ++i)
        l->entries[l->count++] = uint8_t(attr_tbl[i].type << 1);
    appendAttr(msg, l);
}

const char* bfcp_pri_str(int primitive)
{
    if (primitive >= 1 && primitive <= 18)
        return primitive_tbl[primitive].name;
    sip_log(SIP_LOG_BFC, SIP_LOG_WARNING, "[SIP] bfcp pri str unknow msg:%d\n", primitive);
    return "BFCP_PRI_UNKNOWN";
}

int bfcp_msg_dump() { return 0; }
