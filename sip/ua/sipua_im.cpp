// Text messages of a line: sending what the service shell queued, the result
// of each MESSAGE, and the answer and report of MESSAGEs that arrive outside
// calls.
#include "sipua_im.h"

#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_pub.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_ua_api.h"
#include "sipua_api_event.h"
#include "sipua_callerid.h"
#include "sipua_message.h"
#include "sipua_utils.h"

#include <strings.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <algorithm>
#include <memory>
#include <vector>

const char* const SIPUA_IM_NO_SMS_TEXT = "The number you are sending an SMS to, currently has no SMS capabilities.";

namespace
{
constexpr int kLogModule = SIP_LOG_SUA;
constexpr size_t kMaxDigits = 255;  // the address's 8-bit digit count

class bitWriter
{
public:
    void put(unsigned value, int bits)
    {
        for (int i = bits - 1; i >= 0; --i) {
            if (m_used % 8 == 0)
                m_bytes.push_back(0);
            if ((value >> i) & 1u)
                m_bytes.back() |= uint8_t(0x80u >> (m_used % 8));
            ++m_used;
        }
    }
    const std::vector<uint8_t>& bytes() const { return m_bytes; }

private:
    std::vector<uint8_t> m_bytes;
    size_t m_used = 0;
};

// UTF-8 to UTF-16 code units; false for invalid UTF-8.
bool utf16Of(const char* text, std::vector<uint16_t>& out)
{
    const auto* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        uint32_t cp;
        int extra;
        if (*p < 0x80) {
            cp = *p;
            extra = 0;
        } else if ((*p & 0xE0) == 0xC0) {
            cp = *p & 0x1F;
            extra = 1;
        } else if ((*p & 0xF0) == 0xE0) {
            cp = *p & 0x0F;
            extra = 2;
        } else if ((*p & 0xF8) == 0xF0) {
            cp = *p & 0x07;
            extra = 3;
        } else {
            return false;
        }
        ++p;
        for (int i = 0; i < extra; ++i, ++p) {
            if ((*p & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (*p & 0x3F);
        }
        static const uint32_t least[] = {0, 0x80, 0x800, 0x10000};
        if (cp < least[extra] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(uint16_t(0xD800 + (cp >> 10)));
            out.push_back(uint16_t(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(uint16_t(cp));
        }
    }
    return true;
}

// Bearer data: message identifier (SUBMIT) and user data.
bool bearerData(const char* text, unsigned messageId, std::vector<uint8_t>& out)
{
    std::vector<uint16_t> units;
    if (!utf16Of(text ? text : "", units))
        return false;
    bool ascii = true;
    for (uint16_t u : units)
        ascii = ascii && u < 0x80;
    const int bitsPerChar = ascii ? 7 : 16;
    // User data: encoding (5 bits), count (8 bits), the characters, zero
    // fill; with the message identifier (5 bytes) and its own two it must
    // fit the bearer data's 255 bytes.
    if (units.size() > 255 || (13 + units.size() * size_t(bitsPerChar) + 7) / 8 > 255 - 5 - 2)
        return false;
    bitWriter user;
    user.put(ascii ? 2u : 4u, 5);  // 7-bit ASCII or Unicode
    user.put(unsigned(units.size()), 8);
    for (uint16_t u : units)
        user.put(u, bitsPerChar);
    const std::vector<uint8_t>& ud = user.bytes();
    out = {0x00, 0x03};  // message identifier
    bitWriter id;
    id.put(2, 4);  // SUBMIT
    id.put(messageId & 0xFFFFu, 16);
    id.put(0, 4);  // no header, reserved
    out.insert(out.end(), id.bytes().begin(), id.bytes().end());
    out.push_back(0x01);  // user data
    out.push_back(uint8_t(ud.size()));
    out.insert(out.end(), ud.begin(), ud.end());
    return true;
}

// The P-Access-Network-Info value a line with the setting sends.
void setAccessNetworkInfo(core_message_t* msg)
{
    char value[160];
    snprintf(value, sizeof value, "IEEE-802.3; eth-location=\"%s\"; local-time-zone=\"0800\"",
             sipua_get_phone_cfg()->mac);
    osip_message_set_header(msg->sip, "P-Access-Network-Info", value);
}

// The To value for a receiver; false when it does not fit.
bool buildReceiver(const sipua_line_t* line, const char* receiver, char* to, size_t size)
{
    const line_cfg* cfg = line->cfg;
    if (cfg->sms_server_type != 1 || !cfg->sms_server[0])
        return sipua_build_default_to_string(line, receiver, to, size) == 0;
    std::string text;
    if (strstr(receiver, "sip:"))
        text = receiver;
    else if (strchr(receiver, '@'))
        text = "sip:" + std::string(receiver);
    else
        return sipua_utils_build_sip_uri(nullptr, receiver, cfg->sms_server, 0, nullptr,
                                         line->family == AF_INET6 ? 30 : 2, 0, to, size) == 0;
    if (text.size() >= size)
        return false;
    memcpy(to, text.c_str(), text.size() + 1);
    return true;
}

const char* headerValue(osip_message_t* sip, const char* name)
{
    osip_header_t* h = nullptr;
    if (osip_message_header_get_byname(sip, name, 0, &h) >= 0 && h && h->hvalue)
        return h->hvalue;
    return "";
}

// The reply address for the automatic answer: a tel URI as it is (when the
// line keeps IMS format) or its number at the line's server, else the
// sender's user at the line's server.
bool replyReceiver(const sipua_line_t* line, const osip_uri_t* from, char* out, size_t size)
{
    if (!from)
        return false;
    const int s = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
    const ser_cfg& server = line->cfg->server[s];
    const int family = line->family == AF_INET6 ? 30 : 2;
    if (from->scheme && strcasestr(from->scheme, "tel")) {
        if (line->cfg->ims_sms_format) {
            char* text = nullptr;
            if (osip_uri_to_str(from, &text) != 0 || !text)
                return false;
            snprintf(out, size, "%s", text);
            osip_free(text);
            return true;
        }
        const std::string number = sipua_im_destination_number(from);
        return !number.empty() &&
               sipua_utils_build_sip_uri(nullptr, number.c_str(), server.server, server.port, nullptr, family, 0,
                                         out, size) == 0;
    }
    if (!from->username || !*from->username)
        return false;
    return sipua_utils_build_sip_uri(nullptr, from->username, server.server, server.port, nullptr, family, 0, out,
                                     size) == 0;
}
} // namespace

std::string sipua_im_destination_number(const osip_uri_t* uri)
{
    if (!uri)
        return "";
    std::string number;
    if (uri->scheme && strcasecmp(uri->scheme, "tel") == 0)
        number = uri->string ? uri->string : "";
    else
        number = uri->username ? uri->username : "";
    const size_t params = number.find(';');
    if (params != std::string::npos)
        number.erase(params);
    return number;
}

bool sipua_im_build_sms_body(const char* number, const char* text, unsigned message_id, std::string& out)
{
    out.clear();
    std::string digits = number ? number : "";
    if (!digits.empty() && digits[0] == '+')
        digits.erase(0, 1);
    if (digits.empty())
        digits = "0000000000";
    if (digits.size() > kMaxDigits || digits.find_first_not_of("0123456789") != std::string::npos)
        return false;
    std::vector<uint8_t> bearer;
    if (!bearerData(text, message_id, bearer))
        return false;
    bitWriter address;
    address.put(0, 1);  // digit mode: DTMF codes
    address.put(0, 1);  // number mode: ANSI T1.607
    address.put(unsigned(digits.size()), 8);
    for (char c : digits)
        address.put(c == '0' ? 10u : unsigned(c - '0'), 4);
    std::vector<uint8_t> body = {0x00, 0x00, 0x02, 0x10, 0x02, 0x04};
    body.push_back(uint8_t(digits.size() / 2 + 2));
    body.insert(body.end(), address.bytes().begin(), address.bytes().end());
    body.push_back(0x08);  // bearer data
    body.push_back(uint8_t(bearer.size()));
    body.insert(body.end(), bearer.begin(), bearer.end());
    out.assign(body.begin(), body.end());
    return true;
}

int sipua_a2s_msg_im_send(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!ua || !core || !event || !event->data)
        return -1;
    auto* record = static_cast<c2s_message_info*>(event->data);
    record->target[sizeof record->target - 1] = '\0';
    record->body[sizeof record->body - 1] = '\0';
    record->headers[sizeof record->headers - 1] = '\0';
    const int lid = event->lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !line->cfg)
        return -1;
    // The text itself is the user's: only its length reaches the log.
    sip_log(kLogModule, SIP_LOG_INFO, "[%03d] uuid: %d, receiver: %s, ext_headers: %s, text: %zu bytes\n", lid,
            record->value, record->target, record->headers, strlen(record->body));
    linedata_t ld;
    sipua_line_fill_linedata(line, &ld);
    char from[512] = {};
    char to[512] = {};
    sipua_build_default_from_string(line, from, sizeof from);
    if (!buildReceiver(line, record->target, to, sizeof to)) {
        sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] Build MESSAGE request fail!\n", lid);
        return -1;
    }
    core_message_t* msg = nullptr;
    if (eCore_message_build_request(core, &msg, "MESSAGE", to, from, nullptr, &ld) != 0 || !msg) {
        sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] Build MESSAGE request fail!\n", lid);
        return -1;
    }
    msg->user_value = record->value;
    if (line->cfg->ims_sms_support) {
        std::string body;
        if (!sipua_im_build_sms_body(sipua_im_destination_number(msg->sip->to ? msg->sip->to->url : nullptr).c_str(),
                                     record->body, unsigned(record->value), body)) {
            sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] MESSAGE to %s refused: the number or text does not fit an SMS\n",
                    lid, to);
            core_message_free(msg);
            return -1;
        }
        osip_message_set_content_type(msg->sip, "application/vnd.3gpp2.sms");
        osip_message_set_header(msg->sip, "Accept-Contact", "*;+g.3gpp.smsip");
        osip_message_set_header(msg->sip, "Request-Disposition", "no-fork");
        if (line->cfg->invite_with_pani_header)
            setAccessNetworkInfo(msg);
        osip_message_set_body(msg->sip, body.data(), body.size());
    } else {
        osip_message_set_content_type(msg->sip, "text/plain");
        if (record->body[0])
            osip_message_set_body(msg->sip, record->body, strlen(record->body));
    }
    if (record->headers[0])
        sipua_message_add_header_lines(msg->sip, record->headers);
    if (line->cfg->sms_server_type == 1) {
        osip_message_set_header(msg->sip, "P-Message-Type-Indicator", "sms;operation=submit");
        _eCore_dialog_add_contact(core, msg, nullptr, nullptr);
    }
    msg->msgtype = 96;
    msg->on_response = reinterpret_cast<void*>(&sipua_im_send_response_handle);
    return eCore_message_send_request(core, msg);
}

