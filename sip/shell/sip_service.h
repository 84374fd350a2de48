#pragma once
// The SIP service shell: the service context, its loop and the entry points
// its client and the user agent reach it through.
#include <stdint.h>

#include "sip_cfg.h"
#include "sip_ua_api.h"

// No round of the loop is due until an event asks for one.
#define SIP_ROUND_IDLE 0xFFFFFFFFu

#ifdef __cplusplus
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <string>
#include <vector>
extern "C" {
#endif

// The client's event callback; data is valid only during the call.
typedef long (*sip_service_callback)(void* user, unsigned int message, unsigned long wparam, unsigned long lparam,
                                     const void* data, int size);

// Registration bookkeeping of one line; a tick is 500 ms of the loop's
// monotonic clock, counted from 1 (0 marks a tick not taken).
typedef struct sip_line_info_t
{
    uint32_t magic;
    int32_t enable;
    int32_t loaded;
    int32_t reg_state; // -1 unknown, 0 idle, 1 registering, 2 registered, 3 failed, 4 unregistering, 5 unregistered
    uint32_t failed_tick;
    uint32_t retry_expire;
    // 1: a failed line waiting to retry tries at the next round (the network came back).
    int32_t retry_now;
    uint32_t unreg_tick;
    uint32_t unreg_timeout;
    // 1: reload the line (unregistering it first); 2: its stored settings
    // changed, reload only when what it registers with changed too.
    int32_t cfg_dirty;
    uint32_t nat_info_timeout;
    uint32_t nat_info_tick;
    int32_t unreg_req;
    // The registrar refused the line's name or password: the final answer
    // (401, 403 or 407), 0 otherwise. No timed retry then, and a reload with
    // the same settings (the store reports one save more than once) does not
    // try the same login again; changed settings, or the account switched off
    // and on, do.
    int32_t auth_refused;
    // The registrar accepted the line since it was loaded: a refusal later on
    // (a registrar that lost its state, a password changed on the server) is
    // tried again like any other failure, so the user stays reachable.
    int32_t accepted;
    uint64_t login_digest;   // of the settings the line was loaded with
    uint64_t refused_login;  // the digest of the settings refused, 0: none
    uint64_t account_digest; // of the settings the line was loaded with, its media formats aside
} sip_line_info_t;

enum sip_ua_state
{
    SIP_UA_STOPPED = 0,
    SIP_UA_FAILED = 1,
    SIP_UA_RUNNING = 2,
    SIP_UA_RELOADING = 3,
    SIP_UA_STOPPING = 4,
};

// Service status reported to the client with SIP_MSG_UPDATE_SERVICE_STATUS.
enum sip_service_status
{
    SIP_SERVICE_STOPPED = 0,
    SIP_SERVICE_RUNNING = 2,
    SIP_SERVICE_START_FAILED = 5,
    SIP_SERVICE_EXITED = 6,
};

typedef struct sip_app_t sip_app_t;

typedef struct sip_ipc_t
{
    char own_name[16];
    char peer_name[16];
    long (*post)(sip_app_t*, unsigned, unsigned long, unsigned long, const void*, int);
    long (*send)(sip_app_t*, unsigned, unsigned long, unsigned long, const void*, int);
    long (*call)(sip_app_t*, unsigned, unsigned long, unsigned long, const void*, int);
    long (*broadcast)(sip_app_t*, unsigned, unsigned long, unsigned long, const void*, int);
    long (*post2myslf)(sip_app_t*, unsigned, unsigned long, unsigned long, const void*, int);
    long (*notify_post)(sip_app_t*, unsigned, unsigned long, unsigned long, const void*, int);
    long (*notify_send)(sip_app_t*, unsigned, unsigned long, unsigned long, const void*, int);
    sip_service_callback callback;
    void* user;
} sip_ipc_t;

typedef struct sip_log_info_t
{
    int32_t default_level;
    int32_t level;    // from "any=", -1 when not given
    int32_t mode;     // bit 0: time stamps
    int32_t dl_level; // from "dlib="
    int32_t method;   // 1 trace, 2 standard output, 3 file
    char file[256];
} sip_log_info_t;

#ifdef __cplusplus
} // extern "C"

