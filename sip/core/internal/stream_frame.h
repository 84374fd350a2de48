#pragma once
// Framing of SIP messages in a byte stream (TCP and TLS): a message ends
// after its blank line plus Content-Length bytes; a blank line at the start is
// a keep-alive.
#include <cstddef>
#include <vector>

// One stream may hold at most this many bytes that do not yet form a message.
constexpr size_t kStreamBufferStep = 62464;
constexpr size_t kStreamBufferMax = 8 * kStreamBufferStep;

struct stream_frame_t
{
    size_t offset;
    size_t length;
    bool keepalive;
};

// Splits the held bytes into whole messages and keep-alives. `consumed` is
// the number of bytes they cover; the rest waits for more input. Returns 0, or
// -1 when the stream cannot be framed (a Content-Length that is negative, not
// a number or larger than a stream may hold, or a header that never ends
// within the bound): the connection must be closed.
int eCore_stream_frame(const char* buf, size_t len, std::vector<stream_frame_t>& frames, size_t& consumed);

// A datagram's message: 0 when its Content-Length, if any, is a plain decimal
// number that the bytes after the blank line hold; -1 otherwise (the message
// is dropped). A datagram without a blank line is left to the parser.
int eCore_datagram_frame_check(const char* buf, size_t len);
