// Picking the identity of the other side out of a message's headers.
#include "sipua_callerid.h"

#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <string>
#include <string_view>

#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua.h"
#include "sipua_callerid_text.h"
#include "sipua_utils.h"

namespace
{
const line_cfg& lineSettings(const sipua_line_t* line)
{
    static const line_cfg none{};
    return line && line->cfg ? *line->cfg : none;
}

void setAnonymous(sipua_user_info_t* out)
{
    sipua_text_copy(out->display_name, sizeof out->display_name, "Anonymous");
    sipua_text_copy(out->user_name, sizeof out->user_name, "anonymous");
}

// Parses `value` as a From value and fills `out`; the parser's error
// otherwise (the out record is left alone).
int fillFromValue(const char* value, sipua_user_info_t* out, int privacy_clears)
{
    osip_from_t* from = nullptr;
    if (osip_from_init(&from) != 0)
        return -1;
    int rc = osip_from_parse(from, value);
    if (rc == 0)
        rc = from->url ? sipua_get_user_info(from, out, privacy_clears) : -1;
    osip_from_free(from);
    return rc;
}

int parseIdentityHeader(osip_message_t* message, sipua_user_info_t* out, const char* name,
                        const char* value, int line)
{
    if (!value)
        return -1;
    const int rc = fillFromValue(value, out, 0);
    if (rc != 0)
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d]  %s : %s\n", line, name, value);
    (void)message;
    return rc;
}

bool fromUserIsAnonymous(osip_message_t* message)
{
    osip_from_t* from = message ? osip_message_get_from(message) : nullptr;
    return from && from->url && from->url->username &&
           strcasecmp(from->url->username, "anonymous") == 0;
}

// The phone record keeps the parsers under a generic function type; they
// are stored and read back through void (*)(void), the type that stands for
// any function.
using AnyFunction = void (*)(void);
sipua_cid_parser_fn parserFor(sip_cid_parser_fn slot)
{
    return reinterpret_cast<sipua_cid_parser_fn>(reinterpret_cast<AnyFunction>(slot));
}
sip_cid_parser_fn slotFor(sipua_cid_parser_fn parser)
{
    return reinterpret_cast<sip_cid_parser_fn>(reinterpret_cast<AnyFunction>(parser));
}

const struct
{
    const char* name;
    sipua_cid_parser_fn parser;
} kParsers[] = {
    {"From", sipua_caller_id_FROM_parse},
    {"P-Asserted-Identity", sipua_caller_id_PAI_parse},
    {"Remote-Party-ID", sipua_caller_id_RPID_parse},
    {"P-Preferred-Identity", sipua_caller_id_PPI_parse},
    {"Privacy", sipua_caller_id_privacy_parse},
};
}  // namespace

int sipua_get_user_info(const osip_from_t* header, sipua_user_info_t* out, int privacy_clears)
{
    if (!header)
        return -2;
    if (!out)
        return -1;
    memset(out, 0, sizeof *out);
    const osip_uri_t* uri = header->url;
    if (uri)
    {
        if (uri->scheme && strcasecmp(uri->scheme, "tel") == 0)
        {
            // osip keeps the whole body of a non-SIP URI in `string`.
            const char* number = uri->string ? uri->string : uri->username;
            sipua_text_copy_until(out->user_name, sizeof out->user_name, number, ';');
        }
        else
        {
            sipua_text_copy_until(out->user_name, sizeof out->user_name, uri->username, ';');
            sipua_text_copy(out->server_name, sizeof out->server_name, uri->host);
        }
    }
    if (header->displayname)
    {
        char* unquoted = header->displayname[0] == '"'
                             ? sipua_wipe_char_head_and_tail(header->displayname, '"', '"')
                             : nullptr;
        sipua_text_copy(out->display_name, sizeof out->display_name,
                        unquoted ? unquoted : header->displayname);
        free(unquoted);
    }
    if (!out->user_name[0])
    {
        const char* fallback = sip_phone_ctx_get()->phone.default_username;
        sipua_text_copy(out->user_name, sizeof out->user_name,
                        fallback[0] ? fallback : out->server_name);
    }

    osip_generic_param_t* privacy = nullptr;
    osip_generic_param_get_byname(const_cast<osip_list_t*>(&header->gen_params),
                                  const_cast<char*>("privacy"), &privacy);
    const char* mode = privacy && privacy->gvalue ? privacy->gvalue : "";
    if (strcasecmp(mode, "full") == 0)
    {
        if (privacy_clears)
            memset(out, 0, sizeof *out);
        else
        {
            setAnonymous(out);
            sipua_text_copy(out->server_name, sizeof out->server_name, "anonymous");
        }
    }
    else if (strcasecmp(mode, "uri") == 0)
    {
        if (privacy_clears)
            out->server_name[0] = 0;
        else
            sipua_text_copy(out->server_name, sizeof out->server_name, "anonymous");
    }
    else if (strcasecmp(mode, "name") == 0)
    {
        if (privacy_clears)
            out->display_name[0] = out->user_name[0] = 0;
        else
            setAnonymous(out);
    }
    return 0;
}

