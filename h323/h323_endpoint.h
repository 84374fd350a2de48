#pragma once
// The service's endpoint: carries the service's commands into the H.323
// stack, addressing calls by call id, and turns the stack's callbacks into
// numbered stack events for one event callback.
//
// The stack's signalling endpoint (listener and calls) is made when the
// endpoint is initialised with its line enabled and dropped by Destory or a
// line disable; its gatekeeper client is made by each registration.
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "h323/endpoint.h"
#include "h323/gatekeeper.h"
#include "h323_caps.h"
#include "h323_config.h"
#include "h323_channel_report.h"
#include "h323_facade.h"

// What a call needs of the stack's media control (H.245 channels, H.224,
// user input). The stack's connection does not carry it yet: until it does,
// the commands that need it answer as for a call without channels.
class H323CallMedia
{
public:
    virtual ~H323CallMedia() = default;
    virtual bool SendUserInput(const std::string& text) = 0;
    // Logical-channel miscellaneous indication on our audio channel (1 inactive, 0 active).
    virtual bool SendLogicalChannelMiscIndication(int type) = 0;
    // The logical-channel command videoFastUpdatePicture on the channel
    // received in the session (2 main, 4 content).
    virtual bool SendLogicalChannelMiscCommand(int session) = 0;
    // Flow control of the channel received in the session, in units of 100 bit/s.
    virtual bool SendLogicalChannelFlowControl(int session, unsigned maxBitRate100) = 0;
    virtual bool OpenH239Channel() = 0;
    virtual bool CloseH239Channel() = 0;
    virtual bool Renegotiate() = 0;
    // H.281 camera control over our H.224 channel; false without one.
    virtual bool CameraStart(uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus) = 0;
    virtual bool CameraStop() = 0;
    virtual bool CameraStorePreset(uint8_t preset) = 0;
    virtual bool CameraActivatePreset(uint8_t preset) = 0;
    virtual bool HasCameraControl() const = 0;
};

// A diagnose text a peer sent in an H.225 INFORMATION message, as the
// events it raises: 27 (media), 26 (signalling) or 28 (custom information).
// `application` is the peer's application text; only terminals of this make
// ("38/2") take part. `local` is our side of the channel the text is about.
struct H323DiagnoseReport
{
    int event = 0; // 0: nothing to raise
    h323_diagnose_signal_info_t signal{};
    h323_diagnose_media_info_t media{};
    std::string body;
};
H323DiagnoseReport H323ParseDiagnoseInfo(const std::string& text, const std::string& application,
                                         const std::string& localIp, uint16_t localPort, int staticNatMode,
                                         const std::string& staticNatAddr, int natEffectType);

// H.264 limits in H.241 units: level code, MBPS in 500 macroblocks per
// second, frame size in 256 macroblocks; all 0 when none are set.
struct H323NegParam
{
    int level = 0;
    uint16_t mbps = 0;
    uint16_t fs = 0;
};
// Converts the limits of a command; false for a level without an H.241 code.
bool H323ToNegParam(const h323_h264_param_t& param, H323NegParam& out);

// Turns a dialled party into an alias and a signalling address ("##"
// joins a meeting at an address; "alias@host", plain addresses and aliases).
bool ParsePartyName(const std::string& party, bool haveGatekeeper, std::string& alias, std::string& address);

// The stack's capability set from the service's table, in table order and
// alternative sets: G.711, G.722, H.264 and H.263 main video, H.224, NACK,
// user input (basic string, DTMF) and, with "H.239 Control" in the table, the
// H.264 and H.263 content formats listed with the control capability after them. Entries the
// stack has no capability class for are left out (named in the returned list).
std::vector<std::string> H323BuildStackCapabilities(const std::vector<H323CapEntry>& entries,
                                                    h323::H323Capabilities& caps);

// One direction of a started logical channel as the channel report takes it.
H323ChannelSide H323SideOfChannel(const h323::H323Channel* channel);

