// Arbitrary datagrams taken as answers to a registration's STUN keep-alive.
// The registration waits for an answer whose transaction id is the input's
// own (bytes 8-19), so every input reaches the attribute reader: a mapped
// address of either family, XORed or not, lengths that lie, attributes cut
// short. Every other input byte is left as it came.
#include "eCore.h"
#include "eCore_reg.h"
#include "ecore_internal.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace
{

int ua_option(eCore_t*, int id, void*, void* out1, void*)
{
    if (id == ECORE_OPT_MESSAGE_LINE)
        static_cast<linedata_t*>(out1)->lid = 0;
    else if (id == ECORE_OPT_LOCAL_ADDRESS)
        snprintf(static_cast<char*>(out1), 128, "%s", "192.0.2.5");
    else if (id == ECORE_OPT_AUTH_USER_NAME)
        snprintf(static_cast<char*>(out1), 128, "%s", "alice");
    return 0;
}

int64_t zero_clock(void*)
{
    return 0;
}

// Nothing leaves: the registration is built but never sent.
int send_nothing(eCore_t*, core_transaction_t*, core_message_t*, char*, int, int)
{
    return 0;
}

struct Fixture
{
    eCore_t* core = nullptr;
    int rid = 0;
};

Fixture& fixture()
{
    static Fixture f = [] {
        Fixture made;
        made.core = eCore_malloc();
        eCore_init(made.core);
        eCore_set_clock(made.core, zero_clock, nullptr);
        eCore_set_cbsipua_option(made.core, ua_option, nullptr, nullptr);
        made.core->eXtl_tables[0].send_message = send_nothing;
        made.core->eXtl[0] = &made.core->eXtl_tables[0];
        made.core->eXtl_opened[0] = 1;
        core_message_t* msg = nullptr;
        linedata_t ld{0, 1, 0, 0, 0};
        made.rid = eCore_register_build_initial_register(made.core, "<sip:alice@example.org>",
                                                         "sip:example.org", nullptr, 3600, &msg, &ld, 0);
        if (made.rid <= 0)
            __builtin_trap();
        core_message_free(msg);
        return made;
    }();
    return f;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Fixture& f = fixture();
    eCore_reg_t* reg = eCore_reg_find(f.core, f.rid);
    if (!reg)
        __builtin_trap();
    eCore_reg_keepalive_t& ka = reg->r_keepalive;
    ka.pending = true;
    ka.stun = 0;
    if (size >= 20)
        memcpy(ka.tid, data + 8, sizeof ka.tid);
    snprintf(ka.mapped, sizeof ka.mapped, "%s", "198.51.100.7:40001");
    const bool taken = _eCore_keepalive_stun_answer(f.core, data, size);
    // A taken answer is always one of ours, and what it was read to say must
    // be a text the registration can hold.
    if (taken && (size < 20 || ka.pending || memchr(ka.mapped, '\0', sizeof ka.mapped) == nullptr))
        __builtin_trap();
    return 0;
}
