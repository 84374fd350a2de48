#pragma once
// The flat facade between the service shell and the endpoint: life cycle of
// the stack objects, network information, the command queue that carries
// call and registration work to the endpoint's event thread, and the stack
// event report. The shell reaches it through `H323Facade`, so that tests can
// put a recording double in its place.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "h323_config.h"
#include "h323_service.h"

// The stack's event callback (stack event number, call id, data).
typedef void (*H323EventCallBack)(int event, int call, const void* data);
typedef int (*H323AllocCidCallBack)();

// Stack event numbers (what the endpoint raises).
enum H323StackEvent
{
    H323EventNewIncomingCall = 1,
    H323EventCallRingBack = 2,
    H323EventCallRefuse = 3,
    H323EventCallAccept = 4,
    H323EventCallEnded = 5,
    H323EventRemoteHold = 6,
    H323EventRemoteResume = 7,
    H323EventCallForwarded = 8,
    H323EventCallTransferred = 9,
    H323EventExtVideoLocalOpen = 10,
    H323EventExtVideoRemoteOpen = 11,
    H323EventExtVideoClose = 12,
    H323EventCameraActionStart = 13,
    H323EventCameraActionStop = 14,
    H323EventCameraPresetStore = 15,
    H323EventCameraPresetActive = 16,
    H323EventReceiveUserInputString = 17,
    H323EventRegister = 18, // data: an H323RegisterReport
    H323EventCodecList = 19,
    H323EventRemoteAgent = 20,
    H323EventOpenLogicChannel = 21,
    H323EventFarMute = 22,
    H323EventVideoFastUpdate = 23,
    H323EventFlowControlRate = 24,
    H323EventDiagnoseListenPort = 25,
    H323EventDiagnoseSignal = 26,
    H323EventDiagnoseMedia = 27,
    H323EventUserCustomInfo = 28,
    H323EventLocalListenPortErr = 29,
    // An incoming call refused or released before it was offered (data: an
    // h323_incoming_call_info_t; call id 0).
    H323EventIncomingCallNotOffered = 30,
};

// A registration step's report: the stack's code first, then why a failed
// registration failed (H323_REG_FAIL_*, 0 for any other step).
struct H323RegisterReport
{
    int code = 0;
    int failure = 0;
};

// How the event report knows the data length of an event: texts carry their
// terminator, records their fixed size. Stack events that carry a length of
// their own (the custom-information body) pass it through this record.
struct H323EventText
{
    const char* text;
    size_t length;
};

class H323EndPointUA;

// One queued command: its row of H323_API_MSG_TAB, the call it is for and a
// private copy of its data.
struct _h323ua_api_event
{
    int index = 0;
    int call = 0;
    std::vector<uint8_t> data;
    void* extra = nullptr;
};

// The read and write descriptors of the pipe that wakes the event thread
// (-1 while there is none).
struct h323ua_pipes_t
{
    int fds[2] = {-1, -1};
};

// The rows of the command queue: what each index runs on the event thread.
enum H323ApiEventIndex
{
    H323_EVENT_A2S_NONE = 0,
    H323_EVENT_A2S_INVITE = 1,
    H323_EVENT_A2S_RESPONSE = 2,
    H323_EVENT_A2S_HANGUP = 3,
    H323_EVENT_A2S_REINVITE = 4,
    H323_EVENT_A2S_FORWARD = 5,
    H323_EVENT_A2S_TRANSFERED = 6,
    H323_EVENT_A2S_REGISTER_ON = 7,
    H323_EVENT_A2S_REGISTER_OFF = 8,
    H323_EVENT_A2S_SET_H264_PARAM = 9,
    H323_EVENT_A2S_SET_BANDWIDTH = 10,
    H323_EVENT_A2S_SET_VIDEO_MEDIA = 11,
    H323_EVENT_A2S_SET_H239_PARAM = 12,
    H323_EVENT_A2S_HOLD = 13,
    H323_EVENT_A2S_RESUME = 14,
    H323_EVENT_A2S_LOCAL_MUTE = 15,
    H323_EVENT_A2S_FAST_UPDATE = 16,
    H323_EVENT_A2S_FLOW_CONTROL = 17,
    H323_EVENT_A2S_OPEN_EXTERN_VIDEO = 18,
    H323_EVENT_A2S_CLOSE_EXTERN_VIDEO = 19,
    H323_EVENT_A2S_SEND_USER_INPUT = 20,
    H323_EVENT_A2S_SEND_USER_CUSTOM_INFO = 21,
    H323_EVENT_A2S_COUNT = 22,
};

struct H323ApiMsgRow
{
    int index;
    const char* name;
    void (*handler)(H323EndPointUA& endpoint, const _h323ua_api_event& event);
};
extern const H323ApiMsgRow H323_API_MSG_TAB[H323_EVENT_A2S_COUNT];

