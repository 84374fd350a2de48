#pragma once
// The cloud conference service's subscriptions of a line: control actions
// ("selvar-control"), the conference factory URI ("selvar-provisioning") and
// the NAT traversal servers with their TURN credentials. Runs on the
// user-agent thread under the lock of the line's core; server names are
// resolved through the agent's asynchronous DNS, never blocking that thread.
#include "eCore_event.h"
#include "sipua.h"

#include <cstddef>
#include <string>

using selvar_action_handler_t = void (*)(sipua_t* ua, eCore_t* core, int lid, void* action);
struct selvar_action_row_t
{
    const char* name;
    selvar_action_handler_t handler;
};

// The record of SIP_CMD_RELOAD_ACCOUNT and SIP_CMD_REBOOT_PHONE.
struct sipua_selvar_action_record_t
{
    int32_t kind;  // 4
    int32_t force;
    int32_t random_min;
    int32_t random_max;
    char reserved[132];
};
static_assert(sizeof(sipua_selvar_action_record_t) == 148, "the action record is 148 bytes");

// One server of a NAT traversal document.
struct sipua_selvar_server_t
{
    std::string host;  // as the document names it
    int port = 0;
};
// What a TURN refresh action or a NAT traversal NOTIFY carries.
struct sipua_selvar_nat_info_t
{
    sipua_selvar_server_t turn;
    sipua_selvar_server_t stun;
    std::string turn_user;      // decoded
    std::string turn_password;  // decoded; wiped after loading
    int expires = 0;            // minutes, 0 when absent
    bool has_turn = false;
    bool has_stun = false;
};

// ---- control
int sipua_selvar_control_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
void selvar_control_on_recv_response(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void selvar_control_on_recv_notify(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int selvar_control_re_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type,
                                             int wparam, int lparam, void* arg);
// Runs the actions of one controlGroup element by the table.
void selvar_control_group_handler(sipua_t* ua, eCore_t* core, int lid, void* group, const selvar_action_row_t* table,
                                  size_t count);
// Runs every action of a control document; how many ran.
int sipua_selvar_control_run(sipua_t* ua, eCore_t* core, int lid, const char* body);
void selvar_control_action_re_register_handler(sipua_t* ua, eCore_t* core, int lid, void* action);
void selvar_control_action_reboot_handler(sipua_t* ua, eCore_t* core, int lid, void* action);
void selvar_control_action_turn_refresh_handler(sipua_t* ua, eCore_t* core, int lid, void* action);
void selvar_control_action_notice_handler(sipua_t* ua, eCore_t* core, int lid, void* action);

// ---- provisioning
int sipua_selvar_provisioning_sub(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires);
void selvar_sub_on_recv_response(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void selvar_sub_on_recv_notify(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_sub_factory_url_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam, int lparam,
                             void* arg);
int factory_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                   int lparam, void* arg);

// ---- NAT traversal
int sipua_subscirbe_nat_traversal_info(sipua_t* ua, eCore_t* core, sipua_line_t* line);
void nat_traversal_info_on_recv_response(sipua_t* ua, eCore_t* core, eCore_event_t* event);
void nat_traversal_info_on_recv_notify(sipua_t* ua, eCore_t* core, eCore_event_t* event);
int sipua_sub_nat_info_cb(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam, int lparam,
                          void* arg);
int nat_traversal_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                         int lparam, void* arg);
// Reads the TURN and STUN groups of a list of sibling groups (configGroup or
// provisionGroup elements) into `out`.
void sipua_selvar_read_servers(void* first_group, const char* group_name, sipua_selvar_nat_info_t* out);
// Milliseconds until the NAT traversal information is fetched again.
int sipua_selvar_nat_refresh_ms(int expires_minutes);
// Resolves the servers without blocking and then loads them into the ICE
// service (names that do not resolve are left empty).
void sipua_selvar_load_nat_info(sipua_line_t* line, sipua_selvar_nat_info_t info);
// Forgets the line's lookups still running (the line is freed or reloaded).
void sipua_selvar_line_release(const sipua_line_t* line);
