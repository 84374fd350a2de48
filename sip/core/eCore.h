#pragma once
// eCore: the SIP transaction-user core. One instance per address family owns
// its transports, the transaction machines, registrations and the event queue
// towards the user agent, and runs one thread that waits for network input and
// runs timers and machines under the instance lock.
#include "core_osip.h"
#include "frame_limits.h"
#include "invite_burst.h"

#include <osip2/osip_fifo.h>

#include <netinet/in.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <cctype>
#include <mutex>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

struct eCore_t;
struct eCore_reg_t;
struct jauthinfo_t;
struct core_hash_table_t;
struct spc_jpipe_t;
struct eCore_event_t;

// A transport: settings, then its operations. Each instance keeps its own copy
// (listening port, family, interface), so the two address families never
// overwrite each other's settings.
struct eXtl_table_t
{
    int enabled;
    int port;
    char name[10];
    char ifs[48];
    int proto_num;
    int family;
    int secure;
    int reliable;
    int (*init)(eCore_t*);
    int (*free)(eCore_t*);
    int (*open)(eCore_t*);
    int (*set_fdset)(eCore_t*, fd_set* rd, fd_set* wr, int* max);
    int (*read_message)(eCore_t*, fd_set* rd, fd_set* wr);
    int (*send_message)(eCore_t*, core_transaction_t*, core_message_t*, char* host, int port, int socket);
    int (*keepalive)(eCore_t*, char* host, int port);
    int (*set_socket)(eCore_t*, int socket);
    int (*get_socket)(eCore_t*);
    int (*masquerade_contact)(eCore_t*, const char* addr, int port);
    int (*get_masquerade_contact)(eCore_t*, char* addr, int addr_size, char* port, int port_size);
};

extern const eXtl_table_t eXtl_udp; // templates copied into each instance
extern const eXtl_table_t eXtl_tcp;
extern const eXtl_table_t eXtl_tls;
extern const char* const eXtl_trans[4];

