// The sending path: destination lists switched per server count, connection
// failures moving on at once, and refused destinations, with a recording
// transport and a fake clock.
#include "eCore.h"
#include "eCore_event.h"
#include "core_osip_internal.h"
#include "test_ua.h"
#include "ecore_internal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct sent_t
{
    std::string host;
    int port;
    std::string via_protocol;
};

std::vector<sent_t>* g_sent = nullptr;
std::string g_failing_host; // the recording transport refuses this host

int record(eCore_t*, core_transaction_t*, core_message_t* msg, char* host, int port, int)
{
    osip_via_t* via = nullptr;
    osip_message_get_via(msg->sip, 0, &via);
    g_sent->push_back({host ? host : "", port, via && via->protocol ? via->protocol : ""});
    return host && g_failing_host == host ? -1 : 0;
}

int64_t fake_clock(void* ctx) { return *static_cast<int64_t*>(ctx); }

class SendPath : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_sent = &sent;
        g_failing_host.clear();
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        test_ua_install(core, &ua);
        eCore_set_clock(core, fake_clock, &now);
        for (int i : {0, 1}) {
            core->eXtl_tables[i].send_message = record;
            core->eXtl[i] = &core->eXtl_tables[i];
            core->eXtl_opened[i] = 1;
        }
    }
    void TearDown() override
    {
        eCore_quit(core);
        delete core;
        g_sent = nullptr;
    }

    core_transaction_t* start(const char* method, const char* transport, std::vector<const char*> hosts,
                              int server_count, int sends_per_dest)
    {
        const std::string text = std::string(method) + " sip:192.0.2.50 SIP/2.0\r\nVia: SIP/2.0/" + transport +
                                 " 192.0.2.9:5060;branch=z9hG4bK" + std::to_string(++branch) +
                                 "\r\nTo: <sip:alice@192.0.2.50>\r\nFrom: <sip:alice@192.0.2.50>;tag=1\r\n"
                                 "Call-ID: c1\r\nCSeq: 1 " + method + "\r\nContent-Length: 0\r\n\r\n";
        core_message_t* msg = nullptr;
        EXPECT_EQ(0, core_message_parse(&msg, text.data(), text.size()));
        msg->linedata.lid = 0;
        core_transaction_t* tr = nullptr;
        EXPECT_EQ(0, _eCore_transaction_init(core, &tr, NICT, core->j_core, msg));
        for (const char* h : hosts)
            core_addr_info_add(&tr->dest_list, h, 5060, strcmp(transport, "TCP") == 0 ? 1 : 0, 0, -1);
        tr->server_count = server_count;
        tr->sends_per_dest = sends_per_dest;
        _eCore_keep_transaction(core, tr);
        core_transaction_add_event(tr, CORE_SND_REQUEST, nullptr);
        return tr;
    }

    void run_until_end(core_transaction_t* tr)
    {
        core_nict_execute(core->j_core);
        for (int guard = 0; guard < 200 && !core_transaction_is_terminated(tr); ++guard) {
            int64_t wait = core_timers_gettimeout(core->j_core);
            if (wait < 0)
                break;
            now += wait;
            core_timers_nict_execute(core->j_core);
        }
    }

    std::vector<std::string> hosts() const
    {
        std::vector<std::string> v;
        for (const auto& s : sent)
            v.push_back(s.host);
        return v;
    }

    int64_t now = 0;
    int branch = 0;
    std::vector<sent_t> sent;
    eCore_t* core = nullptr;
    test_ua_t ua;
};

TEST_F(SendPath, SwitchesDestinationEverySendsPerDest)
{
    const std::string a = "192.0.2.1", b = "192.0.2.2", c = "192.0.2.3";
    struct
    {
        int server_count;
        std::vector<std::string> expected;
    } cases[] = {
        // One server: the last destination keeps receiving until timer F, which
        // (like E) starts again at each switch: c at 0, .5, 1.5, 3.5, 7.5 ... 31.5 s.
        {1, {a, a, b, b, c, c, c, c, c, c, c, c, c, c, c}},
        // Several servers: when the list runs out the user agent's fail-over takes over.
        {2, {a, a, b, b, c, c}},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.server_count);
        sent.clear();
        core_transaction_t* tr = start("OPTIONS", "UDP", {"192.0.2.1", "192.0.2.2", "192.0.2.3"}, k.server_count, 2);
        run_until_end(tr);
        EXPECT_EQ(k.expected, hosts());
        EXPECT_TRUE(core_transaction_is_terminated(tr));
    }
}

