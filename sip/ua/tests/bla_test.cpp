// Bridged shared line appearances: dialog-info documents read into
// appearances, and the whole exchange with a scripted shared-line server
// (its subscription to us, our NOTIFYs, our subscription back, seizing).
#include "feature_fixture.h"
#include "sipua_bla.h"

#include <cstring>

namespace
{
std::string dialogInfo(const std::string& dialogs, const std::string& state = "full")
{
    return "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"1\" "
           "state=\"" +
           state + "\" entity=\"sip:5000@127.0.0.2\">\r\n" + dialogs + "</dialog-info>\r\n";
}

// One dialog element; empty arguments leave their part out.
std::string dialog(const std::string& state, const std::string& params, const std::string& identity = "",
                   const std::string& callId = "c1", const std::string& localTag = "lt", const std::string& remoteTag = "rt")
{
    std::string d = "<dialog id=\"1\"";
    if (!callId.empty())
        d += " call-id=\"" + callId + "\"";
    if (!localTag.empty())
        d += " local-tag=\"" + localTag + "\"";
    if (!remoteTag.empty())
        d += " remote-tag=\"" + remoteTag + "\"";
    d += ">";
    if (!state.empty())
        d += "<state>" + state + "</state>";
    d += "<local><target uri=\"sip:5000@127.0.0.2\">" + params + "</target></local>";
    if (!identity.empty())
        d += "<remote><identity>" + identity + "</identity></remote>";
    return d + "</dialog>\r\n";
}

std::string param(const std::string& name, const std::string& pval, const std::string& pvalue)
{
    std::string p = "<param pname=\"" + name + "\"";
    if (!pval.empty() || pvalue.empty())
        p += " pval=\"" + pval + "\"";
    if (!pvalue.empty())
        p += " pvalue=\"" + pvalue + "\"";
    return p + "/>";
}

} // namespace

class BlaLine : public featureLineTest
{
protected:
    void configure(line_cfg& c) override
    {
        c.enable_share_line = 3;
        snprintf(c.bla_num, sizeof c.bla_num, "5000");
        c.bla_subscribe_expires = 300;
        c.bla_notify_with_expire = 1;
        c.strict_replaces_header = strict;
    }
    int strict = 1;
};

TEST_F(BlaLine, DocumentsSetTheStateAndPickupOfTheAppearanceTheyName)
{
    const std::string longCallId(120, 'c');  // with its tags over 127 characters
    struct row
    {
        const char* name;
        std::string body;
        int index;
        int state;
        const char* pickup;
        const char* remote;
    } rows[] = {
        {"held remote call", dialogInfo(dialog("confirmed", param("x-line-id", "2", "") + param("+sip.rendering", "no", ""),
                                               "sip:bob@x")),
         2, SIPUA_BLA_HELD, "c1;to-tag=rt;from-tag=lt", "sip:bob@x"},
        {"held without identity stays confirmed",
         dialogInfo(dialog("confirmed", param("x-line-id", "2", "") + param("+sip.rendering", "no", ""))), 2,
         SIPUA_BLA_CONFIRMED, "", ""},
        {"empty pval falls back to pvalue", dialogInfo(dialog("early", param("x-line-id", "", "4"))), 4,
         SIPUA_BLA_EARLY, "", ""},
        {"empty pvalue is no index", dialogInfo(dialog("trying", "<param pname=\"x-line-id\" pvalue=\"\"/>")), 0,
         SIPUA_BLA_TRYING, "", ""},
        {"only the first dialog counts",
         dialogInfo(dialog("proceeding", param("x-line-id", "1", "")) + dialog("confirmed", param("x-line-id", "3", ""))),
         1, SIPUA_BLA_PROCEEDING, "", ""},
        {"unknown word", dialogInfo(dialog("ringing", param("x-line-id", "1", ""))), 1, SIPUA_BLA_OTHER, "", ""},
        {"terminated is idle", dialogInfo(dialog("Terminated", param("x-line-id", "1", ""))), 1, SIPUA_BLA_IDLE, "",
         ""},
        {"a pickup dialog that does not fit is refused, not cut",
         dialogInfo(dialog("confirmed", param("x-line-id", "2", "") + param("+sip.rendering", "no", ""), "sip:bob@x",
                           longCallId)),
         2, SIPUA_BLA_CONFIRMED, "", ""},
        {"an identity that does not fit is refused, not cut",
         dialogInfo(dialog("confirmed", param("x-line-id", "2", "") + param("+sip.rendering", "no", ""),
                           "sip:" + std::string(130, 'b') + "@x")),
         2, SIPUA_BLA_CONFIRMED, "", ""},
        {"not a document: appearance 0 idle", "<<<", 0, SIPUA_BLA_IDLE, "", ""},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        locked([&] {
            theLine()->bla_list.clear();
            bla_appearance_t* a = sipua_draft_bla_xml_parser(theLine(), r.body.c_str(), 1);
            ASSERT_NE(nullptr, a);
            EXPECT_EQ(r.index, a->appearance_index);
            EXPECT_EQ(r.state, a->appearance_state);
            EXPECT_STREQ(r.pickup, a->pickup_dialog);
            EXPECT_STREQ(r.remote, a->pickup_remote);
        });
    }
}