void sipua_a2s_msg_im_send_event(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    sipua_a2s_msg_im_send(ua, core, event);
}

int sipua_im_send_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!event || !event->request)
        return -1;
    const core_message_t* req = event->request;
    const int code = event->response ? core_msg_status(event->response) : 0;
    if ((code == 401 || code == 407) && req->sip && req->sip->cseq && req->sip->cseq->number &&
        atoi(req->sip->cseq->number) <= 3) {
        sipua_message_retry_request(core, req, event->response);
        return 0;
    }
    sipua_sms_result_t result{};
    result.uuid = req->user_value;
    if (event->response) {
        const char* reason = event->response->sip ? event->response->sip->reason_phrase : nullptr;
        snprintf(result.reason, sizeof result.reason, "%s", reason ? reason : "");
        result.code = code >= 200 && code < 300 ? 0 : code;
    } else {
        result.code = 408;
        snprintf(result.reason, sizeof result.reason, "SIP Request TimeOut");
    }
    sipua_report(ua, event->linedata.lid, -1, SIP_MSG_SEND_SMS_RESULT, &result, int(sizeof result));
    return 0;
}

int sipua_im_need_process(sipua_t*, eCore_t*, eCore_event_t* event)
{
    if (!event || !event->request || !event->request->sip)
        return 0;
    const osip_content_type_t* type = osip_message_get_content_type(event->request->sip);
    if (!type || !type->type || !type->subtype)
        return 0;
    sip_log(kLogModule, SIP_LOG_INFO, "[%03d] IM content_type->type(%s), content_type->subtype(%s)\n",
            event->linedata.lid, type->type, type->subtype);
    return strcasecmp(type->type, "text") == 0 &&
                   (strcasecmp(type->subtype, "plain") == 0 || strcasecmp(type->subtype, "html") == 0)
               ? 1
               : 0;
}

