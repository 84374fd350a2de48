// An iconv-style converter among the Unicode encodings the NTLM code names
// (UTF-8, UTF-16, UCS-2, UTF-32, UCS-4 in either byte order, ASCII), and the
// small byte and text helpers of the NTLM operations.
#include "sip_sec_ntlm.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace {

enum class enc { utf8, ascii, utf16le, utf16be, ucs2le, ucs2be, utf32le, utf32be };

struct named_t
{
    const char* name;
    enc e;
};

// Unsuffixed UTF-16/UCS-2/UTF-32/UCS-4 are big-endian (RFC 2781) unless a
// byte-order mark says otherwise; WCHAR_T is this machine's wchar_t.
constexpr named_t kNames[] = {
    {"WCHAR_T", enc::utf32le}, {"UCS-4", enc::utf32be},   {"UCS-4BE", enc::utf32be}, {"UCS-4LE", enc::utf32le},
    {"UTF-32", enc::utf32be},  {"UTF-32BE", enc::utf32be}, {"UTF-32LE", enc::utf32le}, {"UCS-2", enc::ucs2be},
    {"UCS-2BE", enc::ucs2be},  {"UCS-2LE", enc::ucs2le},   {"UTF-16", enc::utf16be},  {"UTF-16BE", enc::utf16be},
    {"UTF-16LE", enc::utf16le}, {"UTF-8", enc::utf8},      {"US-ASCII", enc::ascii},  {"ASCII", enc::ascii},
};

bool find(const char* name, enc* out)
{
    if (!name)
        return false;
    for (const auto& n : kNames)
        if (strcasecmp(n.name, name) == 0) {
            *out = n.e;
            return true;
        }
    return false;
}

// A byte-order mark at the start of big-endian-by-default input: skipped,
// and a little-endian one switches the byte order.
size_t take_bom(enc* e, const unsigned char* p, size_t len)
{
    const bool wide = *e == enc::utf32be;
    if (*e != enc::utf16be && *e != enc::ucs2be && !wide)
        return 0;
    static const unsigned char le16[] = {0xFF, 0xFE}, be16[] = {0xFE, 0xFF};
    static const unsigned char le32[] = {0xFF, 0xFE, 0, 0}, be32[] = {0, 0, 0xFE, 0xFF};
    const size_t n = wide ? 4 : 2;
    if (len < n)
        return 0;
    if (memcmp(p, wide ? le32 : le16, n) == 0) {
        *e = wide ? enc::utf32le : *e == enc::utf16be ? enc::utf16le : enc::ucs2le;
        return n;
    }
    return memcmp(p, wide ? be32 : be16, n) == 0 ? n : 0;
}

