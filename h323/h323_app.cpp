#include "h323_app.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>

#include "h323_facade.h"
#include "h323_log.h"

// The constructor is private; this subclass lets the instance holder make it.
class h323_app_access : public h323_app
{
public:
    h323_app_access() = default;
};

std::mutex h323_app::m_instanceLock;
std::shared_ptr<h323_app> h323_app::m_instance;

std::shared_ptr<h323_app> h323_app::acquire(bool create)
{
    std::lock_guard<std::mutex> guard(m_instanceLock);
    if (!m_instance && create)
        m_instance = std::shared_ptr<h323_app>(new h323_app_access());
    return m_instance;
}

namespace
{
std::atomic<int> g_cid{0x8000000};

// The body text of a command, cut at its length and terminated.
std::string boundedText(const void* data, int length)
{
    if (data == nullptr || length <= 0)
        return {};
    const char* p = static_cast<const char*>(data);
    return std::string(p, strnlen(p, static_cast<size_t>(length)));
}

template <typename T> T readRecord(const void* data, int length)
{
    T value{};
    if (data != nullptr && length > 0)
        memcpy(&value, data, std::min(sizeof(T), static_cast<size_t>(length)));
    return value;
}

int readInt(const void* data, int length, int def = 0)
{
    return data != nullptr && length >= 4 ? readRecord<int>(data, length) : def;
}

bool isStopped(int reg)
{
    return reg == H323_REG_NONE || reg == H323_REG_FAILED || reg == H323_REG_UNREGISTERED;
}

// Builds the make-call request from a parameter list.
h323_make_call_info_t requestFromList(const h323_ext_params_t* list)
{
    h323_make_call_info_t request{};
    int n = 0;
    if (const void* v = h323_ext_params_get(list, H323_EXT_PARAM_VIDEO, &n); v != nullptr && n > 0)
        request.call_type = *static_cast<const uint8_t*>(v);
    request.bandwidth = readInt(h323_ext_params_get(list, H323_EXT_PARAM_BANDWIDTH, &n), n);
    if (const void* v = h323_ext_params_get(list, H323_EXT_PARAM_DISABLE_H239, &n); v != nullptr && n > 0)
        request.disable_h239 = *static_cast<const uint8_t*>(v);
    if (const void* v = h323_ext_params_get(list, H323_EXT_PARAM_CALLEE, &n); v != nullptr && n > 0)
    {
        const std::string callee = boundedText(v, n);
        snprintf(request.callee, sizeof(request.callee), "%s", callee.c_str());
    }
    if (const void* v = h323_ext_params_get(list, H323_EXT_PARAM_MAIN_H264, &n))
        request.main_h264 = readRecord<h323_h264_param_t>(v, n);
    if (const void* v = h323_ext_params_get(list, H323_EXT_PARAM_EXT_H264, &n))
        request.ext_h264 = readRecord<h323_h264_param_t>(v, n);
    return request;
}

// A parameter list arrives as raw bytes; its own size must fit them.
const h323_ext_params_t* listOf(const void* data, int length)
{
    if (data == nullptr || length < static_cast<int>(sizeof(h323_ext_params_t)))
        return nullptr;
    auto* list = static_cast<const h323_ext_params_t*>(data);
    return list->size <= length && list->size >= 128 ? list : nullptr;
}
} // namespace

h323_app::h323_app()
{
    h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323 version:%s\n", H323GetVersionStr());
    H323Facade& stack = h323_facade();
    stack.Init();
    stack.SetEventCallBack(h323_event_handler);
    stack.SetAllocCidBack(alloc_cid);
}

h323_app::~h323_app()
{
    // A process that ends without the exit command still ends the loop.
    stopLoop();
    if (m_thread.joinable())
    {
        if (m_thread.get_id() == std::this_thread::get_id())
            m_thread.detach();
        else
            m_thread.join();
    }
}

h323_app& h323_app::instance()
{
    return *acquire(true);
}

bool h323_app::exists()
{
    return acquire(false) != nullptr;
}

void h323_app::destroyInstance()
{
    std::shared_ptr<h323_app> last;
    std::lock_guard<std::mutex> guard(m_instanceLock);
    last.swap(m_instance);
}

long h323_app::notify(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length)
{
    h323_service_callback callback = m_callback;
    return callback != nullptr ? callback(m_user, message, wParam, lParam, data, length) : 0;
}

long h323_app::func_post(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length)
{
    return notify(message, wParam, lParam, data, length);
}

long h323_app::func_send(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length)
{
    return notify(message, wParam, lParam, data, length);
}

long h323_app::func_call(unsigned message, unsigned long wParam, unsigned long lParam, const void* data, int length)
{
    return notify(message, wParam, lParam, data, length);
}

long h323_app::func_broadcast(unsigned message, unsigned long wParam, unsigned long lParam, const void* data,
                              int length)
{
    return notify(message, wParam, lParam, data, length);
}

long h323_app::func_notify_post(unsigned message, unsigned long wParam, unsigned long lParam, const void* data,
                                int length)
{
    return notify(message, wParam, lParam, data, length);
}

long h323_app::func_notify_send(unsigned message, unsigned long wParam, unsigned long lParam, const void* data,
                                int length)
{
    return notify(message, wParam, lParam, data, length);
}