// The questions the core asks its user agent through cb_get_option (and the
// one answer it hands over through cb_set_option). The numbers are the
// interface between the two: the user agent answers by them.
enum eCore_option_t
{
    ECORE_OPT_MESSAGE_LINE = 1,            // line data of a received message
    ECORE_OPT_SERVER_TYPE = 3,             // the line's server type
    ECORE_OPT_SERVER_RID = 4,              // registration id of a server of the line
    ECORE_OPT_AUTH_USER_NAME = 5,          // user name for authentication and dialogs
    ECORE_OPT_REREGISTER_AUTH = 6,         // credentials on a REGISTER without a challenge
    ECORE_OPT_RPORT = 7,                   // rport in Via
    ECORE_OPT_LINE_REGISTERED = 8,         // is the line registered
    ECORE_OPT_SUB_REFRESH_MARGIN = 9,      // refresh margin of subscriptions
    ECORE_OPT_PROXY_REQUIRE = 10,          // Proxy-Require value
    ECORE_OPT_USER_AGENT = 11,             // User-Agent value with the line's extension
    ECORE_OPT_TRUSTED_PEER = 12,           // is this address a trusted peer
    ECORE_OPT_TLS_CERT_HOST = 13,          // does the peer's certificate fit a configured host
    ECORE_OPT_CALLID_WITHOUT_IP = 14,      // Call-ID without an IP address
    ECORE_OPT_CALLID_TYPE = 15,            // Call-ID form
    ECORE_OPT_CALLID_MAC = 16,             // the device's MAC text for the Call-ID
    ECORE_OPT_LOCAL_ADDRESS = 17,          // local address to listen on and to advertise
    ECORE_OPT_NAT_TYPE = 18,               // the line's NAT mode
    ECORE_OPT_IP_LINE = 19,                // the phone's IP-call line
    ECORE_OPT_CSEQ_CHECK = 20,             // requests in a dialog must come in CSeq order
    ECORE_OPT_TOTAG_CHECK = 21,            // a new INVITE with a To tag is refused
    ECORE_OPT_XOR_ENCRYPT = 22,            // scrambling of UDP signalling
    ECORE_OPT_TLS_SIPS = 23,               // sips URIs over TLS
    ECORE_OPT_AUTO_REINVITE = 24,          // automatic re-INVITE of a call
    ECORE_OPT_LEARNED_ADDRESS = 25,        // address and port learned from the server
    ECORE_OPT_SET_LEARNED_ADDRESS = 26,    // (cb_set_option) the learned address to keep
    ECORE_OPT_CONTACT_LINE_PARAM = 27,     // Contact "line" parameter
    ECORE_OPT_ASSOCIATED_URI_MATCH = 28,   // does a From match the line's associated URIs
    ECORE_OPT_STATIC_NAT_TYPE = 29,        // static NAT use
    ECORE_OPT_SERVER_FAILBACK = 30,        // does a server fail back (user agent's fail-over)
    ECORE_OPT_SUB_REFRESH_RANDOM = 31,     // random subscription refresh
    ECORE_OPT_TCP_KEEPALIVE = 32,          // TCP keep-alive settings (four ints)
    ECORE_OPT_RURI_TRANSPORT = 33,         // transport parameter in the Request-URI
    ECORE_OPT_TLS_DEFAULT_PORT = 34,       // port 5060 over TLS becomes 5061
    ECORE_OPT_CONTACT_EXT = 35,            // Contact extension parameters
    ECORE_OPT_ACK_REPEAT = 36,             // is this ACK a repeat
    ECORE_OPT_SESSION_ROLE = 37,           // session-timer refresher role
    ECORE_OPT_SESSION_EXPIRES = 38,        // session expiry
    ECORE_OPT_PANI_HEADER = 39,            // P-Access-Network-Info on an outgoing message
    ECORE_OPT_REG_CONTACT_EXT = 40,        // REGISTER Contact extension parameters
    ECORE_OPT_EMPTY_PASSWORD_AUTH = 41,    // credentials with an empty password
    ECORE_OPT_VIA_ALIAS = 42,              // Via alias
    ECORE_OPT_STATIC_NAT_ADDR = 43,        // static NAT address
    ECORE_OPT_DEST_ALLOWED = 44,           // may this request go to this destination
    ECORE_OPT_REQUEST_FILTER = 45,         // digest and source checks of a received request
    ECORE_OPT_FILTER_REALM = 46,           // digest realm of our own challenges
    ECORE_OPT_NTLM_GSSAPI_DATA = 50,       // NTLM AUTHENTICATE message as gssapi-data
    ECORE_OPT_NTLM_SIGNATURE = 51,         // NTLM signature of a request
    ECORE_OPT_SIP_INSTANCE = 53,           // "+sip.instance" value (newly allocated)
    ECORE_OPT_PUBLIC_GRUU = 54,            // the line's public GRUU
    ECORE_OPT_TLS_DSK_NEGOTIATE = 56,      // advance the TLS-DSK negotiation
    ECORE_OPT_TLS_DSK_GSSAPI_DATA = 57,    // TLS-DSK gssapi-data
    ECORE_OPT_TLS_DSK_SIGNATURE = 58,      // TLS-DSK signature of a request
    ECORE_OPT_CALL_INFO = 59,              // the peer cancelled this call
    ECORE_OPT_GRUU = 60,                   // GRUU switch of the line
};

// Results of the core's functions besides 0, -1 and oSIP's codes
// (OSIP_BADPARAMETER, OSIP_NOMEM, OSIP_NOTFOUND, ...).
constexpr int ECORE_ERR_NO_TRANSPORT = -8; // no open transport for the message
constexpr int ECORE_ERR_DEST_REFUSED = -8; // the user agent refused the destination (ECORE_OPT_DEST_ALLOWED)

using eCore_get_option_t = int (*)(eCore_t*, int id, void* arg, void* out1, void* out2);
using eCore_set_option_t = int (*)(eCore_t*, int id, void* arg, void* in1, void* in2);

struct jauthinfo_t
{
    char username[128];
    char auth_name[128];
    char password[128];
    int lid;
    char ha1[50];
    char realm[50];
    jauthinfo_t* parent;
    jauthinfo_t* next;
};

// The outgoing subscriptions of an instance by the line-feature key ids they
// hold: key ids are small numbers (a phone's key index), so those below
// kDirect are looked up by index, any other through a hash map.
class eCore_subscribe_key_file_t
{
public:
    using holders_t = std::vector<struct eCore_subscribe_t*>;
    static constexpr int kDirect = 4096;

