// Cloud conference records and the service's XML: lookups, the bodies sent
// (values escaped), and the reading of answers, invitations and rosters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "cu_selvar_conf.h"
#include "test_table.h"

namespace
{
std::unique_ptr<selvar_conf_data_t> record(int conf, int invite, int origin, int focus, int mcu, int roster)
{
    auto r = std::make_unique<selvar_conf_data_t>();
    r->conf_id = conf;
    r->invite_cid = invite;
    r->origin_cid = origin;
    r->focus_cid = focus;
    r->mcu_cid = mcu;
    r->roster_sid = roster;
    return r;
}

TEST(SelvarRecords, LookupByAnyCallIdNewestFirst)
{
    selvar_conf_list_t list;
    selvar_conf_insert(list, record(100, 0, 5, 6, 7, 8));
    selvar_conf_insert(list, record(200, 11, 5, 12, 0, 13)); // newest, shares origin 5
    selvar_conf_insert(list, record(0, 0, 21, 22, 0, 0));    // no id yet (a create answer without one)
    struct Case
    {
        int key, pos, conf;
    };
    const Case cases[] = {
        {5, 1, 200}, {11, 1, 200}, {12, 1, 200}, {13, 1, 200}, {6, 2, 100}, {7, 2, 100}, {8, 2, 100},
        {21, -1, 0}, // the record without an id answers nothing
        {0, -1, 0},  // neither does 0, though several records hold 0 in their call ids
        {100, -1, 0}, // the conference id is no key
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        selvar_conf_data_t* found = nullptr;
        EXPECT_EQ(get_selvar_conference_data(list, c.key, &found), c.pos);
        EXPECT_EQ(found != nullptr ? found->conf_id : 0, c.conf);
    }
    sipua_selvar_conf_data_free_by_cid(list, 12);
    EXPECT_EQ(list.size(), 2u);
    selvar_conf_data_t* found = nullptr;
    EXPECT_EQ(get_selvar_conference_data(list, 5, &found), 1);
    EXPECT_EQ(found->conf_id, 100);
    sipua_selvar_conf_data_free_by_cid(list, 999);
    EXPECT_EQ(list.size(), 2u);
}

TEST(SelvarRecords, ConversationIdOfTheMcuCallOrAFreshOne)
{
    selvar_conf_list_t list;
    auto r = record(1, 0, 2, 3, 4, 5);
    r->conv_id = "abc";
    selvar_conf_insert(list, std::move(r));
    EXPECT_EQ(ca_selvar_alloc_conversation_id(list, 4, 77), "abc");
    EXPECT_EQ(ca_selvar_alloc_conversation_id(list, 3, 77), "806c0da5090743b8a295baf977") << "only the MCU call";
    EXPECT_EQ(sipua_selvar_get_convid_string(list, 0), "");
}

TEST(SelvarBodies, TextsWithEscapedValues)
{
    EXPECT_EQ(selvar_create_body("sip:factory@example.com", "sip:me@example.com", 42, 7),
              "<?xml version=\"1.0\"?><request Version=\"1\" to=\"sip:factory@example.com\" "
              "from=\"sip:me@example.com\" requestId=\"42\"><addConference><conference-info><conference-description>"
              "<conference-id>7</conference-id></conference-description><conference-view><entity-view "
              "entity=\"audio\"/><entity-view entity=\"chat\"/></conference-view></conference-info></addConference>"
              "</request>");
    EXPECT_EQ(selvar_delete_user_body("sip:f@x", "sip:me@x", 1, "sip:anonymous@anonymous.invalid"),
              "<?xml version=\"1.0\"?><request Version=\"1\" to=\"sip:f@x\" from=\"sip:me@x\" requestId=\"1\">"
              "<deleteUser><userKeys confEntity=\"sip:f@x\" userEntity=\"sip:anonymous@anonymous.invalid\"/>"
              "</deleteUser></request>");

    // A focus URI that a peer sent cannot break out of its attribute or element.
    const std::string hostile = "sip:f@x\"/><evil a=\"<&>";
    const std::string join = selvar_join_body(hostile, "sip:me@x", 3);
    EXPECT_EQ(join.find("<evil"), std::string::npos) << join;
    EXPECT_NE(join.find("sip:f@x&quot;/&gt;&lt;evil a=&quot;&lt;&amp;&gt;"), std::string::npos) << join;
    selvar_invitation_t inv;
    ASSERT_TRUE(selvar_parse_invitation(selvar_invite_body(hostile, "c<1>"), &inv));
    EXPECT_EQ(inv.focus_uri, hostile) << "the invitation we send reads back as it was";
    EXPECT_EQ(inv.conv_id, "c<1>");
    EXPECT_EQ(inv.available, "true");

    selvar_conf_data_t conf;
    conf.focus_uri = "sip:f@x";
    conf.av_mcu_uri = "sip:mcu@x";
    conf.conv_id = "A1 b/";
    const std::string add = selvar_add_user_body(conf, "sip:me@x", 9, "sip:+123@x;user=phone", "1-2");
    EXPECT_NE(add.find("refer-to-uri=\"sip:+123@x;user=phone?ms-conversation-id=A1%20b%2F\""), std::string::npos)
        << add;
    EXPECT_NE(add.find("<endpoint entity=\"{1-2}\" endpoint-uri=\"sip:+123@x;user=phone\""), std::string::npos);
    EXPECT_NE(add.find("<conversation-id>A1 b/</conversation-id>"), std::string::npos);
    EXPECT_NE(add.find("<addUser mcuUri=\"sip:mcu@x\">"), std::string::npos);
}

TEST(SelvarAnswers, CreateResponse)
{
    struct Case
    {
        const char* body;
        bool parsed, success;
        const char* focus;
        int conf;
    };
    const Case cases[] = {
        {"<response code=\"Success\"><addConference><conference-info entity=\"sip:focus@x\"><conference-description>"
         "<id>1234</id></conference-description></conference-info></addConference></response>",
         true, true, "sip:focus@x", 1234},
        {"<response code=\"success\"><addConference><conference-info entity=\"sip:focus@x\"/></addConference>"
         "</response>",
         true, true, "sip:focus@x", 0},
        {"<response code=\"success\"><addConference><conference-info><conference-description><id>99999999999</id>"
         "</conference-description></conference-info></addConference></response>",
         true, true, "", 0},
        {"<response code=\"failure\"/>", true, false, "", 0},
        {"<request/>", false, false, "", 0},
        {"<response", false, false, "", 0},
        {"", false, false, "", 0},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        selvar_create_result_t r;
        EXPECT_EQ(selvar_parse_create_response(c.body, &r), c.parsed);
        EXPECT_EQ(r.success, c.success);
        EXPECT_EQ(r.focus_uri, c.focus);
        EXPECT_EQ(r.conf_id, c.conf);
    }
}

TEST(SelvarAnswers, InvitationElementsInOrder)
{
    struct Case
    {
        const char* body;
        const char* focus;
        const char* available;
        const char* conv;
        const char* replaces;
    };
    const Case cases[] = {
        {"<Conferencing><focus-uri>sip:f@x</focus-uri><subject/><audio available=\"true\"/>"
         "<conversation-id>c1</conversation-id><replaces-conversation-id>c0</replaces-conversation-id></Conferencing>",
         "sip:f@x", "true", "c1", "c0"},
        {"<Conferencing><focus-uri>sip:f@x</focus-uri><audio available=\"false\"/><conversation-id>c1"
         "</conversation-id></Conferencing>",
         "sip:f@x", "false", "c1", ""},
        // Out of order: the conversation id before "audio" is not found.
        {"<Conferencing><focus-uri>sip:f@x</focus-uri><conversation-id>c1</conversation-id><audio "
         "available=\"true\"/></Conferencing>",
         "sip:f@x", "true", "", ""},
        {"<Conferencing><audio available=\"true\"/></Conferencing>", "", "", "", ""},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        selvar_invitation_t inv;
        ASSERT_TRUE(selvar_parse_invitation(c.body, &inv));
        EXPECT_EQ(inv.focus_uri, c.focus);
        EXPECT_EQ(inv.available, c.available);
        EXPECT_EQ(inv.conv_id, c.conv);
        EXPECT_EQ(inv.replaces_conv_id, c.replaces);
    }
    selvar_invitation_t inv;
    EXPECT_FALSE(selvar_parse_invitation("<other/>", &inv));
    EXPECT_FALSE(selvar_parse_invitation("not xml", &inv));
}

TEST(SelvarAnswers, WhatBecomesOfAnInvitation)
{
    const std::string good = "<Conferencing><focus-uri>sip:f@x</focus-uri><audio available=\"TRUE\"/>"
                             "<conversation-id>c1</conversation-id></Conferencing>";
    struct Case
    {
        const char* name;
        bool hasBody, fromServer, established;
        const char* fromUser;
        std::string body;
        selvar_invite_action_t action;
    };
    const Case cases[] = {
        {"no body", false, true, false, "bob", "", SELVAR_INVITE_ANSWER_488},
        {"not from the account's server", true, false, true, "bob", good, SELVAR_INVITE_ANSWER_403},
        {"unreadable", true, true, false, "bob", "<Conferencing", SELVAR_INVITE_ANSWER_488},
        {"audio not available", true, true, false, "bob",
         "<Conferencing><focus-uri>sip:f@x</focus-uri><audio available=\"no\"/><conversation-id>c1"
         "</conversation-id></Conferencing>",
         SELVAR_INVITE_ANSWER_488},
        {"no conversation: answered, not left hanging", true, true, false, "bob",
         "<Conferencing><focus-uri>sip:f@x</focus-uri><audio available=\"true\"/><conversation-id/>"
         "</Conferencing>",
         SELVAR_INVITE_ANSWER_488},
        {"no focus", true, true, false, "bob",
         "<Conferencing><focus-uri/><audio available=\"true\"/><conversation-id>c1</conversation-id>"
         "</Conferencing>",
         SELVAR_INVITE_ANSWER_488},
        {"an established call is escalated", true, true, true, "bob", good, SELVAR_INVITE_ESCALATE},
        {"own account", true, true, false, "ME", good, SELVAR_INVITE_OWN_ACCOUNT},
        {"someone else", true, true, false, "bob", good, SELVAR_INVITE_NEW},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        selvar_invite_context_t ctx{c.hasBody, c.fromServer, c.established, c.fromUser, "Example.com", "me",
                                    "example.com"};
        selvar_invitation_t inv;
        EXPECT_EQ(selvar_invitation_action(ctx, c.body, &inv), c.action);
    }
    selvar_invitation_t inv{"sip:f@x", "true", "c1", "c0"};
    auto r = selvar_conf_from_invitation(inv, 40001, 12, 99);
    EXPECT_EQ(r->conv_id, "c0") << "the replaced conversation goes on";
    EXPECT_EQ(r->invite_cid, 40001);
    EXPECT_EQ(r->origin_cid, 12);
    inv.replaces_conv_id.clear();
    EXPECT_EQ(selvar_conf_from_invitation(inv, 40001, 0, 99)->conv_id, "c1");
}

TEST(SelvarAnswers, RosterUsersAndTheLastAudioVideoMcu)
{
    const std::string longName(200, 'n');
    const std::string body =
        "<conference-info><conference-description><conf-uris>"
        "<entry><uri>sip:mcu1@x</uri><purpose>audio-video</purpose></entry>"
        "<entry><uri>sip:chat@x</uri><purpose>chat</purpose></entry>"
        "<entry><uri>sip:mcu2@x</uri><purpose>Audio-Video</purpose></entry>"
        "</conf-uris></conference-description><users>"
        "<user entity=\"SIP:Me@X\"><endpoint entity=\"{e1}\"><display-text>Me</display-text><media id=\"1\"/>"
        "</endpoint><endpoint entity=\"{e9}\"/></user>"
        "<user entity=\"sip:bob@x\"><endpoint entity=\"{e2}\"><display-text>" +
        longName + "</display-text></endpoint></user>"
                   "</users></conference-info>";
    selvar_roster_t roster;
    ASSERT_TRUE(selvar_parse_roster(body, "sip:me@x", &roster));
    EXPECT_EQ(roster.av_mcu_uri, "sip:mcu2@x");
    ASSERT_EQ(roster.users.size(), 2u);
    const sip_selvar_conf_user_t& me = roster.users[0];
    EXPECT_EQ(me.kind, 1);
    EXPECT_EQ(me.status, 0);
    EXPECT_STREQ(me.user_entity, "SIP:Me@X");
    EXPECT_STREQ(me.endpoint_entity, "{e1}") << "the first endpoint";
    EXPECT_STREQ(me.display, "Me");
    EXPECT_STREQ(me.media_id, "1");
    const sip_selvar_conf_user_t& bob = roster.users[1];
    EXPECT_EQ(bob.kind, 2);
    EXPECT_EQ(strlen(bob.display), sizeof(bob.display) - 1) << "a display text is cut to its field";
    EXPECT_STREQ(bob.media_id, "");
    EXPECT_EQ(offsetof(sip_selvar_conf_user_t, display), 8u);
    EXPECT_EQ(offsetof(sip_selvar_conf_user_t, user_entity), 136u);
    EXPECT_EQ(offsetof(sip_selvar_conf_user_t, endpoint_entity), 648u);
    EXPECT_EQ(offsetof(sip_selvar_conf_user_t, media_id), 1160u);

    EXPECT_TRUE(selvar_parse_roster("<conference-info/>", "", &roster));
    EXPECT_TRUE(roster.av_mcu_uri.empty());
    EXPECT_TRUE(roster.users.empty());
    EXPECT_FALSE(selvar_parse_roster("<conference-info>", "", &roster));
}
} // namespace
