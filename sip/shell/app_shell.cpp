// The service shell: start-up, the housekeeping loop that drives the
// registration of every line, the service state and its reports, and the
// in-process IPC (every operation is a direct call on the caller's thread).
// The loop counts 500 ms ticks but sleeps until the next tick a round is due
// at (a retry, a wind-down's time-out) or until a thread gives it work.
#include <algorithm>
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <strings.h>

#include "cfg_keys.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_service.h"

namespace
{
sip_app_t g_app;
std::mutex g_cidLock;
int g_cid = 0x8000;
std::atomic<uint32_t> g_magic{0};

constexpr auto kRound = std::chrono::milliseconds(500);

// The tick the next round is due at: the earliest any step of a round named.
struct roundDue
{
    uint32_t tick = SIP_ROUND_IDLE;
    // A wait that runs out once tick `last` has passed.
    void after(uint32_t last) { tick = std::min(tick, last == SIP_ROUND_IDLE ? last : last + 1); }
    // The next round at once (the tick `current` is due already).
    void now(uint32_t current) { tick = std::min(tick, current); }
};

uint32_t nextMagic()
{
    return g_magic.fetch_add(1);
}

// A line's settings as one number (FNV-1a over the record, read into a zeroed
// one): equal settings give equal numbers.
uint64_t settingsDigest(const line_cfg& cfg)
{
    uint64_t hash = 14695981039346656037ull;
    const auto* bytes = reinterpret_cast<const unsigned char*>(&cfg);
    for (size_t i = 0; i < sizeof(cfg); ++i)
        hash = (hash ^ bytes[i]) * 1099511628211ull;
    return hash != 0 ? hash : 1;
}

// The same over the settings a line registers and calls with, its media
// format lists aside: those can change under a registered line.
uint64_t accountDigest(const line_cfg& cfg)
{
    auto account = std::make_unique<line_cfg>(cfg);
    memset(account->audio_codecs, 0, sizeof(account->audio_codecs));
    memset(account->video_codecs, 0, sizeof(account->video_codecs));
    return settingsDigest(*account);
}

// Moves the service state when it is still `from`.
bool moveState(sip_app_t* app, int from, int to)
{
    std::lock_guard<std::mutex> guard(app->state_lock);
    if (app->ua_state.load() != from)
        return false;
    app->ua_state.store(to);
    return true;
}

void resetContext(sip_app_t* app)
{
    app->rw_cfg = nullptr;
    app->alloc_cid = nullptr;
    app->evt_cb = nullptr;
    memset(&app->ipc, 0, sizeof(app->ipc));
    app->running.store(0);
    app->ua_h = nullptr;
    memset(&app->ua_cfg_, 0, sizeof(app->ua_cfg_));
    app->argc = 0;
    app->argv = nullptr;
    app->argv_text.clear();
    app->argv_store.clear();
    app->direct_start = 0;
    app->start_req.store(0);
    app->ua_state.store(SIP_UA_STOPPED);
    {
        sip_line_guard guard(app->line_lock);
        memset(app->line_info, 0, sizeof(app->line_info));
    }
    memset(&app->log_info, 0, sizeof(app->log_info));
    app->thread = pthread_t{};
    app->mode = 0;
    app->next_round = SIP_ROUND_IDLE;
    {
        std::lock_guard<std::mutex> guard(app->wake_lock);
        app->round_asked = false;
        app->resting = false;
    }
}

} // namespace

extern "C" void app_install_cfg_hooks(void)
{
    sip_cfg_ua_hooks hooks{};
    hooks.cfg_read_method = [] {
        const sip_stack_external_info_t* info = sip_stack_external_info_get();
        return info != nullptr ? info->cfg_read_method : 0;
    };
    hooks.dns_empty_cache = sipua_dns_config_empty_cache;
    hooks.dns_a = sipua_dns_config_a;
    hooks.dns_srv = sipua_dns_config_srv;
    hooks.dns_naptr = sipua_dns_config_naptr;
    hooks.dns_sort_cache = sipua_dns_config_sort_cache;
    hooks.line_get_cfg = [](void* ua, int line, line_cfg* out) { return sipua_line_get_cfg(ua, line, out); };
    hooks.phone_cfg_copy = sip_phone_cfg_copy;
    hooks.blf_is_key_type_enable = sipua_blf_is_key_type_enable;
    hooks.gcs_key_type_is_enable = sipua_gcs_key_type_is_enable;
    hooks.dsskey_unsub = [](void* ua, const void* key, int argument) {
        return sipua_dsskey_unsub(ua, static_cast<const dsskey_item*>(key), argument);
    };
    cfg_config_set_ua_hooks(&hooks);
}

