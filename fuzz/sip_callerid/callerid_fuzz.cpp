// Arbitrary SIP messages, parsed by osip, through every caller-id source
// and the call identify record: every field stays terminated inside itself.
#include <osipparser2/osip_parser.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "sip_phone_ctx.h"
#include "sipua.h"
#include "sipua_callerid.h"
#include "cu_call_ctl.h"

namespace
{
void terminated(const char* field, size_t size)
{
    if (!memchr(field, 0, size))
        abort();
}

void check(const sipua_user_info_t& info)
{
    terminated(info.display_name, sizeof info.display_name);
    terminated(info.user_name, sizeof info.user_name);
    terminated(info.server_name, sizeof info.server_name);
}

void check(const sip_call_identify_info& r)
{
#define FIELD(f) terminated(r.f, sizeof r.f)
    FIELD(display_name); FIELD(user_name); FIELD(server_name);
    FIELD(div_diaplay); FIELD(div_user); FIELD(div_server);
    FIELD(to_diaplay); FIELD(to_user); FIELD(to_server);
    FIELD(on_behalf_display); FIELD(on_behalf_user); FIELD(on_behalf_server);
    FIELD(alert_local); FIELD(alert_web); FIELD(alert_url); FIELD(pict_info);
    FIELD(from_user_name); FIELD(diversion_line); FIELD(doorline_uri); FIELD(doorline_dtmf);
#undef FIELD
    if (r.answer_after < -1 || r.auto_answer_dev > 4 || r.p_auto_answer > 4 || r.retarget_reason > 6)
        abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool once = [] {
        parser_init();
        cu_install_call_layer();  // the real picture lookup
        phone_cfg& phone = sip_phone_ctx_get()->phone;
        phone.display_in_call_to_info = 1;
        phone.display_from_anonymous = 1;
        sipua_set_cid_parser_preference(
            phone.cid_source_order, 5,
            "Privacy, P-Preferred-Identity, P-Asserted-Identity, Remote-Party-ID, From");
        return true;
    }();
    (void)once;

    osip_message_t* m = nullptr;
    if (osip_message_init(&m) != 0)
        return 0;
    if (osip_message_parse(m, reinterpret_cast<const char*>(data), size) == 0)
    {
        line_cfg cfg{};
        sipua_line_t line;
        line.cfg = &cfg;
        for (int source = 0; source <= 6; ++source)
        {
            cfg.cid_source = source;
            cfg.cpid_source = source % 4;
            cfg.cid_source_ppi = source & 1;
            cfg.cid_source_privacy = source & 2;
            cfg.callee_id_by_info = source & 1;
            cfg.server_type = source == 1 ? 1 : source == 6 ? 6 : 0;
            cfg.enable_picture = source & 1;
            sip_call_identify_info record;
            int position = source % 5;
            sipua_get_call_info(m, source & 1, &record, &line, &position);
            check(record);
            // Callers may hand in a record that holds anything.
            sipua_user_info_t info;
            memset(&info, 'x', sizeof info);
            if (sipua_message_get_callee_id(m, &info, &line, nullptr) == 0)
                check(info);
            memset(&info, 'x', sizeof info);
            if (sipua_message_get_remote_info(m, &info, 0, nullptr) == 0)
                check(info);
        }
        line.cfg = nullptr;
        free(sipua_get_entity(m));
    }
    osip_message_free(m);
    return 0;
}
