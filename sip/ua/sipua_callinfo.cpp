// The call identify record of an incoming call.
#include <ctype.h>
#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include <memory>
#include <string>
#include <string_view>

#include "sip_phone_ctx.h"
#include "sipua.h"
#include "sipua_call_layer.h"
#include "sipua_callerid.h"
#include "sipua_callerid_text.h"
#include "sipua_utils.h"

namespace
{
// The ring-tone URL host that stands for "no URL".
constexpr const char* kNoUrlHost = "none.invalid";

struct FreeDeleter
{
    void operator()(char* p) const { free(p); }
};
using OwnedText = std::unique_ptr<char, FreeDeleter>;

const line_cfg& lineSettings(const sipua_line_t* line)
{
    static const line_cfg none{};
    return line && line->cfg ? *line->cfg : none;
}

const char* headerValue(osip_message_t* message, const char* name, int n = 0)
{
    osip_header_t* h = nullptr;
    int pos = 0;
    for (int seen = 0; (pos = osip_message_header_get_byname(message, name, pos, &h)) >= 0; ++pos)
        if (seen++ == n)
            return h ? h->hvalue : nullptr;
    return nullptr;
}

// The first non-empty value of `name`, else null.
const char* firstValue(osip_message_t* message, const char* name)
{
    const char* v = headerValue(message, name);
    return v && v[0] ? v : nullptr;
}

void copyIdentity(const sipua_user_info_t& info, char* display, char* user, char* server)
{
    memcpy(display, info.display_name, sizeof info.display_name);
    memcpy(user, info.user_name, sizeof info.user_name);
    memcpy(server, info.server_name, sizeof info.server_name);
}

// A parsed From value, or null.
struct FromDeleter
{
    void operator()(osip_from_t* f) const { osip_from_free(f); }
};
using OwnedFrom = std::unique_ptr<osip_from_t, FromDeleter>;
OwnedFrom parseFrom(const char* value)
{
    osip_from_t* from = nullptr;
    if (!value || osip_from_init(&from) != 0)
        return nullptr;
    OwnedFrom owned(from);
    if (osip_from_parse(from, value) != 0 || !from->url)
        return nullptr;
    return owned;
}

const char* param(const osip_list_t* params, const char* name)
{
    osip_generic_param_t* p = nullptr;
    osip_generic_param_get_byname(const_cast<osip_list_t*>(params), const_cast<char*>(name), &p);
    return p ? p->gvalue : nullptr;
}

std::string unquote(const char* v)
{
    std::string s = v ? v : "";
    if (s.size() >= 2 && s.front() == '"' && s.back() == '"')
        s = s.substr(1, s.size() - 2);
    return s;
}

// A whole non-negative decimal number that fits an int, else -1.
long number(const std::string& text)
{
    if (text.empty() || !isdigit(static_cast<unsigned char>(text[0])))
        return -1;
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text.c_str(), &end, 10);
    if (errno || *end || v > 0x7fffffff)
        return -1;
    return v;
}

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

std::string percentDecode(std::string_view in)
{
    std::string out;
    for (size_t i = 0; i < in.size(); ++i)
    {
        if (in[i] == '%' && i + 2 < in.size() && hexValue(in[i + 1]) >= 0 && hexValue(in[i + 2]) >= 0)
        {
            out += static_cast<char>(hexValue(in[i + 1]) * 16 + hexValue(in[i + 2]));
            i += 2;
        }
        else
            out += in[i];
    }
    return out;
}

size_t findNoCase(std::string_view text, std::string_view what)
{
    if (what.size() > text.size())
        return std::string_view::npos;
    for (size_t i = 0; i + what.size() <= text.size(); ++i)
        if (strncasecmp(text.data() + i, what.data(), what.size()) == 0)
            return i;
    return std::string_view::npos;
}

std::string_view untilSemicolon(std::string_view text)
{
    return text.substr(0, text.find(';'));
}

std::string_view lastSegment(std::string_view url)
{
    const size_t slash = url.rfind('/');
    return slash == std::string_view::npos ? url : url.substr(slash + 1);
}