void h323_app::report(unsigned message, unsigned long lParam)
{
    func_notify_post(message, 0, lParam, nullptr, 0);
}

int h323_app::thread_main(int argc, char** argv, int mode, h323_service_callback callback, void* user)
{
    m_callback = callback;
    m_user = user;
    m_argv.clear();
    for (int i = 0; i < argc && argv != nullptr && argv[i] != nullptr; ++i)
        m_argv.push_back(argv[i]);
    m_runMode = mode;
    if (mode == 1)
    {
        try
        {
            m_thread = std::thread([this] { h323_app_main(); });
        }
        catch (const std::system_error&)
        {
            return -1;
        }
        return 0;
    }
    if (mode == 0)
        return h323_app_main();
    return -1;
}

int h323_app::h323_app_main()
{
    // Only the program name is kept from the caller's arguments.
    static char szName[] = "h323Server", szM[] = "-m", szOut[] = "stdout", szL[] = "-l", szAny[] = "any=7";
    std::vector<char*> args;
    if (m_argv.size() > 1)
        args.push_back(m_argv[0]);
    else
        args = {szName, szM, szOut, szL, szAny};
    h323_run_options options;
    h323_run_cmd_parse(&options, static_cast<int>(args.size()), args.data());
    h323_run_cmd_log_apply(&options);
    init();
    report(H323_MSG_SERVICE_STATUS, H323_SERVICE_INITIALISED);
    run();
    exit();
    report(H323_MSG_SERVICE_STATUS, H323_SERVICE_EXITED);
    h323_facade().FreeEP();
    destroyInstance();
    return 0;
}

void h323_app::init()
{
    h323_cfg_config_init();
    h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323 Config Read By UI func\n");
}

void h323_app::exit()
{
    h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]app exit.\n");
    m_running = 0;
    h323_cfg_config_exit();
    h323_facade().Exit();
}

void h323_app::stopLoop()
{
    {
        std::lock_guard<std::mutex> guard(m_sleepLock);
        m_running = 0;
    }
    m_sleepWake.notify_all();
}

void h323_app::askRound()
{
    {
        std::lock_guard<std::mutex> guard(m_sleepLock);
        m_roundAsked = true;
    }
    m_sleepWake.notify_all();
}

void h323_app::run()
{
    using std::chrono::steady_clock;
    // Seconds since the loop began, the first being 1 (a fail time of 0 is none).
    const steady_clock::time_point start = steady_clock::now();
    const auto woken = [this] { return m_running == 0 || m_roundAsked; };
    while (m_running)
    {
        {
            // Cleared before the tick: work given during it takes one more.
            std::lock_guard<std::mutex> guard(m_sleepLock);
            m_roundAsked = false;
        }
        const auto now = static_cast<uint32_t>(
            1 + std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - start).count());
        auto_action(now);
        const h323_round_due due = m_nextRound.load();
        std::unique_lock<std::mutex> lock(m_sleepLock);
        if (due.soon)
            m_sleepWake.wait_for(lock, std::chrono::milliseconds(500), woken);
        else if (due.at != 0)
            m_sleepWake.wait_until(lock, start + std::chrono::seconds(due.at - 1), woken);
        else
        {
            m_resting = true;
            m_sleepWake.wait(lock, woken);
            m_resting = false;
        }
    }
}

bool h323_app::registrationWanted() const
{
    return m_line.enable != 0 && m_line.gk_mode != 0 && m_netReady != 0;
}

void h323_app::unregister()
{
    m_regState = H323_REG_UNREGISTERING;
    report(H323_MSG_ACCOUNT_STATE, H323_REG_UNREGISTERING);
    h323_facade().RemoveGk();
}

void h323_app::readPhone()
{
    h323_cfg_config_rw(H323_CFG_PHONE, &m_phone);
    H323Facade& stack = h323_facade();
    const bool same = m_phoneValid && memcmp(&m_phoneApplied, &m_phone, sizeof(m_phone)) == 0;
    stack.PhoneCfgChange(m_phoneValid ? &m_phoneApplied : nullptr, &m_phone);
    // A line change that moved the listener dropped every capability; an
    // unchanged phone block does not bring the non-codec ones back by itself.
    if (same)
        stack.CapsUpdate(&m_phone);
    m_phoneApplied = m_phone;
    m_phoneValid = true;
}

void h323_app::recreateStack()
{
    std::lock_guard<std::recursive_mutex> guard(m_stackLock);
    H323Facade& stack = h323_facade();
    stack.Destory();
    stack.Exit();
    stack.LoadNetWork();
    h323_cfg_config_rw(H323_CFG_LINE, &m_line);
    stack.CodecsRegister(&m_line);
    stack.LineCfgChange(&m_line);
    readPhone();
    stack.Create();
}

int h323_app::create()
{
    std::lock_guard<std::recursive_mutex> guard(m_stackLock);
    H323Facade& stack = h323_facade();
    stack.LoadNetWork();
    h323_cfg_config_rw(H323_CFG_LINE, &m_line);
    stack.CodecsRegister(&m_line);
    stack.LineCfgChange(&m_line);
    readPhone();
    return stack.Create();
}

void h323_app::destroy()
{
    h323_facade().Destory();
    h323_facade().Exit();
}

void h323_app::auto_action(uint32_t now)
{
    std::lock_guard<std::recursive_mutex> guard(m_stackLock);
    m_nextRound = supervise(now);
}

