// The STUN message codec.
#include <pjnath/stun_msg.h>
#include "stun_attr_table.h"

#include <pj/log.h>
#include <pj/os.h>
#include <pj/pool.h>
#include <pj/util.h>

#include <arpa/inet.h>

#include <cstdio>
#include <mutex>

#undef THIS_FILE // a unity batch may hold another source's
#define THIS_FILE "stun_msg"

std::atomic<int> pj_attr_realm{PJ_STUN_ATTR_REALM};
std::atomic<int> pj_attr_nonce{PJ_STUN_ATTR_NONCE};

namespace {
std::atomic<int> g_useLync{0};
std::atomic<int> g_paddingChar{0};
// Serialises mode changes, so the flag and the two codes always agree.
std::mutex g_modeMutex;

constexpr pj_uint32_t kFingerprintXor = 0x5354554E;

pj_uint16_t get16(const pj_uint8_t* p) { return (pj_uint16_t)((p[0] << 8) | p[1]); }
pj_uint32_t get32(const pj_uint8_t* p)
{
    return ((pj_uint32_t)p[0] << 24) | ((pj_uint32_t)p[1] << 16) | ((pj_uint32_t)p[2] << 8) | p[3];
}
void put16(pj_uint8_t* p, pj_uint16_t v)
{
    p[0] = (pj_uint8_t)(v >> 8);
    p[1] = (pj_uint8_t)v;
}
void put32(pj_uint8_t* p, pj_uint32_t v)
{
    p[0] = (pj_uint8_t)(v >> 24);
    p[1] = (pj_uint8_t)(v >> 16);
    p[2] = (pj_uint8_t)(v >> 8);
    p[3] = (pj_uint8_t)v;
}
unsigned pad4(unsigned n) { return (n + 3) & ~3u; }

struct ErrReason
{
    int code;
    const char* text;
};
const ErrReason kReasons[] = {
    {300, "Try Alternate"},
    {400, "Bad Request"},
    {401, "Unauthorized"},
    {403, "Forbidden"},
    {420, "Unknown Attribute"},
    {437, "Allocation Mismatch"},
    {438, "Stale Nonce"},
    {439, "Active Destination Already Set"},
    {441, "Wrong Credentials"},
    {442, "Unsupported Transport Protocol"},
    {445, "Operation for TCP Only"},
    {446, "Connection Failure"},
    {447, "Connection Timeout"},
    {486, "Allocation Quota Reached"},
    {487, "Role Conflict"},
    {500, "Server Error"},
    {508, "Insufficient Capacity"},
    {600, "Global Failure"},
};

const char* const kMethodNames[] = {"Unknown", "Binding", "SharedSecret", "Allocate", "Refresh",
                                    "???",     "Send",    "Data",         "CreatePermission", "ChannelBind"};

void initHdr(pj_stun_attr_hdr* hdr, int type, unsigned length)
{
    hdr->type = (pj_uint16_t)type;
    hdr->length = (pj_uint16_t)length;
}

std::string statusName(pj_status_t st)
{
    char buf[80];
    pj_str_t s = pj_strerror(st, buf, sizeof buf);
    return std::string(s.ptr, s.slen);
}
} // namespace

// --- mode and names ----------------------------------------------------------
void pj_stun_init(pj_bool_t use_lync)
{
    std::lock_guard<std::mutex> lock(g_modeMutex);
    g_useLync.store(use_lync ? 1 : 0);
    pj_attr_realm.store(use_lync ? PJ_STUN_ATTR_NONCE : PJ_STUN_ATTR_REALM);
    pj_attr_nonce.store(use_lync ? PJ_STUN_ATTR_REALM : PJ_STUN_ATTR_NONCE);
}

int pj_stun_get_use_lync() { return g_useLync.load(); }

int pj_stun_set_padding_char(int c) { return g_paddingChar.exchange(c & 0xFF); }

const char* pj_stun_get_method_name(unsigned msg_type)
{
    unsigned method = PJ_STUN_GET_METHOD(msg_type);
    return method < PJ_ARRAY_SIZE(kMethodNames) ? kMethodNames[method] : "???";
}

const char* pj_stun_get_class_name(unsigned msg_type)
{
    if (PJ_STUN_IS_REQUEST(msg_type))
        return "request";
    if (PJ_STUN_IS_INDICATION(msg_type))
        return "indication";
    if (PJ_STUN_IS_SUCCESS_RESPONSE(msg_type))
        return "success response";
    return "error response";
}

const char* pj_stun_get_attr_name(unsigned attr_type)
{
    const StunAttrDesc* d = stunFindAttrDesc(attr_type);
    return d ? d->name : "???";
}

pj_str_t pj_stun_get_err_reason(int err_code)
{
    size_t lo = 0, hi = PJ_ARRAY_SIZE(kReasons);
    while (lo < hi) {
        size_t mid = (lo + hi) / 2;
        if (kReasons[mid].code == err_code)
            return pj_str(kReasons[mid].text);
        if (kReasons[mid].code < err_code)
            lo = mid + 1;
        else
            hi = mid;
    }
    return pj_str("");
}

// --- messages ------------------------------------------------------------------
static void generateTsxId(pj_uint8_t id[12])
{
    // Every bit from the system's random source: a response is matched by the
    // full 96-bit id, so it must not be guessable.
    pj_random_bytes(id, 12);
}

