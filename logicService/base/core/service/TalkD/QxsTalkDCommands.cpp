// Stack commands: the account operations on one call, the senders that carry
// them onto TalkD and the dispatcher that calls the SIP and H.323 services.
#include "QxsTalkDCommands.h"

#include <string>

#include "ZIZRegistryApi.h"
#include "_QxsTalkManager.h"
#include "h323_service_api.h"
#include "sip_client.h"
#include "sip_params.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

namespace
{
const char* const kModule = "TalkD/QxsTalkDCommands";

// Rows of ITU-T H.264 Table A-1 (levels 1 to 5.2 without 1b): level_idc,
// MaxMBPS, MaxFS.
struct h264Level
{
    int nLevel;
    int nMaxMBPS;
    int nMaxFS;
};
const h264Level QXS_H264_LEVEL_LIMITS[16] = {
    {10, 1485, 99},       {11, 3000, 396},      {12, 6000, 396},      {13, 11880, 396},
    {20, 11880, 396},     {21, 19800, 792},     {22, 20250, 1620},    {30, 40500, 1620},
    {31, 108000, 3600},   {32, 216000, 5120},   {40, 245760, 8192},   {41, 245760, 8192},
    {42, 522240, 8704},   {50, 589824, 22080},  {51, 983040, 36864},  {52, 2073600, 36864},
};

const char* const kFastUpdateBody = "<?xml version=\"1.0\" encoding=\"utf-8\"?><media_control><vc_primitive>"
                                    "<to_encoder><picture_fast_update/></to_encoder></vc_primitive></media_control>";

chConstStringT<char> textArg(const char* lpsz)
{
    return chConstStringT<char>(lpsz != nullptr ? lpsz : "");
}

// A command: its name, then its arguments, packed into a buffer of exactly
// their size and run on TalkD.
template <class... Args> int sendCommand(const char* lpszName, const Args&... args)
{
    const chConstStringT<char> strName(lpszName);
    chByteCollecter cmd((byteof(strName) + ... + byteof(args)));
    cmd << strName;
    (cmd << ... << args);
    return talkSyncCall(cmd);
}

// Parameter blocks owned for one call of a service function.
class sip_ext_param_handler
{
public:
    sip_ext_param_handler() { sip_ext_params_init(&m_pBlock); }
    ~sip_ext_param_handler() { sip_ext_params_free(&m_pBlock); }
    sip_ext_param_handler(const sip_ext_param_handler&) = delete;
    sip_ext_param_handler& operator=(const sip_ext_param_handler&) = delete;
    operator sip_ext_params_t**() { return &m_pBlock; }
    operator const sip_ext_params_t*() const { return m_pBlock; }

private:
    sip_ext_params_t* m_pBlock = nullptr;
};

class h323_ext_param_handler
{
public:
    h323_ext_param_handler() { h323_ext_params_init(&m_pBlock); }
    ~h323_ext_param_handler() { h323_ext_params_free(&m_pBlock); }
    h323_ext_param_handler(const h323_ext_param_handler&) = delete;
    h323_ext_param_handler& operator=(const h323_ext_param_handler&) = delete;
    operator h323_ext_params_t**() { return &m_pBlock; }
    operator const h323_ext_params_t*() const { return m_pBlock; }

private:
    h323_ext_params_t* m_pBlock = nullptr;
};

void set_sip_h264_param(sip_ext_param_handler& block)
{
    const QxsH264Limits main = set_h264_param(1280, 720, 30);
    const QxsH264Limits content = set_h264_param(1920, 1080, 15);
    sip_ext_params_add(block, 137, &main, sizeof(main));
    sip_ext_params_add(block, 144, &content, sizeof(content));
}

void set_h323_h264_param(h323_ext_param_handler& block)
{
    const QxsH264Limits main = set_h264_param(1280, 720, 30);
    const QxsH264Limits content = set_h264_param(1920, 1080, 15);
    h323_ext_params_add(block, 131, &main, sizeof(main));
    h323_ext_params_add(block, 132, &content, sizeof(content));
}

bool isSip(const dataQxsAccount* p)
{
    return p->m_eProtocol == PROTOCOL_SIP;
}
} // namespace