// The far-end camera actions of a start command and of stack event 13.
enum h323_camare_action_e
{
    H323_CAMERA_PAN_LEFT = 0,
    H323_CAMERA_PAN_RIGHT = 1,
    H323_CAMERA_TILT_DOWN = 2,
    H323_CAMERA_TILT_UP = 3,
    H323_CAMERA_ZOOM_OUT = 4,
    H323_CAMERA_ZOOM_IN = 5,
    H323_CAMERA_FOCUS_OUT = 6,
    H323_CAMERA_FOCUS_IN = 7,
    H323_CAMERA_ACTION_COUNT = 8,
};

// The end reason a hang-up command gives: the stack's own numbers.
using h323_call_end_reason_code_e = h323::CallEndReason;

// H.281 direction codes of the camera actions, indexed by h323_camare_action_e.
struct H323CameraAction
{
    uint8_t code;
    uint8_t direction; // 0 pan, 1 tilt, 2 zoom, 3 focus
};
namespace h323service
{
extern const H323CameraAction kActTable[H323_CAMERA_ACTION_COUNT];
}
// The action of a far-end start (first non-zero direction wins); -1 for none.
int H323CameraActionOf(uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus);

// H.241 level codes and H.264 level_idc.
int H323LevelIdcFromH241(int code);
int H323H241FromLevelIdc(int levelIdc);

class H323EndPointUA : public h323::H323EndPointHooks
{
public:
    H323EndPointUA();
    ~H323EndPointUA() override;

    // Set-up.
    bool Initialse();
    void Destory();
    void SetNetWork(const h323_network_t* block);
    void SetLineFeature(bool enable);
    void SetDiagnoseProcess(int enable, int port);

    // Registration (event thread).
    void RegisterGk(const _H323LineCfg* line, int server);
    void UnRegisterGk();
    bool IsRegistered() const;
    int GetRegisterStatus() const;
    // Registration progress as stack event 18: the gatekeeper found (0x8002)
    // or not (0x8003), the registration confirmed (0x8004) or rejected
    // (0x8005), the gatekeeper's own unregistration of us (2).
    void OnGatekeeperConfirm();
    void OnGatekeeperReject();
    void OnRegistrationConfirm();
    void OnRegistrationReject();
    void OnUnRegisterRequest() override;

    // Calls (event thread unless noted).
    bool MakeCall(int call, const h323_make_call_info_t* request);
    int AnswerCall(int call, int response);
    int HangUpCall(int call, h323_call_end_reason_code_e reason);
    int MediaReNegotiation(int call);
    int SetCallBandwidth(int call, int rate);
    int SetCallVideoEnable(int call, int type);
    int SetCallH264Param(int call, const h323_h264_param_t* param);
    int SetCallH239Param(int call, int disable, const h323_h264_param_t* param);
    int H239OpenChannel(int call);
    int H239CloseChannel(int call);
    int SendUserInput(int call, const char* text);
    int SendUserCustomInfo(int call, const char* body);
    int MakeLocalMute(int call, int mute);
    int VideoFastUpdate(int call, int session);
    int FlowControlRate(int call, const h323_flow_ctrl_para_t* para);
    std::string GetRemoteUserAgent(int call);
    // H.450.4 hold of the far end and its retrieval; H.450.2 transfer of the
    // far end to a party; an H.225 forward asking the far end to call the
    // party instead. 0 done, -1 no such call or not sent.
    int HoldCallByCid(int call);
    int ResumeCall(int call);
    int TransCall(int call, const std::string& target);
    int ForwardCall(int call, const std::string& target);
    void ClearAllCalls(h323::CallEndReason reason, bool wait);
    // Camera (caller's thread).
    int RemoteCameraStartAction(int call, int action);
    int RemoteCameraStopAction(int call);
    int StoreAsPreset(int call, int preset);
    int ActivatePreset(int call, int preset);
    // Far end's camera commands and channel reports, from the media control.
    void OnStartAction(int call, uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus);
    void OnStopAction(int call);
    void OnStoreAsPreset(int call, int preset);
    void OnActivatePreset(int call, int preset);

