#include "sipua_utils.h"

#include "sip_cfg.h"
#include "sip_log.h"

#include <arpa/inet.h>
#include <ctype.h>
#include <osipparser2/osip_parser.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include <string>

namespace
{
// Appends `piece` only when it fits whole with the terminator.
void appendIfFits(std::string& out, const std::string& piece, size_t size)
{
    if (out.size() + piece.size() + 1 <= size)
        out += piece;
}

bool isIpv6(const char* host)
{
    in6_addr a{};
    return inet_pton(AF_INET6, host, &a) == 1;
}
}  // namespace

int sipua_utils_build_sip_uri(const char* display, const char* user, const char* host, int port,
                              const char* transport, int family, int brackets, char* out,
                              size_t size)
{
    if (!host || !out || size == 0)
        return -1;
    std::string s;
    if (brackets && display && *display)
    {
        const size_t n = strlen(display);
        if (n >= 2 && display[0] == '"' && display[n - 1] == '"')
            s = display;
        else
            s = std::string("\"") + display + "\"";
        s += " <sip:";
    }
    else
    {
        s = brackets ? "<sip:" : "sip:";
    }
    if (s.size() + 1 > size)
        s.clear();
    if (user && *user)
        appendIfFits(s, std::string(user) + "@", size);
    appendIfFits(s, family == 30 && isIpv6(host) ? "[" + std::string(host) + "]" : host, size);
    if (port > 0)
        appendIfFits(s, ":" + std::to_string(port), size);
    if (transport && *transport && strcasecmp(transport, "UDP") != 0)
        appendIfFits(s, std::string(";transport=") + transport, size);
    if (brackets)
        appendIfFits(s, ">", size);
    memcpy(out, s.c_str(), s.size() + 1);
    return 0;
}

int sipua_utils_get_username_from_string(const char* text, char* out, size_t size)
{
    if (!text || !out || size == 0)
        return -1;
    const char* at = strchr(text, '@');
    if (!at)
    {
        snprintf(out, size, "%s", text);
        return 0;
    }
    const char* start = strncasecmp(text, "sip:", 4) == 0 ? text + 4 : text;
    if (start > at)
        start = text;
    const size_t n = size_t(at - start);
    if (n >= size - 1)
        return -1;
    memcpy(out, start, n);
    out[n] = '\0';
    return 0;
}

int sipua_utils_check_uri_valid(const char* callee, sip_reason_info* reason)
{
    if (!callee || !*callee)
    {
        if (reason)
            sip_reason_info_fill(reason, 0, -1, "No Callee");
        return -1;
    }
    // RFC 3323's anonymous identity.
    if (strcasecmp(callee, "sip:anonymous@anonymous.invalid") == 0 ||
        strcasecmp(callee, "anonymous@anonymous.invalid") == 0)
    {
        if (reason)
            sip_reason_info_fill(reason, 0, -1, "Callee Anonymous");
        return -1;
    }
    return 0;
}

int sipua_message_header_reverse_get_by_name(osip_message_t* message, const char* name, int n,
                                             osip_header_t** out)
{
    if (out)
        *out = nullptr;
    if (!message || !name || n < 0)
        return -1;
    int seen = 0;
    for (int i = osip_list_size(&message->headers) - 1; i >= 0; --i)
    {
        auto* h = static_cast<osip_header_t*>(osip_list_get(&message->headers, i));
        if (h && h->hname && strcasecmp(h->hname, name) == 0 && seen++ == n)
        {
            if (out)
                *out = h;
            return i;
        }
    }
    return -1;
}

namespace
{
const char* headerValue(osip_message_t* message, const char* name)
{
    osip_header_t* h = nullptr;
    if (osip_message_header_get_byname(message, name, 0, &h) >= 0 && h)
        return h->hvalue;
    return nullptr;
}
}  // namespace

