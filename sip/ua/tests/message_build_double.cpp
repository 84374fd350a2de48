// The programmable-key action of a registered line, counted.
#include "message_build_double.h"

#include "sipua_sub.h"

message_build_double_t& message_build_double()
{
    static message_build_double_t d;
    return d;
}

void sipua_dsskey_action_on_line_register(sipua_t*, eCore_t*, int lid)
{
    message_build_double().dsskey_actions++;
    message_build_double().last_dsskey_line = lid;
}
