#include "TalkWireText.h"

#include <cstring>

namespace
{
bool isSteering(unsigned cp)
{
    return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200E || cp == 0x200F ||
           (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
}

bool isContinuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// The length of the well-formed UTF-8 sequence at p (of n bytes left) and
// its code point; 0 when it is not one (overlong forms and surrogates too).
size_t decode(const unsigned char* p, size_t n, unsigned& cp)
{
    const unsigned char c = p[0];
    size_t len = 0;
    unsigned min = 0;
    if (c < 0x80)
    {
        cp = c;
        return 1;
    }
    if ((c & 0xE0) == 0xC0)
        len = 2, cp = c & 0x1F, min = 0x80;
    else if ((c & 0xF0) == 0xE0)
        len = 3, cp = c & 0x0F, min = 0x800;
    else if ((c & 0xF8) == 0xF0)
        len = 4, cp = c & 0x07, min = 0x10000;
    else
        return 0;
    if (n < len)
        return 0;
    for (size_t i = 1; i < len; ++i)
    {
        if (!isContinuation(p[i]))
            return 0;
        cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return len;
}
} // namespace

std::string tk_shownText(const char* data, size_t length)
{
    std::string out;
    if (data == nullptr)
        return out;
    const size_t n = strnlen(data, length);
    out.reserve(n);
    const auto* p = reinterpret_cast<const unsigned char*>(data);
    for (size_t i = 0; i < n;)
    {
        unsigned cp = 0;
        const size_t len = decode(p + i, n - i, cp);
        if (len == 0)
        {
            out.push_back(char(p[i])); // not UTF-8: kept, one byte at a time
            ++i;
            continue;
        }
        if (!isSteering(cp))
            out.append(data + i, len);
        i += len;
    }
    return out;
}