// "http://host[:port]/path": true when the ring tone must not be fetched
// from it (loopback other than "/silent", or the no-URL host).
bool urlIsRefused(std::string_view url)
{
    const size_t scheme = url.find("://");
    std::string_view rest = url.substr(scheme + 3);
    const size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    const std::string_view path = slash == std::string_view::npos ? "" : rest.substr(slash);
    const size_t at = authority.rfind('@');
    if (at != std::string_view::npos)
        authority = authority.substr(at + 1);
    const std::string_view host = authority.substr(0, authority.find(':'));
    if (host == "127.0.0.1")
        return path != "/silent";
    return host.size() == strlen(kNoUrlHost) && strncasecmp(host.data(), kNoUrlHost, host.size()) == 0;
}

void diversion(osip_message_t* request, const line_cfg& acc, sip_call_identify_info* out)
{
    const char* identity = nullptr;
    bool from_diversion = false;
    OwnedText reason;
    if (acc.server_type == 1)
    {
        osip_header_t* last = nullptr;
        sipua_message_header_reverse_get_by_name(request, "History-Info", 0, &last);
        if (!last || !last->hvalue || !last->hvalue[0])
            return;
        if (strcasestr(last->hvalue, "ms-line-type=private"))
        {
            out->line_flags |= SIPUA_CALLINFO_PRIVATE_LINE;
            return;
        }
        reason.reset(sipua_get_param_by_name_from_header_value(last->hvalue, "ms-retarget-reason"));
        osip_header_t* before = nullptr;
        sipua_message_header_reverse_get_by_name(request, "History-Info", 1, &before);
        if (before && before->hvalue && before->hvalue[0])
        {
            // The earlier entry's reason wins when it gives one.
            if (char* earlier = sipua_get_param_by_name_from_header_value(before->hvalue,
                                                                          "ms-retarget-reason"))
                reason.reset(earlier);
            identity = before->hvalue;
        }
    }
    else
    {
        identity = firstValue(request, "Diversion");
        if (!identity)
            identity = firstValue(request, "CC-Diversion");
        from_diversion = identity != nullptr;
        if (!identity)
            identity = firstValue(request, "History-Info");
    }

    if (OwnedFrom from = parseFrom(identity))
    {
        sipua_user_info_t info;
        sipua_get_user_info(from.get(), &info, 1);
        copyIdentity(info, out->div_diaplay, out->div_user, out->div_server);
        const char* line = from_diversion ? param(&from->gen_params, "line") : nullptr;
        if (line && line[0])
            sipua_text_copy_whole(out->diversion_line, sizeof out->diversion_line,
                                  percentDecode(unquote(line)));
    }

    if (acc.server_type == 1 && reason)
    {
        const char* r = reason.get();
        const bool has_user = out->div_user[0] != 0;
        if (strcasecmp(r, "delegation") == 0)
            out->retarget_reason = has_user ? 2 : 3;
        else if (strcasecmp(r, "team-call") == 0)
            out->retarget_reason = has_user ? 5 : 4;
        else if (strcasecmp(r, "acd") == 0)
            out->retarget_reason = 6;
        else if (strcasecmp(r, "forwarding") == 0)
            out->retarget_reason = 1;
        else
            out->retarget_reason = 0;
    }
}

