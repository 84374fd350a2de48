#include "neighbours_double.h"

neighbours_double_t& neighbours()
{
    static neighbours_double_t n;
    return n;
}

void neighbours_reset()
{
    neighbours_double_t& n = neighbours();
    n.bfcp_inits = n.bfcp_exits = n.fecc_exits = n.freed_calls = 0;
    n.bfcp_callback = nullptr;
    n.fecc_callback = nullptr;
}

int bfcp_init(const bfcp_cfg_t*, bfcp_state_cb_t callback, void* user)
{
    neighbours().bfcp_callback = callback;
    neighbours().bfcp_user = user;
    ++neighbours().bfcp_inits;
    return 0;
}
void bfcp_exit() { ++neighbours().bfcp_exits; }

static int g_fecc_manager;
void* FECC_init(fecc_event_cb_t callback, void* user)
{
    neighbours().fecc_callback = callback;
    neighbours().fecc_user = user;
    return &g_fecc_manager;
}
void FECC_exit(void*) { ++neighbours().fecc_exits; }

int ca_alloc_cid(void*) { return 40001; }
void ca_free_call_resources(sipua_t*, eCore_t*, sipua_call_info_t*) { ++neighbours().freed_calls; }

int CameraStartAction(void*, int, int) { return 0; }
int CameraStopAction(void*, int) { return 0; }
int CameraStoreAsPreset(void*, int, int) { return 0; }
int CameraActivatePreset(void*, int, int) { return 0; }
