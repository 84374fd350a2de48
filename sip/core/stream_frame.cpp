#include "stream_frame.h"

#include <strings.h>

#include <cstring>

namespace {

const char* find_blank_line(const char* begin, const char* end)
{
    for (const char* p = begin; p + 4 <= end; ++p)
        if (p[0] == '\r' && p[1] == '\n' && p[2] == '\r' && p[3] == '\n')
            return p;
    return nullptr;
}

// The body length announced in the header [begin, end) (which starts with the
// start line): 0 without a Content-Length, -1 for a value that is not a
// plain decimal number within the bound.
long body_length(const char* begin, const char* end)
{
    // The first line of each spelling, the earlier spelling winning: one pass
    // over the line starts (the header's last CRLF belongs to the blank line).
    static constexpr const char* kNames[] = {"content-length:", "content-length ", "l:", "l "};
    static constexpr size_t kLengths[] = {15, 15, 2, 2};
    const char* first[4] = {};
    const char* const limit = end + 2;
    for (const char* p = begin; p + 2 <= limit;) {
        p = static_cast<const char*>(memchr(p, '\r', size_t(limit - p)));
        if (!p || p + 2 > limit)
            break;
        const char* name = p + 2;
        const char first_letter = name < limit ? char(*name | 0x20) : '\0';
        if (p[1] == '\n' && (first_letter == 'c' || first_letter == 'l')) {
            for (size_t k = 0; k < 4; ++k)
                if (!first[k] && size_t(limit - name) >= kLengths[k] && strncasecmp(name, kNames[k], kLengths[k]) == 0)
                    first[k] = p;
            if (first[0])
                break; // nothing comes before the first spelling
        }
        ++p;
    }
    const char* hit = first[0] ? first[0] : first[1] ? first[1] : first[2] ? first[2] : first[3];
    if (!hit)
        return 0;
    const char* p = static_cast<const char*>(memchr(hit + 2, ':', size_t(end - hit - 2)));
    if (!p)
        return -1;
    ++p;
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p == end || *p < '0' || *p > '9')
        return -1;
    long v = 0;
    for (; p < end && *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + (*p - '0');
        if (v > long(kStreamBufferMax))
            return -1;
    }
    while (p < end && (*p == ' ' || *p == '\t'))
        ++p;
    if (p < end && *p != '\r')
        return -1;
    return v;
}

} // namespace

int eCore_stream_frame(const char* buf, size_t len, std::vector<stream_frame_t>& frames, size_t& consumed)
{
    consumed = 0;
    const char* end = buf + len;
    while (consumed < len) {
        const char* start = buf + consumed;
        const char* blank = find_blank_line(start, end);
        if (!blank)
            break;
        if (blank == start) {
            frames.push_back({consumed, 4, true});
            consumed += 4;
            continue;
        }
        if (start[0] == '\r' && start[1] == '\n') { // a single CRLF (keep-alive answer)
            frames.push_back({consumed, 2, true});
            consumed += 2;
            continue;
        }
        const long body = body_length(start, blank);
        if (body < 0)
            return -1;
        const size_t total = size_t(blank - start) + 4 + size_t(body);
        if (total > kStreamBufferMax)
            return -1;
        if (consumed + total > len)
            break;
        frames.push_back({consumed, total, false});
        consumed += total;
    }
    // Whatever is left must still be able to become a message.
    if (len - consumed > kStreamBufferMax)
        return -1;
    return 0;
}

int eCore_datagram_frame_check(const char* buf, size_t len)
{
    const char* end = buf + len;
    const char* blank = find_blank_line(buf, end);
    if (!blank || blank == buf)
        return 0;
    const long body = body_length(buf, blank);
    if (body < 0 || size_t(end - (blank + 4)) < size_t(body))
        return -1;
    return 0;
}
