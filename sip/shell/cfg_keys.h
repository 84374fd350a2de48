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

// The account settings a person writes into account.ini by hand, with the
// whole numbers each takes. Such a key that is absent or empty keeps its
// default; a stored value outside its range (a word, a number with more text
// after it, a number too small or too large) is refused: the account is not
// used with a guessed value.
struct cfg_ranged_key
{
    const char* key; // within the account's section, as the user writes it
    int min;
    int max;
};

extern const cfg_ranged_key cfg_account_ranged_keys[];
extern const size_t cfg_account_ranged_key_count;

// Whether a stored text is one the key takes: empty (spaces only) or a whole
// number from min to max, with spaces around it allowed.
bool cfg_value_in_range(const char* text, int min, int max);

// The first ranged setting of the account of line_no (from 0) whose stored
// value is refused, as "key = value" (the value cut to 40 bytes); false, with
// `setting` untouched, when every one is usable.
bool cfg_account_refused_setting(int line_no, char* setting, size_t size);
