// Arbitrary bytes through the stream framing, then every framed message (or
// the whole input as one datagram) through the incoming path of a core
// without sockets or thread. The first byte picks the path.
#include "eCore.h"
#include "eCore_event.h"
#include "ecore_internal.h"
#include "stream_frame.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

int ua_option(eCore_t*, int id, void*, void* out1, void*)
{
    if (id == 1)
        static_cast<linedata_t*>(out1)->lid = 0;
    else if (id == 20) // requests inside dialogs are checked for their order
        *static_cast<int*>(out1) = 1;
    else if (id == 12)
        *static_cast<int*>(out1) = 1;
    return 0;
}

int64_t zero_clock(void*) { return 0; }

eCore_t* make_core()
{
    eCore_t* core = eCore_malloc();
    eCore_init(core);
    eCore_set_clock(core, zero_clock, nullptr);
    eCore_set_cbsipua_option(core, ua_option, nullptr, nullptr);
    return core;
}

void drain(eCore_t* core)
{
    core_nist_execute(core->j_core);
    core_ist_execute(core->j_core);
    core_nict_execute(core->j_core);
    core_ict_execute(core->j_core);
    while (eCore_event_t* ev = eCore_event_wait(core, 0, 0))
        eCore_event_free(ev);
    // Release every call, subscription and server transaction the input started.
    _eCore_free_all_calls(core);
    _eCore_free_all_subscriptions(core);
    while (core_transaction_t* tr = _eCore_take_kept_transaction(core))
        core_transaction_free(tr);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static eCore_t* core = make_core();
    if (size == 0)
        return 0;
    const bool stream = data[0] & 1;
    std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
    if (stream) {
        std::vector<stream_frame_t> frames;
        size_t consumed = 0;
        if (eCore_stream_frame(input.data(), input.size(), frames, consumed) == 0) {
            for (const auto& f : frames) {
                if (f.offset + f.length > input.size() || f.offset + f.length > consumed)
                    __builtin_trap(); // framing must stay inside what it consumed
                if (!f.keepalive) {
                    std::string m = input.substr(f.offset, f.length);
                    _eCore_handle_incoming_message(core, m.data(), m.size(), -1, "192.0.2.7", 5060);
                }
            }
        }
    } else if (!input.empty()) {
        if (input[0] == '$') {
            std::string plain(input.size(), '\0');
            int n = udp_tl_unscramble(input.data(), int(input.size()), plain.data());
            plain.resize(size_t(n));
            input = plain;
        }
        _eCore_handle_incoming_message(core, input.data(), input.size(), -1, "192.0.2.7", 5060);
    }
    drain(core);
    return 0;
}
