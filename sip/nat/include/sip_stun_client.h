#pragma once
// The signalling STUN client: finds the public addresses of the SIP ports
// and keeps their NAT bindings open, on its own worker thread, timer heap and
// I/O queue. Ordinary queries open STUN sockets on given local ports; reuse
// queries run STUN on the SIP transport's own UDP socket, whose reader hands
// every datagram to sip_stun_on_data_recvfrom first.
#include <cstdint>

#define SIP_STUN_MAX_PORTS 10
#define SIP_STUN_DEFAULT_PORT 3478

// One result entry, 56 bytes as the user agent reads them.
struct sip_stun_result_entry
{
    uint32_t reserved;        // zero
    uint16_t local_port;
    uint16_t mapped_port;
    char mapped_addr[48];     // numeric text, empty when unknown
};
static_assert(sizeof(sip_stun_result_entry) == 56, "result entries are 56 bytes");

// op: the STUN socket operation behind the report (1 DNS, 2 Binding,
// 3 keep-alive, 4 mapped address changed), or 1 / -1 in failure reports.
typedef void (*sip_stun_result_cb)(void* user, int count, const sip_stun_result_entry* results, int status, int op);

// The client's DNS servers: numeric addresses, either may be null.
struct sip_stun_cfg_t
{
    const char* dns_server[2];
};

// Each successful init is matched by one exit; the client runs until the
// last user's exit (several user agents in a process share it).
int sip_stun_client_init(int keepalive_s);
// Sets the resolver's name servers to the non-null ones, in order. Until it is
// called, server names go to the system's resolver.
void sip_stun_load_cfg(const sip_stun_cfg_t* cfg);
void sip_stun_client_exit();
// Queries up to ten local UDP ports (0 entries are skipped). With `handles`
// the sockets stay for keep-alives and are freed by sip_stun_handle_free.
int sip_stun_get_mapped_addr(const unsigned short* ports, int n, const char* server, int port, sip_stun_result_cb cb,
                             void* user, void** handles);
int sip_stun_get_reuse_mapped_addr(int sockfd, int local_port, const char* server, int port, sip_stun_result_cb cb,
                                   void* user, void** handle);
void sip_stun_stun_sock_restart(void* sock, const char* server, int port);
void sip_stun_handle_free(void* sock);
// Nonzero: no STUN message, process it as SIP; 0: consumed.
int sip_stun_on_data_recvfrom(void* sock, const void* data, int len, const char* host, int port);
