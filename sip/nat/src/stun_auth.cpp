// STUN authentication: request and response verification, keys, credentials.
#include <pjnath/stun_auth.h>

#include <pj/log.h>
#include <pj/pool.h>
#include <pj/util.h>

#undef THIS_FILE // a unity batch may hold another source's
#define THIS_FILE "stun_auth"

namespace {
// Text returned when a realm is challenged and no nonce is configured.
const char kDefaultNonce[] = "4c6f6e672d7465726d4e6f6e6365";

pj_uint16_t get16(const pj_uint8_t* p) { return (pj_uint16_t)((p[0] << 8) | p[1]); }

pj_str_t strOf(const pj_stun_string_attr* a) { return a ? a->value : pj_str_t{nullptr, 0}; }

pj_str_t unquote(const pj_str_t* s)
{
    pj_str_t r = s ? *s : pj_str_t{nullptr, 0};
    if (r.slen > 0 && r.ptr[0] == '"') {
        ++r.ptr;
        --r.slen;
    }
    if (r.slen > 0 && r.ptr[r.slen - 1] == '"')
        --r.slen;
    return r;
}

// Offset of MESSAGE-INTEGRITY from the start of the body, walked over the
// packet the way the decoder walked it; -1 when it is not there.
long findMsgIntOffset(const pj_uint8_t* pkt, unsigned pkt_len, bool* moreAfter)
{
    if (pkt_len < PJ_STUN_HDR_LEN)
        return -1;
    unsigned body = get16(pkt + 2);
    if (body + PJ_STUN_HDR_LEN > pkt_len)
        return -1;
    const bool lync = pj_stun_get_use_lync() != 0;
    unsigned at = 0;
    while (at + 4 <= body) {
        const pj_uint8_t* p = pkt + PJ_STUN_HDR_LEN + at;
        unsigned type = get16(p), len = get16(p + 2);
        unsigned step = lync ? len : (len + 3) & ~3u;
        if (type == PJ_STUN_ATTR_MESSAGE_INTEGRITY) {
            if (at + 24 > body)
                return -1;
            *moreAfter = at + 24 < body;
            return (long)at;
        }
        at += 4 + step;
    }
    return -1;
}

// The integrity over a received packet in the form of the current mode.
void computeHmac(const pj_uint8_t* pkt, unsigned offset, bool moreAfter, const pj_str_t* key, pj_uint8_t out[20])
{
    pj_uint8_t hdr[PJ_STUN_HDR_LEN];
    std::memcpy(hdr, pkt, PJ_STUN_HDR_LEN);
    const bool lync = pj_stun_get_use_lync() != 0;
    if (!lync && moreAfter) {
        unsigned len = offset + 24;
        hdr[2] = (pj_uint8_t)(len >> 8);
        hdr[3] = (pj_uint8_t)len;
    }
    pj_hmac_sha1_context ctx;
    pj_hmac_sha1_init(&ctx, (const pj_uint8_t*)key->ptr, (unsigned)(key->slen > 0 ? key->slen : 0));
    pj_hmac_sha1_update(&ctx, hdr, PJ_STUN_HDR_LEN);
    pj_hmac_sha1_update(&ctx, pkt + PJ_STUN_HDR_LEN, offset);
    unsigned span = PJ_STUN_HDR_LEN + offset;
    if (lync && span % 64) {
        static const pj_uint8_t zeros[64] = {};
        pj_hmac_sha1_update(&ctx, zeros, 64 - span % 64);
    }
    pj_hmac_sha1_final(&ctx, out);
}

bool sameHmac(const pj_uint8_t* a, const pj_uint8_t* b)
{
    // Constant time, so the comparison tells nothing about the key.
    unsigned diff = 0;
    for (int i = 0; i < 20; ++i)
        diff |= a[i] ^ b[i];
    return diff == 0;
}
} // namespace

void pj_stun_auth_cred_dup(pj_pool_t* pool, pj_stun_auth_cred* dst, const pj_stun_auth_cred* src)
{
    if (!pool || !dst || !src)
        return;
    std::memset(dst, 0, sizeof *dst);
    dst->type = src->type;
    if (src->type == PJ_STUN_AUTH_CRED_STATIC) {
        auto& d = dst->data.static_cred;
        const auto& s = src->data.static_cred;
        pj_strdup(pool, &d.realm, &s.realm);
        pj_strdup(pool, &d.username, &s.username);
        d.data_type = s.data_type;
        pj_strdup(pool, &d.data, &s.data);
        pj_strdup(pool, &d.nonce, &s.nonce);
    } else if (src->type == PJ_STUN_AUTH_CRED_DYNAMIC) {
        dst->data.dyn_cred = src->data.dyn_cred;
    }
}

void pj_stun_req_cred_info_dup(pj_pool_t* pool, pj_stun_req_cred_info* dst, const pj_stun_req_cred_info* src)
{
    if (!pool || !dst || !src)
        return;
    pj_strdup(pool, &dst->realm, &src->realm);
    pj_strdup(pool, &dst->username, &src->username);
    pj_strdup(pool, &dst->nonce, &src->nonce);
    pj_strdup(pool, &dst->auth_key, &src->auth_key);
}

