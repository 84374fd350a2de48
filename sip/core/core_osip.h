#pragma once
// The transaction layer of the core: oSIP2 parses, prints and clones messages;
// the four transaction machines (RFC 3261 section 17) with the stack's additions
// (run-time T1/T2/T4, timers A/E over reliable transports behind a flag,
// destination lists with their counters, "still connecting" send results,
// machine reset, a user-event queue and a settable transaction clock) are ours.
#include <osipparser2/osip_parser.h>
#include <osipparser2/osip_list.h>
#include <sys/time.h>
#include <ctime>
#include <osip2/osip.h>
#include <osip2/osip_fifo.h>
#include <osip2/osip_dialog.h>
#include <osipparser2/sdp_message.h>

#include <boost/intrusive/list.hpp>
#include <boost/intrusive/set.hpp>

#include <atomic>
#include <cstdint>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>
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
    int msgtype = 0;
    int emergency_mark = 0;
    uint8_t received = 0; // 1 for a message read from the network (set by the user agent's observer)
    void* on_response = nullptr;
    void* on_response_ex = nullptr;
    void* on_retry = nullptr;
    int user_value = 0; // the sender's own value for the request (clones keep it)
    core_refcount_t owners; // core_message_ref adds one, core_message_free drops one
};

// Copies text into a buffer of `size` bytes, cut to fit and always
// terminated (the incoming path's copies, without a formatter).
inline void core_copy_text(char* dst, size_t size, const char* src)
{
    if (!dst || size == 0)
        return;
    const size_t n = src ? strnlen(src, size - 1) : 0;
    if (n)
        memcpy(dst, src, n);
    dst[n] = '\0';
}

core_message_t* core_message_new();                 // empty oSIP message inside
// Drops one owner; the last one frees the message. Null is ignored.
void core_message_free(core_message_t* msg);
// One more owner of a message that nobody changes any more (a received
// request of a server transaction shared with its event); returns msg.
core_message_t* core_message_ref(core_message_t* msg);
int core_message_clone(const core_message_t* src, core_message_t** dest);
// Parses one message of exactly len bytes; 0 and the message, or a negative code.
int core_message_parse(core_message_t** dest, const char* buf, size_t len);
// Puts the Alert-Info values oSIP2 drops (no "<...>") back into the parsed
// message, in the order of the raw text buf.
void core_message_keep_bare_alert_info(osip_message_t* sip, const char* buf, size_t len);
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
const char* core_msg_cseq_method(const core_message_t* m);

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
core_addr_info_t* core_addr_info_new();
int core_addr_info_add(core_list_t* list, const char* host, int port, int transport, int tag, int position);
int core_addr_info_clone(const core_addr_info_t* src, core_addr_info_t** dest);
int core_addr_info_list_clone(const core_list_t* src, core_list_t* dest);
void core_addr_info_list_free(core_list_t* list);
void core_guess_request_host(const core_message_t* request, char** host, int* port);

// ---- process-wide settings ----
void core_set_default_t1(int ms);
int core_get_default_t1();
void core_set_default_t2(int ms);
int core_get_default_t2();
void core_set_default_t4(int ms);
int core_get_default_t4();
void core_set_reliable_protocol_timerAE_enable(int on);
int core_get_reliable_protocol_timerAE_enable();
void core_set_escape_pound(int on);
int core_get_escape_pound();
void core_set_unescape_char(int on);
int core_get_unescape_char();
// Writes a URI as text (osip_malloc'ed into *dest; 0, or oSIP's error) with
// the user part escaped by the two switches above: with unescape_char off
// every character but letters, digits and '%' is escaped; with it on the
// usual unreserved and user characters stay as they are and '#' is escaped
// unless escape_pound is on.
int core_uri_to_str(const osip_uri_t* uri, char** dest);

