// What a remote-control NOTIFY asks of the core, by its Event value, and the
// status a transfer progress NOTIFY reports, and the Refer-To of a blind
// transfer.
#include <gtest/gtest.h>

#include <cstring>

#include "cu_dialog_requests.h"
#include "cu_transfer.h"
#include "sipua.h"
#include "sip_msg_ids.h"
#include "test_table.h"

TEST(RemoteControl, CommandByEventAndCallState)
{
    struct Case
    {
        const char* event;
        int state;
        unsigned command;
    };
    const Case cases[] = {
        {"talk", 2, SIP_CMD_CALL_ACCEPT},  {"Talk", 4, SIP_CMD_CALL_RESUME}, {"hold", 4, SIP_CMD_CALL_HOLD},
        {"x-hold", 1, SIP_CMD_CALL_HOLD},  {"conference", 4, SIP_CMD_CALL_CONFERENCE},
        {"talk;hold", 4, SIP_CMD_CALL_RESUME}, // "talk" is tested first
        {"presence", 4, 0u},               {"", 4, 0u},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(cu_remote_control_command(c.event, c.state), c.command);
    }
    EXPECT_EQ(cu_remote_control_command(nullptr, 4), 0u);
}

TEST(TransferProgress, StatusOfASipfragBody)
{
    struct Case
    {
        const char* body;
        int status;
    };
    const Case cases[] = {
        {"SIP/2.0 180 Ringing\r\n", 180},
        {"SIP/2.0 200 OK", 200},
        {"  SIP/2.0\t486 Busy Here\r\n", 486},
        {"SIP/2.0 100", 100},
        {"SIP/2.0 2000 Too Long\r\n", -1},  // not a status
        {"SIP/2.0 OK", -1},
        {"SIP/2.0", -1},
        {"", -1},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(ct_sipfrag_status(c.body, strlen(c.body)), c.status);
    }
    // The length bounds the read: the digits past it are not part of the body.
    EXPECT_EQ(ct_sipfrag_status("SIP/2.0 486", 10), -1);
}

TEST(TransferTarget, ReferToOfABlindTransfer)
{
    line_cfg cfg{};
    snprintf(cfg.user_name, sizeof cfg.user_name, "alice");
    snprintf(cfg.server[0].server, sizeof cfg.server[0].server, "pbx.test");
    // A line of a server, never the phone's direct-IP line (whatever an earlier
    // test left in the process-wide phone settings).
    phone_cfg* phone = sipua_get_phone_cfg();
    const int nIpLineBefore = phone->ip_line_id;
    phone->ip_line_id = -1;
    sipua_line_t line;
    line.lid = 0;
    line.cfg = &cfg;
    struct Case
    {
        const char* target;
        int userEqualPhone;
        int brackets;
        const char* want;
    };
    const Case cases[] = {
        {"carol", 0, 1, "<sip:carol@pbx.test>"},
        {"carol", 0, 0, "sip:carol@pbx.test"},
        {"5551234", 1, 1, "<sip:5551234@pbx.test;user=phone>"},
        {"carol2", 1, 1, "<sip:carol2@pbx.test>"},  // a user with letters is no phone number
        {"dave@other.test", 0, 1, "<sip:dave@other.test>"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        cfg.enable_user_equal_phone = c.userEqualPhone;
        cfg.refer_to_brackets = c.brackets;
        char out[512] = "unset";
        EXPECT_EQ(0, ct_build_refer_to_header(nullptr, &line, 0, c.target, out, sizeof out, 0, 1));
        EXPECT_STREQ(c.want, out);
    }
    // A value that does not fit its buffer is refused, never cut.
    cfg.refer_to_brackets = 1;
    char small[12] = "unset";
    EXPECT_EQ(-2, ct_build_refer_to_header(nullptr, &line, 0, "carol", small, sizeof small, 0, 1));
    EXPECT_STREQ("", small);
    line.cfg = nullptr;
    phone->ip_line_id = nIpLineBefore;
}