    // The subscriptions holding the key, in the order they took it (null: none).
    const holders_t* find(int key) const
    {
        if (key >= 0 && key < kDirect) {
            if (size_t(key) < m_direct.size() && !m_direct[size_t(key)].empty())
                return &m_direct[size_t(key)];
            return nullptr;
        }
        auto it = m_other.find(key);
        return it == m_other.end() ? nullptr : &it->second;
    }
    void add(int key, struct eCore_subscribe_t* sub)
    {
        if (key >= 0 && key < kDirect) {
            if (size_t(key) >= m_direct.size())
                m_direct.resize(size_t(key) + 1);
            m_direct[size_t(key)].push_back(sub);
        } else {
            m_other[key].push_back(sub);
        }
    }
    void remove(int key, struct eCore_subscribe_t* sub)
    {
        holders_t* holders = nullptr;
        if (key >= 0 && key < kDirect) {
            if (size_t(key) < m_direct.size())
                holders = &m_direct[size_t(key)];
        } else if (auto it = m_other.find(key); it != m_other.end()) {
            holders = &it->second;
        }
        if (!holders)
            return;
        for (auto it = holders->begin(); it != holders->end(); ++it)
            if (*it == sub) {
                holders->erase(it);
                break;
            }
        if (holders->empty() && !(key >= 0 && key < kDirect))
            m_other.erase(key);
    }
    // Gives back all memory (the file must be empty of live subscriptions).
    void release()
    {
        std::vector<holders_t>().swap(m_direct);
        std::unordered_map<int, holders_t>().swap(m_other);
    }

private:
    std::vector<holders_t> m_direct;
    std::unordered_map<int, holders_t> m_other;
};

// The outgoing subscriptions of an instance by the address they watch: the
// user and host of the To URI they were linked with, compared without regard
// to case. Holders of one address are kept in the order they were linked, so
// the last of them is the first in the instance's list (which takes new ones
// at its head).
class eCore_subscribe_uri_file_t
{
public:
    using holders_t = std::vector<struct eCore_subscribe_t*>;

    // The key of a user and host; empty when either is missing or empty (such
    // an address matches nothing).
    static std::string key_of(const char* user, const char* host)
    {
        if (!user || !host || !*user || !*host)
            return std::string();
        std::string key;
        for (const char* p = user; *p; ++p)
            key += char(tolower(static_cast<unsigned char>(*p)));
        key += '\0';
        for (const char* p = host; *p; ++p)
            key += char(tolower(static_cast<unsigned char>(*p)));
        return key;
    }
    // The subscriptions that watch the address, in the order they were linked (null: none).
    const holders_t* find(const std::string& key) const
    {
        if (key.empty())
            return nullptr;
        auto it = m_by_address.find(key);
        return it == m_by_address.end() ? nullptr : &it->second;
    }
    void add(const std::string& key, struct eCore_subscribe_t* sub)
    {
        if (!key.empty())
            m_by_address[key].push_back(sub);
    }
    void remove(const std::string& key, struct eCore_subscribe_t* sub)
    {
        auto it = m_by_address.find(key);
        if (it == m_by_address.end())
            return;
        for (auto h = it->second.begin(); h != it->second.end(); ++h)
            if (*h == sub)
            {
                it->second.erase(h);
                break;
            }
        if (it->second.empty())
            m_by_address.erase(it);
    }
    // Gives back all memory (the file must be empty of live subscriptions).
    void release() { std::unordered_map<std::string, holders_t>().swap(m_by_address); }

private:
    std::unordered_map<std::string, holders_t> m_by_address;
};

// The registrations in an instance's list by id, by their last transaction
// and by address of record, so that finding one does not walk the list (the
// list keeps their order).
struct eCore_reg_index_t
{
    std::unordered_map<int, struct eCore_reg_t*> by_id;
    std::unordered_map<const core_transaction_t*, struct eCore_reg_t*> by_tr;
    std::unordered_multimap<std::string, struct eCore_reg_t*> by_aor;
    // The ones whose period is 0 (unregistering or ended): the release step
    // looks at these only. One whose period is set again leaves at that step.
    std::unordered_set<struct eCore_reg_t*> ended;
    // Gives back all memory (the index must be empty of live registrations).
    void release()
    {
        decltype(by_id)().swap(by_id);
        decltype(by_tr)().swap(by_tr);
        decltype(by_aor)().swap(by_aor);
        decltype(ended)().swap(ended);
    }
};