// ---- transactions ----
// Machine kinds (ICT 0, IST 1, NICT 2, NIST 3), transaction states (ICT 0-4,
// IST 5-9, NICT 10-14, NIST 15-19) and dialog states (20 early, 21 confirmed,
// 22 closed) are the library's own values.
typedef osip_fsm_type_t core_fsm_type_t;
typedef state_t core_state_t;
typedef osip_dialog_t core_dialog_t;

// What a machine reports to its user: one slot per result, as the
// transaction callbacks are named. A transaction that ends without a final
// answer (timer B or F, a failed send) is reported through the kill callback;
// timer B or F firing leaves both fields of timer_final at -1.
enum core_message_kind_t
{
    CORE_ICT_STATUS_1XX_RECEIVED,
    CORE_ICT_STATUS_2XX_RECEIVED,
    CORE_ICT_STATUS_2XX_RECEIVED_AGAIN,
    CORE_ICT_STATUS_3XX_RECEIVED,
    CORE_ICT_STATUS_4XX_RECEIVED,
    CORE_ICT_STATUS_5XX_RECEIVED,
    CORE_ICT_STATUS_6XX_RECEIVED,
    CORE_NICT_STATUS_1XX_RECEIVED,
    CORE_NICT_STATUS_2XX_RECEIVED,
    CORE_NICT_STATUS_3XX_RECEIVED,
    CORE_NICT_STATUS_4XX_RECEIVED,
    CORE_NICT_STATUS_5XX_RECEIVED,
    CORE_NICT_STATUS_6XX_RECEIVED,
    CORE_IST_INVITE_RECEIVED,
    CORE_IST_INVITE_RECEIVED_AGAIN,
    CORE_IST_ACK_RECEIVED,
    CORE_IST_STATUS_3456XX_SENT,
    CORE_NIST_REGISTER_RECEIVED,
    CORE_NIST_CANCEL_RECEIVED,
    CORE_NIST_REQUEST_RECEIVED, // any other method
    CORE_NIST_REQUEST_RECEIVED_AGAIN,
    CORE_NIST_STATUS_3456XX_SENT,
    CORE_KIND_COUNT
};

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

// The transactions of one machine in the order they were linked.
using core_machine_list_t = boost::intrusive::list<
    core_transaction_t, boost::intrusive::member_hook<core_transaction_t, core_list_hook_t, &core_transaction_t::machine_hook>>;
// A list of transactions that unlink themselves when freed (no count kept).
template <core_auto_hook_t core_transaction_t::*Hook>
using core_auto_list_t =
    boost::intrusive::list<core_transaction_t, boost::intrusive::member_hook<core_transaction_t, core_auto_hook_t, Hook>,
                           boost::intrusive::constant_time_size<false>>;
// The list an owner keeps its transactions in until they end.
using core_kept_list_t = core_auto_list_t<&core_transaction_t::kept_hook>;
using core_ended_list_t = core_auto_list_t<&core_transaction_t::ended_hook>;

struct core_by_link_order_t
{
    bool operator()(const core_transaction_t& a, const core_transaction_t& b) const { return a.link_seq < b.link_seq; }
};
struct core_by_due_t
{
    bool operator()(const core_transaction_t& a, const core_transaction_t& b) const
    {
        return a.due_ms != b.due_ms ? a.due_ms < b.due_ms : a.link_seq < b.link_seq;
    }
};
using core_ready_set_t = boost::intrusive::set<
    core_transaction_t, boost::intrusive::member_hook<core_transaction_t, core_set_hook_t, &core_transaction_t::ready_hook>,
    boost::intrusive::compare<core_by_link_order_t>>;
using core_timer_set_t = boost::intrusive::multiset<
    core_transaction_t, boost::intrusive::member_hook<core_transaction_t, core_set_hook_t, &core_transaction_t::timer_hook>,
    boost::intrusive::compare<core_by_due_t>>;

