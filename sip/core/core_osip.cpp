// Transaction machines of RFC 3261 section 17 over oSIP2 messages.
#include "core_osip_internal.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <strings.h>
#include <functional>
#include <new>
#include <utility>
#include <string>
#include <string_view>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

std::atomic<int> core_default_t1{500};
std::atomic<int> core_default_t2{4000};
std::atomic<int> core_default_t4{5000};
std::atomic<int> core_reliable_protocol_timerAE_enable{0};
std::atomic<int> core_escape_pound{0};
std::atomic<int> core_unescape_char{1};

int clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// Once per process; after that a check of the static's guard, no call.
void parser_init_once()
{
    static const bool done = (parser_init(), true);
    (void)done;
}

} // namespace

void core_set_default_t1(int ms) { core_default_t1 = clamp(ms, 250, 10000); }
int core_get_default_t1() { return core_default_t1; }
void core_set_default_t2(int ms) { core_default_t2 = clamp(ms, 2000, 40000); }
int core_get_default_t2() { return core_default_t2; }
void core_set_default_t4(int ms) { core_default_t4 = clamp(ms, 2500, 60000); }
int core_get_default_t4() { return core_default_t4; }
void core_set_reliable_protocol_timerAE_enable(int on) { core_reliable_protocol_timerAE_enable = on; }
int core_get_reliable_protocol_timerAE_enable() { return core_reliable_protocol_timerAE_enable; }
void core_set_escape_pound(int on) { core_escape_pound = on; }
int core_get_escape_pound() { return core_escape_pound; }
void core_set_unescape_char(int on) { core_unescape_char = on; }
int core_get_unescape_char() { return core_unescape_char; }

// ---------------------------------------------------------------- messages

core_message_t* core_message_new()
{
    parser_init_once();
    auto* m = new core_message_t;
    if (osip_message_init(&m->sip) != 0) {
        delete m;
        return nullptr;
    }
    return m;
}

sdp_message_t* core_sdp_parse(const char* text)
{
    if (!text)
        return nullptr;
    constexpr size_t kPad = 4;
    const size_t len = strlen(text);
    std::vector<char> padded(len + kPad, '\0');
    memcpy(padded.data(), text, len);
    sdp_message_t* sdp = nullptr;
    if (sdp_message_init(&sdp) != 0)
        return nullptr;
    if (sdp_message_parse(sdp, padded.data()) != 0) {
        sdp_message_free(sdp);
        return nullptr;
    }
    return sdp;
}

core_message_t* core_message_ref(core_message_t* msg)
{
    if (msg)
        msg->owners.n.fetch_add(1, std::memory_order_relaxed);
    return msg;
}