struct eCore_t
{
    eXtl_table_t* eXtl[4] = {};
    int eXtl_opened[4] = {};
    eXtl_table_t eXtl_tables[4] = {}; // this instance's own transport settings
    void* eXtludp_reserved = nullptr;
    void* eXtltcp_reserved = nullptr;
    void* eXtltls_reserved = nullptr;
    void* eXtldtls_reserved = nullptr;
    int proto_family = AF_INET;
    char* user_agent = nullptr;
    eCore_reg_t* j_reg = nullptr;
    eCore_reg_index_t j_reg_index; // of the registrations in j_reg
    void* j_calls = nullptr;
    void* j_subscribes = nullptr;
    // The linked outgoing subscriptions by each line-feature key id they hold.
    eCore_subscribe_key_file_t j_subscribe_keys;
    // The same subscriptions by the address they watch.
    eCore_subscribe_uri_file_t j_subscribe_uris;
    void* j_notifies = nullptr;
    void* j_pub = nullptr;
    // Transactions the instance keeps until they end (the release step frees them).
    core_kept_list_t j_transactions;
    core_t* j_core = nullptr;
    std::atomic<int> j_stop_ua{0};
    // Whether the instance's thread saw a live transaction since it last gave
    // idle memory back (see eCore_release_idle_memory).
    bool j_busy_since_release = false;
    // Whether a request from outside was in flight since then.
    bool j_served_since_release = false;
    pthread_cond_t* j_cond = nullptr;
    std::mutex* j_mutexlock = nullptr;
    pthread_t* j_thread = nullptr;
    spc_jpipe_t* j_socketctl = nullptr;
    spc_jpipe_t* j_socketctl_event = nullptr;
    core_fifo_t* j_events = nullptr;
    jauthinfo_t* authinfos = nullptr;
    jauthinfo_t acd_authinfo{};
    // Header fields and Via values a received message may carry (option 22).
    std::atomic<int> max_headers{kCoreDefaultMaxHeaders};
    // Deadlines of accepted TCP and TLS connections, in ms (0: none): the TLS
    // handshake must end within the first; a whole message must arrive within
    // the second of the accept, and a begun message must end within it.
    std::atomic<int> stream_handshake_ms{10000};
    std::atomic<int> stream_idle_ms{32000};
    // Accepted connections of the TCP [0] and TLS [1] transports still under a
    // deadline; while there are any, the idle wait is one second.
    std::atomic<int> stream_watched[2]{};
    int keep_alive = 0;
    int keep_alive_options = 0;
    int learn_port = 0;
    int use_rport = 0;
    int dns_capabilities = 0;
    int dscp = 0;
    int tcp_contact_bind_port = 0;
    int tls_contact_bind_port = 0;
    int send_response_by_request = 0;
    int tls_check_ca = 0;
    int listen_adaptive = 0;
    int call_release_time_out = 3600; // seconds an unanswered INVITE may stay
    // New INVITEs lately, to refuse a flood of them here (under the lock).
    core_invite_burst_t invite_burst;
    char ipv4_for_gateway[256] = {};
    char ipv6_for_gateway[256] = {};
    core_hash_table_t* auth_nonce_table = nullptr;
    struct eCore_nonce_issuer_t* req_nonces = nullptr; // nonces of our own 401 challenges
    int (*cb_alloc_cid)(void* call) = nullptr;
    eCore_get_option_t cb_get_option = nullptr;
    eCore_set_option_t cb_set_option = nullptr;
    int (*cb_bind_range_port)(eCore_t*, int socket, int protocol, const char* addr) = nullptr;
    int (*cb_data_recvfrom)(void* stun, const char* data, int len, const char* host, int port) = nullptr;
    void (*cb_start_stun_query)(eCore_t*) = nullptr;
    void* stun_query[2] = {};
    void* ua_ctx = nullptr;
    int (*cb_transaction_wakeup)(eCore_t*, core_transaction_t*, core_message_t*, int copied) = nullptr;
    void (*cb_cancel_dns)(eCore_t*, core_transaction_t*) = nullptr;
    void (*cb_sip_message)(eCore_t*, core_message_t*, int direction, const char* host, int port, int socket) = nullptr;
    char recv_buf[62465] = {};
};

// ---- instance, thread and main loop
eCore_t* eCore_malloc();
int eCore_init(eCore_t* core);
int eCore_listen_addr(eCore_t* core, int protocol, const char* addr, int port, int family, int secure);
// The question of ECORE_OPT_ASSOCIATED_URI_MATCH (does a request's To belong to the line's
// accounts): the line and the To URI as parsed (no text is printed for it).
struct eCore_account_check_t
{
    int lid;
    const osip_uri_t* url;
};

// The third argument of ECORE_OPT_TRUSTED_PEER, when the question is about a
// request that opens a dialog: where it came from beyond the host. Over a
// datagram transport a sender's address costs nothing to forge, so there the
// port must be one the trusted server sends from.
struct eCore_peer_source_t
{
    int port;
    int datagram; // 1: it came over UDP
};

