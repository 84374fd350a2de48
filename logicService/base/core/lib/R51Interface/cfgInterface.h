#pragma once
// The signalling stacks' platform interface over the core: configuration by
// dotted keys ("sip.nat_stun.server": file "sip.ini", section "nat_stun", key
// "server"; two words: section and key of "default.ini"; one word: a key of
// section "default" of "default.ini"), local address queries and the audio
// framework's log sink.
#include <netinet/in.h>

#include "_chString.h"
#include "zizDebugger.h"

// The stacks' IP address record; these functions use only its IPv4 field.
struct sys_ip_addr
{
    int family;
    struct in_addr ipv4;
    struct in6_addr ipv6;
};

extern "C" {
int cfg_init(void);
int cfg_exit(void);
int cfg_get_string(void* handle, const char* key, char* buffer, int size, const char* def);
int cfg_get_int(void* handle, const char* key, int* value, int def);
int cfg_set_string(void* handle, const char* key, const char* value);
int cfg_set_int(void* handle, const char* key, int value);

int sys_init(void);
int sys_exit(void);
int sys_update_config(void);
int sys_device_reboot(void);
int sys_get_network_status(void);
// The network queries are the network service's (networkd links them).
int sys_get_IP(int a, int b, struct sys_ip_addr* ip);
int sys_get_IP_mask(int a, int b, struct sys_ip_addr* ip);
int sys_get_DNS(int a, int b, int index, struct sys_ip_addr* ip);
int sys_replace_wildcards(const char* src, int unused, char* dst, int n);
int log_syslog(int level, const char* text, int length);
}

// The document, section and key a dotted key names.
struct cfgRegistryWords
{
    chReferenceStringT<char> strFile;
    chReferenceStringT<char> strSection;
    chReferenceStringT<char> strKey;
};
cfgRegistryWords fetchRegistryWords(const chConstStringT<char>& strKey);
