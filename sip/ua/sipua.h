#pragma once
// The user agent: the one object through which the service shell drives the
// SIP stack. It owns the lines, the call-info records, one core instance per
// address family, the request queue and timers, and the thread that runs
// every handler (sipua_thread.cpp).
//
// Lock order: the IPv4 instance lock, then the IPv6 instance lock, then
// `calls_lock` (a leaf: nothing is called while it is held). The user-agent
// thread holds an instance lock while it runs handlers, and handlers call
// into the BFCP, camera-control and STUN services; those services' own
// threads call back through bfcp_cb / fecc_cb, which never take an instance
// lock, only `calls_lock`, so the two can never wait on each other.
#include "checked_mutex.h"
#include "eCore.h"
#include "sip_cfg.h"
#include "sip_ua_api.h"
#include "sip_msg_ids.h"
#include "sip_stun_client.h"
#include "sipua_api_event.h"
#include "sipua_timer.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>

enum
{
    SIPUA_ECORE_IPV4 = 0,
    SIPUA_ECORE_IPV6 = 1,
};

constexpr uint32_t SIPUA_MAGIC = 9973;
constexpr int SIPUA_LINE_STATUS_REGISTERED = 2;

// A destination requests of a server are pinned to.
struct sipua_force_addr_t
{
    char addr[48];
    int port;
    int flags;
    int transport;
    unsigned ttl;
};

// Where a registrar redirected a server's REGISTER (transport 0 UDP, 1 TCP,
// 2 TLS; port 0 when not given).
struct sipua_host_record_t
{
    int transport;
    int port;
    char host[128];
};
static_assert(sizeof(sipua_host_record_t) == 136, "host records are 136 bytes");

struct sipua_server_info_t
{
    uint8_t enable = 0;
    uint8_t active = 0;
    uint8_t reserved[2] = {};
    int rid = 0;
    int status = 0;
    int transport = 0;
    char reg_line[16] = {};
    sipua_force_addr_t force_addr = {};
    int force_timer_id = 0;  // the timer that ends the pinning of force_addr
    int force_reset = 0;     // 1: the next success drops force_addr
    std::string last_dest_host;  // where the previous successful REGISTER went
    int last_dest_port = 0;
    // The addresses a redirect sent the server's requests to, and the ones it
    // will not send them to again (kept until the server's first success).
    std::vector<sipua_host_record_t> redirect_list;
    std::vector<sipua_host_record_t> redirect_blocked;
};

// The guest of a hoteling host: the credentials of the last login request.
struct sipua_hoteling_user_t
{
    char user[128];
    char passwd[128];
};
struct sipua_hoteling_t
{
    sipua_hoteling_user_t user_info;
    int sub_status;  // 3 subscribed, 4 failed or ended, 0 before the first answer
};

struct sipua_feature_key_t
{
    int sync_sub_result;  // 0 subscribed, 1 failed
    int sync_pending;     // a command is outstanding, or the subscription failed
};

// One appearance of a bridged shared line (a line of shared-line type 3).
struct bla_appearance_t
{
    int appearance_index = 0;   // the x-line-id value
    int appearance_status = 0;  // what this phone does on it: 0 nothing, 1 seize, 2 unseize, 3..6 a local call
    int appearance_state = 201; // the state last reported upward
    char pickup_dialog[128] = {};  // a held remote call: Call-ID with its tags
    char pickup_remote[128] = {};  // a held remote call: the remote identity
};

// One shared call appearance (a line of shared-line type 1); also the element
// of the list reported upward.
struct sca_remote_user_t
{
    char display_name[128];
    char user_name[128];
    char server_name[128];
};
struct sca_status_t
{
    int32_t appearance_index;
    int32_t appearance_state;
    sca_remote_user_t remote_user;
};
static_assert(sizeof(sca_status_t) == 392, "an appearance record is 392 bytes");

