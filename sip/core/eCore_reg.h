#pragma once
// Registrations: one record per line and server; REGISTER building, sending,
// refresh and retry bookkeeping.
#include "eCore.h"

// How many times a REGISTER's challenge is answered before the registration
// fails; a refused login sets the count to this at once.
constexpr int kRegChallengeAnswers = 4;

// How a registration over UDP keeps its NAT binding and learns that it was
// lost. Registrars that support RFC 5626 keep-alives answer a STUN binding
// request on their SIP port with the address they see the program at: an
// answer with another address than before (the NAT gave a new mapping), or
// no answer from a registrar that answered before, renews the registration
// at once. A registrar that never answers gets CRLF keep-alives.
struct eCore_reg_keepalive_t
{
    int stun = 0; // 0 not known yet, 1 answers, -1 does not
    bool pending = false;
    unsigned char tid[12] = {};
    long sent_s = 0;
    char mapped[72] = {}; // "address:port" the registrar last saw us at, empty when not known
};

struct eCore_reg_t
{
    int r_id = 0;
    int r_reg_period = 3600;
    char* r_aor = nullptr;
    char* r_registrar = nullptr;
    char* r_contact = nullptr;
    char r_line[16] = {};
    char r_qvalue[16] = {};
    linedata_t linedata;
    int refresh_before_expire = 0;
    int keep_alive_period = 0;
    core_transaction_t* r_last_tr = nullptr;
    int r_retry = 0;
    // The last REGISTER's credentials answer the challenge of the one before
    // it; false when they were reused from an earlier exchange (a refresh) or
    // there are none.
    bool r_answers_challenge = false;
    char* keepalive_host = nullptr;
    int keepalive_port = 0;
    int r_switching = 0;
    int secondary_dest = 0;
    // Connections to the registrar lost in a row, and when the last one went
    // (seconds of the instance clock): the registration is renewed at once
    // after a first loss, then after a growing pause
    // (eCore_register_reconnect_pause).
    int r_lost = 0;
    long r_lost_at = 0;
    // When a REGISTER of the registration last succeeded (seconds of the
    // instance clock): a loss that comes after the connection held
    // kRegHeldSeconds past that success is a first loss again, so a registrar
    // that drops a connection now and then is reconnected to at once every
    // time; only one that drops or refuses each new connection straight away
    // is asked less and less often.
    long r_registered_at = -1;
    // The Contact URI the registrar last accepted for this registration, or
    // none. A REGISTER that goes out with another one (a new connection's
    // local port, a new local address) also carries this one with expires 0,
    // so the registrar keeps one binding for the line and never forks a call
    // in to a connection or address that is gone.
    char* r_bound_contact = nullptr;
    // From a loss to the next success: a REGISTER of the renewal that does
    // not reach the registrar (refused, reset: a registrar restarting) is
    // tried again after the next pause instead of failing the line, up to
    // kRegReconnectTries losses and failures in a row.
    bool r_renewing = false;
    eCore_reg_keepalive_t r_keepalive;
    core_list_t r_pending_trs{};
    eCore_reg_t* next = nullptr;
    eCore_reg_t* parent = nullptr;
};

// Whether a REGISTER refused 423 can be sent again with the registrar's
// Min-Expires: only when that is longer than the expiry the REGISTER asked
// for. A registrar that wants less than it was offered would refuse every
// copy; the refusal is a failure then, retried by the line's back-off.
bool eCore_register_423_can_retry(const core_transaction_t* tr);
// The same, judged from a REGISTER and its 423 (a failure event's own copies).
bool eCore_register_423_can_retry(const core_message_t* request, const core_message_t* response);

// The pause before the REGISTER that follows the lost-th loss in a row of
// the registration's connection (or the failure of the REGISTER that renewed
// it): none after the first, then 1, 2, 4, 8 s up to kRegReconnectCapSeconds.
inline constexpr int kRegReconnectCapSeconds = 30;
inline constexpr int kRegReconnectTries = 6;
inline constexpr int kRegHeldSeconds = 2;
int eCore_register_reconnect_pause(int lost);
// A REGISTER of the registration succeeded now (instance lock held): the
// renewal after a loss is over and the losses in a row start again.
void eCore_register_succeeded(eCore_t* core, eCore_reg_t* reg);
// The registrar accepted `request` (a REGISTER of the registration): its
// first Contact is the binding to replace next time, none after an
// unregistration (instance lock held).
void eCore_register_bound(eCore_reg_t* reg, const core_message_t* request, bool unregistered);
// The address the registrar saw the REGISTER come from (its answer's top Via
// "received" and "rport"), the base against which keep-alive answers are
// compared; nothing when the answer names none (instance lock held).
void eCore_register_seen_at(eCore_reg_t* reg, const core_message_t* response);