namespace
{
void unloadLines(sip_app_t* app)
{
    bool loaded[SIP_MAX_LINE];
    {
        sip_line_guard guard(app->line_lock);
        for (int i = 0; i < SIP_MAX_LINE; ++i)
            loaded[i] = app->line_info[i].loaded != 0;
    }
    for (int i = 0; i < SIP_MAX_LINE; ++i)
        if (loaded[i])
            sipua_line_unload(app->ua_h, i);
}

void tearDown(sip_app_t* app)
{
    unloadLines(app);
    memset(&app->ua_cfg_, 0, sizeof(app->ua_cfg_));
    {
        sip_line_guard guard(app->line_lock);
        memset(app->line_info, 0, sizeof(app->line_info));
    }
    if (sipua_handle ua = app->ua_h.exchange(nullptr))
        sipua_destroy(ua);
}

void applyDssKeys(sip_app_t* app, int index)
{
    dsskey_config* keys = nullptr;
    if (app->rw_cfg(3, index, &keys) == 0 && keys != nullptr)
    {
        sipua_dsskey_sync_context_from_config(app->ua_h, keys);
        cfg_free_dsskey_config(keys);
    }
    else
        sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[SIP] Read dsskey config fail\n");
}

// Lines 1 (registering) and 4 (unregistering) wait for the user agent's
// report, at most unreg_timeout ticks; true while the line is still busy.
bool waitUnregister(sip_line_info_t& info, uint32_t tick, roundDue& due)
{
    if (info.unreg_tick == 0)
        info.unreg_tick = tick;
    if (info.unreg_tick + info.unreg_timeout >= tick)
    {
        due.after(info.unreg_tick + info.unreg_timeout);
        return true;
    }
    info.unreg_tick = 0;
    return false;
}

// One wind-down round; true once no enabled line is still busy.
bool windDown(sip_app_t* app, uint32_t tick, roundDue& due)
{
    sip_line_guard guard(app->line_lock);
    bool busy = false;
    for (int i = 0; i < SIP_MAX_LINE; ++i)
    {
        sip_line_info_t& info = app->line_info[i];
        if (!info.enable)
            continue;
        if (info.reg_state == 2)
        {
            info.reg_state = 4;
            sipua_register_close(app->ua_h, i);
        }
        if (info.reg_state == 1 || info.reg_state == 4)
        {
            if (waitUnregister(info, tick, due))
                busy = true;
            else
                info.reg_state = 5;
        }
    }
    return !busy;
}

// One line's round, under the line lock; true when the line is to be reloaded.
bool lineRound(sip_app_t* app, int i, uint32_t tick, roundDue& due)
{
    sip_line_info_t& info = app->line_info[i];
    if (info.cfg_dirty)
    {
        info.unreg_req = 0;
        if (info.reg_state == 2)
        {
            info.reg_state = 4;
            sipua_register_close(app->ua_h, i);
        }
        if (info.reg_state == 1 || info.reg_state == 4)
        {
            if (info.unreg_tick == 0)
                info.unreg_tick = tick;
            else if (info.unreg_tick + info.unreg_timeout < tick)
                return true;
            due.after(info.unreg_tick + info.unreg_timeout);
        }
        else
            return true;
        return false;
    }
    if (!info.enable)
        return false;
    switch (info.reg_state)
    {
    case -1:
    case 0:
    case 5:
        if (!info.unreg_req)
            app_do_register(app, i, 0);
        break;
    case 2:
        if (info.unreg_req)
            app_do_unregister(app, i);
        break;
    case 3:
        if (info.unreg_req || info.auth_refused)
            break;
        if (info.failed_tick == 0 && !info.retry_now)
            info.failed_tick = tick;
        else if (info.retry_now || info.failed_tick + info.retry_expire < tick)
        {
            info.failed_tick = 0;
            info.retry_now = 0;
            app_do_register(app, i, 0);
            break;
        }
        due.after(info.failed_tick + info.retry_expire);
        break;
    default:
        break;
    }
    return false;
}

// A registered line whose stored settings were written again: when only its
// media formats changed (the video service stores the camera's capability in
// the account file on a first start, a codec list was edited) the line takes
// the new lists in place and stays registered, so that no call is refused in
// an unregister and register round. True when the line was kept.
bool keepRegisteredLine(sip_app_t* app, int i)
{
    {
        sip_line_guard guard(app->line_lock);
        sip_line_info_t& info = app->line_info[i];
        if (info.cfg_dirty != 2)
            return false;
        if (!(info.loaded && info.enable && info.reg_state == 2))
        {
            info.cfg_dirty = 1;
            return false;
        }
        // Cleared before the settings are read: a change written meanwhile
        // marks the line again and is seen in a later round.
        info.cfg_dirty = 0;
    }
    auto cfg = std::make_unique<line_cfg>();
    memset(cfg.get(), 0, sizeof(line_cfg));
    app->rw_cfg(2, i, cfg.get());
    const uint64_t whole = settingsDigest(*cfg);
    const uint64_t account = accountDigest(*cfg);
    uint64_t loadedWith = 0;
    bool same = false;
    {
        sip_line_guard guard(app->line_lock);
        sip_line_info_t& info = app->line_info[i];
        loadedWith = info.login_digest;
        same = cfg->enable && info.account_digest == account;
        if (!same)
        {
            if (info.cfg_dirty == 0)
                info.cfg_dirty = 1;
            return false;
        }
        info.login_digest = whole;
    }
    if (whole != loadedWith)
    {
        // Taking the agent's instance locks: never under the line lock.
        sipua_modify_line_cfg(app->ua_h, i, 1, cfg.get());
        sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[%03d] media formats changed: the registration is kept\n", i);
    }
    else
        sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[%03d] settings unchanged: the registration is kept\n", i);
    return true;
}

void runningRound(sip_app_t* app, uint32_t tick, roundDue& due)
{
    for (int i = 0; i < SIP_MAX_LINE; ++i)
    {
        if (keepRegisteredLine(app, i))
            continue;
        bool reload = false;
        {
            sip_line_guard guard(app->line_lock);
            reload = lineRound(app, i, tick, due);
        }
        // Loading takes the agent's instance locks: never under the line lock.
        if (reload)
        {
            app_reload_line(app, i);
            // A line whose load failed is registered on the next round.
            due.after(tick);
        }
    }
}

const char* addressText(int family, const void* address, char* out, socklen_t size)
{
    return inet_ntop(family, address, out, size) != nullptr ? out : "";
}

// The IPC trace and failure lines.
long traced(sip_app_t* app, long result, bool failed, const char* failure)
{
    (void)app;
    if (failed)
        sip_log(SIP_LOG_APP, SIP_LOG_ERROR, failure, static_cast<int>(result));
    return result;
}

long callClient(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                int size)
{
    sip_service_callback callback = app->ipc.callback;
    return callback != nullptr ? callback(app->ipc.user, message, wparam, lparam, data, size) : 0;
}

void* serviceThread(void* arg)
{
    auto* app = static_cast<sip_app_t*>(arg);
    app_main(app);
    return nullptr;
}
} // namespace