    // Channel reports: what the stack's channel code calls as channels open
    // and close (sides described by H323ChannelSide); `connection` carries
    // the diagnose text of CallSdpInfoProcess.
    void OpenAudioChannel(int call, const H323ChannelCall& info, const H323ChannelSide& local,
                          const H323ChannelSide& remote, uint16_t h460Ttl = 0, const std::string& application = {},
                          h323::H323Connection* connection = nullptr);
    // `peerPrivate`: the peer's "DA-ZOR" capability data, empty without one.
    void OpenVideoChannel(int call, const H323ChannelCall& info, const H323ChannelSide& local,
                          const H323ChannelSide& remote, const std::string& peerPrivate = {},
                          int peerPrivatePayload = 117, uint16_t h460Ttl = 0,
                          h323::H323Connection* connection = nullptr);
    // After a channel report: the media address the far end announced goes
    // back to it as a diagnose text (audio and main video, while the
    // diagnose listener runs) and the record is dumped to the log.
    void CallSdpInfoProcess(const h323_channel_t& channel, h323::H323Connection* connection);
    void OnH224ChannelOpened(int call, bool fromFarEnd, int sessionId, const std::string& formatName);
    // By call id; the stack's hooks of the same names (by connection) stay
    // visible beside them and reach these through the stack's endpoint.
    using h323::H323EndPointHooks::CloseExtendedVideoChannel;
    using h323::H323EndPointHooks::OnH239ChannelStart;
    void OnH239ChannelStart(int call, int local);
    void CloseExtendedVideoChannel(int call, bool quiet);
    // The H.264 limits a call's capabilities take (main and content video).
    H323NegParam CallH264Limits(int call, bool content) const;
    // Content states of a call (0 idle, 1 token requested, 3 presenting); -1 for none.
    int LocalContentState(int call) const;
    int RemoteContentState(int call) const;
    void SetLocalContentState(int call, int state);

    // The command queue: any thread queues (a private copy of the data), the
    // event thread runs each record's row of H323_API_MSG_TAB. 0, or -1 for
    // an index outside the table.
    int h323uaApiEventReport(int call, int index, const void* data, size_t length, void* extra = nullptr);
    // Its steps: a new record (null for an index outside the table), queueing
    // it and waking the event thread, taking the first record off the queue
    // (null when it is empty) and running a record's row.
    static std::unique_ptr<_h323ua_api_event> h323uaApiEventInit(int call, int index);
    void h323uaApiEventAdd(std::unique_ptr<_h323ua_api_event> record);
    std::unique_ptr<_h323ua_api_event> h323uaApiEventGet();
    void h323uaApiEventProcess(const _h323ua_api_event& record);
    // Starts the event thread (0 when it runs, also when it ran already; -1
    // when no pipe or thread could be made) and stops it: what was queued
    // before the stop still runs, what comes later waits for the next start.
    int H323EventInit();
    int H323EventExit();

    // Options (the capability and option facade).
    // The event callback; without one (also after a null one) the events
    // go to Report, which drops them.
    void SetEventCallBack(H323EventCallBack callback) { callback_ = callback != nullptr ? callback : Report; }
    static void Report(int event, int call, const void* data);
    void SetAllocCid(H323AllocCidCallBack allocator) { alloc_ = allocator; }
    void Raise(int event, int call, const void* data);
    int FindCidByToken(const std::string& token) const;
    // The media control of a call, attached by whatever carries its channels.
    void AttachMedia(int call, std::shared_ptr<H323CallMedia> media);
    // A channel started or a call was cleared: wakes the camera commands
    // that wait for our H.224 channel (called by the stack's reports).
    void NoteChannelEvent();

    // The stack's channel callbacks: a started channel completes the audio or
    // video pair (its report goes to the core) or is the far end's H.224 channel.
    void OnChannelStarted(h323::H323Connection& connection, h323::H323Channel& channel);
    void OnChannelClosed(h323::H323Connection& connection, const h323::H323Channel& channel);
    // Per-call settings a new connection takes before its capability exchange.
    void PrepareConnection(h323::H323Connection& connection, bool incoming);

