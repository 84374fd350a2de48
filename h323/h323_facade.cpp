#include "h323_facade.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "h323/endpoint_hooks.h"
#include "h323_caps.h"
#include "h323_endpoint.h"
#include "h323_log.h"
#include "_chMisc.h"

namespace
{
// The service's external information: option 1 (one int), option 2 (the
// network block).
struct ExternalInfo
{
    int32_t value = 0;
    h323_network_t network{};
};
ExternalInfo g_external;
std::mutex g_externalLock;

enum QueueIndex
{
    kNone = 0,
    kInvite = 1,
    kResponse = 2,
    kHangup = 3,
    kReinvite = 4,
    kForward = 5,
    kTransfer = 6,
    kRegisterOn = 7,
    kRegisterOff = 8,
    kSetH264 = 9,
    kSetBandwidth = 10,
    kSetVideo = 11,
    kSetH239 = 12,
    kHold = 13,
    kResume = 14,
    kMute = 15,
    kFastUpdate = 16,
    kFlowControl = 17,
    kOpenExtVideo = 18,
    kCloseExtVideo = 19,
    kUserInput = 20,
    kCustomInfo = 21,
};

const char* const kRowNames[22] = {
    "H323_EVENT_A2S_NONE",           "H323_EVENT_A2S_INVITE",           "H323_EVENT_A2S_RESPONSE",
    "H323_EVENT_A2S_HANGUP",         "H323_EVENT_A2S_REINVITE",         "H323_EVENT_A2S_FORWARD",
    "H323_EVENT_A2S_TRANSFERED",     "H323_EVENT_A2S_REGISTER_ON",      "H323_EVENT_A2S_REGISTER_OFF",
    "H323_EVENT_A2S_SET_H264_PARAM", "H323_EVENT_A2S_SET_BANDWIDTH",    "H323_EVENT_A2S_SET_VIDEO_MEDIA",
    "H323_EVENT_A2S_SET_H239_PARAM", "H323_EVENT_A2S_HOLD",             "H323_EVENT_A2S_RESUME",
    "H323_EVENT_A2S_LOCAL_MUTE",     "H323_EVENT_A2S_FAST_UPDATE",      "H323_EVENT_A2S_FLOW_CONTROL",
    "H323_EVENT_A2S_OPEN_EXTERN_VIDEO", "H323_EVENT_A2S_CLOSE_EXTERN_VIDEO", "H323_EVENT_A2S_SEND_USER_INPUT",
    "H323_EVENT_A2S_SEND_USER_CUSTOM_INFO",
};

struct QueuedCommand
{
    int index = 0;
    int call = 0;
    std::vector<uint8_t> data;
};

template <typename T> T dataAs(const QueuedCommand& c)
{
    T v{};
    memcpy(&v, c.data.data(), std::min(sizeof(T), c.data.size()));
    return v;
}

std::string textOf(const QueuedCommand& c)
{
    return std::string(reinterpret_cast<const char*>(c.data.data()),
                       strnlen(reinterpret_cast<const char*>(c.data.data()), c.data.size()));
}

// The command queue and the endpoint's event thread.
class EventThread
{
public:
    ~EventThread() { Exit(); }
    int Report(int call, int index, const void* data, size_t length)
    {
        QueuedCommand c;
        c.index = index;
        c.call = call;
        if (data != nullptr && length > 0)
            c.data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
        std::lock_guard<std::mutex> guard(lock_);
        queue_.push_back(std::move(c));
        if (pipe_[1] >= 0)
        {
            const char w = 'w';
            [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &w, 1);
        }
        return 0;
    }

    int Init()
    {
        std::lock_guard<std::mutex> guard(threadLock_);
        if (pipe_[0] >= 0)
            return 0;
        int p[2];
        if (pipe2(p, O_CLOEXEC) != 0)
            return -1;
        if (fcntl(p[1], F_SETFL, fcntl(p[1], F_GETFL) | O_NONBLOCK) != 0)
            h323_log(H323_LOG_H323, 3, "[H323]cannot set O_NONBLOCK to the pipe[1]!\n");
        {
            std::lock_guard<std::mutex> q(lock_);
            pipe_[0] = p[0];
            pipe_[1] = p[1];
        }
        running_ = true;
        try
        {
            thread_ = std::thread([this] { Main(); });
        }
        catch (const std::system_error&)
        {
            return -1;
        }
        return 0;
    }