TEST_F(BlaLine, PartialDocumentWithoutStateKeepsTheStoredStateAndLooseTagsGivePickupByCallId)
{
    locked([&] {
        bla_appearance_t* a = sipua_draft_bla_xml_parser(
            theLine(), dialogInfo(dialog("confirmed", param("x-line-id", "1", ""))).c_str(), 1);
        ASSERT_EQ(SIPUA_BLA_CONFIRMED, a->appearance_state);
        sipua_draft_bla_xml_parser(theLine(), dialogInfo(dialog("", param("x-line-id", "1", "")), "partial").c_str(),
                                   1);
        EXPECT_EQ(SIPUA_BLA_CONFIRMED, a->appearance_state);
        // Without strict Replaces the Call-ID alone is enough, tags or not.
        theLine()->cfg->strict_replaces_header = 0;
        sipua_draft_bla_xml_parser(theLine(),
                                   dialogInfo(dialog("confirmed", param("x-line-id", "1", "") +
                                                                      param("+sip.rendering", "no", ""),
                                                     "sip:bob@x", "c9", "", ""))
                                       .c_str(),
                                   1);
        EXPECT_EQ(SIPUA_BLA_HELD, a->appearance_state);
        EXPECT_STREQ("c9", a->pickup_dialog);
        char remote[16];
        EXPECT_STREQ("c9", sipua_draft_bla_get_info_for_pickup(agent(), core(), 0, 1, remote, sizeof remote));
        EXPECT_STREQ("sip:bob@x", remote);
        char tiny[4];
        EXPECT_EQ(nullptr, sipua_draft_bla_get_info_for_pickup(agent(), core(), 0, 1, tiny, sizeof tiny));
    });
}

TEST_F(BlaLine, AppearancesAreKeptByIndex)
{
    locked([&] {
        bla_list_t list;
        bla_appearance_t* three = sipua_draft_bla_get_appearance_state(&list, 3);
        bla_appearance_t* zero = sipua_draft_bla_get_appearance_state(&list, 0);
        EXPECT_EQ(zero, list[0].get());
        EXPECT_EQ(three, sipua_draft_bla_get_appearance_state(&list, 3));
        EXPECT_EQ(SIPUA_BLA_IDLE, three->appearance_state);
        EXPECT_EQ(0, sipua_draft_bla_set_appearance_status(&list, -5, SIPUA_BLA_STATUS_SEIZE));
        EXPECT_EQ(3u, list.size());
    });
}

// The shared-line server's side of the exchange, on the scripted peer.
class BlaServer : public BlaLine
{
protected:
    std::string subscribe(int cseq, const std::string& toTag = "", const std::string& callId = "sla-server")
    {
        const std::string port = std::to_string(peer.port());
        return "SUBSCRIBE sip:5000@127.0.0.3:" + std::to_string(cfg.sip_port) +
               " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2:" + port + ";branch=z9hG4bK-" + callId + std::to_string(cseq) +
               "\r\nMax-Forwards: 70\r\nFrom: <sip:5000@127.0.0.2>;tag=srv\r\nTo: <sip:5000@127.0.0.3>" +
               (toTag.empty() ? "" : ";tag=" + toTag) + "\r\nCall-ID: " + callId + "@test\r\nCSeq: " +
               std::to_string(cseq) + " SUBSCRIBE\r\nContact: <sip:sla@127.0.0.2:" + port +
               ">\r\nEvent: dialog;sla\r\nExpires: 300\r\nContent-Length: 0\r\n\r\n";
    }
    static std::string tagOf(const std::string& to)
    {
        const size_t at = to.find("tag=");
        return at == std::string::npos ? "" : to.substr(at + 4);
    }
};

