// What a remote-control NOTIFY asks of the core, by its Event value.
#include <gtest/gtest.h>

#include "cu_dialog_requests.h"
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