class H323Facade
{
public:
    virtual ~H323Facade() = default;
    // Life cycle.
    virtual int Init() = 0;
    virtual int Create() = 0;
    virtual void Destory() = 0;
    virtual void Exit() = 0;
    virtual void FreeEP() = 0;
    virtual void SetEventCallBack(H323EventCallBack callback) = 0;
    virtual void SetAllocCidBack(H323AllocCidCallBack allocator) = 0;
    // Network.
    virtual void LoadNetWork() = 0;
    virtual int CheckNetWorkIsChange() = 0;
    virtual int CheckNetWorkIsDone() = 0;
    virtual int CheckAddressValid(const h323_network_t* block) = 0;
    // Configuration.
    virtual int CodecsRegister(_H323LineCfg* line) = 0;
    virtual int LineCfgChange(_H323LineCfg* line) = 0;
    virtual int PhoneCfgChange(const _H323PhoneCfg* oldPhone, const _H323PhoneCfg* newPhone) = 0;
    virtual int CapsUpdate(const _H323PhoneCfg* phone) = 0;
    virtual int ExtstackSetOption(int id, const void* data, int length) = 0;
    // Registration (queued).
    virtual int RegisterGK(const _H323LineCfg* line, int server) = 0;
    virtual int RemoveGk() = 0;
    // Calls (queued unless noted).
    virtual int MakeCall(int call, const h323_make_call_info_t* request) = 0;
    virtual int ResponseCall(int call, int response) = 0;
    virtual int EndCall(int call, int reason) = 0;
    virtual int MediaReNegotiation(int call) = 0;
    virtual int SetCallH264Param(int call, const h323_h264_param_t* param) = 0;
    virtual int SetCallBandwidth(int call, int bandwidth) = 0;
    virtual int SetCallVideoEnable(int call, int enable) = 0;
    virtual int SetCallH239Param(int call, int disable, const h323_h264_param_t* param) = 0;
    virtual int LocalMute(int call, int mute) = 0;
    virtual int VideoFastUpdate(int call, int content) = 0;
    virtual int FlowControlRate(int call, const h323_flow_ctrl_para_t* para) = 0;
    virtual int OpenExtendVideoChannel(int call) = 0;
    virtual int CloseExtendVideoChannel(int call) = 0;
    virtual int SendUserInput(int call, const char* text) = 0;
    virtual int SendUserCustomInfo(int call, const char* body, int length) = 0;
    // Run on the caller's thread.
    virtual int CameraActionStart(int call, int action) = 0;
    virtual int CameraActionStop(int call) = 0;
    virtual int CameraPresetStore(int call, int preset) = 0;
    virtual int CameraPresetActivate(int call, int preset) = 0;
    virtual std::string GetRemoteUserAgent(int call) = 0;
};

// The facade in use: the real one unless a test installed another.
H323Facade& h323_facade();
void h323_set_facade(H323Facade* facade);

// The real facade's free functions.
int H323Init();
int H323Create();
void H323Destory();
void H323Exit();
void H323FreeEP();
void H323SetEventCallBack(H323EventCallBack callback);
void H323SetAllocCidBack(H323AllocCidCallBack allocator);
void H323LoadNetWork();
int H323CheckNetWorkIsChange();
int H323CheckNetWorkIsDone();
int H323checkAddressValid(const h323_network_t* block);
void* H323ExtstackDateGet();
int H323ExtstackSetOption(int id, const void* data, int length);
const char* H323GetVersionStr();
int H323IsRegistered();
int H323GetRegisterStatus();

// Call and registration work, queued to the endpoint's event thread. Each
// gives 0 when the command was queued, -1 when it was refused (no data).
int H323MakeCall(int call, const h323_make_call_info_t* request);
// response: 0 answer, 1 refuse, 2 alerting.
int H323ResponseCall(int call, int response);
int H323AcceptCall(int call);
int H323RejectCall(int call);
int H323RingingCall(int call);
int H323EndCall(int call, int reason);
int H323MediaReNegotiation(int call);
int H323ForwardCall(int call, const char* target);
int H323TransferCall(int call, const char* target);
int H323RegisterGK(const _H323LineCfg* line, int server);
int H323RemoveGk();
int H323SetCallH264Param(int call, const h323_h264_param_t* param);
int H323SetCallBandwidth(int call, int bandwidth);
int H323SetCallVideoEnable(int call, int enable);
int H323SetCallH239Param(int call, int disable, const h323_h264_param_t* param);
int H323HoldCall(int call);
int H323ResumeCall(int call);
int H323LocalMute(int call, int mute);
// content: 0 the main video, otherwise the content video.
int H323VideoFastUpdate(int call, int content);
int H323FlowControlRate(int call, const h323_flow_ctrl_para_t* para);
int H323OpenExtendVideoChannel(int call);
int H323CloseExtendVideoChannel(int call);
int H323SendUserInput(int call, const char* text);
// The body is cut at its first NUL or at `length`, whichever comes first.
int H323SendUserCustomInfo(int call, const char* body, int length);

// Far-end camera control and the far end's user agent, on the caller's thread.
int H323CameraActionStart(int call, int action);
int H323CameraActionStop(int call);
int H323CameraPresetStore(int call, int preset);
int H323CameraPresetActivate(int call, int preset);
std::string H323GetRemoteUserAgent(int call);

// The stack's trace at `level` into the file `name` of the service's private
// log folder (made 0700; the file 0600).
int H323SetPTrace(int level, const char* name, int options);

// The usable-address rule: the address as text is none of "0.0.0.0",
// "255.255.255.255", "127.0.0.1" and "::". `v6Order` checks IPv6 before IPv4.
int h323_network_usable(const h323_network_t& block, bool ipv6First);

// Copies the value that follows `name` and "=" in a parameter text into
// `out` (at most size - 1 characters, always terminated); a value in double
// quotes loses its quotes, trailing blanks are dropped. Nothing changes when
// the name or the "=" is missing or the value is empty.
void H323GetParamFromStr(const char* text, const char* name, char* out, size_t size);
