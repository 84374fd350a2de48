// Recording stand-ins of the services beside the agent (floor control and
// camera control), apart from the rest of the neighbours so that a test may
// link the real services instead.
#include "neighbours_double.h"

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


int CameraReceiveInit(void*, int, int)
{
    ++neighbours().camera_receive_inits;
    return 0;
}
int CameraTransmitInit(void*, int, const char*, int, int, int, int)
{
    ++neighbours().camera_transmit_inits;
    return 0;
}
int CameraReceiveExit(void*, int)
{
    ++neighbours().camera_exits;
    return 0;
}
int CameraTransmitExit(void*, int)
{
    ++neighbours().camera_exits;
    return 0;
}

int CameraStartAction(void*, int, int) { return 0; }
int CameraStopAction(void*, int) { return 0; }
int CameraStoreAsPreset(void*, int, int) { return 0; }
int CameraActivatePreset(void*, int, int) { return 0; }

