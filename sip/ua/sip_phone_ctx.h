#pragma once
// The stack's process-wide records: the phone context (network block and
// phone configuration), the status counters and the external information
// the application sets. The service shell loads them before the user agent
// is created and asks, on a change, whether the user agent must be rebuilt.
#include "sip_cfg.h"
#include "sip_ua_api.h"

#include <atomic>
#include <stdint.h>

typedef struct sip_phone_ctx_t
{
    int32_t inited;
    int32_t eCore_active[2];  // IPv4 (0) / IPv6 (1) instance listening
    sip_network_t network;
    int32_t pad;
    phone_cfg phone;
} sip_phone_ctx_t;

// Process-wide counters: every agent's thread and the call layer step them
// under their own locks, so each counter is atomic.
typedef struct sip_phone_st_counter_t
{
    std::atomic<int32_t> succ;
    std::atomic<int32_t> fail;
} sip_phone_st_counter_t;

typedef struct sip_phone_call_counter_t
{
    std::atomic<int32_t> succ;
    std::atomic<int32_t> fail;
    std::atomic<int32_t> ice_create;
    std::atomic<int32_t> ice_destroy;
} sip_phone_call_counter_t;

typedef struct sip_phone_st_info_t
{
    sip_phone_st_counter_t sipua_create;
    sip_phone_st_counter_t reg[17];
    sip_phone_st_counter_t sub[17];
    sip_phone_call_counter_t call[17];
} sip_phone_st_info_t;

int sip_load_network_ctx(const sip_network_t* network);
sip_phone_ctx_t* sip_phone_ctx_get(void);
sip_network_t* sip_network_get(void);
int sip_network_copy(sip_network_t* out);
sip_phone_st_info_t* sip_phone_st_info_get(void);
void sip_stack_external_info_set_video_capacity(int value);
void sip_stack_external_info_set_network(const sip_network_t* network);
void sip_stack_external_info_set_big_data_ipc_method(int value);
void sip_stack_external_info_set_cfg_read_method(int value);
// Repairs a phone configuration in place against the context's network block.
void phone_info_check_and_fix(phone_cfg* phone);
// The phone configuration's BToE settings: the service switch, whether a line
// is the BToE line, the transport type.
int is_btoe_service_enable(void);
int is_btoe_line(int lid);
int btoe_get_trans_type(void);
