// REGISTER with digest authentication against a real kamailio registrar.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "kamailio_peer.h"
#include "test_ua.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>

namespace {

class KamailioRegister : public ::testing::TestWithParam<std::tuple<bool, int>>
{
protected:
    void SetUp() override
    {
        peer.set_qop(std::get<0>(GetParam()));
        transport = std::get<1>(GetParam());
        std::string why;
        ASSERT_TRUE(peer.start(why)) << why;
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        ua.servers = {test_dest(kamailioPeer::kHost, peer.port(), transport)};
        test_ua_install(core, &ua);
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_UDP, nullptr, 0, AF_INET, 0));
        ASSERT_EQ(0, eCore_listen_addr(core, IPPROTO_TCP, nullptr, 0, AF_INET, 0));
        ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "alicepw", nullptr, nullptr, 0));
    }
    void TearDown() override
    {
        if (core) {
            eCore_quit(core);
            delete core;
        }
        peer.stop();
    }

    // The next event, failing at the caller's line after a 5 s deadline.
    eCore_event_t* next_event()
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < deadline)
            if (eCore_event_t* ev = eCore_event_wait(core, 0, 100))
                return ev;
        return nullptr;
    }

    int register_once(int expires, int rid)
    {
        core_message_t* msg = nullptr;
        const std::string registrar = "sip:" + std::string(kamailioPeer::kHost) + ":" + std::to_string(peer.port());
        const std::string aor = "<sip:alice@" + std::string(kamailioPeer::kHost) + ">";
        linedata_t ld;
        ld.lid = 0;
        ld.transport = transport;
        eCore_lock(core);
        if (rid == 0)
            rid = eCore_register_build_initial_register(core, aor.c_str(), registrar.c_str(), nullptr, expires, &msg,
                                                        &ld, 0);
        else
            EXPECT_EQ(0, eCore_register_build_register(core, rid, expires, &msg));
        EXPECT_GT(rid, 0);
        EXPECT_EQ(0, eCore_register_send_register(core, rid, msg));
        eCore_unlock(core);
        return rid;
    }

    kamailioPeer peer;
    eCore_t* core = nullptr;
    test_ua_t ua;
    int transport = 0;
};

TEST_P(KamailioRegister, RegistersWithDigestAndUnregisters)
{
    const int rid = register_once(300, 0);

    eCore_event_t* ev = next_event();
    ASSERT_NE(nullptr, ev);
    EXPECT_EQ(ECORE_REGISTRATION_FAILURE, ev->type);
    ASSERT_NE(nullptr, ev->response);
    EXPECT_EQ(401, ev->response->sip->status_code);
    EXPECT_EQ(rid, ev->rid);
    eCore_event_free(ev);

    // Answer the challenge: the same registration, CSeq one higher, credentials added.
    eCore_lock(core);
    ASSERT_EQ(0, eCore_register_send_register(core, rid, nullptr));
    eCore_unlock(core);
    ev = next_event();
    ASSERT_NE(nullptr, ev);
    ASSERT_EQ(ECORE_REGISTRATION_SUCCESS, ev->type) << (ev->response ? ev->response->sip->status_code : 0);
    EXPECT_EQ(200, ev->response->sip->status_code);
    EXPECT_STREQ("2", ev->request->sip->cseq->number);
    EXPECT_EQ(transport, eCore_transport_id(ev->request));
    EXPECT_EQ(1, osip_list_size(&ev->request->sip->authorizations));
    osip_contact_t* contact = nullptr;
    ASSERT_GE(osip_message_get_contact(ev->response->sip, 0, &contact), 0);
    EXPECT_STREQ("alice", contact->url->username);
    eCore_event_free(ev);

    // Unregister: the stored nonce answers without a new challenge, or a new one is answered.
    register_once(0, rid);
    ev = next_event();
    ASSERT_NE(nullptr, ev);
    if (ev->type == ECORE_REGISTRATION_FAILURE && ev->response && ev->response->sip->status_code == 401) {
        eCore_event_free(ev);
        eCore_lock(core);
        ASSERT_EQ(0, eCore_register_send_register(core, rid, nullptr));
        eCore_unlock(core);
        ev = next_event();
        ASSERT_NE(nullptr, ev);
    }
    EXPECT_EQ(ECORE_REGISTRATION_SUCCESS, ev->type);
    osip_header_t* expires = nullptr;
    osip_message_get_expires(ev->request->sip, 0, &expires);
    ASSERT_NE(nullptr, expires);
    EXPECT_STREQ("0", expires->hvalue);
    eCore_event_free(ev);
}

TEST_P(KamailioRegister, WrongPasswordIsRefusedAgain)
{
    eCore_clear_authentication_info(core);
    ASSERT_EQ(0, eCore_add_authentication_info(core, "alice", "alice", "wrong", nullptr, nullptr, 0));
    const int rid = register_once(300, 0);
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        eCore_event_t* ev = next_event();
        ASSERT_NE(nullptr, ev);
        EXPECT_EQ(ECORE_REGISTRATION_FAILURE, ev->type);
        ASSERT_NE(nullptr, ev->response);
        EXPECT_EQ(401, ev->response->sip->status_code);
        eCore_event_free(ev);
        if (round == 0) {
            eCore_lock(core);
            ASSERT_EQ(0, eCore_register_send_register(core, rid, nullptr));
            eCore_unlock(core);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Peer, KamailioRegister, ::testing::Combine(::testing::Bool(), ::testing::Values(0, 1)),
                         [](const auto& info) {
                             return std::string(std::get<0>(info.param) ? "qop_auth_" : "no_qop_") +
                                    eCore_transport_id2str(std::get<1>(info.param));
                         });

} // namespace