void pj_stun_create_key(pj_pool_t* pool, pj_str_t* key, const pj_str_t* realm, const pj_str_t* username,
                        int data_type, const pj_str_t* data)
{
    if (!pool || !key || !username || !data)
        return;
    if (realm && realm->slen > 0 && data_type == PJ_STUN_PASSWD_PLAIN) {
        pj_str_t u = unquote(username), r = unquote(realm);
        pj_md5_context ctx;
        pj_md5_init(&ctx);
        pj_md5_update(&ctx, (const pj_uint8_t*)u.ptr, (unsigned)(u.slen > 0 ? u.slen : 0));
        pj_md5_update(&ctx, (const pj_uint8_t*)":", 1);
        pj_md5_update(&ctx, (const pj_uint8_t*)r.ptr, (unsigned)(r.slen > 0 ? r.slen : 0));
        pj_md5_update(&ctx, (const pj_uint8_t*)":", 1);
        pj_md5_update(&ctx, (const pj_uint8_t*)data->ptr, (unsigned)(data->slen > 0 ? data->slen : 0));
        key->ptr = static_cast<char*>(pj_pool_alloc(pool, 16));
        pj_md5_final(&ctx, (pj_uint8_t*)key->ptr);
        key->slen = 16;
    } else {
        pj_strdup(pool, key, data);
    }
}

pj_bool_t pj_stun_auth_valid_for_msg(const pj_stun_msg* msg)
{
    unsigned t = msg->hdr.type;
    if (PJ_STUN_IS_REQUEST(t) || PJ_STUN_IS_SUCCESS_RESPONSE(t))
        return PJ_TRUE;
    if (PJ_STUN_IS_INDICATION(t))
        return PJ_FALSE;
    auto* ec = reinterpret_cast<const pj_stun_errcode_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_ERROR_CODE, 0));
    if (!ec) {
        PJ_LOG(4, (THIS_FILE, "STUN error code attribute not present in error response"));
        return PJ_TRUE;
    }
    switch (ec->err_code) {
    case 400: case 401: case 420: case 431: case 438: return PJ_FALSE;
    default: return PJ_TRUE;
    }
}

namespace {
struct RequestCheck
{
    const pj_stun_msg* msg;
    pj_pool_t* pool;
    pj_stun_msg** response_out;
    pj_str_t realm{nullptr, 0};
    pj_str_t nonce{nullptr, 0};

    pj_status_t fail(int code, const char* reason)
    {
        if (response_out && pool && PJ_STUN_IS_REQUEST(msg->hdr.type)) {
            pj_str_t r = pj_str(reason);
            pj_stun_msg* resp = nullptr;
            if (pj_stun_msg_create_response(pool, msg, (unsigned)code, reason ? &r : nullptr, &resp) == PJ_SUCCESS) {
                if (code != 400) {
                    bool realmAdded = false;
                    if (realm.slen > 0) {
                        pj_stun_msg_add_string_attr(pool, resp, pj_attr_realm.load(), &realm);
                        realmAdded = true;
                    }
                    if (nonce.slen > 0) {
                        pj_stun_msg_add_string_attr(pool, resp, pj_attr_nonce.load(), &nonce);
                    } else if (realmAdded) {
                        pj_str_t n = pj_str(kDefaultNonce);
                        pj_stun_msg_add_string_attr(pool, resp, pj_attr_nonce.load(), &n);
                    }
                }
                *response_out = resp;
            }
        }
        return PJ_STATUS_FROM_STUN_CODE(code);
    }
};
} // namespace

