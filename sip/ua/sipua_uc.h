#pragma once
// Remote control of the phone by a call-control server: uaCSTA bodies and UC
// remote-control INFOs and NOTIFYs passed up to the service shell, the
// shell's answers to them, and the status INFOs the phone sends. Everything
// runs on the user-agent thread under the core's lock.
#include "sipua.h"

#include <cstdint>
#include <string>

struct eCore_event_t;
struct sipua_api_event_t;

// The payload of SIPUA_EVENT_A2S_SEND_UC_REQ.
struct sipua_uc_req_t
{
    int32_t head[3];
    char status[512];
    char cmd[512];
    char cause[512];
    char calltag[512];
};

// The payload of SIPUA_EVENT_A2S_SEND_UC_RES and SEND_UC_NOTIFY_RES.
struct sipua_uc_res_t
{
    int32_t tid;
    int32_t value;  // status code, or the answer index of a NOTIFY
};

// The status INFO's document; `call_id` empty: no callID element.
std::string sipua_uc_status_body(const sipua_uc_req_t* request, const std::string& call_id);
// The answer to a UC NOTIFY by index: status code and document ("" without).
int sipua_uc_notify_answer(int index, std::string& body);

int sipua_uacsta_msg_recv_handle(sipua_t* ua, eCore_event_t* event);
int sipua_uc_info_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_uc_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void sipua_a2s_send_uc_req(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_send_uc_res(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_send_uc_notify_res(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
