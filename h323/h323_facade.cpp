#include "h323_facade.h"

#include <arpa/inet.h>

#include <atomic>
#include <cstring>
#include <mutex>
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
ExternalInfo g_h323_stack_external_info;
std::mutex g_externalInfoLock;

template <typename T> T dataAs(const _h323ua_api_event& e)
{
    T v{};
    memcpy(&v, e.data.data(), std::min(sizeof(T), e.data.size()));
    return v;
}

std::string textOf(const _h323ua_api_event& e)
{
    return std::string(reinterpret_cast<const char*>(e.data.data()),
                       strnlen(reinterpret_cast<const char*>(e.data.data()), e.data.size()));
}

// The H.239 settings of a call as queued: the no-H.239 flag, then the
// content video's H.264 limits.
struct H239Setting
{
    int disable;
    h323_h264_param_t param;
};

void h323ua_a2s_msg_null_fun(H323EndPointUA&, const _h323ua_api_event&)
{
}

void h323ua_a2s_call_invite(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    const auto request = dataAs<h323_make_call_info_t>(e);
    if (!ep.MakeCall(e.call, &request))
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]MakeCall fail \n");
}

void h323ua_a2s_call_response(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.AnswerCall(e.call, dataAs<int>(e));
}

void h323ua_a2s_call_hangup(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.HangUpCall(e.call, static_cast<h323_call_end_reason_code_e>(dataAs<int>(e)));
}

void h323ua_a2s_call_reinvite(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    if (ep.MediaReNegotiation(e.call) != 0)
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]MediaReNegotiation fail \n");
}

void h323ua_a2s_request_forward(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.ForwardCall(e.call, textOf(e));
}

void h323ua_a2s_request_transfer(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.TransCall(e.call, textOf(e));
}

void h323ua_a2s_register_on(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    if (e.data.size() < sizeof(int) + sizeof(_H323LineCfg))
        return;
    int server = 0;
    memcpy(&server, e.data.data(), sizeof(int));
    auto line = std::make_unique<_H323LineCfg>();
    memcpy(line.get(), e.data.data() + sizeof(int), sizeof(_H323LineCfg));
    ep.RegisterGk(line.get(), server);
    // The copy held the account's password: wipe it.
    explicit_bzero(line->gk_password, sizeof(line->gk_password));
}

void h323ua_a2s_register_off(H323EndPointUA& ep, const _h323ua_api_event&)
{
    ep.UnRegisterGk();
}

void h323ua_a2s_call_set_h264_param(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    const auto p = dataAs<h323_h264_param_t>(e);
    ep.SetCallH264Param(e.call, &p);
}

void h323ua_a2s_call_set_bandwidth(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.SetCallBandwidth(e.call, dataAs<int>(e));
}

void h323ua_a2s_call_set_video_media(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.SetCallVideoEnable(e.call, dataAs<int>(e));
}

void h323ua_a2s_call_set_h239_param(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    const auto v = dataAs<H239Setting>(e);
    ep.SetCallH239Param(e.call, v.disable, &v.param);
}

void h323ua_a2s_call_hold(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.HoldCallByCid(e.call);
}

void h323ua_a2s_call_resume(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.ResumeCall(e.call);
}

void h323ua_a2s_call_local_mute(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.MakeLocalMute(e.call, dataAs<int>(e));
}

void h323ua_a2s_call_fast_update(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.VideoFastUpdate(e.call, dataAs<int>(e) != 0 ? 4 : 2);
}

void h323ua_a2s_call_flow_control(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    const auto p = dataAs<h323_flow_ctrl_para_t>(e);
    ep.FlowControlRate(e.call, &p);
}

void h323ua_a2s_open_extern_video(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.H239OpenChannel(e.call);
}

void h323ua_a2s_close_extern_video(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.H239CloseChannel(e.call);
}

void h323ua_a2s_send_user_input(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.SendUserInput(e.call, textOf(e).c_str());
}

void h323ua_a2s_send_user_custom_info(H323EndPointUA& ep, const _h323ua_api_event& e)
{
    ep.SendUserCustomInfo(e.call, textOf(e).c_str());
}

int queue(int call, int index, const void* data = nullptr, size_t length = 0)
{
    return h323_endpoint().h323uaApiEventReport(call, index, data, length);
}