const char* sipua_get_identity_str(osip_message_t* message, const char* name)
{
    if (!message || !name)
        return nullptr;
    const char* with_tel = nullptr;
    osip_header_t* h = nullptr;
    for (int i = 0; (i = osip_message_header_get_byname(message, name, i, &h)) >= 0; ++i)
    {
        if (!h || !h->hvalue || !h->hvalue[0])
            continue;
        if (!strcasestr(h->hvalue, "tel:"))
            return h->hvalue;
        if (!with_tel)
            with_tel = h->hvalue;
    }
    return with_tel;
}

int sipua_caller_id_PAI_parse(osip_message_t* message, sipua_user_info_t* out)
{
    return parseIdentityHeader(message, out, "P-Asserted-Identity",
                               sipua_get_identity_str(message, "P-Asserted-Identity"), __LINE__);
}

int sipua_caller_id_PPI_parse(osip_message_t* message, sipua_user_info_t* out)
{
    return parseIdentityHeader(message, out, "P-Preferred-Identity",
                               sipua_get_identity_str(message, "P-Preferred-Identity"), __LINE__);
}

int sipua_caller_id_RPID_parse(osip_message_t* message, sipua_user_info_t* out)
{
    osip_header_t* h = nullptr;
    const char* value = nullptr;
    if (message && osip_message_header_get_byname(message, "Remote-Party-ID", 0, &h) >= 0 && h)
        value = h->hvalue;
    return parseIdentityHeader(message, out, "Remote-Party-ID", value, __LINE__);
}

namespace
{
// A message without the header gives an empty identity, never what the
// record held before.
int fillFromHeader(const osip_from_t* header, sipua_user_info_t* out)
{
    if (sipua_get_user_info(header, out, 0) != 0 && out)
        memset(out, 0, sizeof *out);
    return 0;
}
}  // namespace

int sipua_caller_id_FROM_parse(osip_message_t* message, sipua_user_info_t* out)
{
    return fillFromHeader(message ? osip_message_get_from(message) : nullptr, out);
}

int sipua_caller_id_To_parse(osip_message_t* message, sipua_user_info_t* out)
{
    return fillFromHeader(message ? osip_message_get_to(message) : nullptr, out);
}

int sipua_caller_id_privacy_parse(osip_message_t* message, sipua_user_info_t* out)
{
    osip_header_t* h = nullptr;
    if (!message || !out || osip_message_header_get_byname(message, "Privacy", 0, &h) < 0 || !h ||
        !h->hvalue || !h->hvalue[0] || strcasecmp(h->hvalue, "none") == 0)
        return -1;
    setAnonymous(out);
    return 0;
}

void sipua_set_cid_parser_preference(sip_cid_parser_fn* table, int count, const char* text)
{
    if (!table || count <= 0 || !text)
        return;
    if (count > 5)
        count = 5;
    // Names from a text of at most 128 characters; an empty name keeps its slot.
    std::string_view rest(text, strnlen(text, 128));
    for (int i = 0; i < count; ++i)
    {
        const size_t comma = rest.find(',');
        std::string_view part = rest.substr(0, comma);
        while (!part.empty() && (part.front() == ' ' || part.front() == '\t'))
            part.remove_prefix(1);
        while (!part.empty() && (part.back() == ' ' || part.back() == '\t'))
            part.remove_suffix(1);
        table[i] = nullptr;
        for (const auto& p : kParsers)
            if (!part.empty() && part.size() == strlen(p.name) &&
                strncasecmp(part.data(), p.name, part.size()) == 0)
                table[i] = slotFor(p.parser);
        if (comma == std::string_view::npos)
            break;
        rest.remove_prefix(comma + 1);
    }
}

int sipua_message_get_remote_info(osip_message_t* message, sipua_user_info_t* out, int,
                                  int* position)
{
    if (!message || !out)
        return -1;
    // The Privacy parser leaves the server name alone: start from a clean
    // record so that nothing of an earlier fill shows through.
    memset(out, 0, sizeof *out);
    if (MSG_IS_REQUEST(message) && fromUserIsAnonymous(message))
        return sipua_caller_id_FROM_parse(message, out);
    int last = position ? *position : 4;
    if (last < 0 || last > 4)
        last = 4;
    const sip_cid_parser_fn* table = sip_phone_ctx_get()->phone.cid_source_order;
    for (int i = 0; i <= last; ++i)
    {
        sipua_cid_parser_fn parser = parserFor(table[i]);
        if (!parser)
            continue;
        if (MSG_IS_RESPONSE(message) && parser == sipua_caller_id_FROM_parse)
            parser = sipua_caller_id_To_parse;
        if (parser(message, out) == 0)
        {
            if (position)
                *position = i;
            return 0;
        }
    }
    return -1;
}

