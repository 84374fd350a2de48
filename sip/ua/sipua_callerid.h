#pragma once
// Who is on the other side of a call: the identity picked from a message's
// From, P-Asserted-Identity, Remote-Party-ID, P-Preferred-Identity or
// Privacy headers by the line's caller-id settings, and the call identify
// record of an incoming call (diverting party, To, emergency, auto-answer,
// ring tone, caller picture, shared-line appearance, door-line data).
// Everything here runs on the user-agent thread.
//
// Every text of the identify record comes from the caller's headers. The
// auto-answer members (answer_after, force_auto_answer, auto_answer_dev,
// p_auto_answer) and the URLs (alert_url, pict_info, doorline_uri) are
// requests of the caller, not decisions: the layer that receives the
// incoming-call event must check them against the user's own settings (is
// auto-answer allowed on this line, from this peer; may a ring tone or a
// picture be fetched from this host) before it acts. The bits
// SIPUA_CALLINFO_CALLER_AUTO_ANSWER and SIPUA_CALLINFO_CALLER_URL of
// `line_flags` say that the caller asked for one of them.
#include <stddef.h>
#include <stdint.h>

#include <osipparser2/osip_message.h>

#include "sip_cfg.h"

struct sipua_line_t;

typedef struct sipua_user_info_t
{
    char display_name[128];
    char user_name[128];
    char server_name[128];
} sipua_user_info_t;
static_assert(sizeof(sipua_user_info_t) == 384, "identity block layout");

// `line_flags` bits.
#define SIPUA_CALLINFO_PRIVATE_LINE 0x10       // the call comes to a private line
#define SIPUA_CALLINFO_CALLER_AUTO_ANSWER 0x20 // the caller's headers ask for auto-answer
#define SIPUA_CALLINFO_CALLER_URL 0x40         // alert_url, pict_info or doorline_uri set from the caller

typedef struct sip_call_identify_info
{
    uint8_t is_emergency;
    uint8_t force_auto_answer;
    uint8_t auto_answer_dev;  // 1 active, 2 speaker, 3 headset, 4 handset
    uint8_t p_auto_answer;    // 1 normal, 2 urgent, 3 imperious, 4 silent
    uint8_t force_no_forward;
    int8_t enable_mic;      // -1 not given
    int8_t enable_speaker;  // -1 not given
    uint8_t incoming_is_video;
    uint8_t retarget_reason;  // 0 to 6
    uint8_t line_flags;
    uint8_t appearance_index;
    int32_t answer_after;  // seconds, -1 none
    char display_name[128];
    char user_name[128];
    char server_name[128];
    char div_diaplay[128];
    char div_user[128];
    char div_server[128];
    char to_diaplay[128];
    char to_user[128];
    char to_server[128];
    char on_behalf_display[128];
    char on_behalf_user[128];
    char on_behalf_server[128];
    char alert_local[128];
    char alert_web[128];
    char alert_url[512];
    char pict_info[512];
    char from_user_name[128];
    char diversion_line[128];
    char doorline_uri[512];
    char doorline_dtmf[128];
} sip_call_identify_info;
static_assert(sizeof(sip_call_identify_info) == 3728, "call identify record layout");

// A caller-id parser: 0 when it filled `out`.
typedef int (*sipua_cid_parser_fn)(osip_message_t* message, sipua_user_info_t* out);

// Fills `out` from a From-form header (name-addr with parameters). -2 for a
// null header. `privacy_clears` 1 empties what a privacy parameter hides, 0
// writes "Anonymous"/"anonymous" in its place.
int sipua_get_user_info(const osip_from_t* header, sipua_user_info_t* out, int privacy_clears);

// The first non-empty value of `name` without "tel:", else the first one
// with it; null when there is none. Borrowed from the message.
const char* sipua_get_identity_str(osip_message_t* message, const char* name);

int sipua_caller_id_FROM_parse(osip_message_t* message, sipua_user_info_t* out);
int sipua_caller_id_To_parse(osip_message_t* message, sipua_user_info_t* out);
int sipua_caller_id_PAI_parse(osip_message_t* message, sipua_user_info_t* out);
int sipua_caller_id_PPI_parse(osip_message_t* message, sipua_user_info_t* out);
int sipua_caller_id_RPID_parse(osip_message_t* message, sipua_user_info_t* out);
int sipua_caller_id_privacy_parse(osip_message_t* message, sipua_user_info_t* out);

// The phone's caller-id preference table (cid_parsers) is the phone record's
// `cid_source_order`.
// Fills `count` slots of `table` from a comma-separated list of header
// names ("P-Preferred-Identity, P-Asserted-Identity, From"); an empty or
// unknown name leaves its slot empty, slots past the list are not changed.
void sipua_set_cid_parser_preference(sip_cid_parser_fn* table, int count, const char* text);

// The identity by the phone's preference list. `position` (may be null)
// gives the last slot to try (4 without one) and receives the slot used.
int sipua_message_get_remote_info(osip_message_t* message, sipua_user_info_t* out, int unused,
                                  int* position);
// The caller of an incoming request by the line's caller-id source: 0 From,
// 1 privacy or anonymous From, 2 P-Preferred-Identity, 3
// P-Asserted-Identity, 4 Remote-Party-ID, 5 anonymous; with source 6 the
// result of sipua_message_get_remote_info.
int sipua_message_get_caller_id(osip_message_t* request, sipua_user_info_t* out,
                                const sipua_line_t* line, int* position);
// The callee from a response or an UPDATE. 0 or -1.
int sipua_message_get_callee_id(osip_message_t* message, sipua_user_info_t* out,
                                const sipua_line_t* line, int* position);
// The To party, when the phone shows it during calls. 0.
int sipua_message_get_to_id(osip_message_t* message, sipua_user_info_t* out);
// Fills the call identify record of an incoming call.
void sipua_get_call_info(osip_message_t* request, int is_video, sip_call_identify_info* out,
                         const sipua_line_t* line, int* position);
// The asserted identity as URI text (free()), null without one.
char* sipua_get_entity(osip_message_t* message);

