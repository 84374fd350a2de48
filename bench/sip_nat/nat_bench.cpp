// STUN encode and decode of an ICE connectivity check (USERNAME, PRIORITY,
// ICE-CONTROLLING, USE-CANDIDATE, MESSAGE-INTEGRITY, FINGERPRINT) beside a
// bare sendto/recvfrom of the same datagram on two loopback sockets: the
// codec's cost per message against what the kernel charges to carry it.
// The timer heap: 1,000 entries scheduled and fired, beside std::priority_queue.
#include <benchmark/benchmark.h>

#include <pj/pool.h>
#include <pj/sock.h>
#include <pj/timer.h>
#include <pjnath/stun_msg.h>
#include <pjnath/turn_session.h>

#include <queue>
#include <random>
#include <vector>

namespace {
struct Fixture
{
    pj_caching_pool cp;
    pj_pool_t* pool;
    std::vector<pj_uint8_t> wire;
    Fixture()
    {
        pj_caching_pool_init(&cp, nullptr, 0);
        pool = pj_pool_create(&cp.factory, "bench", 4096, 4096, nullptr);
        wire.resize(512);
        pj_size_t len;
        pj_str_t key = pj_str("0123456789abcdefghijklmn");
        pj_stun_msg_encode(makeCheck(), wire.data(), wire.size(), 0, &key, &len);
        wire.resize(len);
    }
    ~Fixture()
    {
        pj_pool_release(pool);
        pj_caching_pool_destroy(&cp);
    }
    pj_stun_msg* makeCheck()
    {
        pj_stun_msg* m;
        pj_stun_msg_create(pool, PJ_STUN_BINDING_REQUEST, PJ_STUN_MAGIC, nullptr, &m);
        pj_str_t user = pj_str("abcdefghijklmnopqrstuvwx:ABCDEFGHIJKLMNOPQRSTUVWX");
        pj_stun_msg_add_string_attr(pool, m, PJ_STUN_ATTR_USERNAME, &user);
        pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_PRIORITY, 0x6e0001ff);
        pj_uint64_t tie = 0x0123456789abcdefull;
        pj_stun_msg_add_uint64_attr(pool, m, PJ_STUN_ATTR_ICE_CONTROLLING, &tie);
        pj_stun_msg_add_empty_attr(pool, m, PJ_STUN_ATTR_USE_CANDIDATE);
        pj_stun_msg_add_msgint_attr(pool, m);
        pj_stun_msg_add_uint_attr(pool, m, PJ_STUN_ATTR_FINGERPRINT, 0);
        return m;
    }
};

