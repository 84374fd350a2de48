// Incoming path (parse + transaction match + event) per message beside a bare
// osip_message_parse loop (with the program's oSIP2 allocator and with
// glibc's) and sofia-sip's msg_make on one corpus; stream
// framing throughput; transaction lookup among 1,000 live transactions; a
// timer round with nothing due over 1,000 live client transactions, each
// with its timers E and F armed, beside oSIP2's own.
#include "core_alloc.h"
#include "eCore.h"
#include "eCore_event.h"
#include "ecore_internal.h"
#include "stream_frame.h"

#include <benchmark/benchmark.h>
#include <osip2/osip.h>
#include <sofia-sip/msg.h>
#include <sofia-sip/sip.h>
#include <sofia-sip/sip_protos.h>

#include <string>
#include <vector>

namespace {

const std::vector<std::string>& corpus()
{
    static const std::vector<std::string> c = {
        "REGISTER sip:registrar.example.org SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;rport;branch=z9hG4bK1830175926\r\n"
        "From: \"Alice\" <sip:alice@example.org>;tag=1397394133\r\nTo: \"Alice\" <sip:alice@example.org>\r\n"
        "Call-ID: 0_2774362187@192.0.2.10\r\nCSeq: 2 REGISTER\r\n"
        "Contact: <sip:alice@192.0.2.10:5060>;+sip.instance=\"<urn:uuid:00000000-0000-1000-8000-00156512ab34>\"\r\n"
        "Authorization: Digest username=\"alice\", realm=\"example.org\", nonce=\"Y2w7a2Vl0yJ3Q2Fs\", "
        "uri=\"sip:registrar.example.org\", response=\"1d19580cd833064324a787ecc17e1a5d\", algorithm=MD5\r\n"
        "Max-Forwards: 70\r\nUser-Agent: confclient 1.0\r\nExpires: 3600\r\nAllow: INVITE, INFO, PRACK, ACK, BYE, "
        "CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, PUBLISH, UPDATE, MESSAGE\r\nContent-Length: 0\r\n\r\n",
        "INVITE sip:bob@example.org SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.10:5060;rport;branch=z9hG4bK2094651130\r\n"
        "From: \"Alice\" <sip:alice@example.org>;tag=1116233510\r\nTo: <sip:bob@example.org>\r\n"
        "Call-ID: 0_1316640331@192.0.2.10\r\nCSeq: 1 INVITE\r\nContact: <sip:alice@192.0.2.10:5060>\r\n"
        "Max-Forwards: 70\r\nUser-Agent: confclient 1.0\r\nSupported: replaces, timer, 100rel\r\n"
        "Session-Expires: 1800\r\nMin-SE: 90\r\nContent-Type: application/sdp\r\nContent-Length: 231\r\n\r\n"
        "v=0\r\no=- 20010 20010 IN IP4 192.0.2.10\r\ns=SDP data\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
        "m=audio 11780 RTP/AVP 9 0 8 101\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\n"
        "a=rtpmap:8 PCMA/8000\r\na=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=sendrecv\r\n",
        "MESSAGE sip:bob@example.org SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.20:5060;branch=z9hG4bK776asdhds\r\nMax-Forwards: 70\r\n"
        "To: <sip:bob@example.org>\r\nFrom: <sip:carol@example.org>;tag=49583\r\n"
        "Call-ID: asd88asd77a@192.0.2.20\r\nCSeq: 1 MESSAGE\r\nContent-Type: text/plain\r\nContent-Length: 18\r\n\r\n"
        "Watson, come here.",
        "OPTIONS sip:bob@example.org SIP/2.0\r\n"
        "Via: SIP/2.0/UDP 192.0.2.30:5060;branch=z9hG4bKopt0001\r\nMax-Forwards: 70\r\n"
        "To: <sip:bob@example.org>\r\nFrom: <sip:probe@example.org>;tag=3311\r\nCall-ID: probe-1@192.0.2.30\r\n"
        "CSeq: 7 OPTIONS\r\nAccept: application/sdp\r\nContent-Length: 0\r\n\r\n",
    };
    return c;
}

// The out-of-dialog requests of the corpus (the core's incoming path starts
// a server transaction for each and raises one event).
std::vector<std::string> requests()
{
    return {corpus()[2], corpus()[3]};
}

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

void BM_IncomingPath(benchmark::State& state)
{
    eCore_t* core = eCore_malloc();
    eCore_init(core);
    eCore_set_clock(core, zero_clock, nullptr);
    eCore_set_cbsipua_option(core, ua_option, nullptr, nullptr);
    // The path reads the buffer it is given and never writes it, so, like the
    // bare loop, each round hands over the corpus text itself (no copy).
    auto msgs = requests();
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        std::string& m = msgs[i++ % msgs.size()];
        bytes += m.size();
        _eCore_handle_incoming_message(core, m.data(), m.size(), -1, "192.0.2.7", 5060);
        core_nist_execute(core->j_core); // raises the event
        eCore_event_t* ev = eCore_event_wait(core, 0, 0);
        if (!ev) {
            state.SkipWithError("no event");
            break;
        }
        benchmark::DoNotOptimize(ev);
        eCore_event_free(ev);
        // Release the transaction so every round starts a new one.
        core_transaction_free(_eCore_take_kept_transaction(core));
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(bytes));
    eCore_quit(core);
    delete core;
}

