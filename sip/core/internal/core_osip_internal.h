#pragma once
// The transaction machines' own part of the core's oSIP layer: what the core
// runs them with (the machine lists and sets, the branch index, the core
// record and its callbacks), the lookups and matching of the incoming path,
// and helpers only the core uses. The types and calls the user agent and the
// call layer share with the core are in core_osip.h.
#include "core_osip.h"

#include <boost/intrusive/set.hpp>

#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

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
// One more owner of a message that nobody changes any more (a received
// request of a server transaction shared with its event); returns msg.
core_message_t* core_message_ref(core_message_t* msg);
// Puts the Alert-Info values oSIP2 drops (no "<...>") back into the parsed
// message, in the order of the raw text buf.
void core_message_keep_bare_alert_info(osip_message_t* sip, const char* buf, size_t len);
const char* core_msg_cseq_method(const core_message_t* m);

core_addr_info_t* core_addr_info_new();
int core_addr_info_clone(const core_addr_info_t* src, core_addr_info_t** dest);
int core_addr_info_list_clone(const core_list_t* src, core_list_t* dest);

// ---- process-wide settings as the core reads them (set through core_osip.h) ----
int core_get_default_t1();
int core_get_default_t2();
int core_get_default_t4();
int core_get_reliable_protocol_timerAE_enable();
int core_get_escape_pound();
int core_get_unescape_char();
// Writes a URI as text (osip_malloc'ed into *dest; 0, or oSIP's error) with
// the user part escaped by the two switches above: with unescape_char off
// every character but letters, digits and '%' is escaped; with it on the
// usual unreserved and user characters stay as they are and '#' is escaped
// unless escape_pound is on.
int core_uri_to_str(const osip_uri_t* uri, char** dest);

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

// The transactions of one machine in the order they were linked.
using core_machine_list_t = boost::intrusive::list<
    core_transaction_t, boost::intrusive::member_hook<core_transaction_t, core_list_hook_t, &core_transaction_t::machine_hook>>;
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
bool core_transaction_is_terminated(const core_transaction_t* tr);
// Files the transaction's timers again after they were set from outside its machine.
void core_transaction_timers_changed(core_transaction_t* tr);
// The first live transaction of one machine kind, in the order they were linked
// (null: none), and the one after tr (null: the last).
core_transaction_t* core_transaction_first(core_t* core, core_fsm_type_t type);
core_transaction_t* core_transaction_next(core_transaction_t* tr);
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

void core_user_event_execute(core_t* core);
void core_user_event_release_all(core_t* core);