// The live transactions of one machine kind, indexed for what the loop asks:
// all of them in link order, the ones with queued events (for an event
// round), and the ones with an armed timer by their earliest expiry (for a
// timer round and the time to the next one).
struct core_machine_t
{
    core_machine_list_t live;
    core_ready_set_t ready;
    core_timer_set_t timers;
};

using core_snd_cb_t = int (*)(core_transaction_t*, core_message_t*, char* host, int port, int socket);
using core_msg_cb_t = void (*)(core_message_kind_t, core_transaction_t*, core_message_t*);
using core_kill_cb_t = void (*)(core_fsm_type_t, core_transaction_t*);
using core_transport_error_cb_t = void (*)(core_fsm_type_t, core_transaction_t*, int error);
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

// The live transactions of one machine kind by top Via branch: a chained
// hash through the transactions themselves, so linking one allocates nothing.
// Transactions with one branch keep the order they were linked in.
struct core_branch_index_t
{
    std::vector<core_transaction_t*> buckets; // a power of two in size, or empty
    size_t count = 0;
};

struct core_t
{
    // The live transactions of each machine kind (ICT, IST, NICT, NIST).
    core_machine_t machines[4];
    uint64_t next_link_seq = 1;
    uint64_t timer_rounds = 0;
    // The live transactions of each machine kind by branch, for matching.
    core_branch_index_t by_branch[4];
    // Every transaction record in use, by id.
    std::unordered_map<int, core_transaction_t*> by_id;
    // Transactions that reached a terminated state, for their owner's release step.
    core_ended_list_t ended;
    // Freed transaction records kept for reuse with their buffers (event
    // queue, branch text); taken and given back under the same rule as the
    // machine lists (the core thread, or the instance's lock).
    core_transaction_t* spare = nullptr;
    int spare_count = 0;
    // The transactions the running rounds are at or are about to visit (a
    // handler may run a round of its own); a transaction that leaves its
    // machine is cleared from them, so a round never reaches a transaction
    // that ended in it.
    std::vector<core_transaction_t*> round;
    int rounds_running = 0;
    core_snd_cb_t cb_send = nullptr;
    core_msg_cb_t cb_message[CORE_KIND_COUNT] = {};
    core_kill_cb_t cb_kill = nullptr;
    core_transport_error_cb_t cb_transport_error = nullptr;
    void* application_context = nullptr;
    core_clock_t clock = nullptr; // monotonic ms; settable for tests
    void* clock_ctx = nullptr;
    int next_transaction_id = 0;
    std::mutex user_event_lock;
    std::deque<core_user_event_t*> user_events;
};

int core_init(core_t** core);
void core_release(core_t* core);
int64_t core_now_ms(const core_t* core);
void core_set_clock(core_t* core, core_clock_t clock, void* ctx);

