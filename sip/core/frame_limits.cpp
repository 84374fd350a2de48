#include "frame_limits.h"

#include <strings.h>

#include <cctype>
#include <string_view>

namespace {

// One header field of the text: its name and its value, folded lines joined.
struct field_t
{
    std::string_view name;
    std::string_view first_line_value; // the value on the field's first line
    size_t value_begin = 0, value_end = 0; // the whole value, continuation lines included
};

bool name_is(std::string_view name, const char* full, const char* compact)
{
    auto eq = [name](const char* n) {
        const size_t l = std::char_traits<char>::length(n);
        return l == name.size() && strncasecmp(name.data(), n, l) == 0;
    };
    return eq(full) || (compact && eq(compact));
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t'))
        s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r'))
        s.remove_suffix(1);
    return s;
}

// Calls `on_field` for each header field in order, until it returns false.
template <typename F>
void for_each_field(std::string_view text, F&& on_field)
{
    size_t pos = text.find('\n');
    if (pos == std::string_view::npos)
        return;
    ++pos; // past the start line
    field_t cur;
    bool open = false;
    while (pos < text.size()) {
        size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = text.size();
        std::string_view line = text.substr(pos, eol - pos);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.empty())
            break; // end of the header section
        if ((line.front() == ' ' || line.front() == '\t') && open) {
            cur.value_end = pos + line.size(); // a folded line continues the field
        } else {
            if (open && !on_field(cur))
                return;
            const size_t colon = line.find(':');
            cur = field_t{};
            cur.name = trim(line.substr(0, colon == std::string_view::npos ? line.size() : colon));
            cur.value_begin = colon == std::string_view::npos ? pos + line.size() : pos + colon + 1;
            cur.value_end = pos + line.size();
            cur.first_line_value = trim(text.substr(cur.value_begin, cur.value_end - cur.value_begin));
            open = true;
        }
        pos = eol + 1;
    }
    if (open)
        on_field(cur);
}

// The number of comma-separated values, commas inside quotes not counted.
int count_values(std::string_view v)
{
    int n = 1;
    bool quoted = false;
    for (size_t i = 0; i < v.size(); ++i) {
        const char c = v[i];
        if (quoted && c == '\\')
            ++i;
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            ++n;
    }
    return n;
}

} // namespace

core_frame_counts_t core_frame_count_headers(const char* buf, size_t len, int stop_after)
{
    core_frame_counts_t counts;
    if (!buf)
        return counts;
    const std::string_view text(buf, len);
    for_each_field(text, [&](const field_t& f) {
        ++counts.headers;
        if (name_is(f.name, "Via", "v"))
            counts.vias += count_values(text.substr(f.value_begin, f.value_end - f.value_begin));
        return counts.headers <= stop_after || counts.vias <= stop_after;
    });
    return counts;
}

std::string core_frame_answerable_request(const char* buf, size_t len)
{
    if (!buf)
        return {};
    const std::string_view text(buf, len);
    const size_t eol = text.find('\n');
    if (eol == std::string_view::npos)
        return {};
    const std::string_view start = trim(text.substr(0, eol));
    if (start.rfind("SIP/", 0) == 0)
        return {}; // a response is never answered
    std::string_view via, from, to, call_id, cseq;
    for_each_field(text, [&](const field_t& f) {
        std::string_view* slot = name_is(f.name, "Via", "v")           ? &via
                                 : name_is(f.name, "From", "f")        ? &from
                                 : name_is(f.name, "To", "t")          ? &to
                                 : name_is(f.name, "Call-ID", "i")     ? &call_id
                                 : name_is(f.name, "CSeq", nullptr)    ? &cseq
                                                                       : nullptr;
        if (slot && slot->empty()) {
            std::string_view v = f.first_line_value;
            if (slot == &via) {
                // Only the first value of the first Via: the hop that sent it.
                size_t comma = std::string_view::npos;
                bool quoted = false;
                for (size_t i = 0; i < v.size(); ++i) {
                    if (v[i] == '"')
                        quoted = !quoted;
                    else if (v[i] == ',' && !quoted) {
                        comma = i;
                        break;
                    }
                }
                v = trim(v.substr(0, comma));
            }
            *slot = v;
        }
        return via.empty() || from.empty() || to.empty() || call_id.empty() || cseq.empty();
    });
    if (via.empty() || from.empty() || to.empty() || call_id.empty() || cseq.empty())
        return {};
    std::string out;
    out.reserve(start.size() + via.size() + from.size() + to.size() + call_id.size() + cseq.size() + 96);
    out.append(start).append("\r\nVia: ").append(via).append("\r\nFrom: ").append(from).append("\r\nTo: ").append(to);
    out.append("\r\nCall-ID: ").append(call_id).append("\r\nCSeq: ").append(cseq).append("\r\nContent-Length: 0\r\n\r\n");
    return out;
}

std::string core_frame_request_uri_scheme(const char* buf, size_t len)
{
    if (!buf)
        return {};
    const std::string_view text(buf, len);
    const std::string_view start = trim(text.substr(0, text.find('\n')));
    const size_t sp = start.find(' ');
    if (sp == std::string_view::npos || sp == 0)
        return {};
    const size_t end = start.find(' ', sp + 1);
    if (end == std::string_view::npos)
        return {};
    const std::string_view uri = start.substr(sp + 1, end - sp - 1);
    const size_t colon = uri.find(':');
    if (colon == std::string_view::npos || colon == 0 || !isalpha(static_cast<unsigned char>(uri[0])))
        return {};
    for (size_t i = 1; i < colon; ++i)
    {
        const unsigned char c = static_cast<unsigned char>(uri[i]);
        if (!isalnum(c) && c != '+' && c != '-' && c != '.')
            return {};
    }
    return std::string(uri.substr(0, colon));
}