extern "C" {

sip_app_t* app_get_context(void)
{
    return &g_app;
}

int app_thread_main(int argc, char** argv, int mode, sip_service_callback callback, void* user)
{
    sip_app_t* app = &g_app;
    resetContext(app);
    app->ipc.callback = callback;
    app->ipc.user = user;
    app->running.store(1);
    app->mode = mode;
    // The service reads its arguments later, on its own thread: it keeps a
    // copy (up to argc or the first null entry).
    for (int i = 0; argv != nullptr && i < argc && argv[i] != nullptr; ++i)
        app->argv_text.emplace_back(argv[i]);
    for (std::string& text : app->argv_text)
        app->argv_store.push_back(text.data());
    app->argc = static_cast<int>(app->argv_text.size());
    app->argv_store.push_back(nullptr);
    app->argv = app->argc > 0 ? app->argv_store.data() : nullptr;
    if (mode == 1)
        return pthread_create(&app->thread, nullptr, serviceThread, app);
    if (mode == 0)
        return app_main(app);
    return -1;
}

int app_wait_exit(sip_app_t* app)
{
    if (app == nullptr || app->mode != 1 || pthread_equal(app->thread, pthread_t{}))
        return 0;
    if (pthread_equal(app->thread, pthread_self()))
        return -1;
    const int result = pthread_join(app->thread, nullptr);
    app->thread = pthread_t{};
    return result;
}

int app_main(sip_app_t* app)
{
    static char program[] = "sipServer", level[] = "-l", any[] = "any=7";
    static char* defaults[] = {program, level, any, nullptr};
    if (app->argc == 5 && strcmp(app->argv[1], "-s") == 0 && strcmp(app->argv[3], "-p") == 0)
    {
        printf("App ui agent no support!\n");
        return -1;
    }
    if (app->argc == 0)
    {
        app->argc = 3;
        app->argv = defaults;
    }
    // A broken connection is an error result, never a signal; SIGINT stays
    // with the application.
    signal(SIGPIPE, SIG_IGN);
    catch_segv_sig();

    sip_mem_init();
    {
        std::lock_guard<std::mutex> guard(g_cidLock);
        g_cid = 0x8000;
    }
    if (appipc_init(app) != 0)
    {
        sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[SIP] appipc_init()->fail\n");
        return -1;
    }
    app_install_cfg_hooks();
    if (cfg_config_init() != 0)
        return -1;
    app->rw_cfg = cfg_config_rw;
    app->alloc_cid = app_alloc_cid;
    app->evt_cb = app_evt_cb;

    int defaultLevel = 3;
    app->rw_cfg(5, 0, &defaultLevel);
    app->log_info.default_level = defaultLevel;

    run_cmd_options options{};
    run_cmd_parse(&options, app->argc, app->argv);
    run_cmd_log_apply(&options);
    app->log_info.mode = options.mode;
    app->log_info.method = options.method;
    snprintf(app->log_info.file, sizeof(app->log_info.file), "%s", options.file != nullptr ? options.file : "");
    app->log_info.level = -1;
    if (options.level_given && options.level != nullptr)
    {
        if (const char* any = strcasestr(options.level, "any"))
            sscanf(any + 3, "=%d", &app->log_info.level);
        if (const char* dlib = strcasestr(options.level, "dlib"))
            sscanf(dlib + 4, "=%d", &app->log_info.dl_level);
    }
    else
        sip_log_set(0, app->log_info.default_level);
    if (app->log_info.dl_level == 0)
        app->log_info.dl_level = app->log_info.level > 0 ? app->log_info.level : app->log_info.default_level;
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] sip_log_level:%d, dl_log_level:%d, default_level:%d\n",
            app->log_info.level, app->log_info.dl_level, app->log_info.default_level);
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] APP Name=[%s] Version=[%s]%s\n", sip_get_name(), sip_get_version(),
            sip_get_build_time());

    app->ua_state.store(SIP_UA_STOPPED);
    app->direct_start = app->argc >= 2 && strcmp(app->argv[app->argc - 1], "nw") == 0;
    if (app_create(app) != 0)
    {
        sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[SIP] app_create()->fail\n");
        app_report_status(app, SIP_SERVICE_START_FAILED);
    }

    appipc_run(app);

    tearDown(app);
    cfg_config_exit();
    cfg_config_set_ua_hooks(nullptr);
    sip_mem_exit();
    app_report_status(app, SIP_SERVICE_EXITED);
    appipc_exit(app);
    sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[SIP] main exit success\n");
    return 0;
}