h323_round_due h323_app::supervise(uint32_t now)
{
    // Only what is said below brings the next tick before an event does.
    h323_round_due next;
    H323Facade& stack = h323_facade();
    const int reg = m_regState;
    switch (m_state.load())
    {
    case H323_APP_RESTART:
        if (reg == H323_REG_REGISTERED)
            unregister();
        else if (isStopped(reg))
        {
            recreateStack();
            m_state = H323_APP_RUNNING;
            next.soon = true; // registers on the next tick
        }
        return next;
    case H323_APP_STOPPED:
        if (isStopped(reg))
            report(H323_MSG_SERVICE_STATUS, H323_SERVICE_STOPPED);
        else if (reg == H323_REG_REGISTERED)
            unregister();
        return next;
    case H323_APP_RUNNING:
        break;
    default:
        return next;
    }
    if (m_cfgChanged)
    {
        if (reg == H323_REG_REGISTERING || reg == H323_REG_UNREGISTERING)
            h323_log(H323_LOG_APP, h323_log_level::notice,
                     "[H323]auto action, cfg change, reg reging, wait register!\n");
        else if (reg == H323_REG_REGISTERED)
            unregister();
        else
        {
            m_cfgChanged = 0;
            h323_cfg_config_rw(H323_CFG_LINE, &m_line);
            stack.LineCfgChange(&m_line);
            stack.CapsUpdate(&m_phone);
            if (registrationWanted())
            {
                m_regState = H323_REG_REGISTERING;
                report(H323_MSG_ACCOUNT_STATE, H323_REG_REGISTERING);
                _H323ServerId = 0;
                stack.RegisterGK(&m_line, 0);
                h323_log(H323_LOG_APP, h323_log_level::notice,
                         "[H323]auto action, cfg change, register serverid:%d\n", 0);
            }
        }
        return next;
    }
    if (reg == H323_REG_NONE || reg == H323_REG_UNREGISTERED)
    {
        if (registrationWanted())
        {
            m_regState = H323_REG_REGISTERING;
            report(H323_MSG_ACCOUNT_STATE, H323_REG_REGISTERING);
            stack.RegisterGK(&m_line, _H323ServerId);
            h323_log(H323_LOG_APP, h323_log_level::notice,
                     "[H323]auto action, reg state none, register, serverid:%d\n", _H323ServerId.load());
        }
        return next;
    }
    if (reg != H323_REG_FAILED)
        return next;
    if (m_failTime == 0)
        m_failTime = now;
    if (now - m_failTime >= m_retrySeconds && m_netReady)
    {
        m_regState = H323_REG_REGISTERING;
        report(H323_MSG_ACCOUNT_STATE, H323_REG_REGISTERING);
        m_failTime = now;
        stack.RegisterGK(&m_line, _H323ServerId);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]auto action, reg state fail time out, re register, serverid:%d\n",
                 _H323ServerId.load());
    }
    else if (_H323ServerId == 0 && m_line.gk_backup_server[0] != 0)
    {
        m_regState = H323_REG_NONE;
        _H323ServerId = 1;
        next.soon = true; // registers with the backup on the next tick
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]auto action, reg state fail, has second server, re register, serverid:%d\n", 1);
    }
    else if (m_netReady)
        next.at = m_failTime + m_retrySeconds;
    // Without a network the retry waits for its return (a network report).
    return next;
}

void h323_app::startService()
{
    if (m_state == H323_APP_RUNNING)
    {
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_C2S_START_SERVICE  ignore, it has already started\n");
        return;
    }
    std::lock_guard<std::recursive_mutex> guard(m_stackLock);
    H323Facade& stack = h323_facade();
    stack.LoadNetWork();
    h323_cfg_config_rw(H323_CFG_LINE, &m_line);
    stack.CodecsRegister(&m_line);
    stack.LineCfgChange(&m_line);
    // A start applies the whole phone block, whatever was applied before.
    m_phoneValid = false;
    readPhone();
    if (stack.Create() < 0)
    {
        m_state = H323_APP_NOT_STARTED;
        report(H323_MSG_SERVICE_STATUS, H323_SERVICE_START_ERROR);
    }
    else if (stack.CheckNetWorkIsDone())
    {
        report(H323_MSG_SERVICE_STATUS, H323_SERVICE_STARTED);
        m_state = H323_APP_RUNNING;
    }
    else
    {
        h323_log(H323_LOG_APP, h323_log_level::error, "[H323]H323 Net Work is not ready!\n");
        m_state = H323_APP_NET_NOT_READY;
        report(H323_MSG_SERVICE_STATUS, H323_SERVICE_NET_NOT_READY);
    }
}

const char* h323_register_response_text(int code)
{
    switch (code)
    {
    case 0: return "RegistrationSuccessful";
    case 1: return "UnregisteredLocally";
    case 2: return "UnregisteredByGatekeeper";
    case 3: return "GatekeeperLostRegistration";
    case 4: return "InvalidListener";
    case 5: return "DuplicateAlias";
    case 6: return "SecurityDenied";
    case 7: return "TransportError";
    case 8: return "NeededFeatureNotSupported";
    case 9: return "NumRegistrationFailReasons";
    case 0x8000: return "RegistrationRejectReasonMask";
    case 0x8001: return "GateKeeperRegNoRes";
    case 0x8002: return "GateKeeperRegGCF";
    case 0x8003: return "GateKeeperRegGRJ";
    case 0x8004: return "GateKeeperRegRCF";
    case 0x8005: return "GateKeeperRegRRJ";
    default: return "Unknown respone";
    }
}

