// The endpoint (h323_endpoint.h): calls, their commands and far-end camera
// control.
#include "h323_endpoint.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "h323_endpoint_internal.h"
#include "h323_log.h"

using h323::AnswerCallResponse;
using h323::CallEndReason;
using h323::H323Connection;
using h323::IpPort;
using h323service::CopyText;
using h323service::IpText;
using h323service::kActTable;
using h323service::ResolveHostPort;

namespace
{
// How long a camera command waits for our H.224 channel once the far end's is open.
constexpr int kCameraReadyMs = 3000;

const char* ClearingLine(int reason)
{
    switch (reason)
    {
    case 1:
        return "[H323]Did not accept incoming call from %s.[EndedByNoAccept] ";
    case 2:
        return "[H323]Refused incoming call from %s.[EndedByAnswerDenied] ";
    case 3:
        return "[H323]%s has cleared the call. [EndedByRemoteUser]";
    case 4:
        return "[H323]%s did not accept your call. [EndedByRefusal]";
    case 5:
        return "[H323]%s did not answer your call. [EndedByNoAnswer]";
    case 6:
        return "[H323]%s has stopped calling. [EndedByCallerAbort]";
    case 7:
        return "[H323]Call with %s ended abnormally.[EndedByTransportFail]";
    case 8:
        return "[H323]Transport error calling %s [EndedByConnectFail]";
    case 10:
        return "[H323]Gatekeeper could not find user %s.[EndedByNoUser] ";
    case 11:
        return "[H323]Call to %s aborted, insufficient bandwidth.[EndedByNoBandwidth]";
    case 12:
        return "[H323]Could not find common codec with %s.[EndedByCapabilityExchange] ";
    case 13:
        return "[H323]%s Call forwarded [EndedByCallForwarded]";
    case 19:
        return "[H323]%s could not be reached.[EndedByUnreachable]";
    case 20:
        return "[H323]No phone running for %s [EndedByNoEndPoint]";
    case 21:
        return "[H323]%s is not online.[EndedByHostOffline]";
    default:
        return "[H323]Call with %s completed";
    }
}
} // namespace

// ---------------------------------------------------------------- calls

bool H323EndPointUA::MakeCall(int call, const h323_make_call_info_t* request)
{
    int reason = h323::NumCallEndReasons;
    if (request == nullptr || static_cast<uint8_t>(request->callee[0]) >= 0x80)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]H323 Mack Call info param error!\n");
        Raise(H323EventCallEnded, call, &reason);
        return false;
    }
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (calls_.count(call) != 0)
        {
            h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Cid has set up a file in the table\n");
            Raise(H323EventCallEnded, call, &reason);
            return false;
        }
    }
    const int rate = request->bandwidth != 0 ? request->bandwidth : maxOut_;
    initialBandwidth_ = static_cast<unsigned>(rate / 64000 * 64000);
    const std::string callee(request->callee, strnlen(request->callee, sizeof(request->callee)));
    std::string alias, address;
    const bool registered = IsRegistered();
    IpPort remote{};
    bool haveRemote = false;
    if (ParsePartyName(callee, registered, alias, address))
    {
        if (!address.empty())
            haveRemote = ResolveHostPort(address, 1720, remote);
        else
            // An alias alone: the stack's admission asks the gatekeeper for its address.
            haveRemote = registered;
    }
    std::shared_ptr<H323Connection> connection;
    std::string token;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        ++placing_;
    }
    if (haveRemote && signalling_)
    {
        {
            // What the call's connection takes when the stack makes it below.
            std::lock_guard<std::mutex> guard(placingLock_);
            placingCall_ = Placing{};
            placingCall_.callType = request->call_type;
            const unsigned asked =
                request->bandwidth > 0 ? static_cast<unsigned>(request->bandwidth) : initialBandwidth_.load();
            placingCall_.bandwidth = std::min(asked, static_cast<unsigned>(maxOut_));
            placingCall_.noH239 = request->disable_h239 != 0;
            if (request->main_h264.level != 0)
                H323ToNegParam(request->main_h264, placingCall_.main);
            if (request->ext_h264.level != 0)
                H323ToNegParam(request->ext_h264, placingCall_.content);
        }
        h323::H323SignalPDU::SetupParams setup;
        if (!localUserName_.empty())
            setup.sourceAliases.push_back(localUserName_);
        if (!alias.empty())
        {
            setup.destinationAliases.push_back(alias);
            if (alias.find_first_not_of("0123456789*#,") == std::string::npos)
                setup.calledNumber = alias;
        }
        setup.displayName = q931Name_;
        connection =
            signalling_->MakeCall(remote, setup, token, h323::H323Capability::e_Video, initialBandwidth_);
    }
    {
        std::lock_guard<std::mutex> guard(callLock_);
        --placing_;
        if (connection)
        {
            Call& c = calls_[call];
            c.token = token;
            c.bandwidth = initialBandwidth_;
            c.callType = request->call_type;
        }
    }
    placed_.notify_all();
    if (!connection)
    {
        Raise(H323EventCallEnded, call, &reason);
        return false;
    }
    SetCallBandwidth(call, request->bandwidth);
    SetCallH264Param(call, &request->main_h264);
    SetCallH239Param(call, request->disable_h239, &request->ext_h264);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 MakeCall has done!\n");
    return true;
}

