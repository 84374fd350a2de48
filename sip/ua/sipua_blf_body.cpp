// Busy-lamp-field NOTIFY bodies: dialog-info (RFC 4235), the tuple and the
// person form of PIDF, and XPIDF.
#include "sipua_blf_body.h"

#include "pgxml.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace
{
struct word_t
{
    const char* word;
    int value;
};
const word_t kStates[] = {
    {"terminated", 1}, {"confirmed", 2},   {"early", 3},       {"proceeding", 3},    {"online", 1},
    {"offline", 3},    {"heldbyme", 53},   {"Open", 1},        {"onthephone", 2},    {"Alerting", 2},
    {"Established", 2}, {"Ringing", 3},    {"unknown", 0},     {"callingme", 52},    {"idle", 0},
    {"unavailable", 0}, {"trying", 2},     {"confirmedbyme", 50}, {"earlybyme", 51}, {"parked", 54},
    {"donotdisturb", 7},
};
const char* kSameDialog = "use same dialog id";

using docPtr = std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)>;

docPtr load(const char* body)
{
    return docPtr(pgxml_load_buffer(body), pgxml_doc_close);
}

// The user part of a "sip:" text (at most 127 characters), "" when it has none.
std::string userPart(const std::string& text)
{
    char user[128] = {};
    if (sscanf(text.c_str(), "sip:%127[^@;]", user) != 1)
        return "";
    return user;
}

int modeOf(const char* text)
{
    if (!text || !*text)
        return 0;
    // Bounded before the offset, so that a peer's huge number cannot overflow.
    const long v = std::clamp(strtol(text, nullptr, 10), -1000L, 1000L);
    return int(v) + '0';
}

void readParty(pgxml_node dialog, const char* name, const char* uriName, sipua_blf_party_t* party)
{
    if (pgxml_node node = pgxml_node_child_by_name(dialog, name)) {
        pgxml_node identity = pgxml_node_child_by_name(node, "identity");
        party->display = pgxml_node_attribute(identity, "display");
        party->identity = pgxml_node_text(identity);
        pgxml_node target = pgxml_node_child_by_name(node, "target");
        party->target = pgxml_node_attribute(target, "uri");
        for (pgxml_node p = pgxml_node_child_by_name(target, "param"); p;
             p = pgxml_node_next_sibling_by_name(p, "param")) {
            if (strcmp(pgxml_node_attribute(p, "pname"), "+sip.rendering") != 0)
                continue;
            const char* value = pgxml_node_attribute(p, "pval");
            party->rendering = *value ? value : pgxml_node_attribute(p, "pvalue");
            break;
        }
    } else if (pgxml_node uri = pgxml_node_child_by_name(dialog, uriName)) {
        party->display = pgxml_node_attribute(uri, "display-name");
        party->target = pgxml_node_text(uri);
    }
}

int dialogInfo(const char* body, int group, int completeLocal, int lid, std::vector<sipua_blf_dialog_t>* out,
               int* full)
{
    docPtr doc = load(body);
    pgxml_node root = pgxml_doc_child_by_name(doc.get(), "dialog-info");
    if (!root) {
        if (pgxml_doc_empty(doc.get()))
            sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF xml load buffer fail\n", lid);
        else
            sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get dialog-info node fail\n", lid);
        return -1;
    }
    if (!group && strcasecmp(pgxml_node_attribute(root, "state"), "full") == 0)
        *full = 1;
    for (pgxml_node d = pgxml_node_child_by_name(root, "dialog"); d; d = pgxml_node_next_sibling_by_name(d, "dialog")) {
        sipua_blf_dialog_t dialog;
        dialog.dialog_id = pgxml_node_attribute(d, group ? "call-id" : "id");
        if (dialog.dialog_id.empty())
            dialog.dialog_id = kSameDialog;
        dialog.call_id = pgxml_node_attribute(d, "call-id");
        dialog.direction = pgxml_node_attribute(d, "direction");
        dialog.remote_tag = pgxml_node_attribute(d, "remote-tag");
        dialog.local_tag = pgxml_node_attribute(d, "local-tag");
        dialog.state = sipua_blf_state_to_enum(pgxml_node_text(pgxml_node_child_by_name(d, "state")));
        dialog.mode = modeOf(pgxml_node_text(pgxml_node_child_by_name(d, "mode")));
        readParty(d, "remote", "remote-uri", &dialog.remote);
        readParty(d, "local", "local-uri", &dialog.local);
        if (!completeLocal) {
            dialog.local.identity = userPart(dialog.local.identity);
            dialog.local.target = userPart(dialog.local.target);
        }
        out->push_back(std::move(dialog));
    }
    return 0;
}