pj_status_t pj_stun_msg_init(pj_stun_msg* msg, unsigned msg_type, pj_uint32_t magic, const pj_uint8_t tsx_id[12])
{
    if (!msg || msg_type == 0)
        return PJ_EINVAL;
    std::memset(msg, 0, sizeof *msg);
    msg->hdr.type = (pj_uint16_t)msg_type;
    msg->hdr.magic = magic;
    if (tsx_id)
        std::memcpy(msg->hdr.tsx_id, tsx_id, 12);
    else
        generateTsxId(msg->hdr.tsx_id);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_create(pj_pool_t* pool, unsigned msg_type, pj_uint32_t magic, const pj_uint8_t tsx_id[12],
                               pj_stun_msg** p_msg)
{
    if (!pool || !p_msg)
        return PJ_EINVAL;
    auto* msg = PJ_POOL_ZALLOC_T(pool, pj_stun_msg);
    if (!msg)
        return PJ_ENOMEM;
    pj_status_t st = pj_stun_msg_init(msg, msg_type, magic, tsx_id);
    if (st == PJ_SUCCESS)
        *p_msg = msg;
    return st;
}

pj_status_t pj_stun_msg_add_attr(pj_stun_msg* msg, pj_stun_attr_hdr* attr)
{
    if (!msg || !attr)
        return PJ_EINVAL;
    if (msg->attr_count >= PJ_STUN_MAX_ATTR)
        return PJ_ETOOMANY;
    msg->attr[msg->attr_count++] = attr;
    return PJ_SUCCESS;
}

pj_stun_attr_hdr* pj_stun_msg_find_attr(const pj_stun_msg* msg, int attr_type, unsigned start_index)
{
    if (!msg)
        return nullptr;
    for (unsigned i = start_index; i < msg->attr_count; ++i)
        if (msg->attr[i]->type == attr_type)
            return msg->attr[i];
    return nullptr;
}

pj_status_t pj_stun_msg_create_response(pj_pool_t* pool, const pj_stun_msg* req_msg, unsigned err_code,
                                        const pj_str_t* err_msg, pj_stun_msg** p_response)
{
    if (!pool || !req_msg || !p_response)
        return PJ_EINVAL;
    if (!PJ_STUN_IS_REQUEST(req_msg->hdr.type))
        return PJNATH_EINSTUNMSGTYPE;
    unsigned type = PJ_STUN_GET_METHOD(req_msg->hdr.type) | (err_code ? PJ_STUN_ERROR_CLASS : PJ_STUN_SUCCESS_CLASS);
    pj_stun_msg* resp;
    pj_status_t st = pj_stun_msg_create(pool, type, req_msg->hdr.magic, req_msg->hdr.tsx_id, &resp);
    if (st != PJ_SUCCESS)
        return st;
    if (err_code) {
        st = pj_stun_msg_add_errcode_attr(pool, resp, (int)err_code, err_msg);
        if (st != PJ_SUCCESS)
            return st;
    }
    *p_response = resp;
    return PJ_SUCCESS;
}

// --- attribute records ---------------------------------------------------------
pj_status_t pj_stun_sockaddr_attr_init(pj_stun_sockaddr_attr* attr, int attr_type, pj_bool_t xor_ed,
                                       const pj_sockaddr_t* addr, unsigned addr_len)
{
    if (!attr || !addr)
        return PJ_EINVAL;
    if (addr_len != sizeof(sockaddr_in) && addr_len != sizeof(sockaddr_in6))
        return PJ_EINVAL;
    std::memset(attr, 0, sizeof *attr);
    initHdr(&attr->hdr, attr_type, addr_len == sizeof(sockaddr_in) ? 8 : 20);
    attr->xor_ed = xor_ed;
    std::memcpy(&attr->sockaddr, addr, addr_len);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_sockaddr_attr_create(pj_pool_t* pool, int attr_type, pj_bool_t xor_ed, const pj_sockaddr_t* addr,
                                         unsigned addr_len, pj_stun_sockaddr_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_sockaddr_attr);
    pj_status_t st = pj_stun_sockaddr_attr_init(a, attr_type, xor_ed, addr, addr_len);
    if (st == PJ_SUCCESS)
        *p_attr = a;
    return st;
}

// Creates a record with `create` and appends it to the message.
template <class Attr, class Create>
static pj_status_t addCreated(pj_stun_msg* msg, Create create)
{
    if (!msg)
        return PJ_EINVAL;
    if (msg->attr_count >= PJ_STUN_MAX_ATTR)
        return PJ_ETOOMANY;
    Attr* a = nullptr;
    pj_status_t st = create(&a);
    if (st != PJ_SUCCESS)
        return st;
    return pj_stun_msg_add_attr(msg, &a->hdr);
}

pj_status_t pj_stun_msg_add_sockaddr_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, pj_bool_t xor_ed,
                                          const pj_sockaddr_t* addr, unsigned addr_len)
{
    return addCreated<pj_stun_sockaddr_attr>(msg, [&](pj_stun_sockaddr_attr** a) {
        return pj_stun_sockaddr_attr_create(pool, attr_type, xor_ed, addr, addr_len, a);
    });
}

pj_status_t pj_stun_string_attr_init(pj_stun_string_attr* attr, pj_pool_t* pool, int attr_type, const pj_str_t* value)
{
    if (!attr || !pool)
        return PJ_EINVAL;
    std::memset(attr, 0, sizeof *attr);
    if (value && value->slen > 0)
        pj_strdup(pool, &attr->value, value);
    initHdr(&attr->hdr, attr_type, (unsigned)attr->value.slen);
    return PJ_SUCCESS;
}

pj_status_t pj_stun_string_attr_create(pj_pool_t* pool, int attr_type, const pj_str_t* value,
                                       pj_stun_string_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_string_attr);
    pj_status_t st = pj_stun_string_attr_init(a, pool, attr_type, value);
    if (st == PJ_SUCCESS)
        *p_attr = a;
    return st;
}

pj_status_t pj_stun_msg_add_string_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, const pj_str_t* value)
{
    return addCreated<pj_stun_string_attr>(
        msg, [&](pj_stun_string_attr** a) { return pj_stun_string_attr_create(pool, attr_type, value, a); });
}

pj_status_t pj_stun_empty_attr_create(pj_pool_t* pool, int attr_type, pj_stun_empty_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_empty_attr);
    initHdr(&a->hdr, attr_type, 0);
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_empty_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type)
{
    return addCreated<pj_stun_empty_attr>(
        msg, [&](pj_stun_empty_attr** a) { return pj_stun_empty_attr_create(pool, attr_type, a); });
}

pj_status_t pj_stun_uint_attr_create(pj_pool_t* pool, int attr_type, pj_uint32_t value, pj_stun_uint_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_uint_attr);
    initHdr(&a->hdr, attr_type, 4);
    a->value = value;
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_uint_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, pj_uint32_t value)
{
    return addCreated<pj_stun_uint_attr>(
        msg, [&](pj_stun_uint_attr** a) { return pj_stun_uint_attr_create(pool, attr_type, value, a); });
}

pj_status_t pj_stun_uint64_attr_create(pj_pool_t* pool, int attr_type, const pj_uint64_t* value,
                                       pj_stun_uint64_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_uint64_attr);
    initHdr(&a->hdr, attr_type, 8);
    a->value = value ? *value : 0;
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_uint64_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, const pj_uint64_t* value)
{
    return addCreated<pj_stun_uint64_attr>(
        msg, [&](pj_stun_uint64_attr** a) { return pj_stun_uint64_attr_create(pool, attr_type, value, a); });
}

pj_status_t pj_stun_msgint_attr_create(pj_pool_t* pool, pj_stun_msgint_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_msgint_attr);
    initHdr(&a->hdr, PJ_STUN_ATTR_MESSAGE_INTEGRITY, 20);
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_msgint_attr(pj_pool_t* pool, pj_stun_msg* msg)
{
    return addCreated<pj_stun_msgint_attr>(msg,
                                           [&](pj_stun_msgint_attr** a) { return pj_stun_msgint_attr_create(pool, a); });
}