struct sipua_line_t
{
    int lid = -1;
    int status = 0;
    int server_type = 0;
    int transport = 0;
    int family = 0;
    int server_idx = -1;
    int master_idx = 0;
    int outbound_idx = -1;
    int outbound_master_idx = 0;
    int server_enable_cnt = 0;
    int server_active_cnt = 0;
    int outbound_cnt = 0;
    sipua_server_info_t server_info[3] = {};
    sipua_timer_container_t timers[2];
    int nat_type = 0;
    int have_bind_task = 0;
    int custom_server = 0;              // the kind of server the line was found to talk to
    int server_allow_events_flag = 0;   // bit 0: the cloud server takes the control event
    int subscribe_check_timer_id = 0;   // periodic check of the line's subscriptions (timer list 0)
    std::string last_blf_list_notify_body;  // the last busy-lamp-field list body
    int last_blf_list_notify_len = 0;
    int sms_reply_mode = 0;  // how incoming text messages are answered (device list)
    std::vector<int> blf_task_list;  // busy-lamp-field keys waiting to be subscribed
    int blf_task_last_timer_id = 0;
    sipua_hoteling_t hoteling{};  // wiped when the line is freed
    sipua_feature_key_t feature_key{};
    std::deque<std::string> fk_list;  // feature-key commands waiting to be sent, oldest first
    std::vector<std::unique_ptr<bla_appearance_t>> bla_list;  // by appearance index where it can be
    std::vector<sca_status_t> sca_list;  // as the last call-info NOTIFY listed them
    int nat_info_timer_id = 0;     // the NAT-traversal subscription's guard or refresh timer (list 0)
    int factory_uri_timer_id = 0;  // the provisioning subscription's guard or refresh timer (list 0)
    char conference_factory_uri[128] = {};
    int64_t keep_alive_next_ms = 0;  // when the next keep-alive of the line is due
    char learned_addr[64] = {};
    char learned_port[10] = {};
    char p_associated_uri[132] = {};
    std::vector<std::string> associated_uris;  // further P-Associated-URI values
    char* instance_id = nullptr;               // owned
    char* gruu = nullptr;                      // owned
    line_cfg* cfg = nullptr;                   // owned copy of the configuration
    eCore_t* eXctx = nullptr;                  // borrowed from sipua_t::s_eCores
};

struct sipua_port_pool_t
{
    uint16_t min_port;
    uint16_t max_port;
    uint16_t next_port;
    uint16_t tab_size;
    std::vector<uint8_t> bit_mask_tab;  // one bit per even port pair (UDP only)
};

struct sipua_stun_map_t
{
    int status;
    uint16_t orig_port;
    uint16_t mapped_port;
    char ip[48];
};

struct sipua_stun_pending_t
{
    sip_stun_result_entry result;
    int status;
    int op;
};

struct sipua_t
{
    uint32_t magic_num = 0;
    std::atomic<int> stop_ua{0};
    sipua_api_queue_t api;  // j_apictl (pipe) and j_apievents (fifo)
    pthread_t s_thread{};
    bool thread_started = false;
    // The process-wide ICE service and signalling STUN client this agent
    // started (or joined): given back at destruction, and only then.
    bool holds_ice_service = false;
    bool holds_stun_client = false;
    bool holds_dns_service = false;
    int eCore_active_cnt = 0;
    eCore_t* s_eCores[2] = {};
    int max_line_cnt = 0;
    int default_registered_lid = -1;
    std::unique_ptr<sipua_line_t[]> sip_lines;
    // One flag per line: set when a load leaves the line usable, cleared before an unload edits it.
    // Requests check it on the caller's thread without the instance locks, which this agent's
    // thread holds while it reports to the service (and so to TalkD's thread).
    std::unique_ptr<std::atomic<bool>[]> line_ready;
    sipua_port_pool_t rtp_cfg{};
    sipua_port_pool_t tcp_cfg{};
    ua_cfg cfg{};
    uint16_t bfcp_port = 0;
    uint16_t nat_bfcp_port = 0;
    void* fecc_mgr = nullptr;
    int stun_status = 0;
    sipua_stun_map_t stun_map[2] = {};
    std::mutex stun_lock;  // a leaf lock: guards stun_pending only
    std::vector<sipua_stun_pending_t> stun_pending;
    void* dsskey_context = nullptr;
    sipua_timer_container_t ua_timers;
    void* msg_private = nullptr;
    std::atomic<sipua_evt_cb> msg_callbacks{nullptr};
    std::atomic<sipua_alloc_cid_cb> alloc_cid{nullptr};
    void* ref = nullptr;  // owned (malloc), freed at destruction
    CheckedMutex calls_lock;  // guards the call layer's table; a leaf lock
    void* calls = nullptr;  // the call layer's table (sipua_call_layer.h), owned by it
    const struct sipua_call_layer_t* call_layer = nullptr;  // installed at creation
    int inflight = 0;  // request calls running on other threads (registry lock)
};

