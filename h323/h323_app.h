#pragma once
// The service shell: the one service object, its thread with the
// supervision tick (registration, backup gatekeeper, retries, restarts), the
// command dispatcher and the translation of stack events into the client's
// events. The tick runs when it is due (a step half a second after the last,
// the 31 s retry) or when a command or a stack event gives it work; at rest
// the thread sleeps.
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "h323_config.h"
#include "h323_service.h"

// Internal service states.
enum H323AppState
{
    H323_APP_STOPPED = 0,
    H323_APP_RUNNING = 1,
    H323_APP_NET_NOT_READY = 2,
    H323_APP_RESTART = 4,
    H323_APP_NOT_STARTED = 5,
};

// Registration states (also the lParam of 0x80001).
enum H323RegState
{
    H323_REG_NONE = 0,
    H323_REG_REGISTERING = 1,
    H323_REG_REGISTERED = 2,
    H323_REG_FAILED = 3,
    H323_REG_UNREGISTERING = 4,
    H323_REG_UNREGISTERED = 5,
};

// Reports of 0x80002.
enum H323ServiceReport
{
    H323_SERVICE_INITIALISED = 0,
    H323_SERVICE_NET_NOT_READY = 1,
    H323_SERVICE_STARTED = 2,
    H323_SERVICE_STOPPED = 3,
    H323_SERVICE_EXITED = 4,
    H323_SERVICE_START_ERROR = 5,
};

// When the supervision tick is next due. Eight-byte aligned, so that its
// atomic is lock-free under every compiler (clang calls libatomic otherwise).
struct alignas(8) h323_round_due
{
    bool soon = false; // half a second on: a step follows the last one
    uint32_t at = 0;   // else at this second of auto_action's clock; 0: only an event brings work
    bool operator==(const h323_round_due&) const = default;
};

class h323_app
{
public:
    // The service object, made on first use.
    static h323_app& instance();
    // True while a service object exists.
    static bool exists();
    // Drops the service object (the service thread's last step).
    static void destroyInstance();
    // A hold on the service object, made first when `create`; null when
    // there is none.
    static std::shared_ptr<h323_app> acquire(bool create);

    // The six ways the service tells the client: each calls the client's
    // callback with the values and gives its result (0 without a callback).
    // Every event goes out through func_notify_post.
    long func_post(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length);
    long func_send(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length);
    long func_call(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length);
    long func_broadcast(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length);
    long func_notify_post(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length);
    long func_notify_send(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length);

    int thread_main(int argc, char** argv, int mode, h323_service_callback callback, void* user);
    int h323_app_main();
    void init();
    void exit();
    void run();
    // One supervision tick at the second `now` of the monotonic clock (any
    // origin but 0); next_round() then says when the next is due.
    void auto_action(uint32_t now);
    h323_round_due next_round() const { return m_nextRound.load(); }
    int function_event(reply_info_t* reply, unsigned message, unsigned long wParam, unsigned long lParam,
                       const void* data, int length);
    // failure: why a failed registration failed (H323_REG_FAIL_*), 0 when not known.
    void on_register_response(int code, int failure = 0);
    int create();
    void destroy();

    int state() const { return m_state; }
    int reg_state() const { return m_regState; }
    int server_id() const { return _H323ServerId; }
    uint32_t fail_time() const { return m_failTime; }
    int net_ready() const { return m_netReady; }
    bool cfg_changed() const { return m_cfgChanged != 0; }
    const _H323LineCfg& line() const { return m_line; }
    // Test seams: the state a scenario starts from.
    void set_state_for_test(int state, int reg) { m_state = state, m_regState = reg; }
    void set_callback_for_test(h323_service_callback callback, void* user) { m_callback = callback, m_user = user; }
    void set_net_ready_for_test(int ready) { m_netReady = ready; }
    void set_retry_seconds_for_test(uint32_t seconds) { m_retrySeconds = seconds; }
    // The loop sleeps with no tick due and none asked: only an event wakes it.
    bool resting_for_test()
    {
        std::lock_guard<std::mutex> guard(m_sleepLock);
        return m_resting && !m_roundAsked;
    }
    void reset_for_test()
    {
        m_state = H323_APP_NOT_STARTED, m_regState = H323_REG_NONE, _H323ServerId = 0, m_failTime = 0;
        m_cfgChanged = 0, m_netReady = 1, m_phoneValid = false, m_retrySeconds = 31;
    }

    virtual ~h323_app();

protected:
    h323_app();

private:
    // One event of function_event, and its handlers by kind: each answers
    // the events it knows (the event's result) and nothing for the others.
    struct h323_event
    {
        reply_info_t* reply;
        unsigned message;
        unsigned long wParam;
        unsigned long lParam;
        const void* data;
        int length;
    };
    std::optional<int> onSystemEvent(const h323_event& e);
    std::optional<int> onServiceCommand(const h323_event& e);
    std::optional<int> onCallSetupCommand(const h323_event& e);
    std::optional<int> onCallMediaCommand(const h323_event& e);
    std::optional<int> onCallControlCommand(const h323_event& e);

    long notify(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length);
    bool registrationWanted() const;
    void stopLoop();
    // The tick's work; when the next is due.
    h323_round_due supervise(uint32_t now);
    // Runs a tick now: what it acts on changed (the service or registration
    // state, the network, the line's settings).
    void askRound();
    void unregister();
    void recreateStack();
    void readPhone();
    void startService();
    void report(unsigned message, unsigned long lParam);

    _H323LineCfg m_line{};
    _H323PhoneCfg m_phone{};
    // The phone block last handed to the capabilities; a change hands both.
    _H323PhoneCfg m_phoneApplied{};
    bool m_phoneValid = false;
    std::vector<char*> m_argv;
    h323_service_callback m_callback = nullptr;
    void* m_user = nullptr;
    std::thread m_thread;
    std::atomic<int> m_runMode{-1};
    std::atomic<int> m_running{1};
    std::atomic<int> m_cfgChanged{0};
    std::atomic<uint32_t> m_failTime{0};
    // The gatekeeper registered with: 0 the line's primary, 1 its backup.
    std::atomic<int> _H323ServerId{0};
    std::atomic<int> m_state{H323_APP_NOT_STARTED};
    std::atomic<int> m_regState{H323_REG_NONE};
    std::atomic<int> m_failReason{H323_REG_FAIL_NONE}; // of the failed state
    std::atomic<int> m_netReady{1};
    // Written by auto_action, read by the loop (and by tests from theirs).
    std::atomic<h323_round_due> m_nextRound{};
    // A failed registration is tried again after this long.
    std::atomic<uint32_t> m_retrySeconds{31};
    std::mutex m_sleepLock;
    bool m_roundAsked = false; // under m_sleepLock
    bool m_resting = false;    // under m_sleepLock: waits with no tick due
    std::condition_variable m_sleepWake;
    // Serialises the stack set-up of the caller's thread and the tick.
    std::recursive_mutex m_stackLock;

    static std::mutex m_instanceLock;
    static std::shared_ptr<h323_app> m_instance;
};

int h323_app_thread_main(int argc, char** argv, int mode, h323_service_callback callback, void* user);
int function_event(const void* handle, reply_info_t* reply, unsigned message, unsigned long wParam,
                   unsigned long lParam, const void* data, int length);
void h323_event_handler(int event, int call, const void* data);
int alloc_cid();
// Test seam: the call-id counter's next base.
void h323_set_cid_counter_for_test(int value);
// The text of a registration response code ("Unknown respone" for others).
const char* h323_register_response_text(int code);
