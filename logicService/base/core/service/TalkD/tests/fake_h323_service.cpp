// The recording H.323 service.
#include "fake_h323_service.h"

#include <cstdlib>
#include <cstring>

fakeH323Service& fakeH323Service::get()
{
    static fakeH323Service s;
    return s;
}

void fakeH323Service::reset()
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_listCalls.clear();
    callback = nullptr;
    user = nullptr;
    listArgv.clear();
    nStartStatus = 2;
    nInviteResult = 0;
    nAcceptResult = 0;
    bInitFails = false;
    fnOnInit = nullptr;
}

void fakeH323Service::record(fakeH323Call call)
{
    std::lock_guard<std::mutex> lock(m_lock);
    m_listCalls.push_back(std::move(call));
}

std::vector<fakeH323Call> fakeH323Service::calls() const
{
    std::lock_guard<std::mutex> lock(m_lock);
    return m_listCalls;
}

std::vector<fakeH323Call> fakeH323Service::calls(const std::string& strName) const
{
    std::vector<fakeH323Call> list;
    for (const fakeH323Call& c : calls())
        if (c.strName == strName)
            list.push_back(c);
    return list;
}

long fakeH323Service::emit(unsigned uMessage, unsigned long wParam, unsigned long lParam, const void* pData, int nLen)
{
    return callback != nullptr ? callback(user, uMessage, wParam, lParam, pData, nLen) : -1;
}

namespace
{
const int kEntryHeader = 12;

int entryBytes(int nLen)
{
    return (nLen + 3) / 4 * 4 + 16;
}

fakeH323Service& svc()
{
    return fakeH323Service::get();
}

int rec(const char* lpszName, std::vector<long> listArgs, const char* lpszText = nullptr,
        const h323_ext_params_t* pBlock = nullptr)
{
    fakeH323Call call{lpszName, std::move(listArgs), lpszText != nullptr ? lpszText : "", {}};
    if (pBlock != nullptr)
        call.mapParams = fakeH323Params(pBlock);
    svc().record(std::move(call));
    return 0;
}
} // namespace

std::map<int, std::string> fakeH323Params(const h323_ext_params_t* pBlock)
{
    std::map<int, std::string> map;
    const char* p = reinterpret_cast<const char*>(pBlock) + sizeof(h323_ext_params_t);
    const char* pEnd = reinterpret_cast<const char*>(pBlock) + pBlock->used;
    while (p + kEntryHeader <= pEnd)
    {
        int nId = 0, nSize = 0, nLen = 0;
        memcpy(&nId, p, 4);
        memcpy(&nSize, p + 4, 4);
        memcpy(&nLen, p + 8, 4);
        if (nSize <= 0 || p + nSize > pEnd)
            break;
        map[nId] = std::string(p + kEntryHeader, nLen);
        p += nSize;
    }
    return map;
}

