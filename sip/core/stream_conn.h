#pragma once
// Helpers of the stream transports (TCP and TLS).
#include <cstddef>

int _stream_set_nonblocking(int fd);
// 0 connected, 1 connect in progress, -1 failed (never waits).
int _tcp_tl_is_connected(int fd);
// Writes all bytes of a non-blocking socket, waiting for the peer in 10 ms
// steps but never longer than 2 s in total; 0 or -1.
int _tcp_tl_send_sockinfo(int fd, const char* data, size_t len);
