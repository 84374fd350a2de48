#pragma once
// Helpers the STUN and TURN sockets share.
#include <pj/log.h>
#include <pj/sock.h>

// Sets a socket buffer size when one is configured and logs what the system
// really gave.
inline void natSetSockBuffer(const char* sender, pj_sock_t fd, int opt, unsigned want, const char* name)
{
    if (!want)
        return;
    unsigned got = want;
    if (pj_sock_setsockopt_sobuf(fd, opt, PJ_TRUE, &got) != PJ_SUCCESS)
        PJ_LOG(3, (sender, "Failed setting %s", name));
    else if (got < want)
        PJ_LOG(4, (sender, "Warning! Cannot set %s as configured, now=%d, configured=%d", name, got, want));
    else
        PJ_LOG(5, (sender, "%s set to %d", name, got));
}