// ---- creation and destruction (the shell's surface is in sip_ua_api.h)
int sipua_ecore_init(sipua_t* ua, int family, const ua_cfg* cfg, phone_cfg* phone);
int sipua_lock(sipua_t* ua, eCore_t* instance);
int sipua_unlock(sipua_t* ua, eCore_t* instance);
int sipua_get_option(eCore_t* instance, int id, void* a, void* b, void* c);
int sipua_set_option(eCore_t* instance, int id, void* a, void* b, void* c);
void sipua_msg_cb(eCore_t* instance, core_message_t* msg, int received, const char* host, int port, int socket);
int dummy_cb(void* app, sipua_handle ua, int line, int lparam, unsigned message, const void* data, int size);
void sipua_set_ice_log(int level);
void bfcp_cb(int cid, int floor_state, void* ua);
void fecc_cb(int event, int cid, void* ua, int* action);

// Reports one event upward through msg_callbacks.
int sipua_report(sipua_t* ua, int lid, int lparam, unsigned message, const void* data, int size);
// Queues a request for the user-agent thread; 0, -2 for a bad agent, -1 when
// the queue is closed (the event is freed either way on failure).
int sipua_report_api_event(sipua_t* ua, sipua_api_event_t* event);

// Keeps a user agent from being destroyed while a call from another thread
// runs: empty (false) when the handle is not a live agent. sipua_destroy waits
// until every holder has finished.
class sipua_ref
{
public:
    explicit sipua_ref(const void* handle);
    ~sipua_ref();
    sipua_ref(const sipua_ref&) = delete;
    sipua_ref& operator=(const sipua_ref&) = delete;
    explicit operator bool() const { return m_ua != nullptr; }
    sipua_t* operator->() const { return m_ua; }
    sipua_t* get() const { return m_ua; }

private:
    sipua_t* m_ua = nullptr;
};

// ---- the user-agent thread (sipua_thread.cpp)
void* sipua_thread_execute(void* ua);
void sipua_process_eCore_event(sipua_t* ua, eCore_t* instance, struct eCore_event_t* event);
void sipua_process_api_event(sipua_t* ua, sipua_api_event_t* event);
void sipua_process_timer(sipua_t* ua, eCore_t* instance);
void sipua_process_automatic_action(sipua_t* ua, eCore_t* instance);

// One row of a dispatch table.
using sipua_ecore_handler_t = void (*)(sipua_t*, eCore_t*, struct eCore_event_t*);
using sipua_api_handler_t = void (*)(sipua_t*, eCore_t*, sipua_api_event_t*);
struct sipua_ecore_row_t
{
    uint32_t id;
    const char* name;
    sipua_ecore_handler_t handler;
};
struct sipua_api_row_t
{
    uint32_t id;
    const char* name;
    sipua_api_handler_t handler;
};
constexpr int ECORE_EVENT_COUNT_ROWS = 59;
constexpr int SIPUA_API_ROWS = 52;
constexpr int SIPUA_INTERNAL_ROWS = 5;
extern const sipua_ecore_row_t SIPUA_ECORE_MSG_TAB[ECORE_EVENT_COUNT_ROWS];
extern const sipua_api_row_t SIPUA_API_MSG_TAB[SIPUA_API_ROWS + 1];
extern const sipua_api_row_t INTERNAL_MSG_TAB[SIPUA_INTERNAL_ROWS];

