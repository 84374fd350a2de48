#pragma once
// Socket addresses and socket helpers over the BSD socket interface.
#include <netinet/in.h>
#include <sys/socket.h>
#include <pj/types.h>

#define pj_AF_INET() AF_INET
#define pj_AF_INET6() AF_INET6
#define pj_AF_UNSPEC() AF_UNSPEC
#define pj_SOCK_DGRAM() SOCK_DGRAM
#define pj_SOCK_STREAM() SOCK_STREAM
#define pj_SOL_SOCKET() SOL_SOCKET
#define pj_SO_RCVBUF() SO_RCVBUF
#define pj_SO_SNDBUF() SO_SNDBUF
#define PJ_INET6_ADDRSTRLEN 46

typedef void pj_sockaddr_t;
typedef struct sockaddr_in pj_sockaddr_in;
typedef struct sockaddr_in6 pj_sockaddr_in6;
struct pj_in_addr
{
    pj_uint32_t s_addr;
};

union pj_sockaddr
{
    struct sockaddr addr;
    struct sockaddr_in ipv4;
    struct sockaddr_in6 ipv6;
};

// Address helpers (ports in host order).
pj_status_t pj_sockaddr_init(int af, pj_sockaddr* addr, const pj_str_t* host, pj_uint16_t port);
pj_status_t pj_sockaddr_in_init(pj_sockaddr_in* addr, const pj_str_t* host, pj_uint16_t port);
pj_status_t pj_sockaddr_set_str_addr(int af, pj_sockaddr* addr, const pj_str_t* host);
// Parses "host", "host:port", "[v6]:port".
pj_status_t pj_sockaddr_parse(int af, unsigned options, const pj_str_t* text, pj_sockaddr* addr);
pj_uint16_t pj_sockaddr_get_port(const void* addr);
pj_status_t pj_sockaddr_set_port(void* addr, pj_uint16_t port);
unsigned pj_sockaddr_get_len(const void* addr);
unsigned pj_sockaddr_get_addr_len(const void* addr);
const void* pj_sockaddr_get_addr(const void* addr);
pj_bool_t pj_sockaddr_has_addr(const void* addr);
int pj_sockaddr_cmp(const void* a, const void* b);
void pj_sockaddr_cp(void* dst, const void* src);
pj_status_t pj_sockaddr_synthesize(int dst_af, void* dst, const void* src);
// flags: 1 = with port, 2 = brackets around IPv6. Returns buf.
char* pj_sockaddr_print(const void* addr, char* buf, int size, unsigned flags);
pj_status_t pj_inet_pton(int af, const pj_str_t* src, void* dst);
char* pj_inet_ntop2(int af, const void* src, char* dst, int size);
pj_bool_t pj_sockaddr_is_loopback(const void* addr);
// The host's own address of the family: the first interface address that is
// not loopback, else a loopback one; PJ_ENOTFOUND when there is none.
pj_status_t pj_gethostip(int af, pj_sockaddr* addr);

// Sockets.
pj_status_t pj_sock_socket(int af, int type, int proto, pj_sock_t* sock);
pj_status_t pj_sock_close(pj_sock_t sock);
pj_status_t pj_sock_bind(pj_sock_t sock, const void* addr, int len);
// Binds to addr's port, or when port_range is non-zero to a port in
// [port, port + port_range] tried in random order, at most max_try times
// (0: every port once). Fails with the last error when no port was free;
// never reports success with a port of 0 when a range was asked for.
pj_status_t pj_sock_bind_random(pj_sock_t sock, const void* addr, pj_uint16_t port_range, pj_uint16_t max_try);
pj_status_t pj_sock_getsockname(pj_sock_t sock, void* addr, int* len);
pj_status_t pj_sock_setsockopt(pj_sock_t sock, int level, int optname, const void* optval, int optlen);
// Sets SO_RCVBUF/SO_SNDBUF to *buf_size; with auto_retry halves the size until
// the system takes it. *buf_size receives what the system really uses.
pj_status_t pj_sock_setsockopt_sobuf(pj_sock_t sock, int optname, pj_bool_t auto_retry, unsigned* buf_size);
pj_status_t pj_sock_set_nonblocking(pj_sock_t sock);
pj_status_t pj_sock_sendto(pj_sock_t sock, const void* buf, pj_ssize_t* len, unsigned flags, const void* to, int tolen);
pj_status_t pj_sock_recvfrom(pj_sock_t sock, void* buf, pj_ssize_t* len, unsigned flags, void* from, int* fromlen);

enum pj_qos_type { PJ_QOS_TYPE_BEST_EFFORT, PJ_QOS_TYPE_BACKGROUND, PJ_QOS_TYPE_VIDEO, PJ_QOS_TYPE_VOICE, PJ_QOS_TYPE_CONTROL };
// Marks the socket's traffic: voice is DSCP 46 (expedited forwarding), video
// 34, control 24, background 8.
pj_status_t pj_sock_set_qos_type(pj_sock_t sock, pj_qos_type type);
// The same with an explicit DSCP value (0: the type's own).
pj_status_t pj_sock_set_qos_dscp(pj_sock_t sock, pj_qos_type type, unsigned dscp);
unsigned pj_qos_dscp_of(pj_qos_type type);
