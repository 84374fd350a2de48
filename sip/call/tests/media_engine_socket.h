#pragma once
// A media engine's UDP socket on 127.0.0.1, as the engine talks to a call's
// ICE relay: it sends to the relay port and listens on the media port.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "loopback_socket.h"

struct MediaEngineSocket
{
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    bool bound = false;

    // port 0: any free port.
    explicit MediaEngineSocket(uint16_t port)
    {
        const sockaddr_in a = testSupport::loopbackAddress(port);
        bound = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof(a)) == 0;
    }
    ~MediaEngineSocket() { close(fd); }
    MediaEngineSocket(const MediaEngineSocket&) = delete;
    MediaEngineSocket& operator=(const MediaEngineSocket&) = delete;

    void sendTo(uint16_t port, const std::string& data) const
    {
        const sockaddr_in a = testSupport::loopbackAddress(port);
        sendto(fd, data.data(), data.size(), 0, reinterpret_cast<const sockaddr*>(&a), sizeof(a));
    }
    // The next datagram, or empty after `waitMs` without one.
    std::string receive(int waitMs = 10000) const
    {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, waitMs) != 1)
            return {};
        char buf[2048];
        const ssize_t n = recv(fd, buf, sizeof(buf), 0);
        return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
    }
};