int queueText(int call, int index, const char* text)
{
    if (text == nullptr)
        return -1;
    return queue(call, index, text, strlen(text) + 1);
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
    int RegisterGK(const _H323LineCfg* line, int server) override { return H323RegisterGK(line, server); }
    int RemoveGk() override { return H323RemoveGk(); }
    int MakeCall(int call, const h323_make_call_info_t* request) override { return H323MakeCall(call, request); }
    int ResponseCall(int call, int response) override { return H323ResponseCall(call, response); }
    int EndCall(int call, int reason) override { return H323EndCall(call, reason); }
    int MediaReNegotiation(int call) override { return H323MediaReNegotiation(call); }
    int SetCallH264Param(int call, const h323_h264_param_t* param) override
    {
        return H323SetCallH264Param(call, param);
    }
    int SetCallBandwidth(int call, int bandwidth) override { return H323SetCallBandwidth(call, bandwidth); }
    int SetCallVideoEnable(int call, int enable) override { return H323SetCallVideoEnable(call, enable); }
    int SetCallH239Param(int call, int disable, const h323_h264_param_t* param) override
    {
        return H323SetCallH239Param(call, disable, param);
    }
    int LocalMute(int call, int mute) override { return H323LocalMute(call, mute); }
    int VideoFastUpdate(int call, int content) override { return H323VideoFastUpdate(call, content); }
    int FlowControlRate(int call, const h323_flow_ctrl_para_t* para) override
    {
        return H323FlowControlRate(call, para);
    }
    int OpenExtendVideoChannel(int call) override { return H323OpenExtendVideoChannel(call); }
    int CloseExtendVideoChannel(int call) override { return H323CloseExtendVideoChannel(call); }
    int SendUserInput(int call, const char* text) override { return H323SendUserInput(call, text); }
    int SendUserCustomInfo(int call, const char* body, int length) override
    {
        return H323SendUserCustomInfo(call, body, length);
    }
    int CameraActionStart(int call, int action) override { return H323CameraActionStart(call, action); }
    int CameraActionStop(int call) override { return H323CameraActionStop(call); }
    int CameraPresetStore(int call, int preset) override { return H323CameraPresetStore(call, preset); }
    int CameraPresetActivate(int call, int preset) override { return H323CameraPresetActivate(call, preset); }
    std::string GetRemoteUserAgent(int call) override { return H323GetRemoteUserAgent(call); }
};

RealFacade g_real;
std::atomic<H323Facade*> g_facade{&g_real};
} // namespace

const H323ApiMsgRow H323_API_MSG_TAB[H323_EVENT_A2S_COUNT] = {
    {H323_EVENT_A2S_NONE, "H323_EVENT_A2S_NONE", h323ua_a2s_msg_null_fun},
    {H323_EVENT_A2S_INVITE, "H323_EVENT_A2S_INVITE", h323ua_a2s_call_invite},
    {H323_EVENT_A2S_RESPONSE, "H323_EVENT_A2S_RESPONSE", h323ua_a2s_call_response},
    {H323_EVENT_A2S_HANGUP, "H323_EVENT_A2S_HANGUP", h323ua_a2s_call_hangup},
    {H323_EVENT_A2S_REINVITE, "H323_EVENT_A2S_REINVITE", h323ua_a2s_call_reinvite},
    {H323_EVENT_A2S_FORWARD, "H323_EVENT_A2S_FORWARD", h323ua_a2s_request_forward},
    {H323_EVENT_A2S_TRANSFERED, "H323_EVENT_A2S_TRANSFERED", h323ua_a2s_request_transfer},
    {H323_EVENT_A2S_REGISTER_ON, "H323_EVENT_A2S_REGISTER_ON", h323ua_a2s_register_on},
    {H323_EVENT_A2S_REGISTER_OFF, "H323_EVENT_A2S_REGISTER_OFF", h323ua_a2s_register_off},
    {H323_EVENT_A2S_SET_H264_PARAM, "H323_EVENT_A2S_SET_H264_PARAM", h323ua_a2s_call_set_h264_param},
    {H323_EVENT_A2S_SET_BANDWIDTH, "H323_EVENT_A2S_SET_BANDWIDTH", h323ua_a2s_call_set_bandwidth},
    {H323_EVENT_A2S_SET_VIDEO_MEDIA, "H323_EVENT_A2S_SET_VIDEO_MEDIA", h323ua_a2s_call_set_video_media},
    {H323_EVENT_A2S_SET_H239_PARAM, "H323_EVENT_A2S_SET_H239_PARAM", h323ua_a2s_call_set_h239_param},
    {H323_EVENT_A2S_HOLD, "H323_EVENT_A2S_HOLD", h323ua_a2s_call_hold},
    {H323_EVENT_A2S_RESUME, "H323_EVENT_A2S_RESUME", h323ua_a2s_call_resume},
    {H323_EVENT_A2S_LOCAL_MUTE, "H323_EVENT_A2S_LOCAL_MUTE", h323ua_a2s_call_local_mute},
    {H323_EVENT_A2S_FAST_UPDATE, "H323_EVENT_A2S_FAST_UPDATE", h323ua_a2s_call_fast_update},
    {H323_EVENT_A2S_FLOW_CONTROL, "H323_EVENT_A2S_FLOW_CONTROL", h323ua_a2s_call_flow_control},
    {H323_EVENT_A2S_OPEN_EXTERN_VIDEO, "H323_EVENT_A2S_OPEN_EXTERN_VIDEO", h323ua_a2s_open_extern_video},
    {H323_EVENT_A2S_CLOSE_EXTERN_VIDEO, "H323_EVENT_A2S_CLOSE_EXTERN_VIDEO", h323ua_a2s_close_extern_video},
    {H323_EVENT_A2S_SEND_USER_INPUT, "H323_EVENT_A2S_SEND_USER_INPUT", h323ua_a2s_send_user_input},
    {H323_EVENT_A2S_SEND_USER_CUSTOM_INFO, "H323_EVENT_A2S_SEND_USER_CUSTOM_INFO", h323ua_a2s_send_user_custom_info},
};