void core_message_free(core_message_t* msg)
{
    if (!msg)
        return;
    // The last owner frees; its reads of the message happen before.
    if (msg->owners.n.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    if (msg->sip)
        osip_message_free(msg->sip);
    delete msg;
}

int core_message_clone(const core_message_t* src, core_message_t** dest)
{
    *dest = nullptr;
    if (!src || !src->sip)
        return OSIP_BADPARAMETER;
    auto* m = new core_message_t(*src);
    m->sip = nullptr;
    int rc = osip_message_clone(src->sip, &m->sip);
    if (rc != 0) {
        delete m;
        return rc < 0 ? rc : OSIP_NOMEM;
    }
    *dest = m;
    return 0;
}

namespace {

// A NUL is valid inside a quoted string of a header (RFC 3261 qdtext allows
// any UTF-8 and quoted-pair any octet but CR and LF), but oSIP2 reads header
// values as C strings and would stop at it. The header section is copied with
// each NUL inside a quoted string replaced by a space, so the message parses
// and the quoted value keeps its length; a NUL elsewhere in the header section
// is left for the parser to refuse, and the body is never touched. Empty when
// there is nothing to replace.
std::string with_quoted_nuls_replaced(const char* buf, size_t len)
{
    const char* end = static_cast<const char*>(memmem(buf, len, "\r\n\r\n", 4));
    const size_t head = end ? size_t(end - buf) : len;
    if (!memchr(buf, '\0', head))
        return {};
    std::string copy(buf, len);
    bool quoted = false, changed = false;
    for (size_t i = 0; i < head; ++i) {
        const char c = copy[i];
        if (quoted && c == '\\' && i + 1 < head && copy[i + 1] != '\r' && copy[i + 1] != '\n') {
            if (copy[i + 1] == '\0') {
                copy[i + 1] = ' ';
                changed = true;
            }
            ++i; // the escaped octet
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == '\n') {
            // A quoted string does not span lines (folding aside, which keeps it open).
            if (quoted && !(i + 1 < head && (copy[i + 1] == ' ' || copy[i + 1] == '\t')))
                quoted = false;
        } else if (c == '\0' && quoted) {
            copy[i] = ' ';
            changed = true;
        }
    }
    return changed ? copy : std::string();
}

} // namespace

int core_message_parse(core_message_t** dest, const char* buf, size_t len)
{
    *dest = nullptr;
    const std::string mended = with_quoted_nuls_replaced(buf, len);
    if (!mended.empty()) {
        buf = mended.data();
        len = mended.size();
    }
    core_message_t* m = core_message_new();
    if (!m)
        return OSIP_NOMEM;
    int rc = osip_message_parse(m->sip, buf, len);
    if (rc != 0) {
        core_message_free(m);
        return rc < 0 ? rc : OSIP_SYNTAXERROR;
    }
    core_message_keep_bare_alert_info(m->sip, buf, len);
    m->method = core_msg_is_request(m) ? core_method_of(m->sip->sip_method) : CORE_METHOD_NONE;
    *dest = m;
    return 0;
}

int core_message_to_str(core_message_t* msg, char** text, size_t* len)
{
    *text = nullptr;
    *len = 0;
    if (!msg || !msg->sip)
        return OSIP_BADPARAMETER;
    return osip_message_to_str(msg->sip, text, len);
}

void core_message_force_update(core_message_t* msg)
{
    if (msg && msg->sip)
        osip_message_force_update(msg->sip);
}

core_method_t core_method_of(const char* name)
{
    if (!name)
        return CORE_METHOD_NONE;
    // The first letter picks the candidates; the rest must match exactly.
    auto is = [name](const char* rest, core_method_t id) {
        return strcmp(name + 1, rest) == 0 ? id : CORE_METHOD_OTHER;
    };
    switch (name[0]) {
    case 'A': return is("CK", CORE_METHOD_ACK);
    case 'B': return is("YE", CORE_METHOD_BYE);
    case 'C': return is("ANCEL", CORE_METHOD_CANCEL);
    case 'I': return name[1] == 'N' && name[2] == 'F' ? is("NFO", CORE_METHOD_INFO) : is("NVITE", CORE_METHOD_INVITE);
    case 'M': return is("ESSAGE", CORE_METHOD_MESSAGE);
    case 'N': return is("OTIFY", CORE_METHOD_NOTIFY);
    case 'O': return is("PTIONS", CORE_METHOD_OPTIONS);
    case 'P': return name[1] == 'R' ? is("RACK", CORE_METHOD_PRACK) : is("UBLISH", CORE_METHOD_PUBLISH);
    case 'R': return name[1] == 'E' && name[2] == 'F' ? is("EFER", CORE_METHOD_REFER) : is("EGISTER", CORE_METHOD_REGISTER);
    case 'S': return is("UBSCRIBE", CORE_METHOD_SUBSCRIBE);
    case 'U': return is("PDATE", CORE_METHOD_UPDATE);
    default: return CORE_METHOD_OTHER;
    }
}

bool core_msg_is_method(const core_message_t* m, const char* method)
{
    return core_msg_is_request(m) && strcmp(m->sip->sip_method, method) == 0;
}

int core_msg_status(const core_message_t* m) { return m && m->sip ? m->sip->status_code : 0; }

const char* core_msg_cseq_method(const core_message_t* m)
{
    if (!m || !m->sip || !m->sip->cseq)
        return nullptr;
    return m->sip->cseq->method;
}

// ---------------------------------------------------------------- destinations

core_addr_info_t* core_addr_info_new() { return static_cast<core_addr_info_t*>(calloc(1, sizeof(core_addr_info_t))); }

int core_addr_info_add(core_list_t* list, const char* host, int port, int transport, int tag, int position)
{
    if (!list || !host)
        return -1;
    for (int i = 0; i < osip_list_size(list); ++i) {
        auto* a = static_cast<core_addr_info_t*>(osip_list_get(list, i));
        if (strcasecmp(a->host, host) == 0 && a->port == port && a->transport == transport && a->tag == tag)
            return 0;
    }
    core_addr_info_t* a = core_addr_info_new();
    if (!a)
        return -1;
    core_copy_text(a->host, sizeof a->host, host);
    a->port = port;
    a->transport = transport;
    a->tag = tag;
    osip_list_add(list, a, position);
    return 0;
}

int core_addr_info_clone(const core_addr_info_t* src, core_addr_info_t** dest)
{
    *dest = core_addr_info_new();
    if (!*dest)
        return OSIP_NOMEM;
    **dest = *src;
    return 0;
}

int core_addr_info_list_clone(const core_list_t* src, core_list_t* dest)
{
    osip_list_init(dest);
    for (int i = 0; i < osip_list_size(src); ++i) {
        core_addr_info_t* copy = nullptr;
        if (core_addr_info_clone(static_cast<core_addr_info_t*>(osip_list_get(src, i)), &copy) != 0) {
            core_addr_info_list_free(dest);
            return -1;
        }
        osip_list_add(dest, copy, -1);
    }
    return 0;
}

void core_addr_info_list_free(core_list_t* list) { osip_list_special_free(list, free); }

void core_guess_request_host(const core_message_t* request, char** host, int* port)
{
    *host = nullptr;
    if (!request || !request->sip || !request->sip->req_uri)
        return;
    osip_route_t* route = nullptr;
    osip_message_get_route(request->sip, 0, &route);
    if (route && route->url) {
        osip_uri_param_t* lr = nullptr;
        osip_uri_uparam_get_byname(route->url, const_cast<char*>("lr"), &lr);
        if (lr) {
            *host = route->url->host;
            *port = route->url->port ? atoi(route->url->port) : 5060;
            return;
        }
    }
    osip_uri_param_t* maddr = nullptr;
    osip_uri_uparam_get_byname(request->sip->req_uri, const_cast<char*>("maddr"), &maddr);
    if (maddr && maddr->gvalue)
        *host = maddr->gvalue;
    else
        *host = request->sip->req_uri->host;
    if (request->sip->req_uri->port)
        *port = atoi(request->sip->req_uri->port);
}

// ---------------------------------------------------------------- core

int core_init(core_t** core)
{
    parser_init_once();
    *core = new core_t;
    return 0;
}

namespace {
void drop_spares(core_t* core);
}

void core_release(core_t* core)
{
    if (!core)
        return;
    core_user_event_release_all(core);
    // Transactions are owned by the core's user, which frees them before.
    drop_spares(core);
    delete core;
}

int core_drop_spare_records(core_t* core)
{
    const int n = core->spare_count;
    drop_spares(core);
    return n;
}

int64_t core_now_ms(const core_t* core)
{
    if (core && core->clock)
        return core->clock(core->clock_ctx);
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void core_set_clock(core_t* core, core_clock_t clock, void* ctx)
{
    core->clock = clock;
    core->clock_ctx = ctx;
}

namespace {

core_machine_t& machine_of(core_t* core, core_fsm_type_t type) { return core->machines[type]; }

size_t branch_hash_of(const char* branch) { return std::hash<std::string_view>{}(std::string_view(branch)); }

core_transaction_t** bucket_of(core_branch_index_t& index, size_t hash)
{
    return &index.buckets[hash & (index.buckets.size() - 1)];
}

void index_append(core_branch_index_t& index, core_transaction_t* tr)
{
    tr->branch_next = nullptr;
    core_transaction_t** slot = bucket_of(index, tr->branch_hash);
    while (*slot)
        slot = &(*slot)->branch_next;
    *slot = tr;
}

void index_add(core_branch_index_t& index, core_transaction_t* tr)
{
    if (index.count >= index.buckets.size()) {
        // Grow to twice the size; each chain is moved in its own order, so
        // transactions with one branch stay in the order they came.
        std::vector<core_transaction_t*> old(std::max<size_t>(64, index.buckets.size() * 2), nullptr);
        old.swap(index.buckets);
        for (core_transaction_t* head : old)
            while (head) {
                core_transaction_t* next = head->branch_next;
                index_append(index, head);
                head = next;
            }
    }
    index_append(index, tr);
    ++index.count;
}

void index_remove(core_branch_index_t& index, core_transaction_t* tr)
{
    for (core_transaction_t** slot = bucket_of(index, tr->branch_hash); *slot; slot = &(*slot)->branch_next)
        if (*slot == tr) {
            *slot = tr->branch_next;
            tr->branch_next = nullptr;
            --index.count;
            return;
        }
}

// Clears a transaction that leaves its machine from the running rounds (the
// one each is at and the batch of a timer round): with one round running its
// place is known; nested rounds are rare and searched.
void leave_rounds(core_t* core, core_transaction_t* tr)
{
    std::vector<core_transaction_t*>& round = core->round;
    if (core->rounds_running == 0)
        return;
    if (core->rounds_running == 1) {
        if (tr->round_slot < round.size() && round[tr->round_slot] == tr)
            round[tr->round_slot] = nullptr;
        return;
    }
    std::replace(round.begin(), round.end(), tr, static_cast<core_transaction_t*>(nullptr));
}

// The earliest armed timer of a transaction, -1 when none is.
int64_t earliest_timer(const core_transaction_t* tr)
{
    int64_t due = -1;
    for (const core_timer_t* t : {&tr->timer_retrans, &tr->timer_final, &tr->timer_wait})
        if (t->start_ms >= 0 && (due < 0 || t->start_ms < due))
            due = t->start_ms;
    return due;
}

// Files a transaction in its machine's timer set by its earliest armed timer
// (after its timers changed); one out of its machine is in no set.
void refile_timers(core_transaction_t* tr)
{
    const int64_t due = tr->in_machine ? earliest_timer(tr) : -1;
    core_timer_set_t& timers = machine_of(tr->core, tr->ctx_type).timers;
    if (tr->timer_hook.is_linked()) {
        if (due == tr->due_ms)
            return;
        timers.erase(timers.iterator_to(*tr));
    }
    tr->due_ms = due;
    if (due >= 0)
        timers.insert(*tr);
}

void unlink_from_machine(core_transaction_t* tr)
{
    if (!tr->in_machine)
        return;
    tr->in_machine = false;
    core_t* core = tr->core;
    leave_rounds(core, tr);
    core_machine_t& m = machine_of(core, tr->ctx_type);
    m.live.erase(m.live.iterator_to(*tr));
    if (tr->ready_hook.is_linked())
        m.ready.erase(m.ready.iterator_to(*tr));
    if (tr->timer_hook.is_linked())
        m.timers.erase(m.timers.iterator_to(*tr));
    tr->due_ms = -1;
    index_remove(core->by_branch[tr->ctx_type], tr);
}

void link_to_machine(core_transaction_t* tr)
{
    core_t* core = tr->core;
    core_machine_t& m = machine_of(core, tr->ctx_type);
    tr->link_seq = core->next_link_seq++;
    m.live.push_back(*tr);
    index_add(core->by_branch[tr->ctx_type], tr);
    tr->in_machine = true;
    if (!tr->events.empty())
        m.ready.insert(*tr);
    refile_timers(tr);
}

// Takes a transaction out of its core's index by id.
void forget_id(core_transaction_t* tr)
{
    auto it = tr->core->by_id.find(tr->transactionid);
    if (it != tr->core->by_id.end() && it->second == tr)
        tr->core->by_id.erase(it);
}

// A terminated state is noted once for the owner's release step.
void note_state(core_transaction_t* tr)
{
    if (core_transaction_is_terminated(tr) && !tr->ended_hook.is_linked())
        tr->core->ended.push_back(*tr);
}

void set_branch(core_transaction_t* tr, const char* branch)
{
    tr->branch.assign(branch ? branch : "");
    tr->branch_hash = branch_hash_of(tr->branch.c_str());
}

// Spare records: a freed transaction keeps its buffers for the next one. A
// record in the spare list is poisoned for the address checker, so a stale
// pointer to a freed transaction is still caught.
constexpr int kMaxSpares = 64;

void poison(core_transaction_t* tr, bool on)
{
#if defined(__SANITIZE_ADDRESS__)
    // The link to the next spare stays readable, and so does the kept
    // destination, so that the leak checker still sees what it holds.
    if (on) {
        ASAN_POISON_MEMORY_REGION(tr, sizeof *tr);
        ASAN_UNPOISON_MEMORY_REGION(&tr->branch_next, sizeof tr->branch_next);
        ASAN_UNPOISON_MEMORY_REGION(&tr->spare_dest, sizeof tr->spare_dest);
    } else {
        ASAN_UNPOISON_MEMORY_REGION(tr, sizeof *tr);
    }
#else
    (void)tr;
    (void)on;
#endif
}

void delete_record(core_transaction_t* tr)
{
    core_addr_info_list_free(&tr->spare_dest);
    delete tr;
}

core_transaction_t* take_record(core_t* core)
{
    core_transaction_t* tr = core->spare;
    if (!tr)
        return new core_transaction_t;
    core->spare = tr->branch_next;
    --core->spare_count;
    poison(tr, false);
    // A fresh record, with the buffers of the old one.
    std::string branch = std::move(tr->branch);
    std::vector<core_event_t> events = std::move(tr->events);
    const core_list_t spare_dest = tr->spare_dest;
    tr->~core_transaction_t();
    new (tr) core_transaction_t;
    tr->branch.swap(branch);
    tr->events.swap(events);
    tr->spare_dest = spare_dest;
    return tr;
}

// A single destination stays with the record (see spare_dest); more are freed.
void keep_destination(core_transaction_t* tr)
{
    if (osip_list_size(&tr->dest_list) == 1 && osip_list_size(&tr->spare_dest) == 0) {
        tr->spare_dest = tr->dest_list;
        osip_list_init(&tr->dest_list);
    } else {
        core_addr_info_list_free(&tr->dest_list);
    }
}

void give_back_record(core_t* core, core_transaction_t* tr)
{
    if (core->spare_count >= kMaxSpares) {
        delete_record(tr);
        return;
    }
    tr->events.clear();
#if defined(__SANITIZE_ADDRESS__)
    // The leak checker does not read poisoned memory, so a spare keeps no heap
    // buffer of its own in checked builds.
    std::vector<core_event_t>().swap(tr->events);
    std::string().swap(tr->branch);
#endif
    tr->branch_next = core->spare;
    core->spare = tr;
    ++core->spare_count;
    poison(tr, true);
}

void drop_spares(core_t* core)
{
    while (core_transaction_t* tr = core->spare) {
        core->spare = tr->branch_next;
        poison(tr, false);
        delete_record(tr);
    }
    core->spare_count = 0;
}

// The top Via of a message (the first of its list, read directly).
osip_via_t* top_via(const osip_message_t* sip)
{
    return static_cast<osip_via_t*>(osip_list_get(&sip->vias, 0));
}

// The value of the first "branch" parameter (names are case-insensitive).
const char* branch_of(osip_via_t* via)
{
    if (!via)
        return nullptr;
    osip_list_iterator_t it;
    for (void* p = osip_list_get_first(&via->via_params, &it); p; p = osip_list_get_next(&it)) {
        const auto* param = static_cast<const osip_generic_param_t*>(p);
        if (param->gname && (param->gname[0] | 0x20) == 'b' && strcasecmp(param->gname, "branch") == 0)
            return param->gvalue;
    }
    return nullptr;
}

// The key a request's transaction is matched by: its top Via branch, or, for
// a request whose top Via carries none (an RFC 2543 peer), the fields RFC 3261
// 17.2.3 matches such requests on: Request-URI, From tag, Call-ID, CSeq
// number and the top Via's sent-by. The To tag is left out, so that the ACK of
// a non-2xx answer (which carries the answer's To tag) finds its INVITE; the
// method is compared by the lookup, as it is for branches. Empty when the
// request lacks a field.
std::string match_key(const osip_message_t* sip, osip_via_t* via)
{
    if (const char* branch = branch_of(via); branch && branch[0])
        return branch;
    if (!via || !via->host || !sip->req_uri || !sip->call_id || !sip->call_id->number || !sip->cseq ||
        !sip->cseq->number || !sip->from)
        return {};
    char* uri = nullptr;
    if (osip_uri_to_str(sip->req_uri, &uri) != 0 || !uri)
        return {};
    osip_generic_param_t* tag = nullptr;
    osip_from_get_tag(sip->from, &tag);
    std::string key = "rfc2543;";
    key.append(uri).append(";");
    osip_free(uri);
    key.append(tag && tag->gvalue ? tag->gvalue : "").append(";");
    key.append(sip->call_id->number).append("@").append(sip->call_id->host ? sip->call_id->host : "").append(";");
    key.append(sip->cseq->number).append(";");
    key.append(via->host).append(":").append(via->port ? via->port : "5060");
    return key;
}

bool via_is_reliable(const osip_via_t* via) { return via && via->protocol && strcasecmp(via->protocol, "UDP") != 0; }

void arm(core_timer_t& t, int64_t now, int64_t len)
{
    t.len_ms = len;
    t.start_ms = now + len;
}
void disarm(core_timer_t& t) { t.start_ms = -1; }

void notify(core_transaction_t* tr, core_message_kind_t kind, core_message_t* msg)
{
    if (tr->core->cb_message[kind])
        tr->core->cb_message[kind](kind, tr, msg);
}

// The slot of a 3xx-6xx: the 3xx slot of the machine and the three after it.
core_message_kind_t final_kind(core_message_kind_t slot_3xx, int code)
{
    return static_cast<core_message_kind_t>(slot_3xx + (code < 400 ? 0 : code < 500 ? 1 : code < 600 ? 2 : 3));
}

core_message_kind_t nist_request_kind(const core_message_t* request)
{
    switch (core_msg_method(request)) {
    case CORE_METHOD_REGISTER: return CORE_NIST_REGISTER_RECEIVED;
    case CORE_METHOD_CANCEL: return CORE_NIST_CANCEL_RECEIVED;
    default: return CORE_NIST_REQUEST_RECEIVED;
    }
}

// Timer B or F gave up: both fields say so to the kill callback.
void final_timer_fired(core_transaction_t* tr)
{
    tr->timer_final.start_ms = -1;
    tr->timer_final.len_ms = -1;
}

// The exchange is over (final response sent or received, or the transaction ended).
void mark_completed(core_transaction_t* tr)
{
    if (tr->completed_ms < 0)
        tr->completed_ms = core_now_ms(tr->core);
}
// Ends the transaction; the kill callback hears of it unless its owner ended it.
void terminate(core_transaction_t* tr, int state, bool report = true)
{
    mark_completed(tr);
    tr->state = state;
    disarm(tr->timer_retrans);
    disarm(tr->timer_final);
    disarm(tr->timer_wait);
    unlink_from_machine(tr);
    note_state(tr);
    if (report && tr->core->cb_kill)
        tr->core->cb_kill(tr->ctx_type, tr);
}

void transport_error(core_transaction_t* tr, int error, int terminated_state)
{
    if (tr->core->cb_transport_error)
        tr->core->cb_transport_error(tr->ctx_type, tr, error);
    terminate(tr, terminated_state);
}

// Sends a request of a client transaction to its destination.
int send_request(core_transaction_t* tr, core_message_t* msg)
{
    if (!tr->core->cb_send)
        return -1;
    return tr->core->cb_send(tr, msg, tr->dest_host, tr->dest_port, tr->out_socket);
}

// Sends a response where its top Via says (received / rport, RFC 3581).
int send_response(core_transaction_t* tr, core_message_t* msg)
{
    if (!tr->core->cb_send)
        return -1;
    osip_via_t* via = nullptr;
    if (osip_message_get_via(msg->sip, 0, &via) < 0 || !via)
        return -1;
    osip_generic_param_t* received = nullptr;
    osip_generic_param_t* rport = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("received"), &received);
    osip_via_param_get_byname(via, const_cast<char*>("rport"), &rport);
    char* host = received && received->gvalue ? received->gvalue : via->host;
    int port = 5060;
    if (rport && rport->gvalue && *rport->gvalue)
        port = atoi(rport->gvalue);
    else if (via->port)
        port = atoi(via->port);
    return tr->core->cb_send(tr, msg, host, port, tr->out_socket);
}

void set_last_response(core_transaction_t* tr, core_message_t* msg)
{
    if (tr->last_response != msg)
        core_message_free(tr->last_response);
    tr->last_response = msg;
}

// The ACK of a non-2xx final response (RFC 3261 17.1.1.3).
core_message_t* build_ack(const core_transaction_t* tr, const core_message_t* response)
{
    const osip_message_t* req = tr->orig_request->sip;
    core_message_t* ack = core_message_new();
    if (!ack)
        return nullptr;
    ack->linedata = tr->orig_request->linedata;
    ack->msgtype = tr->orig_request->msgtype;
    osip_message_t* a = ack->sip;
    osip_message_set_method(a, osip_strdup("ACK"));
    osip_message_set_version(a, osip_strdup("SIP/2.0"));
    osip_uri_t* uri = nullptr;
    osip_via_t* via = nullptr;
    osip_via_t* via_copy = nullptr;
    bool ok = osip_uri_clone(req->req_uri, &uri) == 0;
    if (ok)
        osip_message_set_uri(a, uri);
    ok = ok && osip_message_get_via(req, 0, &via) >= 0 && via && osip_via_clone(via, &via_copy) == 0;
    if (ok)
        osip_list_add(&a->vias, via_copy, -1);
    ok = ok && osip_from_clone(req->from, &a->from) == 0;
    ok = ok && osip_to_clone(response->sip->to, &a->to) == 0;
    ok = ok && osip_call_id_clone(req->call_id, &a->call_id) == 0;
    if (ok) {
        osip_cseq_init(&a->cseq);
        osip_cseq_set_number(a->cseq, osip_strdup(req->cseq->number));
        osip_cseq_set_method(a->cseq, osip_strdup("ACK"));
        ok = osip_list_clone(&req->routes, &a->routes, (int (*)(void*, void**))osip_route_clone) == 0;
        osip_message_set_max_forwards(a, "70");
        osip_message_set_content_length(a, "0");
    }
    if (!ok) {
        core_message_free(ack);
        return nullptr;
    }
    return ack;
}

// Whether timer A/E keeps running after a send with this result.
bool keep_retransmitting(const core_transaction_t* tr, int send_result)
{
    if (!tr->reliable || core_get_reliable_protocol_timerAE_enable())
        return true;
    return send_result == 1; // still connecting: try again at the next firing
}

// ---- ICT

void ict_event(core_transaction_t* tr, core_event_t& ev)
{
    const int64_t now = core_now_ms(tr->core);
    const int t1 = core_get_default_t1();
    switch (ev.type) {
    case CORE_SND_REQUEST: {
        if (tr->state != ICT_PRE_CALLING)
            return;
        tr->state = ICT_CALLING;
        arm(tr->timer_final, now, 64LL * t1); // B
        int rc = send_request(tr, tr->orig_request);
        if (rc < 0) {
            transport_error(tr, rc, ICT_TERMINATED);
            return;
        }
        if (keep_retransmitting(tr, rc))
            arm(tr->timer_retrans, now, t1); // A
        return;
    }
    case CORE_RCV_RESPONSE: {
        core_message_t* msg = ev.msg;
        ev.msg = nullptr;
        int code = core_msg_status(msg);
        if (tr->state == ICT_CALLING || tr->state == ICT_PROCEEDING) {
            if (code < 200) {
                tr->state = ICT_PROCEEDING;
                disarm(tr->timer_retrans);
                set_last_response(tr, msg);
                notify(tr, CORE_ICT_STATUS_1XX_RECEIVED, msg);
            } else if (code < 300) {
                set_last_response(tr, msg);
                notify(tr, CORE_ICT_STATUS_2XX_RECEIVED, msg);
                terminate(tr, ICT_TERMINATED);
            } else {
                set_last_response(tr, msg);
                core_message_free(tr->ack);
                tr->ack = build_ack(tr, msg);
                if (tr->ack)
                    send_request(tr, tr->ack);
                tr->state = ICT_COMPLETED;
        mark_completed(tr);
                disarm(tr->timer_retrans);
                disarm(tr->timer_final);
                arm(tr->timer_wait, now, tr->reliable ? 0 : (t1 >= 500 ? 64LL * t1 : 32000)); // D
                notify(tr, final_kind(CORE_ICT_STATUS_3XX_RECEIVED, code), msg);
            }
        } else if (tr->state == ICT_COMPLETED && code >= 300) {
            if (tr->ack)
                send_request(tr, tr->ack);
            core_message_free(msg);
        } else {
            core_message_free(msg);
        }
        return;
    }
    case CORE_KILL:
        terminate(tr, ICT_TERMINATED);
        return;
    default:
        return;
    }
}

void ict_timers(core_transaction_t* tr, int64_t now)
{
    if (tr->tls_failed)
        return; // its connection was refused: the queued kill ends it, no new connection is tried
    if (tr->state == ICT_CALLING && tr->timer_final.start_ms >= 0 && now >= tr->timer_final.start_ms) {
        final_timer_fired(tr); // B
        terminate(tr, ICT_TERMINATED);
        return;
    }
    if (tr->state == ICT_CALLING && tr->timer_retrans.start_ms >= 0 && now >= tr->timer_retrans.start_ms) {
        tr->send_count++;
        tr->dest_switched = 0;
        arm(tr->timer_retrans, now, tr->timer_retrans.len_ms * 2);
        int rc = send_request(tr, tr->orig_request);
        if (rc < 0) {
            transport_error(tr, rc, ICT_TERMINATED);
            return;
        }
        if (!keep_retransmitting(tr, rc))
            disarm(tr->timer_retrans);
        return;
    }
    if (tr->state == ICT_COMPLETED && tr->timer_wait.start_ms >= 0 && now >= tr->timer_wait.start_ms)
        terminate(tr, ICT_TERMINATED);
}

// ---- NICT

void nict_event(core_transaction_t* tr, core_event_t& ev)
{
    const int64_t now = core_now_ms(tr->core);
    const int t1 = core_get_default_t1();
    switch (ev.type) {
    case CORE_SND_REQUEST: {
        if (tr->state != NICT_PRE_TRYING)
            return;
        tr->state = NICT_TRYING;
        arm(tr->timer_final, now, 64LL * t1); // F
        int rc = send_request(tr, tr->orig_request);
        if (rc < 0) {
            transport_error(tr, rc, NICT_TERMINATED);
            return;
        }
        if (keep_retransmitting(tr, rc))
            arm(tr->timer_retrans, now, t1); // E
        return;
    }
    case CORE_RCV_RESPONSE: {
        core_message_t* msg = ev.msg;
        ev.msg = nullptr;
        int code = core_msg_status(msg);
        if (tr->state != NICT_TRYING && tr->state != NICT_PROCEEDING) {
            core_message_free(msg);
            return;
        }
        set_last_response(tr, msg);
        if (code < 200) {
            tr->state = NICT_PROCEEDING;
            notify(tr, CORE_NICT_STATUS_1XX_RECEIVED, msg);
            return;
        }
        tr->state = NICT_COMPLETED;
        mark_completed(tr);
        disarm(tr->timer_retrans);
        disarm(tr->timer_final);
        arm(tr->timer_wait, now, tr->reliable ? 0 : core_get_default_t4()); // K
        notify(tr, code < 300 ? CORE_NICT_STATUS_2XX_RECEIVED : final_kind(CORE_NICT_STATUS_3XX_RECEIVED, code), msg);
        return;
    }
    case CORE_KILL:
        terminate(tr, NICT_TERMINATED);
        return;
    default:
        return;
    }
}

void nict_timers(core_transaction_t* tr, int64_t now)
{
    if (tr->tls_failed)
        return; // as above
    bool running = tr->state == NICT_TRYING || tr->state == NICT_PROCEEDING;
    if (running && tr->timer_final.start_ms >= 0 && now >= tr->timer_final.start_ms) {
        final_timer_fired(tr); // F
        terminate(tr, NICT_TERMINATED);
        return;
    }
    if (running && tr->timer_retrans.start_ms >= 0 && now >= tr->timer_retrans.start_ms) {
        tr->send_count++;
        tr->dest_switched = 0;
        int64_t len = tr->state == NICT_TRYING ? std::min<int64_t>(tr->timer_retrans.len_ms * 2, core_get_default_t2())
                                               : core_get_default_t2();
        arm(tr->timer_retrans, now, len);
        int rc = send_request(tr, tr->orig_request);
        if (rc < 0) {
            transport_error(tr, rc, NICT_TERMINATED);
            return;
        }
        if (!keep_retransmitting(tr, rc))
            disarm(tr->timer_retrans);
        return;
    }
    if (tr->state == NICT_COMPLETED && tr->timer_wait.start_ms >= 0 && now >= tr->timer_wait.start_ms)
        terminate(tr, NICT_TERMINATED);
}

// ---- IST

void ist_event(core_transaction_t* tr, core_event_t& ev)
{
    const int64_t now = core_now_ms(tr->core);
    const int t1 = core_get_default_t1();
    switch (ev.type) {
    case CORE_RCV_REQUEST:
        if (tr->state == IST_PRE_PROCEEDING) {
            tr->state = IST_PROCEEDING;
            if (ev.msg != tr->orig_request)
                core_message_free(ev.msg);
            ev.msg = nullptr;
            notify(tr, CORE_IST_INVITE_RECEIVED, tr->orig_request);
            return;
        }
        if ((tr->state == IST_PROCEEDING || tr->state == IST_COMPLETED) && tr->last_response)
            send_response(tr, tr->last_response);
        notify(tr, CORE_IST_INVITE_RECEIVED_AGAIN, ev.msg);
        core_message_free(ev.msg);
        ev.msg = nullptr;
        return;
    case CORE_SND_RESPONSE: {
        core_message_t* msg = ev.msg;
        ev.msg = nullptr;
        if (tr->state != IST_PROCEEDING) {
            core_message_free(msg);
            return;
        }
        set_last_response(tr, msg);
        int code = core_msg_status(msg);
        int rc = send_response(tr, msg);
        if (rc < 0) {
            transport_error(tr, rc, IST_TERMINATED);
            return;
        }
        if (code < 200)
            return;
        if (code < 300) {
            terminate(tr, IST_TERMINATED);
            return;
        }
        tr->state = IST_COMPLETED;
        mark_completed(tr);
        if (!tr->reliable)
            arm(tr->timer_retrans, now, t1); // G
        arm(tr->timer_final, now, 64LL * t1); // H
        notify(tr, CORE_IST_STATUS_3456XX_SENT, msg);
        return;
    }
    case CORE_RCV_ACK:
        if (tr->state == IST_COMPLETED) {
            tr->state = IST_CONFIRMED;
            disarm(tr->timer_retrans);
            disarm(tr->timer_final);
            arm(tr->timer_wait, now, tr->reliable ? 0 : core_get_default_t4()); // I
            core_message_free(tr->ack);
            tr->ack = ev.msg;
            ev.msg = nullptr;
            notify(tr, CORE_IST_ACK_RECEIVED, tr->ack);
        }
        core_message_free(ev.msg);
        ev.msg = nullptr;
        return;
    case CORE_KILL:
        terminate(tr, IST_TERMINATED);
        return;
    default:
        return;
    }
}

void ist_timers(core_transaction_t* tr, int64_t now)
{
    if (tr->state == IST_COMPLETED && tr->timer_final.start_ms >= 0 && now >= tr->timer_final.start_ms) {
        terminate(tr, IST_TERMINATED);
        return;
    }
    if (tr->state == IST_COMPLETED && tr->timer_retrans.start_ms >= 0 && now >= tr->timer_retrans.start_ms) {
        arm(tr->timer_retrans, now, std::min<int64_t>(tr->timer_retrans.len_ms * 2, core_get_default_t2()));
        if (tr->last_response)
            send_response(tr, tr->last_response);
        return;
    }
    if (tr->state == IST_CONFIRMED && tr->timer_wait.start_ms >= 0 && now >= tr->timer_wait.start_ms)
        terminate(tr, IST_TERMINATED);
}

// ---- NIST

void nist_event(core_transaction_t* tr, core_event_t& ev)
{
    const int64_t now = core_now_ms(tr->core);
    switch (ev.type) {
    case CORE_RCV_REQUEST:
        if (tr->state == NIST_PRE_TRYING) {
            tr->state = NIST_TRYING;
            if (ev.msg != tr->orig_request)
                core_message_free(ev.msg);
            ev.msg = nullptr;
            notify(tr, nist_request_kind(tr->orig_request), tr->orig_request);
            return;
        }
        if ((tr->state == NIST_PROCEEDING || tr->state == NIST_COMPLETED) && tr->last_response)
            send_response(tr, tr->last_response);
        notify(tr, CORE_NIST_REQUEST_RECEIVED_AGAIN, ev.msg);
        core_message_free(ev.msg);
        ev.msg = nullptr;
        return;
    case CORE_SND_RESPONSE: {
        core_message_t* msg = ev.msg;
        ev.msg = nullptr;
        if (tr->state != NIST_TRYING && tr->state != NIST_PROCEEDING) {
            core_message_free(msg);
            return;
        }
        set_last_response(tr, msg);
        int rc = send_response(tr, msg);
        if (rc < 0) {
            transport_error(tr, rc, NIST_TERMINATED);
            return;
        }
        if (core_msg_status(msg) < 200) {
            tr->state = NIST_PROCEEDING;
            return;
        }
        tr->state = NIST_COMPLETED;
        mark_completed(tr);
        arm(tr->timer_wait, now, tr->reliable ? 0 : 64LL * core_get_default_t1()); // J
        if (core_msg_status(msg) >= 300)
            notify(tr, CORE_NIST_STATUS_3456XX_SENT, msg);
        return;
    }
    case CORE_KILL:
        terminate(tr, NIST_TERMINATED);
        return;
    default:
        return;
    }
}

void nist_timers(core_transaction_t* tr, int64_t now)
{
    if (tr->state == NIST_COMPLETED && tr->timer_wait.start_ms >= 0 && now >= tr->timer_wait.start_ms)
        terminate(tr, NIST_TERMINATED);
}

// A round over a machine's transactions as they were when it began: the
// handlers may start or end transactions. The transaction a round is at, and
// the batch a timer round is about to visit, sit in the core's round list; a
// transaction that ends during the round is cleared from it when it leaves
// its machine (see leave_rounds), so the round never touches it again; one
// linked during the round (a later link_seq than the round's limit) waits for
// the next.
class round_t
{
public:
    explicit round_t(core_t* core) : core_(core), base_(core->round.size()), outermost_(core->rounds_running == 0)
    {
        ++core->rounds_running;
    }
    ~round_t()
    {
        --core_->rounds_running;
        core_->round.resize(base_);
    }
    round_t(const round_t&) = delete;
    round_t& operator=(const round_t&) = delete;

    // Puts a transaction at the end of the round's list.
    void add(core_transaction_t* tr)
    {
        // Only the outermost round notes the places (nested ones are searched).
        if (outermost_)
            tr->round_slot = core_->round.size();
        core_->round.push_back(tr);
    }
    size_t size() const { return core_->round.size() - base_; }
    // The transaction, or null once it left its machine.
    core_transaction_t* at(size_t k) const { return core_->round[base_ + k]; }
    void clear() { core_->round.resize(base_); }

private:
    core_t* core_;
    size_t base_;
    bool outermost_;
};

// The first transaction with queued events linked after `after` (a link_seq).
core_transaction_t* next_ready(core_machine_t& m, uint64_t after)
{
    struct key_cmp
    {
        bool operator()(uint64_t seq, const core_transaction_t& tr) const { return seq < tr.link_seq; }
        bool operator()(const core_transaction_t& tr, uint64_t seq) const { return tr.link_seq < seq; }
    };
    auto it = m.ready.upper_bound(after, key_cmp{});
    return it == m.ready.end() ? nullptr : &*it;
}

void take_event(core_machine_t& m, core_transaction_t* tr, core_event_t& ev)
{
    ev = tr->events.front();
    tr->events.erase(tr->events.begin());
    if (tr->events.empty() && tr->ready_hook.is_linked())
        m.ready.erase(m.ready.iterator_to(*tr));
}

// Drains the event queues of a machine's transactions in link order; only
// the ones with queued events are looked at.
void run_events(core_t* core, core_fsm_type_t type, void (*fn)(core_transaction_t*, core_event_t&))
{
    core_machine_t& m = machine_of(core, type);
    if (m.ready.empty())
        return;
    const uint64_t limit = core->next_link_seq;
    round_t round(core);
    uint64_t last = 0;
    while (core_transaction_t* tr = next_ready(m, last)) {
        if (tr->link_seq >= limit)
            break;
        last = tr->link_seq;
        round.clear();
        round.add(tr);
        // A transaction ended by an earlier event leaves its machine; its queue is dropped.
        while (round.at(0) && !tr->events.empty()) {
            core_event_t ev;
            take_event(m, tr, ev);
            fn(tr, ev);
            if (ev.msg && ev.msg != tr->orig_request && ev.msg != tr->last_response && ev.msg != tr->ack)
                core_message_free(ev.msg);
            if (round.at(0))
                refile_timers(tr);
        }
    }
}

// Runs the due timers of a machine's transactions in link order; only the
// ones with an expired timer are looked at. A transaction whose timer comes
// due through another's handler in the round is still visited in it; each
// one at most once.
void run_timers(core_t* core, core_fsm_type_t type, void (*fn)(core_transaction_t*, int64_t))
{
    core_machine_t& m = machine_of(core, type);
    const int64_t now = core_now_ms(core);
    if (m.timers.empty() || m.timers.begin()->due_ms > now)
        return;
    const uint64_t limit = core->next_link_seq;
    const uint64_t id = ++core->timer_rounds;
    round_t round(core);
    std::vector<core_transaction_t*> batch;
    for (;;) {
        batch.clear();
        for (auto it = m.timers.begin(); it != m.timers.end() && it->due_ms <= now; ++it)
            if (it->timer_round != id && it->link_seq < limit)
                batch.push_back(&*it);
        if (batch.empty())
            return;
        std::sort(batch.begin(), batch.end(),
                  [](const core_transaction_t* a, const core_transaction_t* b) { return a->link_seq < b->link_seq; });
        round.clear();
        for (core_transaction_t* tr : batch) {
            tr->timer_round = id;
            round.add(tr);
        }
        for (size_t k = 0; k < round.size(); ++k)
            if (core_transaction_t* tr = round.at(k)) {
                fn(tr, now);
                if (round.at(k))
                    refile_timers(tr);
            }
    }
}

} // namespace

int core_transaction_init(core_transaction_t** out, core_fsm_type_t type, core_t* core, core_message_t* request)
{
    *out = nullptr;
    osip_via_t* via = request && request->sip ? top_via(request->sip) : nullptr;
    const std::string key = via ? match_key(request->sip, via) : std::string();
    if (!core || key.empty() || !request->sip->cseq || !request->sip->call_id)
        return OSIP_BADPARAMETER;
    core_transaction_t* tr = take_record(core);
    tr->core = core;
    tr->ctx_type = type;
    tr->transactionid = ++core->next_transaction_id;
    tr->birth_time_ms = core_now_ms(core);
    tr->birth_time = long(tr->birth_time_ms / 1000);
    tr->orig_request = request;
    set_branch(tr, key.c_str());
    tr->linedata = request->linedata;
    tr->reliable = via_is_reliable(via);
    osip_list_init(&tr->dest_list);
    switch (type) {
    case ICT: tr->state = ICT_PRE_CALLING; break;
    case IST: tr->state = IST_PRE_PROCEEDING; break;
    case NICT: tr->state = NICT_PRE_TRYING; break;
    case NIST: tr->state = NIST_PRE_TRYING; break;
    }
    if (type == ICT || type == NICT) {
        char* host = nullptr;
        int port = 5060;
        core_guess_request_host(request, &host, &port);
        tr->dest_host = host ? osip_strdup(host) : nullptr;
        tr->dest_port = port;
    }
    core->by_id[tr->transactionid] = tr;
    link_to_machine(tr);
    *out = tr;
    return 0;
}

void core_transaction_free(core_transaction_t* tr)
{
    if (!tr)
        return;
    unlink_from_machine(tr);
    tr->kept_hook.unlink();
    tr->ended_hook.unlink();
    forget_id(tr);
    for (auto& ev : tr->events)
        if (ev.msg != tr->orig_request)
            core_message_free(ev.msg);
    core_message_free(tr->orig_request);
    core_message_free(tr->last_response);
    core_message_free(tr->ack);
    osip_free(tr->dest_host);
    keep_destination(tr);
    give_back_record(tr->core, tr);
}

int core_transaction_add_destination(core_transaction_t* tr, const char* host, int port, int transport, int tag)
{
    if (!tr || !host)
        return -1;
    if (osip_list_size(&tr->dest_list) > 0 || osip_list_size(&tr->spare_dest) != 1)
        return core_addr_info_add(&tr->dest_list, host, port, transport, tag, -1);
    auto* a = static_cast<core_addr_info_t*>(osip_list_get(&tr->spare_dest, 0));
    *a = core_addr_info_t{};
    core_copy_text(a->host, sizeof a->host, host);
    a->port = port;
    a->transport = transport;
    a->tag = tag;
    tr->dest_list = tr->spare_dest;
    osip_list_init(&tr->spare_dest);
    return 0;
}

void core_transaction_add_event(core_transaction_t* tr, core_evt_type_t type, core_message_t* msg)
{
    tr->events.push_back(core_event_t{type, msg});
    if (tr->in_machine && !tr->ready_hook.is_linked())
        machine_of(tr->core, tr->ctx_type).ready.insert(*tr);
}

int core_transaction_reset_ctx_content(core_transaction_t* tr, int kind, core_t* core, core_message_t* msg)
{
    if (!tr || !core || !msg)
        return OSIP_BADPARAMETER;
    unlink_from_machine(tr);
    disarm(tr->timer_retrans);
    disarm(tr->timer_final);
    disarm(tr->timer_wait);
    tr->completed_ms = -1;
    if (tr->core != core) {
        // The record moves to another core: its id is filed there.
        forget_id(tr);
        tr->ended_hook.unlink();
        core->by_id[tr->transactionid] = tr;
    }
    tr->core = core;
    switch (kind) {
    case 0: tr->ctx_type = ICT; tr->state = ICT_PRE_CALLING; break;
    case 1: tr->ctx_type = IST; tr->state = IST_PRE_PROCEEDING; break;
    case 2: tr->ctx_type = NICT; tr->state = NICT_PRE_TRYING; break;
    default: tr->ctx_type = NIST; tr->state = NIST_PRE_TRYING; break;
    }
    if (tr->orig_request != msg) {
        core_message_free(tr->orig_request);
        tr->orig_request = msg;
    }
    osip_via_t* via = msg->sip ? top_via(msg->sip) : nullptr;
    set_branch(tr, via ? match_key(msg->sip, via).c_str() : nullptr);
    tr->reliable = via_is_reliable(via);
    if (tr->ctx_type == ICT || tr->ctx_type == NICT) {
        char* host = nullptr;
        int port = 5060;
        core_guess_request_host(msg, &host, &port);
        osip_free(tr->dest_host);
        tr->dest_host = host ? osip_strdup(host) : nullptr;
        tr->dest_port = port;
    }
    link_to_machine(tr);
    return 0;
}

int core_remove_transaction(core_t* core, core_transaction_t* tr)
{
    if (!core || !tr)
        return OSIP_BADPARAMETER;
    disarm(tr->timer_retrans);
    disarm(tr->timer_final);
    disarm(tr->timer_wait);
    unlink_from_machine(tr);
    return 0;
}
namespace {
void set_destination(core_transaction_t* tr, core_fsm_type_t kind, const char* host, int port)
{
    if (!tr || tr->ctx_type != kind || !host)
        return;
    if (tr->dest_host != host) { // the caller may pass our own copy
        char* copy = osip_strdup(host);
        if (!copy)
            return;
        osip_free(tr->dest_host);
        tr->dest_host = copy;
    }
    tr->dest_port = port;
}
} // namespace

void core_ict_set_destination(core_transaction_t* tr, const char* host, int port)
{
    set_destination(tr, ICT, host, port);
}

void core_nict_set_destination(core_transaction_t* tr, const char* host, int port)
{
    set_destination(tr, NICT, host, port);
}

void core_transaction_terminate(core_transaction_t* tr, int terminated_state)
{
    if (tr && !core_transaction_is_terminated(tr))
        terminate(tr, terminated_state, false);
}

bool core_transaction_is_terminated(const core_transaction_t* tr)
{
    return tr->state == ICT_TERMINATED || tr->state == IST_TERMINATED || tr->state == NICT_TERMINATED ||
           tr->state == NIST_TERMINATED;
}

void core_transaction_set_state(core_transaction_t* tr, int state)
{
    if (!tr)
        return;
    tr->state = state;
    note_state(tr);
}

void core_transaction_timers_changed(core_transaction_t* tr)
{
    if (tr)
        refile_timers(tr);
}

size_t core_transaction_count(const core_t* core, core_fsm_type_t type)
{
    return core->machines[type].live.size();
}

core_transaction_t* core_transaction_first(core_t* core, core_fsm_type_t type)
{
    core_machine_list_t& live = core->machines[type].live;
    return live.empty() ? nullptr : &live.front();
}

core_transaction_t* core_transaction_next(core_transaction_t* tr)
{
    if (!tr || !tr->in_machine)
        return nullptr;
    core_machine_list_t& live = tr->core->machines[tr->ctx_type].live;
    auto it = std::next(live.iterator_to(*tr));
    return it == live.end() ? nullptr : &*it;
}

core_transaction_t* core_transaction_by_id(core_t* core, int tid)
{
    if (!core)
        return nullptr;
    auto it = core->by_id.find(tid);
    return it == core->by_id.end() ? nullptr : it->second;
}

core_transaction_t* core_transaction_find(core_t* core, const core_message_t* msg)
{
    if (!msg || !msg->sip || !msg->sip->cseq || !msg->sip->cseq->method)
        return nullptr;
    osip_via_t* via = top_via(msg->sip);
    const bool request = core_msg_is_request(msg);
    const char* branch = branch_of(via);
    std::string fallback; // the key of a request without a branch
    if (!branch || !branch[0]) {
        // Our own requests always carry a branch: a response without one matches nothing.
        if (!request || !via || (fallback = match_key(msg->sip, via)).empty())
            return nullptr;
        branch = fallback.c_str();
    }
    const char* method = msg->sip->cseq->method;
    const bool invite_side = strcmp(method, "INVITE") == 0 || (request && strcmp(method, "ACK") == 0);
    const core_fsm_type_t kind = request ? (invite_side ? IST : NIST) : (invite_side ? ICT : NICT);
    core_branch_index_t& index = core->by_branch[kind];
    if (index.count == 0)
        return nullptr;
    const size_t hash = branch_hash_of(branch);
    for (core_transaction_t* tr = *bucket_of(index, hash); tr; tr = tr->branch_next) {
        if (tr->branch_hash != hash || tr->branch != branch)
            continue;
        const osip_message_t* req = tr->orig_request->sip;
        if (!request) {
            if (strcmp(req->cseq->method, method) == 0)
                return tr;
            continue;
        }
        osip_via_t* tv = top_via(req);
        if (!tv || !tv->host || !via->host || strcasecmp(tv->host, via->host) != 0)
            continue;
        if (strcmp(tv->port ? tv->port : "5060", via->port ? via->port : "5060") != 0)
            continue;
        if (!invite_side && strcmp(req->cseq->method, method) != 0)
            continue;
        return tr;
    }
    return nullptr;
}

int core_find_transaction_and_add_event(core_t* core, core_message_t* msg)
{
    core_transaction_t* tr = core_transaction_find(core, msg);
    if (!tr)
        return -1;
    if (!core_msg_is_request(msg)) {
        msg->linedata = tr->linedata;
        core_transaction_add_event(tr, CORE_RCV_RESPONSE, msg);
    } else if (core_msg_is_method(msg, CORE_METHOD_ACK)) {
        core_transaction_add_event(tr, CORE_RCV_ACK, msg);
    } else {
        core_transaction_add_event(tr, CORE_RCV_REQUEST, msg);
    }
    return 0;
}

int core_dialog_match_as_uas(core_dialog_t* dialog, const core_message_t* request)
{
    if (!dialog || !request || !request->sip)
        return -1;
    return osip_dialog_match_as_uas(dialog, request->sip);
}

int core_dialog_init_as_uac_with_remote_request(core_dialog_t** dialog, const core_message_t* request,
                                                int local_cseq, int from_is_local)
{
    if (!dialog)
        return OSIP_BADPARAMETER;
    *dialog = nullptr;
    if (!request || !request->sip)
        return OSIP_BADPARAMETER;
    const int rc = osip_dialog_init_as_uac_with_remote_request(dialog, request->sip, local_cseq);
    if (rc != 0 || !*dialog || !from_is_local)
        return rc;
    std::swap((*dialog)->local_uri, (*dialog)->remote_uri);
    std::swap((*dialog)->local_tag, (*dialog)->remote_tag);
    return 0;
}

int core_dialog_match_from_is_local_as_uas(const core_dialog_t* dialog, const core_message_t* request)
{
    if (!dialog || !request || !request->sip || !request->sip->call_id || !request->sip->from ||
        !request->sip->to || !dialog->call_id || !dialog->local_tag || !dialog->remote_tag)
        return -1;
    char* call_id = nullptr;
    if (osip_call_id_to_str(request->sip->call_id, &call_id) != 0 || !call_id)
        return -1;
    const bool same_call = strcmp(call_id, dialog->call_id) == 0;
    osip_free(call_id);
    osip_generic_param_t* from_tag = nullptr;
    osip_generic_param_t* to_tag = nullptr;
    osip_from_get_tag(request->sip->from, &from_tag);
    osip_to_get_tag(request->sip->to, &to_tag);
    if (!same_call || !from_tag || !from_tag->gvalue || !to_tag || !to_tag->gvalue)
        return -1;
    return strcmp(from_tag->gvalue, dialog->local_tag) == 0 && strcmp(to_tag->gvalue, dialog->remote_tag) == 0 ? 0
                                                                                                                : -1;
}

int core_dialog_update_core_cseq_as_uas(core_dialog_t* dialog, const core_message_t* request)
{
    if (!dialog || !request || !request->sip)
        return -1;
    return osip_dialog_update_osip_cseq_as_uas(dialog, request->sip);
}

int core_via_match(osip_via_t* a, osip_via_t* b) { return osip_via_match(a, b); }

void core_ict_execute(core_t* core) { run_events(core, ICT, ict_event); }
void core_ist_execute(core_t* core) { run_events(core, IST, ist_event); }
void core_nict_execute(core_t* core) { run_events(core, NICT, nict_event); }
void core_nist_execute(core_t* core) { run_events(core, NIST, nist_event); }
void core_timers_ict_execute(core_t* core) { run_timers(core, ICT, ict_timers); }
void core_timers_ist_execute(core_t* core) { run_timers(core, IST, ist_timers); }
void core_timers_nict_execute(core_t* core) { run_timers(core, NICT, nict_timers); }
void core_timers_nist_execute(core_t* core) { run_timers(core, NIST, nist_timers); }

int64_t core_timers_gettimeout(core_t* core)
{
    int64_t due = -1;
    for (const core_machine_t& m : core->machines) {
        if (!m.ready.empty())
            return 0;
        if (!m.timers.empty() && (due < 0 || m.timers.begin()->due_ms < due))
            due = m.timers.begin()->due_ms;
    }
    return due < 0 ? -1 : std::max<int64_t>(0, due - core_now_ms(core));
}

void core_add_user_event(core_t* core, void* user_data, void* instance, int i1, int i2, void* object,
                         void (*callback)(core_user_event_t*, int))
{
    auto* ev = new core_user_event_t{user_data, instance, i1, i2, object, callback};
    std::lock_guard<std::mutex> lock(core->user_event_lock);
    core->user_events.push_back(ev);
}

size_t core_user_event_count(core_t* core)
{
    std::lock_guard<std::mutex> lock(core->user_event_lock);
    return core->user_events.size();
}

int core_last_transaction_id(const core_t* core)
{
    return core->next_transaction_id;
}

void core_user_event_execute(core_t* core)
{
    std::deque<core_user_event_t*> batch;
    {
        std::lock_guard<std::mutex> lock(core->user_event_lock);
        batch.swap(core->user_events);
    }
    for (core_user_event_t* ev : batch) {
        if (ev->callback) {
            ev->callback(ev, 0);
            ev->callback(ev, 1);
        }
        delete ev;
    }
}

void core_user_event_release_all(core_t* core)
{
    std::deque<core_user_event_t*> batch;
    {
        std::lock_guard<std::mutex> lock(core->user_event_lock);
        batch.swap(core->user_events);
    }
    for (core_user_event_t* ev : batch) {
        if (ev->callback)
            ev->callback(ev, 1);
        delete ev;
    }
}
