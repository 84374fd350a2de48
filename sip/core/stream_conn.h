#pragma once
// Helpers of the stream transports (TCP and TLS).
#include <cstddef>

int _stream_set_nonblocking(int fd);
// 0 connected, 1 connect in progress, -1 failed (never waits).
int _tcp_tl_is_connected(int fd);
// Writes all bytes of a non-blocking socket, waiting for the peer in 10 ms
// steps but never longer than 2 s in total; 0 or -1.
int _tcp_tl_send_sockinfo(int fd, const char* data, size_t len);

// What an accepted connection has shown of itself, for its deadlines and for
// eviction when the connection table is full. Connections we opened ourselves
// (to a registrar or proxy) are never watched.
struct stream_watch_t
{
    bool accepted = false;   // the peer connected to us
    long long opened_ms = 0; // when it was accepted
    bool spoke = false;      // a whole message has arrived (a keep-alive is not one)
    long long partial_ms = 0; // when the first byte of an unfinished message arrived; 0 when none
};

// Milliseconds of the monotonic clock the deadlines are measured on.
long long _stream_now_ms();
// Starts watching a connection just accepted.
void _stream_watch_accepted(stream_watch_t& w, long long now);
// After a read: `messages` whole messages were taken (keep-alives do not
// count) and `held` bytes of an unfinished message wait for more.
void _stream_watch_read(stream_watch_t& w, long long now, size_t messages, size_t held);
// True when an accepted connection is past a deadline: its handshake (while
// `handshaking`) not done within `handshake_ms`, nothing whole sent within
// `idle_ms` of the accept, or a message begun more than `idle_ms` ago still
// unfinished.
bool _stream_watch_overdue(const stream_watch_t& w, long long now, bool handshaking, int handshake_ms, int idle_ms);
// True while an accepted connection has not yet proved itself (handshake
// pending, nothing whole sent yet, or a message unfinished): it may be evicted
// for a newcomer when the table is full, the oldest first.
bool _stream_watch_evictable(const stream_watch_t& w, bool handshaking);