pj_status_t pj_stun_authenticate_request(const pj_uint8_t* pkt, unsigned pkt_len, const pj_stun_msg* msg,
                                         pj_stun_auth_cred* cred, pj_pool_t* pool, pj_stun_req_cred_info* info,
                                         pj_stun_msg** response_out)
{
    // The pool holds the credential information (and the prepared response).
    if (!pkt || !msg || !cred || !info || !pool)
        return PJ_EINVAL;
    if (cred->type != PJ_STUN_AUTH_CRED_STATIC && cred->type != PJ_STUN_AUTH_CRED_DYNAMIC)
        return PJ_EBUG;
    if (response_out)
        *response_out = nullptr;
    std::memset(info, 0, sizeof *info);
    RequestCheck chk{msg, pool, response_out};

    if (cred->type == PJ_STUN_AUTH_CRED_STATIC) {
        chk.realm = cred->data.static_cred.realm;
        chk.nonce = cred->data.static_cred.nonce;
    } else if (cred->data.dyn_cred.get_auth) {
        pj_status_t st = cred->data.dyn_cred.get_auth(cred->data.dyn_cred.user_data, pool, &chk.realm, &chk.nonce);
        if (st != PJ_SUCCESS)
            return st;
    }

    bool moreAfter = false;
    long offset = findMsgIntOffset(pkt, pkt_len, &moreAfter);
    auto* msgInt =
        reinterpret_cast<const pj_stun_msgint_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_MESSAGE_INTEGRITY, 0));
    if (!msgInt || offset < 0)
        return chk.fail(chk.realm.slen > 0 ? 401 : 400, nullptr);

    auto* user = reinterpret_cast<const pj_stun_string_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_USERNAME, 0));
    if (!user) {
        if (msg->hdr.magic != PJ_STUN_MAGIC)
            return PJ_STATUS_FROM_STUN_CODE(400);
        return chk.fail(400, "Missing USERNAME");
    }
    auto* realmAttr =
        reinterpret_cast<const pj_stun_string_attr*>(pj_stun_msg_find_attr(msg, pj_attr_realm.load(), 0));
    if (!realmAttr && chk.realm.slen > 0)
        return chk.fail(400, "Missing REALM");

    pj_str_t password{nullptr, 0};
    int passwordType = PJ_STUN_PASSWD_PLAIN;
    pj_str_t username = user->value;
    if (cred->type == PJ_STUN_AUTH_CRED_DYNAMIC) {
        pj_str_t realmValue = strOf(realmAttr);
        if (!cred->data.dyn_cred.get_password ||
            cred->data.dyn_cred.get_password(msg, cred->data.dyn_cred.user_data, realmAttr ? &realmValue : nullptr,
                                             &username, pool, &passwordType, &password) != PJ_SUCCESS)
            return chk.fail(401, nullptr);
    } else {
        if (pj_strcmp(&username, &cred->data.static_cred.username) != 0)
            return chk.fail(401, nullptr);
        password = cred->data.static_cred.data;
        passwordType = cred->data.static_cred.data_type;
    }
    pj_strdup(pool, &info->username, &username);
    pj_str_t keyRealm = realmAttr ? realmAttr->value : chk.realm;
    pj_str_t key{nullptr, 0};
    pj_stun_create_key(pool, &key, &keyRealm, &username, passwordType, &password);
    info->auth_key = key;
    if (realmAttr)
        info->realm = realmAttr->value;

    auto* nonceAttr =
        reinterpret_cast<const pj_stun_string_attr*>(pj_stun_msg_find_attr(msg, pj_attr_nonce.load(), 0));
    if (realmAttr && chk.realm.slen > 0) {
        if (!nonceAttr && chk.nonce.slen > 0)
            return chk.fail(400, "Missing NONCE");
        if (pj_stricmp(&realmAttr->value, &chk.realm) != 0)
            return chk.fail(401, "Invalid REALM");
    } else if (!realmAttr && chk.realm.slen == 0 && chk.nonce.slen > 0 && !nonceAttr) {
        return chk.fail(401, "NONCE required");
    }
    if (nonceAttr) {
        bool ok;
        if (cred->type == PJ_STUN_AUTH_CRED_DYNAMIC) {
            pj_str_t realmValue = strOf(realmAttr);
            ok = !cred->data.dyn_cred.verify_nonce ||
                 cred->data.dyn_cred.verify_nonce(msg, cred->data.dyn_cred.user_data, &realmValue, &username,
                                                  &nonceAttr->value);
        } else {
            ok = chk.nonce.slen == 0 || pj_strcmp(&nonceAttr->value, &chk.nonce) == 0;
        }
        if (!ok)
            return chk.fail(438, nullptr);
        info->nonce = nonceAttr->value;
    }

    pj_uint8_t digest[20];
    computeHmac(pkt, (unsigned)offset, moreAfter, &key, digest);
    if (!sameHmac(digest, msgInt->hmac))
        return chk.fail(401, "MESSAGE-INTEGRITY mismatch");
    return PJ_SUCCESS;
}

pj_status_t pj_stun_authenticate_response(const pj_uint8_t* pkt, unsigned pkt_len, const pj_stun_msg* msg,
                                          const pj_str_t* key)
{
    if (!pkt || !msg || !key)
        return PJ_EINVAL;
    auto* msgInt =
        reinterpret_cast<const pj_stun_msgint_attr*>(pj_stun_msg_find_attr(msg, PJ_STUN_ATTR_MESSAGE_INTEGRITY, 0));
    if (!msgInt)
        return PJ_STATUS_FROM_STUN_CODE(401);
    if (msg->hdr.length < 24)
        return PJNATH_EINSTUNMSGLEN;
    bool moreAfter = false;
    long offset = findMsgIntOffset(pkt, pkt_len, &moreAfter);
    if (msg->attr_count == 0 || offset < 0)
        return PJ_STATUS_FROM_STUN_CODE(400);
    pj_uint8_t digest[20];
    computeHmac(pkt, (unsigned)offset, moreAfter, key, digest);
    return sameHmac(digest, msgInt->hmac) ? PJ_SUCCESS : PJ_STATUS_FROM_STUN_CODE(401);
}
