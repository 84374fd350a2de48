// The services beside the core that this build of the program does not
// carry yet: the H.323 service, and the video service's layout of a call's
// views inside a window the user interface owns (the video surfaces draw
// themselves inside the window instead).
//
// Each entry point answers as the absent service would: nothing starts, every
// question reports failure or "none", every command is refused. They are weak
// and sit in a library linked last; a service that lands replaces its entry
// points by deleting them here (a stand-in left beside a real service would
// win whenever the link order let it: `absent_services_check` fails then).
#include <cstring>

#include "LogicNeighbours.h"
#include "h323_service_api.h"

#define ABSENT __attribute__((weak))

ABSENT void setDisplayLayout(void*, const chRect&, int) {}

// ---- H.323 service -----------------------------------------------------------

namespace
{
constexpr int kAbsent = -1;
}

extern "C" {
ABSENT int h323_service_init2(const void*, int, char**, h323_service_callback, void*)
{
    return kAbsent;
}
ABSENT int h323_service_start(const void*)
{
    return kAbsent;
}
ABSENT int h323_service_stop(const void*)
{
    return kAbsent;
}
ABSENT int h323_service_exit(const void*)
{
    return kAbsent;
}
ABSENT int h323_service_set_option(const void*, int, const void*, int)
{
    return kAbsent;
}
ABSENT int h323_config_change(const void*, int, unsigned long)
{
    return kAbsent;
}
ABSENT int h323_network_change(const void*, unsigned, unsigned long, unsigned long)
{
    return kAbsent;
}
ABSENT int h323_ext_params_init(h323_ext_params_t** handle)
{
    if (handle)
        *handle = nullptr;
    return kAbsent;
}
ABSENT int h323_ext_params_add(h323_ext_params_t**, int, const void*, int)
{
    return kAbsent;
}
ABSENT int h323_ext_params_free(h323_ext_params_t** handle)
{
    if (handle)
        *handle = nullptr;
    return 0;
}
ABSENT int h323_call_invite2(const void*, int, const h323_ext_params_t*)
{
    return kAbsent;
}
ABSENT int h323_call_set_call_param(const void*, int, const h323_ext_params_t*)
{
    return kAbsent;
}
ABSENT int h323_call_invite(const void*, int, int, int, const char*, const h323_h264_param_t*)
{
    return kAbsent;
}
ABSENT int h323_call_response(const void*, int, int)
{
    return kAbsent;
}
ABSENT int h323_call_ringing(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_reject(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_accept(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_hangup(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_set_bandwidth(const void*, int, int)
{
    return kAbsent;
}
ABSENT int h323_call_send_dtmf(const void*, int, const char*)
{
    return kAbsent;
}
ABSENT int h323_call_flow_ctrl_rate(const void*, int, const void*)
{
    return kAbsent;
}
ABSENT int h323_call_camera_action_start(const void*, int, int)
{
    return kAbsent;
}
ABSENT int h323_call_camera_action_stop(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_camera_preset_activate(const void*, int, int)
{
    return kAbsent;
}
ABSENT int h323_call_video_frame_sync(const void*, int, int)
{
    return kAbsent;
}
ABSENT int h323_call_local_mute(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_local_un_mute(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_open_ext_video(const void*, int)
{
    return kAbsent;
}
ABSENT int h323_call_close_ext_video(const void*, int)
{
    return kAbsent;
}
}

