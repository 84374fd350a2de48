#pragma once
// Outgoing subscriptions: the subscriber side of SIP event subscriptions
// (RFC 6665) and the SDP picking shared with the call layer.
#include "eCore_call.h"

#include <osipparser2/sdp_message.h>

#include <string>

struct eCore_subscribe_t
{
    int s_id = 0;
    int s_ss_status = 0; // 1 pending, 2 active, 3 terminated
    int s_ss_reason = 0;
    int s_reg_period = 3600;
    int s_refresh_spread = 0;
    eCore_dialog_t* s_dialogs = nullptr; // newest first
    linedata_t linedata;
    int refresh_before_expire = 0;
    int userdata = 0;
    core_list_t dsskey_list{};
    core_list_t blf_status_cache_list{};
    osip_uri_t* to_uri = nullptr; // owned
    void (*callback)(eCore_t*, eCore_subscribe_t*) = nullptr;
    int msgtype = 0;
    int appearance_index = 0;
    int acd_last_status = 0;
    int deactive_by_ua = 0;
    long remove_dead_time = 0;
    int s_retry = 0;
    core_transaction_t* s_inc_tr = nullptr;
    core_transaction_t* s_out_tr = nullptr;
    eCore_subscribe_t* next = nullptr;
    eCore_subscribe_t* parent = nullptr;
    eCore_t* owner = nullptr; // the instance whose list holds it (null: none)
    // The address it is filed under in its owner's address file, from the
    // To URI it was linked with (empty: none).
    std::string filed_address;
};

inline eCore_subscribe_t*& eCore_subscribes(eCore_t* core)
{
    return reinterpret_cast<eCore_subscribe_t*&>(core->j_subscribes);
}

// The call layer's choice among several SDP bodies.
struct sdp_select_t
{
    int srtp_mode = 0; // 0 plain RTP wanted, 1 either, 2 SRTP wanted
    int bypass_enable = 0;
    int select_mode = 0; // 1: choose among several bodies
    int bypass_off = 0;
    char bypass_id[64] = {};
};

// Files one key id of a linked subscription, or takes it out of the file
// (nothing for a subscription that is in no list); instance lock held.
void eCore_subscribe_file_key(eCore_subscribe_t* sub, int key_id);
void eCore_subscribe_unfile_key(eCore_subscribe_t* sub, int key_id);
// The outgoing subscription with this id (*dialog null), or the one owning the
// dialog with this id and the dialog (instance lock held): 0; OSIP_BADPARAMETER
// for an id of 0 or below, OSIP_NOTFOUND when none has it.
int _eCore_subscribe_dialog_find(eCore_t* core, int id, eCore_subscribe_t** sub, eCore_dialog_t** dialog);
// The newest SUBSCRIBE sent in the dialog; with no dialog, or none in it, the
// subscription's initial SUBSCRIBE transaction or its retry (null when none).
core_transaction_t* _eCore_find_last_out_subscribe(eCore_subscribe_t* sub, eCore_dialog_t* dialog);

int eCore_subscribe_build_initial_request(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                          const char* route, const char* event, int expires, const linedata_t* ld);
int eCore_subscribe_send_initial_request(eCore_t* core, core_message_t* request, eCore_subscribe_t** out,
                                         int msgtype);
int eCore_subscribe_build_refresh_request(eCore_t* core, int did, core_message_t** out, int expires);
int eCore_subscribe_send_refresh_request(eCore_t* core, int did, core_message_t* request);
int _eCore_subscribe_automatic_refresh(eCore_t* core, eCore_subscribe_t* sub, eCore_dialog_t* dialog,
                                       core_transaction_t* tr, int keep);
int _eCore_subscribe_send_request_with_credential(eCore_t* core, eCore_subscribe_t* sub, eCore_dialog_t* dialog,
                                                  core_transaction_t* tr);
int eCore_subscribe_remove(eCore_t* core, int id);
int eCore_subscribe_set_userdata(eCore_t* core, int id, const int* value);
int* eCore_subscribe_get_userdata(eCore_t* core, int id);
int eCore_subscribe_build_notify(eCore_t* core, int did, int state, int reason, core_message_t** out);
int eCore_subscribe_send_notify(eCore_t* core, int did, core_message_t* request);
void eCore_message_header_clone(const core_message_t* source, core_message_t* target, const char* name);
// The message's SDP (the caller frees it with sdp_message_free), or null.
sdp_message_t* eCore_get_sdp_info(const core_message_t* msg, const sdp_select_t* select);