int app_create(sip_app_t* app)
{
    if (app == nullptr || app->rw_cfg == nullptr)
        return -1;
    auto phone = std::make_unique<phone_cfg>();
    app->rw_cfg(0, 0, phone.get());
    memset(&app->ua_cfg_, 0, sizeof(app->ua_cfg_));
    app->rw_cfg(1, 0, &app->ua_cfg_);
    if (app->ua_cfg_.sip_port == app->ua_cfg_.sips_port)
        app->ua_cfg_.sips_port = static_cast<uint16_t>(app->ua_cfg_.sip_port + 1);
    sip_network_t network;
    get_network_info(&network);
    phone->log_level = app->log_info.level > 0 ? app->log_info.level : app->log_info.default_level;
    sip_load_phone_ctx(phone.get(), &network);
    cu_install_call_layer();
    sipua_handle created = nullptr;
    sipua_create(app, &created, &app->ua_cfg_, app->ua_state.load());
    app->ua_h = created;
    if (created == nullptr)
    {
        sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[SIP] SIPapp::Create error\n");
        return -1;
    }
    sipua_set_callbacks(app->ua_h, app->evt_cb);
    sipua_set_alloc_cid_cb(app->ua_h, app->alloc_cid);
    {
        sip_line_guard guard(app->line_lock);
        memset(app->line_info, 0, sizeof(app->line_info));
        for (sip_line_info_t& info : app->line_info)
        {
            info.cfg_dirty = 1;
            info.nat_info_timeout = 0xFFFF;
            info.reg_state = -1;
        }
    }
    app->rw_cfg(4, 0, nullptr);
    applyDssKeys(app, -1);
    if (app->direct_start &&
        (moveState(app, SIP_UA_STOPPED, SIP_UA_RUNNING) || moveState(app, SIP_UA_RELOADING, SIP_UA_RUNNING)))
        app_report_status(app, SIP_SERVICE_RUNNING);
    return 0;
}