void StunEncode_Ours(benchmark::State& state)
{
    Fixture f;
    pj_stun_msg* m = f.makeCheck();
    pj_uint8_t buf[512];
    pj_str_t key = pj_str("0123456789abcdefghijklmn");
    for (auto _ : state) {
        pj_size_t len;
        pj_stun_msg_encode(m, buf, sizeof buf, 0, &key, &len);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(StunEncode_Ours);

void StunDecode_Ours(benchmark::State& state)
{
    Fixture f;
    for (auto _ : state) {
        pj_pool_reset(f.pool);
        pj_stun_msg* m;
        pj_stun_msg_decode(f.pool, f.wire.data(), f.wire.size(), PJ_STUN_IS_DATAGRAM | PJ_STUN_CHECK_PACKET, &m,
                           nullptr, nullptr);
        benchmark::DoNotOptimize(m);
    }
}
BENCHMARK(StunDecode_Ours);

// The same datagram through the kernel: sendto on one loopback socket,
// recvfrom on the other.
void UdpSendRecv_Kernel(benchmark::State& state)
{
    Fixture f;
    pj_sock_t a, b;
    pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &a);
    pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &b);
    pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr addr;
    pj_sockaddr_init(AF_INET, &addr, &lo, 0);
    pj_sock_bind(b, &addr, sizeof(sockaddr_in));
    int len = sizeof addr;
    pj_sock_getsockname(b, &addr, &len);
    pj_uint8_t buf[2048];
    for (auto _ : state) {
        pj_ssize_t n = (pj_ssize_t)f.wire.size();
        pj_sock_sendto(a, f.wire.data(), &n, 0, &addr, sizeof(sockaddr_in));
        pj_ssize_t r = sizeof buf;
        pj_sock_recvfrom(b, buf, &r, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(buf);
    }
    pj_sock_close(a);
    pj_sock_close(b);
}
BENCHMARK(UdpSendRecv_Kernel);

std::vector<long> delays(size_t n)
{
    std::mt19937 rng(7);
    std::vector<long> d(n);
    for (auto& x : d)
        x = (long)(rng() % 30000);
    return d;
}

pj_uint64_t s_now;

void TimerHeap_Ours(benchmark::State& state)
{
    auto d = delays((size_t)state.range(0));
    pj_timer_heap_t* ht;
    pj_timer_heap_create(nullptr, d.size(), &ht);
    pj_timer_heap_set_clock(ht, [](void*) { return s_now; }, nullptr);
    std::vector<pj_timer_entry> entries(d.size());
    for (auto& e : entries)
        pj_timer_entry_init(&e, 0, nullptr, [](pj_timer_heap_t*, pj_timer_entry*) {});
    for (auto _ : state) {
        s_now = 0;
        for (size_t i = 0; i < d.size(); ++i) {
            pj_time_val t{d[i] / 1000, d[i] % 1000};
            pj_timer_heap_schedule(ht, &entries[i], &t);
        }
        s_now = 1u << 30;
        benchmark::DoNotOptimize(pj_timer_heap_poll(ht, nullptr));
    }
    pj_timer_heap_destroy(ht);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TimerHeap_Ours)->Arg(1000);

void TimerHeap_StdPriorityQueue(benchmark::State& state)
{
    auto d = delays((size_t)state.range(0));
    using Item = std::pair<pj_uint64_t, pj_uint64_t>;
    for (auto _ : state) {
        std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q;
        pj_uint64_t seq = 0;
        for (long x : d)
            q.emplace((pj_uint64_t)x, seq++);
        unsigned fired = 0;
        while (!q.empty()) {
            q.pop();
            ++fired;
        }
        benchmark::DoNotOptimize(fired);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(TimerHeap_StdPriorityQueue)->Arg(1000);
// ChannelData relaying: a TURN session with a bound channel sends 160-byte
// media packets to the "server" socket and takes ChannelData back, beside the
// same datagrams carried by a bare sendto/recvfrom loop.
struct RelayFixture
{
    Fixture f;
    pj_timer_heap_t* heap = nullptr;
    pj_stun_config cfg;
    pj_turn_session* sess = nullptr;
    pj_sock_t client = PJ_INVALID_SOCKET, server = PJ_INVALID_SOCKET;
    pj_sockaddr serverAddr;
    std::vector<pj_uint8_t> lastSent;
    unsigned delivered = 0;

    RelayFixture()
    {
        pj_timer_heap_create(nullptr, 16, &heap);
        pj_stun_config_init(&cfg, &f.cp.factory, 0, nullptr, heap);
        pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &client);
        pj_sock_socket(AF_INET, SOCK_DGRAM, 0, &server);
        pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(AF_INET, &serverAddr, &lo, 0);
        pj_sock_bind(server, &serverAddr, sizeof(sockaddr_in));
        int len = sizeof serverAddr;
        pj_sock_getsockname(server, &serverAddr, &len);
        pj_turn_session_cb cb{};
        cb.on_send_pkt = [](pj_turn_session* s, const pj_uint8_t* pkt, unsigned n, const pj_sockaddr_t* dst,
                            unsigned dlen) -> pj_status_t {
            auto* self = static_cast<RelayFixture*>(pj_turn_session_get_user_data(s));
            self->lastSent.assign(pkt, pkt + n);
            pj_ssize_t sz = n;
            return pj_sock_sendto(self->client, pkt, &sz, 0, dst, (int)dlen);
        };
        cb.on_rx_data = [](pj_turn_session* s, void*, unsigned, const pj_sockaddr_t*, unsigned) {
            ++static_cast<RelayFixture*>(pj_turn_session_get_user_data(s))->delivered;
        };
        pj_turn_session_create(&cfg, "bench", AF_INET, PJ_TURN_TP_UDP, nullptr, &cb, 0, this, &sess);
        char host[64];
        pj_sockaddr_print(&serverAddr, host, sizeof host, 0);
        pj_str_t h = pj_str(host);
        pj_turn_session_set_server(sess, &h, pj_sockaddr_get_port(&serverAddr), nullptr);
        pj_turn_session_alloc(sess, nullptr);
        answer(600);
        pj_str_t peerText = pj_str("127.0.0.1:40000");
        pj_sockaddr_parse(AF_INET, 0, &peerText, &peer);
        pj_turn_session_bind_channel(sess, &peer, sizeof(sockaddr_in));
        answer(-1);
        drain();
    }
    ~RelayFixture()
    {
        pj_turn_session_destroy(sess, PJ_SUCCESS);
        pj_timer_heap_poll(heap, nullptr);
        pj_sock_close(client);
        pj_sock_close(server);
        pj_timer_heap_destroy(heap);
    }
    void drain()
    {
        pj_uint8_t buf[2048];
        for (;;) {
            pj_ssize_t n = sizeof buf;
            if (pj_sock_recvfrom(server, buf, &n, MSG_DONTWAIT, nullptr, nullptr) != PJ_SUCCESS)
                break;
        }
    }
    void answer(int lifetime)
    {
        pj_stun_msg* req = nullptr;
        pj_stun_msg_decode(f.pool, lastSent.data(), lastSent.size(), 0, &req, nullptr, nullptr);
        pj_stun_msg* resp;
        pj_stun_msg_create_response(f.pool, req, 0, nullptr, &resp);
        if (lifetime > 0) {
            pj_stun_msg_add_uint_attr(f.pool, resp, PJ_STUN_ATTR_LIFETIME, (pj_uint32_t)lifetime);
            pj_str_t r = pj_str("127.0.0.1:50000");
            pj_sockaddr relay;
            pj_sockaddr_parse(AF_INET, 0, &r, &relay);
            pj_stun_msg_add_sockaddr_attr(f.pool, resp, PJ_STUN_ATTR_XOR_RELAYED_ADDR, PJ_TRUE, &relay,
                                          sizeof(sockaddr_in));
        }
        pj_uint8_t buf[512];
        pj_size_t len;
        pj_stun_msg_encode(resp, buf, sizeof buf, 0, nullptr, &len);
        pj_turn_session_on_rx_pkt2(sess, buf, len, nullptr, &serverAddr, sizeof(sockaddr_in));
    }
    pj_sockaddr peer;
};

void ChannelDataRelay_Ours(benchmark::State& state)
{
    RelayFixture r;
    pj_uint8_t media[160] = {0x80};
    pj_uint8_t buf[2048];
    for (auto _ : state) {
        // Out through the channel, in at the "server"...
        pj_turn_session_sendto(r.sess, PJ_FALSE, media, sizeof media, &r.peer, sizeof(sockaddr_in));
        pj_ssize_t n = sizeof buf;
        pj_sock_recvfrom(r.server, buf, &n, 0, nullptr, nullptr);
        // ...and the same ChannelData back into the session.
        pj_turn_session_on_rx_pkt2(r.sess, buf, (pj_size_t)n, nullptr, &r.serverAddr, sizeof(sockaddr_in));
    }
    if (r.delivered != state.iterations())
        state.SkipWithError("ChannelData was not delivered");
}
BENCHMARK(ChannelDataRelay_Ours);

void ChannelDataRelay_BareSockets(benchmark::State& state)
{
    RelayFixture r;
    pj_uint8_t packet[164] = {0x40, 0x00, 0x00, 0xA0};
    pj_uint8_t buf[2048];
    for (auto _ : state) {
        pj_ssize_t n = sizeof packet;
        pj_sock_sendto(r.client, packet, &n, 0, &r.serverAddr, sizeof(sockaddr_in));
        pj_ssize_t m = sizeof buf;
        pj_sock_recvfrom(r.server, buf, &m, 0, nullptr, nullptr);
        benchmark::DoNotOptimize(buf);
    }
}
BENCHMARK(ChannelDataRelay_BareSockets);
} // namespace