int sipua_message_get_caller_id(osip_message_t* request, sipua_user_info_t* out,
                                const sipua_line_t* line, int* position)
{
    if (!out)
        return 5;
    const line_cfg& acc = lineSettings(line);
    if (acc.cid_source == 6)
        return sipua_message_get_remote_info(request, out, 0, position);
    memset(out, 0, sizeof *out);
    if (fromUserIsAnonymous(request) && sip_phone_ctx_get()->phone.display_from_anonymous)
    {
        sipua_caller_id_FROM_parse(request, out);
        return 1;
    }
    if (acc.cid_source_ppi && sipua_caller_id_PPI_parse(request, out) == 0)
        return 2;
    if (acc.cid_source_privacy && sipua_caller_id_privacy_parse(request, out) == 0)
        return 1;

    int code = 5;
    auto pai = [&] { return sipua_caller_id_PAI_parse(request, out) == 0; };
    auto rpid = [&] { return sipua_caller_id_RPID_parse(request, out) == 0; };
    auto from = [&] { return sipua_caller_id_FROM_parse(request, out) == 0; };
    switch (acc.cid_source)
    {
    case 0: code = from() ? 0 : 5; break;
    case 1:
        if (!pai())
        {
            setAnonymous(out);
            return 5;
        }
        code = 3;
        break;
    case 2: code = pai() ? 3 : (from(), 0); break;
    case 3: code = rpid() ? 4 : pai() ? 3 : (from(), 0); break;
    case 4: code = pai() ? 3 : rpid() ? 4 : (from(), 0); break;
    case 5: code = rpid() ? 4 : (from(), 0); break;
    default: setAnonymous(out); return 5;
    }
    if (!out->display_name[0] && !out->user_name[0])
    {
        setAnonymous(out);
        return 5;
    }
    return code;
}

int sipua_message_get_callee_id(osip_message_t* message, sipua_user_info_t* out,
                                const sipua_line_t* line, int* position)
{
    if (!message || !out)
        return -1;
    const line_cfg& acc = lineSettings(line);
    if (acc.cpid_source == 3)
        return sipua_message_get_remote_info(message, out, 0, position);
    memset(out, 0, sizeof *out);
    if (MSG_IS_STATUS_1XX(message) && acc.callee_id_by_info)
        return sipua_caller_id_To_parse(message, out);
    switch (acc.cpid_source)
    {
    case 0:
        if ((acc.cid_source_privacy && sipua_caller_id_privacy_parse(message, out) == 0) ||
            sipua_caller_id_PAI_parse(message, out) == 0 ||
            sipua_caller_id_RPID_parse(message, out) == 0)
            return 0;
        return -1;
    case 2:
        if (MSG_IS_REQUEST(message) && message->sip_method &&
            strcmp(message->sip_method, "UPDATE") == 0)
            return sipua_caller_id_FROM_parse(message, out);
        return -1;
    default: return -1;
    }
}

int sipua_message_get_to_id(osip_message_t* message, sipua_user_info_t* out)
{
    if (out && sip_phone_ctx_get()->phone.display_in_call_to_info)
    {
        memset(out, 0, sizeof *out);
        sipua_caller_id_To_parse(message, out);
    }
    return 0;
}

char* sipua_get_entity(osip_message_t* message)
{
    if (!message)
        return nullptr;
    const char* first_tel = nullptr;
    osip_header_t* h = nullptr;
    for (int i = 0; (i = osip_message_header_get_byname(message, "P-Asserted-Identity", i, &h)) >= 0;
         ++i)
    {
        if (!h || !h->hvalue)
            continue;
        if (strcasestr(h->hvalue, "tel:"))
        {
            if (!first_tel)
                first_tel = h->hvalue;
            continue;
        }
        osip_from_t* from = nullptr;
        if (osip_from_init(&from) != 0)
            return nullptr;
        char* text = nullptr;
        if (osip_from_parse(from, h->hvalue) == 0 && from->url)
            osip_uri_to_str(from->url, &text);
        osip_from_free(from);
        if (text)
        {
            // osip allocates with its own allocator, which is malloc here;
            // hand back a plain copy so the caller frees with free().
            char* copy = strdup(text);
            osip_free(text);
            return copy;
        }
    }
    return first_tel ? strdup(first_tel) : nullptr;
}