void H323EndPointUA::OnIncomingCallNotOffered(const h323::IpPort& from, const std::string& user,
                                              const std::string& display)
{
    h323_incoming_call_info_t info{};
    CopyText(info.display_name, 128, display.empty() ? user : display);
    CopyText(info.user_name, 128, user);
    CopyText(info.remote_address, 128, IpText(from.ip));
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Incoming call from %s (%s) was not offered\n",
             info.remote_address, info.user_name);
    Raise(H323EventIncomingCallNotOffered, 0, &info);
}

bool H323EndPointUA::OnIncomingCall(H323Connection& connection)
{
    h323_incoming_call_info_t info{};
    CopyText(info.display_name, 128, connection.GetRemoteUserName());
    CopyText(info.user_name, 128, connection.GetRemoteUserName());
    CopyText(info.remote_address, 128, connection.GetRemoteAddress());
    CopyText(info.dialed_digits, 128, connection.GetDestDialedDigits());
    H323AllocCidCallBack allocator = alloc_.load();
    const int call = allocator != nullptr ? allocator() : -1;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        Call& c = calls_[call];
        c.token = connection.GetCallToken();
        c.bandwidth = initialBandwidth_;
        c.callType = 1; // offered calls are video until the answer says otherwise
    }
    Raise(H323EventNewIncomingCall, call, &info);
    const std::string application = connection.GetRemoteApplication();
    Raise(H323EventRemoteAgent, call, application.c_str());
    return true;
}

AnswerCallResponse H323EndPointUA::OnAnswerCall(H323Connection&)
{
    if (autoAnswer_)
    {
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]Automatically accepting call.\n");
        return AnswerCallResponse::AnswerCallNow;
    }
    return AnswerCallResponse::AnswerCallPending;
}

int H323EndPointUA::AnswerCall(int call, int response)
{
    if (autoAnswer_)
        return 0;
    auto connection = FindConnection(call);
    if (!connection)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]AnswerCall connection error\n");
        return -1;
    }
    if (connection->IsEstablished())
    {
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]AnswerCall connect is establish, discard\n");
        return -1;
    }
    if (response == 0)
    {
        // The answer's settings (video, rate, content, H.264 limits) before
        // the capability set goes out.
        Call settings;
        {
            std::lock_guard<std::mutex> guard(callLock_);
            auto it = calls_.find(call);
            if (it != calls_.end())
                settings = it->second;
        }
        auto lock = connection->Lock();
        connection->SetCallType(settings.callType != 0 ? h323::H323Capability::e_Video
                                                       : h323::H323Capability::e_Audio);
        if (settings.bandwidth != 0)
            connection->SetCallBitRate(std::min(settings.bandwidth, static_cast<unsigned>(maxIn_)));
        connection->SetNoH239(settings.noH239);
        if (settings.main.level != 0)
            connection->SetNegParam(static_cast<uint16_t>(settings.main.level), settings.main.mbps,
                                    settings.main.fs);
        if (settings.content.level != 0)
            connection->SetH239NegParam(static_cast<uint16_t>(settings.content.level), settings.content.mbps,
                                        settings.content.fs);
    }
    connection->AnsweringCall(response == 0   ? AnswerCallResponse::AnswerCallNow
                              : response == 1 ? AnswerCallResponse::AnswerCallDenied
                                              : AnswerCallResponse::AnswerCallPending);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 AnswerCall has done!\n");
    return 0;
}