// Reads one code point: its length, 0 for an incomplete sequence, -1 for invalid input.
int decode(enc e, const unsigned char* p, size_t len, uint32_t* cp)
{
    auto u16 = [&](size_t i) {
        return e == enc::utf16le || e == enc::ucs2le ? uint32_t(p[i] | p[i + 1] << 8) : uint32_t(p[i] << 8 | p[i + 1]);
    };
    switch (e) {
    case enc::ascii:
        if (len < 1)
            return 0;
        if (p[0] > 0x7F)
            return -1;
        *cp = p[0];
        return 1;
    case enc::utf8: {
        if (len < 1)
            return 0;
        const unsigned char c = p[0];
        int n;
        uint32_t v;
        if (c < 0x80)
            v = c, n = 1;
        else if ((c & 0xE0) == 0xC0)
            v = c & 0x1F, n = 2;
        else if ((c & 0xF0) == 0xE0)
            v = c & 0x0F, n = 3;
        else if ((c & 0xF8) == 0xF0)
            v = c & 0x07, n = 4;
        else
            return -1;
        if (len < size_t(n))
            return 0;
        for (int k = 1; k < n; ++k) {
            if ((p[k] & 0xC0) != 0x80)
                return -1;
            v = v << 6 | (p[k] & 0x3F);
        }
        static constexpr uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
        if (v < least[n] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF))
            return -1; // over-long forms and surrogates are no UTF-8
        *cp = v;
        return n;
    }
    case enc::ucs2le:
    case enc::ucs2be:
        if (len < 2)
            return 0;
        *cp = u16(0);
        return *cp >= 0xD800 && *cp <= 0xDFFF ? -1 : 2;
    case enc::utf16le:
    case enc::utf16be: {
        if (len < 2)
            return 0;
        const uint32_t hi = u16(0);
        if (hi >= 0xDC00 && hi <= 0xDFFF)
            return -1;
        if (hi < 0xD800 || hi > 0xDBFF) {
            *cp = hi;
            return 2;
        }
        if (len < 4)
            return 0;
        const uint32_t lo = u16(2);
        if (lo < 0xDC00 || lo > 0xDFFF)
            return -1;
        *cp = 0x10000 + ((hi - 0xD800) << 10) + (lo - 0xDC00);
        return 4;
    }
    case enc::utf32le:
    case enc::utf32be:
        if (len < 4)
            return 0;
        *cp = e == enc::utf32le ? uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24)
                                : uint32_t(uint32_t(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3]);
        return *cp > 0x10FFFF || (*cp >= 0xD800 && *cp <= 0xDFFF) ? -1 : 4;
    }
    return -1;
}

// Writes one code point; its length, or 0 when it does not fit. *replaced is
// set when the target cannot hold the code point and U+FFFD ('?' in ASCII)
// stands in for it.
size_t encode(enc e, uint32_t cp, unsigned char* out, size_t room, bool* replaced)
{
    *replaced = false;
    auto put16 = [&](size_t i, uint32_t v) {
        if (e == enc::utf16le || e == enc::ucs2le)
            out[i] = uint8_t(v), out[i + 1] = uint8_t(v >> 8);
        else
            out[i] = uint8_t(v >> 8), out[i + 1] = uint8_t(v);
    };
    switch (e) {
    case enc::ascii:
        if (room < 1)
            return 0;
        *replaced = cp > 0x7F;
        out[0] = uint8_t(*replaced ? '?' : cp);
        return 1;
    case enc::utf8: {
        unsigned char b[4];
        size_t n;
        if (cp < 0x80)
            b[0] = uint8_t(cp), n = 1;
        else if (cp < 0x800)
            b[0] = uint8_t(0xC0 | cp >> 6), b[1] = uint8_t(0x80 | (cp & 0x3F)), n = 2;
        else if (cp < 0x10000)
            b[0] = uint8_t(0xE0 | cp >> 12), b[1] = uint8_t(0x80 | (cp >> 6 & 0x3F)), b[2] = uint8_t(0x80 | (cp & 0x3F)),
            n = 3;
        else
            b[0] = uint8_t(0xF0 | cp >> 18), b[1] = uint8_t(0x80 | (cp >> 12 & 0x3F)),
            b[2] = uint8_t(0x80 | (cp >> 6 & 0x3F)), b[3] = uint8_t(0x80 | (cp & 0x3F)), n = 4;
        if (room < n)
            return 0;
        memcpy(out, b, n);
        return n;
    }
    case enc::ucs2le:
    case enc::ucs2be:
        if (room < 2)
            return 0;
        *replaced = cp > 0xFFFF;
        put16(0, *replaced ? 0xFFFD : cp);
        return 2;
    case enc::utf16le:
    case enc::utf16be:
        if (cp < 0x10000) {
            if (room < 2)
                return 0;
            put16(0, cp);
            return 2;
        }
        if (room < 4)
            return 0;
        put16(0, 0xD800 + ((cp - 0x10000) >> 10));
        put16(2, 0xDC00 + ((cp - 0x10000) & 0x3FF));
        return 4;
    case enc::utf32le:
    case enc::utf32be:
        if (room < 4)
            return 0;
        for (int k = 0; k < 4; ++k)
            out[k] = uint8_t(e == enc::utf32le ? cp >> (8 * k) : cp >> (8 * (3 - k)));
        return 4;
    }
    return 0;
}

} // namespace