void alertInfo(osip_message_t* request, sip_call_identify_info* out)
{
    osip_call_info_t* alert = nullptr;
    osip_message_get_alert_info(request, 0, &alert);
    if (!alert)
        return;
    char* raw = nullptr;
    if (osip_call_info_to_str(alert, &raw) != 0 || !raw)
        return;
    std::string text;
    for (const char* p = raw; *p; ++p)
        if (*p != '<' && *p != '>')
            text += *p;
    osip_free(raw);
    if (text.empty())
        return;

    if (findNoCase(text, "alert-autoanswer") != std::string::npos ||
        findNoCase(text, "Auto Answer") != std::string::npos)
    {
        out->answer_after = 0;
        return;
    }
    if (const char* after = param(&alert->gen_params, "answer-after"); after && after[0])
    {
        const long v = number(unquote(after));
        if (v >= 0)
            out->answer_after = static_cast<int32_t>(v);
        if (v == 0)
            return;
    }

    const std::string_view view(text);
    size_t at = findNoCase(view, "Bellcore-dr");
    if (at == std::string::npos)
        at = findNoCase(view, "ringtone-");
    if (at != std::string::npos)
        sipua_text_copy_view(out->alert_local, sizeof out->alert_local,
                             untilSemicolon(view.substr(at)));

    for (const char* name : {"info", "avaya-cm-alert-type"})
    {
        const std::string v = unquote(param(&alert->gen_params, name));
        if (!v.empty())
        {
            sipua_text_copy_view(out->alert_web, sizeof out->alert_web, v);
            break;
        }
    }
    if (!out->alert_web[0])
    {
        const size_t melody = view.find("MyMelody");
        if (melody != std::string::npos)
            sipua_text_copy_view(out->alert_web, sizeof out->alert_web,
                                 untilSemicolon(view.substr(melody)));
    }

    size_t url_at = findNoCase(view, "http://");
    if (url_at == std::string::npos)
        url_at = findNoCase(view, "https://");
    if (url_at != std::string::npos)
    {
        const std::string_view url = untilSemicolon(view.substr(url_at));
        if (!urlIsRefused(url) && sipua_text_copy_whole(out->alert_url, sizeof out->alert_url, url))
            out->line_flags |= SIPUA_CALLINFO_CALLER_URL;
    }
    else if (!out->alert_web[0] && findNoCase(view, "Bellcore-dr") == std::string::npos &&
             findNoCase(view, "ringtone-") == std::string::npos)
    {
        sipua_text_copy_view(out->alert_web, sizeof out->alert_web, untilSemicolon(view));
    }

    if (out->alert_url[0])
    {
        const std::string_view segment = lastSegment(out->alert_url);
        if (segment == out->alert_local)
            out->alert_local[0] = 0;
        if (strncmp(out->alert_web, "MyMelody", 8) == 0 && segment == out->alert_web)
            out->alert_web[0] = 0;
    }
}

bool pagingAllowsAutoAnswer(osip_message_t* request, const line_cfg& acc)
{
    if (acc.server_type != 6)
        return true;
    osip_call_info_t* alert = nullptr;
    osip_message_get_alert_info(request, 0, &alert);
    if (!alert || !alert->element)
        return false;
    std::string first = alert->element;
    if (first.size() >= 2 && first.front() == '<' && first.back() == '>')
        first = first.substr(1, first.size() - 2);
    const phone_cfg& phone = sip_phone_ctx_get()->phone;
    for (const char* allowed : {"sipXpage", phone.alert_info0_text, phone.alert_info1_text})
        if (allowed[0] && strcasecmp(first.c_str(), allowed) == 0)
            return true;
    return false;
}

void callInfo(osip_message_t* request, const line_cfg& acc, sip_call_identify_info* out)
{
    const bool auto_answer = pagingAllowsAutoAnswer(request, acc);
    bool answer_seen = !auto_answer;
    bool appearance_seen = false;
    osip_call_info_t* ci = nullptr;
    for (int i = 0; osip_message_get_call_info(request, i, &ci) >= 0 && ci; ++i)
    {
        if (!answer_seen)
        {
            const std::string after = unquote(param(&ci->gen_params, "answer-after"));
            if (!after.empty())
            {
                answer_seen = true;
                const long v = number(after);
                if (v >= 0)
                    out->answer_after = static_cast<int32_t>(v);
                if (const char* force = param(&ci->gen_params, "force"))
                    out->force_auto_answer = strcasecmp(unquote(force).c_str(), "true") != 0;
                const std::string dev = unquote(param(&ci->gen_params, "device"));
                const char* devices[] = {"active", "speaker", "headset", "handset"};
                for (int d = 0; d < 4; ++d)
                    if (strcasecmp(dev.c_str(), devices[d]) == 0)
                        out->auto_answer_dev = static_cast<uint8_t>(d + 1);
            }
        }
        if (!appearance_seen)
        {
            const std::string index = unquote(param(&ci->gen_params, "appearance-index"));
            if (!index.empty())
            {
                appearance_seen = true;
                const long v = number(index);
                if (v >= 0 && v <= 255)
                    out->appearance_index = static_cast<uint8_t>(v);
            }
        }
    }
}

