#pragma once
// Helpers shared by the core's source files; not part of its interface.
#include "eCore.h"
#include "eCore_event.h"
#include "core_osip_internal.h"
#include "ecore_call_internal.h"
#include "ecore_auth_internal.h"
#include "ecore_build_internal.h"
#include "ecore_event_internal.h"
#include "ecore_notify_internal.h"
#include "ecore_pub_internal.h"
#include "ecore_reg_internal.h"
#include "ecore_sec_internal.h"
#include "ecore_sub_internal.h"

#include <atomic>
#include <string>

struct spc_jpipe_t
{
    int fd[2];
    // A wake-up byte is in the pipe and not yet read: further wake-ups write
    // none (a reader clears the flag before it reads, then looks at its queue).
    std::atomic<bool> pending{false};
};

// The address and port a transport puts in Via and Contact in place of its
// own (learned from STUN or configured); empty when none is set.
struct tl_masquerade_t
{
    char masquerade_ip[64] = {};
    char masquerade_port[10] = {}; // decimal text
    // A non-empty addr sets both (a port below 1 leaves the port as it was);
    // no addr clears both and keeps the listening port when there is one.
    void set(const char* addr, int addr_port, int listen_port);
    // Copies what is set into the caller's buffers, zero-filled first.
    void get(char* addr, int addr_size, char* out_port, int port_size) const;
};

struct udp_reserved_t
{
    int socket = 0;
    sockaddr_storage local_addr{};
    tl_masquerade_t masquerade;
};

int udp_tl_init(eCore_t* core);
int tcp_tl_init(eCore_t* core);
int tls_tl_init(eCore_t* core);
// TCP keep-alive probes on a stream socket, as the user agent's keep-alive
// settings say (ECORE_OPT_TCP_KEEPALIVE: on, idle seconds, seconds between unanswered
// probes, probes before the connection counts as dead; 0 keeps the system's
// value). 0 when set, 1 when the settings leave them off, -1 on error.
int tcp_tl_set_keepalive_option(eCore_t* core, int socket);
// The text a message is sent as (osip_free it): an initial request leaves
// out its first Route, which names the hop it is sent to. 0, or -1 with
// nothing to free.
int _eCore_message_wire_text(core_message_t* msg, char** text, size_t* len);
// Hands a received message to the incoming path (parse, match, run): 0, or
// why it was dropped: ECORE_DROP_UNTRUSTED (the peer is not trusted),
// ECORE_DROP_TOO_MANY_HEADERS (a request is answered 513), OSIP_SYNTAXERROR
// (unusable start line, or a request answered 4xx/5xx), or the parser's error.
constexpr int ECORE_DROP_UNTRUSTED = -6;
constexpr int ECORE_DROP_TOO_MANY_HEADERS = -7;
int _eCore_handle_incoming_message(eCore_t* core, char* buf, size_t len, int socket, const char* host, int port);
// Installs the transaction callbacks on the instance's oSIP core.
void _eCore_set_callbacks(eCore_t* core);
// The value of the first Require header when it names an extension we do not
// support (any but eventlist, 100rel, timer, precondition and replaces, case
// blind); null without one, for an empty one or a supported one.
const char* _eCore_message_check_require_unsupport(const core_message_t* msg);
// A new text (osip_free it) formatted as printf does; null when out of memory.
char* _eCore_strdup_printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Frees ended transactions that no call or registration holds.
void _eCore_release_terminated(eCore_t* core);
void _eCore_kill_transaction(core_t* core, core_fsm_type_t type);
// Copy of a message text with credentials, SRTP keys and passwords masked.
std::string eCore_mask_secrets(const char* text, size_t len);
// OpenSSL's MD5, looked up once (EVP_md5() looks it up again at every digest).
const struct evp_md_st* _eCore_md5();
int eCore_get_option_int(eCore_t* core, eCore_option_t id, void* arg, int preset = 0);
std::string eCore_get_option_text(eCore_t* core, eCore_option_t id, void* arg, size_t size);

// ---- calls on the incoming path
// Handles a request that starts, changes or ends a call; false when it belongs
// to no call (the message is then still the caller's).
bool _eCore_process_call_request(eCore_t* core, core_message_t* msg, int socket, const char* host, int port);
// A response to INVITE that matched no transaction (repeated or forked 2xx).
void _eCore_process_stray_invite_response(eCore_t* core, core_message_t* msg);
// 0 when the CANCEL cancels this INVITE server transaction, -1 not, -5 CANCEL without Via.
int _cancel_match_invite(core_transaction_t* invite, core_message_t* cancel);
// Answers a request on its server transaction (nothing for 101-298 to INVITE).
void _eCore_send_default_answer(eCore_t* core, core_dialog_t* dialog, core_transaction_t* tr, int status,
                                const char* reason);
