#pragma once
// Cloud conference service: the conference records of a line, the
// conference-control XML bodies sent to the service and the reading of its
// answers, invitations and rosters. The SIP requests that carry them are the
// call handlers' business; everything here runs on the user agent's thread.
#include <cstdint>
#include <list>
#include <memory>
#include <string>
#include <vector>

struct selvar_conf_data_t
{
    int conf_id = 0;
    int invite_cid = 0;
    int origin_cid = 0;
    int focus_cid = 0;
    int mcu_cid = 0;
    int roster_sid = 0;
    std::string focus_uri;
    std::string av_mcu_uri;
    std::string conv_id;
    std::string self_entity;
    std::string origin_callee;
    std::string user_uri; // the create command's user, kept with the record
    int from_call = 0;
};

// The cloud conference list of a line; new records go to the head.
using selvar_conf_list_t = std::list<std::unique_ptr<selvar_conf_data_t>>;

// The position of the first record whose roster_sid, mcu_cid, focus_cid,
// origin_cid or invite_cid equals `key`, and the record; -1 and null when
// none does. A key of 0 finds nothing, and a record whose conf_id is 0 is
// never found.
int get_selvar_conference_data(const selvar_conf_list_t& list, int key, selvar_conf_data_t** record);
void sipua_selvar_conference_data_free(selvar_conf_data_t* record);
// Removes and frees the record found by the call id.
void sipua_selvar_conf_data_free_by_cid(selvar_conf_list_t& list, int cid);
void selvar_conf_insert(selvar_conf_list_t& list, std::unique_ptr<selvar_conf_data_t> record);
// The conv_id of the first record whose mcu_cid is `cid`; empty when none.
std::string sipua_selvar_get_convid_string(const selvar_conf_list_t& list, int cid);
// That conv_id, else a fresh one from `random`.
std::string ca_selvar_alloc_conversation_id(const selvar_conf_list_t& list, int cid, unsigned random);

// ---- bodies (every value is XML-escaped)
std::string selvar_create_body(const std::string& factory, const std::string& from, int request_id, int conf_id);
std::string selvar_join_body(const std::string& focus, const std::string& from, int request_id);
std::string selvar_add_user_body(const selvar_conf_data_t& conf, const std::string& from, int request_id,
                                 const std::string& to, const std::string& instance_uuid);
std::string selvar_delete_user_body(const std::string& focus, const std::string& from, int request_id,
                                    const std::string& user_entity);
std::string selvar_invite_body(const std::string& focus, const std::string& conv_id);
// ASCII letters and digits stay; every other byte becomes %XX (upper case).
std::string selvar_uri_escape(const std::string& text);

// ---- what the service sends
struct selvar_create_result_t
{
    bool success = false;
    std::string focus_uri;
    int conf_id = 0;
};
// The answer to a create request; false when the body is not a "response".
bool selvar_parse_create_response(const std::string& body, selvar_create_result_t* out);

struct selvar_invitation_t
{
    std::string focus_uri;
    std::string available;
    std::string conv_id;
    std::string replaces_conv_id;
};
// An "application/conference-invite+xml" body; false when it cannot be read.
bool selvar_parse_invitation(const std::string& body, selvar_invitation_t* out);

// What becomes of an INVITE that carries a conference invitation.
enum selvar_invite_action_t
{
    SELVAR_INVITE_ANSWER_488,   // no body, unreadable, audio not available, no focus or conversation
    SELVAR_INVITE_ANSWER_403,   // not sent by the account's server
    SELVAR_INVITE_ESCALATE,     // an established call moves into the conference: accept at once
    SELVAR_INVITE_OWN_ACCOUNT,  // sent from the device's own account
    SELVAR_INVITE_NEW,          // a new invitation for the user to answer
};

struct selvar_invite_context_t
{
    bool has_body;
    bool from_server;       // the request reached us from the line's current server
    bool established_call;  // a call without a cloud role is established
    std::string from_user, from_host;
    std::string line_user, line_server;
};

selvar_invite_action_t selvar_invitation_action(const selvar_invite_context_t& ctx, const std::string& body,
                                                selvar_invitation_t* out);
// The record of an accepted invitation; its conversation is the one it replaces, when named.
std::unique_ptr<selvar_conf_data_t> selvar_conf_from_invitation(const selvar_invitation_t& inv, int invite_cid,
                                                                int origin_cid, int conf_id);

// One roster user as the core reads it (1288 bytes).
struct sip_selvar_conf_user_t
{
    int32_t kind;   // 1 the device's own user, 2 any other
    int32_t status; // 0
    char display[128];
    char user_entity[512];
    char endpoint_entity[512];
    char media_id[128];
};
static_assert(sizeof(sip_selvar_conf_user_t) == 1288);

struct selvar_roster_t
{
    std::string av_mcu_uri; // the last "audio-video" entry; empty when none
    std::vector<sip_selvar_conf_user_t> users;
};
// A roster NOTIFY's "conference-info" body; false when it cannot be read.
bool selvar_parse_roster(const std::string& body, const std::string& self_entity, selvar_roster_t* out);