    void Exit()
    {
        std::lock_guard<std::mutex> guard(threadLock_);
        if (pipe_[0] < 0)
            return;
        running_ = false;
        {
            std::lock_guard<std::mutex> q(lock_);
            const char w = 'w';
            [[maybe_unused]] const ssize_t n = ::write(pipe_[1], &w, 1);
        }
        if (thread_.joinable())
            thread_.join();
        std::lock_guard<std::mutex> q(lock_);
        ::close(pipe_[0]);
        ::close(pipe_[1]);
        pipe_[0] = pipe_[1] = -1;
    }

    bool Running() const { return pipe_[0] >= 0; }

private:
    void Main()
    {
        for (;;)
        {
            pollfd fd{pipe_[0], POLLIN, 0};
            if (poll(&fd, 1, 10) > 0 && (fd.revents & POLLIN))
            {
                char buffer[500];
                [[maybe_unused]] const ssize_t n = ::read(pipe_[0], buffer, sizeof(buffer));
            }
            // Every queued command is worked off; commands queued before the
            // thread was asked to stop still run, so that none is lost.
            for (;;)
            {
                QueuedCommand c;
                {
                    std::lock_guard<std::mutex> guard(lock_);
                    if (queue_.empty())
                        break;
                    c = std::move(queue_.front());
                    queue_.pop_front();
                }
                Process(c);
            }
            if (!running_)
                return;
        }
    }

    static void Process(const QueuedCommand& c)
    {
        if (c.index < 0 || c.index > 21)
            return;
        h323_log(H323_LOG_H323, 6, "[H323]****H323 API Event:(0x%04x) %-32s****\n", c.index, kRowNames[c.index]);
        H323EndPointUA& ep = h323_endpoint();
        switch (c.index)
        {
        case kInvite: {
            const auto request = dataAs<h323_make_call_info_t>(c);
            if (!ep.MakeCall(c.call, &request))
                h323_log(H323_LOG_H323, 3, "[H323]MakeCall fail \n");
            break;
        }
        case kResponse:
            ep.AnswerCall(c.call, dataAs<int>(c));
            break;
        case kHangup:
            ep.HangUpCall(c.call, dataAs<int>(c));
            break;
        case kReinvite:
            if (ep.MediaReNegotiation(c.call) != 0)
                h323_log(H323_LOG_H323, 3, "[H323]MediaReNegotiation fail \n");
            break;
        case kRegisterOn: {
            if (c.data.size() < sizeof(int) + sizeof(_H323LineCfg))
                break;
            int server = 0;
            memcpy(&server, c.data.data(), sizeof(int));
            auto line = std::make_unique<_H323LineCfg>();
            memcpy(line.get(), c.data.data() + sizeof(int), sizeof(_H323LineCfg));
            ep.RegisterGk(line.get(), server);
            // The copy held the account's password: wipe it.
            explicit_bzero(line->gk_password, sizeof(line->gk_password));
            break;
        }
        case kRegisterOff:
            ep.UnRegisterGk();
            break;
        case kSetH264: {
            const auto p = dataAs<h323_h264_param_t>(c);
            ep.SetCallH264Param(c.call, &p);
            break;
        }
        case kSetBandwidth:
            ep.SetCallBandwidth(c.call, dataAs<int>(c));
            break;
        case kSetVideo:
            ep.SetCallVideoEnable(c.call, dataAs<int>(c));
            break;
        case kSetH239: {
            struct
            {
                int disable;
                h323_h264_param_t param;
            } v = dataAs<decltype(v)>(c);
            ep.SetCallH239Param(c.call, v.disable, &v.param);
            break;
        }
        case kMute:
            ep.MakeLocalMute(c.call, dataAs<int>(c));
            break;
        case kFastUpdate:
            ep.VideoFastUpdate(c.call, dataAs<int>(c) != 0 ? 4 : 2);
            break;
        case kFlowControl: {
            const auto p = dataAs<h323_flow_ctrl_para_t>(c);
            ep.FlowControlRate(c.call, &p);
            break;
        }
        case kOpenExtVideo:
            ep.H239OpenChannel(c.call);
            break;
        case kCloseExtVideo:
            ep.H239CloseChannel(c.call);
            break;
        case kUserInput:
            ep.SendUserInput(c.call, textOf(c).c_str());
            break;
        case kCustomInfo:
            ep.SendUserCustomInfo(c.call, textOf(c).c_str());
            break;
        default:
            break;
        }
    }