    // Hooks the stack asks.
    void OnRegisterTTLFail() override;
    void OnRemoteCallHold() override;
    void OnRemoteCallResume() override;
    void TranslateTCPAddress(h323::IpAddress& local, const h323::IpAddress& remote) override;
    bool TranslateRTPAddress(h323::IpAddress& local, const h323::IpAddress& remote) override;
    int GetNatEffectType() override { return natEffectType_; }
    void OnRecvDiagnoseInfo(std::string text, h323::H323Connection& connection) override;
    bool IsDiagnoseEnable() override { return diagnose_ != nullptr; }
    bool NeedCheckSecureCall() override { return secureCall_; }
    unsigned GetMaxCallinBand() override { return static_cast<unsigned>(maxIn_); }
    void GetPhoneCfg(int kind, void* out) override;

    // Stack callbacks (signalling threads).
    bool OnIncomingCall(h323::H323Connection& connection);
    // A call the stack refused or released before it was offered: the core hears
    // of it (at most once a minute for a caller's address) as a missed call.
    void OnIncomingCallNotOffered(const h323::IpPort& from, const std::string& user,
                                  const std::string& display);
    h323::AnswerCallResponse OnAnswerCall(h323::H323Connection& connection);
    void OnAlerting(h323::H323Connection& connection);
    void OnConnectionEstablished(h323::H323Connection& connection);
    void OnCallClearing(h323::H323Connection& connection, h323::CallEndReason reason);

    // The stack settings the options make: names the endpoint announces to
    // the gatekeeper, port ranges of its signalling (TCP), other UDP sockets
    // and RTP, and H.460.18 with the gatekeeper.
    void SetLocalUserName(const std::string& name) { localUserName_ = name; }
    void AddAliasName(const std::string& name) { aliases_ = name; }
    void RemoveAliasName(const std::string& name)
    {
        if (aliases_ == name)
            aliases_.clear();
    }
    void SetTCPPorts(int min, int max) { tcpMin_ = min, tcpMax_ = max; }
    void SetUDPPorts(int min, int max) { udpMin_ = min, udpMax_ = max; }
    void SetRtpIpPorts(int min, int max) { rtpMin_ = min, rtpMax_ = max; }
    void H46018Enable(bool on) { h460_ = on; }

    // Option values (set by H323SetOptions).
    std::string localUserName_;
    std::string aliases_;
    std::string q931Name_;
    std::string listenPort_;
    std::string iface_;
    std::string staticNatAddr_;
    std::string forcedRtpAddr_;
    std::string gkUser_;
    std::string gkPassword_;
    std::string productIdentity_;
    bool autoAnswer_ = false;
    bool h460_ = false;
    bool secureCall_ = true;
    // Read by the stack's threads as each call is made.
    std::atomic<bool> disableFastStart_{false};
    std::atomic<bool> disableTunnelling_{false};
    bool disableH245QoS_ = false;
    bool multipleCalls_ = false;
    int staticNatMode_ = 0;
    int natEffectType_ = 0;
    std::atomic<int> srtpType_{0};
    int maxOut_ = 2048000;
    int maxIn_ = 2048000;
    int udpMin_ = 0, udpMax_ = 0, rtpMin_ = 0, rtpMax_ = 0, tcpMin_ = 0, tcpMax_ = 0;
    int tos_ = 0;
    int h239ReleaseType_ = 1;
    int recvTcsOptimize_ = 0;
    int nackCap_ = 0;
    int gkIdentifierSwitch_ = 0;
    int extVideoCloseType_ = 0;
    _H323PhoneCfg phone_{};

