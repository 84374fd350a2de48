// The core under load: the cost of one received request (incoming path, one
// round of the main loop's work and the wait it computes next) and of one
// loop round with nothing due, while n other transactions are alive (half
// client transactions with their retransmission timers armed, half server
// transactions waiting for their answer). The reference is the same work
// with one live transaction (the idle core): the ratio to it is the growth.
// The live transactions' heap use is reported per transaction.
#include "eCore.h"
#include "eCore_event.h"
#include "ecore_internal.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <string>
#include <vector>

namespace {

int64_t zero_clock(void*) { return 0; }

// The user agent's answers the incoming path needs: every peer is trusted and
// every request belongs to line 0.
int ua_option(eCore_t*, int id, void*, void* out1, void*)
{
    if (id == 1)
        static_cast<linedata_t*>(out1)->lid = 0;
    else if (id == 12)
        *static_cast<int*>(out1) = 1;
    return 0;
}

// The wire is not measured: every send succeeds at once.
int sent_ok(core_transaction_t*, core_message_t*, char*, int, int) { return 0; }

std::string message_request(const std::string& branch)
{
    return "MESSAGE sip:bob@example.org SIP/2.0\r\n"
           "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=" +
           branch +
           "\r\nMax-Forwards: 70\r\n"
           "To: <sip:bob@example.org>\r\nFrom: <sip:carol@example.org>;tag=49583\r\n"
           "Call-ID: " +
           branch + "@192.0.2.20\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n"
                    "Watson, come here.";
}

std::string options_request(const std::string& branch)
{
    return "OPTIONS sip:b@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=" + branch +
           "\r\nTo: <sip:b@192.0.2.1>\r\nFrom: <sip:a@192.0.2.9>;tag=1\r\nCall-ID: " + branch +
           "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

size_t heap_in_use() { return mallinfo2().uordblks; }

// An instance without sockets or thread, with `live` transactions alive.
class loaded_core_t
{
public:
    explicit loaded_core_t(int live)
    {
        core_ = eCore_malloc();
        eCore_init(core_);
        eCore_set_clock(core_, zero_clock, nullptr);
        eCore_set_cbsipua_option(core_, ua_option, nullptr, nullptr);
        core_->j_core->cb_send = sent_ok;
        const size_t before = heap_in_use();
        for (int k = 0; k < live; ++k) {
            const std::string branch = "z9hG4bKlive" + std::to_string(k);
            if (k % 2 == 0) {
                // A server transaction waiting for the application's answer.
                std::string text = message_request(branch);
                _eCore_handle_incoming_message(core_, text.data(), text.size(), -1, "192.0.2.20", 5060);
            } else {
                // A client transaction sent once, its timers E and F armed.
                const std::string text = options_request(branch);
                core_message_t* request = nullptr;
                core_message_parse(&request, text.data(), text.size());
                core_transaction_t* tr = nullptr;
                _eCore_transaction_init(core_, &tr, NICT, core_->j_core, request);
                core_transaction_add_event(tr, CORE_SND_REQUEST, nullptr);
                _eCore_keep_transaction(core_, tr);
            }
            if (k % 64 == 63)
                settle();
        }
        settle();
        if (live > 0)
            bytes_per_transaction_ = double(heap_in_use() - before) / live;
    }
    ~loaded_core_t()
    {
        eCore_quit(core_);
        delete core_;
    }
    loaded_core_t(const loaded_core_t&) = delete;
    loaded_core_t& operator=(const loaded_core_t&) = delete;

    eCore_t* core() const { return core_; }
    double bytes_per_transaction() const { return bytes_per_transaction_; }

    // The work of one main-loop round after its wait (the loop's own order).
    int64_t round()
    {
        eCore_execute_round(core_);
        return core_timers_gettimeout(core_->j_core);
    }

private:
    void settle()
    {
        round();
        while (eCore_event_t* ev = eCore_event_wait(core_, 0, 0))
            eCore_event_free(ev);
    }

    eCore_t* core_ = nullptr;
    double bytes_per_transaction_ = 0;
};

// One received MESSAGE with n other transactions alive: parse, match, a new
// server transaction, the loop round that raises its event, the application
// taking the event, and the transaction ended (freed by the next round's
// release step, as the application's answer would end it).
void BM_ReceivedRequestUnderLoad(benchmark::State& state)
{
    loaded_core_t load(int(state.range(0)));
    eCore_t* core = load.core();
    std::string text = message_request("z9hG4bKmeasured");
    for (auto _ : state) {
        _eCore_handle_incoming_message(core, text.data(), text.size(), -1, "192.0.2.7", 5060);
        benchmark::DoNotOptimize(load.round());
        eCore_event_t* ev = eCore_event_wait(core, 0, 0);
        core_transaction_t* tr = nullptr;
        if (!ev || _eCore_transaction_find(core, ev->tid, &tr) != 0) {
            state.SkipWithError("no event for the request");
            eCore_event_free(ev);
            break;
        }
        eCore_event_free(ev);
        core_transaction_terminate(tr, NIST_TERMINATED);
    }
    load.round();
    state.SetItemsProcessed(state.iterations());
    state.counters["live"] = double(state.range(0));
    state.counters["bytes_per_tr"] = load.bytes_per_transaction();
}

// One loop round with nothing due and nothing received.
void BM_IdleLoopRoundUnderLoad(benchmark::State& state)
{
    loaded_core_t load(int(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(load.round());
    state.SetItemsProcessed(state.iterations());
    state.counters["live"] = double(state.range(0));
}

} // namespace

// 0 is the idle reference; 2,500 and 10,000 are n and 4n, 40,000 one step more.
BENCHMARK(BM_ReceivedRequestUnderLoad)->Arg(0)->Arg(2500)->Arg(10000)->Arg(40000);
BENCHMARK(BM_IdleLoopRoundUnderLoad)->Arg(0)->Arg(2500)->Arg(10000)->Arg(40000);