int sipua_request_from_known_server(sipua_t*, eCore_t* core, const core_message_t* request)
{
    if (!request || !request->src_host[0])
        return 0;
    int trusted = 1;  // asks for the real check whatever the phone's trust setting
    sipua_get_option(core, ECORE_OPT_TRUSTED_PEER, const_cast<char*>(request->src_host), &trusted, nullptr);
    return trusted ? 1 : 0;
}

void sipua_im_recieve_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!ua || !core || !event || !event->request || !event->request->sip)
        return;
    const int lid = event->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    const int mode = line ? line->sms_reply_mode : 0;
    sipua_message_send_response(ua, core, 0, event->tid, mode == 1 ? 408 : 200, nullptr, nullptr);
    if (!line || !line->cfg)
        return;
    osip_message_t* sip = event->request->sip;
    if (mode == 3) {
        // The automatic reply only goes back through a server the phone knows:
        // a stranger cannot make the phone send messages for it.
        if (!sipua_request_from_known_server(ua, core, event->request)) {
            sip_log(kLogModule, SIP_LOG_WARNING, "[%03d] IM from unknown host %s: no automatic reply\n", lid,
                    event->request->src_host);
            return;
        }
        c2s_message_info reply{};
        if (!replyReceiver(line, sip->from ? sip->from->url : nullptr, reply.target, sizeof reply.target))
            return;
        snprintf(reply.body, sizeof reply.body, "%s", SIPUA_IM_NO_SMS_TEXT);
        sipua_api_event_t send{};
        send.lid = lid;
        send.data = &reply;
        sipua_a2s_msg_im_send(ua, core, &send);
        return;
    }
    if (mode != 0 || !sipua_im_need_process(ua, core, event))
        return;
    osip_body_t* body = nullptr;
    if (osip_message_get_body(sip, 0, &body) < 0 || !body || !body->body || body->length == 0)
        return;
    sip_log(kLogModule, SIP_LOG_DEBUG, "[%03d] IM recv: %zu bytes\n", lid, body->length);
    auto record = std::make_unique<sipua_sms_recv_t>();
    memset(record.get(), 0, sizeof *record);
    snprintf(record->text, sizeof record->text, "%.*s", int(std::min<size_t>(body->length, 4095)), body->body);
    snprintf(record->flash, sizeof record->flash, "%s", headerValue(sip, "P-Flash-SMS"));
    sipua_user_info_t caller{};
    sipua_message_get_caller_id(sip, &caller, line, nullptr);
    memcpy(record->caller, &caller, sizeof caller);
    sipua_report(ua, lid, -1, SIP_MSG_UPDATE_SMS, record.get(), int(sizeof *record));
}