const char* sipua_get_event_header(osip_message_t* message)
{
    if (!message)
        return nullptr;
    if (const char* v = headerValue(message, "event"))
        return v;
    return headerValue(message, "o");
}

int sipua_request_message_is_refresh(osip_message_t* message)
{
    if (!message || !message->to)
        return 0;
    osip_generic_param_t* tag = nullptr;
    osip_to_get_tag(message->to, &tag);
    return tag && tag->gvalue && *tag->gvalue ? 1 : 0;
}

int sipua_message_get_min_expire(osip_message_t* message)
{
    const char* v = message ? headerValue(message, "min-expires") : nullptr;
    return v ? atoi(v) : 30;
}

const char* sipua_message_get_reason(osip_message_t* message, int code)
{
    if (message && message->reason_phrase && *message->reason_phrase)
        return message->reason_phrase;
    return osip_message_get_reason(code);
}

char* sipua_get_param_by_name_from_header_value(const char* value, const char* name)
{
    if (!value)
        return nullptr;
    const char* p = value;
    if (name && *name)
    {
        p = strcasestr(value, name);
        if (!p)
            return nullptr;
        p += strlen(name);
        while (*p == ' ' || *p == '\t')
            ++p;
        if (*p != '=')
            return nullptr;
        ++p;
        while (*p == ' ' || *p == '\t')
            ++p;
    }
    const char* end;
    if (*p == '"')
    {
        ++p;
        end = strchr(p, '"');
        if (!end)
            end = p + strlen(p);
    }
    else
    {
        end = strchr(p, ';');
        if (!end)
            end = p + strlen(p);
    }
    while (end > p && (end[-1] == ' ' || end[-1] == '\t'))
        --end;
    if (end == p)
        return nullptr;
    return strndup(p, size_t(end - p));
}

int sipua_utils_str_is_integer(const char* text)
{
    if (!text)
        return 0;
    for (; *text; ++text)
        if (!isdigit(static_cast<unsigned char>(*text)))
            return 0;
    return 1;
}

int str_is_integer(const char* text) { return sipua_utils_str_is_integer(text); }

int sipua_str_has_no_letter(const char* text)
{
    if (!text)
        return 0;
    for (; *text; ++text)
        if (isalpha(static_cast<unsigned char>(*text)))
            return 0;
    return 1;
}

char* sipua_wipe_char_head_and_tail(const char* text, char head, char tail)
{
    if (!text)
        return nullptr;
    const size_t n = strlen(text);
    if (n >= 2 && text[0] == head && text[n - 1] == tail)
        return strndup(text + 1, n - 2);
    return strdup(text);
}

int sipua_utils_str_split(const char* text, char* fields, int count, int width,
                          const char* delimiters)
{
    if (!text || !delimiters || !fields || count <= 0 || width <= 0)
        return text && delimiters ? 0 : -1;
    const std::string copy(text, strnlen(text, 1024));
    int written = 0;
    size_t pos = 0;
    while (written < count && pos < copy.size())
    {
        const size_t end = copy.find_first_of(delimiters, pos);
        const size_t stop = end == std::string::npos ? copy.size() : end;
        if (stop > pos)
        {
            // At most width - 1 characters, so that every field is terminated.
            snprintf(fields + size_t(written) * size_t(width), size_t(width), "%.*s",
                     int(stop - pos), copy.c_str() + pos);
            ++written;
        }
        pos = stop + 1;
    }
    return written;
}