void h323_app::on_register_response(int code, int failure)
{
    switch (code)
    {
    case 1:
        m_regState = H323_REG_UNREGISTERED;
        break;
    case 2: case 3: case 4: case 5: case 6: case 7: case 8: case 9: case 0x8001: case 0x8003: case 0x8005:
        m_regState = H323_REG_FAILED;
        break;
    case 0x8004:
        m_regState = H323_REG_REGISTERED;
        m_failTime = 0;
        break;
    default:
        break;
    }
    h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323 register handler response:%s reg state:%d\n",
             h323_register_response_text(code), m_regState.load());
    // A failed state says why; a step that named no cause (a gatekeeper
    // reject before the round's end) keeps the cause seen last.
    if (m_regState != H323_REG_FAILED)
        m_failReason = H323_REG_FAIL_NONE;
    else if (failure != H323_REG_FAIL_NONE)
        m_failReason = failure;
    const int32_t reason = m_regState == H323_REG_FAILED ? m_failReason.load() : H323_REG_FAIL_NONE;
    func_notify_post(H323_MSG_ACCOUNT_STATE, 0, static_cast<unsigned long>(m_regState.load()), &reason,
                     int(sizeof reason));
    askRound();
}

// The configuration store's and the system's notices.
std::optional<int> h323_app::onSystemEvent(const h323_event& e)
{
    [[maybe_unused]] const auto& [reply, message, wParam, lParam, data, length] = e;
    H323Facade& stack = h323_facade();
    switch (message)
    {
    case H323_CONFIG_MSG_BCAST_CHANGED:
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]CONFIG_MSG_BCAST_CHANGED, state:%d , wparam:%d\n", m_state.load(),
                 static_cast<int>(wParam));
        if (m_state != H323_APP_RUNNING)
        {
            h323_log(H323_LOG_APP, h323_log_level::warning,
                     "[H323]H323 APP state:%d , discard config msg change!\n", m_state.load());
            break;
        }
        // Items 2, 9, 17, 37 (restart) and 127 (line) are further items of the
        // configuration store; nothing in this program announces them.
        switch (static_cast<int>(wParam))
        {
        case 2:
        case 9:
        case 17:
        case int(h323_config_item::global_settings):
        case 37:
            m_state = H323_APP_RESTART;
            break;
        case 127:
        case int(h323_config_item::line):
            m_cfgChanged = 1;
            break;
        default:
            break;
        }
        askRound();
        break;
    case H323_SYS_MSG_NOTIFY_NETWORK_STATUS: {
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]SYS_MSG_NOTIFY_NETWORK_STATUS, wparam %d, lparam %d\n", static_cast<int>(wParam),
                 static_cast<int>(lParam));
        if ((wParam & 3) == 0 || lParam != 2)
            break;
        auto* ext = static_cast<const uint8_t*>(H323ExtstackDateGet());
        h323_network_t block{};
        memcpy(&block, ext + 4, sizeof(block));
        if (m_regState == H323_REG_REGISTERED && !stack.CheckAddressValid(&block))
        {
            m_regState = H323_REG_FAILED;
            report(H323_MSG_ACCOUNT_STATE, H323_REG_FAILED);
            m_netReady = 0;
        }
        else
        {
            m_netReady = 1;
            if (m_state == H323_APP_RUNNING || m_state == H323_APP_NET_NOT_READY)
                stack.CheckNetWorkIsChange();
            h323_log(H323_LOG_APP, h323_log_level::notice,
                     "[H323]H323 app state is stop or network do not change, ignore!\n");
        }
        // A registration or retry that waited for the network goes on.
        askRound();
        break;
    }
    case H323_SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED:
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED, wparam %d, lparam %d\n", static_cast<int>(wParam),
                 static_cast<int>(lParam));
        if ((wParam & 3) == 0 || (lParam & 9) == 0)
            break;
        if (m_state == H323_APP_RUNNING || m_state == H323_APP_NET_NOT_READY)
        {
            m_state = H323_APP_RESTART;
            askRound();
        }
        else
            h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323 app state is not start, ignore!\n");
        break;
    case H323_SYS_MSG_NET_WOULD_CHANGED:
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]SYS_MSG_NET_WOULD_CHANGED  app state: %d,gk state: %d \n", m_state.load(),
                 m_regState.load());
        // The unregistration is queued; its answer arrives as a registration
        // event. The caller is not held while it runs.
        if (m_regState == H323_REG_REGISTERED)
        {
            m_netReady = 0;
            stack.RemoveGk();
        }
        break;
    case H323_SYS_MSG_OPENVPN_STATUS:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]SYS_MSG_OPENVPN_STATUS, wparam %d \n",
                 static_cast<int>(wParam));
        m_state = H323_APP_RESTART;
        askRound();
        break;
    default:
        return std::nullopt;
    }
    return 0;
}

