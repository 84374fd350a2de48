#pragma once
// Registrations: one record per line and server; REGISTER building, sending,
// refresh and retry bookkeeping.
#include "eCore.h"

// How many times a REGISTER's challenge is answered before the registration
// fails; a refused login sets the count to this at once.
constexpr int kRegChallengeAnswers = 4;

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
    // From a loss to the next success: a REGISTER of the renewal that does
    // not reach the registrar (refused, reset: a registrar restarting) is
    // tried again after the next pause instead of failing the line, up to
    // kRegReconnectTries losses and failures in a row.
    bool r_renewing = false;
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
int eCore_register_reconnect_pause(int lost);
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