pj_status_t pj_stun_errcode_attr_create(pj_pool_t* pool, int err_code, const pj_str_t* err_reason,
                                        pj_stun_errcode_attr** p_attr)
{
    if (!pool || !p_attr || err_code == 0)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_errcode_attr);
    a->err_code = err_code;
    pj_str_t reason;
    char buf[80];
    if (err_reason) {
        reason = *err_reason;
    } else {
        reason = pj_stun_get_err_reason(err_code);
        if (reason.slen == 0) {
            int n = std::snprintf(buf, sizeof buf, "Unknown error %d", err_code);
            reason = pj_str_t{buf, n < 0 ? 0 : (n > 79 ? 79 : n)};
        }
    }
    pj_strdup(pool, &a->reason, &reason);
    initHdr(&a->hdr, PJ_STUN_ATTR_ERROR_CODE, 4 + (unsigned)a->reason.slen);
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_errcode_attr(pj_pool_t* pool, pj_stun_msg* msg, int err_code, const pj_str_t* err_reason)
{
    return addCreated<pj_stun_errcode_attr>(
        msg, [&](pj_stun_errcode_attr** a) { return pj_stun_errcode_attr_create(pool, err_code, err_reason, a); });
}

pj_status_t pj_stun_unknown_attr_create(pj_pool_t* pool, unsigned attr_cnt, const pj_uint16_t attrs[],
                                        pj_stun_unknown_attr** p_attr)
{
    if (!pool || !p_attr || attr_cnt >= PJ_STUN_MAX_UNKNOWN_ATTR || (attr_cnt && !attrs))
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_unknown_attr);
    initHdr(&a->hdr, PJ_STUN_ATTR_UNKNOWN_ATTRIBUTES, attr_cnt * 2);
    a->attr_count = attr_cnt;
    for (unsigned i = 0; i < attr_cnt; ++i)
        a->attrs[i] = attrs[i];
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_unknown_attr(pj_pool_t* pool, pj_stun_msg* msg, unsigned attr_cnt, const pj_uint16_t attrs[])
{
    return addCreated<pj_stun_unknown_attr>(
        msg, [&](pj_stun_unknown_attr** a) { return pj_stun_unknown_attr_create(pool, attr_cnt, attrs, a); });
}

pj_status_t pj_stun_binary_attr_init(pj_stun_binary_attr* attr, pj_pool_t* pool, int attr_type, const pj_uint8_t* data,
                                     unsigned length)
{
    if (!attr || !pool || attr_type == 0)
        return PJ_EINVAL;
    std::memset(attr, 0, sizeof *attr);
    initHdr(&attr->hdr, attr_type, length);
    attr->magic = PJ_STUN_MAGIC;
    if (data && length) {
        attr->data = static_cast<pj_uint8_t*>(pj_pool_alloc(pool, length));
        std::memcpy(attr->data, data, length);
        attr->length = length;
    } else {
        attr->hdr.length = 0;
    }
    return PJ_SUCCESS;
}

pj_status_t pj_stun_binary_attr_create(pj_pool_t* pool, int attr_type, const pj_uint8_t* data, unsigned length,
                                       pj_stun_binary_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_binary_attr);
    pj_status_t st = pj_stun_binary_attr_init(a, pool, attr_type, data, length);
    if (st == PJ_SUCCESS)
        *p_attr = a;
    return st;
}

pj_status_t pj_stun_msg_add_binary_attr(pj_pool_t* pool, pj_stun_msg* msg, int attr_type, const pj_uint8_t* data,
                                        unsigned length)
{
    return addCreated<pj_stun_binary_attr>(
        msg, [&](pj_stun_binary_attr** a) { return pj_stun_binary_attr_create(pool, attr_type, data, length, a); });
}

pj_status_t pj_stun_ms_bwm_admission_ctrl_msg_attr_create(pj_pool_t* pool, pj_uint16_t msg_type,
                                                          pj_stun_ms_bwm_admission_ctrl_msg_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_ms_bwm_admission_ctrl_msg_attr);
    initHdr(&a->hdr, PJ_STUN_ATTR_MS_BWM_ADMISSION_CTRL_MSG, 4);
    a->msg_type = msg_type;
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_ms_bwm_admission_ctrl_msg_attr(pj_pool_t* pool, pj_stun_msg* msg, pj_uint16_t msg_type)
{
    return addCreated<pj_stun_ms_bwm_admission_ctrl_msg_attr>(msg, [&](pj_stun_ms_bwm_admission_ctrl_msg_attr** a) {
        return pj_stun_ms_bwm_admission_ctrl_msg_attr_create(pool, msg_type, a);
    });
}

pj_status_t pj_stun_ms_bwm_reservation_amount_attr_create(pj_pool_t* pool, pj_uint32_t min_send, pj_uint32_t max_send,
                                                          pj_uint32_t min_recv, pj_uint32_t max_recv,
                                                          pj_stun_ms_bwm_reservation_amount_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_ms_bwm_reservation_amount_attr);
    initHdr(&a->hdr, PJ_STUN_ATTR_MS_BWM_RESERVATION_AMOUNT, 16);
    a->min_send_bw = min_send;
    a->max_send_bw = max_send;
    a->min_recv_bw = min_recv;
    a->max_recv_bw = max_recv;
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_ms_bwm_reservation_amount_attr(pj_pool_t* pool, pj_stun_msg* msg, pj_uint32_t min_send,
                                                           pj_uint32_t max_send, pj_uint32_t min_recv,
                                                           pj_uint32_t max_recv)
{
    return addCreated<pj_stun_ms_bwm_reservation_amount_attr>(msg, [&](pj_stun_ms_bwm_reservation_amount_attr** a) {
        return pj_stun_ms_bwm_reservation_amount_attr_create(pool, min_send, max_send, min_recv, max_recv, a);
    });
}

pj_status_t pj_stun_ms_bwm_location_profile_attr_create(pj_pool_t* pool, pj_uint8_t peer_location,
                                                        pj_uint8_t self_location, pj_uint8_t federation,
                                                        pj_stun_ms_bwm_location_profile_attr** p_attr)
{
    if (!pool || !p_attr)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_ms_bwm_location_profile_attr);
    initHdr(&a->hdr, PJ_STUN_ATTR_MS_BWM_LOCATION_PROFILE, 4);
    a->peer_location = peer_location;
    a->self_location = self_location;
    a->federation = federation;
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_ms_bwm_location_profile_attr(pj_pool_t* pool, pj_stun_msg* msg, pj_uint8_t peer_location,
                                                         pj_uint8_t self_location, pj_uint8_t federation)
{
    return addCreated<pj_stun_ms_bwm_location_profile_attr>(msg, [&](pj_stun_ms_bwm_location_profile_attr** a) {
        return pj_stun_ms_bwm_location_profile_attr_create(pool, peer_location, self_location, federation, a);
    });
}