// The client's commands to the service as a whole.
std::optional<int> h323_app::onServiceCommand(const h323_event& e)
{
    [[maybe_unused]] const auto& [reply, message, wParam, lParam, data, length] = e;
    H323Facade& stack = h323_facade();
    switch (message)
    {
    case H323_C2S_SERVICE_START:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_C2S_START_SERVICE\n");
        startService();
        askRound();
        break;
    case H323_C2S_SERVICE_STOP: {
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_C2S_STOP_SERVICE\n");
        m_state = H323_APP_STOPPED;
        {
            std::lock_guard<std::recursive_mutex> guard(m_stackLock);
            stack.Destory();
        }
        askRound();
        break;
    }
    case H323_C2S_SERVICE_EXIT:
        stopLoop();
        if (m_runMode == 1 && m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        {
            m_thread.join();
            return 0;
        }
        break;
    case H323_C2S_SET_OPTION:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_C2S_SET_OPTION\n");
        stack.ExtstackSetOption(static_cast<int>(wParam), data, length);
        break;
    case H323_S2H_QUERY_REG_STATUS:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_QUERY_REG_STAUS, state:%d \n",
                 m_regState.load());
        return m_regState.load();
    case H323_S2H_CONFIG_LOAD:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CONFIG_LOAD, type:%s \n",
                 wParam != 0 ? "lineCfg" : "phoneCfg");
        if (data != nullptr &&
            length >= static_cast<int>(wParam != 0 ? sizeof(_H323LineCfg) : sizeof(_H323PhoneCfg)))
            h323_cfg_config_load(static_cast<int>(wParam), data);
        break;
    case H323_S2H_UNREGISTER:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_UNREGISTER \n");
        stack.RemoveGk();
        break;
    case H323_S2H_NEW_CID:
        return alloc_cid();
    default:
        return std::nullopt;
    }
    return 0;
}

// Placing, answering, refusing and ending a call.
std::optional<int> h323_app::onCallSetupCommand(const h323_event& e)
{
    [[maybe_unused]] const auto& [reply, message, wParam, lParam, data, length] = e;
    H323Facade& stack = h323_facade();
    const int call = static_cast<int>(e.lParam);
    switch (message)
    {
    case H323_C2S_CALL_INVITE: {
        h323_make_call_info_t request = readRecord<h323_make_call_info_t>(data, length);
        request.callee[sizeof(request.callee) - 1] = 0;
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_MAKE_CALL, cid:%d, callee:%s calltype:%d bandwidth:%dcodec: level:%d "
                 "mbps:%d mfs:%d \n",
                 call, request.callee, request.call_type, request.bandwidth, request.main_h264.level,
                 request.main_h264.max_mbps, request.main_h264.max_fs);
        if (data != nullptr && length > 0)
            stack.MakeCall(call, &request);
        break;
    }
    case H323_C2S_CALL_INVITE2:
    {
        const h323_ext_params_t* list = listOf(data, length);
        if (list == nullptr)
            break;
        const h323_make_call_info_t request = requestFromList(list);
        h323_log(
            H323_LOG_APP, h323_log_level::notice,
            "[H323]H323_S2H_MAKE_CALL2, cid:%d, callee:%s calltype:%d bandwidth:%d disable239:%d\n[codec]: "
            "level:%d mbps:%d mfs:%d\n  [ext codec]: level:%d mbps:%d mfs:%d\n",
            call, request.callee, request.call_type, request.bandwidth, request.disable_h239,
            request.main_h264.level, request.main_h264.max_mbps, request.main_h264.max_fs,
            request.ext_h264.level, request.ext_h264.max_mbps, request.ext_h264.max_fs);
        stack.MakeCall(call, &request);
        break;
    }
    case H323_C2S_CALL_RESPONSE: {
        const int response = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_RESPONSE, cid:%d response:%d \n",
                 call, response);
        stack.ResponseCall(call, response);
        break;
    }
    case H323_C2S_CALL_RINGING:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_RINGING, cid:%d \n", call);
        stack.ResponseCall(call, 2);
        break;
    case H323_C2S_CALL_REJECT:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_REJECT, cid:%d \n", call);
        stack.ResponseCall(call, 1);
        break;
    case H323_C2S_CALL_ACCEPT:
        // The answer's result reaches the client: a service that is not
        // running has no call to answer, and a queue that refused it neither.
        if (m_state != H323_APP_RUNNING)
        {
            h323_log(H323_LOG_APP, h323_log_level::warning,
                     "[H323]H323_S2H_CALL_ANSWER, cid:%d refused, state:%d \n", call, m_state.load());
            return -1;
        }
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_ANSWER, cid:%d \n", call);
        return stack.ResponseCall(call, 0);
    case H323_C2S_CALL_HANGUP: {
        const int reason = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_HANGUP, cid:%d reason:%d \n",
                 call, reason);
        stack.EndCall(call, reason);
        break;
    }
    default:
        return std::nullopt;
    }
    return 0;
}

