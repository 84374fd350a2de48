// Stand-ins for the entry points the service shell calls that belong to
// pieces of the stack not in the tree yet (programmable
// keys, the call layer's synchronous answers), so that the
// shell links the real user agent.
#include "sip_ua_api.h"

#include <cstring>

extern "C" {
int sipua_call_get_remote_user_agent(sipua_handle, int, int, char* out, int size)
{
    if (out && size > 0)
        out[0] = '\0';
    return -2;
}
int sipua_call_get_proto_info(sipua_handle, int, int, void*, int) { return -2; }
int sipua_call_get_transport_info(sipua_handle, int, int, void*, int) { return -2; }
}