// ---- lines (sipua_line.cpp)
sipua_line_t* sipua_line_get(sipua_t* ua, int lid);  // loaded line or null
void sipua_free_line(sipua_line_t* line);
void sipua_line_fill_linedata(const sipua_line_t* line, linedata_t* out);
sipua_line_t* sipua_find_line(eCore_t* core, const core_message_t* msg, int* out_server_idx);
// The shared-line (type 3) line whose shared number is `user`, with the first
// enabled server at `host` (else 0).
sipua_line_t* sipua_bla_match_line(sipua_t* ua, const char* user, const char* host, int* out_server_idx);
int sipua_acc_get_cfg(sipua_handle ua, int lid, void* dst);
int sipua_line_load(sipua_handle ua, int lid, const line_cfg* cfg, int flag);
// The fixed settings of a line of the cloud service (server type 13); SRTP is
// offered when `srtp_on` and the line had it off, unless the phone forbids it.
// 0, or -1 when the instance id cannot be made.
int sipua_line_selvar_server_fix(sipua_line_t* line, int srtp_on);
struct eCore_call_t;
// Whether the call layer has hung up the call a core call refers to.
bool sipua_line_call_ended(const sipua_t* ua, const eCore_call_t* call);
// Hangs up every call of the line that has not ended (only those of server
// `server_idx` unless it is -1) through the call layer's hang-up request and
// reports SIP_CALL_RELEASED for each.
void sipua_line_call_hangup(sipua_t* ua, eCore_t* core, int lid, int server_idx);
// Takes every core call of the line out of the instance and frees it with
// the call layer's resources, without any message.
void sipua_line_call_remove(sipua_t* ua, eCore_t* core, int lid);
// Reports SIP_MSG_SIP_CFG_CHANGE for the line with the 1,152-byte `data`;
// -2 for a null agent or data, or a line above 16, else 0.
int sipua_line_acc_change(sipua_t* ua, const void* data, int lid);

// ---- helpers that need the agent (sipua_ua_utils.cpp)
int sipua_ip_addr_cmp(eCore_t* core, const char* a, const char* b);  // 0 equal, else -1
int sipua_sock_bind_range_port(eCore_t* core, int socket, int protocol, const char* address);
// The agent thread marks itself: blocking name look-ups refuse names there.
void sipua_mark_agent_thread();
bool sipua_on_agent_thread();
// The system's addresses of a host (IPv4 only unless any_family), or null;
// freed with freeaddrinfo. Blocks: never for a name on the agent thread.
struct addrinfo* sipua_look_up_host(const char* host, int any_family);
// The first address of a host (family AF_INET/2, AF_INET6/30, 0 any) as
// text; 0, or -1. Blocks like sipua_look_up_host.
int sipua_dns_lookup(eCore_t* core, const char* host, char* out, int length, int family);
// "MAC=..; vendor=..; version=.." of the phone; the formatted length.
int sipua_get_device_info(char* out, int size);
// A SERVICE request of the cloud conference service to `target` (none: the
// line itself); 0 or the core's error.
int sipua_selvar_service_build_request(eCore_t* core, sipua_line_t* line, const char* target, core_message_t** out,
                                       int kind, void* response_cb, void* notify_cb);
// The text of an address in network byte order (AF_INET: 4 bytes, AF_INET6: 16).
std::string sipua_addr_text(int family, const uint8_t* bytes);

// ---- where a request goes (sipua_dest.cpp)
int sipua_transaction_wakeup(eCore_t* instance, core_transaction_t* tr, core_message_t* request, int direct);
void sipua_transaction_cancel_dns(eCore_t* instance, core_transaction_t* tr);
// Frees the lookups of an agent whose DNS was shut down while they waited for
// an answer (their callbacks never come); only once its threads have ended.
void sipua_transaction_drop_lookups(sipua_t* ua);
// Stops the DNS service from calling back into the agent's running lookups
// (the service outlives the agent when another agent uses it); they are
// freed by sipua_transaction_drop_lookups.
void sipua_transaction_cancel_lookups(sipua_t* ua);

