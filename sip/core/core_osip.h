#pragma once
// The transaction layer of the core: oSIP2 parses, prints and clones messages;
// the four transaction machines (RFC 3261 section 17) with the stack's additions
// (run-time T1/T2/T4, timers A/E over reliable transports behind a flag,
// destination lists with their counters, "still connecting" send results,
// machine reset, a user-event queue and a settable transaction clock) are ours.
// This header is what the user agent and the call layer share with the core:
// messages, destinations, settings, the transaction record and the few calls
// they make on it. The machines' own part is internal/core_osip_internal.h.
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_list.h>
#include <sys/time.h>
#include <ctime>
#include <osip2/osip.h>
#include <osip2/osip_fifo.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/sdp_message.h>

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set_hook.hpp>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

typedef osip_list_t core_list_t;
typedef osip_fifo_t core_fifo_t;

// The line a message, transaction or record belongs to (lid -1: no line).
struct linedata_t
{
    int lid = -1;
    int server_idx = 0;
    int server_type = 0;
    int transport = 0; // 0 UDP, 1 TCP, 2 TLS, 3 DTLS
    int use_compact = 0;
};

// Owners of one message: a copy of a message record starts with one owner.
struct core_refcount_t
{
    std::atomic<int> n{1};
    core_refcount_t() = default;
    core_refcount_t(const core_refcount_t&) {}
    core_refcount_t& operator=(const core_refcount_t&) { return *this; }
};

// The request methods the stack tells apart. NONE: not a request; OTHER: any
// other method text (methods are case-sensitive, so "invite" is OTHER).
enum core_method_t : uint8_t
{
    CORE_METHOD_UNSET, // not classified yet (a message record's starting value)
    CORE_METHOD_NONE,
    CORE_METHOD_OTHER,
    CORE_METHOD_INVITE,
    CORE_METHOD_ACK,
    CORE_METHOD_BYE,
    CORE_METHOD_CANCEL,
    CORE_METHOD_OPTIONS,
    CORE_METHOD_REGISTER,
    CORE_METHOD_PRACK,
    CORE_METHOD_SUBSCRIBE,
    CORE_METHOD_NOTIFY,
    CORE_METHOD_PUBLISH,
    CORE_METHOD_INFO,
    CORE_METHOD_REFER,
    CORE_METHOD_MESSAGE,
    CORE_METHOD_UPDATE,
};

// The method a request line's text names (NONE for null).
core_method_t core_method_of(const char* name);

// An oSIP message with the fields the stack keeps beside it.
struct core_message_t
{
    osip_message_t* sip = nullptr;
    // The method, classified once when the message is parsed (a received
    // message's method is never changed); UNSET for a message built here,
    // whose method is read from its text each time.
    core_method_t method = CORE_METHOD_UNSET;
    linedata_t linedata;
    int in_dialog = 0;
    char src_host[48] = {};
    int src_port = 0;
    uint8_t src_datagram = 0; // 1: read from a datagram socket (UDP)
    int msgtype = 0;
    int emergency_mark = 0;
    uint8_t received = 0; // 1 for a message read from the network (set by the user agent's observer)
    uint8_t quiet = 0;    // 1: not written to the log when sent (a refusal in a flood, counted instead)
    void* on_response = nullptr;
    void* on_response_ex = nullptr;
    void* on_retry = nullptr;
    int user_value = 0; // the sender's own value for the request (clones keep it)
    core_refcount_t owners; // core_message_ref adds one, core_message_free drops one
};

// Drops one owner; the last one frees the message. Null is ignored.
void core_message_free(core_message_t* msg);
int core_message_clone(const core_message_t* src, core_message_t** dest);
// Parses one message of exactly len bytes; 0 and the message, or a negative code.
int core_message_parse(core_message_t** dest, const char* buf, size_t len);
// Serialises; the caller frees *text with osip_free.
int core_message_to_str(core_message_t* msg, char** text, size_t* len);
void core_message_force_update(core_message_t* msg);
inline bool core_msg_is_request(const core_message_t* m) { return m && m->sip && m->sip->sip_method; }
bool core_msg_is_method(const core_message_t* m, const char* method);
// The request's method (NONE for a response or no message).
inline core_method_t core_msg_method(const core_message_t* m)
{
    if (!core_msg_is_request(m))
        return CORE_METHOD_NONE;
    return m->method != CORE_METHOD_UNSET ? m->method : core_method_of(m->sip->sip_method);
}
inline bool core_msg_is_method(const core_message_t* m, core_method_t method) { return core_msg_method(m) == method; }
int core_msg_status(const core_message_t* m);