// The bare parse and free of the same messages, with the program's oSIP2
// allocator (BM_OsipParse) and with glibc's malloc, realloc and free put back
// for the loop (BM_OsipParseStock).
void osip_parse_loop(benchmark::State& state)
{
    parser_init();
    const auto msgs = requests();
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& m = msgs[i++ % msgs.size()];
        bytes += m.size();
        osip_message_t* sip = nullptr;
        osip_message_init(&sip);
        osip_message_parse(sip, m.data(), m.size());
        benchmark::DoNotOptimize(sip);
        osip_message_free(sip);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_OsipParse(benchmark::State& state) { osip_parse_loop(state); }

void BM_OsipParseStock(benchmark::State& state)
{
    // No oSIP2 object lives between benchmarks, so the switch is safe.
    core_alloc_use_stock();
    osip_parse_loop(state);
    core_alloc_install();
}

void BM_SofiaParse(benchmark::State& state)
{
    const auto msgs = requests();
    size_t i = 0, bytes = 0;
    for (auto _ : state) {
        const std::string& m = msgs[i++ % msgs.size()];
        bytes += m.size();
        msg_t* msg = msg_make(sip_default_mclass(), 0, m.data(), ssize_t(m.size()));
        benchmark::DoNotOptimize(msg);
        msg_destroy(msg);
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(int64_t(bytes));
}

void BM_StreamFraming(benchmark::State& state)
{
    std::string stream;
    while (stream.size() < 60000)
        for (const auto& m : corpus())
            stream += m + "\r\n\r\n";
    std::vector<stream_frame_t> frames;
    for (auto _ : state) {
        frames.clear();
        size_t consumed = 0;
        eCore_stream_frame(stream.data(), stream.size(), frames, consumed);
        benchmark::DoNotOptimize(consumed);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(stream.size()));
}

void BM_TransactionLookup1000(benchmark::State& state)
{
    core_t* core = nullptr;
    core_init(&core);
    std::vector<core_message_t*> responses;
    for (int k = 0; k < 1000; ++k) {
        const std::string b = "z9hG4bK" + std::to_string(100000 + k);
        const std::string req = "OPTIONS sip:b@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=" + b +
                                "\r\nTo: <sip:b@192.0.2.1>\r\nFrom: <sip:a@192.0.2.9>;tag=1\r\nCall-ID: c" +
                                std::to_string(k) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        const std::string resp = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=" + b +
                                 "\r\nTo: <sip:b@192.0.2.1>;tag=2\r\nFrom: <sip:a@192.0.2.9>;tag=1\r\nCall-ID: c" +
                                 std::to_string(k) + "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
        core_message_t* r = nullptr;
        core_message_parse(&r, req.data(), req.size());
        core_transaction_t* tr = nullptr;
        core_transaction_init(&tr, NICT, core, r);
        core_message_t* p = nullptr;
        core_message_parse(&p, resp.data(), resp.size());
        responses.push_back(p);
    }
    size_t i = 0;
    for (auto _ : state) {
        core_transaction_t* tr = core_transaction_find(core, responses[(i++ * 7919) % responses.size()]);
        benchmark::DoNotOptimize(tr);
    }
    state.SetItemsProcessed(state.iterations());
    for (auto* p : responses)
        core_message_free(p);
    while (core_transaction_t* tr = core_transaction_first(core, NICT))
        core_transaction_free(tr);
    core_release(core);
}

// 1,000 client transactions of distinct branches, for the round benchmarks.
std::string options_request(int k)
{
    return "OPTIONS sip:b@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKround" + std::to_string(k) +
           "\r\nTo: <sip:b@192.0.2.1>\r\nFrom: <sip:a@192.0.2.9>;tag=1\r\nCall-ID: r" + std::to_string(k) +
           "\r\nCSeq: 1 OPTIONS\r\nContent-Length: 0\r\n\r\n";
}

// The wire is not measured: every send succeeds at once.
int core_sent_ok(core_transaction_t*, core_message_t*, char*, int, int)
{
    return 0;
}
int osip_sent_ok(osip_transaction_t*, osip_message_t*, char*, int, int)
{
    return 0;
}

// A timer round with nothing due over 1,000 client transactions that were
// each sent once over UDP, so that on both sides every one has its timers E
// and F armed. Our clock stands at 0, so nothing falls due; oSIP2 reads the
// wall clock, so its timers are moved an hour on once armed.
void BM_TimerRound1000(benchmark::State& state)
{
    core_t* core = nullptr;
    core_init(&core);
    core_set_clock(core, zero_clock, nullptr);
    core->cb_send = core_sent_ok;
    for (int k = 0; k < 1000; ++k) {
        const std::string req = options_request(k);
        core_message_t* r = nullptr;
        core_message_parse(&r, req.data(), req.size());
        core_transaction_t* tr = nullptr;
        core_transaction_init(&tr, NICT, core, r);
        core_transaction_add_event(tr, CORE_SND_REQUEST, nullptr);
    }
    core_nict_execute(core);
    int armed = 0;
    for (core_transaction_t* tr = core_transaction_first(core, NICT); tr; tr = core_transaction_next(tr))
        armed += tr->timer_retrans.start_ms >= 0 && tr->timer_final.start_ms >= 0;
    if (armed != 1000)
        state.SkipWithError("not every transaction has timers E and F armed");
    for (auto _ : state)
        core_timers_nict_execute(core);
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["armed"] = armed;
    while (core_transaction_t* tr = core_transaction_first(core, NICT))
        core_transaction_free(tr);
    core_release(core);
}

void BM_OsipTimerRound1000(benchmark::State& state)
{
    osip_t* osip = nullptr;
    osip_init(&osip);
    osip_set_cb_send_message(osip, osip_sent_ok);
    for (int k = 0; k < 1000; ++k) {
        const std::string req = options_request(k);
        osip_message_t* r = nullptr;
        osip_message_init(&r);
        osip_message_parse(r, req.data(), req.size());
        osip_transaction_t* tr = nullptr;
        osip_transaction_init(&tr, NICT, osip, r);
        osip_transaction_add_event(tr, osip_new_outgoing_sipmessage(r));
    }
    osip_nict_execute(osip);
    int armed = 0;
    for (int k = 0; k < osip_list_size(&osip->osip_nict_transactions); ++k)
    {
        auto* tr = static_cast<osip_transaction_t*>(osip_list_get(&osip->osip_nict_transactions, k));
        osip_nict_t* nict = tr->nict_context;
        if (nict && nict->timer_e_start.tv_sec >= 0 && nict->timer_f_start.tv_sec >= 0)
        {
            nict->timer_e_start.tv_sec += 3600;
            nict->timer_f_start.tv_sec += 3600;
            ++armed;
        }
    }
    if (armed != 1000)
        state.SkipWithError("not every transaction has timers E and F armed");
    for (auto _ : state)
        osip_timers_nict_execute(osip);
    state.SetItemsProcessed(state.iterations() * 1000);
    state.counters["armed"] = armed;
    while (osip_list_size(&osip->osip_nict_transactions) > 0) {
        auto* tr = static_cast<osip_transaction_t*>(osip_list_get(&osip->osip_nict_transactions, 0));
        osip_transaction_free(tr); // takes it out of the list and frees its request
    }
    osip_release(osip);
}

} // namespace

BENCHMARK(BM_IncomingPath);
BENCHMARK(BM_OsipParse);
BENCHMARK(BM_OsipParseStock);
BENCHMARK(BM_SofiaParse);
BENCHMARK(BM_StreamFraming);
BENCHMARK(BM_TransactionLookup1000);
BENCHMARK(BM_TimerRound1000);
BENCHMARK(BM_OsipTimerRound1000);