QxsH264Limits set_h264_param(int nWidth, int nHeight, int nFps)
{
    const float fMbs = ((float)(nWidth + 15) / 16.0f) * ((float)(nHeight + 15) / 16.0f);
    const int nMbs = (int)fMbs;
    const h264Level* pRow = &QXS_H264_LEVEL_LIMITS[0];
    for (int i = 15; i >= 0; --i)
    {
        if (QXS_H264_LEVEL_LIMITS[i].nMaxFS <= nMbs)
        {
            pRow = &QXS_H264_LEVEL_LIMITS[i];
            break;
        }
    }
    QxsH264Limits limits = {};
    limits.level = (uint8_t)pRow->nLevel;
    const uint32_t uFs = (uint32_t)pRow->nMaxFS;
    const uint32_t uMbps = (uint32_t)nFps * uFs;
    limits.max_fs = (uFs + 255) / 256 * 256;
    limits.max_mbps = (uMbps + 499) / 500 * 500;
    zizModuleTrace(7, "D:TalkD", "set h264 param w[%d] h[%d] fps[%d] -> max_fs[%d] max_mbps[%d] level[%d].", nWidth,
                   nHeight, nFps, (int)limits.max_fs, (int)limits.max_mbps, (int)limits.level);
    return limits;
}

int sipDtmfKeyCode(char cKey)
{
    if (cKey >= '0' && cKey <= '9')
        return cKey - '0';
    if (cKey == '*')
        return 10;
    if (cKey == '#')
        return 11;
    return -1;
}

namespace
{
int moveCommand(int nDirection)
{
    switch (nDirection)
    {
    case 2:
        return 2;
    case 4:
        return 0;
    case 6:
        return 1;
    case 8:
        return 3;
    }
    chASSERT_SAYS(kModule, false, "FALSE");
    return -1;
}
} // namespace

int getSipMoveCommand(int nDirection)
{
    return moveCommand(nDirection);
}

int getH323MoveCommand(int nDirection)
{
    return moveCommand(nDirection);
}

// ---------------------------------------------------------------- senders

int my_sip_call_accept(unsigned long, int line, int call, int video)
{
    return sendCommand("sip_call_accept", line, call, video);
}
int my_sip_call_reject(unsigned long, int line, int call, int code)
{
    return sendCommand("sip_call_reject", line, call, code);
}
int my_sip_call_release(unsigned long, int line, int call, const char* text)
{
    return sendCommand("sip_call_release", line, call, textArg(text));
}
int my_sip_call_response(unsigned long, int line, int call, int code)
{
    return sendCommand("sip_call_response", line, call, code);
}
int my_sip_call_set_video_bandwidth(unsigned long, int line, int call, int bandwidth)
{
    return sendCommand("sip_call_set_video_bandwidth", line, call, bandwidth);
}
int my_sip_call_extern_video_start(unsigned long, int line, int call)
{
    return sendCommand("sip_call_extern_video_start", line, call);
}
int my_sip_call_extern_video_stop(unsigned long, int line, int call)
{
    return sendCommand("sip_call_extern_video_stop", line, call);
}
int my_sip_call_camera_action_start(unsigned long, int line, int call, int action)
{
    return sendCommand("sip_call_camera_action_start", line, call, action);
}
int my_sip_call_camera_action_stop(unsigned long, int line, int call)
{
    return sendCommand("sip_call_camera_action_stop", line, call);
}
int my_sip_call_camera_preset_active(unsigned long, int line, int call, int preset)
{
    return sendCommand("sip_call_camera_preset_active", line, call, preset);
}
int my_sip_call_send_dtmf(unsigned long, int line, int call, int key)
{
    return sendCommand("sip_call_send_dtmf", line, call, key);
}
int my_sip_call_send_info_frame_sync(unsigned long, int line, int call, int msgid, const char* body)
{
    return sendCommand("sip_call_send_info_frame_sync", line, call, msgid, textArg(body));
}
int my_h323_call_invite(unsigned long, int call, int a, int b, const char* callee)
{
    return sendCommand("h323_call_invite", call, a, b, textArg(callee));
}
int my_h323_call_accept(unsigned long, int call)
{
    return sendCommand("h323_call_accept", call);
}
int my_h323_call_reject(unsigned long, int call)
{
    return sendCommand("h323_call_reject", call);
}
int my_h323_call_hangup(unsigned long, int call)
{
    return sendCommand("h323_call_hangup", call);
}
int my_h323_call_local_mute(unsigned long, int call)
{
    return sendCommand("h323_call_local_mute", call);
}
int my_h323_call_local_un_mute(unsigned long, int call)
{
    return sendCommand("h323_call_local_un_mute", call);
}
int my_h323_call_response(unsigned long, int call, int code)
{
    return sendCommand("h323_call_response", call, code);
}
int my_h323_call_set_bandwidth(unsigned long, int call, int bandwidth)
{
    return sendCommand("h323_call_set_bandwidth", call, bandwidth);
}
int my_h323_call_open_ext_video(unsigned long, int call)
{
    return sendCommand("h323_call_open_ext_video", call);
}
int my_h323_call_close_ext_video(unsigned long, int call)
{
    return sendCommand("h323_call_close_ext_video", call);
}
int my_h323_call_camera_action_start(unsigned long, int call, int action)
{
    return sendCommand("h323_call_camera_action_start", call, action);
}
int my_h323_call_camera_action_stop(unsigned long, int call)
{
    return sendCommand("h323_call_camera_action_stop", call);
}
int my_h323_call_camera_preset_activate(unsigned long, int call, int preset)
{
    return sendCommand("h323_call_camera_preset_activate", call, preset);
}
int my_h323_call_send_dtmf(unsigned long, int call, const char* digits)
{
    return sendCommand("h323_call_send_dtmf", call, textArg(digits));
}
int my_h323_call_video_frame_sync(unsigned long, int call, int stream)
{
    return sendCommand("h323_call_video_frame_sync", call, stream);
}
int my_h323_call_flow_ctrl_rate(unsigned long, int call, const void*)
{
    // The service takes the record directly; as a packed command only the
    // call travels, and the dispatcher knows no such command.
    return sendCommand("h323_call_flow_ctrl_rate", call);
}