void H323EndPointUA::OnAlerting(H323Connection& connection)
{
    const std::string name = connection.GetRemoteUserName().substr(0, 127);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]%s is alerting!\n", name.c_str());
    Raise(H323EventCallRingBack, LookupCidAwaitingPlaced(connection.GetCallToken()), name.c_str());
}

void H323EndPointUA::OnConnectionEstablished(H323Connection& connection)
{
    const std::string name = connection.GetRemoteUserName().substr(0, 127);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]call %s is established! \n", name.c_str());
    const int call = LookupCidAwaitingPlaced(connection.GetCallToken());
    if (connection.GetMediaEncryption() == h323::MediaEncryptionResult::ClearFallback)
        h323_log(H323_LOG_H323, h323_log_level::warning,
                 "[H323]H.235 media encryption refused by the far end, call %d is in the clear\n", call);
    Raise(H323EventCallAccept, call, name.c_str());
    if (call >= 0)
        ReportConnectedChannels(connection, call);
}

int H323EndPointUA::HangUpCall(int call, h323_call_end_reason_code_e reason)
{
    auto connection = FindConnection(call);
    if (!connection)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]HangUpCall connection error\n");
        return -1;
    }
    CallEndReason end = reason;
    if (end == h323::EndedByLocalUser)
    {
        const int state = connection->GetQ931CallState();
        end = state >= 4 && state <= 9 ? h323::EndedByTimerExpiry : h323::EndedByLocalUser;
    }
    connection->ClearCall(end);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 HangUpCall has done!,reason=%d\n", reason);
    return 0;
}

void H323EndPointUA::NoteChannelEvent()
{
    {
        std::lock_guard<std::mutex> guard(callLock_);
        ++channelEvents_;
    }
    channelEvent_.notify_all();
}

void H323EndPointUA::OnCallClearing(H323Connection& connection, CallEndReason reason)
{
    const int call = LookupCidAwaitingPlaced(connection.GetCallToken());
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (call <= 0 || calls_.erase(call) == 0)
            return;
    }
    NoteChannelEvent();
    const std::string party = "\"" + connection.GetRemoteUserName() + "\"";
    h323_log(H323_LOG_H323,
             reason == h323::EndedByConnectFail ? h323_log_level::warning : h323_log_level::notice,
             ClearingLine(reason), party.c_str());
    initialBandwidth_ = static_cast<unsigned>(maxIn_ / 64000 * 64000);
    h323_log(H323_LOG_H323, h323_log_level::notice,
             "[H323]H323 handler process OnConnectionCleared, Remove cid = %d, Reason=%s \n", call,
             h323::H323ConnectionGetCallEndReasonDescribe(reason));
    int value = reason;
    Raise(H323EventCallEnded, call, &value);
}

void H323EndPointUA::ClearAllCalls(CallEndReason reason, bool wait)
{
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 handler process ClearAllCalls!\n");
    std::vector<std::string> tokens;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        for (const auto& [id, c] : calls_)
            tokens.push_back(c.token);
    }
    for (Signalling* endpoint : {signalling_.get(), diagnose_.get()})
        if (endpoint != nullptr)
            for (const std::string& token : tokens)
                endpoint->ClearCall(token, reason);
    if (wait && signalling_)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (const std::string& token : tokens)
            while ((signalling_->FindConnectionWithLock(token) ||
                    (diagnose_ && diagnose_->FindConnectionWithLock(token))) &&
                   std::chrono::steady_clock::now() < end)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::lock_guard<std::mutex> guard(callLock_);
    calls_.clear();
}

int H323EndPointUA::MediaReNegotiation(int call)
{
    auto connection = FindConnection(call);
    if (!connection)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]MediaReNegotiation connection error\n");
        return -1;
    }
    if (!connection->IsEstablished())
    {
        h323_log(H323_LOG_H323, h323_log_level::error,
                 "[H323]MediaReNegotiation connect is not establish, discard\n");
        return -1;
    }
    auto media = MediaOf(call);
    if (!media || !media->Renegotiate())
        return -1;
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 MediaReNegotiation has done!\n");
    return 0;
}

