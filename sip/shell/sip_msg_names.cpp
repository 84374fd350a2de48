// Names of the command and event ids for the IPC traces, from the one list
// of ids (sip_msg_ids.def).
#include "sip_msg_ids.h"

extern "C" {

const char* app_dump_rcv_msg(unsigned id)
{
    switch (id)
    {
#define SIP_COMMAND_ID(name, value) \
    case name:                      \
        return #name;
#include "sip_msg_ids.def"
    default:
        return "Unknown rcv msg!";
    }
}

const char* app_dump_post_msg(unsigned id)
{
    switch (id)
    {
#define SIP_EVENT_ID(name, value) \
    case name:                    \
        return #name;
#include "sip_msg_ids.def"
    default:
        return "Unknown post msg!";
    }
}
} // extern "C"
