#pragma once
// Command ids of the SIP service (client to service and service to itself)
// and its event ids (service to client), with their names for traces. The
// ids stand in one list, sip_msg_ids.def, that makes both the enums and the
// names.

#ifdef __cplusplus
extern "C" {
#endif

enum sip_command_id
{
#define SIP_COMMAND_ID(name, value) name = value,
#include "sip_msg_ids.def"
};

enum sip_event_id
{
#define SIP_EVENT_ID(name, value) name = value,
#define SIP_EVENT_ID_UNTRACED(name, value) name = value,
#include "sip_msg_ids.def"
};

// Handled ids without a name of their own.
#define SIP_C2S_CALL_SRTP_LIFETIME_REINVITE 0x4111A
#define SIP_C2S_BLF_DSSKEY_UNSUBSCRIBE 0x41206
#define SIP_REG_UPDATE_SERVER_TYPE1_REGISTERED 0x40007

// The id's name; "Unknown rcv msg!" / "Unknown post msg!" for others.
const char* app_dump_rcv_msg(unsigned id);
const char* app_dump_post_msg(unsigned id);

#ifdef __cplusplus
}
#endif