// ---------------------------------------------------------------- dispatcher

namespace
{
// Reads the arguments of one command; a short or broken buffer reads as
// nothing and the command is not run.
class commandReader
{
public:
    commandReader(const unsigned char* p, int n) : m_reader(p, n) {}
    int i()
    {
        int n = 0;
        m_reader >> n;
        return n;
    }
    std::string s()
    {
        chReferenceStringT<char> str;
        m_reader >> str;
        return std::string(str.c_str(), str.length());
    }
    bool ok() const { return !m_reader.isBroken(); }
    chByteBrusher m_reader;
};

typedef int (*commandRunner)(commandReader&);

struct commandRow
{
    const char* lpszName;
    commandRunner run;
};

#define ARGS_OK(r) if (!(r).ok()) return 0

const commandRow kCommands[] = {
    {"h323_call_invite", [](commandReader& r) { int c = r.i(), a = r.i(), b = r.i(); std::string t = r.s(); ARGS_OK(r); return h323_call_invite(nullptr, c, a, b, t.c_str(), nullptr); }},
    {"h323_call_accept", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_accept(nullptr, c); }},
    {"h323_call_reject", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_reject(nullptr, c); }},
    {"h323_call_hangup", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_hangup(nullptr, c); }},
    {"h323_call_local_mute", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_local_mute(nullptr, c); }},
    {"h323_call_local_un_mute", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_local_un_mute(nullptr, c); }},
    {"h323_call_response", [](commandReader& r) { int c = r.i(), n = r.i(); ARGS_OK(r); return h323_call_response(nullptr, c, n); }},
    {"h323_call_set_bandwidth", [](commandReader& r) { int c = r.i(), n = r.i(); ARGS_OK(r); return h323_call_set_bandwidth(nullptr, c, n); }},
    {"h323_call_open_ext_video", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_open_ext_video(nullptr, c); }},
    {"h323_call_close_ext_video", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_close_ext_video(nullptr, c); }},
    {"h323_call_camera_action_start", [](commandReader& r) { int c = r.i(), n = r.i(); ARGS_OK(r); return h323_call_camera_action_start(nullptr, c, n); }},
    {"h323_call_camera_action_stop", [](commandReader& r) { int c = r.i(); ARGS_OK(r); return h323_call_camera_action_stop(nullptr, c); }},
    {"h323_call_camera_preset_activate", [](commandReader& r) { int c = r.i(), n = r.i(); ARGS_OK(r); return h323_call_camera_preset_activate(nullptr, c, n); }},
    {"h323_call_send_dtmf", [](commandReader& r) { int c = r.i(); std::string t = r.s(); ARGS_OK(r); return h323_call_send_dtmf(nullptr, c, t.c_str()); }},
    {"h323_call_video_frame_sync", [](commandReader& r) { int c = r.i(), n = r.i(); ARGS_OK(r); return h323_call_video_frame_sync(nullptr, c, n); }},
    {"sip_call_invite", [](commandReader& r) { int l = r.i(), c = r.i(), m = r.i(); std::string t = r.s(); ARGS_OK(r); return sip_call_invite(nullptr, l, c, m, t.c_str(), nullptr); }},
    {"sip_call_accept", [](commandReader& r) { int l = r.i(), c = r.i(), v = r.i(); ARGS_OK(r); return sip_call_accept(nullptr, l, c, v); }},
    {"sip_call_reject", [](commandReader& r) { int l = r.i(), c = r.i(), n = r.i(); ARGS_OK(r); return sip_call_reject(nullptr, l, c, n); }},
    {"sip_call_release", [](commandReader& r) { int l = r.i(), c = r.i(); std::string t = r.s(); ARGS_OK(r); return sip_call_release(nullptr, l, c, t.c_str()); }},
    {"sip_call_response", [](commandReader& r) { int l = r.i(), c = r.i(), n = r.i(); ARGS_OK(r); return sip_call_response(nullptr, l, c, n); }},
    {"sip_call_set_video_bandwidth", [](commandReader& r) { int l = r.i(), c = r.i(), n = r.i(); ARGS_OK(r); return sip_call_set_video_bandwidth(nullptr, l, c, n); }},
    {"sip_call_extern_video_start", [](commandReader& r) { int l = r.i(), c = r.i(); ARGS_OK(r); return sip_call_extern_video_start(nullptr, l, c); }},
    {"sip_call_extern_video_stop", [](commandReader& r) { int l = r.i(), c = r.i(); ARGS_OK(r); return sip_call_extern_video_stop(nullptr, l, c); }},
    {"sip_call_camera_action_start", [](commandReader& r) { int l = r.i(), c = r.i(), n = r.i(); ARGS_OK(r); return sip_call_camera_action_start(nullptr, l, c, n); }},
    {"sip_call_camera_action_stop", [](commandReader& r) { int l = r.i(), c = r.i(); ARGS_OK(r); return sip_call_camera_action_stop(nullptr, l, c); }},
    {"sip_call_camera_preset_active", [](commandReader& r) { int l = r.i(), c = r.i(), n = r.i(); ARGS_OK(r); return sip_call_camera_preset_active(nullptr, l, c, n); }},
    {"sip_call_send_dtmf", [](commandReader& r) { int l = r.i(), c = r.i(), n = r.i(); ARGS_OK(r); return sip_call_send_dtmf(nullptr, l, c, n); }},
    {"sip_call_send_info_frame_sync", [](commandReader& r) { int l = r.i(), c = r.i(), m = r.i(); std::string t = r.s(); ARGS_OK(r); return sip_call_send_info_frame_sync(nullptr, l, c, m, t.c_str()); }},
};
#undef ARGS_OK
} // namespace

