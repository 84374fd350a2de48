// What the core builds and puts on the wire, decoded by an independent SIP
// decoder (tshark): every message must be recognised and none malformed.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_notify.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "test_ua.h"
#include "ecore_internal.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

std::string run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

std::string wire(core_message_t* m)
{
    char* s = nullptr;
    size_t n = 0;
    EXPECT_EQ(0, core_message_to_str(m, &s, &n));
    std::string r(s ? s : "", n);
    osip_free(s);
    core_message_free(m);
    return r;
}

// What a running core really sends over UDP to a peer on loopback: a
// REGISTER, the same REGISTER answering a challenge, a MESSAGE, and the answer
// to the peer's OPTIONS (the send path's last changes included).
std::vector<std::string> sent_over_udp()
{
    std::vector<std::string> got;
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, "127.0.0.3", &me.sin_addr);
    socklen_t len = sizeof me;
    EXPECT_EQ(0, bind(peer, reinterpret_cast<sockaddr*>(&me), sizeof me));
    getsockname(peer, reinterpret_cast<sockaddr*>(&me), &len);
    const int peer_port = ntohs(me.sin_port);
    timeval tv{3, 0};
    setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);

    eCore_t* core = eCore_malloc();
    EXPECT_EQ(0, eCore_init(core));
    test_ua_t ua;
    ua.servers = {test_dest("127.0.0.3", peer_port)};
    test_ua_install(core, &ua);
    EXPECT_EQ(0, eCore_listen_addr(core, IPPROTO_UDP, "127.0.0.1", 0, AF_INET, 0));
    EXPECT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "pw", nullptr, nullptr, 0));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(core->eXtl_tables[0].port));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);

    auto receive = [&] {
        char buf[8192];
        const ssize_t n = recv(peer, buf, sizeof buf, 0);
        EXPECT_GT(n, 0) << "the core sent nothing";
        got.emplace_back(buf, n > 0 ? size_t(n) : 0);
        return got.back();
    };
    auto send_to_core = [&](const std::string& text) {
        EXPECT_EQ(ssize_t(text.size()),
                  sendto(peer, text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to));
    };
    auto next_event = [&] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (std::chrono::steady_clock::now() < deadline)
            if (eCore_event_t* ev = eCore_event_wait(core, 0, 50))
                return ev;
        return static_cast<eCore_event_t*>(nullptr);
    };

    linedata_t ld{0, 0, 0, 0, 0};
    core_message_t* m = nullptr;
    eCore_lock(core);
    const int rid = eCore_register_build_initial_register(core, "<sip:alice@example.org>", "sip:example.org", nullptr,
                                                          600, &m, &ld, 0);
    EXPECT_EQ(0, eCore_register_send_register(core, rid, m));
    eCore_unlock(core);
    core_message_t* reg = nullptr;
    const std::string first = receive();
    EXPECT_EQ(0, core_message_parse(&reg, first.data(), first.size()));
    core_message_t* chal = nullptr;
    if (reg && _eCore_build_response_default(core, &chal, nullptr, 401, reg) == 0) {
        osip_message_set_www_authenticate(chal->sip, "Digest realm=\"example.org\", nonce=\"abc\", qop=\"auth\"");
        send_to_core(wire(chal));
        eCore_event_free(next_event()); // the challenge
        eCore_lock(core);
        EXPECT_EQ(0, eCore_register_send_register(core, rid, nullptr));
        eCore_unlock(core);
        EXPECT_NE(std::string::npos, receive().find("Authorization: Digest"));
    }
    core_message_free(reg);

    eCore_lock(core);
    const std::string bob = "<sip:bob@127.0.0.3:" + std::to_string(peer_port) + ">";
    EXPECT_EQ(0, eCore_message_build_request(core, &m, "MESSAGE", bob.c_str(), "<sip:alice@example.org>", nullptr, &ld));
    osip_message_set_content_type(m->sip, "text/plain");
    osip_message_set_body(m->sip, "hello", 5);
    EXPECT_EQ(0, eCore_message_send_request(core, m));
    eCore_unlock(core);
    receive();

    send_to_core("OPTIONS sip:alice@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.3:" + std::to_string(peer_port) +
                 ";branch=z9hG4bKopt\r\nMax-Forwards: 70\r\nTo: <sip:alice@127.0.0.1>\r\n"
                 "From: <sip:bob@127.0.0.3>;tag=7\r\nCall-ID: opt-1\r\nCSeq: 3 OPTIONS\r\nContent-Length: 0\r\n\r\n");
    if (eCore_event_t* ev = next_event()) {
        eCore_lock(core);
        EXPECT_EQ(0, eCore_message_send_answer(core, ev->tid, 200, nullptr));
        eCore_unlock(core);
        eCore_event_free(ev);
        receive();
    } else {
        ADD_FAILURE() << "the OPTIONS was not reported";
    }
    eCore_quit(core);
    delete core;
    close(peer);
    return got;
}