pj_status_t pj_stun_ms_bwm_reservation_identifier_attr_create(pj_pool_t* pool, const pj_uint8_t id[16],
                                                              pj_stun_ms_bwm_reservation_identifier_attr** p_attr)
{
    if (!pool || !p_attr || !id)
        return PJ_EINVAL;
    auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_ms_bwm_reservation_identifier_attr);
    initHdr(&a->hdr, PJ_STUN_ATTR_MS_BWM_RESERVATION_IDENTIFIER, 16);
    std::memcpy(a->id, id, 16);
    *p_attr = a;
    return PJ_SUCCESS;
}

pj_status_t pj_stun_msg_add_ms_bwm_reservation_identifier_attr(pj_pool_t* pool, pj_stun_msg* msg,
                                                               const pj_uint8_t id[16])
{
    return addCreated<pj_stun_ms_bwm_reservation_identifier_attr>(
        msg, [&](pj_stun_ms_bwm_reservation_identifier_attr** a) {
            return pj_stun_ms_bwm_reservation_identifier_attr_create(pool, id, a);
        });
}

// --- cloning -------------------------------------------------------------------
static size_t recordSize(StunAttrKind kind)
{
    switch (kind) {
    case StunAttrKind::Address:
    case StunAttrKind::XorAddress: return sizeof(pj_stun_sockaddr_attr);
    case StunAttrKind::Uint: return sizeof(pj_stun_uint_attr);
    case StunAttrKind::Uint64: return sizeof(pj_stun_uint64_attr);
    case StunAttrKind::String: return sizeof(pj_stun_string_attr);
    case StunAttrKind::Binary: return sizeof(pj_stun_binary_attr);
    case StunAttrKind::Empty: return sizeof(pj_stun_empty_attr);
    case StunAttrKind::ErrorCode: return sizeof(pj_stun_errcode_attr);
    case StunAttrKind::UnknownAttrs: return sizeof(pj_stun_unknown_attr);
    case StunAttrKind::MsgIntegrity: return sizeof(pj_stun_msgint_attr);
    case StunAttrKind::MsSequenceNumber: return sizeof(pj_stun_ms_sequence_number_attr);
    case StunAttrKind::MsAdmissionCtrl: return sizeof(pj_stun_ms_bwm_admission_ctrl_msg_attr);
    case StunAttrKind::MsReservationId: return sizeof(pj_stun_ms_bwm_reservation_identifier_attr);
    case StunAttrKind::MsReservationAmount: return sizeof(pj_stun_ms_bwm_reservation_amount_attr);
    case StunAttrKind::MsSiteAddressResponse: return sizeof(pj_stun_ms_bwm_site_address_response_attr);
    case StunAttrKind::MsLocationProfile: return sizeof(pj_stun_ms_bwm_location_profile_attr);
    }
    return 0;
}

// The kind of an existing record: its table row, with the location profile
// held as the record its creator made (decoded ones are unsigned 32).
static StunAttrKind recordKind(const pj_stun_attr_hdr* attr, const StunAttrDesc* d)
{
    if (attr->type == PJ_STUN_ATTR_MS_BWM_LOCATION_PROFILE)
        return attr->length == 4 ? StunAttrKind::Uint : StunAttrKind::MsLocationProfile;
    return d->kind;
}

pj_stun_attr_hdr* pj_stun_attr_clone(pj_pool_t* pool, const pj_stun_attr_hdr* attr)
{
    if (!pool || !attr)
        return nullptr;
    const StunAttrDesc* d = stunFindAttrDesc(attr->type);
    StunAttrKind kind;
    if (!d) {
        auto* bin = reinterpret_cast<const pj_stun_binary_attr*>(attr);
        if (bin->magic != PJ_STUN_MAGIC)
            return nullptr;
        kind = StunAttrKind::Binary;
    } else {
        kind = recordKind(attr, d);
    }
    size_t size = recordSize(kind);
    auto* copy = static_cast<pj_stun_attr_hdr*>(pj_pool_alloc(pool, size));
    std::memcpy(copy, attr, size);
    if (kind == StunAttrKind::String) {
        auto* s = reinterpret_cast<pj_stun_string_attr*>(copy);
        pj_strdup(pool, &s->value, &reinterpret_cast<const pj_stun_string_attr*>(attr)->value);
    } else if (kind == StunAttrKind::ErrorCode) {
        auto* e = reinterpret_cast<pj_stun_errcode_attr*>(copy);
        pj_strdup(pool, &e->reason, &reinterpret_cast<const pj_stun_errcode_attr*>(attr)->reason);
    } else if (kind == StunAttrKind::Binary) {
        auto* b = reinterpret_cast<pj_stun_binary_attr*>(copy);
        auto* src = reinterpret_cast<const pj_stun_binary_attr*>(attr);
        if (src->length) {
            b->data = static_cast<pj_uint8_t*>(pj_pool_alloc(pool, src->length));
            std::memcpy(b->data, src->data, src->length);
        }
    }
    return copy;
}

pj_stun_msg* pj_stun_msg_clone(pj_pool_t* pool, const pj_stun_msg* msg)
{
    if (!pool || !msg)
        return nullptr;
    auto* copy = PJ_POOL_ZALLOC_T(pool, pj_stun_msg);
    copy->hdr = msg->hdr;
    for (unsigned i = 0; i < msg->attr_count; ++i) {
        pj_stun_attr_hdr* a = pj_stun_attr_clone(pool, msg->attr[i]);
        if (a)
            copy->attr[copy->attr_count++] = a;
    }
    return copy;
}

// --- check ---------------------------------------------------------------------
pj_status_t pj_stun_msg_check(const pj_uint8_t* pdu, pj_size_t pdu_len, unsigned options)
{
    if (!pdu)
        return PJ_EINVAL;
    if (pdu_len < PJ_STUN_HDR_LEN)
        return PJNATH_EINSTUNMSGLEN;
    if (pdu[0] > 1)
        return PJNATH_EINSTUNMSGTYPE;
    pj_size_t len = get16(pdu + 2);
    if (len + PJ_STUN_HDR_LEN > pdu_len)
        return PJNATH_EINSTUNMSGLEN;
    if ((options & PJ_STUN_IS_DATAGRAM) && len + PJ_STUN_HDR_LEN != pdu_len)
        return PJNATH_EINSTUNMSGLEN;
    if ((options & PJ_STUN_NO_FINGERPRINT_CHECK) || get32(pdu + 4) != PJ_STUN_MAGIC)
        return PJ_SUCCESS;
    if (len >= 8) {
        const pj_uint8_t* fp = pdu + PJ_STUN_HDR_LEN + len - 8;
        if (get16(fp) == PJ_STUN_ATTR_FINGERPRINT) {
            if (get16(fp + 2) != 4)
                return PJNATH_ESTUNINATTRLEN;
            pj_uint32_t crc = pj_crc32_calc(pdu, len + 12) ^ kFingerprintXor;
            if (crc != get32(fp + 4))
                return PJNATH_ESTUNFINGERPRINT;
        }
    }
    return PJ_SUCCESS;
}

