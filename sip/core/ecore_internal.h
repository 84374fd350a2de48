#pragma once
// Helpers shared by the core's source files; not part of its interface.
#include "eCore.h"
#include "eCore_event.h"

#include <string>

struct spc_jpipe_t
{
    int fd[2];
};

struct udp_reserved_t
{
    int socket = 0;
    sockaddr_storage local_addr{};
    char masquerade_ip[64] = {};
    char masquerade_port[10] = {};
};

int udp_tl_init(eCore_t* core);
int tcp_tl_init(eCore_t* core);
int tls_tl_init(eCore_t* core);
// Hands a received message to the incoming path (parse, match, run).
int _eCore_handle_incoming_message(eCore_t* core, char* buf, size_t len, int socket, const char* host, int port);
// Installs the transaction callbacks on the instance's oSIP core.
void _eCore_set_callbacks(eCore_t* core);
// Frees ended transactions that no call or registration holds.
void _eCore_release_terminated(eCore_t* core);
// Copy of a message text with credentials, SRTP keys and passwords masked.
std::string eCore_mask_secrets(const char* text, size_t len);
int eCore_get_option_int(eCore_t* core, int id, void* arg, int preset = 0);
std::string eCore_get_option_text(eCore_t* core, int id, void* arg, size_t size);