int H323MakeCall(int call, const h323_make_call_info_t* request)
{
    return request != nullptr ? queue(call, H323_EVENT_A2S_INVITE, request, sizeof(*request)) : -1;
}

int H323ResponseCall(int call, int response)
{
    return queue(call, H323_EVENT_A2S_RESPONSE, &response, sizeof(response));
}

int H323AcceptCall(int call)
{
    return H323ResponseCall(call, 0);
}

int H323RejectCall(int call)
{
    return H323ResponseCall(call, 1);
}

int H323RingingCall(int call)
{
    return H323ResponseCall(call, 2);
}

int H323EndCall(int call, int reason)
{
    return queue(call, H323_EVENT_A2S_HANGUP, &reason, sizeof(reason));
}

int H323MediaReNegotiation(int call)
{
    return queue(call, H323_EVENT_A2S_REINVITE);
}

int H323ForwardCall(int call, const char* target)
{
    return queueText(call, H323_EVENT_A2S_FORWARD, target);
}

int H323TransferCall(int call, const char* target)
{
    return queueText(call, H323_EVENT_A2S_TRANSFERED, target);
}

int H323RegisterGK(const _H323LineCfg* line, int server)
{
    if (line == nullptr)
        return -1;
    std::vector<uint8_t> data(sizeof(int) + sizeof(_H323LineCfg));
    memcpy(data.data(), &server, sizeof(int));
    memcpy(data.data() + sizeof(int), line, sizeof(_H323LineCfg));
    const int r = queue(0, H323_EVENT_A2S_REGISTER_ON, data.data(), data.size());
    explicit_bzero(data.data(), data.size());
    return r;
}

int H323RemoveGk()
{
    return queue(0, H323_EVENT_A2S_REGISTER_OFF);
}

int H323SetCallH264Param(int call, const h323_h264_param_t* param)
{
    return param != nullptr ? queue(call, H323_EVENT_A2S_SET_H264_PARAM, param, sizeof(*param)) : -1;
}

int H323SetCallBandwidth(int call, int bandwidth)
{
    return queue(call, H323_EVENT_A2S_SET_BANDWIDTH, &bandwidth, sizeof(bandwidth));
}

int H323SetCallVideoEnable(int call, int enable)
{
    return queue(call, H323_EVENT_A2S_SET_VIDEO_MEDIA, &enable, sizeof(enable));
}

int H323SetCallH239Param(int call, int disable, const h323_h264_param_t* param)
{
    const H239Setting v{disable, param != nullptr ? *param : h323_h264_param_t{}};
    return queue(call, H323_EVENT_A2S_SET_H239_PARAM, &v, sizeof(v));
}

