#pragma once
// Publications (RFC 3903) and requests outside dialogs and registrations.
#include "eCore.h"

struct eCore_pub_t
{
    int p_id = 0;
    int p_period = 0;
    char p_aor[256] = {};
    char p_sip_etag[64] = {};
    linedata_t linedata;
    core_transaction_t* p_last_tr = nullptr;
    int p_retry = 0;
    eCore_pub_t* next = nullptr;
    eCore_pub_t* parent = nullptr;
};

int eCore_build_publish(eCore_t* core, core_message_t** out, const char* to, const char* from, const char* route,
                        const char* event, const char* expires, const char* content_type, const char* body,
                        const linedata_t* ld);
int eCore_publish(eCore_t* core, core_message_t* publish, const char* resource);

int eCore_message_build_request(eCore_t* core, core_message_t** out, const char* method, const char* to,
                                const char* from, const char* route, const linedata_t* ld);
int eCore_options_build_request(eCore_t* core, core_message_t** out, const char* to, const char* from,
                                const char* route, const linedata_t* ld);
int eCore_refer_build_request(eCore_t* core, core_message_t** out, const char* refer_to, const char* from,
                              const char* to, const char* route, const linedata_t* ld);
int eCore_message_send_request(eCore_t* core, core_message_t* request);
int eCore_options_send_request(eCore_t* core, core_message_t* request);
int eCore_refer_send_request(eCore_t* core, core_message_t* request);
int eCore_options_build_answer(eCore_t* core, int tid, int status, core_message_t** out);
int eCore_options_send_answer(eCore_t* core, int tid, int status, core_message_t* answer);