// A call's media: video, bandwidth, codec limits, mute, content channel.
std::optional<int> h323_app::onCallMediaCommand(const h323_event& e)
{
    [[maybe_unused]] const auto& [reply, message, wParam, lParam, data, length] = e;
    H323Facade& stack = h323_facade();
    const int call = static_cast<int>(e.lParam);
    switch (message)
    {
    case H323_C2S_CALL_SET_VIDEO: {
        const int enable = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_SET_VIDEO, cid:%d enable:%d\n",
                 call, enable);
        stack.SetCallVideoEnable(call, enable);
        break;
    }
    case H323_C2S_CALL_SET_BANDWIDTH: {
        const int bandwidth = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_SET_BANDWIDTH, cid:%d bandwidth:%d\n", call, bandwidth);
        stack.SetCallBandwidth(call, bandwidth);
        break;
    }
    case H323_C2S_CALL_SET_H264_PARAM: {
        const auto param = readRecord<h323_h264_param_t>(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_SET_H264_PARAM, cid:%d level:%d mbps:%d mfs:%d\n", call, param.level,
                 param.max_mbps, param.max_fs);
        stack.SetCallH264Param(call, &param);
        break;
    }
    case H323_C2S_CALL_SET_CALL_PARAM:
    {
        const h323_ext_params_t* list = listOf(data, length);
        if (list == nullptr)
            break;
        int n = 0;
        const auto main =
            readRecord<h323_h264_param_t>(h323_ext_params_get(list, H323_EXT_PARAM_MAIN_H264, &n), n);
        const auto ext =
            readRecord<h323_h264_param_t>(h323_ext_params_get(list, H323_EXT_PARAM_EXT_H264, &n), n);
        const int disable = readInt(h323_ext_params_get(list, H323_EXT_PARAM_DISABLE_H239, &n), n);
        h323_log(
            H323_LOG_APP, h323_log_level::notice,
            "[H323]H323_S2H_CALL_SET_CALL_PARAM, cid:%d, disable239:%d \n[codec:]level:%d mbps:%d mfs:%d\n "
            "[ext codec:]level:%d mbps:%d mfs:%d\n",
            call, disable, main.level, main.max_mbps, main.max_fs, ext.level, ext.max_mbps, ext.max_fs);
        if (const void* v = h323_ext_params_get(list, H323_EXT_PARAM_VIDEO, &n))
        {
            const int video = readInt(v, n);
            h323_log(H323_LOG_APP, h323_log_level::notice,
                     "[H323]H323_S2H_CALL_SET_CALL_PARAM, set video enable:%d\n", video);
            stack.SetCallVideoEnable(call, video);
        }
        if (const void* v = h323_ext_params_get(list, H323_EXT_PARAM_BANDWIDTH, &n))
        {
            const int bandwidth = readInt(v, n);
            h323_log(H323_LOG_APP, h323_log_level::notice,
                     "[H323]H323_S2H_CALL_SET_CALL_PARAM, set bandwidth:%d\n", bandwidth);
            stack.SetCallBandwidth(call, bandwidth);
        }
        stack.SetCallH264Param(call, &main);
        stack.SetCallH239Param(call, disable, &ext);
        break;
    }
    case H323_C2S_CALL_RENEGOTIATE:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_RENEGOTIATE, cid:%d \n", call);
        stack.MediaReNegotiation(call);
        break;
    case H323_C2S_CALL_MUTE: {
        const int mute = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_MUTE, cid:%d enable:%d\n", call,
                 mute);
        stack.LocalMute(call, mute);
        break;
    }
    case H323_C2S_CALL_FLOW_CTRL_RATE: {
        const auto para = readRecord<h323_flow_ctrl_para_t>(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_FLOW_CONTRL_RATE, cid:%d sessionid:%d, bitrate:%d\n", call,
                 para.session_id, para.bitrate);
        stack.FlowControlRate(call, data != nullptr ? &para : nullptr);
        break;
    }
    case H323_C2S_CALL_OPEN_EXT_VIDEO:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_OPEN_EXT_VIDEO_CHANEL, cid:%d \n",
                 call);
        stack.OpenExtendVideoChannel(call);
        break;
    case H323_C2S_CALL_CLOSE_EXT_VIDEO:
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_CLOSE_EXT_VIDEO_CHANEL, cid:%d \n", call);
        stack.CloseExtendVideoChannel(call);
        break;
    case H323_C2S_CALL_VIDEO_FRAME_SYNC:
    {
        const int content = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_VIDEO_FRAME_SYNC, cid:%d is_ext:%d\n", call, content);
        stack.VideoFastUpdate(call, content);
        break;
    }
    default:
        return std::nullopt;
    }
    return 0;
}