int core_transaction_init(core_transaction_t** tr, core_fsm_type_t type, core_t* core, core_message_t* request);
// Adds a destination to the transaction's list, as core_addr_info_add does at
// its end; the first one reuses what the record kept from its last use.
int core_transaction_add_destination(core_transaction_t* tr, const char* host, int port, int transport, int tag);
void core_transaction_free(core_transaction_t* tr); // unlinks it from its machine list too
// The dialog (slot 3) and the outgoing subscription (slot 5) a transaction belongs to.
inline void core_transaction_set_reserved3(core_transaction_t* tr, void* dialog) { tr->reserved3 = dialog; }
inline void core_transaction_set_reserved5(core_transaction_t* tr, void* subscription) { tr->reserved5 = subscription; }
// Parses a To header value into a new record (*to, null on failure); oSIP's result.
int core_to_parse(osip_to_t** to, const char* text);
// A CSeq number as RFC 3261 allows it: 1 to 10 decimal digits below 2**31.
bool core_cseq_number_is_valid(const char* number);
void core_transaction_add_event(core_transaction_t* tr, core_evt_type_t type, core_message_t* msg);
int core_transaction_reset_ctx_content(core_transaction_t* tr, int kind, core_t* core, core_message_t* msg);
bool core_transaction_is_terminated(const core_transaction_t* tr);
// Sets a transaction's state as a machine would, without its timers or its
// place in the machine changing; a terminated state is noted for the owner's
// release step (see core_t::ended).
void core_transaction_set_state(core_transaction_t* tr, int state);
// Files the transaction's timers again after they were set from outside its machine.
void core_transaction_timers_changed(core_transaction_t* tr);
// The live transactions of one machine kind, in the order they were linked:
// how many, the first (null: none) and the one after tr (null: the last).
size_t core_transaction_count(const core_t* core, core_fsm_type_t type);
core_transaction_t* core_transaction_first(core_t* core, core_fsm_type_t type);
core_transaction_t* core_transaction_next(core_transaction_t* tr);
// The transaction record with this id (in a machine or not), or null.
core_transaction_t* core_transaction_by_id(core_t* core, int tid);
// Takes the transaction out of its machine (no more timers or events); the owner keeps it.
int core_remove_transaction(core_t* core, core_transaction_t* tr);
// Ends a transaction at once in the given terminated state (timers stopped,
// out of its machine); its owner keeps and frees it. The kill callback is not
// called: the owner that ends it knows why.
void core_transaction_terminate(core_transaction_t* tr, int terminated_state);
// Where a client transaction's retransmissions go (host copied); each acts
// only on a transaction of its own kind.
void core_ict_set_destination(core_transaction_t* tr, const char* host, int port);
void core_nict_set_destination(core_transaction_t* tr, const char* host, int port);
// Finds the transaction a received message belongs to (RFC 3261 17.1.3 / 17.2.3).
core_transaction_t* core_transaction_find(core_t* core, const core_message_t* msg);
// Gives a received message to the transaction it belongs to, as a received
// response (which takes the transaction's line data), ACK or request: 0 when a
// transaction took it (it owns msg now), -1 when none matched (msg stays the
// caller's).
int core_find_transaction_and_add_event(core_t* core, core_message_t* msg);

// Dialog matching on the server side (RFC 3261 12.2.2): 0 when the request
// belongs to the dialog.
int core_dialog_match_as_uas(core_dialog_t* dialog, const core_message_t* request);
// A client dialog from a request that came before the answer that would
// have made it (a NOTIFY ahead of the 2xx of its SUBSCRIBE). `from_is_local`:
// the request's From names this side (a notifier that copied our SUBSCRIBE's
// addresses without swapping them), so the From becomes the dialog's local
// side and the To its remote side.
int core_dialog_init_as_uac_with_remote_request(core_dialog_t** dialog, const core_message_t* request,
                                                int local_cseq, int from_is_local);
// 0 when a request from the peer of such a dialog carries the dialog's tags
// the way round that peer used them (our tag in From, its tag in To).
int core_dialog_match_from_is_local_as_uas(const core_dialog_t* dialog, const core_message_t* request);
// The dialog takes the request's CSeq number as the remote one.
int core_dialog_update_core_cseq_as_uas(core_dialog_t* dialog, const core_message_t* request);
// 0 when two Via headers are the same.
int core_via_match(osip_via_t* a, osip_via_t* b);

// Drains the event queues of one machine kind.
void core_ict_execute(core_t* core);
void core_ist_execute(core_t* core);
void core_nict_execute(core_t* core);
void core_nist_execute(core_t* core);
// Runs the due timers of one machine kind.
void core_timers_ict_execute(core_t* core);
void core_timers_ist_execute(core_t* core);
void core_timers_nict_execute(core_t* core);
void core_timers_nist_execute(core_t* core);
// Milliseconds until the next timer (-1: none pending).
int64_t core_timers_gettimeout(core_t* core);

void core_add_user_event(core_t* core, void* user_data, void* instance, int i1, int i2, void* object,
                         void (*callback)(core_user_event_t*, int));
void core_user_event_execute(core_t* core);
void core_user_event_release_all(core_t* core);
