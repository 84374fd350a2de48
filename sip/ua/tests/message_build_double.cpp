// The line's From value is "<sip:user@server:port>", a To value the callee as
// user at the current server (a URI callee is taken as it is), as the real
// builders do for a plain line.
#include "message_build_double.h"

#include "sipua_sub.h"
#include "sipua_utils.h"

#include <cstdio>
#include <cstring>

message_build_double_t& message_build_double()
{
    static message_build_double_t d;
    return d;
}

namespace
{
const ser_cfg* currentServer(const sipua_line_t* line)
{
    if (!line || !line->cfg)
        return nullptr;
    return &line->cfg->server[line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0];
}
} // namespace

int sipua_build_default_from_string(const sipua_line_t* line, char* out, size_t size)
{
    const ser_cfg* s = currentServer(line);
    if (!s || !out)
        return -1;
    return sipua_utils_build_sip_uri(nullptr, line->cfg->user_name, s->server, s->port, nullptr, 0, 1, out, size);
}

int sipua_build_to_string(const sipua_line_t* line, const char* callee, char* out, size_t size, int brackets)
{
    const ser_cfg* s = currentServer(line);
    if (!s || !out || size == 0)
        return -1;
    if (!callee || !*callee)
        callee = line->cfg->user_name;
    if (strstr(callee, "sip:")) {
        snprintf(out, size, brackets && strncmp(callee, "<sip", 4) != 0 ? "<%s>" : "%s", callee);
        return 0;
    }
    if (!strchr(callee, '@'))
        return sipua_utils_build_sip_uri(nullptr, callee, s->server, s->port, nullptr, 0, brackets, out, size);
    snprintf(out, size, brackets ? "<sip:%s>" : "sip:%s", callee);
    return 0;
}

int sipua_build_default_to_string(const sipua_line_t* line, const char* callee, char* out, size_t size)
{
    return sipua_build_to_string(line, callee, out, size, 1);
}

int sipua_message_set_preferred_id(sipua_t*, eCore_t*, int, core_message_t* message, const core_message_t*)
{
    return message ? 0 : -1;
}

int sipua_message_set_allow(core_message_t* message)
{
    if (!message)
        return -1;
    osip_message_set_allow(message->sip, "INVITE, ACK, BYE, CANCEL, NOTIFY, SUBSCRIBE");
    return 0;
}

void sipua_dsskey_action_on_line_register(sipua_t*, eCore_t*, int lid)
{
    message_build_double().dsskey_actions++;
    message_build_double().last_dsskey_line = lid;
}
