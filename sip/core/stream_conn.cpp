// Helpers of the stream transports (TCP and TLS).
#include "stream_conn.h"

#include "sip_log.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <ctime>
#include <cstring>

namespace {
// A blocked write waits for the peer at most this long in total.
constexpr int kWriteWaitMs = 2000;
} // namespace

int _stream_set_nonblocking(int fd)
{
    int flags = fcntl(fd, F_GETFL);
    if (flags < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot get socket flag!\n", 255);
        return -1;
    }
    if (fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot set socket flag!\n", 255);
        return -1;
    }
    return 0;
}

// 0 connected, 1 connect in progress, -1 failed.
int _tcp_tl_is_connected(int fd)
{
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, 0);
    if (n < 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot connect socket node / error in select %s[%d]\n", 255, strerror(errno), errno);
        return -1;
    }
    if (n == 0) {
        sip_log(SIP_LOG_NET, 6, "[%03d] Cannot connect socket node / select timeout (%d ms)\n", 255, 0);
        return 1;
    }
    int err = 0;
    socklen_t len = sizeof err;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot connect socket node / error in getsockopt %s[%d]\n", 255, strerror(errno), errno);
        return -1;
    }
    if (err != 0) {
        sip_log(SIP_LOG_NET, 3, "[%03d] Cannot connect socket node / %s[%d]\n", 255, strerror(err), err);
        return -1;
    }
    return 0;
}

// Writes everything, waiting for the peer in 10 ms steps, but never longer
// than kWriteWaitMs in total: the core thread must not hang on a stuck peer.
int _tcp_tl_send_sockinfo(int fd, const char* data, size_t len)
{
    int waited = 0;
    while (len > 0) {
        ssize_t n = send(fd, data, len, MSG_NOSIGNAL);
        if (n >= 0) {
            if (size_t(n) < len)
                sip_log(SIP_LOG_NET, 5, "[%03d] TCP partial write: wrote %i instead of %i\n", 255, int(n), int(len));
            data += n;
            len -= size_t(n);
            continue;
        }
        if (errno != EINTR && errno != EAGAIN) {
            sip_log(SIP_LOG_NET, 3, "[%03d] TCP error: %s\n", 255, strerror(errno));
            return -1;
        }
        if (waited >= kWriteWaitMs) {
            sip_log(SIP_LOG_NET, 3, "[%03d] TCP timeout: %d ms\n", 255, waited);
            return -1;
        }
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 10) < 0 && errno != EINTR) {
            sip_log(SIP_LOG_NET, 3, "[%03d] TCP select error: %s:%i\n", 255, strerror(errno), errno);
            return -1;
        }
        waited += 10;
    }
    return 0;
}

long long _stream_now_ms()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

void _stream_watch_accepted(stream_watch_t& w, long long now)
{
    w = stream_watch_t{};
    w.accepted = true;
    w.opened_ms = now;
}

void _stream_watch_read(stream_watch_t& w, long long now, size_t messages, size_t held)
{
    if (messages > 0)
        w.spoke = true;
    if (held == 0)
        w.partial_ms = 0;
    else if (messages > 0 || w.partial_ms == 0)
        w.partial_ms = now; // a new message began after the last whole one
}

bool _stream_watch_overdue(const stream_watch_t& w, long long now, bool handshaking, int handshake_ms, int idle_ms)
{
    if (!w.accepted)
        return false;
    if (handshaking)
        return handshake_ms > 0 && now - w.opened_ms > handshake_ms;
    if (idle_ms <= 0)
        return false;
    if (!w.spoke && now - w.opened_ms > idle_ms)
        return true;
    return w.partial_ms != 0 && now - w.partial_ms > idle_ms;
}

bool _stream_watch_evictable(const stream_watch_t& w, bool handshaking)
{
    return w.accepted && (handshaking || !w.spoke || w.partial_ms != 0);
}