int pidf(const char* body, int lid, std::vector<sipua_blf_dialog_t>* out)
{
    docPtr doc = load(body);
    pgxml_node presence = pgxml_doc_child_by_name(doc.get(), "presence");
    if (!presence) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get presence node fail\n", lid);
        return -1;
    }
    bool used = false;
    for (pgxml_node t = pgxml_node_child_by_name(presence, "tuple"); t; t = pgxml_node_next_sibling_by_name(t, "tuple")) {
        const char* action = pgxml_node_attribute(t, "action");
        const char* call = pgxml_node_attribute(t, "call");
        const char* other = pgxml_node_attribute(t, "other-dn");
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] BLF tuple action[%s] call[%s] other-dn[%s]\n", lid, action, call,
                other);
        if (!*action || !*call)
            continue;
        sipua_blf_dialog_t dialog;
        dialog.dialog_id = call;
        dialog.state = sipua_blf_state_to_enum(action);
        dialog.remote.display = other;
        dialog.remote.target = other;
        if (strcasecmp(action, "Ringing") == 0)
            dialog.direction = "recipient";
        else if (strcasecmp(action, "Alerting") == 0)
            dialog.direction = "initiator";
        out->push_back(std::move(dialog));
        used = true;
    }
    if (used)
        return 0;
    pgxml_node person = pgxml_node_child_by_name(presence, "dm:person");
    if (!person) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get dm:person node fail\n", lid);
        return -1;
    }
    pgxml_node activities = pgxml_node_child_by_name(person, "rp:activities");
    if (!activities) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get rp:activities node fail\n", lid);
        return -1;
    }
    sipua_blf_dialog_t dialog;
    dialog.dialog_id = kSameDialog;
    if (pgxml_node_child_by_name(activities, "rp:on-the-phone"))
        dialog.state = 2;
    else if (pgxml_node_child_by_name(activities, "rp:unknown"))
        dialog.state = 1;
    else
        dialog.state = 6;
    out->push_back(std::move(dialog));
    return 0;
}

int xpidf(const char* body, int lid, std::vector<sipua_blf_dialog_t>* out)
{
    docPtr doc = load(body);
    pgxml_node presence = pgxml_doc_child_by_name(doc.get(), "presence");
    if (!presence) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get presence node fail\n", lid);
        return -1;
    }
    pgxml_node atom = pgxml_node_child_by_name(presence, "atom");
    if (!atom) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get atom node fail\n", lid);
        return -1;
    }
    pgxml_node address = pgxml_node_child_by_name(atom, "address");
    if (!address) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get address node fail\n", lid);
        return -1;
    }
    pgxml_node sub = pgxml_node_child_by_name(address, "msnsubstatus");
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get msnsubstatus node fail\n", lid);
        return -1;
    }
    sipua_blf_dialog_t dialog;
    dialog.dialog_id = kSameDialog;
    dialog.state = sipua_blf_state_to_enum(pgxml_node_attribute(sub, "substatus"));
    out->push_back(std::move(dialog));
    return 0;
}
} // namespace

int sipua_blf_state_to_enum(const char* word)
{
    if (word && *word)
        for (const word_t& w : kStates)
            if (strcasecmp(w.word, word) == 0)
                return w.value;
    return 1;
}

int sipua_blf_parse_body(const char* subtype, const char* body, int group, int complete_local_uri, int lid,
                         std::vector<sipua_blf_dialog_t>* dialogs, int* full)
{
    *full = 0;
    dialogs->clear();
    int rc = -1;
    if (subtype && body) {
        if (strcasecmp(subtype, "dialog-info+xml") == 0)
            rc = dialogInfo(body, group, complete_local_uri, lid, dialogs, full);
        else if (strcasecmp(subtype, "pidf+xml") == 0)
            rc = pidf(body, lid, dialogs);
        else if (strcasecmp(subtype, "xpidf+xml") == 0)
            rc = xpidf(body, lid, dialogs);
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] parser ret: %d\n", lid, rc);
    return rc;
}
