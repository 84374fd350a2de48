#pragma once
// Internals shared by the configuration reader and its two sources.
#include "sip_cfg.h"

#include <vector>

// One enabled codec slot of a line before the list is sorted.
struct cfg_codec_work
{
    int priority;
    line_codec codec;
};
// Stores the slots in ascending priority from the list's first entry on.
void cfg_codec_list_store(line_codec* list, std::vector<cfg_codec_work>& work);
// Puts the private video entry with the capability text into the first free
// slot; nothing when the text is empty or no slot is free.
void cfg_codec_add_private(line_codec* list, int slots, const char* capset);

extern "C" {
int codec_pri_cmp(const void* a, const void* b);

// The INI source.
int normal_read_phone_cfg(phone_cfg* phone);
int normal_read_ua_cfg(ua_cfg* ua);
int normal_read_line_cfg(line_cfg* line, int line_no);
int normal_get_acc_codec(line_cfg* line, int line_no);
int normal_read_static_dns(int flag);
int normal_read_direct(void* value, int item);
int normal_write_direct(const char* text, int item);
int normal_write_token(const void* token, int account);
int normal_write_auth_type(const int32_t* value, int line);
int normal_read_auth_type(int32_t* value, int line);
int normal_get_exchange_url(char* text, int account);
}
