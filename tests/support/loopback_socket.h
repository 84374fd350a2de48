#pragma once
// Sockets on 127.0.0.1 for tests that play a server or a silent peer: bound to
// a free port the kernel picks, so that tests running side by side never
// collide on a fixed one.
//
//   int nPort = 0;
//   const int hListen = testSupport::bindLoopback(SOCK_STREAM, &nPort);
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <sys/socket.h>
#include <unistd.h>

namespace testSupport
{
inline sockaddr_in loopbackAddress(int nPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    return addr;
}

// A socket of the type (SOCK_STREAM, SOCK_DGRAM, with SOCK_CLOEXEC if wanted)
// bound to 127.0.0.1 and a free port, written to *pPort; -1 when no socket
// could be made or bound.
inline int bindLoopback(int nType, int* pPort = nullptr)
{
    const int h = socket(AF_INET, nType, 0);
    if (h < 0)
        return -1;
    sockaddr_in addr = loopbackAddress(0);
    socklen_t nLength = sizeof(addr);
    if (bind(h, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(h, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
    {
        close(h);
        return -1;
    }
    if (pPort != nullptr)
        *pPort = ntohs(addr.sin_port);
    return h;
}

// A TCP port that was free a moment ago (for a server the test starts in
// another process).
inline int freeLoopbackPort()
{
    int nPort = 0;
    const int h = bindLoopback(SOCK_STREAM, &nPort);
    if (h < 0)
        return 0;
    close(h);
    return nPort;
}
} // namespace testSupport