extern "C" {

int h323_service_init2(const void*, int argc, char** argv, h323_service_callback callback, void* user)
{
    if (svc().bInitFails)
        return -1;
    svc().listArgv.assign(argv, argv + argc);
    svc().callback = callback;
    svc().user = user;
    rec("h323_service_init2", {argc});
    if (svc().fnOnInit)
        svc().fnOnInit();
    svc().emit(H323_MSG_SERVICE_STATUS, 0, 0); // initialised
    return 0;
}
int h323_service_start(const void*)
{
    rec("h323_service_start", {});
    svc().emit(H323_MSG_SERVICE_STATUS, 0, svc().nStartStatus);
    return 0;
}
int h323_service_stop(const void*)
{
    rec("h323_service_stop", {});
    svc().emit(H323_MSG_SERVICE_STATUS, 0, 3);
    return 0;
}
int h323_service_exit(const void*)
{
    return rec("h323_service_exit", {});
}
int h323_service_set_option(const void*, int option, const void* value, int size)
{
    if (option < 0 || value == nullptr || size == 0)
        return -1;
    return rec("h323_service_set_option", {option, size});
}
int h323_config_change(const void*, int group, unsigned long value)
{
    return rec("h323_config_change", {group, (long)value});
}
int h323_network_change(const void*, unsigned id, unsigned long wparam, unsigned long lparam)
{
    return rec("h323_network_change", {(long)id, (long)wparam, (long)lparam});
}

int h323_ext_params_init(h323_ext_params_t** handle)
{
    if (handle == nullptr)
        return -1;
    auto* p = static_cast<h323_ext_params_t*>(calloc(1, 128));
    if (p == nullptr)
        return -1;
    p->size = 128;
    p->used = sizeof(h323_ext_params_t);
    *handle = p;
    return 0;
}
int h323_ext_params_add(h323_ext_params_t** handle, int id, const void* value, int len)
{
    if (handle == nullptr || *handle == nullptr || (value == nullptr && len > 0) || len < 0)
        return -1;
    const int nEntry = entryBytes(len);
    h323_ext_params_t* p = *handle;
    if (p->used + nEntry > p->size)
    {
        const int nSize = (p->used + nEntry + 127) / 128 * 128;
        auto* pNew = static_cast<h323_ext_params_t*>(realloc(p, nSize));
        if (pNew == nullptr)
            return -1;
        memset(reinterpret_cast<char*>(pNew) + pNew->size, 0, nSize - pNew->size);
        pNew->size = nSize;
        *handle = p = pNew;
    }
    char* pEntry = reinterpret_cast<char*>(p) + p->used;
    memcpy(pEntry, &id, 4);
    memcpy(pEntry + 4, &nEntry, 4);
    memcpy(pEntry + 8, &len, 4);
    if (len > 0)
        memcpy(pEntry + kEntryHeader, value, len);
    p->used += nEntry;
    return 0;
}
int h323_ext_params_free(h323_ext_params_t** handle)
{
    if (handle == nullptr)
        return -1;
    free(*handle);
    *handle = nullptr;
    return 0;
}

int h323_call_invite2(const void*, int call, const h323_ext_params_t* params)
{
    if (params == nullptr)
        return -1;
    rec("h323_call_invite2", {call}, nullptr, params);
    return svc().nInviteResult;
}
int h323_call_set_call_param(const void*, int call, const h323_ext_params_t* params)
{
    if (params == nullptr)
        return -1;
    return rec("h323_call_set_call_param", {call}, nullptr, params);
}
int h323_call_invite(const void*, int call, int a, int b, const char* callee, const h323_h264_param_t*)
{
    return rec("h323_call_invite", {call, a, b}, callee);
}
int h323_call_response(const void*, int call, int code)
{
    return rec("h323_call_response", {call, code});
}
int h323_call_ringing(const void*, int call)
{
    return rec("h323_call_ringing", {call});
}
int h323_call_reject(const void*, int call)
{
    return rec("h323_call_reject", {call});
}
int h323_call_accept(const void*, int call)
{
    rec("h323_call_accept", {call});
    return svc().nAcceptResult;
}
int h323_call_hangup(const void*, int call)
{
    return rec("h323_call_hangup", {call});
}
int h323_call_set_bandwidth(const void*, int call, int bandwidth)
{
    return rec("h323_call_set_bandwidth", {call, bandwidth});
}
int h323_call_send_dtmf(const void*, int call, const char* digits)
{
    return rec("h323_call_send_dtmf", {call}, digits);
}
int h323_call_flow_ctrl_rate(const void*, int call, const void* record)
{
    int nSession = 0, nRate = 0;
    if (record != nullptr)
    {
        memcpy(&nSession, record, 4);
        memcpy(&nRate, static_cast<const char*>(record) + 4, 4);
    }
    return rec("h323_call_flow_ctrl_rate", {call, nSession, nRate});
}
int h323_call_camera_action_start(const void*, int call, int action)
{
    return rec("h323_call_camera_action_start", {call, action});
}
int h323_call_camera_action_stop(const void*, int call)
{
    return rec("h323_call_camera_action_stop", {call});
}
int h323_call_camera_preset_activate(const void*, int call, int preset)
{
    return rec("h323_call_camera_preset_activate", {call, preset});
}
int h323_call_video_frame_sync(const void*, int call, int stream)
{
    return rec("h323_call_video_frame_sync", {call, stream});
}
int h323_call_local_mute(const void*, int call)
{
    return rec("h323_call_local_mute", {call});
}
int h323_call_local_un_mute(const void*, int call)
{
    return rec("h323_call_local_un_mute", {call});
}
int h323_call_open_ext_video(const void*, int call)
{
    return rec("h323_call_open_ext_video", {call});
}
int h323_call_close_ext_video(const void*, int call)
{
    return rec("h323_call_close_ext_video", {call});
}
}