TEST_F(SendPath, TcpFailureTriesTheNextDestinationAtOnce)
{
    g_failing_host = "192.0.2.1";
    core_transaction_t* tr = start("OPTIONS", "TCP", {"192.0.2.1", "192.0.2.2"}, 1, 0);
    core_nict_execute(core->j_core);
    EXPECT_EQ((std::vector<std::string>{"192.0.2.1", "192.0.2.2"}), hosts());
    EXPECT_EQ(NICT_TRYING, tr->state);
    EXPECT_EQ(1, tr->dest_used);
}

TEST_F(SendPath, TransportFollowsTheChosenDestination)
{
    core_transaction_t* tr = start("OPTIONS", "UDP", {}, 1, 0);
    core_addr_info_add(&tr->dest_list, "192.0.2.7", 5070, 1, 0, -1);
    core_nict_execute(core->j_core);
    ASSERT_EQ(1u, sent.size());
    EXPECT_EQ("TCP", sent[0].via_protocol);
    EXPECT_EQ(5070, sent[0].port);
}

TEST_F(SendPath, RefusesUnusableDestinationsAndNeverSends101)
{
    core_message_t* msg = nullptr;
    const std::string resp = "SIP/2.0 101 Dialog Establishement\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKx\r\n"
                             "To: <sip:a@192.0.2.1>;tag=2\r\nFrom: <sip:a@192.0.2.1>;tag=1\r\nCall-ID: c\r\n"
                             "CSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n";
    ASSERT_EQ(0, core_message_parse(&msg, resp.data(), resp.size()));
    char host[] = "192.0.2.1";
    EXPECT_EQ(0, _eCore_snd_message(core, nullptr, msg, host, 5060, -1));
    msg->sip->status_code = 180;
    for (const char* bad : {"127.0.0.1", "0.0.0.0"}) {
        SCOPED_TRACE(bad);
        char h[16];
        snprintf(h, sizeof h, "%s", bad);
        EXPECT_EQ(-1, _eCore_snd_message(core, nullptr, msg, h, 5060, -1));
    }
    EXPECT_EQ(-1, _eCore_snd_message(core, nullptr, msg, nullptr, 5060, -1));
    EXPECT_TRUE(sent.empty());
    EXPECT_EQ(0, _eCore_snd_message(core, nullptr, msg, host, 5060, -1));
    EXPECT_EQ(1u, sent.size());
    core_message_free(msg);
}

TEST(Scramble, RoundTripOfOddAndEvenLengths)
{
    for (std::string plain : {"ABCDE", "ABCDEF", "REGISTER sip:x SIP/2.0\r\n\r\n"}) {
        SCOPED_TRACE(plain);
        std::string wire(plain.size() + 1, '\0');
        udp_tl_scramble(plain.data(), int(plain.size()), wire.data());
        EXPECT_EQ('$', wire[0]);
        EXPECT_NE(plain, wire.substr(1));
        std::string back(plain.size(), '\0');
        EXPECT_EQ(int(plain.size()), udp_tl_unscramble(wire.data(), int(wire.size()), back.data()));
        EXPECT_EQ(plain, back);
    }
    // Odd length: the last byte takes the second mask, like the odd positions.
    std::string a(6, '\0');
    udp_tl_scramble("AAAAA", 5, a.data());
    EXPECT_EQ(a[2], a[5]); // byte 1 (odd) and byte 4 (last of an odd length)
    EXPECT_EQ(a[1], a[3]); // bytes 0 and 2 (even)
    EXPECT_NE(a[1], a[2]);
}

} // namespace