    std::mutex lock_;       // the queue and the pipe's write end
    std::mutex threadLock_; // start and stop
    std::deque<QueuedCommand> queue_;
    int pipe_[2] = {-1, -1};
    std::atomic<bool> running_{false};
    std::thread thread_;
};

EventThread& events()
{
    static EventThread e;
    return e;
}

int queueText(int call, int index, const char* text)
{
    if (text == nullptr)
        return -1;
    return events().Report(call, index, text, strlen(text) + 1);
}

std::string addressText(int family, const void* bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(family, bytes, text, sizeof(text));
    return text;
}

bool usable(const std::string& text)
{
    return text != "0.0.0.0" && text != "255.255.255.255" && text != "127.0.0.1" && text != "::";
}

class RealFacade : public H323Facade
{
public:
    int Init() override { return H323Init(); }
    int Create() override { return H323Create(); }
    void Destory() override { H323Destory(); }
    void Exit() override { H323Exit(); }
    void FreeEP() override { H323FreeEP(); }
    void SetEventCallBack(H323EventCallBack callback) override { H323SetEventCallBack(callback); }
    void SetAllocCidBack(H323AllocCidCallBack allocator) override { H323SetAllocCidBack(allocator); }
    void LoadNetWork() override { H323LoadNetWork(); }
    int CheckNetWorkIsChange() override { return H323CheckNetWorkIsChange(); }
    int CheckNetWorkIsDone() override { return H323CheckNetWorkIsDone(); }
    int CheckAddressValid(const h323_network_t* block) override { return H323checkAddressValid(block); }
    int CodecsRegister(_H323LineCfg* line) override { return H323CodecsRegister(line); }
    int LineCfgChange(_H323LineCfg* line) override { return H323LineCfgChange(line); }
    int PhoneCfgChange(const _H323PhoneCfg* o, const _H323PhoneCfg* n) override { return H323PhoneCfgChange(o, n); }
    int CapsUpdate(const _H323PhoneCfg* phone) override { return H323CapsUpdate(phone); }
    int ExtstackSetOption(int id, const void* data, int length) override
    {
        return H323ExtstackSetOption(id, data, length);
    }
    int RegisterGK(const _H323LineCfg* line, int server) override
    {
        if (line == nullptr)
            return -1;
        std::vector<uint8_t> data(sizeof(int) + sizeof(_H323LineCfg));
        memcpy(data.data(), &server, sizeof(int));
        memcpy(data.data() + sizeof(int), line, sizeof(_H323LineCfg));
        const int r = events().Report(0, kRegisterOn, data.data(), data.size());
        explicit_bzero(data.data(), data.size());
        return r;
    }
    int RemoveGk() override { return events().Report(0, kRegisterOff, nullptr, 0); }
    int MakeCall(int call, const h323_make_call_info_t* request) override
    {
        return events().Report(call, kInvite, request, sizeof(*request));
    }
    int ResponseCall(int call, int response) override
    {
        return events().Report(call, kResponse, &response, sizeof(response));
    }
    int EndCall(int call, int reason) override { return events().Report(call, kHangup, &reason, sizeof(reason)); }
    int MediaReNegotiation(int call) override { return events().Report(call, kReinvite, nullptr, 0); }
    int SetCallH264Param(int call, const h323_h264_param_t* param) override
    {
        return param != nullptr ? events().Report(call, kSetH264, param, sizeof(*param)) : -1;
    }
    int SetCallBandwidth(int call, int bandwidth) override
    {
        return events().Report(call, kSetBandwidth, &bandwidth, sizeof(bandwidth));
    }
    int SetCallVideoEnable(int call, int enable) override
    {
        return events().Report(call, kSetVideo, &enable, sizeof(enable));
    }
    int SetCallH239Param(int call, int disable, const h323_h264_param_t* param) override
    {
        struct
        {
            int disable;
            h323_h264_param_t param;
        } v{disable, param != nullptr ? *param : h323_h264_param_t{}};
        return events().Report(call, kSetH239, &v, sizeof(v));
    }
    int LocalMute(int call, int mute) override { return events().Report(call, kMute, &mute, sizeof(mute)); }
    int VideoFastUpdate(int call, int content) override
    {
        return events().Report(call, kFastUpdate, &content, sizeof(content));
    }
    int FlowControlRate(int call, const h323_flow_ctrl_para_t* para) override
    {
        return para != nullptr ? events().Report(call, kFlowControl, para, sizeof(*para)) : -1;
    }
    int OpenExtendVideoChannel(int call) override { return events().Report(call, kOpenExtVideo, nullptr, 0); }
    int CloseExtendVideoChannel(int call) override { return events().Report(call, kCloseExtVideo, nullptr, 0); }
    int SendUserInput(int call, const char* text) override { return queueText(call, kUserInput, text); }
    int SendUserCustomInfo(int call, const char* body, int length) override
    {
        if (body == nullptr || length < 0)
            return -1;
        std::string text(body, strnlen(body, static_cast<size_t>(length)));
        return queueText(call, kCustomInfo, text.c_str());
    }
    int CameraActionStart(int call, int action) override
    {
        return h323_endpoint().RemoteCameraStartAction(call, action);
    }
    int CameraActionStop(int call) override { return h323_endpoint().RemoteCameraStopAction(call); }
    int CameraPresetStore(int call, int preset) override { return h323_endpoint().StoreAsPreset(call, preset); }
    int CameraPresetActivate(int call, int preset) override { return h323_endpoint().ActivatePreset(call, preset); }
    std::string GetRemoteUserAgent(int call) override { return h323_endpoint().GetRemoteUserAgent(call); }
};

RealFacade g_real;
std::atomic<H323Facade*> g_facade{&g_real};
} // namespace

