// Arbitrary bytes through the STUN packet check, the decoder (both dialects),
// the message dump, request authentication and re-encoding.
#include <pj/pool.h>
#include <pjnath/stun_auth.h>
#include <pjnath/stun_msg.h>

#include <cstddef>
#include <cstdint>

namespace {
pj_caching_pool* factory()
{
    static pj_caching_pool cp;
    static bool once = [] {
        pj_caching_pool_init(&cp, nullptr, 0);
        return true;
    }();
    (void)once;
    return &cp;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    // The first byte picks the dialect; the rest is the datagram.
    pj_stun_init((data[0] & 1) != 0);
    const pj_uint8_t* pdu = data + 1;
    size_t len = size - 1;
    pj_stun_msg_check(pdu, len, PJ_STUN_IS_DATAGRAM);
    pj_pool_t* pool = pj_pool_create(&factory()->factory, "fuzz", 1024, 1024, nullptr);
    pj_stun_msg* msg = nullptr;
    pj_stun_msg* response = nullptr;
    pj_size_t parsed = 0;
    if (pj_stun_msg_decode(pool, pdu, len, 0, &msg, &parsed, &response) == PJ_SUCCESS) {
        char text[1000];
        pj_stun_msg_dump(msg, text, sizeof text, nullptr);
        pj_stun_auth_cred cred{};
        cred.type = PJ_STUN_AUTH_CRED_STATIC;
        cred.data.static_cred.realm = pj_str("realm");
        cred.data.static_cred.username = pj_str("user");
        cred.data.static_cred.data = pj_str("password");
        cred.data.static_cred.nonce = pj_str("nonce");
        pj_stun_req_cred_info info;
        pj_stun_msg* authResponse = nullptr;
        pj_stun_authenticate_request(pdu, (unsigned)len, msg, &cred, pool, &info, &authResponse);
        pj_str_t key = pj_str("key");
        pj_stun_authenticate_response(pdu, (unsigned)len, msg, &key);
        pj_stun_msg* copy = pj_stun_msg_clone(pool, msg);
        pj_uint8_t out[2048];
        pj_size_t outLen = 0;
        if (copy)
            pj_stun_msg_encode(copy, out, sizeof out, (data[0] & 2) ? PJ_STUN_ENCODE_TCP_FRAME : 0, &key, &outLen);
    }
    if (response) {
        pj_uint8_t out[2048];
        pj_size_t outLen = 0;
        pj_stun_msg_encode(response, out, sizeof out, 0, nullptr, &outLen);
    }
    pj_pool_release(pool);
    return 0;
}