int QxsTalkManager::processVexoCommand(void* pData, int nSize)
{
    chTraceStack trace(9, "int QxsTalkManager::processVexoCommand(LPVOID, int)");
    if (pData == nullptr || nSize <= 0)
        return 0;
    commandReader reader(static_cast<const unsigned char*>(pData), nSize);
    const std::string strName = reader.s();
    if (!reader.ok())
        return 0;
    zizModuleTrace(7, "D:TalkD", "command = %s", strName.c_str());
    for (const commandRow& row : kCommands)
        if (strName == row.lpszName)
            return row.run(reader);
    return 0;
}

// ---------------------------------------------------------------- account operations

int dataQxsAccount::voipMakeCall(int idCall, const chConstStringT<char>& strUser, const chConstStringT<char>& strServer,
                                 const chConstStringT<char>& strExt, bool bVideo, int nBandwidth)
{
    std::string strCallee(strUser.c_ptr(), strUser.length());
    if (!strServer.empty())
        strCallee += "@" + std::string(strServer.c_ptr(), strServer.length());
    if (!strExt.empty())
    {
        const std::string ext(strExt.c_ptr(), strExt.length());
        strCallee = isSip(this) ? ext + "@" + strCallee : strCallee + "##" + ext;
    }
    const int nConfigured = zizGetRegistryInt("/config/user.ini", "AdvanceCall", "Downlink-Bandwidth", 0) * 1024;
    if (nConfigured == 0)
        nBandwidth = 0x140000;
    else if (nBandwidth == 0)
        nBandwidth = nConfigured;
    else
        nBandwidth = std::min(nBandwidth, nConfigured);
    zizModuleTrace(6, "I:TalkD", "make call by account:%d, protocol:%d, callid:%d callee:%s, videoCall:%d, bandwidth:%d",
                   m_idAccount, (int)m_eProtocol, idCall, strCallee.c_str(), bVideo ? 1 : 0, nBandwidth);
    const int32_t nBandwidth32 = nBandwidth;
    int nResult = -1;
    if (isSip(this))
    {
        sip_ext_param_handler block;
        sip_ext_params_add(block, 136, &nBandwidth32, sizeof(nBandwidth32));
        if (bVideo)
            set_sip_h264_param(block);
        nResult = sip_call_invite(nullptr, m_idAccount, idCall, bVideo ? 1 : 0, strCallee.c_str(), block);
    }
    else
    {
        h323_ext_param_handler block;
        h323_ext_params_add(block, 130, &nBandwidth32, sizeof(nBandwidth32));
        if (bVideo)
            set_h323_h264_param(block);
        const int32_t nVideo = bVideo ? 1 : 0;
        h323_ext_params_add(block, 128, &nVideo, sizeof(nVideo));
        h323_ext_params_add(block, 129, strCallee.c_str(), (int)strCallee.size() + 1);
        nResult = h323_call_invite2(nullptr, idCall, block);
    }
    if (nResult == 0)
        return idCall;
    zizWarningMessage(kModule, __LINE__, "nResult == 0");
    return 0;
}

