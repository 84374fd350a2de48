#pragma once
// The user agent's copy of the programmable-key profile: one entry per key,
// the configuration item with the key's busy-lamp-field status beside it.
// Read and written on the user-agent thread or under the agent's lock.
#include "sip_cfg.h"

#include <cstdint>

struct sipua_t;

// A key's status as the busy lamp field reports it upward (24 bytes, the
// element of SIP_SUB_UPDATE_BLF_STATUS). Status 0: no state yet.
struct blf_key_status_t
{
    int32_t index;
    int32_t status;
    int32_t flag;  // bit 0: a call that can be picked up or retrieved
    int32_t spare;
    int64_t reserved;
};
static_assert(sizeof(blf_key_status_t) == 24, "key status records are 24 bytes");

struct sipua_dsskey_profile_t
{
    dsskey_item item;  // value owned by the entry
    blf_key_status_t status;
};
static_assert(sizeof(sipua_dsskey_profile_t) == 48, "profile entries are 48 bytes");

struct sipua_dsskey_context_t
{
    int expand_stage_count;
    int max_key_count;
    sipua_dsskey_profile_t* dsskey_profile_table;
};

// The agent's key profile, or null before the first key configuration.
inline sipua_dsskey_context_t* sipua_dsskey_context(void* context)
{
    return static_cast<sipua_dsskey_context_t*>(context);
}
