// Cloud conference records and the conference-control XML of the service.
#include "cu_selvar_conf.h"

#include <strings.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <pugixml.hpp>

namespace
{
bool matches(const selvar_conf_data_t& r, int key)
{
    // A record whose id is still 0 is no conference yet: it answers no key.
    return key != 0 && r.conf_id != 0 &&
           (key == r.roster_sid || key == r.mcu_cid || key == r.focus_cid || key == r.origin_cid ||
            key == r.invite_cid);
}

std::string xmlEscape(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text)
        switch (c)
        {
        case '&':
            out += "&amp;";
            break;
        case '<':
            out += "&lt;";
            break;
        case '>':
            out += "&gt;";
            break;
        case '"':
            out += "&quot;";
            break;
        case '\'':
            out += "&apos;";
            break;
        default:
            out += c;
        }
    return out;
}

bool load(pugi::xml_document& doc, const std::string& body)
{
    return !body.empty() && doc.load_buffer(body.data(), body.size(), pugi::parse_default).status == pugi::status_ok;
}

// The next sibling after `from` named `name`.
pugi::xml_node nextNamed(pugi::xml_node from, const char* name)
{
    for (pugi::xml_node n = from.next_sibling(); n; n = n.next_sibling())
        if (strcmp(n.name(), name) == 0)
            return n;
    return {};
}

void copyCut(char* out, size_t size, const char* text)
{
    snprintf(out, size, "%s", text != nullptr ? text : "");
}

// A decimal conference id; 0 for anything that is not one.
int decimalId(const char* text)
{
    if (text == nullptr || *text == '\0')
        return 0;
    errno = 0;
    char* end = nullptr;
    const long v = strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || v < INT_MIN || v > INT_MAX)
        return 0;
    return static_cast<int>(v);
}
} // namespace

int get_selvar_conference_data(const selvar_conf_list_t& list, int key, selvar_conf_data_t** record)
{
    int pos = 0;
    for (const auto& r : list)
    {
        if (matches(*r, key))
        {
            if (record != nullptr)
                *record = r.get();
            return pos;
        }
        ++pos;
    }
    if (record != nullptr)
        *record = nullptr;
    return -1;
}

void sipua_selvar_conference_data_free(selvar_conf_data_t* record)
{
    delete record;
}

void sipua_selvar_conf_data_free_by_cid(selvar_conf_list_t& list, int cid)
{
    for (auto it = list.begin(); it != list.end(); ++it)
        if (matches(**it, cid))
        {
            list.erase(it);
            return;
        }
}

void selvar_conf_insert(selvar_conf_list_t& list, std::unique_ptr<selvar_conf_data_t> record)
{
    if (record)
        list.push_front(std::move(record));
}

std::string sipua_selvar_get_convid_string(const selvar_conf_list_t& list, int cid)
{
    if (cid == 0)
        return {};
    for (const auto& r : list)
        if (r->mcu_cid == cid)
            return r->conv_id;
    return {};
}

std::string ca_selvar_alloc_conversation_id(const selvar_conf_list_t& list, int cid, unsigned random)
{
    std::string id = sipua_selvar_get_convid_string(list, cid);
    if (!id.empty())
        return id;
    char text[64];
    snprintf(text, sizeof(text), "806c0da5090743b8a295baf9%d", static_cast<int>(random));
    return text;
}

std::string selvar_uri_escape(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text)
    {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += static_cast<char>(c);
        else
        {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 15];
        }
    }
    return out;
}

std::string selvar_create_body(const std::string& factory, const std::string& from, int request_id, int conf_id)
{
    return "<?xml version=\"1.0\"?><request Version=\"1\" to=\"" + xmlEscape(factory) + "\" from=\"" +
           xmlEscape(from) + "\" requestId=\"" + std::to_string(request_id) +
           "\"><addConference><conference-info><conference-description><conference-id>" + std::to_string(conf_id) +
           "</conference-id></conference-description><conference-view><entity-view entity=\"audio\"/><entity-view "
           "entity=\"chat\"/></conference-view></conference-info></addConference></request>";
}

std::string selvar_join_body(const std::string& focus, const std::string& from, int request_id)
{
    const std::string f = xmlEscape(focus), me = xmlEscape(from);
    return "<?xml version=\"1.0\"?><request Version=\"1\" to=\"" + f + "\" from=\"" + me + "\" requestId=\"" +
           std::to_string(request_id) + "\"><addUser><conferenceKeys confEntity=\"" + f + "\"/><user entity=\"" +
           me + "\"><roles><entry>attendee</entry></roles><endpoint entity=\"\" ><clientInfo></clientInfo></endpoint>"
                "</user></addUser></request>";
}

std::string selvar_add_user_body(const selvar_conf_data_t& conf, const std::string& from, int request_id,
                                 const std::string& to, const std::string& instance_uuid)
{
    const std::string f = xmlEscape(conf.focus_uri), t = xmlEscape(to);
    const std::string referTo = xmlEscape(to + "?ms-conversation-id=" + selvar_uri_escape(conf.conv_id));
    return "<?xml version=\"1.0\"?><request xmlns=\"urn:ietf:params:xml:ns:cccp\" to=\"" + f + "\" from=\"" +
           xmlEscape(from) + "\" requestId=\"" + std::to_string(request_id) + "\"><addUser mcuUri=\"" +
           xmlEscape(conf.av_mcu_uri) + "\"><conferenceKeys confEntity=\"" + f + "\"/><user entity=\"" + t +
           "\"><roles><entry>attendee</entry></roles><endpoint entity=\"{" + xmlEscape(instance_uuid) +
           "}\" endpoint-uri=\"" + t + "\" refer-to-uri=\"" + referTo +
           "\"><joining-method>dialed-out</joining-method><media id=\"audio\"><type>audio</type><status>sendrecv"
           "</status></media><clientInfo><conversation-id>" +
           xmlEscape(conf.conv_id) + "</conversation-id></clientInfo></endpoint></user></addUser></request>";
}

