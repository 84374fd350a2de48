#pragma once
// The call layer sits above the user agent: it installs one table of entry
// points here, and the agent reaches calls only through it. The agent keeps
// the layer's call table as an opaque pointer (`sipua_t::calls`).
#include <cstddef>

#include <osipparser2/osip_message.h>

#include "sipua.h"

// A call's state (`call_state` of the call layer's record, read through
// `call_state` below).
enum sipua_call_state_t
{
    CALL_STATE_IDLE = 0,        // the record exists; nothing sent yet
    CALL_STATE_CALLING = 1,     // our INVITE has left
    CALL_STATE_ALERTING = 2,    // the peer rings (180, 182 or 183)
    CALL_STATE_INCOMING = 3,    // an INVITE was offered to us
    CALL_STATE_ESTABLISHED = 4, // answered and negotiated
    CALL_STATE_ENDED = 5,       // hung up; the record waits to be freed
};

// A call's status as call_status_update records it (`call_status` of the
// record), which drives statistics and the shared-line and busy-lamp
// notifications. 8, 9 and 14 to 17 are passed on without being stored.
enum sipua_call_status_t
{
    CALL_STATUS_NONE = 0,
    CALL_STATUS_OFFERED = 1,            // an incoming call offered
    CALL_STATUS_DIALING = 2,            // our INVITE sent
    CALL_STATUS_PROVISIONAL_SENT = 3,   // a provisional answer sent
    CALL_STATUS_RINGBACK = 4,           // the peer rings
    CALL_STATUS_ANSWERING = 5,          // we answer
    CALL_STATUS_REINVITE_SENT = 6,
    CALL_STATUS_REINVITE_RECEIVED = 7,
    CALL_STATUS_REESTABLISHED_ANSWERER = 8, // established again, we answered (not stored)
    CALL_STATUS_REESTABLISHED_CALLER = 9,   // established again, we called (not stored)
    CALL_STATUS_ESTABLISHED = 10,       // plus the hold state (bit 0 local, bit 1 remote): 10 to 13
    CALL_STATUS_LOCAL_HOLD = 11,
    CALL_STATUS_REMOTE_HOLD = 12,
    CALL_STATUS_BOTH_HOLD = 13,
    CALL_STATUS_BLIND_TRANSFER = 14,    // blind transfer requested
    CALL_STATUS_ATTENDED_TRANSFER = 15, // attended transfer requested
    CALL_STATUS_TRANSFERRED_AWAY = 16,  // the peer's REFER moved the call away
    CALL_STATUS_REFER_CALL = 17,        // the new call such a REFER placed
    CALL_STATUS_ENDED = 19,
};

struct sipua_call_layer_t
{
    // The call table of a new agent (null when out of memory).
    void* (*attach)(sipua_t* ua);
    // Frees every call of the agent with its resources, then the table; runs
    // with the instance locks held while the instances still run.
    void (*release_calls)(sipua_t* ua, void* calls);
    // Frees the call resources of the call a core call refers to (its
    // reference), before the core call itself is freed.
    void (*free_call)(sipua_t* ua, eCore_t* core, void* reference);
    // Whether the table holds a call with this id (under `calls_lock`).
    bool (*has_call)(void* calls, int cid);
    // The ids of the table's calls (under `calls_lock`); how many were written.
    int (*list_calls)(void* calls, int* cids, int max);
    // The state and status of the call a core call refers to (its reference).
    void (*call_state)(const void* reference, int* state, int* status);
    // The shared-line appearance a core call's call occupies (its reference),
    // or -1; may be null (no call occupies an appearance).
    int (*bla_index)(const void* reference);
    // The hold state of the call with this id (under `calls_lock`), -1 without such a call.
    int (*call_hold)(void* calls, int cid);
    // The core's call-id allocator for calls the stack places by itself.
    int (*alloc_cid)(void* core_call);
    // Writes the caller picture URL of an incoming INVITE into `buffer`.
    int (*caller_image)(const sipua_line_t* line, osip_message_t* message, char* buffer, size_t size);
    // A REFER outside any dialog (it answers the request).
    int (*refer)(sipua_t* ua, eCore_t* core, eCore_event_t* event);
    // Handlers of the core's call events, the call requests and the internal
    // events, by id (null: logged and freed).
    sipua_ecore_handler_t ecore[ECORE_EVENT_COUNT_ROWS];
    sipua_api_handler_t api[SIPUA_API_ROWS];
    sipua_api_handler_t internal[SIPUA_INTERNAL_ROWS];
};

// Installs the call layer for agents created from now on (null removes it).
void sipua_set_call_layer(const sipua_call_layer_t* layer);
const sipua_call_layer_t* sipua_get_call_layer();