int H323EndPointUA::SetCallBandwidth(int call, int rate)
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    if (it == calls_.end())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]SetCallBandwidth connection error\n");
        return -1;
    }
    const unsigned value = static_cast<unsigned>(rate <= 0 ? maxOut_ : rate);
    if (value < it->second.bandwidth)
        it->second.bandwidth = value;
    return 0;
}

int H323EndPointUA::SetCallVideoEnable(int call, int type)
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    if (it == calls_.end())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]SetCallVideoMedia connection error\n");
        return -1;
    }
    it->second.callType = type;
    return 0;
}

bool H323ToNegParam(const h323_h264_param_t& param, H323NegParam& out)
{
    const int code = H323H241FromLevelIdc(param.level);
    if (code == 0)
        return false;
    out.level = code;
    out.mbps = static_cast<uint16_t>((static_cast<unsigned>(param.max_mbps) + 499) / 500);
    out.fs = static_cast<uint16_t>((static_cast<unsigned>(param.max_fs) + 255) / 256);
    return true;
}

int H323EndPointUA::SetCallH264Param(int call, const h323_h264_param_t* param)
{
    if (param == nullptr || param->level == 0)
    {
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]SetCallH264Param, h264pram is null\n");
        return 0;
    }
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    if (it == calls_.end())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]SetCallH264Param connection error\n");
        return -1;
    }
    H323NegParam limits;
    if (H323ToNegParam(*param, limits))
        it->second.main = limits;
    return 0;
}

int H323EndPointUA::SetCallH239Param(int call, int disable, const h323_h264_param_t* param)
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    if (it == calls_.end())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]SetCallH239H264Param connection error\n");
        return -1;
    }
    it->second.noH239 = disable != 0;
    if (disable != 0)
    {
        h323_log(H323_LOG_H323, h323_log_level::notice,
                 "[H323]SetCallH239H264Param disable H239 capability!\n");
        return 0;
    }
    H323NegParam limits;
    if (param != nullptr && param->level != 0 && H323ToNegParam(*param, limits))
        it->second.content = limits;
    return 0;
}

H323NegParam H323EndPointUA::CallH264Limits(int call, bool content) const
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    return it == calls_.end() ? H323NegParam{} : (content ? it->second.content : it->second.main);
}

namespace
{
template <typename F>
int WithMedia(H323EndPointUA& ep, int call, const char* error, const char* done, F f,
              std::shared_ptr<H323CallMedia> media)
{
    (void)ep;
    (void)call;
    if (!media)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "%s", error);
        return -1;
    }
    if (!f(*media))
        return -1;
    h323_log(H323_LOG_H323, h323_log_level::notice, "%s", done);
    return 0;
}
} // namespace

int H323EndPointUA::H239OpenChannel(int call)
{
    return WithMedia(
        *this, call, "[H323]H239OpenChannel connection error\n", "[H323]H323 H239OpenChannel has done!\n",
        [](H323CallMedia& m) { return m.OpenH239Channel(); }, MediaOf(call));
}

int H323EndPointUA::H239CloseChannel(int call)
{
    return WithMedia(
        *this, call, "[H323]H239CloseChannel connection error\n", "[H323]H323 H239CloseChannel has done!\n",
        [](H323CallMedia& m) { return m.CloseH239Channel(); }, MediaOf(call));
}

int H323EndPointUA::SendUserInput(int call, const char* text)
{
    const std::string digits = text != nullptr ? text : "";
    return WithMedia(
        *this, call, "[H323]SendUserInput connection error\n", "[H323]H323 SendUserInput has done!\n",
        [&](H323CallMedia& m) { return m.SendUserInput(digits); }, MediaOf(call));
}

int H323EndPointUA::SendUserCustomInfo(int call, const char* body)
{
    auto connection = FindConnection(call);
    if (!connection || body == nullptr)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]SendUserCustomInfo connection error\n");
        return -1;
    }
    connection->SendDiagnoseInfo(std::string("TYPE=XML;BODY=") + body + ";");
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 SendUserCustomInfo has done!\n");
    return 0;
}

