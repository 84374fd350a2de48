#pragma once
// Helpers shared by the core's source files; not part of its interface.
#include "eCore.h"
#include "eCore_event.h"

#include <string>

struct spc_jpipe_t
{
    int fd[2];
};

// The address and port a transport puts in Via and Contact in place of its
// own (learned from STUN or configured); empty when none is set.
struct tl_masquerade_t
{
    char ip[64] = {};
    char port[10] = {};
    // A non-empty addr sets both (a port below 1 leaves the port as it was);
    // no addr clears both and keeps the listening port when there is one.
    void set(const char* addr, int addr_port, int listen_port);
    // Copies what is set into the caller's buffers, zero-filled first.
    void get(char* addr, int addr_size, char* out_port, int port_size) const;
};

struct udp_reserved_t
{
    int socket = 0;
    sockaddr_storage local_addr{};
    tl_masquerade_t masquerade;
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