struct ntlm_iconv_s
{
    enc to;
    enc from;
    bool started = false; // a byte-order mark is looked for only at the start
};

ntlm_iconv_t ntlm_iconv_open(const char* to, const char* from)
{
    enc t, f;
    if (!find(to, &t) || !find(from, &f))
        return reinterpret_cast<ntlm_iconv_t>(-1);
    return new ntlm_iconv_s{t, f};
}

int ntlm_iconv_close(ntlm_iconv_t cd)
{
    if (cd == reinterpret_cast<ntlm_iconv_t>(-1) || !cd)
        return -1;
    delete cd;
    return 0;
}

size_t ntlm_iconv(ntlm_iconv_t cd, const char** in, size_t* in_left, char** out, size_t* out_left)
{
    if (cd == reinterpret_cast<ntlm_iconv_t>(-1) || !cd) {
        errno = EBADF;
        return size_t(-1);
    }
    if (!in || !*in) // a reset: nothing is held between calls
        return 0;
    auto* p = reinterpret_cast<const unsigned char*>(*in);
    size_t left = *in_left;
    if (!cd->started) {
        cd->started = true;
        const size_t skip = take_bom(&cd->from, p, left);
        p += skip;
        left -= skip;
    }
    size_t replaced_count = 0;
    int err = 0;
    while (left > 0) {
        uint32_t cp = 0;
        const int n = decode(cd->from, p, left, &cp);
        if (n <= 0) {
            err = n < 0 ? EILSEQ : EINVAL;
            break;
        }
        bool replaced = false;
        const size_t w = encode(cd->to, cp, reinterpret_cast<unsigned char*>(*out), *out_left, &replaced);
        if (w == 0) {
            err = E2BIG;
            break;
        }
        replaced_count += replaced;
        *out += w;
        *out_left -= w;
        p += n;
        left -= size_t(n);
    }
    *in = reinterpret_cast<const char*>(p);
    *in_left = left;
    if (err) {
        errno = err;
        return size_t(-1);
    }
    return replaced_count;
}

long ntlm_utf8_to_utf16le(const char* in, size_t len, unsigned char* out, size_t out_size)
{
    ntlm_iconv_s cd{enc::utf16le, enc::utf8, true};
    char* o = reinterpret_cast<char*>(out);
    size_t room = out_size;
    const size_t rc = ntlm_iconv(&cd, &in, &len, &o, &room);
    if (rc == size_t(-1) && errno != E2BIG)
        return -1;
    return long(out_size - room);
}

unsigned char* ntlm_memdup(const void* src, size_t n)
{
    auto* p = static_cast<unsigned char*>(calloc(1, n ? n : 1));
    if (p && src && n)
        memcpy(p, src, n);
    return p;
}

char ntlm_ascii_toupper(char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; }

char* ntlm_ascii_strup(const char* s, long len)
{
    if (!s)
        return nullptr;
    const size_t n = len < 0 ? strlen(s) : size_t(len);
    char* up = static_cast<char*>(malloc(n + 1));
    if (!up)
        return nullptr;
    for (size_t i = 0; i < n; ++i)
        up[i] = ntlm_ascii_toupper(s[i]);
    up[n] = '\0';
    return up;
}

char* ntlm_buff_to_hex_str(const unsigned char* buf, size_t len)
{
    char* hex = static_cast<char*>(malloc(len * 2 + 1));
    if (!hex)
        return nullptr;
    for (size_t i = 0; i < len; ++i)
        snprintf(hex + 2 * i, 3, "%02X", buf[i]);
    hex[len * 2] = '\0';
    return hex;
}