// The local address of the family (AF_INET, AF_INET6) as the user agent
// reports it; 0, or -1 when it has none.
int eCore_guess_localip(eCore_t* core, int family, char* buf, int size);
// Ends the instance's thread (waits for it); the instance is still whole.
void eCore_stop_thread(eCore_t* core);
// Ends the thread if it still runs, frees everything the instance holds and
// leaves the record zeroed and marked stopped.
void eCore_quit(eCore_t* core);
int eCore_execute(eCore_t* core);
// Gives idle memory back (records kept for reuse, the calling thread's
// allocator lists, free glibc pages) once the instance's transactions have
// all ended after some were live; 1 when it did. Runs after every round of
// eCore_execute.
int eCore_release_idle_memory(eCore_t* core);
// On a thread that takes the instances' events: once an instance gave idle
// memory back, gives the calling thread's allocator lists back too and asks
// glibc to trim; 1 when it did. Cheap when there is nothing to do.
int eCore_release_thread_memory();
// The work of one main-loop round after its wait (takes the instance lock):
// user events, due timers, queued transaction events, then the release steps.
void eCore_execute_round(eCore_t* core);
// Instance settings by number; 22 is the header limit (0 or less: the
// default; below kCoreMinMaxHeaders: that minimum, enough for any request we
// serve). 0, or -2 for an unknown number.
int eCore_set_option(eCore_t* core, int id, const void* value);
void eCore_set_user_agent(eCore_t* core, const char* text);
const char* eCore_get_version();
int eCore_set_cbsipua_option(eCore_t* core, eCore_get_option_t get, eCore_set_option_t set, void* ua);
int eCore_lock(eCore_t* core);
int eCore_unlock(eCore_t* core);
// Wakes the instance's thread out of its wait (any thread, no lock needed), so
// that it runs what was queued or changed for it.
void _eCore_wakeup(eCore_t* core);
void eCore_wakeup_event(eCore_t* core);
void eCore_print_sip_msg(int on);
int eCore_need_print_body();
void eCore_printf_message(const char* text, int lid, int print_body);
void eCore_dump_send_buf(int lid, const char* host, int port, const char* text, int len);
void eCore_dump_read_buf(int lid, const char* host, int port, const char* text, int len);
int eCore_set_cbsip_message(eCore_t* core,
                            void (*hook)(eCore_t*, core_message_t*, int, const char*, int, int), void* ignored);
void eCore_enable_ipv6(int on);
// The first even port from start (8 tries, 2 apart) whose port and port + 1
// both bind, else one the system picks; -1 when even that fails.
int eCore_find_free_port(eCore_t* core, int start, int protocol);
int setsockopt_ipv6only(int socket);
void spc_usleep(long usec);
// Takes the next event, waiting until one is queued.
eCore_event_t* eCore_event_get(eCore_t* core);
// Transaction clock of the instance (monotonic ms), settable for tests.
void eCore_set_clock(eCore_t* core, core_clock_t clock, void* ctx);
// True while no clock was set above (the monotonic clock runs the core).
bool eCore_clock_is_real(eCore_t* core);

// ---- portability helpers
char* spc_strcasestr(const char* haystack, const char* needle);
int spc_is_ip_address(const char* text);
int spc_ipv6_addr_cmp(const char* a, const char* b);
unsigned int spc_build_random_number();
void spc_build_random_string(char* buf, int length);
long spc_time(long* out);
// The monotonic clock as a time value (timers and time stamps, never wall-clock time).
void spc_gettimeofday(timeval* tv);
void spc_no_mc_free(void* p); // frees p when not null
spc_jpipe_t* spc_jpipe();
int spc_jpipe_close(spc_jpipe_t* p);
int spc_jpipe_write(spc_jpipe_t* p, const void* buf, int len);
int spc_jpipe_read(spc_jpipe_t* p, void* buf, int len);
// Wakes the reader with one byte unless one is pending already; the reader
// empties the pipe with spc_jpipe_drain, then takes everything queued.
int spc_jpipe_signal(spc_jpipe_t* p);
void spc_jpipe_drain(spc_jpipe_t* p);
int spc_jpipe_get_read_descr(spc_jpipe_t* p);
// Binds `socket` to the literal `address` and `port` (IPv4 for family
// AF_INET or a negative family, else IPv6); -1 for a bad socket, address or port.
int spc_sock_bind(int family, int socket, const char* address, int port);
// 1 as soon as one of `count` UDP ports from `first` cannot be bound on the
// any-address of the family (AF_INET or negative: IPv4, else IPv6), else 0.
extern "C" int spc_check_port_in_use(int family, int first, int count);