int H323EndPointUA::MakeLocalMute(int call, int mute)
{
    auto media = MediaOf(call);
    if (!FindConnection(call))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Make Local Mute connection error\n");
        return -1;
    }
    if (!media || !media->SendLogicalChannelMiscIndication(mute))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Make Local Mute get channel is fail\n");
        return -1;
    }
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 MakeLocalMute has done!\n");
    return 0;
}

int H323EndPointUA::VideoFastUpdate(int call, int session)
{
    if ((session != 2 && session != 4) || phone_.video_sync == 0)
        return 0;
    if (!FindConnection(call))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]VideoFastUpdate connection error\n");
        return -1;
    }
    auto media = MediaOf(call);
    if (!media || !media->SendLogicalChannelMiscCommand(session))
        return -1;
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 VideoFastUpdate has done!\n");
    return 0;
}

int H323EndPointUA::FlowControlRate(int call, const h323_flow_ctrl_para_t* para)
{
    if (para == nullptr)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]FlowControlRate param error\n");
        return -1;
    }
    if ((para->session_id != 2 && para->session_id != 4) || phone_.video_bitcontrol == 0)
        return 0;
    if (!FindConnection(call))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]FlowControlRate connection error\n");
        return -1;
    }
    auto media = MediaOf(call);
    if (!media ||
        !media->SendLogicalChannelFlowControl(para->session_id, static_cast<unsigned>(para->bitrate / 100)))
        return -1;
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 FlowControlRate has done!\n");
    return 0;
}

std::string H323EndPointUA::GetRemoteUserAgent(int call)
{
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (calls_.count(call) == 0)
        {
            h323_log(H323_LOG_H323, h323_log_level::error,
                     "[H323]GetRemoteUserAgent Cid has ont set up a file in the table\n");
            return {};
        }
    }
    auto connection = FindConnection(call);
    if (!connection)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]GetRemoteUserAgent connection error\n");
        return {};
    }
    return connection->GetRemoteApplication();
}

int H323EndPointUA::HoldCallByCid(int call)
{
    auto connection = FindConnection(call);
    if (!connection || !connection->IsEstablished())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]HoldCallByCid connection error\n");
        return -1;
    }
    const bool sent = connection->HoldCall(false);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 HoldCallByCid has %s!\n",
             sent ? "done" : "failed");
    return sent ? 0 : -1;
}

int H323EndPointUA::ResumeCall(int call)
{
    auto connection = FindConnection(call);
    if (!connection || !connection->IsEstablished())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]ResumeCall connection error\n");
        return -1;
    }
    const bool sent = connection->RetrieveCall();
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 ResumeCall has %s!\n",
             sent ? "done" : "failed");
    return sent ? 0 : -1;
}

int H323EndPointUA::TransCall(int call, const std::string& target)
{
    auto connection = FindConnection(call);
    if (!connection || !connection->IsEstablished() || target.empty())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]TransCall connection error\n");
        return -1;
    }
    const bool sent = connection->TransferCall(target);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 TransCall has %s!\n",
             sent ? "done" : "failed");
    return sent ? 0 : -1;
}

int H323EndPointUA::ForwardCall(int call, const std::string& target)
{
    auto connection = FindConnection(call);
    std::string alias, address;
    if (!connection || !ParsePartyName(target, IsRegistered(), alias, address))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]ForwardCall connection error\n");
        return -1;
    }
    IpPort to{};
    const bool haveAddress = !address.empty() && ResolveHostPort(address, 1720, to);
    // Without a gatekeeper a party that is no address still names an alias.
    if (!haveAddress && alias.empty())
        alias = address;
    const bool sent = connection->ForwardCall(alias, haveAddress ? &to : nullptr);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 ForwardCall has %s!\n",
             sent ? "done" : "failed");
    return sent ? 0 : -1;
}

// ---------------------------------------------------------------- camera

