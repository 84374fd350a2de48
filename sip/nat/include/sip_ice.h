#pragma once
// The ICE service of SIP media and its media instances.
//
// The service (sice_init .. sice_exit) is the process's one host of the NAT
// machinery for calls: a pool factory, a timer heap, an I/O queue, a DNS
// resolver and the worker thread "icedemo" that runs every socket and timer
// callback of every instance. The user agent starts it, loads its
// configuration (again on every cloud provisioning) and stops it. Every
// sice_init that succeeds is matched by one sice_exit: with several agents in
// a process the service runs until the last of them stops it.
//
// A media instance carries one media line of a call across NAT: it gathers
// candidates on one or (Lync mode) two ICE stream transports, negotiates with
// the peer's candidates, and relays media between the selected pair and the
// media engine's loopback ports. Its functions run on the user agent's
// thread; its callbacks come from the worker thread, or from inside
// sice_instance_create and sice_instance_nego.
#include <pj/types.h>

#include <sys/socket.h>

#include <cstdint>

struct pj_pool_t;

// --- service ------------------------------------------------------------------------
struct sice_cfg_t
{
    int reserved0;
    int max_host_cands;     // -1 keeps the previous value
    int regular_nomination; // 0: aggressive nomination
    int turn_tcp_enable;    // not read
    int af;                 // 2 IPv4, 30 IPv6
    int ka_interval;        // seconds; 0 means 30
    int reserved1;
    int external; // outside the enterprise network
    int use_lync;
    uint8_t dscp;
    uint16_t dns_port[2];
    uint16_t stun_port;     // 0 means 3478
    uint16_t turn_port;     // 0 means 3478
    uint16_t turn_tcp_port; // 0 means 443
    const char* dns_server[2];
    const char* stun_server;
    const char* turn_server;
    pj_str_t turn_user;
    pj_str_t turn_pwd;
};

#define SICE_AF_INET 2
#define SICE_AF_INET6 30

int sice_init();
void sice_exit();
int sice_load_cfg(const sice_cfg_t* cfg);
void sice_set_log(int level);
int sice_pj_thread_reg(const char* name, long* desc, void** out);
int sice_fill_sockaddr(void* out, int af, const char* text, int port);
char* sice_sockaddr_print(const void* addr, char* buf, int len);
int sice_sockaddr_get_port(const void* addr);
int sice_get_use_lync();
int sice_get_edge_srv(char* dst, int* port, int tcp);
int sice_dump(void* ctx, int ignored, char* buf, int size);
// The pj layer's log writer: every pj and NAT line goes to the stack's log.
void ice_log_writer(int level, const char* data, int len);
// Registers the NAT status texts (370000 and up) with the pj layer.
int pjnath_init();

// --- media instance ------------------------------------------------------------------
enum { SICE_OP_GATHERED = 0, SICE_OP_NEGOTIATED = 1, SICE_OP_KEEP_ALIVE = 2, SICE_OP_ADDR_CHANGE = 3 };
enum { SICE_ROLE_CONTROLLED = 1, SICE_ROLE_CONTROLLING = 2 };
#define SICE_MAX_CAND 16

struct sice_cand_t
{
    int transport; // 0 UDP, 1 TCP active, 2 TCP passive
    int type;      // 0 host, 1 srflx, 2 prflx, 3 relay
    int status;
    uint8_t comp_id;
    uint8_t transport_id;
    uint16_t local_pref;
    char foundation[64];
    uint32_t prio;
    sockaddr_storage addr;
    sockaddr_storage base_addr;
    sockaddr_storage rel_addr;
};

struct sice_info_t
{
    int comp_cnt;
    char ufrag[32];
    char pwd[64];
    int cand_cnt;
    sice_cand_t cand[SICE_MAX_CAND];
    int valid_pair_cnt;
    sice_cand_t valid_local[2];
    sice_cand_t valid_remote[2];
};

struct sice_instance_t;

struct sice_who_t
{
    void* user;
    int call_id;
    int line_id;
};

struct sice_cb_t
{
    void (*on_complete)(sice_instance_t* inst, void* user, int call_id, int line_id, int op, int status);
    void (*on_rx)(sice_instance_t* inst, int comp, const void* data, int len, const sockaddr* src, int src_len);
};

int sice_instance_create(sice_instance_t** out, const sice_who_t* who, void* user_data, const sice_cb_t* cb,
                         int comp_cnt, int role, const sockaddr* local_addr, const char* call_id_text,
                         int remote_location, int mode, const sice_info_t* remote);
int sice_instance_nego(sice_instance_t* inst, const sice_info_t* remote);
int sice_instance_get_info(sice_instance_t* inst, sice_info_t* info);
void sice_instance_destory(sice_instance_t* inst);
int sice_instance_is_complete(sice_instance_t* inst);
int sice_instance_get_role(sice_instance_t* inst);
int sice_instance_check_bwm_local_valid(sice_instance_t* inst);
void* sice_instance_get_userdata(sice_instance_t* inst);
// leg 1 RTP, 2 RTCP: the media engine sends to 127.0.0.1:relay_port and
// listens on 127.0.0.1:media_port.
int sice_get_internal_sockinfo(sice_instance_t* inst, int leg, short* relay_port, short* media_port);

// --- what the service needs of the user agent -------------------------------------------
extern "C" {
// The address the user agent signals from, for family 2 or else IPv6, as numeric text.
int sipua_get_extern_addr(int family, char out[48]);
// 1 when one of `count` UDP ports from `first` cannot be bound, else 0.
int spc_check_port_in_use(int family, int first, int count);
}
