#pragma once
// The user agent's copy of the programmable-key profile: one entry per key,
// the configuration item with the key's busy-lamp-field status beside it.
// Read and written on the user-agent thread or under the agent's lock.
#include "sip_cfg.h"

#include <cstdint>

struct sipua_t;
struct eCore_t;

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

// ---- synchronisation with the key configuration (sipua_dsskey.cpp)
enum
{
    SIPUA_DSSKEY_KIND_BLF = 0,  // busy-lamp-field keys
    SIPUA_DSSKEY_KIND_GCS = 1,  // GCS user-profile keys
    SIPUA_DSSKEY_REMOVED = 1,
    SIPUA_DSSKEY_ADDED = 2,
    SIPUA_DSSKEY_CHANGED = 3,
    SIPUA_DSSKEY_MAX_CHANGES = 512,
};

// One difference between the stored profile and a new key configuration.
struct sipua_dsskey_change_t
{
    int index;
    const sipua_dsskey_profile_t* stored;  // null when added
    const dsskey_item* item;               // null when removed
    int action;                            // 0 ends the list
};
static_assert(sizeof(sipua_dsskey_change_t) == 32, "change items are 32 bytes");

// Fills `items` (room for 513) with the keys of `kind` that were removed,
// added or changed (same line and value, ignoring case, is no change),
// comparing at most the first 512 entries, and sets changed[index] for each.
// The number of items; the list ends with an empty item.
int sipua_dsskey_profile_get_change_list(const sipua_dsskey_context_t* context, const dsskey_config* config,
                                         sipua_dsskey_change_t* items, uint8_t* changed, int kind);
// Arms the keys of a line that just registered.
void sipua_dsskey_action_on_line_register(sipua_t* ua, eCore_t* core, int lid);
int sipua_dsskey_action_on_line_unregister(sipua_t* ua, eCore_t* core, int lid);
// Frees the profile (at the agent's destruction); 0.
int sipua_dsskey_destroy(sipua_t* ua);