int app_auto_action(sip_app_t* app, uint32_t tick)
{
    if (app == nullptr)
        return -1;
    // A move of the service state takes the next round (the new state's first
    // steps) at once: a start loads and registers its lines without waiting
    // for the next tick.
    roundDue due;
    switch (app->ua_state.load())
    {
    case SIP_UA_STOPPED: {
        // Read with the state under the lock: a stop clears the request and reads the state
        // in one step, so a start it cancelled is never begun after it reported.
        std::lock_guard<std::mutex> guard(app->state_lock);
        if (app->start_req.load() && app->ua_state.load() == SIP_UA_STOPPED)
        {
            app->ua_state.store(SIP_UA_RELOADING);
            due.now(tick);
        }
        break;
    }
    case SIP_UA_RUNNING:
        runningRound(app, tick, due);
        break;
    case SIP_UA_RELOADING:
        if (!windDown(app, tick, due))
            break;
        tearDown(app);
        due.now(tick);
        // A stop that came while the agent was made holds: the next round winds it down.
        if (app_create(app) == 0 && app->ua_h != nullptr)
        {
            if (moveState(app, SIP_UA_RELOADING, SIP_UA_RUNNING) || app->ua_state.load() == SIP_UA_RUNNING)
                app_report_status(app, SIP_SERVICE_RUNNING);
        }
        else if (moveState(app, SIP_UA_RELOADING, SIP_UA_FAILED))
        {
            app_report_status(app, SIP_SERVICE_START_FAILED);
            sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[SIP] Failed: auto action reloading, app create fail\n");
        }
        break;
    case SIP_UA_STOPPING:
        if (!windDown(app, tick, due))
            break;
        tearDown(app);
        if (moveState(app, SIP_UA_STOPPING, SIP_UA_STOPPED))
            app_report_status(app, SIP_SERVICE_STOPPED);
        // A start asked meanwhile begins from the stopped state.
        due.now(tick);
        break;
    default:
        break;
    }
    app->next_round = due.tick;
    return 0;
}

void app_ask_round(sip_app_t* app)
{
    if (app == nullptr)
        return;
    {
        std::lock_guard<std::mutex> guard(app->wake_lock);
        app->round_asked = true;
    }
    app->wake.notify_all();
}

namespace
{
// A server setting the agent can use: a host name or address, an IPv6
// address in brackets, a port after a colon. URI parameters (";transport=tls")
// and anything else are not part of it.
bool serverAddressUsable(const char* server)
{
    for (const char* c = server; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c)) && !strchr(".-_:[]", *c))
            return false;
    return true;
}

// A line whose settings cannot be used: failed with its reason, and not
// tried again until the settings change.
void refuseLine(sip_app_t* app, int line, int code, const char* text)
{
    {
        sip_line_guard guard(app->line_lock);
        app->line_info[line].reg_state = 3;
        app->line_info[line].auth_refused = code;
    }
    sip_reason_info reason;
    sip_reason_info_fill(&reason, 0, code, text);
    appipc_broadcast(app, SIP_REG_UPDATE_REGISTER, static_cast<unsigned long>(line), 3, &reason,
                     sizeof(reason));
}
} // namespace

void app_reload_line(sip_app_t* app, int line)
{
    if (app == nullptr || line < 0 || line >= SIP_MAX_LINE)
        return;
    auto cfg = std::make_unique<line_cfg>();
    memset(cfg.get(), 0, sizeof(line_cfg));
    app->rw_cfg(2, line, cfg.get());
    const uint64_t login = settingsDigest(*cfg);
    bool loaded;
    {
        sip_line_guard guard(app->line_lock);
        loaded = app->line_info[line].loaded != 0;
    }
    // Unloading and loading take the agent's instance locks: never under the line lock.
    if (loaded)
        sipua_line_unload(app->ua_h, line);
    int32_t refused = 0;
    {
        sip_line_guard guard(app->line_lock);
        sip_line_info_t& info = app->line_info[line];
        // The same settings as a refused login are refused still; an account
        // switched off forgets the refusal.
        if (cfg->enable && info.refused_login != 0 && info.refused_login == login)
            refused = info.auth_refused != 0 ? info.auth_refused : 401;
        memset(&info, 0, sizeof(info));
        info.magic = nextMagic();
        info.enable = cfg->enable;
        info.retry_expire = static_cast<uint32_t>(cfg->reg_fail_retry) * 2;
        info.unreg_timeout = static_cast<uint32_t>(cfg->unreg_timeout) * 2;
        info.login_digest = login;
        info.account_digest = accountDigest(*cfg);
        if (refused != 0)
        {
            info.auth_refused = refused;
            info.refused_login = login;
        }
    }
    if (cfg->enable && !serverAddressUsable(cfg->server[0].server))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_WARNING,
                "[%03d] server \"%.64s\" is not a host name or address: not registering\n", line,
                cfg->server[0].server);
        refuseLine(app, line, SIP_REASON_BAD_SERVER_ADDRESS, "server is not a host name or address");
        return;
    }
    // A value outside its key's range is never replaced by a guess.
    if (char setting[128]; cfg->enable && cfg_account_refused_setting(line, setting, sizeof setting))
    {
        sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[%03d] setting \"%s\" is out of its range: not registering\n",
                line, setting);
        refuseLine(app, line, SIP_REASON_BAD_SETTING, setting);
        return;
    }
    if (cfg->enable && sipua_line_load(app->ua_h, line, cfg.get(), 0) == 0)
    {
        {
            sip_line_guard guard(app->line_lock);
            app->line_info[line].loaded = 1;
            if (refused != 0)
                app->line_info[line].reg_state = 3;
        }
        if (refused == 0)
        {
            app_do_register(app, line, 0);
            return;
        }
        sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[%03d] login refused before with these settings: not registering\n",
                line);
        sip_reason_info reason;
        sip_reason_info_fill(&reason, 0, refused, "login refused");
        appipc_broadcast(app, SIP_REG_UPDATE_REGISTER, static_cast<unsigned long>(line), 3, &reason, sizeof(reason));
    }
}

