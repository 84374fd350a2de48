// Alert-Info values without angle brackets. oSIP2 parses the header as a
// Call-Info and drops a value that has no "<...>", but phones and PBXs send
// bare ring names ("Alert-Info: sipXpage", "Alert-Info: Bellcore-dr3"): the
// user agent needs them for paging and ring tones. When the raw header block
// holds such a value, the message's Alert-Info list is rebuilt from the raw
// text in its order, a bare value keeping its text as the element.
#include "core_osip_internal.h"

#include <cstring>
#include <string>
#include <string_view>
#include <strings.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr std::string_view kName = "alert-info";

// Values of every Alert-Info header of the header block, folded lines joined.
std::vector<std::string> alert_info_values(std::string_view block)
{
    std::vector<std::string> values;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t eol = block.find('\n', pos);
        if (eol == std::string_view::npos)
            eol = block.size();
        std::string_view line = block.substr(pos, eol - pos);
        pos = eol + 1;
        if (line.empty() || line == "\r")
            break; // end of the header block
        if (line.size() <= kName.size() || strncasecmp(line.data(), kName.data(), kName.size()) != 0)
            continue;
        size_t colon = kName.size();
        while (colon < line.size() && (line[colon] == ' ' || line[colon] == '\t'))
            ++colon;
        if (colon >= line.size() || line[colon] != ':')
            continue;
        std::string value(line.substr(colon + 1));
        // Continuation lines start with white space.
        while (pos < block.size() && (block[pos] == ' ' || block[pos] == '\t')) {
            size_t next = block.find('\n', pos);
            if (next == std::string_view::npos)
                next = block.size();
            value += ' ';
            value.append(block.substr(pos, next - pos));
            pos = next + 1;
        }
        // Split at commas outside "<...>" and quoted strings.
        std::string cur;
        bool quoted = false;
        int angle = 0;
        for (char c : value) {
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && c == '<')
                ++angle;
            else if (!quoted && c == '>' && angle > 0)
                --angle;
            if (c == ',' && !quoted && angle == 0) {
                values.push_back(cur);
                cur.clear();
            } else if (c != '\r') {
                cur += c;
            }
        }
        values.push_back(cur);
    }
    for (auto& v : values) {
        size_t b = v.find_first_not_of(" \t");
        size_t e = v.find_last_not_of(" \t");
        v = b == std::string::npos ? std::string() : v.substr(b, e - b + 1);
    }
    return values;
}

// One value as a Call-Info record; a bare value becomes the element as sent.
osip_call_info_t* alert_info_parse(const std::string& value)
{
    const bool bare = value[0] != '<';
    std::string text = value;
    std::string element;
    if (bare) {
        const size_t semi = value.find(';');
        element = value.substr(0, semi);
        while (!element.empty() && (element.back() == ' ' || element.back() == '\t'))
            element.pop_back();
        if (element.empty())
            return nullptr;
        text = "<" + element + ">" + (semi == std::string::npos ? std::string() : value.substr(semi));
    }
    osip_call_info_t* info = nullptr;
    if (osip_call_info_init(&info) != 0)
        return nullptr;
    if (osip_call_info_parse(info, text.c_str()) != 0) {
        osip_call_info_free(info);
        return nullptr;
    }
    if (bare) {
        char* kept = osip_strdup(element.c_str());
        if (!kept) {
            osip_call_info_free(info);
            return nullptr;
        }
        osip_free(info->element);
        info->element = kept;
    }
    return info;
}

// Whether a line right after buf[i] == '\n' starts a header named Alert-Info
// (any case); false once the empty line that ends the header block is met.
// Line starts are found 16 bytes at a time where the machine can.
bool has_alert_info_line(const char* buf, size_t len)
{
    const char* const end = buf + len;
    // One line start (the byte after a '\n'): 1 Alert-Info, -1 end of the
    // header block, 0 any other header.
    auto line_kind = [end](const char* line) {
        if (*line == '\r' || *line == '\n')
            return -1;
        return size_t(end - line) > kName.size() && strncasecmp(line, kName.data(), kName.size()) == 0 ? 1 : 0;
    };
    const char* p = buf;
#if defined(__SSE2__)
    const __m128i nl = _mm_set1_epi8('\n');
    const __m128i cr = _mm_set1_epi8('\r');
    const __m128i a = _mm_set1_epi8('a');
    const __m128i lower = _mm_set1_epi8(0x20);
    // Each step reads p[0..16]: a '\n' at p[i] and what follows it at p[i + 1].
    for (; end - p > 16; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned at_nl = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(here, nl)));
        if (!at_nl)
            continue;
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i next_a = _mm_cmpeq_epi8(_mm_or_si128(next, lower), a);
        const __m128i next_end = _mm_or_si128(_mm_cmpeq_epi8(next, nl), _mm_cmpeq_epi8(next, cr));
        unsigned hits = at_nl & unsigned(_mm_movemask_epi8(_mm_or_si128(next_a, next_end)));
        for (; hits; hits &= hits - 1)
            if (const int kind = line_kind(p + __builtin_ctz(hits) + 1))
                return kind > 0;
    }
#endif
    for (; end - p > 1; ++p)
        if (*p == '\n')
            if (const int kind = line_kind(p + 1))
                return kind > 0;
    return false;
}

} // namespace

void core_message_keep_bare_alert_info(osip_message_t* sip, const char* buf, size_t len)
{
    if (!sip || !buf)
        return;
    // Most messages carry no Alert-Info at all: look for the name at the
    // line starts first.
    if (!has_alert_info_line(buf, len))
        return;
    std::string_view block(buf, len);
    for (const char* line = static_cast<const char*>(memchr(buf, '\n', len)); line && ++line < buf + len;
         line = static_cast<const char*>(memchr(line, '\n', size_t(buf + len - line)))) {
        if (*line == '\r' || *line == '\n') { // the empty line
            block = block.substr(0, size_t(line - buf));
            break;
        }
    }
    // Skip the start line: it is no header.
    const size_t first = block.find('\n');
    const std::vector<std::string> values = alert_info_values(block.substr(first + 1));
    bool any_bare = false;
    for (const auto& v : values)
        any_bare = any_bare || (!v.empty() && v[0] != '<');
    if (!any_bare)
        return;
    std::vector<osip_call_info_t*> rebuilt;
    for (const auto& v : values)
        if (!v.empty())
            if (osip_call_info_t* info = alert_info_parse(v))
                rebuilt.push_back(info);
    osip_list_special_free(&sip->alert_infos, [](void* p) { osip_call_info_free(static_cast<osip_call_info_t*>(p)); });
    osip_list_init(&sip->alert_infos);
    for (osip_call_info_t* info : rebuilt)
        osip_list_add(&sip->alert_infos, info, -1);
    osip_message_force_update(sip);
}