// The INVITE side of the transaction callbacks: answers to our INVITE (`row`
// of a final failure: 0 3xx, 1 4xx, 2 5xx, 3 6xx), timer B, a 3xx-6xx we sent.
void _eCore_call_ict_1xx(core_transaction_t* tr, core_message_t* msg);
// A 101-199 answer inside a dialog that has dialog state: the route set, the
// remote tag, or new dialog state when the answer comes from another peer.
void _eCore_dialog_take_1xx(eCore_t* core, eCore_dialog_t* d, core_message_t* msg);
void _eCore_call_ict_2xx(core_transaction_t* tr, core_message_t* msg);
void _eCore_call_ict_3456(core_transaction_t* tr, core_message_t* msg, int row);
void _eCore_call_ict_timeout(core_transaction_t* tr);
void _eCore_call_ist_3456_sent(core_transaction_t* tr);
// The call side of the non-INVITE callbacks; false when the transaction has no call.
bool _eCore_call_nict_1xx(core_transaction_t* tr, core_message_t* msg);
bool _eCore_call_nict_2xx(core_transaction_t* tr, core_message_t* msg);
bool _eCore_call_nict_3456(core_transaction_t* tr, int row);
bool _eCore_call_nict_no_answer(core_transaction_t* tr);
bool _eCore_call_nist_request(core_transaction_t* tr, core_message_t* msg);
// A CANCEL of a call's INVITE that reached its dialog.
void _eCore_call_cancelled(core_transaction_t* tr);
void _eCore_call_transport_error(core_transaction_t* tr);
// Releases ended calls and dialogs (end of every core cycle).
void _eCore_release_terminated_calls(eCore_t* core);
// Re-sends kept 2xx answers whose ACK has not come (user agent thread, lock held).
void _eCore_retransmit_lost200ok(eCore_t* core);
// Frees every call (instance shutdown).
void _eCore_free_all_calls(eCore_t* core);
void _eCore_free_all_subscriptions(eCore_t* core);

// ---- outgoing subscriptions on the incoming path
// A request inside a subscription's dialog, or its first NOTIFY; false when neither.
bool _eCore_process_subscription_request(eCore_t* core, core_message_t* msg, int socket, const char* host, int port);
bool _eCore_sub_nict_1xx(core_transaction_t* tr, core_message_t* msg);
bool _eCore_sub_nict_2xx(core_transaction_t* tr, core_message_t* msg);
bool _eCore_sub_nict_3456(core_transaction_t* tr, core_message_t* msg);
bool _eCore_sub_nict_no_answer(core_transaction_t* tr);
bool _eCore_sub_nist_request(core_transaction_t* tr, core_message_t* msg);
// A server transaction for a request that matched none, with the source as its
// destination; null (the request freed) when it cannot be made.
core_transaction_t* _eCore_start_server_transaction(eCore_t* core, core_fsm_type_t kind, core_message_t* msg,
                                                   int socket, const char* host, int port);
// A SUBSCRIBE that starts or refreshes an incoming subscription; false when neither.
bool _eCore_process_in_subscription_request(eCore_t* core, core_message_t* msg, int socket, const char* host,
                                            int port);
bool _eCore_notify_nict_result(core_transaction_t* tr, core_message_t* msg);
bool _eCore_notify_nist_request(core_transaction_t* tr);
void _eCore_notify_transport_error(core_transaction_t* tr);
void _eCore_notify_final_sent(core_transaction_t* tr, core_message_t* msg);

// ---- the instance, transports and transactions (interface in eCore.h)
void _eCore_wakeup_ext(eCore_t* core, const void* bytes, int len);
// Seconds to wait in select when no transaction timer is pending.
int _eCore_idle_wait_seconds(eCore_t* core);
const char* _eCore_transport_protocol(const core_message_t* msg); // top Via's protocol text or null
int _eCore_find_protocol(const core_message_t* msg);
int _eCore_transaction_init(eCore_t* core, core_transaction_t** tr, core_fsm_type_t kind, core_t* osip,
                            core_message_t* msg);
// Keeps a transaction in the instance's list until it ends, when the release
// step frees it (once, however often it is kept).
void _eCore_keep_transaction(eCore_t* core, core_transaction_t* tr);
// Takes the first kept transaction out of the list (null: none); the caller frees it.
core_transaction_t* _eCore_take_kept_transaction(eCore_t* core);
// Frees registrations that were removed (period 0) once their last REGISTER is old enough.
void _eCore_release_terminated_registrations(eCore_t* core);
int _eCore_is_public_address(const char* text);
int _eCore_str_has_suffix(const char* text, const char* suffix);
void _eCore_delete_reserved(core_transaction_t* tr);
int _eCore_snd_message(eCore_t* core, core_transaction_t* tr, core_message_t* msg, char* host, int port,
                       int socket);
void _eCore_default_send_message_callback(core_user_event_t* ev, int reason);

// ---- connection helpers of sip_utils.cpp (interface in sip_utils.h)
// Closes the TLS connection to addr:port on the core thread (queued as a user event).
void _eCore_line_close_ssl_socket(eCore_t* core, const char* addr, int port);
// The same for a TCP connection.
void _eCore_line_close_tcp_socket(eCore_t* core, const char* addr, int port);
// True when the calling thread must hand work on the instance's connections
// to the instance's thread: the thread runs and the caller is another one.
bool _eCore_off_core_thread(const eCore_t* core);