int app_do_register(sip_app_t* app, int line, int)
{
    if (app == nullptr || line < 0 || line >= SIP_MAX_LINE)
        return -1;
    {
        sip_line_guard guard(app->line_lock);
        app->line_info[line].reg_state = 1;
    }
    return sipua_register_open(app->ua_h, line);
}

int app_do_unregister(sip_app_t* app, int line)
{
    if (app == nullptr || line < 0 || line >= SIP_MAX_LINE)
        return -1;
    {
        sip_line_guard guard(app->line_lock);
        app->line_info[line].reg_state = 4;
    }
    return sipua_register_close(app->ua_h, line);
}

int app_start_service(sip_app_t* app)
{
    int state;
    {
        std::lock_guard<std::mutex> guard(app->state_lock);
        state = app->ua_state.load();
        if (state == SIP_UA_STOPPED || state == SIP_UA_STOPPING)
        {
            app->start_req.store(1);
            app_ask_round(app);
            return 0;
        }
    }
    sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[SIP] SIP service state is wrong, can not start!!! state=%d\n", state);
    app_report_status(app, state);
    return 0;
}

int app_stop_service(sip_app_t* app)
{
    int state;
    {
        std::lock_guard<std::mutex> guard(app->state_lock);
        app->start_req.store(0);
        state = app->ua_state.load();
        // A service that failed to start winds down what it made like a
        // running one; the client waits for the stopped report either way.
        if (state != SIP_UA_STOPPED && state != SIP_UA_STOPPING)
        {
            app->ua_state.store(SIP_UA_STOPPING);
            app_ask_round(app);
            return 0;
        }
    }
    if (state == SIP_UA_STOPPING)
        return 0; // the stop under way reports when it is done
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] SIP service is stopped already\n");
    app_report_status(app, SIP_SERVICE_STOPPED);
    return 0;
}

namespace
{
// A client's change that reloads the agent: the loop winds it down at once.
void askReload(sip_app_t* app, int from)
{
    if (moveState(app, from, SIP_UA_RELOADING))
        app_ask_round(app);
}
} // namespace

int app_cfg_change(sip_app_t* app, int type, int arg)
{
    const int state = app->ua_state.load();
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] app_cfg_change:ua_state:%d,type:%d,flag:%d\n", state, type, arg);
    if (!(state == SIP_UA_RUNNING || (state == SIP_UA_FAILED && type == 5)))
        return -1;
    switch (type)
    {
    case 0: {
        auto phone = std::make_unique<phone_cfg>();
        app->rw_cfg(0, 0, phone.get());
        if (sip_phone_cfg_modify(phone.get()) != 0)
            askReload(app, state);
        return 0;
    }
    case 1:
        askReload(app, state);
        return 0;
    case 2:
        if (arg >= 0 && arg < SIP_MAX_LINE)
        {
            sip_line_guard guard(app->line_lock);
            sip_line_info_t& info = app->line_info[arg];
            sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] linestatus enable=%d, tick=%d, status:%d\n", info.enable,
                    static_cast<int>(info.failed_tick), info.reg_state);
            // A reload asked otherwise (1) stands.
            if (info.cfg_dirty == 0)
                info.cfg_dirty = 2;
            app_ask_round(app);
        }
        return 0;
    case 3:
        applyDssKeys(app, 0);
        return 0;
    case 4:
        app->rw_cfg(4, 1, nullptr);
        return 0;
    case 5: {
        sip_network_t network;
        get_network_info(&network);
        if (sip_network_modify(&network) != 0)
        {
            askReload(app, state);
            return 1;
        }
        return 0;
    }
    case 6:
        if (arg >= 0 && arg < SIP_MAX_LINE)
        {
            auto cfg = std::make_unique<line_cfg>();
            memset(cfg.get(), 0, sizeof(line_cfg));
            app->rw_cfg(7, arg, cfg.get());
            sipua_modify_line_cfg(app->ua_h, arg, 1, cfg.get());
        }
        return 0;
    default:
        return 0;
    }
}

