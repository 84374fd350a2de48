// Call and dialog records: numbering, lookups and the finders of the last
// transaction, on an instance that has no network.
#include "eCore_call.h"
#include "ecore_internal.h"

#include <gtest/gtest.h>

#include <string>

namespace {

class CallRecords : public ::testing::Test
{
protected:
    void SetUp() override
    {
        core = eCore_malloc();
        ASSERT_EQ(0, eCore_init(core));
        eCore_set_clock(core, [](void* ctx) { return *static_cast<int64_t*>(ctx); }, &now);
    }
    void TearDown() override
    {
        eCore_quit(core);
        delete core;
    }

    core_message_t* invite(const std::string& branch)
    {
        const std::string text = "INVITE sip:bob@192.0.2.1 SIP/2.0\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=" + branch +
                                 "\r\nTo: <sip:bob@192.0.2.1>;tag=b\r\nFrom: <sip:al@192.0.2.9>;tag=a\r\n"
                                 "Call-ID: k1\r\nCSeq: 1 INVITE\r\nContact: <sip:al@192.0.2.9>\r\n"
                                 "Content-Length: 0\r\n\r\n";
        core_message_t* m = nullptr;
        EXPECT_EQ(0, core_message_parse(&m, text.data(), text.size()));
        return m;
    }

    core_transaction_t* transaction(core_fsm_type_t kind, const std::string& branch)
    {
        core_transaction_t* tr = nullptr;
        EXPECT_EQ(0, _eCore_transaction_init(core, &tr, kind, core->j_core, invite(branch)));
        return tr;
    }

    // A call with one dialog made from a 200 answer.
    eCore_call_t* add_call(eCore_dialog_t** dialog)
    {
        eCore_call_t* call = nullptr;
        EXPECT_EQ(0, _eCore_call_init(&call));
        call->next = eCore_calls(core);
        eCore_calls(core) = call;
        const std::string ok = "SIP/2.0 200 OK\r\nVia: SIP/2.0/UDP 192.0.2.9;branch=z9hG4bKx\r\n"
                               "To: <sip:bob@192.0.2.1>;tag=b\r\nFrom: <sip:al@192.0.2.9>;tag=a\r\nCall-ID: k1\r\n"
                               "CSeq: 1 INVITE\r\nContact: <sip:bob@192.0.2.1>\r\nContent-Length: 0\r\n\r\n";
        core_message_t* m = nullptr;
        EXPECT_EQ(0, core_message_parse(&m, ok.data(), ok.size()));
        EXPECT_EQ(0, _eCore_dialog_init_as_uac(core, dialog, m, 1));
        core_message_free(m);
        call->c_dialogs = *dialog;
        _eCore_update(core);
        return call;
    }

    eCore_t* core = nullptr;
    int64_t now = 1000;
};

TEST_F(CallRecords, NumberingUsesTheUserAgentsIdsAndWrapsTheCounter)
{
    core->cb_alloc_cid = [](void*) { return 40001; };
    _eCore_set_id_counter(0x7FFFFFEF + 1);
    eCore_dialog_t* d = nullptr;
    eCore_call_t* call = add_call(&d);
    EXPECT_EQ(40001, call->c_id);
    EXPECT_EQ(65536, d->d_id);

    // A dialog without dialog state has no id and is not found by one.
    eCore_call_t* found = nullptr;
    eCore_dialog_t* fd = nullptr;
    EXPECT_EQ(0, _eCore_call_dialog_find(core, 65536, &found, &fd));
    EXPECT_EQ(d, fd);
    osip_dialog_free(d->d_dialog);
    d->d_dialog = nullptr;
    _eCore_update(core);
    EXPECT_EQ(-1, d->d_id);
    EXPECT_EQ(-6, _eCore_call_dialog_find(core, 65536, &found, &fd));
    EXPECT_EQ(-2, _eCore_call_dialog_find(core, 0, &found, &fd));

    // A given call id is kept; set_reference takes a dialog id or a call id.
    int marker = 0;
    EXPECT_EQ(0, eCore_call_set_reference(core, 40001, &marker));
    EXPECT_EQ(&marker, eCore_call_get_reference(core, 40001));
    EXPECT_EQ(-6, eCore_call_set_reference(core, 777, &marker));
}

TEST_F(CallRecords, FindersPreferTheLaterInviteAndTheOutgoingOneOnATie)
{
    eCore_dialog_t* d = nullptr;
    eCore_call_t* call = add_call(&d);
    core_transaction_t* inc = transaction(IST, "z9hG4bKin");
    core_transaction_t* out = transaction(ICT, "z9hG4bKout");
    call->c_inc_tr = inc;
    call->c_out_tr = out;
    EXPECT_EQ(out, _eCore_find_last_invite(call, d)); // same creation time
    int incoming = -1;
    EXPECT_EQ(out, _eCore_find_last_invite_with_dir(call, d, &incoming));
    EXPECT_EQ(0, incoming);

    now += 10;
    core_transaction_t* reinvite = transaction(IST, "z9hG4bKre");
    osip_list_add(&d->d_inc_trs, reinvite, 0);
    EXPECT_EQ(reinvite, _eCore_find_last_invite_with_dir(call, d, &incoming));
    EXPECT_EQ(1, incoming);
    EXPECT_EQ(reinvite, _eCore_find_last_inc_transaction(call, d, "invite")); // method case-blind
    EXPECT_EQ(nullptr, _eCore_find_last_out_transaction(call, d, "INVITE"));
    EXPECT_EQ(out, _eCore_find_previous_invite(call, d, reinvite));
    EXPECT_STREQ("UDP", _eCore_find_transport(call, d));

    eCore_call_t* c = nullptr;
    eCore_dialog_t* fd = nullptr;
    core_transaction_t* ft = nullptr;
    EXPECT_EQ(0, _eCore_call_transaction_find(core, reinvite->transactionid, &c, &fd, &ft));
    EXPECT_EQ(reinvite, ft);
    EXPECT_EQ(d, fd);
    EXPECT_EQ(-6, _eCore_call_transaction_find(core, 99999, &c, &fd, &ft));
    EXPECT_EQ(nullptr, ft);

    EXPECT_EQ(0, _eCore_remove_transaction_from_call(reinvite, call));
    EXPECT_EQ(-6, _eCore_remove_transaction_from_call(reinvite, call));
    core_transaction_free(reinvite);
}

} // namespace