// ---- transports
const char* eCore_transport_id2str(int id);
int eCore_transport_str2id(const char* text);
int eCore_transport_id(const core_message_t* msg);
int eCore_transport_set(core_message_t* msg, const char* name);
void eCore_masquerade_contact(eCore_t* core, int transport, const char* addr, int port);
int eCore_get_masquerade_contact(eCore_t* core, const core_message_t* msg, int transport, int lid, char* addr,
                                 int addr_size, char* port, int port_size);
void udp_tl_learn_port_from_via(eCore_t* core, core_message_t* response);
// Scrambled UDP form (obfuscation some peers speak; not encryption).
void udp_tl_scramble(const char* in, int len, char* out);   // out: len + 1 bytes
int udp_tl_unscramble(const char* in, int len, char* out);  // returns len - 1
// getaddrinfo for a host and port over UDP (IPPROTO_UDP) or a stream protocol,
// numeric when the host is an address (any thread; it may block on DNS for a
// name): 0 and *res (freed with freeaddrinfo), or -1.
int _eCore_get_addrinfo(struct addrinfo** res, const char* host, int port, int protocol);
int core_get_bind_port(int socket, int family);
int _tcp_tl_close_special_socket(eCore_t* core, const char* host, int port);
// The same as eCore_tls_close_stalled_sock for a TCP connection.
int _tcp_tl_close_stalled_socket(eCore_t* core, const char* host, int port);
// From any thread: the TCP (1) or TLS (2) connection to addr:port is closed on
// the instance's thread when it is stalled (see eCore_tls_close_stalled_sock),
// so that what is sent next opens a new one.
void eCore_close_stalled_connection(eCore_t* core, int transport, const char* addr, int port);

// ---- oSIP helpers of the core
// The transaction with this id among those the instance keeps until they end
// (instance lock held): 0 and *tr, or OSIP_NOTFOUND (*tr null).
int _eCore_transaction_find(eCore_t* core, int tid, core_transaction_t** tr);
// How many transactions the instance keeps until they end (instance lock
// held; the diagnostic dump).
size_t eCore_kept_transaction_count(eCore_t* core);
int eCore_period_to_refresh_time(int period, int lead);
// The inverse: the period whose refresh time with this lead is `after` seconds.
int eCore_refresh_time_to_period(int after, int lead);
// Seconds of the instance's transaction clock (monotonic; needs no lock).
long eCore_now_s(eCore_t* core);
// The core clock in milliseconds (the clock eCore_now_s counts in seconds).
int64_t eCore_now_ms(eCore_t* core);
// Automatic actions run by the user agent thread with the instance lock held:
// challenge retries and refreshes of registrations.
void eCore_automatic_action(eCore_t* core);
// The core clock's millisecond (core_now_ms) at which eCore_automatic_action
// may next have something to do by time alone: a refresh of a registration,
// publication or subscription, a session timer, a 491 re-INVITE, or a second
// on while a request of theirs is in flight. What an answer makes due (a
// challenge to answer) comes with the answer's event. INT64_MAX for nothing.
int64_t eCore_automatic_action_due_ms(eCore_t* core);
int eCore_refresh_is_need(long now, int period, int lead, long start);
int eCore_period_rand_fix(int period, int lead);

// ---- sending path
int manage_dest_ip_table(eCore_t* core, core_transaction_t* tr, core_message_t* msg);
// Sets a URI's transport parameter to a transport name: an existing one is
// replaced when it differs; none is added for UDP or for server type 1.
// *changed is set to 1 when the URI changed.
void update_uri_transport(osip_uri_t* uri, const char* name, int server_type, int* changed);
void update_sip_message_for_transport(eCore_t* core, core_message_t* msg, int transport);

// A message sent later by the core thread, outside any transaction.
struct eCore_deferred_send_t
{
    core_message_t* message = nullptr; // owned
    char host[48] = {};
    int port = 0;
};
// Queues a message for the core thread to send to host:port (the caller wakes it).
void eCore_deferred_send(eCore_t* core, core_message_t* msg, const char* host, int port);

// ---- answers to requests outside dialogs
int eCore_message_build_answer(eCore_t* core, int tid, int status, core_message_t** out);
int eCore_message_send_answer(eCore_t* core, int tid, int status, core_message_t* answer);