// --- decoding ------------------------------------------------------------------
namespace {
struct Decoder
{
    pj_pool_t* pool;
    const pj_stun_msg_hdr* hdr;

    pj_status_t readAddress(const pj_uint8_t* v, unsigned len, bool xorEd, pj_stun_attr_hdr** out, unsigned type)
    {
        if (len != 8 && len != 20)
            return PJNATH_ESTUNINATTRLEN;
        unsigned family = v[1];
        if (family != 1 && family != 2)
            return PJNATH_ESTUNIPV6NOTSUPP;
        if ((family == 1) != (len == 8))
            return PJNATH_ESTUNINATTRLEN;
        auto* a = PJ_POOL_ZALLOC_T(pool, pj_stun_sockaddr_attr);
        initHdr(&a->hdr, type, len);
        pj_uint16_t port = get16(v + 2);
        if (family == 1) {
            a->sockaddr.ipv4.sin_family = AF_INET;
            pj_uint32_t addr = get32(v + 4);
            if (xorEd) {
                port ^= 0x2112;
                addr ^= PJ_STUN_MAGIC;
            }
            a->sockaddr.ipv4.sin_port = htons(port);
            a->sockaddr.ipv4.sin_addr.s_addr = htonl(addr);
        } else {
            a->sockaddr.ipv6.sin6_family = AF_INET6;
            pj_uint8_t addr[16];
            std::memcpy(addr, v + 4, 16);
            if (xorEd) {
                port ^= 0x2112;
                pj_uint8_t mask[16];
                put32(mask, PJ_STUN_MAGIC);
                std::memcpy(mask + 4, hdr->tsx_id, 12);
                for (int i = 0; i < 16; ++i)
                    addr[i] ^= mask[i];
            }
            a->sockaddr.ipv6.sin6_port = htons(port);
            std::memcpy(&a->sockaddr.ipv6.sin6_addr, addr, 16);
        }
        a->xor_ed = xorEd;
        *out = &a->hdr;
        return PJ_SUCCESS;
    }

    template <class Attr>
    Attr* make(unsigned type, unsigned len)
    {
        auto* a = PJ_POOL_ZALLOC_T(pool, Attr);
        initHdr(&a->hdr, type, len);
        return a;
    }

