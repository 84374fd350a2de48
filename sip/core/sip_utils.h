#pragma once
// Small operations several parts of the SIP stack share.
#include "core_osip.h"
#include "sip_stack_info.h"

#include <cstddef>

struct eCore_t;

// Base64 (RFC 4648 alphabet, "=" padding, no line breaks); the caller frees
// the text with free().
char* base64_encode_string(const unsigned char* data, size_t len, size_t* out_len);
// Name-based (SHA-1, version 5) UUID text of 36 lower-case characters; the
// caller frees *out with free(). 0, or -1 for a null argument or empty name.
int sip_utils_get_uuid(const unsigned char* name, size_t len, char** out);

struct host_item_t
{
    char host[512];
    int port;
    int transport;
};
int host_list_add(core_list_t* list, const char* host, int port, int transport, int position);
int core_list_swap(core_list_t* list, int i, int j);