struct sip_app_t
{
    int (*rw_cfg)(int mode, int index, void* out);
    int (*alloc_cid)(int* out);
    sipua_evt_cb evt_cb;
    sip_ipc_t ipc;
    std::atomic<int> running;
    // Written by the service thread when it (re)creates the user agent, read
    // by every thread that sends a command.
    std::atomic<sipua_handle> ua_h;
    ua_cfg ua_cfg_;
    int argc;
    char** argv; // points into argv_store: the caller's vector may be gone once the service starts
    std::vector<std::string> argv_text;
    std::vector<char*> argv_store;
    int direct_start;
    // The service thread moves the state as it reloads and stops; a client's thread moves it too
    // (a direct start, stop or setting change). Every move is made under state_lock from the state
    // it was seen in, so neither undoes the other's (a stop that lands during a reload holds).
    std::atomic<int> start_req;
    std::atomic<int> ua_state;
    std::mutex state_lock;
    // The shell's thread, the agent's thread (its reports) and TalkD's (direct commands) all read
    // and write line_info, under line_lock. The lock is taken after an agent instance lock, so it is
    // never held while calling into the agent's line loading or destruction, which take those.
    std::recursive_mutex line_lock;
    sip_line_info_t line_info[SIP_MAX_LINE];
    sip_log_info_t log_info;
    pthread_t thread;
    int mode; // 1 own thread, 0 the caller's
    // The loop sleeps until the tick its last round named (next_round) or
    // until woken: a thread that gives it work (app_ask_round) or ends the
    // service.
    std::atomic<uint32_t> next_round;
    bool round_asked;
    bool resting; // waits with no round due (tests wait for it)
    std::mutex wake_lock;
    std::condition_variable wake;
};

typedef std::lock_guard<std::recursive_mutex> sip_line_guard;

extern "C" {
#endif

// The process's service context.
sip_app_t* app_get_context(void);

int app_thread_main(int argc, char** argv, int mode, sip_service_callback callback, void* user);
int app_main(sip_app_t* app);
int app_create(sip_app_t* app);
// One round of the loop at `tick`; leaves in app->next_round the tick the
// next is due at (SIP_ROUND_IDLE: only an event brings work).
int app_auto_action(sip_app_t* app, uint32_t tick);
// Runs a round now: what the loop acts on changed (a line's state or request,
// the service state).
void app_ask_round(sip_app_t* app);
void app_reload_line(sip_app_t* app, int line);
int app_do_register(sip_app_t* app, int line, int lparam);
int app_do_unregister(sip_app_t* app, int line);
int app_start_service(sip_app_t* app);
int app_stop_service(sip_app_t* app);
int app_cfg_change(sip_app_t* app, int type, int arg);
int app_cfg_load(sip_app_t* app, unsigned message, int kind, int line, const void* data, int size);
int app_cfg_get_register_account(sip_app_t* app, unsigned message, int selector, int lparam, const void* data,
                                 int size);
int app_alloc_cid(int* out);
int get_network_info(sip_network_t* out);
void* app_get_handle(void);
void signal_handle(int signal);
void catch_segv_sig(void);
// Gives the configuration reader the user agent's services it needs.
void app_install_cfg_hooks(void);
// Reports the service state to the client.
void app_report_status(sip_app_t* app, int status);
// Waits for the own-thread service to end; its result.
int app_wait_exit(sip_app_t* app);

int appipc_init(sip_app_t* app);
int appipc_run(sip_app_t* app);
int appipc_exit(sip_app_t* app);
long appipc_post(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                 int size);
long appipc_send(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                 int size);
long appipc_call(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                 int size);
long appipc_broadcast(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                      const void* data, int size);
long appipc_post2myslf(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                       const void* data, int size);
long appipc_notify_post(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                        const void* data, int size);
long appipc_notify_send(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                        const void* data, int size);

// The command dispatcher: every command enters the service here.
long sip_call_ipc_event(const void* handle, unsigned message, unsigned long wparam, unsigned long lparam, void* data,
                        int size);
// The event callback handed to the user agent.
int app_evt_cb(void* app, sipua_handle ua, int line, int lparam, unsigned message, const void* data, int size);

// Start options.
typedef struct run_cmd_options
{
    int level_given;
    int method;
    int mode;
    const char* file;
    const char* level;
} run_cmd_options;
// Parses the start arguments; an unknown option or a malformed value is
// reported and leaves its default. 0, or -1 when something was refused.
int run_cmd_parse(run_cmd_options* options, int argc, char** argv);
// Opens the log as the options say; a malformed level text is reported and
// the default levels stay. 0, or -1 when the level text was refused.
int run_cmd_log_apply(run_cmd_options* options);

void app_dump_info(sip_app_t* app, int wparam, int lparam, char* buffer, int size);
void app_dump_cfg(sip_app_t* app, int kind, int line, char* buffer, int size);
void app_map_info_dump(const void* record, int kind);

#ifdef __cplusplus
}
#endif
