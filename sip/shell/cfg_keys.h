#pragma once
// The dotted settings keys of the stack's records with their defaults: the
// settings contract between the SIP service and the rest of the client.
#include <cstddef>
#include <type_traits>

#include "sip_cfg.h"

// The RTCP feedback a video line offers unless its account says otherwise:
// full-picture requests (FIR and PLI) and generic NACK, which the video
// engine answers with a key frame and with packets resent from its history.
inline constexpr const char kDefaultRtcpFeedback[] = "* ccm fir;* nack;* nack pli";

struct cfg_key_entry
{
    const char* key;      // printf template: account number, then server / slot number
    size_t offset;        // of the field in its record
    size_t width;         // bytes of the field (4 for integers)
    bool text;            // a text field of `width` bytes
    int int_default;
    const char* text_default;
};

template <bool IsArray, bool WantText> constexpr bool cfgFieldKind()
{
    static_assert(IsArray == WantText, "key kind does not match the field's type");
    return WantText;
}

#define CFG_INT(rec, key, def, field)                                                                        \
    cfg_key_entry                                                                                            \
    {                                                                                                        \
        key, offsetof(rec, field), sizeof(rec::field),                                                       \
            cfgFieldKind<std::is_array_v<decltype(rec::field)>, false>(), def, nullptr                       \
    }
#define CFG_TEXT(rec, key, def, field)                                                                       \
    cfg_key_entry                                                                                            \
    {                                                                                                        \
        key, offsetof(rec, field), sizeof(rec::field),                                                       \
            cfgFieldKind<std::is_array_v<decltype(rec::field)>, true>(), 0, def                              \
    }

struct cfg_key_table
{
    const cfg_key_entry* entries;
    size_t count;
};

extern const cfg_key_table cfg_phone_keys;  // whole-phone keys (no %d)
extern const cfg_key_table cfg_line_keys;   // "%d" = account number
extern const cfg_key_table cfg_server_keys; // "%d" = account, then server 1 to 3