std::string selvar_delete_user_body(const std::string& focus, const std::string& from, int request_id,
                                    const std::string& user_entity)
{
    const std::string f = xmlEscape(focus);
    return "<?xml version=\"1.0\"?><request Version=\"1\" to=\"" + f + "\" from=\"" + xmlEscape(from) +
           "\" requestId=\"" + std::to_string(request_id) + "\"><deleteUser><userKeys confEntity=\"" + f +
           "\" userEntity=\"" + xmlEscape(user_entity) + "\"/></deleteUser></request>";
}

std::string selvar_invite_body(const std::string& focus, const std::string& conv_id)
{
    return "<Conferencing version=\"2.0\"><focus-uri>" + xmlEscape(focus) +
           "</focus-uri><subject/><audio available=\"true\"/><conversation-id>" + xmlEscape(conv_id) +
           "</conversation-id></Conferencing>";
}

bool selvar_parse_create_response(const std::string& body, selvar_create_result_t* out)
{
    *out = selvar_create_result_t{};
    pugi::xml_document doc;
    if (!load(doc, body))
        return false;
    pugi::xml_node root = doc.child("response");
    if (!root)
        return false;
    if (strcasecmp(root.attribute("code").value(), "success") != 0)
        return true;
    out->success = true;
    pugi::xml_node info = root.child("addConference").child("conference-info");
    out->focus_uri = info.attribute("entity").value();
    out->conf_id = decimalId(info.child("conference-description").child("id").text().get());
    return true;
}

bool selvar_parse_invitation(const std::string& body, selvar_invitation_t* out)
{
    *out = selvar_invitation_t{};
    pugi::xml_document doc;
    if (!load(doc, body))
        return false;
    pugi::xml_node root = doc.child("Conferencing");
    if (!root)
        return false;
    // Each element is looked for after the one before it.
    pugi::xml_node focus = root.child("focus-uri");
    if (!focus)
        return true;
    out->focus_uri = focus.text().get();
    pugi::xml_node audio = nextNamed(focus, "audio");
    if (!audio)
        return true;
    out->available = audio.attribute("available").value();
    pugi::xml_node conv = nextNamed(audio, "conversation-id");
    if (!conv)
        return true;
    out->conv_id = conv.text().get();
    if (pugi::xml_node replaces = nextNamed(conv, "replaces-conversation-id"))
        out->replaces_conv_id = replaces.text().get();
    return true;
}

bool selvar_parse_roster(const std::string& body, const std::string& self_entity, selvar_roster_t* out)
{
    *out = selvar_roster_t{};
    pugi::xml_document doc;
    if (!load(doc, body))
        return false;
    pugi::xml_node root = doc.child("conference-info");
    if (!root)
        return false;
    for (pugi::xml_node entry : root.child("conference-description").child("conf-uris").children("entry"))
        if (strcasecmp(entry.child("purpose").text().get(), "audio-video") == 0)
            out->av_mcu_uri = entry.child("uri").text().get();
    for (pugi::xml_node user : root.child("users").children("user"))
    {
        sip_selvar_conf_user_t u{};
        const char* entity = user.attribute("entity").value();
        u.kind = !self_entity.empty() && strcasecmp(entity, self_entity.c_str()) == 0 ? 1 : 2;
        copyCut(u.user_entity, sizeof(u.user_entity), entity);
        pugi::xml_node endpoint = user.child("endpoint");
        copyCut(u.endpoint_entity, sizeof(u.endpoint_entity), endpoint.attribute("entity").value());
        copyCut(u.display, sizeof(u.display), endpoint.child("display-text").text().get());
        copyCut(u.media_id, sizeof(u.media_id), endpoint.child("media").attribute("id").value());
        out->users.push_back(u);
    }
    return true;
}

selvar_invite_action_t selvar_invitation_action(const selvar_invite_context_t& ctx, const std::string& body,
                                                selvar_invitation_t* out)
{
    *out = selvar_invitation_t{};
    if (!ctx.has_body || body.empty())
        return SELVAR_INVITE_ANSWER_488;
    // Joining moves media into a conference: only the account's server may ask for it.
    if (!ctx.from_server)
        return SELVAR_INVITE_ANSWER_403;
    if (!selvar_parse_invitation(body, out) || strcasecmp(out->available.c_str(), "true") != 0)
        return SELVAR_INVITE_ANSWER_488;
    // Without a conversation or a focus there is nothing to join; the INVITE
    // still gets its final answer.
    if ((out->conv_id.empty() && out->replaces_conv_id.empty()) || out->focus_uri.empty())
        return SELVAR_INVITE_ANSWER_488;
    if (ctx.established_call)
        return SELVAR_INVITE_ESCALATE;
    if (strcasecmp(ctx.from_user.c_str(), ctx.line_user.c_str()) == 0 &&
        strcasecmp(ctx.from_host.c_str(), ctx.line_server.c_str()) == 0)
        return SELVAR_INVITE_OWN_ACCOUNT;
    return SELVAR_INVITE_NEW;
}

std::unique_ptr<selvar_conf_data_t> selvar_conf_from_invitation(const selvar_invitation_t& inv, int invite_cid,
                                                                int origin_cid, int conf_id)
{
    auto r = std::make_unique<selvar_conf_data_t>();
    r->conf_id = conf_id;
    r->focus_uri = inv.focus_uri;
    r->invite_cid = invite_cid;
    r->origin_cid = origin_cid;
    r->conv_id = !inv.replaces_conv_id.empty() ? inv.replaces_conv_id : inv.conv_id;
    return r;
}
