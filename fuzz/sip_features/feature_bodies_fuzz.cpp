// Arbitrary bodies through every reader of the line features' NOTIFYs:
// busy lamp field (dialog-info, PIDF, XPIDF), message waiting, device list,
// hoteling, do-not-disturb, recording, agent state, shared line appearances
// and the cloud service's control and NAT traversal documents. Nothing may read or
// write outside its buffers, and every fixed field comes back terminated.
#include "pgxml.h"
#include "sipua_bla.h"
#include "sipua_blf_body.h"
#include "sipua_features.h"
#include "sipua_selvar.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
void checkTerminated(const char* field, size_t size)
{
    if (!memchr(field, 0, size))
        abort();
}

void messageWaiting(const std::string& body, const char* type)
{
    const std::string text = std::string("NOTIFY sip:a@127.0.0.1 SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.2;branch=z9hG4bK1\r\n"
                                         "From: <sip:b@h>;tag=1\r\nTo: <sip:a@h>;tag=2\r\nCall-ID: f\r\nCSeq: 1 NOTIFY\r\n"
                                         "Content-Type: ") +
                             type + "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
    core_message_t* msg = nullptr;
    if (core_message_parse(&msg, text.data(), text.size()) != 0 || !msg)
        return;
    sipua_mwi_info_t info;
    if (sipua_mwi_parse_body(msg, &info) == 0)
        checkTerminated(info.msg_account, sizeof info.msg_account);
    core_message_free(msg);
}

// A shared-line appearance: its pickup fields stay terminated, and a held
// call is only reported with both of them.
void sharedLine(const char* text)
{
    for (int strict : {0, 1}) {
        line_cfg cfg{};
        cfg.strict_replaces_header = strict;
        sipua_line_t line;
        line.lid = 0;
        line.cfg = &cfg;
        bla_appearance_t* a = sipua_draft_bla_xml_parser(&line, text, 1);
        if (!a)
            abort();
        checkTerminated(a->pickup_dialog, sizeof a->pickup_dialog);
        checkTerminated(a->pickup_remote, sizeof a->pickup_remote);
        if (a->appearance_state == SIPUA_BLA_HELD && (!a->pickup_dialog[0] || !a->pickup_remote[0]))
            abort();
        line.cfg = nullptr;
    }
}

void cloudDocuments(const char* text)
{
    // No agent: actions are read and dropped.
    sipua_selvar_control_run(nullptr, nullptr, 0, text);
    std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)> doc(pgxml_load_buffer(text), pgxml_doc_close);
    pgxml_node list = doc ? pgxml_doc_child_by_name(doc.get(), "provisionGroupList") : nullptr;
    sipua_selvar_nat_info_t info;
    sipua_selvar_read_servers(list ? pgxml_node_child_by_name(list, "provisionGroup") : nullptr, "provisionGroup",
                              &info);
    if (sipua_selvar_nat_refresh_ms(info.expires) <= 0)
        abort();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string body(reinterpret_cast<const char*>(data), size);
    const char* text = body.c_str();  // cut at the first zero byte, as a body read from a message is

    for (const char* subtype : {"dialog-info+xml", "pidf+xml", "xpidf+xml"})
        for (int group : {0, 1})
            for (int complete : {0, 1}) {
                std::vector<sipua_blf_dialog_t> dialogs;
                int full = 0;
                if (sipua_blf_parse_body(subtype, text, group, complete, 0, &dialogs, &full) != 0)
                    continue;
                for (const sipua_blf_dialog_t& d : dialogs) {
                    if (d.dialog_id.empty() || d.mode < -1000 + '0' || d.mode > 1000 + '0')
                        abort();
                    if (!complete && d.local.identity.size() > 127)
                        abort();
                }
            }

    messageWaiting(body, "application/simple-message-summary");
    sharedLine(text);
    cloudDocuments(text);

    const int mode = sipua_device_list_parse_body(text, 0);
    if (mode < -1 || mode > 3 || mode == 0)
        abort();

    char guest[128];
    char nonce[128];
    const int hoteling = sipua_hoteling_parse_body(text, guest, sizeof guest, nonce, sizeof nonce);
    if (hoteling < -1 || hoteling > 2)
        abort();
    checkTerminated(guest, sizeof guest);
    checkTerminated(nonce, sizeof nonce);

    const int dnd = sipua_fortinet_dnd_parse_body(text);
    const int record = sipua_fortinet_record_parse_body(text);
    const int agent = sipua_acd_parse_body("pidf+xml", text);
    if (dnd < -1 || dnd > 1 || record < -1 || record > 1 || (agent != 0 && agent != 4 && agent != 5))
        abort();
    return 0;
}