// Parses an SDP text; null when oSIP2 refuses it. oSIP2's SDP parser can step
// over the terminator of a text whose last line is cut short and read on, so
// it is given a copy with spare terminators behind the text. Every SDP that
// comes from a peer goes through here.
sdp_message_t* core_sdp_parse(const char* text);

// One destination of a client transaction.
struct core_addr_info_t
{
    char host[48];
    int port;
    int primary;
    int transport;
    int tag;
};
int core_addr_info_add(core_list_t* list, const char* host, int port, int transport, int tag, int position);
void core_addr_info_list_free(core_list_t* list);
void core_guess_request_host(const core_message_t* request, char** host, int* port);

// ---- process-wide settings (the core reads them) ----
void core_set_default_t1(int ms);
void core_set_default_t2(int ms);
void core_set_default_t4(int ms);
void core_set_reliable_protocol_timerAE_enable(int on);
void core_set_escape_pound(int on);
void core_set_unescape_char(int on);

// ---- transactions ----
// Machine kinds (ICT 0, IST 1, NICT 2, NIST 3), transaction states (ICT 0-4,
// IST 5-9, NICT 10-14, NIST 15-19) and dialog states (20 early, 21 confirmed,
// 22 closed) are the library's own values.
typedef osip_fsm_type_t core_fsm_type_t;
typedef state_t core_state_t;
typedef osip_dialog_t core_dialog_t;

struct core_t;
struct core_transaction_t;

// Links of a transaction into the core's lists and sets (no allocation).
using core_list_hook_t = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>>;
using core_auto_hook_t = boost::intrusive::list_member_hook<boost::intrusive::link_mode<boost::intrusive::auto_unlink>>;
using core_set_hook_t = boost::intrusive::set_member_hook<boost::intrusive::link_mode<boost::intrusive::safe_link>>;

// A timer is off while start_ms < 0; it fires once now >= start_ms.
struct core_timer_t
{
    int64_t start_ms = -1;
    int64_t len_ms = 0;
};

enum core_evt_type_t
{
    CORE_SND_REQUEST,    // the client transaction sends its request
    CORE_SND_RESPONSE,   // the server transaction sends a response (msg owned)
    CORE_RCV_RESPONSE,   // a received response (msg owned)
    CORE_RCV_REQUEST,    // a received request or its retransmission (msg owned)
    CORE_RCV_ACK,        // a received ACK for a non-2xx (msg owned)
    CORE_KILL            // end the transaction now
};

struct core_event_t
{
    core_evt_type_t type;
    core_message_t* msg = nullptr;
};