H323Facade& h323_facade()
{
    return *g_facade.load();
}

void h323_set_facade(H323Facade* facade)
{
    g_facade = facade != nullptr ? facade : &g_real;
}

int H323IsRegistered()
{
    return h323_endpoint().IsRegistered() ? 1 : 0;
}

int H323GetRegisterStatus()
{
    return h323_endpoint().GetRegisterStatus();
}

int H323SetPTrace(int level, const char* name, int)
{
    if (name == nullptr || name[0] == 0 || strchr(name, '/') != nullptr)
        return -1;
    const std::string folder = std::string(zizGetAppRootPath().c_str()) + "/log";
    return h323::OpenTraceFile(folder, name, level) ? 0 : -1;
}

int H323Init()
{
    h323_endpoint();
    // The stack's trace goes to a file of ours, 0600 in a private folder.
    static std::once_flag once;
    std::call_once(once, [] {
        const std::string folder = std::string(zizGetAppRootPath().c_str()) + "/log";
        h323::OpenTraceFile(folder, "h323ptrace.log", 5);
    });
    return 0;
}

int H323Create()
{
    if (!h323_endpoint().Initialse())
        return -1;
    return events().Init();
}

void H323Destory()
{
    h323_endpoint().ClearAllCalls(h323::EndedByLocalUser, true);
    h323_endpoint().Destory();
}

void H323Exit()
{
    events().Exit();
}

void H323FreeEP()
{
    h323_endpoint_free();
}

void H323SetEventCallBack(H323EventCallBack callback)
{
    h323_endpoint().SetEventCallBack(callback);
}

