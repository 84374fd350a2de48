#pragma once
// Looks at the core's side of a test's connections from inside the same
// process: which descriptor the core holds for a client, and its options.
#include <netinet/in.h>
#include <sys/socket.h>

// The core's end of the connection whose local end is `client` (found among
// this process's sockets by its peer address), or -1.
inline int core_end_of(int client)
{
    sockaddr_in mine{};
    socklen_t len = sizeof mine;
    getsockname(client, reinterpret_cast<sockaddr*>(&mine), &len);
    for (int fd = 3; fd < 4096; ++fd) {
        sockaddr_in peer{};
        len = sizeof peer;
        if (fd != client && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) == 0 &&
            peer.sin_family == AF_INET && peer.sin_port == mine.sin_port && peer.sin_addr.s_addr == mine.sin_addr.s_addr)
            return fd;
    }
    return -1;
}

// An int option of a socket; -1 when it cannot be read.
inline int socket_option(int fd, int level, int name)
{
    int v = -1;
    socklen_t len = sizeof v;
    if (getsockopt(fd, level, name, &v, &len) != 0)
        return -1;
    return v;
}