TEST_F(BlaServer, ServerSubscriptionIsAnsweredNotifiedAndMirrored)
{
    peer.send("127.0.0.3", cfg.sip_port, subscribe(1));
    const sip_text_t ok = peer.receive("SIP/2.0");
    ASSERT_FALSE(ok.empty());
    EXPECT_EQ("SIP/2.0 200 OK", ok.start_line().substr(0, 14));
    EXPECT_NE(std::string::npos, ok.header("Contact").find("sip:5000@")) << ok.text;
    EXPECT_EQ("dialog;sla", ok.header("Event"));

    const sip_text_t first = peer.receive("NOTIFY");
    ASSERT_FALSE(first.empty());
    EXPECT_NE(std::string::npos, first.text.find("state=\"full\"")) << first.text;
    EXPECT_EQ(std::string::npos, first.text.find("<dialog ")) << first.text;
    EXPECT_EQ("dialog;sla", first.header("Event"));
    EXPECT_EQ("application/dialog-info+xml", first.header("Content-Type"));
    peer.answer(first, 200);

    // The subscription back goes to the Contact of the server's SUBSCRIBE.
    const sip_text_t back = peer.receive("SUBSCRIBE");
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(0u, back.start_line().find("SUBSCRIBE sip:sla@127.0.0.2:")) << back.start_line();
    EXPECT_EQ("dialog;sla", back.header("Event"));
    EXPECT_EQ("300", back.header("Expires"));
    EXPECT_NE(std::string::npos, back.header("Contact").find("sip:5000@")) << back.text;
    peer.answer(back, 200);
    ASSERT_TRUE(WAIT_UNTIL(subscriptions(SIPUA_SUB_DRAFT_BLA) == 1));

    peer.notify("active;expires=300", "application/dialog-info+xml",
                dialogInfo(dialog("confirmed", param("x-line-id", "2", "") + param("+sip.rendering", "no", ""),
                                  "sip:bob@127.0.0.2")));
    ASSERT_FALSE(peer.notify_answer().empty());
    ASSERT_TRUE(WAIT_UNTIL(reported(SIP_SUB_UPDATE_DRAFT_BLA_STATUS, 2).message != 0u))
        << eventRecorder::instance().describe();
    EXPECT_EQ(SIPUA_BLA_HELD, reportedInt(reported(SIP_SUB_UPDATE_DRAFT_BLA_STATUS, 2)));

    // A refresh of the server's subscription is answered and changes nothing:
    // the next NOTIFY the server sees is the seize below.
    peer.send("127.0.0.3", cfg.sip_port, subscribe(2, tagOf(ok.header("To"))));
    const sip_text_t refreshed = peer.receive("SIP/2.0");
    EXPECT_EQ(0u, refreshed.start_line().find("SIP/2.0 200")) << refreshed.text;

    locked([&] { sipua_draft_bla_seize_line_handler(agent(), core(), 0, 3, 0); });
    const sip_text_t seize = peer.receive("NOTIFY");
    ASSERT_FALSE(seize.empty());
    EXPECT_NE(std::string::npos, seize.text.find("<state>trying</state>")) << seize.text;
    EXPECT_NE(std::string::npos, seize.text.find("pname=\"x-line-id\" pvalue=\"3\"")) << seize.text;
    EXPECT_EQ(1, subscriptions(SIPUA_SUB_DRAFT_BLA));
    peer.answer(seize, 200);
    ASSERT_TRUE(WAIT_UNTIL(reported(SIP_SUB_DRAFT_BLA_SEIZE_LINE_RESULT, 3).message != 0u));
    EXPECT_EQ(1, reportedInt(reported(SIP_SUB_DRAFT_BLA_SEIZE_LINE_RESULT, 3)));

    locked([&] { sipua_draft_bla_seize_line_handler(agent(), core(), 0, 3, 1); });
    const sip_text_t unseize = peer.receive("NOTIFY");
    EXPECT_NE(std::string::npos, unseize.text.find("<state>terminated</state>")) << unseize.text;
    peer.answer(unseize, 403);
    ASSERT_TRUE(WAIT_UNTIL(reported(SIP_SUB_DRAFT_BLA_UNSEIZE_LINE_RESULT, 3).message != 0u));
    EXPECT_EQ(0, reportedInt(reported(SIP_SUB_DRAFT_BLA_UNSEIZE_LINE_RESULT, 3)));
    locked([&] {
        EXPECT_EQ(SIPUA_BLA_STATUS_NONE, sipua_draft_bla_get_appearance_state(&theLine()->bla_list, 3)->appearance_status);
    });
}

TEST_F(BlaServer, NewServerSubscriptionReplacesTheOldOneAndEmptiesTheAppearances)
{
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        peer.send("127.0.0.3", cfg.sip_port, subscribe(1, "", "sla-server" + std::to_string(round)));
        ASSERT_FALSE(peer.receive("SIP/2.0").empty());
        const sip_text_t first = peer.receive("NOTIFY");
        peer.answer(first, 200);
        const sip_text_t back = peer.receive("SUBSCRIBE");
        ASSERT_FALSE(back.empty());
        peer.answer(back, 200);
        ASSERT_TRUE(WAIT_UNTIL(subscriptions(SIPUA_SUB_DRAFT_BLA) == 1));
        if (round == 0) {
            peer.notify("active;expires=300", "application/dialog-info+xml",
                        dialogInfo(dialog("early", param("x-line-id", "4", ""))));
            ASSERT_FALSE(peer.notify_answer().empty());
            ASSERT_TRUE(WAIT_UNTIL(reported(SIP_SUB_UPDATE_DRAFT_BLA_STATUS, 4).message != 0u));
        }
    }
    // The first subscription back was freed with its appearances.
    locked([&] {
        for (const auto& a : theLine()->bla_list)
            EXPECT_NE(4, a->appearance_index);
    });
}