TEST(Tshark, DecodesEverythingWeBuildWithoutMalformedPackets)
{
    if (system("command -v tshark >/dev/null 2>&1 && command -v text2pcap >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "tshark is not installed";
    eCore_t* core = eCore_malloc();
    ASSERT_EQ(0, eCore_init(core));
    test_ua_t ua;
    ua.local_ip = "192.0.2.9";
    test_ua_install(core, &ua);
    core->eXtl_opened[0] = core->eXtl_opened[1] = 1;
    linedata_t ld{0, 0, 0, 0, 0};
    ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "pw", nullptr, nullptr, 0));

    std::vector<std::string> msgs;
    core_message_t* m = nullptr;
    const int rid = eCore_register_build_initial_register(core, "\"Alice\" <sip:alice@example.org>", "sip:example.org",
                                                          nullptr, 3600, &m, &ld, 0);
    ASSERT_GT(rid, 0);
    core_message_t* chal = nullptr;
    ASSERT_EQ(0, _eCore_build_response_default(core, &chal, nullptr, 401, m));
    osip_message_set_www_authenticate(chal->sip, "Digest realm=\"example.org\", nonce=\"abc\", qop=\"auth\"");
    ASSERT_EQ(0, _eCore_add_authentication_information(core, m, chal));
    msgs.push_back(wire(chal));
    core_message_t* resp = nullptr;
    ASSERT_EQ(0, _eCore_build_response_default(core, &resp, nullptr, 100, m));
    msgs.push_back(wire(resp));
    msgs.push_back(wire(m));
    for (const char* method : {"OPTIONS", "MESSAGE", "SUBSCRIBE", "INFO"}) {
        ASSERT_EQ(0, _eCore_generating_request_out_of_dialog(core, &m, method, "<sip:bob@example.org?subject=hi>",
                                                             nullptr, "<sip:alice@example.org>",
                                                             "<sip:proxy.example.org;lr>", &ld));
        core_message_t* cancel = nullptr;
        ASSERT_EQ(0, _eCore_generating_cancel(core, &cancel, m));
        ASSERT_EQ(0, _eCore_build_response_default(core, &resp, nullptr, 202, m));
        msgs.push_back(wire(cancel));
        msgs.push_back(wire(resp));
        msgs.push_back(wire(m));
    }
    // A call: INVITE, its dialog-establishing 200, and requests inside the dialog
    // (routes from Record-Route, a dialog-info NOTIFY body).
    core_message_t* inv = nullptr;
    ASSERT_EQ(0, eCore_call_build_initial_invite(core, &inv, "<sip:bob@example.org>", "<sip:alice@example.org>",
                                                 "<sip:proxy.example.org;lr>", "hello", &ld));
    osip_message_set_record_route(inv->sip, "<sip:proxy.example.org;lr>");
    core_message_t* ok = nullptr;
    ASSERT_EQ(0, _eCore_build_response_default(core, &ok, nullptr, 200, inv));
    ASSERT_EQ(0, _eCore_complete_answer_that_establish_a_dialog(core, ok, inv));
    core_dialog_t* dialog = nullptr;
    ASSERT_EQ(0, osip_dialog_init_as_uac(&dialog, ok->sip));
    for (const char* method : {"ACK", "INFO", "UPDATE", "NOTIFY", "BYE"}) {
        ASSERT_EQ(0, _eCore_build_request_within_dialog(core, &m, method, dialog, nullptr, &ld));
        if (strcmp(method, "NOTIFY") == 0) {
            eCore_dialog_t d;
            d.d_id = 7;
            d.d_dialog = dialog;
            char xml[1024];
            _eCore_insubscription_build_dialog_info(xml, sizeof xml, &d, "sip:alice@example.org");
            osip_message_set_header(m->sip, "Event", "dialog");
            osip_message_set_header(m->sip, "Subscription-State", "active;expires=600");
            osip_message_set_content_type(m->sip, "application/dialog-info+xml");
            osip_message_set_body(m->sip, xml, strlen(xml));
            d.d_dialog = nullptr;
        }
        msgs.push_back(wire(m));
    }
    osip_dialog_free(dialog);
    msgs.push_back(wire(inv));
    msgs.push_back(wire(ok));
    linedata_t tcp{0, 0, 0, 1, 0};
    ASSERT_GT(eCore_register_build_initial_register(core, "<sip:bob@example.org>", "sip:example.org", nullptr, 60, &m,
                                                    &tcp, 0), 0);
    msgs.push_back(wire(m));
    eCore_quit(core);
    delete core;
    const std::vector<std::string> sent = sent_over_udp();
    ASSERT_EQ(4u, sent.size());
    msgs.insert(msgs.end(), sent.begin(), sent.end());

    char dir[] = "/tmp/sipcore-tshark-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(dir));
    const std::string T = dir;
    {
        // text2pcap's hex dump form: one block per packet, offsets from 0.
        std::ofstream hex(T + "/msgs.txt");
        for (const auto& s : msgs) {
            for (size_t i = 0; i < s.size(); i += 16) {
                char off[32];
                snprintf(off, sizeof off, "%06zx ", i);
                hex << off;
                for (size_t k = i; k < s.size() && k < i + 16; ++k) {
                    char b[4];
                    snprintf(b, sizeof b, "%02x ", static_cast<unsigned char>(s[k]));
                    hex << b;
                }
                hex << "\n";
            }
            hex << "\n";
        }
    }
    ASSERT_EQ(0, system(("text2pcap -q -u 5060,5060 " + T + "/msgs.txt " + T + "/msgs.pcap >/dev/null 2>&1").c_str()));
    const std::string sip = run("tshark -r " + T + "/msgs.pcap -Y sip -T fields -E separator=\\| -e sip.Method "
                                "-e sip.CSeq.method -e sip.Status-Code -e sip.Call-ID -e sip.Via.branch 2>/dev/null");
    const std::string bad = run("tshark -r " + T + "/msgs.pcap -Y '_ws.malformed || _ws.expert.severity >= error' "
                                "-T fields -e frame.number -e _ws.expert.message 2>/dev/null");
    EXPECT_EQ(msgs.size(), size_t(std::count(sip.begin(), sip.end(), '\n'))) << sip;
    EXPECT_EQ("", bad);
    // Each decoded message has its start line, CSeq, Call-ID and branch where
    // the decoder expects them: a request's method matches its CSeq method.
    size_t at = 0;
    while (at < sip.size()) {
        const size_t eol = sip.find('\n', at);
        const std::string line = sip.substr(at, eol - at);
        at = eol == std::string::npos ? sip.size() : eol + 1;
        SCOPED_TRACE(line);
        std::vector<std::string> f;
        size_t p = 0;
        for (size_t q; (q = line.find('|', p)) != std::string::npos; p = q + 1)
            f.push_back(line.substr(p, q - p));
        f.push_back(line.substr(p));
        ASSERT_GE(f.size(), 5u);
        if (!f[0].empty())
            EXPECT_EQ(f[0], f[1]);
        else
            EXPECT_FALSE(f[2].empty());
        EXPECT_FALSE(f[3].empty());
        EXPECT_EQ(0u, f[4].rfind("z9hG4bK", 0));
    }
    system(("rm -rf '" + T + "'").c_str());
}

} // namespace