struct core_transaction_t
{
    int transactionid = 0;
    core_fsm_type_t ctx_type = NICT;
    int state = NICT_PRE_TRYING;
    int64_t birth_time_ms = 0; // transaction clock
    long birth_time = 0;       // seconds of spc_time(), for refresh arithmetic
    int64_t completed_ms = -1; // when a final response ended the exchange (transaction clock), -1 before
    core_message_t* orig_request = nullptr;
    std::string branch; // top Via branch of orig_request: the matching key
    size_t branch_hash = 0;
    // Next in its bucket of the core's branch index while in a machine; next
    // spare record while kept for reuse.
    core_transaction_t* branch_next = nullptr;
    bool in_machine = false; // in its machine's list, branch index and sets
    // Its place among its machine's transactions: a round visits them in
    // the order they were linked, and one linked during a round waits for the next.
    uint64_t link_seq = 0;
    // Its earliest armed timer (-1: none) as filed in its machine's timer set.
    int64_t due_ms = -1;
    uint64_t timer_round = 0; // the last timer round that visited it
    size_t round_slot = 0;    // its place in the core's round list while the outermost round holds it
    // Its machine's list, its machine's set of transactions with queued
    // events, and its machine's timer set.
    core_list_hook_t machine_hook;
    core_set_hook_t ready_hook;
    core_set_hook_t timer_hook;
    // The owner's list of transactions it keeps until they end (the instance's
    // j_transactions), and the core's list of transactions that reached a
    // terminated state since the owner last looked.
    core_auto_hook_t kept_hook;
    core_auto_hook_t ended_hook;
    core_message_t* last_response = nullptr;
    core_message_t* ack = nullptr;
    void* your_instance = nullptr; // back-reference 1: the core instance
    void* reserved2 = nullptr;     // call
    void* reserved3 = nullptr;     // dialog
    void* reserved4 = nullptr;     // incoming subscription
    void* reserved5 = nullptr;     // outgoing subscription
    core_t* core = nullptr;
    int reliable = 0;
    int out_socket = -1;
    char* dest_host = nullptr; // where the request went (ICT/NICT destination)
    int dest_port = 0;
    // retransmission (A/E/G) and the other timers
    core_timer_t timer_retrans;   // A, E or G
    core_timer_t timer_final;     // B, F or H
    core_timer_t timer_wait;      // D, K, I or J
    bool retrans_stopped = false; // reliable transport: stopped after the first send
    // destination list (filled by the user agent's wake-up hook)
    linedata_t linedata;
    int send_count = 0;
    int dest_switched = 0;
    int server_count = 0;
    int sends_per_dest = 0;
    int dest_used = 0;
    core_list_t dest_list;
    int send_failed = 0;
    int tls_failed = 0;
    int short_reg_period = 0; // when set, replaces the registration period for the next refresh
    long last_rseq = 0;   // RSeq of the reliable provisional answer last acknowledged (PRACK)
    int no_event = 0;     // a request repeating an old CSeq in a subscription dialog: no event
    int auto_retried = 0; // an automatic retry was made from this transaction's answer
    int reinvite_pending = 0;
    int64_t reinvite_time = 0;
    std::vector<core_event_t> events; // a few at most: no deque blocks per transaction
    // The record's last single destination (record and list node), kept for
    // the first destination of the record's next transaction; empty or one.
    core_list_t spare_dest{};
};

// A list of transactions that unlink themselves when freed (no count kept).
template <core_auto_hook_t core_transaction_t::*Hook>
using core_auto_list_t =
    boost::intrusive::list<core_transaction_t, boost::intrusive::member_hook<core_transaction_t, core_auto_hook_t, Hook>,
                           boost::intrusive::constant_time_size<false>>;
// The list an owner keeps its transactions in until they end.
using core_kept_list_t = core_auto_list_t<&core_transaction_t::kept_hook>;

using core_clock_t = int64_t (*)(void* ctx);

// A deferred piece of work for the core thread (reason 0 work, 1 release).
struct core_user_event_t
{
    void* user_data;
    void* instance;
    int i1;
    int i2;
    void* object;
    void (*callback)(core_user_event_t* ev, int reason);
};

// The monotonic clock of the transaction machines, in ms.
int64_t core_now_ms(const core_t* core);
void core_transaction_add_event(core_transaction_t* tr, core_evt_type_t type, core_message_t* msg);
int core_transaction_reset_ctx_content(core_transaction_t* tr, int kind, core_t* core, core_message_t* msg);
// Sets a transaction's state as a machine would, without its timers or its
// place in the machine changing; a terminated state is noted for the owner's
// release step (see core_t::ended).
void core_transaction_set_state(core_transaction_t* tr, int state);
// The live transactions of one machine kind.
size_t core_transaction_count(const core_t* core, core_fsm_type_t type);
// Frees the records kept for reuse (see the spare list); returns how many.
int core_drop_spare_records(core_t* core);
// The transaction record with this id (in a machine or not), or null.
core_transaction_t* core_transaction_by_id(core_t* core, int tid);
void core_add_user_event(core_t* core, void* user_data, void* instance, int i1, int i2, void* object,
                         void (*callback)(core_user_event_t*, int));
// For the diagnostic dump: the id the last transaction was given, and the
// user events queued for the core thread (taken under their lock).
int core_last_transaction_id(const core_t* core);
size_t core_user_event_count(core_t* core);