    bool IsInitialised() const { return initialised_; }
    bool IsLineEnabled() const { return lineEnabled_; }
    const std::string& CurrentGatekeeper() const { return currentGk_; }
    uint16_t CurrentGatekeeperPort() const { return currentGkPort_; }
    const h323_network_t& Network() const { return network_; }
    // The signalling listener's address; port 0 without a listener.
    h323::IpPort ListenerAddress() const;
    h323::IpPort DiagnoseAddress() const;
    unsigned InitialBandwidth() const { return initialBandwidth_; }

private:
    class Signalling;
    struct Call
    {
        std::string token;
        unsigned bandwidth = 0;
        int callType = 0;
        bool noH239 = false;
        H323NegParam main{};    // H.241 units of the H.264 limits
        H323NegParam content{};
        int localContent = 0;
        int remoteContent = 0;
        bool connected = false; // channels are reported from the connect on
        bool farH224 = false;   // the far end opened its H.224 channel: ours follows
        std::shared_ptr<H323CallMedia> media;
    };
    bool OpenListeners(const h323::IpPort& binding);
    // The call options (fast start, tunnelling, RTP ports, H.239 and
    // capability-set handling, H.460.18) a new stack endpoint takes.
    void ApplyCallOptions(h323::H323EndPoint& endpoint) const;
    int LookupCid(const std::string& token) const;
    std::shared_ptr<h323::H323Connection> FindConnection(int call, std::string* token = nullptr);
    std::shared_ptr<H323CallMedia> MediaOf(int call);
    // A camera command's checks and its run: -1 for an unknown call or one
    // without a connection, -2 when the call has no camera control or the
    // command did not go out, else 0. Once the far end opened its H.224
    // channel, our own one may still be starting: the command waits for its
    // handler a bounded time before it is refused.
    struct CameraTexts
    {
        const char* unknown;
        const char* noConnection;
        const char* noHandler;
        const char* done;
    };
    int CameraCommand(int call, const CameraTexts& texts, const std::function<bool(H323CallMedia&)>& run);
    void ReportSession(h323::H323Connection& connection, int call, unsigned session, bool fromRemote);
    void ReportConnectedChannels(h323::H323Connection& connection, int call);
    H323ChannelCall ChannelCallOf(h323::H323Connection& connection, const h323::H323Channel& channel) const;
    // The call being placed (MakeCall, event thread): what its connection takes.
    struct Placing
    {
        int callType = 1;
        unsigned bandwidth = 0;
        bool noH239 = false;
        H323NegParam main{}, content{};
    };
    std::mutex placingLock_;
    Placing placingCall_;
    h323::IpPort RasBinding() const;
    // Drops the gatekeeper client (unregistering a registered one first).
    void RemoveGatekeeper();
    // Stack event 18 with the value.
    void ReportRegistration(int value, int failure = 0);

    std::atomic<H323EventCallBack> callback_{Report};
    std::atomic<H323AllocCidCallBack> alloc_{nullptr};
    bool initialised_ = false;
    bool lineEnabled_ = false;
    h323_network_t network_{};
    std::string currentGk_ = "0";
    uint16_t currentGkPort_ = 1719;
    std::atomic<unsigned> initialBandwidth_{2048000};
    int diagnosePort_ = 0;
    std::unique_ptr<Signalling> signalling_;
    std::unique_ptr<Signalling> diagnose_; // the diagnose listener's endpoint
    // Shared with the calls it admitted: each disengages there when it ends.
    std::shared_ptr<h323::H323Gatekeeper> gatekeeper_;
    mutable std::mutex gkLock_;
    mutable std::mutex callLock_;
    // Calls the stack is placing whose ids are not entered yet: a callback
    // that finds no id waits for them, so that none sees its call unnumbered.
    int placing_ = 0;
    std::condition_variable placed_;
    // Counts the channels started and the calls cleared (under callLock_):
    // a camera command waiting for our H.224 channel wakes at each.
    uint64_t channelEvents_ = 0;
    std::condition_variable channelEvent_;
    int LookupCidAwaitingPlaced(const std::string& token);
    std::map<int, Call> calls_;

    void h323EventThread();
    std::mutex apiLock_;       // the queue and the pipe's write end
    std::mutex apiThreadLock_; // start and stop of the event thread
    std::deque<std::unique_ptr<_h323ua_api_event>> apiEvents_;
    h323ua_pipes_t pipes_{};
    std::atomic<bool> apiRunning_{false};
    std::thread apiThread_;

    static std::mutex m_instanceLock;
    static std::unique_ptr<H323EndPointUA> m_instance;
    friend H323EndPointUA& h323_endpoint();
    friend void h323_endpoint_free();
};

// The process's one endpoint, made on first use; FreeEP drops it.
H323EndPointUA& h323_endpoint();
void h323_endpoint_free();