int app_cfg_load(sip_app_t*, unsigned message, int kind, int line, const void* data, int size)
{
    switch (kind)
    {
    case 0:
        cfg_config_load_phone(data, size);
        break;
    case 1:
        cfg_config_load_ua(data, size);
        break;
    case 2:
        if (message >= SIP_C2S_CONFIG_LOAD && message <= SIP_C2S_CONFIG_LOAD + 3)
            cfg_config_load_line(line, data, size, static_cast<int>(message - SIP_C2S_CONFIG_LOAD) * 8192);
        break;
    case 3: {
        // {.., text at 8 (128 bytes), line at 136, announced count at 140}
        if (data == nullptr || size < 144)
            break;
        const auto* bytes = static_cast<const uint8_t*>(data);
        int32_t keyLine, count;
        memcpy(&keyLine, bytes + 136, sizeof(keyLine));
        memcpy(&count, bytes + 140, sizeof(count));
        char value[128];
        snprintf(value, sizeof(value), "%.*s", 127, reinterpret_cast<const char*>(bytes + 8));
        dsskey_item key{16, keyLine, value, 0};
        dsskey_config set{0, count, &key};
        cfg_config_load_dsskey_blf(&set);
        break;
    }
    default:
        break;
    }
    return 0;
}

int app_cfg_get_register_account(sip_app_t* app, unsigned, int selector, int, const void* data, int size)
{
    if (selector == 0 || selector == 2)
        return 0;
    if (selector != 7)
        return -1;
    if (data == nullptr || size < static_cast<int>(sizeof(sip_q9_override)))
        return -1;
    sip_q9_override copy;
    memcpy(&copy, data, sizeof(copy));
    cfg_set_q9_config(app->ua_h, &copy, sizeof(copy));
    return 0;
}

int app_alloc_cid(int* out)
{
    int cid;
    {
        std::lock_guard<std::mutex> guard(g_cidLock);
        if (g_cid == 0xFFFF)
            g_cid = 0x8000;
        cid = ++g_cid;
    }
    if (out != nullptr)
        *out = cid;
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] alloc new cid:%d\n", cid);
    return cid;
}

int get_network_info(sip_network_t* out)
{
    if (out == nullptr)
        return -1;
    memset(out, 0, sizeof(*out));
    const sip_stack_external_info_t* info = sip_stack_external_info_get();
    if (info != nullptr && info->network.network_status > 0)
        *out = info->network;
    char a4[INET_ADDRSTRLEN], a6[INET6_ADDRSTRLEN], vpn[INET_ADDRSTRLEN], dns[INET_ADDRSTRLEN];
    char mac[sizeof(out->mac) + 1];
    snprintf(mac, sizeof(mac), "%.*s", static_cast<int>(sizeof(out->mac)), out->mac);
    sip_log(SIP_LOG_APP, SIP_LOG_INFO,
            "[SIP] sip get network dump: status:%d is4vpn:%d is6vpn:%d a4:%s a6:%s vpn:%s dns:%s mac:%s\n",
            out->network_status, out->has_vpn, out->has6_vpn, addressText(AF_INET, out->ip4, a4, sizeof(a4)),
            addressText(AF_INET6, out->ip6, a6, sizeof(a6)), addressText(AF_INET, out->vpn, vpn, sizeof(vpn)),
            addressText(AF_INET, out->dns[0], dns, sizeof(dns)), mac);
    return 0;
}

void* app_get_handle(void)
{
    return nullptr;
}

void signal_handle(int signal)
{
    // Only logged: whether the application ends is its own decision.
    if (signal == SIGINT)
        sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "[SIP] ctrl+c has been keydownd!!!!\n");
}

void catch_segv_sig(void) {}

void app_report_status(sip_app_t* app, int status)
{
    appipc_notify_post(app, SIP_MSG_UPDATE_SERVICE_STATUS, static_cast<unsigned long>(status), 0, nullptr, 0);
}