    pj_status_t read(StunAttrKind kind, unsigned type, const pj_uint8_t* v, unsigned len, pj_stun_attr_hdr** out)
    {
        auto need = [&](unsigned n) { return len == n ? PJ_SUCCESS : PJNATH_ESTUNINATTRLEN; };
        pj_status_t st = PJ_SUCCESS;
        switch (kind) {
        case StunAttrKind::Address: return readAddress(v, len, false, out, type);
        case StunAttrKind::XorAddress: return readAddress(v, len, true, out, type);
        case StunAttrKind::Uint:
        case StunAttrKind::MsLocationProfile: {
            if ((st = need(4)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_uint_attr>(type, len);
            a->value = get32(v);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::Uint64: {
            if ((st = need(8)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_uint64_attr>(type, len);
            a->value = ((pj_uint64_t)get32(v) << 32) | get32(v + 4);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::String: {
            auto* a = make<pj_stun_string_attr>(type, len);
            pj_str_t s{(char*)v, (pj_ssize_t)len};
            pj_strdup(pool, &a->value, &s);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::Binary: {
            auto* a = make<pj_stun_binary_attr>(type, len);
            a->magic = PJ_STUN_MAGIC;
            a->length = len;
            if (len) {
                a->data = static_cast<pj_uint8_t*>(pj_pool_alloc(pool, len));
                std::memcpy(a->data, v, len);
            }
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::Empty: {
            if ((st = need(0)) != PJ_SUCCESS)
                return st;
            *out = &make<pj_stun_empty_attr>(type, len)->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::ErrorCode: {
            if (len < 4)
                return PJNATH_ESTUNINATTRLEN;
            auto* a = make<pj_stun_errcode_attr>(type, len);
            a->err_code = v[2] * 100 + v[3];
            pj_str_t s{(char*)v + 4, (pj_ssize_t)len - 4};
            pj_strdup(pool, &a->reason, &s);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::UnknownAttrs: {
            if (len / 2 > PJ_STUN_MAX_UNKNOWN_ATTR)
                return PJ_ETOOMANY;
            auto* a = make<pj_stun_unknown_attr>(type, len);
            a->attr_count = len / 2;
            for (unsigned i = 0; i < a->attr_count; ++i)
                a->attrs[i] = get16(v + 2 * i);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::MsgIntegrity: {
            if ((st = need(20)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_msgint_attr>(type, len);
            std::memcpy(a->hmac, v, 20);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::MsSequenceNumber: {
            if ((st = need(24)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_ms_sequence_number_attr>(type, len);
            std::memcpy(a->connection_id, v, 20);
            a->sequence_number = get32(v + 20);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::MsAdmissionCtrl: {
            if ((st = need(4)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_ms_bwm_admission_ctrl_msg_attr>(type, len);
            a->msg_type = get16(v + 2);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::MsReservationId: {
            if ((st = need(16)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_ms_bwm_reservation_identifier_attr>(type, len);
            std::memcpy(a->id, v, 16);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::MsReservationAmount: {
            if ((st = need(16)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_ms_bwm_reservation_amount_attr>(type, len);
            a->min_send_bw = get32(v);
            a->max_send_bw = get32(v + 4);
            a->min_recv_bw = get32(v + 8);
            a->max_recv_bw = get32(v + 12);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        case StunAttrKind::MsSiteAddressResponse: {
            if ((st = need(12)) != PJ_SUCCESS)
                return st;
            auto* a = make<pj_stun_ms_bwm_site_address_response_attr>(type, len);
            a->valid = (v[0] & 0x80) != 0;
            a->flag_b = (v[0] & 0x40) != 0;
            a->max_send_bw = get32(v + 4);
            a->max_recv_bw = get32(v + 8);
            *out = &a->hdr;
            return PJ_SUCCESS;
        }
        }
        return PJ_EBUG;
    }
};

// Prepares the error response the caller asked for, when the message is a request.
void prepareError(pj_pool_t* pool, const pj_stun_msg* msg, pj_stun_msg** p_response, int code, const char* reason,
                  const pj_uint16_t* unknown = nullptr)
{
    if (!p_response || !PJ_STUN_IS_REQUEST(msg->hdr.type))
        return;
    pj_str_t r = pj_str(reason);
    pj_stun_msg* resp = nullptr;
    if (pj_stun_msg_create_response(pool, msg, (unsigned)code, reason ? &r : nullptr, &resp) != PJ_SUCCESS)
        return;
    if (unknown)
        pj_stun_msg_add_unknown_attr(pool, resp, 1, unknown);
    *p_response = resp;
}
} // namespace

pj_status_t pj_stun_msg_decode(pj_pool_t* pool, const pj_uint8_t* pdu, pj_size_t pdu_len, unsigned options,
                               pj_stun_msg** p_msg, pj_size_t* p_parsed_len, pj_stun_msg** p_response)
{
    if (!pool || !pdu || !p_msg)
        return PJ_EINVAL;
    if (p_response)
        *p_response = nullptr;
    if (options & PJ_STUN_CHECK_PACKET) {
        pj_status_t st = pj_stun_msg_check(pdu, pdu_len, options);
        if (st != PJ_SUCCESS)
            return st;
    }
    // Bounded reads whatever the caller checked: the body must lie in the packet.
    if (pdu_len < PJ_STUN_HDR_LEN || (pj_size_t)get16(pdu + 2) + PJ_STUN_HDR_LEN > pdu_len)
        return PJNATH_EINSTUNMSGLEN;

    auto* msg = PJ_POOL_ZALLOC_T(pool, pj_stun_msg);
    msg->hdr.type = get16(pdu);
    msg->hdr.length = get16(pdu + 2);
    msg->hdr.magic = get32(pdu + 4);
    std::memcpy(msg->hdr.tsx_id, pdu + 8, 12);

    const bool lync = pj_stun_get_use_lync() != 0;
    const pj_uint8_t* body = pdu + PJ_STUN_HDR_LEN;
    unsigned remain = msg->hdr.length;
    unsigned walked = 0;
    bool hasMsgInt = false, hasFingerprint = false;
    Decoder dec{pool, &msg->hdr};

    while (remain >= 4) {
        const pj_uint8_t* p = body + walked;
        unsigned type = get16(p), len = get16(p + 2);
        unsigned step = lync ? len : pad4(len);
        const StunAttrDesc* d = stunFindAttrDesc(type);
        const char* name = d ? d->name : "???";
        if (4 + len > remain) {
            char text[80];
            std::snprintf(text, sizeof text, "Attribute %s has invalid length", name);
            PJ_LOG(4, (THIS_FILE, "Error decoding message: %.*s", (int)std::strlen(text), text));
            prepareError(pool, msg, p_response, PJ_STUN_SC_BAD_REQUEST, text);
            return PJNATH_ESTUNINATTRLEN;
        }
        pj_stun_attr_hdr* attr = nullptr;
        if (!d) {
            PJ_LOG(5, (THIS_FILE, "Unrecognized attribute type 0x%x", type));
            if (type < 0x8000) {
                pj_uint16_t code = (pj_uint16_t)type;
                prepareError(pool, msg, p_response, PJ_STUN_SC_UNKNOWN_ATTRIBUTE, nullptr, &code);
                return PJ_STATUS_FROM_STUN_CODE(PJ_STUN_SC_UNKNOWN_ATTRIBUTE);
            }
            if (msg->attr_count >= PJ_STUN_MAX_ATTR) {
                prepareError(pool, msg, p_response, PJ_STUN_SC_SERVER_ERROR, nullptr);
                return PJNATH_ESTUNTOOMANYATTR;
            }
            dec.read(StunAttrKind::Binary, type, p + 4, len, &attr);
        } else {
            pj_status_t st = dec.read(d->kind, type, p + 4, len, &attr);
            if (st != PJ_SUCCESS) {
                std::string stText = statusName(st);
                char text[80];
                std::snprintf(text, sizeof text, "%s in %s", stText.c_str(), name);
                prepareError(pool, msg, p_response, PJ_STUN_SC_BAD_REQUEST, text);
                PJ_LOG(4, (THIS_FILE, "Error parsing STUN attribute %s: %s", name, stText.c_str()));
                return st;
            }
            if (type == PJ_STUN_ATTR_MESSAGE_INTEGRITY || type == PJ_STUN_ATTR_FINGERPRINT) {
                bool& seen = type == PJ_STUN_ATTR_MESSAGE_INTEGRITY ? hasMsgInt : hasFingerprint;
                if (seen) {
                    prepareError(pool, msg, p_response, PJ_STUN_SC_BAD_REQUEST, nullptr);
                    return PJNATH_ESTUNDUPATTR;
                }
            }
            if (hasFingerprint) {
                prepareError(pool, msg, p_response, PJ_STUN_SC_BAD_REQUEST, nullptr);
                return PJNATH_ESTUNFINGERPOS;
            }
            if (type == PJ_STUN_ATTR_MESSAGE_INTEGRITY)
                hasMsgInt = true;
            else if (type == PJ_STUN_ATTR_FINGERPRINT)
                hasFingerprint = true;
            if (msg->attr_count >= PJ_STUN_MAX_ATTR) {
                prepareError(pool, msg, p_response, PJ_STUN_SC_SERVER_ERROR, nullptr);
                return PJNATH_ESTUNTOOMANYATTR;
            }
        }
        msg->attr[msg->attr_count++] = attr;
        unsigned advance = 4 + step;
        if (advance > remain)
            advance = remain;
        walked += advance;
        remain -= advance;
    }
    if (remain != 0) {
        PJ_LOG(4, (THIS_FILE, "Error decoding STUN message: unparsed trailing %d bytes", (int)remain));
        return PJNATH_EINSTUNMSGLEN;
    }
    *p_msg = msg;
    if (p_parsed_len)
        *p_parsed_len = PJ_STUN_HDR_LEN + walked;
    return PJ_SUCCESS;
}

// --- encoding ------------------------------------------------------------------
namespace {
struct Encoder
{
    const pj_stun_msg* msg;
    pj_uint8_t* out;
    unsigned room;
    bool lync;

    pj_status_t writeAddress(const pj_stun_sockaddr_attr* a, unsigned* used)
    {
        int af = a->sockaddr.addr.sa_family;
        unsigned need = af == AF_INET ? 12 : (af == AF_INET6 ? 24 : 0);
        if (!need)
            return PJNATH_ESTUNIPV6NOTSUPP;
        if (room < need)
            return PJ_ETOOSMALL;
        put16(out, a->hdr.type);
        put16(out + 2, (pj_uint16_t)(need - 4));
        out[4] = 0;
        out[5] = af == AF_INET ? 1 : 2;
        if (af == AF_INET) {
            pj_uint16_t port = ntohs(a->sockaddr.ipv4.sin_port);
            pj_uint32_t addr = ntohl(a->sockaddr.ipv4.sin_addr.s_addr);
            if (a->xor_ed) {
                port ^= (pj_uint16_t)(msg->hdr.magic >> 16);
                addr ^= msg->hdr.magic;
            }
            put16(out + 6, port);
            put32(out + 8, addr);
        } else {
            pj_uint16_t port = ntohs(a->sockaddr.ipv6.sin6_port);
            std::memcpy(out + 8, &a->sockaddr.ipv6.sin6_addr, 16);
            if (a->xor_ed) {
                port ^= 0x2112;
                pj_uint8_t mask[16];
                put32(mask, PJ_STUN_MAGIC);
                std::memcpy(mask + 4, msg->hdr.tsx_id, 12);
                for (int i = 0; i < 16; ++i)
                    out[8 + i] ^= mask[i];
            }
            put16(out + 6, port);
        }
        *used = need;
        return PJ_SUCCESS;
    }

    pj_status_t writeFixed(unsigned type, unsigned valueLen, unsigned* used, pj_uint8_t** value)
    {
        if (room < 4 + valueLen)
            return PJ_ETOOSMALL;
        put16(out, (pj_uint16_t)type);
        put16(out + 2, (pj_uint16_t)valueLen);
        *value = out + 4;
        *used = 4 + valueLen;
        return PJ_SUCCESS;
    }

    pj_status_t writeString(const pj_stun_string_attr* a, unsigned* used)
    {
        unsigned len = (unsigned)(a->value.slen > 0 ? a->value.slen : 0);
        bool unpadded = lync && (a->hdr.type == pj_attr_realm.load() || a->hdr.type == pj_attr_nonce.load());
        unsigned total = unpadded ? 4 + len : 4 + pad4(len);
        if (room < total)
            return PJ_ETOOSMALL;
        unsigned lenField = (msg->hdr.magic != PJ_STUN_MAGIC || a->hdr.type == PJ_STUN_ATTR_SOFTWARE) ? pad4(len) : len;
        put16(out, a->hdr.type);
        put16(out + 2, (pj_uint16_t)lenField);
        if (len)
            std::memcpy(out + 4, a->value.ptr, len);
        std::memset(out + 4 + len, g_paddingChar.load(), total - 4 - len);
        *used = total;
        return PJ_SUCCESS;
    }

    pj_status_t write(const pj_stun_attr_hdr* attr, unsigned* used)
    {
        const StunAttrDesc* d = stunFindAttrDesc(attr->type);
        StunAttrKind kind;
        if (!d) {
            if (reinterpret_cast<const pj_stun_binary_attr*>(attr)->magic != PJ_STUN_MAGIC)
                return PJ_EBUG;
            kind = StunAttrKind::Binary;
        } else {
            kind = stunWriteKind(attr->type, recordKind(attr, d));
            // A plain-read address code written from an XOR record, and the
            // other way round, follows the record.
            if (kind == StunAttrKind::Address || kind == StunAttrKind::XorAddress)
                kind = StunAttrKind::Address;
        }
        pj_uint8_t* v = nullptr;
        pj_status_t st;
        switch (kind) {
        case StunAttrKind::Address:
        case StunAttrKind::XorAddress:
            return writeAddress(reinterpret_cast<const pj_stun_sockaddr_attr*>(attr), used);
        case StunAttrKind::Uint:
            if ((st = writeFixed(attr->type, 4, used, &v)) == PJ_SUCCESS)
                put32(v, reinterpret_cast<const pj_stun_uint_attr*>(attr)->value);
            return st;
        case StunAttrKind::Uint64:
            if ((st = writeFixed(attr->type, 8, used, &v)) == PJ_SUCCESS) {
                pj_uint64_t x = reinterpret_cast<const pj_stun_uint64_attr*>(attr)->value;
                put32(v, (pj_uint32_t)(x >> 32));
                put32(v + 4, (pj_uint32_t)x);
            }
            return st;
        case StunAttrKind::String: return writeString(reinterpret_cast<const pj_stun_string_attr*>(attr), used);
        case StunAttrKind::Binary: {
            // Padded to 4 bytes as RFC 5389 asks, so an attribute after DATA
            // stays aligned; Lync servers walk unrounded lengths and get none.
            auto* b = reinterpret_cast<const pj_stun_binary_attr*>(attr);
            unsigned padding = lync ? 0 : pad4(b->length) - b->length;
            if (room < 4 + b->length + padding)
                return PJ_ETOOSMALL;
            if ((st = writeFixed(attr->type, b->length, used, &v)) == PJ_SUCCESS) {
                if (b->length)
                    std::memcpy(v, b->data, b->length);
                std::memset(v + b->length, 0, padding);
                *used += padding;
            }
            return st;
        }
        case StunAttrKind::Empty: return writeFixed(attr->type, 0, used, &v);
        case StunAttrKind::ErrorCode: {
            auto* e = reinterpret_cast<const pj_stun_errcode_attr*>(attr);
            unsigned rlen = (unsigned)(e->reason.slen > 0 ? e->reason.slen : 0);
            unsigned total = pad4(8 + rlen);
            if (room < total)
                return PJ_ETOOSMALL;
            put16(out, attr->type);
            put16(out + 2, (pj_uint16_t)(rlen + 4));
            out[4] = out[5] = 0;
            out[6] = (pj_uint8_t)(e->err_code / 100);
            out[7] = (pj_uint8_t)(e->err_code % 100);
            if (rlen)
                std::memcpy(out + 8, e->reason.ptr, rlen);
            std::memset(out + 8 + rlen, 0, total - 8 - rlen);
            *used = total;
            return PJ_SUCCESS;
        }
        case StunAttrKind::UnknownAttrs: {
            auto* u = reinterpret_cast<const pj_stun_unknown_attr*>(attr);
            unsigned total = pad4(4 + 2 * u->attr_count);
            if (room < total)
                return PJ_ETOOSMALL;
            put16(out, attr->type);
            put16(out + 2, (pj_uint16_t)(2 * u->attr_count));
            for (unsigned i = 0; i < u->attr_count; ++i)
                put16(out + 4 + 2 * i, u->attrs[i]);
            std::memset(out + 4 + 2 * u->attr_count, 0, total - 4 - 2 * u->attr_count);
            *used = total;
            return PJ_SUCCESS;
        }
        case StunAttrKind::MsgIntegrity: return writeFixed(attr->type, 20, used, &v);
        case StunAttrKind::MsSequenceNumber:
            if ((st = writeFixed(attr->type, 24, used, &v)) == PJ_SUCCESS) {
                auto* s = reinterpret_cast<const pj_stun_ms_sequence_number_attr*>(attr);
                std::memcpy(v, s->connection_id, 20);
                put32(v + 20, s->sequence_number);
            }
            return st;
        case StunAttrKind::MsAdmissionCtrl:
            if ((st = writeFixed(attr->type, 4, used, &v)) == PJ_SUCCESS) {
                v[0] = v[1] = 0;
                put16(v + 2, reinterpret_cast<const pj_stun_ms_bwm_admission_ctrl_msg_attr*>(attr)->msg_type);
            }
            return st;
        case StunAttrKind::MsReservationId:
            if ((st = writeFixed(attr->type, 16, used, &v)) == PJ_SUCCESS)
                std::memcpy(v, reinterpret_cast<const pj_stun_ms_bwm_reservation_identifier_attr*>(attr)->id, 16);
            return st;
        case StunAttrKind::MsReservationAmount:
            if ((st = writeFixed(attr->type, 16, used, &v)) == PJ_SUCCESS) {
                auto* r = reinterpret_cast<const pj_stun_ms_bwm_reservation_amount_attr*>(attr);
                put32(v, r->min_send_bw);
                put32(v + 4, r->max_send_bw);
                put32(v + 8, r->min_recv_bw);
                put32(v + 12, r->max_recv_bw);
            }
            return st;
        case StunAttrKind::MsSiteAddressResponse:
            if ((st = writeFixed(attr->type, 12, used, &v)) == PJ_SUCCESS) {
                auto* r = reinterpret_cast<const pj_stun_ms_bwm_site_address_response_attr*>(attr);
                v[0] = (pj_uint8_t)((r->valid ? 0x80 : 0) | (r->flag_b ? 0x40 : 0));
                v[1] = v[2] = v[3] = 0;
                put32(v + 4, r->max_send_bw);
                put32(v + 8, r->max_recv_bw);
            }
            return st;
        case StunAttrKind::MsLocationProfile:
            if ((st = writeFixed(attr->type, 4, used, &v)) == PJ_SUCCESS) {
                auto* l = reinterpret_cast<const pj_stun_ms_bwm_location_profile_attr*>(attr);
                v[0] = l->peer_location;
                v[1] = l->self_location;
                v[2] = l->federation;
                v[3] = 0;
            }
            return st;
        }
        return PJ_EBUG;
    }
};
} // namespace

pj_status_t pj_stun_msg_encode(pj_stun_msg* msg, pj_uint8_t* buf, pj_size_t buf_size, unsigned options,
                               const pj_str_t* key, pj_size_t* p_msg_len)
{
    if (!msg || !buf || !p_msg_len)
        return PJ_EINVAL;
    const bool lync = pj_stun_get_use_lync() != 0;
    const unsigned frame = (options == PJ_STUN_ENCODE_TCP_FRAME) ? 4 : 0;
    if (buf_size < frame + PJ_STUN_HDR_LEN)
        return PJ_ETOOSMALL;
    pj_uint8_t* start = buf + frame;
    unsigned room = (unsigned)(buf_size > 0xFFFFFFu ? 0xFFFFFFu : buf_size) - frame - PJ_STUN_HDR_LEN;
    put16(start, msg->hdr.type);
    put16(start + 2, 0);
    put32(start + 4, msg->hdr.magic);
    std::memcpy(start + 8, msg->hdr.tsx_id, 12);

    Encoder enc{msg, start + PJ_STUN_HDR_LEN, room, lync};
    unsigned body = 0, i = 0;
    for (; i < msg->attr_count; ++i) {
        pj_uint16_t t = msg->attr[i]->type;
        if (t == PJ_STUN_ATTR_MESSAGE_INTEGRITY || t == PJ_STUN_ATTR_FINGERPRINT)
            break;
        unsigned used = 0;
        pj_status_t st = enc.write(msg->attr[i], &used);
        if (st != PJ_SUCCESS)
            return st;
        enc.out += used;
        enc.room -= used;
        body += used;
    }

    const pj_stun_msgint_attr* msgInt = nullptr;
    const pj_stun_uint_attr* fingerprint = nullptr;
    if (i < msg->attr_count && msg->attr[i]->type == PJ_STUN_ATTR_MESSAGE_INTEGRITY) {
        msgInt = reinterpret_cast<const pj_stun_msgint_attr*>(msg->attr[i]);
        bool last = i + 1 == msg->attr_count;
        bool beforeFingerprint = i + 2 == msg->attr_count && msg->attr[i + 1]->type == PJ_STUN_ATTR_FINGERPRINT;
        if (!last && !beforeFingerprint)
            return PJNATH_ESTUNMSGINTPOS;
        ++i;
    }
    if (i < msg->attr_count) {
        if (msg->attr[i]->type != PJ_STUN_ATTR_FINGERPRINT)
            return PJNATH_ESTUNMSGINTPOS;
        if (i + 1 != msg->attr_count)
            return PJNATH_ESTUNFINGERPOS;
        fingerprint = reinterpret_cast<const pj_stun_uint_attr*>(msg->attr[i]);
    }

    unsigned hdrLen = body + (msgInt ? 24 : 0);
    if (lync && fingerprint)
        hdrLen += 8;
    put16(start + 2, (pj_uint16_t)hdrLen);

    if (msgInt) {
        if (enc.room < 24)
            return PJ_ETOOSMALL;
        put16(enc.out, PJ_STUN_ATTR_MESSAGE_INTEGRITY);
        put16(enc.out + 2, 20);
        bool legacyBinding = msg->hdr.type == PJ_STUN_BINDING_REQUEST && msg->hdr.magic != PJ_STUN_MAGIC;
        if (legacyBinding) {
            std::memset(enc.out + 4, 0, 20);
        } else {
            if (!key)
                return PJ_EINVALIDOP;
            unsigned span = PJ_STUN_HDR_LEN + body;
            pj_hmac_sha1_context ctx;
            pj_hmac_sha1_init(&ctx, (const pj_uint8_t*)key->ptr, (unsigned)(key->slen > 0 ? key->slen : 0));
            pj_hmac_sha1_update(&ctx, start, span);
            if (lync && span % 64) {
                static const pj_uint8_t zeros[64] = {};
                pj_hmac_sha1_update(&ctx, zeros, 64 - span % 64);
            }
            pj_hmac_sha1_final(&ctx, enc.out + 4);
        }
        enc.out += 24;
        enc.room -= 24;
        body += 24;
    }
    if (fingerprint) {
        if (enc.room < 8)
            return PJ_ETOOSMALL;
        if (!lync)
            put16(start + 2, (pj_uint16_t)(get16(start + 2) + 8));
        pj_uint32_t crc = pj_crc32_calc(start, PJ_STUN_HDR_LEN + body) ^ kFingerprintXor;
        put16(enc.out, PJ_STUN_ATTR_FINGERPRINT);
        put16(enc.out + 2, 4);
        put32(enc.out + 4, crc);
        body += 8;
        // The record keeps the value that went out.
        const_cast<pj_stun_uint_attr*>(fingerprint)->value = crc;
    }
    if (frame) {
        buf[0] = 0x02;
        buf[1] = 0x00;
        put16(buf + 2, (pj_uint16_t)(PJ_STUN_HDR_LEN + body));
    }
    msg->hdr.length = (pj_uint16_t)body;
    *p_msg_len = frame + PJ_STUN_HDR_LEN + body;
    return PJ_SUCCESS;
}