bool dataQxsAccount::voipAnswerCall(int idCall)
{
    const dataQxsCall* pCall = QxsCallHelper::findCall(idCall);
    if (pCall == nullptr)
    {
        zizModuleTrace(4, "W:TalkD", "Callid[%d] not found when answer it.", idCall);
        return false;
    }
    const int idStack = pCall->stackCallId();
    int nResult = -1;
    if (isSip(this))
    {
        my_sip_call_set_video_bandwidth(0, m_idAccount, idStack, 0x140000);
        sip_ext_param_handler block;
        set_sip_h264_param(block);
        sip_call_set_call_param(nullptr, m_idAccount, idStack, block);
        nResult = my_sip_call_accept(0, m_idAccount, idStack, pCall->supportVideoStream() ? 1 : 0);
    }
    else
    {
        h323_ext_param_handler block;
        const int32_t nBandwidth = 0x140000, nVideo = 1;
        h323_ext_params_add(block, 130, &nBandwidth, sizeof(nBandwidth));
        h323_ext_params_add(block, 128, &nVideo, sizeof(nVideo));
        set_h323_h264_param(block);
        h323_call_set_call_param(nullptr, idStack, block);
        nResult = my_h323_call_accept(0, idStack);
    }
    if (nResult != 0)
    {
        // The service did not take the answer (not running, or the call is
        // gone there): the call is not answered, and the caller hears so.
        zizModuleTrace(4, "W:TalkD", "Callid[%d] not answered, protocol:%d, result:%d.", idCall,
                       (int)m_eProtocol, nResult);
        return false;
    }
    return true;
}

int dataQxsAccount::voipSendDtmf(int idCall, char cKey)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        return my_sip_call_send_dtmf(0, m_idAccount, idStack, sipDtmfKeyCode(cKey));
    const char szKey[2] = {cKey, 0};
    return my_h323_call_send_dtmf(0, idStack, szKey);
}