int H323HoldCall(int call)
{
    return queue(call, H323_EVENT_A2S_HOLD);
}

int H323ResumeCall(int call)
{
    return queue(call, H323_EVENT_A2S_RESUME);
}

int H323LocalMute(int call, int mute)
{
    return queue(call, H323_EVENT_A2S_LOCAL_MUTE, &mute, sizeof(mute));
}

int H323VideoFastUpdate(int call, int content)
{
    return queue(call, H323_EVENT_A2S_FAST_UPDATE, &content, sizeof(content));
}

int H323FlowControlRate(int call, const h323_flow_ctrl_para_t* para)
{
    return para != nullptr ? queue(call, H323_EVENT_A2S_FLOW_CONTROL, para, sizeof(*para)) : -1;
}

int H323OpenExtendVideoChannel(int call)
{
    return queue(call, H323_EVENT_A2S_OPEN_EXTERN_VIDEO);
}

int H323CloseExtendVideoChannel(int call)
{
    return queue(call, H323_EVENT_A2S_CLOSE_EXTERN_VIDEO);
}

int H323SendUserInput(int call, const char* text)
{
    return queueText(call, H323_EVENT_A2S_SEND_USER_INPUT, text);
}

int H323SendUserCustomInfo(int call, const char* body, int length)
{
    if (body == nullptr || length < 0)
        return -1;
    const std::string text(body, strnlen(body, static_cast<size_t>(length)));
    return queueText(call, H323_EVENT_A2S_SEND_USER_CUSTOM_INFO, text.c_str());
}

int H323CameraActionStart(int call, int action)
{
    return h323_endpoint().RemoteCameraStartAction(call, action);
}

int H323CameraActionStop(int call)
{
    return h323_endpoint().RemoteCameraStopAction(call);
}

int H323CameraPresetStore(int call, int preset)
{
    return h323_endpoint().StoreAsPreset(call, preset);
}

int H323CameraPresetActivate(int call, int preset)
{
    return h323_endpoint().ActivatePreset(call, preset);
}

std::string H323GetRemoteUserAgent(int call)
{
    return h323_endpoint().GetRemoteUserAgent(call);
}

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
    return h323_endpoint().H323EventInit();
}

void H323Destory()
{
    h323_endpoint().ClearAllCalls(h323::EndedByLocalUser, true);
    h323_endpoint().Destory();
}

void H323Exit()
{
    h323_endpoint().H323EventExit();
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
    return &g_h323_stack_external_info;
}

int H323ExtstackSetOption(int id, const void* data, int length)
{
    if (data == nullptr)
        return 0;
    std::lock_guard<std::mutex> guard(g_externalInfoLock);
    if (id == 1 && length >= 4)
        memcpy(&g_h323_stack_external_info.value, data, 4);
    else if (id == 2 && length > 0)
    {
        g_h323_stack_external_info.network = h323_network_t{};
        memcpy(&g_h323_stack_external_info.network, data,
               std::min<size_t>(sizeof(h323_network_t), static_cast<size_t>(length)));
    }
    return 0;
}

const char* H323GetVersionStr()
{
    return "h323-8.0.1.50-Release-(" CONFCLIENT_BUILD_DATE ")";
}

void H323LoadNetWork()
{
    h323_network_t block{};
    bool external = false;
    {
        std::lock_guard<std::mutex> guard(g_externalInfoLock);
        if (g_h323_stack_external_info.network.status >= 1)
        {
            block = g_h323_stack_external_info.network;
            external = true;
        }
    }
    h323_log(
        H323_LOG_H323, h323_log_level::notice,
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
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 Check NetWork 6VPN:%s\n", t.c_str());
        if (usable(t))
            return 1;
    }
    if (block.is4vpn)
    {
        const std::string t = addressText(AF_INET, block.vpn4);
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 Check NetWork 4VPN:%s\n", t.c_str());
        if (usable(t))
            return 1;
    }
    const std::string a4 = addressText(AF_INET, block.ip4);
    const std::string a6 = addressText(AF_INET6, block.ip6);
    for (int i = 0; i < 2; ++i)
    {
        const bool v6 = (i == 0) == ipv6First;
        h323_log(H323_LOG_H323, h323_log_level::info,
                 v6 ? "[H323]H323 Check NetWork a6:%s\n" : "[H323]H323 Check NetWork a4:%s\n",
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
