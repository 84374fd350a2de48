#pragma once
// A STUN client transaction: one request from its first transmission to its
// end. On UDP the packet is retransmitted at 0, 250 ms, then 2 x RTO doubling
// up to 1.6 s, 9 transmissions in all, and the transaction times out 1.6 s
// after the last; on reliable transports it times out after 16 x RTO. The
// first final response completes it, reported once; its destruction is
// scheduled a little later so late retransmissions find nothing.
#include <pj/timer.h>
#include <pjnath/stun_config.h>
#include <pjnath/stun_msg.h>

#define PJ_STUN_MAX_TRANSMIT_COUNT 9
#define PJ_STUN_TIMEOUT_VALUE (16 * PJ_STUN_RTO_VALUE)
// The send callback's status when the session went away.
#define PJNATH_ESTUNDESTROYED (PJNATH_ERRNO_START + 60)

struct pj_stun_client_tsx;
struct pj_grp_lock_t;

struct pj_stun_tsx_cb
{
    void (*on_complete)(pj_stun_client_tsx* tsx, pj_status_t status, const pj_stun_msg* response,
                        const pj_sockaddr_t* src_addr, unsigned src_addr_len);
    pj_status_t (*on_send_msg)(pj_stun_client_tsx* tsx, const void* stun_pkt, pj_size_t pkt_size);
    void (*on_destroy)(pj_stun_client_tsx* tsx);
};

pj_status_t pj_stun_client_tsx_create(pj_stun_config* cfg, pj_pool_t* pool, pj_grp_lock_t* grp_lock,
                                      const pj_stun_tsx_cb* cb, pj_stun_client_tsx** p_tsx);
pj_status_t pj_stun_client_tsx_schedule_destroy(pj_stun_client_tsx* tsx, const pj_time_val* delay);
pj_status_t pj_stun_client_tsx_stop(pj_stun_client_tsx* tsx);
pj_bool_t pj_stun_client_tsx_is_complete(pj_stun_client_tsx* tsx);
pj_status_t pj_stun_client_tsx_set_data(pj_stun_client_tsx* tsx, void* data);
void* pj_stun_client_tsx_get_data(pj_stun_client_tsx* tsx);
pj_status_t pj_stun_client_tsx_send_msg(pj_stun_client_tsx* tsx, pj_bool_t retransmit, void* pkt, unsigned pkt_len);
pj_status_t pj_stun_client_tsx_retransmit(pj_stun_client_tsx* tsx, pj_bool_t mod_count);
pj_status_t pj_stun_client_tsx_on_rx_msg(pj_stun_client_tsx* tsx, const pj_stun_msg* msg,
                                         const pj_sockaddr_t* src_addr, unsigned src_addr_len);
