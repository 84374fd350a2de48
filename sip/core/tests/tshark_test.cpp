// What the core builds and puts on the wire, decoded by an independent SIP
// decoder (tshark): every message must be recognised and none malformed.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_notify.h"
#include "eCore_reg.h"
#include "test_ua.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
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