void dataQxsAccount::voipHangupCall(int idCall, int nCode)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    zizModuleTrace(6, "I:TalkD", "HangupCall: callid:%d, protocol:%d", idCall, (int)m_eProtocol);
    // The BYE of a call whose media could not start says why (RFC 3326).
    const char* lpszReason = nCode == TALK_CODE_MEDIA_NO_ENCRYPTION
                                 ? "SIP;cause=488;text=\"The call's media encryption could not be started\""
                             : nCode == TALK_CODE_MEDIA_FAILED
                                 ? "SIP;cause=488;text=\"The call's media could not be started\""
                                 : "";
    if (isSip(this))
        my_sip_call_release(0, m_idAccount, idStack, lpszReason);
    else
        my_h323_call_hangup(0, idStack);
}

int dataQxsAccount::voipRefuseCall(int idCall, int nReason)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    zizModuleTrace(6, "I:TalkD", "RefuseCall callid:%d, nReason:%d", idCall, nReason);
    if (isSip(this))
        return my_sip_call_reject(0, m_idAccount, idStack, nReason == -99 ? 404 : 486);
    return my_h323_call_reject(0, idStack);
}

void dataQxsAccount::voipRingbackCall(int idCall, int nCode)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        my_sip_call_response(0, m_idAccount, idStack, nCode);
    else
    {
        h323_call_ringing(nullptr, idStack);
        my_h323_call_response(0, idStack, nCode);
    }
}

void dataQxsAccount::voipStartShareStream(int idCall)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        my_sip_call_extern_video_start(0, m_idAccount, idStack);
    else
        my_h323_call_open_ext_video(0, idStack);
}

void dataQxsAccount::voipStopShareStream(int idCall)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        my_sip_call_extern_video_stop(0, m_idAccount, idStack);
    else
        my_h323_call_close_ext_video(0, idStack);
}

void dataQxsAccount::voipLocalMute(int idCall, bool bMute)
{
    if (isSip(this))
        return;
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (bMute)
        my_h323_call_local_mute(0, idStack);
    else
        my_h323_call_local_un_mute(0, idStack);
}

void dataQxsAccount::voipRequestKeyFrame(int idCall, bool bVideo)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        my_sip_call_send_info_frame_sync(0, m_idAccount, idStack, 0, kFastUpdateBody);
    else
        my_h323_call_video_frame_sync(0, idStack, bVideo ? 0 : 1);
}

void dataQxsAccount::voipRequestVideoBitrate(int idCall, bool bVideo, unsigned uBitrate)
{
    if (isSip(this))
        return;
    const struct
    {
        int32_t nSession;
        uint32_t uBitrate;
    } record = {bVideo ? 2 : 4, uBitrate};
    my_h323_call_flow_ctrl_rate(0, QxsCallHelper::toStackCallId(idCall), &record);
}

int dataQxsAccount::cameraStartMove(int idCall, int nDirection)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        return my_sip_call_camera_action_start(0, m_idAccount, idStack, getSipMoveCommand(nDirection));
    return my_h323_call_camera_action_start(0, idStack, getH323MoveCommand(nDirection));
}

int dataQxsAccount::cameraStopMove(int idCall)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        return my_sip_call_camera_action_stop(0, m_idAccount, idStack);
    return my_h323_call_camera_action_stop(0, idStack);
}

int dataQxsAccount::cameraStartZoom(int idCall, bool bFlag)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    const int nAction = bFlag ? 5 : 4;
    if (isSip(this))
        return my_sip_call_camera_action_start(0, m_idAccount, idStack, nAction);
    return my_h323_call_camera_action_start(0, idStack, nAction);
}

int dataQxsAccount::cameraStopZoom(int idCall)
{
    return cameraStopMove(idCall);
}

int dataQxsAccount::cameraRecallPresetKey(int idCall, char cKey)
{
    const int idStack = QxsCallHelper::toStackCallId(idCall);
    if (isSip(this))
        return my_sip_call_camera_preset_active(0, m_idAccount, idStack, cKey - '0');
    return my_h323_call_camera_preset_activate(0, idStack, cKey - '0');
}
