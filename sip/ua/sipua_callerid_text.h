#pragma once
// Bounded copies of header texts into the fixed fields of the identity
// records.
#include <stddef.h>
#include <string.h>

#include <string>
#include <string_view>

// Copies at most size - 1 characters of `text` (null: empty) and
// terminates; a display text that does not fit is cut.
inline void sipua_text_copy_view(char* out, size_t size, std::string_view text)
{
    if (!out || size == 0)
        return;
    const size_t n = text.size() < size - 1 ? text.size() : size - 1;
    if (n)
        memcpy(out, text.data(), n);
    out[n] = 0;
}

inline void sipua_text_copy(char* out, size_t size, const char* text)
{
    sipua_text_copy_view(out, size, text ? std::string_view(text) : std::string_view());
}

// The same up to the first `stop` character.
inline void sipua_text_copy_until(char* out, size_t size, const char* text, char stop)
{
    std::string_view v = text ? std::string_view(text) : std::string_view();
    const size_t at = v.find(stop);
    if (at != std::string_view::npos)
        v = v.substr(0, at);
    sipua_text_copy_view(out, size, v);
}

// Copies `text` whole or not at all (a URL, a key sequence or a line name
// that was cut would mean something else). true when it was copied.
inline bool sipua_text_copy_whole(char* out, size_t size, std::string_view text)
{
    if (!out || size == 0 || text.size() >= size)
        return false;
    sipua_text_copy_view(out, size, text);
    return true;
}

// A text from the user or a peer as XML character data or attribute value.
inline std::string sipua_xml_escaped(const char* text)
{
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        switch (*p) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&apos;"; break;
        default: out += *p;
        }
    }
    return out;
}
