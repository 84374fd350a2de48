#pragma once
// Bridged shared line appearances over the "dialog;sla" event (lines of
// shared-line type 3): the server subscribes to this phone, which reports its
// own appearances in NOTIFYs and subscribes back to learn everybody else's.
// Everything runs on the user-agent thread under the lock of the line's core.
#include "eCore_event.h"
#include "eCore_sub.h"
#include "sipua.h"

#include <cstddef>
#include <memory>
#include <vector>

using bla_list_t = std::vector<std::unique_ptr<bla_appearance_t>>;

// Appearance states reported upward.
enum sipua_bla_state
{
    SIPUA_BLA_OTHER = 200,
    SIPUA_BLA_IDLE = 201,
    SIPUA_BLA_TRYING = 202,
    SIPUA_BLA_EARLY = 203,
    SIPUA_BLA_PROCEEDING = 204,
    SIPUA_BLA_CONFIRMED = 205,
    SIPUA_BLA_HELD = 206,
};

// What this phone does on an appearance.
enum sipua_bla_status
{
    SIPUA_BLA_STATUS_NONE = 0,
    SIPUA_BLA_STATUS_SEIZE = 1,
    SIPUA_BLA_STATUS_UNSEIZE = 2,
    SIPUA_BLA_STATUS_RINGBACK = 3,
    SIPUA_BLA_STATUS_ACTIVE = 4,
    SIPUA_BLA_STATUS_HELD = 5,
    SIPUA_BLA_STATUS_RELEASED = 6,
};

bool sipua_draft_bla_is_enable(const sipua_line_t* line);
// The state of a <state> text (null or empty: idle).
int sipua_draft_bla_status_to_enum(const char* text);
// The record of `index`, created (status 0, state idle) when there is none;
// null only when memory runs out.
bla_appearance_t* sipua_draft_bla_get_appearance_state(bla_list_t* list, int index);
int sipua_draft_bla_set_appearance_status(bla_list_t* list, int index, int status);
void sipua_draft_bla_ui_status_update(sipua_t* ua, eCore_t* core, int lid, int index, int state);
// The pickup dialog of a held remote call on the appearance, with its remote
// identity written into `buf`; null when there is none or `buf` is too small.
const char* sipua_draft_bla_get_info_for_pickup(sipua_t* ua, eCore_t* core, int lid, int index, char* buf,
                                                size_t size);
// Reads a dialog-info document into the record of the appearance it names
// (stored only with `update`); the record, or null.
bla_appearance_t* sipua_draft_bla_xml_parser(sipua_line_t* line, const char* body, int update);
// One NOTIFY for the appearance in the incoming subscription's dialog `did`.
int sipua_bla_draft_send_notify(sipua_t* ua, eCore_t* core, int index, int did, int call_did, sipua_line_t* line,
                                int ss, int reason);
// `did` > 0: that dialog only; else every "dialog;sla" watcher of the line.
int sipua_draft_bla_dialog_send_notify(sipua_t* ua, eCore_t* core, int index, int did, int call_did,
                                       sipua_line_t* line, int ss, int reason);
int sipua_draft_bla_seize_line_handler(sipua_t* ua, eCore_t* core, int lid, int index, int unseize);
void sipua_a2s_msg_draft_bla_seize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
void sipua_a2s_msg_draft_bla_unseize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request);
void sipua_draft_bla_new_in_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_draft_bla_notify_answered_handler(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_draft_bla_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_draft_bla_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_draft_bla_action_before_js_release(eCore_t* core, eCore_subscribe_t* sub);