int sipua_utils_str_erase_head_and_tail_blank(char* text)
{
    if (!text || !*text)
        return -1;
    size_t start = 0;
    while (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n')
        ++start;
    size_t n = strlen(text + start);
    memmove(text, text + start, n + 1);
    while (n > 0 && !isprint(static_cast<unsigned char>(text[n - 1])))
        text[--n] = '\0';
    return 0;
}

int sipua_str_replace(char* text, size_t size, const char* pattern, const char* replacement)
{
    if (!text || !pattern || !*pattern || !replacement)
        return -2;
    const std::string src(text);
    const size_t plen = strlen(pattern);
    std::string result;
    size_t pos = 0;
    bool found = false;
    try
    {
        for (size_t at; (at = src.find(pattern, pos)) != std::string::npos; pos = at + plen)
        {
            found = true;
            result.append(src, pos, at - pos).append(replacement);
        }
        result.append(src, pos, std::string::npos);
    }
    catch (const std::bad_alloc&)
    {
        return -4;
    }
    if (!found)
        return -2;
    if (result.size() + 1 > size)
        return -3;
    memcpy(text, result.c_str(), result.size() + 1);
    return 0;
}

const char* sipua_get_language_code(const char* name)
{
    static const struct
    {
        const char* name;
        const char* code;
    } lang_trans[] = {
        {"English", "en-US"},  {"Chinese_S", "zh-CN"}, {"Chinese_T", "zh-TW"},
        {"German", "de-DE"},   {"Danish", "da-DK"},    {"Polish", "pl"},
        {"Spanish", "es-ES"},  {"Turkish", "tr-TR"},   {"Finland", "fi-FI"},
        {"French", "fr-FR"},   {"Italian", "it-IT"},   {"Japanese", "ja-JP"},
        {"Korean", "ko-KR"},   {"Norwegian", "nb-NO"}, {"Dutch", "nl-NL"},
        {"Portuguese", "pt-BR"}, {"Russian", "ru-RU"}, {"Swedish", "sv-SE"},
    };
    if (name && *name)
        for (const auto& row : lang_trans)
            if (strcmp(row.name, name) == 0)
                return row.code;
    return "en-US";
}

int sipua_utils_write_to_file(const char* path, const char* data, size_t length)
{
    FILE* f = path ? fopen(path, "w") : nullptr;
    if (!f)
    {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] sip error: fopen\n");
        return -1;
    }
    const bool whole = length == 0 || fwrite(data, 1, length, f) == length;
    // A write that only fails on flush is a failure too.
    if (fclose(f) != 0 || !whole)
    {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] sip error: fwrite\n");
        unlink(path);
        return -1;
    }
    return 0;
}

int sipua_utils_read_file(const char* path, char** out, size_t* out_length)
{
    if (!out)
        return -1;
    *out = nullptr;
    FILE* f = path ? fopen(path, "r") : nullptr;
    if (!f)
        return -1;
    size_t cap = 1024, len = 0;
    char* buf = static_cast<char*>(malloc(cap));
    char piece[256];
    size_t n;
    while (buf && (n = fread(piece, 1, sizeof piece, f)) > 0)
    {
        if (len + n + 1 > cap)
        {
            char* grown = static_cast<char*>(realloc(buf, cap + 1024));
            if (!grown)
            {
                free(buf);
                buf = nullptr;
                break;
            }
            buf = grown;
            cap += 1024;
        }
        memcpy(buf + len, piece, n);
        len += n;
    }
    const bool failed = !buf || ferror(f);
    fclose(f);
    if (failed)
    {
        free(buf);
        return -1;
    }
    buf[len] = '\0';
    *out = buf;
    if (out_length)
        *out_length = len;
    return 0;
}

int sipua_save_to_file(const char* path, const char* data, size_t length)
{
    if (!path || strlen(path) > 249)
        return -1;
    FILE* f = fopen(path, "wb");
    if (!f)
        return -1;
    const bool whole = length == 0 || fwrite(data, 1, length, f) == length;
    return fclose(f) == 0 && whole ? 0 : -1;
}

void sip_msg_recv_info_fill(sip_msg_recv_info* record, int first, int tid, const char* text)
{
    if (!record)
        return;
    memset(record, 0, sizeof *record);
    record->first = first;
    record->tid = tid;
    if (text)
        snprintf(record->text, sizeof record->text, "%s", text);
}