void H323SetAllocCidBack(H323AllocCidCallBack allocator)
{
    h323_endpoint().SetAllocCid(allocator);
}

void* H323ExtstackDateGet()
{
    return &g_external;
}

int H323ExtstackSetOption(int id, const void* data, int length)
{
    if (data == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_externalLock);
    if (id == 1 && length >= 4)
        memcpy(&g_external.value, data, 4);
    else if (id == 2 && length > 0)
    {
        g_external.network = h323_network_t{};
        memcpy(&g_external.network, data, std::min<size_t>(sizeof(h323_network_t), static_cast<size_t>(length)));
    }
    return 0;
}

const char* H323GetVersionStr()
{
    return "h323-8.0.1.50-Release-(" __DATE__ ")";
}

void H323LoadNetWork()
{
    h323_network_t block{};
    bool external = false;
    {
        std::lock_guard<std::mutex> guard(g_externalLock);
        if (g_external.network.status >= 1)
        {
            block = g_external.network;
            external = true;
        }
    }
    h323_log(H323_LOG_H323, 5,
             "[H323]h323 use ext network:%d, Get network dump: status:%d is4vpn:%d is6vpn:%d a4:%s a6:%s vpn:%s "
             "dns:%s\n",
             external ? 1 : 0, block.status, block.is4vpn, block.is6vpn, addressText(AF_INET, block.ip4).c_str(),
             addressText(AF_INET6, block.ip6).c_str(), addressText(AF_INET, block.vpn4).c_str(),
             addressText(AF_INET, block.dns[0]).c_str());
    h323_endpoint().SetNetWork(&block);
}

int H323CheckNetWorkIsChange()
{
    H323LoadNetWork();
    return 0;
}

int h323_network_usable(const h323_network_t& block, bool ipv6First)
{
    if (block.is6vpn)
    {
        const std::string t = addressText(AF_INET6, block.vpn6);
        h323_log(H323_LOG_H323, 6, "[H323]H323 Check NetWork 6VPN:%s\n", t.c_str());
        if (usable(t))
            return 1;
    }
    if (block.is4vpn)
    {
        const std::string t = addressText(AF_INET, block.vpn4);
        h323_log(H323_LOG_H323, 6, "[H323]H323 Check NetWork 4VPN:%s\n", t.c_str());
        if (usable(t))
            return 1;
    }
    const std::string a4 = addressText(AF_INET, block.ip4);
    const std::string a6 = addressText(AF_INET6, block.ip6);
    for (int i = 0; i < 2; ++i)
    {
        const bool v6 = (i == 0) == ipv6First;
        h323_log(H323_LOG_H323, 6, v6 ? "[H323]H323 Check NetWork a6:%s\n" : "[H323]H323 Check NetWork a4:%s\n",
                 (v6 ? a6 : a4).c_str());
        if (usable(v6 ? a6 : a4))
            return 1;
    }
    return 0;
}

int H323CheckNetWorkIsDone()
{
    return h323_network_usable(h323_endpoint().Network(), false);
}

int H323checkAddressValid(const h323_network_t* block)
{
    return block != nullptr ? h323_network_usable(*block, true) : 0;
}

void H323GetParamFromStr(const char* text, const char* name, char* out, size_t size)
{
    if (text == nullptr || name == nullptr || out == nullptr || size == 0 || name[0] == 0)
        return;
    const char* at = strstr(text, name);
    if (at == nullptr)
        return;
    const char* eq = strchr(at + strlen(name), '=');
    if (eq == nullptr)
        return;
    const char* v = eq + 1;
    while (*v == ' ')
        ++v;
    const char* end;
    if (*v == '"')
    {
        ++v;
        end = strchr(v, '"');
    }
    else
        end = strchr(v, ';');
    if (end == nullptr)
        end = v + strlen(v);
    while (end > v && end[-1] == ' ')
        --end;
    if (end == v)
        return;
    const size_t n = std::min(static_cast<size_t>(end - v), size - 1);
    memcpy(out, v, n);
    out[n] = 0;
}