// ---- signalling STUN (sipua_stun.cpp)
void sipua_start_stun_query(eCore_t* instance);
void sipua_stun_callback(void* ua, int count, const sip_stun_result_entry* results, int status, int op);
// Runs the STUN results the STUN service handed over, on the user-agent thread.
void sipua_stun_process_pending(sipua_t* ua);

// ---- registration (sipua_register.cpp)
void sipua_a2s_register_on(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_register_off(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_check_register_connect_active(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_a2s_reg_with_no_auth(sipua_t* ua, eCore_t* core, sipua_api_event_t* event);
void sipua_e2s_register_success(sipua_t* ua, eCore_t* core, struct eCore_event_t* event);
void sipua_e2s_register_failure(sipua_t* ua, eCore_t* core, struct eCore_event_t* event);
void sipua_register_switch(sipua_t* ua, eCore_t* core, struct eCore_event_t* event);
// A REGISTER (or a keep-alive standing for one) that got no answer.
void sipua_no_response_handle(sipua_t* ua, eCore_t* core, struct eCore_event_t* event, struct eCore_reg_t* reg,
                              bool was_registered);
void sipua_register_remove(eCore_t* core, sipua_line_t* line, int server);
// A REGISTER answered 301-303 or 305: re-registers to the answer's Contacts.
void register_redirect(sipua_t* ua, eCore_t* core, struct eCore_event_t* event);
// The "reg" event subscription of a line's own address (sipua_register_event.cpp):
// 0 when sent, -1 when not wanted, not registered, already there or not built.
int sipua_register_start_subscribe(sipua_t* ua, eCore_t* core, int lid);
void register_subscribe_response_handle(sipua_t* ua, eCore_t* core, struct eCore_event_t* event);
void register_subscribe_notify_handle(sipua_t* ua, eCore_t* core, struct eCore_event_t* event);
// The registration's next refresh comes after `seconds` once, then its period again.
void sipua_reigster_update_rereg_time_to_shorttime(struct eCore_reg_t* reg, int seconds);
// Seconds until the next attempt after a failure of `server` (back-off).
int sipua_register_retry_time(const sipua_line_t* line, int server);
// The period that makes the core refresh a registration after `after` seconds.
int sipua_register_period_for(int after, int margin);
// Sets the registration's period and restarts its clock (the refresh rule
// then times the next REGISTER from now).
void sipua_register_update_reg_period(struct eCore_reg_t* reg, int seconds);
// The expiry an answer grants: 0 for an unregistration, else the answer's
// Expires, else the "expires" of our Contact in the answer, else the
// request's Expires, else -1.
int register_get_response_expires(const core_message_t* request, const core_message_t* answer);
int sipua_redundancy_server_get_current_action(const sipua_line_t* line, int success_server, int failed_server);
// The lowest-numbered enabled and registered server other than `server`
// (servers 0 and 1 only when `server` is above 2), or -1.
int sipua_register_get_next_registed_server_id(const sipua_line_t* line, int server);
// Starts a client transaction over for another destination: a new machine of
// its kind with no timers and an empty destination list. 0, or -2 when it is
// not a client transaction.
int reset_transaction_context(eCore_t* core, core_transaction_t* tr);

// ---- requests from the service (sipua_request.cpp)
int sipua_register_with_no_auth(sipua_handle ua, int lid);
int sipua_set_default_h264_param();
int sipua_set_default_video_bandwidth();
int sipua_report_api_msg(sipua_handle ua, int lid, int cid, int type, const void* data, int size, int64_t extra);
enum
{
    SIPUA_EVENT_A2S_REGISTER_ON = 9,
    SIPUA_EVENT_A2S_REGISTER_OFF = 10,
    SIPUA_EVENT_A2S_REG_WITH_NO_AUTH = 45,
    SIPUA_EVENT_A2S_CHECK_REGISTER_CONNECT_ACTIVE = 46,
};