int H323EndPointUA::CameraCommand(int call, const CameraTexts& texts,
                                  const std::function<bool(H323CallMedia&)>& run)
{
    bool known, farH224 = false;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        auto it = calls_.find(call);
        known = it != calls_.end();
        if (known)
            farH224 = it->second.farH224;
    }
    if (!known)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "%s", texts.unknown);
        return -1;
    }
    if (!FindConnection(call))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "%s", texts.noConnection);
        return -1;
    }
    auto media = MediaOf(call);
    // The far end's channel is reported as soon as it opens; ours is started
    // by the control channel's own thread a moment later.
    // It is waited for until a channel start or the call's end says so, at
    // most kCameraReadyMs.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kCameraReadyMs);
    for (;;)
    {
        uint64_t seen = 0;
        {
            std::lock_guard<std::mutex> guard(callLock_);
            seen = channelEvents_;
            if (calls_.count(call) == 0)
                break;
        }
        media = MediaOf(call);
        if (!farH224 || (media && media->HasCameraControl()) || !FindConnection(call))
            break;
        std::unique_lock<std::mutex> guard(callLock_);
        if (!channelEvent_.wait_until(guard, deadline, [&] { return channelEvents_ != seen; }))
            break;
    }
    if (!media || !media->HasCameraControl() || !run(*media))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "%s", texts.noHandler);
        return -2;
    }
    h323_log(H323_LOG_H323, h323_log_level::notice, "%s", texts.done);
    return 0;
}

int H323EndPointUA::RemoteCameraStartAction(int call, int action)
{
    if (action < 0 || action >= H323_CAMERA_ACTION_COUNT)
    {
        h323_log(H323_LOG_H323, h323_log_level::error,
                 "[H323]RemoteCameraStartAction Cid has ont set up a file in the table\n");
        return -1;
    }
    uint8_t dir[4] = {0, 0, 0, 0};
    dir[kActTable[action].direction] = kActTable[action].code;
    return CameraCommand(call,
                         {"[H323]RemoteCameraStartAction Cid has ont set up a file in the table\n",
                          "[H323]RemoteCameraStartAction connection error\n",
                          "[H323]RemoteCameraStartAction opalH224handler error\n",
                          "[H323]H323 RemoteCameraStartAction has done!\n"},
                         [&dir](H323CallMedia& m) { return m.CameraStart(dir[0], dir[1], dir[2], dir[3]); });
}

int H323EndPointUA::RemoteCameraStopAction(int call)
{
    return CameraCommand(call,
                         {"[H323]RemoteCameraStopAction Cid has ont set up a file in the table\n",
                          "[H323]RemoteCameraStopAction connection error\n",
                          "[H323]RemoteCameraStopAction opalH224handler error\n",
                          "[H323]H323 RemoteCameraStopAction has done!\n"},
                         [](H323CallMedia& m) { return m.CameraStop(); });
}

int H323EndPointUA::StoreAsPreset(int call, int preset)
{
    return CameraCommand(
        call,
        {"[H323]StoreAsPreset Cid has ont set up a file in the table\n",
         "[H323]StoreAsPreset connection error\n", "[H323]StoreAsPreset opalH224handler error\n",
         "[H323]H323 StoreAsPreset has done!\n"},
        [preset](H323CallMedia& m) { return m.CameraStorePreset(static_cast<uint8_t>(preset)); });
}

int H323EndPointUA::ActivatePreset(int call, int preset)
{
    return CameraCommand(
        call,
        {"[H323]ActivatePreset connection error\n", "[H323]ActivatePreset connection error\n",
         "[H323]ActivatePreset opalH224handler error\n", "[H323]H323 ActivatePreset has done!\n"},
        [preset](H323CallMedia& m) { return m.CameraActivatePreset(static_cast<uint8_t>(preset)); });
}

void H323EndPointUA::OnStartAction(int call, uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus)
{
    int action = H323CameraActionOf(pan, tilt, zoom, focus);
    if (action >= 0)
        Raise(H323EventCameraActionStart, call, &action);
}

void H323EndPointUA::OnStopAction(int call)
{
    int zero = 0;
    Raise(H323EventCameraActionStop, call, &zero);
}

void H323EndPointUA::OnStoreAsPreset(int call, int preset)
{
    Raise(H323EventCameraPresetStore, call, &preset);
}

void H323EndPointUA::OnActivatePreset(int call, int preset)
{
    Raise(H323EventCameraPresetActive, call, &preset);
}