// ---- keep-alives (the user agent times them; the transports send them)

// The longest pause between two UDP keep-alives: NAT bindings of 20 s and
// more stay up, whatever longer time the line is configured with.
inline constexpr int kUdpKeepAliveMaxMs = 18000;
// A STUN keep-alive not answered in this time is lost.
inline constexpr int kKeepAliveAnswerSeconds = 2;
// The pause before the next keep-alive of a registration over `transport`
// (eCore transport id) for a line configured with `configured_ms`, in whole
// seconds: over UDP at most kUdpKeepAliveMaxMs, spread over its last fifth by
// `random` so that many programs behind one NAT do not send in step; over a
// connection the configured time.
int eCore_keepalive_gap_ms(int configured_ms, int transport, unsigned random);
// Whether the next keep-alive of the registration over `transport` is a STUN
// binding request.
bool eCore_keepalive_by_stun(const eCore_reg_t* reg, int transport);
// A STUN keep-alive of the registration leaves now: its transaction id into
// `tid` (instance lock held).
void eCore_keepalive_stun_sent(eCore_t* core, eCore_reg_t* reg, unsigned char tid[12]);
// Looks after an unanswered STUN keep-alive whose time is up (instance lock
// held): the registration is renewed at once when the registrar answered
// before, else its keep-alives fall back to CRLF.
void eCore_keepalive_check(eCore_t* core, eCore_reg_t* reg);
// When eCore_keepalive_check has something to do (seconds of the instance
// clock), or LONG_MAX.
long eCore_keepalive_due_s(const eCore_reg_t* reg);
// Sends a STUN binding request with `tid` from the instance's UDP socket;
// 0 when sent.
int eCore_udp_send_stun_binding(eCore_t* core, const char* host, int port, const unsigned char tid[12]);
// Called with each datagram the UDP transport reads, without the instance
// lock: true when it was the answer to a STUN keep-alive of a registration
// (it is taken here; a changed address renews the registration at once).
bool _eCore_keepalive_stun_answer(eCore_t* core, const unsigned char* data, size_t len);
// The losses in a row before one that happens now: 0 when the last success
// came after the last loss and held kRegHeldSeconds, or when the last loss is
// long past.
int eCore_register_losses_in_a_row(const eCore_reg_t* reg, long now);
// Times the registration's automatic refresh `seconds` from now (instance
// lock held), the period it registered with left as it is.
void eCore_register_refresh_after(eCore_t* core, eCore_reg_t* reg, int seconds);

int eCore_register_build_initial_register_withqvalue(eCore_t* core, const char* aor, const char* registrar,
                                                     const char* contact, int expires, const char* qvalue,
                                                     core_message_t** out, const linedata_t* ld, int tag);
int eCore_register_build_initial_register(eCore_t* core, const char* aor, const char* registrar, const char* contact,
                                          int expires, core_message_t** out, const linedata_t* ld, int tag);
int eCore_register_build_register(eCore_t* core, int rid, int expires, core_message_t** out);
int eCore_register_send_register(eCore_t* core, int rid, core_message_t* msg);
int eCore_register_remove(eCore_t* core, int rid);
eCore_reg_t* eCore_reg_find(eCore_t* core, int rid);
// The registration with this id (instance lock held): 0 and *reg;
// OSIP_BADPARAMETER for an id of 0 or below, OSIP_NOTFOUND when none has it.
int _eCore_reg_find_id(eCore_t* core, eCore_reg_t** reg, int rid);
// The first registration of this line and server index (instance lock held), or null.
eCore_reg_t* _eCore_reg_search_by_line_server(eCore_t* core, int lid, int server_idx);

// Empties a pending list; each parked transaction ends (ICT for an INVITE, NICT otherwise).
void _eCore_reg_clear_unprocess_transaction(core_list_t* pending);
// Drops the parked SUBSCRIBE transactions; the others stay parked.
void _eCore_reg_clear_unprocess_sub_transaction(core_list_t* pending);