int appipc_init(sip_app_t* app)
{
    if (app == nullptr)
        return -1;
    snprintf(app->ipc.own_name, sizeof(app->ipc.own_name), "%s", "app_sipServer");
    snprintf(app->ipc.peer_name, sizeof(app->ipc.peer_name), "%s", "");
    app->ipc.post = appipc_post;
    app->ipc.send = appipc_send;
    app->ipc.call = appipc_call;
    app->ipc.broadcast = appipc_broadcast;
    app->ipc.post2myslf = appipc_post2myslf;
    app->ipc.notify_post = appipc_notify_post;
    app->ipc.notify_send = appipc_notify_send;
    return 0;
}

int appipc_run(sip_app_t* app)
{
    if (app == nullptr)
        return -1;
    // Ticks of the monotonic clock since the loop began, the first being 1.
    const auto start = std::chrono::steady_clock::now();
    const auto woken = [app] { return app->running.load() == 0 || app->round_asked; };
    while (app->running.load())
    {
        {
            // Cleared before the round: work given during it takes one more.
            std::lock_guard<std::mutex> guard(app->wake_lock);
            app->round_asked = false;
        }
        const auto tick = static_cast<uint32_t>(1 + (std::chrono::steady_clock::now() - start) / kRound);
        app_auto_action(app, tick);
        const uint32_t due = app->next_round;
        std::unique_lock<std::mutex> lock(app->wake_lock);
        if (due == SIP_ROUND_IDLE)
        {
            app->resting = true;
            app->wake.wait(lock, woken);
            app->resting = false;
        }
        else
            app->wake.wait_until(lock, start + kRound * (due - 1), woken);
    }
    return 0;
}

int appipc_exit(sip_app_t* app)
{
    if (app == nullptr)
        return -1;
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] appipc_exit()\n");
    return 0;
}

long appipc_post(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                 int size)
{
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] <IPC_post>:msg=0x%08x, wparam=%d, lparam=%d, id=%s\n", message,
            static_cast<int>(wparam), static_cast<int>(lparam), app_dump_post_msg(message));
    const long r = callClient(app, message, wparam, lparam, data, size);
    return traced(app, r, r < 0, "[SIP] ipc_post failed,%d\n");
}

long appipc_send(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                 int size)
{
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] <IPC_send>:msg=0x%08x(%d), wparam=%d, lparam=%d\n", message,
            static_cast<int>(message), static_cast<int>(wparam), static_cast<int>(lparam));
    const long r = callClient(app, message, wparam, lparam, data, size);
    return traced(app, r, r < 0, "[SIP] ipc_send failed,%d\n");
}

long appipc_call(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam, const void* data,
                 int size)
{
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] <IPC_call>:msg=0x%08x(%d), wparam=%d, lparam=%d\n", message,
            static_cast<int>(message), static_cast<int>(wparam), static_cast<int>(lparam));
    const long r = callClient(app, message, wparam, lparam, data, size);
    return traced(app, r, r < 0, "[SIP] ipc_call failed,%d\n");
}

long appipc_broadcast(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                      const void* data, int size)
{
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] <IPC_broa>:msg=0x%08x, wparam=%d, lparam=%d, id=%s\n", message,
            static_cast<int>(wparam), static_cast<int>(lparam), app_dump_post_msg(message));
    const long r = callClient(app, message, wparam, lparam, data, size);
    return traced(app, r, r != 0, "[SIP] ipc_broad fail(%d)\n");
}

long appipc_post2myslf(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                       const void* data, int size)
{
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] <IPC_p2my>:msg=0x%08x, wparam=%d, lparam=%d, id=%s\n", message,
            static_cast<int>(wparam), static_cast<int>(lparam), app_dump_rcv_msg(message));
    const long r = sip_call_ipc_event(app, message, wparam, lparam, const_cast<void*>(data), size);
    return traced(app, r, r < 0, "[SIP] ipc_p2my failed,%d\n");
}

long appipc_notify_post(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                        const void* data, int size)
{
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] <IPC_ntfp>:msg=0x%08x, wparam=%d, lparam=%d, size=%d, id=%s\n",
            message, static_cast<int>(wparam), static_cast<int>(lparam), size, app_dump_post_msg(message));
    return appipc_post(app, message, wparam, lparam, data, size);
}

long appipc_notify_send(sip_app_t* app, unsigned message, unsigned long wparam, unsigned long lparam,
                        const void* data, int size)
{
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "[SIP] <IPC_ntfs>:msg=0x%08x(%d), wparam=%d, lparam=%d\n", message,
            static_cast<int>(message), static_cast<int>(wparam), static_cast<int>(lparam));
    return appipc_send(app, message, wparam, lparam, data, size);
}

} // extern "C"
