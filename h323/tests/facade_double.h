#pragma once
// A recording stand-in of the endpoint facade for the shell's tests, and a
// recorder of the events the service raises to its client.
#include <mutex>
#include <string>
#include <vector>

#include "h323_app.h"
#include "h323_facade.h"

struct FacadeCall
{
    std::string name;
    int call = 0;
    int value = 0;
    std::string text;
};

class FacadeDouble : public H323Facade
{
public:
    std::vector<FacadeCall> calls;
    int createResult = 0;
    int netDone = 1;
    int addressValid = 1;
    int responseResult = 0; // what ResponseCall answers
    h323_make_call_info_t lastRequest{};
    h323_h264_param_t lastH264{};
    h323_h264_param_t lastH239{};

    std::vector<std::string> names() const
    {
        std::vector<std::string> n;
        for (const auto& c : calls)
            n.push_back(c.name);
        return n;
    }
    // Also while the service thread records.
    int count(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(lock);
        int n = 0;
        for (const auto& c : calls)
            n += c.name == name;
        return n;
    }
    // The values of the calls named so, in order; also while the service thread records.
    std::vector<int> values(const std::string& name) const
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<int> out;
        for (const auto& c : calls)
            if (c.name == name)
                out.push_back(c.value);
        return out;
    }
    const FacadeCall* last(const std::string& name) const
    {
        for (auto it = calls.rbegin(); it != calls.rend(); ++it)
            if (it->name == name)
                return &*it;
        return nullptr;
    }
    void add(std::string name, int call = 0, int value = 0, std::string text = {})
    {
        std::lock_guard<std::mutex> guard(lock);
        calls.push_back({std::move(name), call, value, std::move(text)});
    }
    mutable std::mutex lock; // calls, for count and values

    int Init() override { return 0; }
    int Create() override { add("Create"); return createResult; }
    void Destory() override { add("Destory"); }
    void Exit() override { add("Exit"); }
    void FreeEP() override { add("FreeEP"); }
    void SetEventCallBack(H323EventCallBack) override {}
    void SetAllocCidBack(H323AllocCidCallBack) override {}
    void LoadNetWork() override { add("LoadNetWork"); }
    int CheckNetWorkIsChange() override { add("CheckNetWorkIsChange"); return 0; }
    int CheckNetWorkIsDone() override { return netDone; }
    int CheckAddressValid(const h323_network_t*) override { return addressValid; }
    int CodecsRegister(_H323LineCfg*) override { add("CodecsRegister"); return 0; }
    int LineCfgChange(_H323LineCfg*) override { add("LineCfgChange"); return 0; }
    int PhoneCfgChange(const _H323PhoneCfg* o, const _H323PhoneCfg*) override
    {
        add("PhoneCfgChange", 0, o != nullptr);
        return 0;
    }
    int CapsUpdate(const _H323PhoneCfg*) override { add("CapsUpdate"); return 0; }
    int ExtstackSetOption(int id, const void*, int) override { add("ExtstackSetOption", 0, id); return 0; }
    int RegisterGK(const _H323LineCfg*, int server) override { add("RegisterGK", 0, server); return 0; }
    int RemoveGk() override { add("RemoveGk"); return 0; }
    int MakeCall(int call, const h323_make_call_info_t* r) override
    {
        lastRequest = *r;
        add("MakeCall", call, r->bandwidth, r->callee);
        return 0;
    }
    int ResponseCall(int call, int response) override
    {
        add("ResponseCall", call, response);
        return responseResult;
    }
    int EndCall(int call, int reason) override { add("EndCall", call, reason); return 0; }
    int MediaReNegotiation(int call) override { add("MediaReNegotiation", call); return 0; }
    int SetCallH264Param(int call, const h323_h264_param_t* p) override
    {
        lastH264 = *p;
        add("SetCallH264Param", call, p->level);
        return 0;
    }
    int SetCallBandwidth(int call, int bw) override { add("SetCallBandwidth", call, bw); return 0; }
    int SetCallVideoEnable(int call, int e) override { add("SetCallVideoEnable", call, e); return 0; }
    int SetCallH239Param(int call, int disable, const h323_h264_param_t* p) override
    {
        lastH239 = *p;
        add("SetCallH239Param", call, disable);
        return 0;
    }
    int LocalMute(int call, int mute) override { add("LocalMute", call, mute); return 0; }
    int VideoFastUpdate(int call, int content) override { add("VideoFastUpdate", call, content); return 0; }
    int FlowControlRate(int call, const h323_flow_ctrl_para_t* p) override
    {
        add("FlowControlRate", call, p != nullptr ? p->bitrate : -1);
        return 0;
    }
    int OpenExtendVideoChannel(int call) override { add("OpenExtendVideoChannel", call); return 0; }
    int CloseExtendVideoChannel(int call) override { add("CloseExtendVideoChannel", call); return 0; }
    int SendUserInput(int call, const char* t) override { add("SendUserInput", call, 0, t); return 0; }
    int SendUserCustomInfo(int call, const char* b, int n) override
    {
        add("SendUserCustomInfo", call, n, b);
        return 0;
    }
    int cameraResult = 0; // what the camera commands answer
    int CameraActionStart(int call, int a) override
    {
        add("CameraActionStart", call, a);
        return cameraResult;
    }
    int CameraActionStop(int call) override
    {
        add("CameraActionStop", call);
        return cameraResult;
    }
    int CameraPresetStore(int call, int p) override
    {
        add("CameraPresetStore", call, p);
        return cameraResult;
    }
    int CameraPresetActivate(int call, int p) override
    {
        add("CameraPresetActivate", call, p);
        return cameraResult;
    }
    std::string GetRemoteUserAgent(int) override { return "Peer\t1.0\t38/2"; }
};

struct ClientEvent
{
    unsigned message;
    unsigned long wParam;
    unsigned long lParam;
    std::vector<unsigned char> data;
};

class EventRecorder
{
public:
    static long callback(void* user, unsigned message, unsigned long wParam, unsigned long lParam, const void* data,
                         int length)
    {
        auto* self = static_cast<EventRecorder*>(user);
        std::lock_guard<std::mutex> guard(self->lock);
        ClientEvent e{message, wParam, lParam, {}};
        if (data != nullptr && length > 0)
            e.data.assign(static_cast<const unsigned char*>(data), static_cast<const unsigned char*>(data) + length);
        self->events.push_back(std::move(e));
        return 0;
    }
    std::vector<ClientEvent> take()
    {
        std::lock_guard<std::mutex> guard(lock);
        std::vector<ClientEvent> out;
        out.swap(events);
        return out;
    }
    std::vector<ClientEvent> snapshot()
    {
        std::lock_guard<std::mutex> guard(lock);
        return events;
    }
    std::mutex lock;
    std::vector<ClientEvent> events;
};
