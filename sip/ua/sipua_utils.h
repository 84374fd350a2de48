#pragma once
// Small helpers the user agent and its features share: SIP URI and header
// operations, text and file operations, the language code table.
#include <stddef.h>

#include <osipparser2/osip_message.h>

struct sip_reason_info;

// "\"display\" <sip:user@host:port;transport=t>" as far as it fits in
// `size`; family 30 puts an IPv6 host in square brackets. -1 without host
// or out, else 0.
int sipua_utils_build_sip_uri(const char* display, const char* user, const char* host, int port,
                              const char* transport, int family, int brackets, char* out,
                              size_t size);
// The user part of "sip:user@host", or the whole text without "@". 0, or -1
// when nothing was written.
int sipua_utils_get_username_from_string(const char* text, char* out, size_t size);
// 0 for a usable callee; -1 with the reason filled for an empty or an
// anonymous one.
int sipua_utils_check_uri_valid(const char* callee, sip_reason_info* reason);

// Event header value (or its compact form "o"), else null.
const char* sipua_get_event_header(osip_message_t* message);
// 1 for a request whose To carries a non-empty tag, else 0.
int sipua_request_message_is_refresh(osip_message_t* message);
// Min-Expires of an answer, 30 without one.
int sipua_message_get_min_expire(osip_message_t* message);
// The answer's reason phrase, else the standard phrase of `code`.
const char* sipua_message_get_reason(osip_message_t* message, int code);
// The n-th (from 0) other header named `name`, searched from the last one
// back; its index with *out set, or -1 with *out null.
int sipua_message_header_reverse_get_by_name(osip_message_t* message, const char* name, int n,
                                             osip_header_t** out);
// An owned copy (free()) of a parameter value in a header value, null when
// absent or empty.
char* sipua_get_param_by_name_from_header_value(const char* value, const char* name);

int sipua_utils_str_is_integer(const char* text);
int str_is_integer(const char* text);
int sipua_str_has_no_letter(const char* text);
// Owned copy (free()) without the first and last character when they are
// `head` and `tail`.
char* sipua_wipe_char_head_and_tail(const char* text, char head, char tail);
// Splits at any delimiter character into up to `count` fields of `width`
// bytes laid out one after another in `fields`; the number written, -1
// without text or delimiters.
int sipua_utils_str_split(const char* text, char* fields, int count, int width,
                          const char* delimiters);
int sipua_utils_str_erase_head_and_tail_blank(char* text);
// Replaces every occurrence of `pattern` in `text` (a buffer of `size`
// bytes) in place. -2 when the pattern does not occur, -3 when the result
// would not fit (the text is left as it was), -4 out of memory, else 0.
int sipua_str_replace(char* text, size_t size, const char* pattern, const char* replacement);
// The language code of a settings language name, "en-US" for anything else.
const char* sipua_get_language_code(const char* name);

int sipua_utils_write_to_file(const char* path, const char* data, size_t length);
// Whole file into an owned, terminated buffer (free()).
int sipua_utils_read_file(const char* path, char** out, size_t* out_length);
int sipua_save_to_file(const char* path, const char* data, size_t length);

// A message body handed upward with its transaction (4,104 bytes).
struct sip_msg_recv_info
{
    int first;
    int tid;
    char text[4096];
};
static_assert(sizeof(sip_msg_recv_info) == 4104, "received-message records are 4,104 bytes");
// Zero-fills the record and stores the values (text cut to 4,095 characters).
void sip_msg_recv_info_fill(sip_msg_recv_info* record, int first, int tid, const char* text);