// What travels in a call's signalling: digits, camera control, custom
// information, the far end's agent.
std::optional<int> h323_app::onCallControlCommand(const h323_event& e)
{
    [[maybe_unused]] const auto& [reply, message, wParam, lParam, data, length] = e;
    H323Facade& stack = h323_facade();
    const int call = static_cast<int>(e.lParam);
    switch (message)
    {
    case H323_C2S_CALL_SEND_DTMF:
    {
        const std::string digits = boundedText(data, length);
        // The digits themselves are never logged.
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_DTMF, cid:%d dtmf:<%zu digits> \n", call, digits.size());
        stack.SendUserInput(call, digits.c_str());
        break;
    }
    case H323_C2S_CALL_CAMERA_ACTION_START: {
        const int action = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_CAMERA_ACTION_START, cid:%d act:%d\n", call, action);
        return stack.CameraActionStart(call, action);
    }
    case H323_C2S_CALL_CAMERA_ACTION_STOP:
        h323_log(H323_LOG_APP, h323_log_level::notice, "[H323]H323_S2H_CALL_CAMERA_ACTION_STOP, cid:%d \n",
                 call);
        return stack.CameraActionStop(call);
    case H323_C2S_CALL_CAMERA_PRESET_STORE: {
        const int preset = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_CAMERA_PRESET_STORE, cid:%d act:%d\n", call, preset);
        return stack.CameraPresetStore(call, preset);
    }
    case H323_C2S_CALL_CAMERA_PRESET_ACTIVATE: {
        const int preset = readInt(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_CALL_CAMERA_PRESET_ACTIVE, cid:%d act:%d\n", call, preset);
        return stack.CameraPresetActivate(call, preset);
    }
    case H323_C2S_CALL_GET_USER_AGENT:
        if (reply != nullptr && reply->buffer != nullptr && reply->size > 0)
        {
            const std::string agent = stack.GetRemoteUserAgent(call);
            snprintf(reply->buffer, reply->size, "%s", agent.c_str());
        }
        break;
    case H323_C2S_CALL_SEND_CUSTOM_INFO: {
        const std::string body = boundedText(data, length);
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323_S2H_SEND_USER_CUSTOM_INFO, cid:%d body:\n%s\n", call, body.c_str());
        stack.SendUserCustomInfo(call, body.c_str(), static_cast<int>(body.size()));
        break;
    }

    default:
        return std::nullopt;
    }
    return 0;
}

int h323_app::function_event(reply_info_t* reply, unsigned message, unsigned long wParam,
                             unsigned long lParam, const void* data, int length)
{
    const h323_event e{reply, message, wParam, lParam, data, length};
    for (auto handler : {&h323_app::onSystemEvent, &h323_app::onServiceCommand, &h323_app::onCallSetupCommand,
                         &h323_app::onCallMediaCommand, &h323_app::onCallControlCommand})
        if (const std::optional<int> result = (this->*handler)(e))
            return *result;
    return 0;
}

// ---------------------------------------------------------------- free functions

int h323_app_thread_main(int argc, char** argv, int mode, h323_service_callback callback, void* user)
{
    return h323_app::acquire(true)->thread_main(argc, argv, mode, callback, user);
}

int function_event(const void*, reply_info_t* reply, unsigned message, unsigned long wParam, unsigned long lParam,
                   const void* data, int length)
{
    // The service object stays alive for the whole command, even when the
    // service thread ends meanwhile. An exit with no service left makes none.
    std::shared_ptr<h323_app> app = h323_app::acquire(message != H323_C2S_SERVICE_EXIT);
    if (!app)
        return 0;
    return app->function_event(reply, message, wParam, lParam, data, length);
}

int alloc_cid()
{
    int current = g_cid.load();
    int next;
    do
    {
        next = current + 1;
        if ((next & 0xFFFFFF) == 0xFFFFFF)
            next = 0x8000000;
    } while (!g_cid.compare_exchange_weak(current, next));
    return next;
}

void h323_set_cid_counter_for_test(int value)
{
    g_cid = value;
}

namespace
{
struct EventRow
{
    int event;
    unsigned message;
    const char* name;
    enum Data
    {
        None,
        Text,
        Int,
        Record,
    } data;
    int size;
};

const EventRow kEvents[] = {
    {H323EventNewIncomingCall, H323_MSG_CALL_INCOMING, "H323EventNewIncomingCall", EventRow::Record,
     sizeof(h323_incoming_call_info_t)},
    {H323EventCallRingBack, H323_MSG_CALL_RINGBACK, "H323EventCallRingBack", EventRow::Text, 0},
    {H323EventCallRefuse, H323_MSG_CALL_REFUSED, "H323EventCallRefuse", EventRow::None, 0},
    {H323EventCallAccept, H323_MSG_CALL_ACCEPTED, "H323EventCallAccept", EventRow::Text, 0},
    {H323EventCallEnded, H323_MSG_CALL_RELEASED, "H323EventCallEnded", EventRow::Int, 4},
    {H323EventRemoteHold, H323_MSG_CALL_HELD, nullptr, EventRow::None, 0},
    {H323EventRemoteResume, H323_MSG_CALL_RESUMED, nullptr, EventRow::None, 0},
    {H323EventExtVideoLocalOpen, H323_MSG_CONTENT_STATE, "H323_EXT_VIDEO_LOCAL_OPEN", EventRow::Int, 4},
    {H323EventExtVideoRemoteOpen, H323_MSG_CONTENT_STATE, "H323_EXT_VIDEO_REMOTE_OPEN", EventRow::Int, 4},
    {H323EventExtVideoClose, H323_MSG_CONTENT_STATE, "H323_EXT_VIDEO_CLOSE", EventRow::Int, 4},
    {H323EventCameraActionStart, H323_MSG_CAMERA_ACTION_START, "H323EventCameraActionStart", EventRow::Int,
     4},
    {H323EventCameraActionStop, H323_MSG_CAMERA_ACTION_STOP, "H323EventCameraActionStop", EventRow::None, 0},
    {H323EventCameraPresetStore, H323_MSG_PRESET_STORE, "H323EventCameraPresetStore", EventRow::Int, 4},
    {H323EventCameraPresetActive, H323_MSG_PRESET_ACTIVATE, "H323EventCameraPresetActive", EventRow::Int, 4},
    {H323EventReceiveUserInputString, H323_MSG_USER_INPUT, "H323EventReceiveUserInputString", EventRow::Text,
     0},
    {H323EventCodecList, H323_MSG_CODEC_REPORT, "H323EventCodecList", EventRow::Record, sizeof(h323_codec_t)},
    {H323EventRemoteAgent, H323_MSG_USER_AGENT, "H323EventRemoteAgent", EventRow::Text, 0},
    {H323EventOpenLogicChannel, H323_MSG_CHANNEL_OPENED, nullptr, EventRow::Record, sizeof(h323_channel_t)},
    {H323EventFarMute, H323_MSG_FAR_MUTE_ON, "H323EventFarMute", EventRow::None, 0},
    {H323EventVideoFastUpdate, H323_MSG_FAST_UPDATE, "H323EventVideoFastUpdate", EventRow::Int, 4},
    {H323EventFlowControlRate, H323_MSG_FLOW_CTRL_RATE, "H323EventFlowControlRate", EventRow::Record,
     sizeof(h323_flow_ctrl_para_t)},
    {H323EventDiagnoseListenPort, H323_MSG_DIAGNOSE_PORT, "H323EventDiagnoseListenPort", EventRow::Int, 4},
    {H323EventDiagnoseSignal, H323_MSG_DIAGNOSE_SIGNAL, "H323EventDiagnoseSignal", EventRow::Record,
     sizeof(h323_diagnose_signal_info_t)},
    {H323EventDiagnoseMedia, H323_MSG_DIAGNOSE_MEDIA, "H323EventDiagnoseMedia", EventRow::Record,
     sizeof(h323_diagnose_media_info_t)},
    {H323EventUserCustomInfo, H323_MSG_USER_CUSTOM_INFO, "H323EventUserCustomInfo", EventRow::Text, 0},
    {H323EventIncomingCallNotOffered, H323_MSG_CALL_NOT_OFFERED, "H323EventIncomingCallNotOffered",
     EventRow::Record, sizeof(h323_incoming_call_info_t)},
};
} // namespace

void h323_event_handler(int event, int call, const void* data)
{
    std::shared_ptr<h323_app> app = h323_app::acquire(false);
    if (!app)
        return;
    if (event == H323EventRegister)
    {
        const H323RegisterReport report =
            data != nullptr ? *static_cast<const H323RegisterReport*>(data) : H323RegisterReport{};
        app->on_register_response(report.code, report.failure);
        return;
    }
    if (event == H323EventLocalListenPortErr)
    {
        h323_log(H323_LOG_APP, h323_log_level::notice,
                 "[H323]H323->UI  wparam:%d lparam:%d ====>>H323EventLocalListenPortErr\n", 0,
                 H323_SERVICE_START_ERROR);
        app->func_notify_post(H323_MSG_SERVICE_STATUS, 0, H323_SERVICE_START_ERROR, nullptr, 0);
        return;
    }
    for (const EventRow& row : kEvents)
    {
        if (row.event != event)
            continue;
        unsigned message = row.message;
        const void* payload = nullptr;
        int length = 0;
        std::string text;
        switch (row.data)
        {
        case EventRow::None:
            break;
        case EventRow::Text:
            if (data != nullptr)
            {
                text = static_cast<const char*>(data);
                payload = text.c_str();
                length = static_cast<int>(text.size() + 1);
            }
            break;
        case EventRow::Int:
        case EventRow::Record:
            payload = data;
            length = data != nullptr ? row.size : 0;
            break;
        }
        if (event == H323EventCallEnded)
        {
            const int reason = data != nullptr ? *static_cast<const int*>(data) : 0;
            message = reason >= 0 && reason < 4 ? H323_MSG_CALL_RELEASED_EARLY : H323_MSG_CALL_RELEASED;
        }
        // The content state carries its own value: 1 ours, 2 the far end's, 0 closed.
        static const int kContent[3] = {1, 2, 0};
        if (event >= H323EventExtVideoLocalOpen && event <= H323EventExtVideoClose)
        {
            payload = &kContent[event - H323EventExtVideoLocalOpen];
            length = 4;
        }
        if (event == H323EventFarMute)
        {
            const int value = data != nullptr ? *static_cast<const int*>(data) : 0;
            message = value != 0 ? H323_MSG_FAR_MUTE_ON : H323_MSG_FAR_MUTE_OFF;
            payload = nullptr;
            length = 0;
        }
        if (row.name != nullptr)
        {
            if (event == H323EventNewIncomingCall && data != nullptr)
            {
                auto* info = static_cast<const h323_incoming_call_info_t*>(data);
                h323_log(H323_LOG_APP, h323_log_level::notice,
                         "[H323]H323->UI  wparam:%d lparam:%d display:%.127s user:%.127s server:%.127s "
                         "====>>%s\n",
                         0, call, info->display_name, info->user_name, info->remote_address, row.name);
            }
            else if (event == H323EventCallEnded)
                h323_log(H323_LOG_APP, h323_log_level::notice,
                         "[H323]H323->UI  wparam:%d lparam:%d event:0x%x ====>>%s\n", 0, call, message,
                         row.name);
            else
                h323_log(H323_LOG_APP, h323_log_level::notice,
                         "[H323]H323->UI  wparam:%d lparam:%d ====>>%s\n", 0, call, row.name);
        }
        app->func_notify_post(message, 0, static_cast<unsigned long>(static_cast<unsigned>(call)), payload, length);
        return;
    }
}
