// A TURN TCP stream cut into frames as the TURN socket does, in both
// dialects, each frame then decoded as STUN: no frame may run past the bytes
// received or past the buffer limit.
#include <pj/pool.h>
#include <pjnath/stun_msg.h>
#include <pjnath/turn_session.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    static pj_caching_pool cp;
    static bool once = [] {
        pj_caching_pool_init(&cp, nullptr, 0);
        return true;
    }();
    (void)once;
    const bool ms = data[0] & 1;
    const pj_size_t limit = 64 + (data[0] >> 1) * 16;
    const pj_uint8_t* buf = data + 1;
    pj_size_t len = size - 1;
    pj_pool_t* pool = pj_pool_create(&cp.factory, "fuzz", 1024, 1024, nullptr);
    pj_size_t at = 0;
    for (;;) {
        long frame = pj_turn_tcp_frame_length(buf + at, len - at, ms, limit);
        if (frame <= 0)
            break;
        if ((pj_size_t)frame > len - at || (pj_size_t)frame > limit)
            std::abort();
        const pj_uint8_t* stun = buf + at + (ms ? 4 : 0);
        pj_size_t stunLen = (pj_size_t)frame - (ms ? 4 : 0);
        pj_stun_msg* msg = nullptr;
        pj_stun_msg_decode(pool, stun, stunLen, PJ_STUN_CHECK_PACKET, &msg, nullptr, nullptr);
        at += (pj_size_t)frame;
    }
    pj_pool_release(pool);
    return 0;
}