void pAutoAnswer(osip_message_t* request, sip_call_identify_info* out)
{
    const char* v = headerValue(request, "P-Auto-answer");
    if (!v)
        return;
    std::string_view mode = untilSemicolon(v);
    while (!mode.empty() && (mode.front() == ' ' || mode.front() == '\t'))
        mode.remove_prefix(1);
    while (!mode.empty() && (mode.back() == ' ' || mode.back() == '\t'))
        mode.remove_suffix(1);
    const char* modes[] = {"normal", "urgent", "imperious", "silent"};
    for (int i = 0; i < 4; ++i)
        if (mode.size() == strlen(modes[i]) && strncasecmp(mode.data(), modes[i], mode.size()) == 0)
            out->p_auto_answer = static_cast<uint8_t>(i + 1);
}
}  // namespace

void sipua_get_call_info(osip_message_t* request, int is_video, sip_call_identify_info* out,
                         const sipua_line_t* line, int* position)
{
    if (!out)
        return;
    memset(out, 0, sizeof *out);
    out->answer_after = -1;
    out->incoming_is_video = is_video ? 1 : 0;
    out->enable_mic = -1;
    out->enable_speaker = -1;
    if (!request)
        return;
    const line_cfg& acc = lineSettings(line);

    sipua_user_info_t info;
    sipua_message_get_caller_id(request, &info, line, position);
    copyIdentity(info, out->display_name, out->user_name, out->server_name);

    diversion(request, acc, out);

    if (sip_phone_ctx_get()->phone.display_in_call_to_info)
    {
        sipua_caller_id_To_parse(request, &info);
        copyIdentity(info, out->to_diaplay, out->to_user, out->to_server);
    }

    if (const char* ds = firstValue(request, "DS-CALL");
        ds && strcasestr(ds, "type") && strcasestr(ds, "emergency"))
        out->is_emergency = 1;

    alertInfo(request, out);

    char picture[sizeof out->pict_info] = {};
    // The call layer knows the line's picture settings and where a picture is.
    if (const sipua_call_layer_t* layer = sipua_get_call_layer(); layer && layer->caller_image)
        layer->caller_image(line, request, picture, sizeof picture);
    picture[sizeof picture - 1] = 0;
    // A picture URL that filled the whole buffer may have been cut: refuse it.
    if (strlen(picture) < sizeof picture - 1 && picture[0])
    {
        memcpy(out->pict_info, picture, sizeof picture);
        out->line_flags |= SIPUA_CALLINFO_CALLER_URL;
    }

    callInfo(request, acc, out);
    pAutoAnswer(request, out);

    osip_from_t* from = osip_message_get_from(request);
    osip_uri_param_t* service = nullptr;
    if (from && from->url &&
        osip_uri_uparam_get_byname(from->url, const_cast<char*>("nt_service"), &service) == 0 &&
        service && service->gvalue && strcasecmp(service->gvalue, "c2c") == 0)
        out->answer_after = 0;

    osip_header_t* h = nullptr;
    for (int i = 0; (i = osip_message_header_get_byname(request, "Diversion", i, &h)) >= 0; ++i)
        if (h && h->hvalue && strcasestr(h->hvalue, "diversion-inhibited"))
            out->force_no_forward = 1;

    if (from && from->url)
        sipua_text_copy(out->from_user_name, sizeof out->from_user_name, from->url->username);

    if (OwnedFrom behalf = parseFrom(firstValue(request, "P-Session-On-Behalf-Of")))
    {
        sipua_get_user_info(behalf.get(), &info, 0);
        copyIdentity(info, out->on_behalf_display, out->on_behalf_user, out->on_behalf_server);
    }

    if (const char* door = headerValue(request, "X-GC-Doorline"))
        if (sipua_text_copy_whole(out->doorline_uri, sizeof out->doorline_uri, door) && door[0])
            out->line_flags |= SIPUA_CALLINFO_CALLER_URL;
    if (const char* dtmf = headerValue(request, "X-GC-Doorline-DTMF"))
        sipua_text_copy_whole(out->doorline_dtmf, sizeof out->doorline_dtmf, dtmf);

    if (out->answer_after >= 0 || out->force_auto_answer || out->auto_answer_dev ||
        out->p_auto_answer)
        out->line_flags |= SIPUA_CALLINFO_CALLER_AUTO_ANSWER;
}
