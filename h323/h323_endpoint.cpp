#include "h323_endpoint.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "h323_log.h"

using h323::AnswerCallResponse;
using h323::CallEndReason;
using h323::H323Connection;
using h323::IpPort;

std::mutex H323EndPointUA::m_instanceLock;
std::unique_ptr<H323EndPointUA> H323EndPointUA::m_instance;

namespace
{

bool ParseIpv4(const std::string& text, uint8_t out[4])
{
    in_addr a{};
    if (inet_pton(AF_INET, text.c_str(), &a) != 1)
        return false;
    memcpy(out, &a, 4);
    return true;
}

// A host name or IPv4 literal, optionally ":port", resolved to IPv4.
bool ResolveHostPort(const std::string& text, uint16_t defaultPort, IpPort& out)
{
    std::string host = text;
    uint16_t port = defaultPort;
    const size_t colon = text.rfind(':');
    if (colon != std::string::npos && text.find(':') == colon)
    {
        host = text.substr(0, colon);
        port = static_cast<uint16_t>(atoi(text.c_str() + colon + 1));
    }
    if (host.empty())
        return false;
    out.port = port;
    if (ParseIpv4(host, out.ip))
        return true;
    // A number alone is an alias, never a host (the resolver would read
    // "1002" as the address 0.0.3.234).
    if (host.find_first_not_of("0123456789*#,") == std::string::npos)
        return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* res = nullptr;
    if (getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || res == nullptr)
        return false;
    memcpy(out.ip, &reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr, 4);
    freeaddrinfo(res);
    return true;
}

std::string IpText(const uint8_t ip[4])
{
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, ip, text, sizeof(text));
    return text;
}

void CopyText(char* out, size_t size, const std::string& text)
{
    snprintf(out, size, "%s", text.c_str());
}

const char* ClearingLine(int reason)
{
    switch (reason)
    {
    case 1: return "[H323]Did not accept incoming call from %s.[EndedByNoAccept] ";
    case 2: return "[H323]Refused incoming call from %s.[EndedByAnswerDenied] ";
    case 3: return "[H323]%s has cleared the call. [EndedByRemoteUser]";
    case 4: return "[H323]%s did not accept your call. [EndedByRefusal]";
    case 5: return "[H323]%s did not answer your call. [EndedByNoAnswer]";
    case 6: return "[H323]%s has stopped calling. [EndedByCallerAbort]";
    case 7: return "[H323]Call with %s ended abnormally.[EndedByTransportFail]";
    case 8: return "[H323]Transport error calling %s [EndedByConnectFail]";
    case 10: return "[H323]Gatekeeper could not find user %s.[EndedByNoUser] ";
    case 11: return "[H323]Call to %s aborted, insufficient bandwidth.[EndedByNoBandwidth]";
    case 12: return "[H323]Could not find common codec with %s.[EndedByCapabilityExchange] ";
    case 13: return "[H323]%s Call forwarded [EndedByCallForwarded]";
    case 19: return "[H323]%s could not be reached.[EndedByUnreachable]";
    case 20: return "[H323]No phone running for %s [EndedByNoEndPoint]";
    case 21: return "[H323]%s is not online.[EndedByHostOffline]";
    default: return "[H323]Call with %s completed";
    }
}

const int levelIdTab[14][2] = {{15, 10}, {22, 11}, {29, 12}, {36, 13}, {43, 20}, {50, 21}, {57, 22},
                              {64, 30}, {71, 31}, {78, 32}, {85, 40}, {92, 41}, {99, 42}, {106, 50}};
} // namespace

namespace h323service
{
const H323CameraAction kActTable[H323_CAMERA_ACTION_COUNT] = {{0x80, 0}, {0xC0, 0}, {0x20, 1}, {0x30, 1},
                                       {0x08, 2}, {0x0C, 2}, {0x02, 3}, {0x03, 3}};
} // namespace h323service
using h323service::kActTable;

int H323CameraActionOf(uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus)
{
    uint8_t code = focus;
    int direction = 3;
    if (pan != 0)
        code = pan, direction = 0;
    else if (tilt != 0)
        code = tilt, direction = 1;
    else if (zoom != 0)
        code = zoom, direction = 2;
    for (int i = 0; i < H323_CAMERA_ACTION_COUNT; ++i)
        if (kActTable[i].code == code && kActTable[i].direction == direction)
            return i;
    return -1;
}

int H323LevelIdcFromH241(int code)
{
    for (const auto& row : levelIdTab)
        if (row[0] == code)
            return row[1];
    return 0;
}

int H323H241FromLevelIdc(int levelIdc)
{
    for (const auto& row : levelIdTab)
        if (row[1] == levelIdc)
            return row[0];
    return 0;
}

bool ParsePartyName(const std::string& party, bool haveGatekeeper, std::string& alias, std::string& address)
{
    alias.clear();
    address.clear();
    const size_t meeting = party.find("##");
    if (meeting != std::string::npos)
    {
        alias = party.substr(meeting + 2);
        address = party.substr(0, meeting);
        h323::Trace(4, "H323\tJoin Meeting  alias:" + alias + " address: " + address);
        return true;
    }
    std::string p = party;
    if (p.rfind("h323:", 0) == 0)
        p = p.substr(5);
    const size_t at = p.find('@');
    if (at != std::string::npos)
    {
        alias = p.substr(0, at);
        if (!haveGatekeeper)
            address = p.substr(at + 1);
    }
    else if (haveGatekeeper)
        alias = p;
    else if (p.find('.') != std::string::npos || p.find(':') != std::string::npos)
        address = p;
    else
        alias = p;
    if (alias.empty() && address.empty())
    {
        h323::Trace(1, "H323\tAttempt to use invalid URL \"" + party + "\"");
        return false;
    }
    // Without a gatekeeper an alias alone is the address to call.
    if (!haveGatekeeper && address.empty())
        address = alias, alias.clear();
    h323::Trace(4, "Address=" + address + "\tAlias=" + alias);
    return true;
}

// ---------------------------------------------------------------- capabilities

namespace
{
// The generic parameter of a codec definition; 0 when absent.
int GenericParam(const H323CodecDef& def, int id)
{
    for (unsigned i = 0; i < def.genericCount; ++i)
        if (def.generic[i].id == id)
            return def.generic[i].value;
    return 0;
}

// The H.264 capability of a defined format (main video or content), null for others.
std::unique_ptr<h323::H323GenericVideoCapability> H264Of(const std::string& name, unsigned session)
{
    unsigned count = 0;
    const H323CodecDef* defs = GetH264PlunginCodecDef(&count);
    for (unsigned i = 0; i < count; ++i)
        if (name == defs[i].format)
            return h323::H323GenericVideoCapability::H264(
                name, static_cast<unsigned>(GenericParam(defs[i], 41)), static_cast<unsigned>(GenericParam(defs[i], 42)),
                static_cast<unsigned>(GenericParam(defs[i], 3)), static_cast<unsigned>(GenericParam(defs[i], 4)),
                defs[i].maxBitRate, session);
    return nullptr;
}

// The H.263 capability of a defined format (main video or content): the picture sizes
// its option table offers. Null for others, and for H.263+ ("h263-1998"), whose Annex
// options the capability does not carry.
std::unique_ptr<h323::H323H263PluginCapability> H263Of(const std::string& name, unsigned session)
{
    unsigned count = 0;
    const H323CodecDef* defs = GetH263PlunginCodecDef(&count);
    for (unsigned i = 0; i < count; ++i)
    {
        const H323CodecDef& def = defs[i];
        if (name != def.format || def.h323CapType != 26 || strcmp(def.sdp, "h263") != 0)
            continue;
        std::array<unsigned, 4> mpi{};
        for (unsigned o = 0; def.userData != nullptr && o < def.userData->count; ++o)
            for (size_t k = 0; k < mpi.size(); ++k)
                if (strcmp(def.userData->options[o].name, h323::H323H263PluginCapability::kMpiOptions[k]) == 0)
                    mpi[k] = static_cast<unsigned>(atoi(def.userData->options[o].value));
        return std::make_unique<h323::H323H263PluginCapability>(name, mpi, static_cast<unsigned>(def.bitsPerSecond),
                                                                 session);
    }
    return nullptr;
}

// The content format of a defined name: H.264 or H.263.
std::unique_ptr<h323::H323VideoCapability> VideoOf(const std::string& name, unsigned session)
{
    if (auto h264 = H264Of(name, session))
        return h264;
    return H263Of(name, session);
}

std::unique_ptr<h323::H323Capability> StackCapability(const H323CapEntry& e)
{
    switch (e.mainType)
    {
    case H323_MAIN_AUDIO: {
        static const std::pair<const char*, const char*> kAudio[] = {
            {"G.711-uLaw-64k", "g711Ulaw64k"}, {"G.711-ALaw-64k", "g711Alaw64k"}, {"G.722-64k", "g722-64k"}};
        for (const auto& [name, alternative] : kAudio)
            if (e.name == name)
                return std::make_unique<h323::H323AudioCapability>(name, alternative);
        return nullptr;
    }
    case H323_MAIN_VIDEO:
        return VideoOf(e.name, 2);
    case H323_MAIN_DATA:
        return e.name == "H.224" ? std::make_unique<h323::H323DataCapability>("H.224") : nullptr;
    case H323_MAIN_GENERIC_CONTROL:
        return e.name == "GenericControl" ? h323::H323GenericControlCapability::Nack() : nullptr;
    case H323_MAIN_USER_INPUT:
        if (e.name == "UserInput/basicString")
            return std::make_unique<h323::H323_UserInputCapability>("basicString");
        if (e.name == "UserInput/dtmf")
            return std::make_unique<h323::H323_UserInputCapability>("dtmf");
        return nullptr;
    default:
        return nullptr;
    }
}

unsigned PayloadOf(const std::string& format)
{
    if (format.rfind("G.711-uLaw", 0) == 0)
        return 0;
    if (format.rfind("G.711-ALaw", 0) == 0)
        return 8;
    if (format.rfind("G.722-64k", 0) == 0)
        return 9;
    const int payload = H323CodecPayload(format);
    if (payload >= 0)
        return static_cast<unsigned>(payload);
    // Content formats ("H.239-H.264-1080BP-H239", "H.239-H.263-720-H239") carry
    // the payload type of their codec.
    if (format.find("H.264") != std::string::npos)
        return static_cast<unsigned>(get_h264_payload());
    return format.find("H.263") != std::string::npos ? static_cast<unsigned>(get_h263_payload()) : 0;
}

// The service's content and fast-update session numbers (2 main, 4 content)
// as the stack's RTP sessions.
unsigned StackSession(int session)
{
    return session == 4 ? 32 : static_cast<unsigned>(session);
}
} // namespace

std::vector<std::string> H323BuildStackCapabilities(const std::vector<H323CapEntry>& entries,
                                                    h323::H323Capabilities& caps)
{
    using h323::H323Capabilities;
    std::vector<std::string> left;
    caps.RemoveAll();
    h323::H323ExtendedVideoCapability::ClearRegisteredContentFormats();
    std::map<std::pair<int, int>, unsigned> sets;
    bool content = false;
    int contentDescriptor = 0;
    for (const H323CapEntry& e : entries)
    {
        if (e.mainType == H323_MAIN_EXTENDED_VIDEO)
        {
            if (auto format = VideoOf(e.name, 32))
                h323::H323ExtendedVideoCapability::RegisterContentFormat(std::move(format));
            else
                left.push_back(e.name);
            continue;
        }
        if (e.name == "H.239 Control")
        {
            content = true;
            contentDescriptor = e.descriptor;
            continue;
        }
        std::unique_ptr<h323::H323Capability> capability = StackCapability(e);
        if (!capability)
        {
            left.push_back(e.name);
            continue;
        }
        const std::pair<int, int> key{e.descriptor, e.simultaneous};
        auto it = sets.find(key);
        sets[key] = caps.SetCapability(static_cast<unsigned>(e.descriptor),
                                       it == sets.end() ? H323Capabilities::kNewSet : it->second, std::move(capability));
    }
    if (content)
        h323::H323ExtendedVideoCapability::AddUnSecExtCaps(caps, static_cast<unsigned>(contentDescriptor),
                                                           H323Capabilities::kNewSet);
    return left;
}

H323ChannelSide H323SideOfChannel(const h323::H323Channel* channel)
{
    H323ChannelSide side;
    if (channel == nullptr)
        return side;
    const h323::H323MediaFormat& format = channel->GetCapability().GetMediaFormat();
    side.present = true;
    side.open = channel->IsRunning();
    side.formatName = format.name;
    side.payloadType = static_cast<int>(PayloadOf(format.name));
    side.timeUnits = channel->GetCapability().GetMainType() == h323::H323Capability::e_Audio ? 8 : 90;
    side.maxBitRate = static_cast<unsigned>(format.GetOptionInteger("Max Bit Rate", 0));
    side.bandwidth = format.bandwidth;
    for (const auto& [name, value] : format.options)
        side.options[name] = static_cast<int>(value);
    const auto* rtp = dynamic_cast<const h323::H323_RTPChannel*>(channel);
    side.haveSession = rtp != nullptr;
    // An H.235 channel's key: the transmitter's, which both sides of the channel hold.
    side.secure = rtp != nullptr && rtp->IsSecure();
    if (side.secure)
        side.mediaKey = rtp->GetMediaKey();
    return side;
}

// ---------------------------------------------------------------- a call's media over the stack

namespace
{
// The media commands of a call carried by its connection's H.245 and H.224 channels.
class StackCallMedia : public H323CallMedia
{
public:
    explicit StackCallMedia(std::shared_ptr<H323Connection> c) : c_(std::move(c)) {}
    bool SendUserInput(const std::string& text) override
    {
        // One userInputIndication with the keys as an alphanumeric string.
        if (text.empty())
            return false;
        h323::asn::Value m = h323::H245Indication("userInput");
        m.alt().alt().select("alphanumeric").setOctets(text);
        return c_->WriteControlPDU(m);
    }
    bool SendLogicalChannelMiscIndication(int type) override
    {
        auto lock = c_->Lock();
        const h323::H323Channel* channel = c_->FindChannel(1, false);
        return channel != nullptr && c_->SendMiscellaneousIndication(channel->GetNumber(), type == 0);
    }
    bool SendLogicalChannelMiscCommand(int session) override
    {
        auto lock = c_->Lock();
        const h323::H323Channel* channel = c_->FindChannel(StackSession(session), true);
        return channel != nullptr && c_->SendVideoFastUpdatePicture(channel->GetNumber());
    }
    bool SendLogicalChannelFlowControl(int session, unsigned maxBitRate100) override
    {
        auto lock = c_->Lock();
        const h323::H323Channel* channel = c_->FindChannel(StackSession(session), true);
        return channel != nullptr && c_->SendFlowControlCommand(channel->GetNumber(), maxBitRate100 * 100);
    }
    bool OpenH239Channel() override { return c_->OpenH239Channel(); }
    bool CloseH239Channel() override { return c_->CloseH239Channel(2); }
    bool Renegotiate() override { return c_->StartControlMediaNegotiations(true); }
    bool CameraStart(uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus) override
    {
        auto lock = c_->Lock();
        h323::OpalH281Handler* h281 = Camera();
        return h281 != nullptr && h281->StartAction(pan, tilt, zoom, focus);
    }
    bool CameraStop() override
    {
        auto lock = c_->Lock();
        h323::OpalH281Handler* h281 = Camera();
        return h281 != nullptr && h281->StopAction();
    }
    bool CameraStorePreset(uint8_t preset) override
    {
        auto lock = c_->Lock();
        h323::OpalH281Handler* h281 = Camera();
        return h281 != nullptr && h281->StoreAsPreset(preset);
    }
    bool CameraActivatePreset(uint8_t preset) override
    {
        auto lock = c_->Lock();
        h323::OpalH281Handler* h281 = Camera();
        return h281 != nullptr && h281->ActivatePreset(preset);
    }
    bool HasCameraControl() const override
    {
        auto lock = c_->Lock();
        return Camera() != nullptr;
    }

private:
    // Our transmitting H.224 channel's camera client (the connection locked).
    h323::OpalH281Handler* Camera() const
    {
        h323::OpalH224Handler* h224 = c_->GetH224Handler(h323::OpalH224Handler::Transmitter);
        return h224 != nullptr ? h224->GetH281Handler() : nullptr;
    }
    std::shared_ptr<H323Connection> c_;
};

// The service's connection: it takes the call's type, bit rate, content and
// H.264 limits before its capability set goes out.
class H323ConnectionUA : public H323Connection
{
public:
    H323ConnectionUA(h323::H323EndPoint& endpoint, const std::string& token, unsigned callReference, bool incoming,
                      H323EndPointUA& ua)
        : H323Connection(endpoint, token, callReference, incoming)
    {
        ua.PrepareConnection(*this, incoming);
    }
};
} // namespace

// ---------------------------------------------------------------- the stack's endpoint

class H323EndPointUA::Signalling : public h323::H323EndPoint
{
public:
    explicit Signalling(H323EndPointUA& ua) : ua_(ua) {}
    ~Signalling() override { ShutDown(); }

    std::shared_ptr<H323Connection> CreateConnection(unsigned callReference, const std::string& token,
                                                     bool incoming) override
    {
        // Each call copies the capabilities as the service's table holds them now.
        std::lock_guard<std::mutex> guard(capsLock_);
        // The call options as configured now, not as they were when the listener opened
        // (the line's options follow its enabling, which opens the listener).
        ua_.ApplyCallOptions(*this);
        const std::vector<std::string> left = H323BuildStackCapabilities(H323CapabilitySnapshot(), GetCapabilities());
        for (const std::string& name : left)
            h323_log(H323_LOG_H323, h323_log_level::info, "[H323]capability %s is not carried by the stack\n",
                     name.c_str());
        return std::make_shared<H323ConnectionUA>(*this, token, callReference, incoming, ua_);
    }
    bool OnStartLogicalChannel(H323Connection& c, h323::H323Channel& channel) override
    {
        ua_.OnChannelStarted(c, channel);
        return true;
    }
    void OnClosedLogicalChannel(H323Connection& c, const h323::H323Channel& channel) override
    {
        ua_.OnChannelClosed(c, channel);
    }
    void OnH239ChannelStart(H323Connection& c, int direction) override
    {
        ua_.OnH239ChannelStart(ua_.FindCidByToken(c.GetCallToken()), direction);
    }
    void CloseExtendedVideoChannel(H323Connection& c, bool quiet) override
    {
        ua_.CloseExtendedVideoChannel(ua_.FindCidByToken(c.GetCallToken()), quiet);
    }
    void OnMiscellaneousIndication(H323Connection& c, int type) override
    {
        // On the far end's audio channel: 1 inactive (muted), 0 active.
        int value = type;
        ua_.Raise(H323EventFarMute, ua_.FindCidByToken(c.GetCallToken()), &value);
    }
    void OnMiscellaneousCommand(H323Connection& c, h323::H323Channel* channel, int type) override
    {
        // videoFastUpdatePicture on one of our video channels.
        if (type != 5 || channel == nullptr)
            return;
        int session = channel->GetSessionID() == 32 ? 4 : 2;
        ua_.Raise(H323EventVideoFastUpdate, ua_.FindCidByToken(c.GetCallToken()), &session);
    }
    void OnFlowControl(H323Connection& c, h323::H323Channel* channel, long bitRate) override
    {
        if (channel == nullptr)
            return;
        h323_flow_ctrl_para_t para{channel->GetSessionID() == 32 ? 4 : 2, static_cast<int32_t>(bitRate * 100)};
        ua_.Raise(H323EventFlowControlRate, ua_.FindCidByToken(c.GetCallToken()), &para);
    }
    void OnUserInputString(H323Connection& c, const std::string& text) override
    {
        if (!text.empty())
            ua_.Raise(H323EventReceiveUserInputString, ua_.FindCidByToken(c.GetCallToken()), text.c_str());
    }
    // The far end asks us to transfer ourselves: the call it wants made would
    // have no id the core knows (nothing could show or end it), so it is refused.
    bool OnCallTransferInitiate(H323Connection&, const std::string&) override
    {
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]transfer asked by the far end is refused\n");
        return false;
    }
    // The far end's camera requests, as the H.281 handler passes them on.
    void OnStartAction(H323Connection& c, int pan, int tilt, int zoom, int focus) override
    {
        ua_.OnStartAction(ua_.FindCidByToken(c.GetCallToken()), static_cast<uint8_t>(pan), static_cast<uint8_t>(tilt),
                          static_cast<uint8_t>(zoom), static_cast<uint8_t>(focus));
    }
    void OnStopAction(H323Connection& c) override { ua_.OnStopAction(ua_.FindCidByToken(c.GetCallToken())); }
    void OnStoreAsPreset(H323Connection& c, int preset) override
    {
        ua_.OnStoreAsPreset(ua_.FindCidByToken(c.GetCallToken()), preset);
    }
    void OnActivatePreset(H323Connection& c, int preset) override
    {
        ua_.OnActivatePreset(ua_.FindCidByToken(c.GetCallToken()), preset);
    }

    AnswerCallResponse OnAnswerCall(H323Connection& c, const std::string&) override { return ua_.OnAnswerCall(c); }
    bool OnIncomingCall(H323Connection& c, const h323::H323SignalPDU&) override { return ua_.OnIncomingCall(c); }
    void OnAlerting(H323Connection& c) override { ua_.OnAlerting(c); }
    void OnConnectionEstablished(H323Connection& c) override { ua_.OnConnectionEstablished(c); }
    void OnConnectionCleared(H323Connection& c, CallEndReason reason) override { ua_.OnCallClearing(c, reason); }
    void OnRecvDiagnoseInfo(std::string text, H323Connection& c) override { ua_.OnRecvDiagnoseInfo(text, c); }
    bool IsDiagnoseEnable() override { return ua_.IsDiagnoseEnable(); }
    bool NeedCheckSecureCall() override { return ua_.NeedCheckSecureCall(); }
    unsigned GetMaxCallinBand() override { return ua_.GetMaxCallinBand(); }
    void GetPhoneCfg(int kind, void* out) override { ua_.GetPhoneCfg(kind, out); }
    void OnRemoteCallHold() override { ua_.OnRemoteCallHold(); }
    void OnRemoteCallResume() override { ua_.OnRemoteCallResume(); }
    void TranslateTCPAddress(h323::IpAddress& l, const h323::IpAddress& r) override { ua_.TranslateTCPAddress(l, r); }
    bool TranslateRTPAddress(h323::IpAddress& l, const h323::IpAddress& r) override
    {
        return ua_.TranslateRTPAddress(l, r);
    }
    int GetNatEffectType() override { return ua_.GetNatEffectType(); }
    // Calls are admitted by the gatekeeper the service registered with, as it is now.
    std::shared_ptr<h323::H323Gatekeeper> GetGatekeeper() override
    {
        std::lock_guard<std::mutex> guard(ua_.gkLock_);
        return ua_.gatekeeper_;
    }

private:
    H323EndPointUA& ua_;
    std::mutex capsLock_;
};

H323EndPointUA::H323EndPointUA()
{
    SetInitialBandwidth(2048000);
}

H323EndPointUA::~H323EndPointUA()
{
    H323EventExit();
    RemoveGatekeeper();
    signalling_.reset();
}

void H323EndPointUA::Raise(int event, int call, const void* data)
{
    callback_.load()(event, call, data);
}

void H323EndPointUA::Report(int, int, const void*)
{
}

int H323EndPointUA::LookupCid(const std::string& token) const
{
    for (const auto& [id, c] : calls_)
        if (c.token == token)
            return id;
    return -1;
}

int H323EndPointUA::LookupCidAwaitingPlaced(const std::string& token)
{
    std::unique_lock<std::mutex> guard(callLock_);
    int call = LookupCid(token);
    while (call == -1 && placing_ > 0)
    {
        placed_.wait(guard);
        call = LookupCid(token);
    }
    return call;
}

int H323EndPointUA::FindCidByToken(const std::string& token) const
{
    std::lock_guard<std::mutex> guard(callLock_);
    return LookupCid(token);
}

void H323EndPointUA::AttachMedia(int call, std::shared_ptr<H323CallMedia> media)
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    if (it != calls_.end())
        it->second.media = std::move(media);
}

std::shared_ptr<H323Connection> H323EndPointUA::FindConnection(int call, std::string* token)
{
    std::string t;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        auto it = calls_.find(call);
        if (it == calls_.end())
        {
            h323_log(H323_LOG_H323, h323_log_level::error,
                     "[H323]FindConnectionWithLock Cid has not set up a file in the table\n");
            return nullptr;
        }
        t = it->second.token;
    }
    if (token != nullptr)
        *token = t;
    std::shared_ptr<H323Connection> c = signalling_ ? signalling_->FindConnectionWithLock(t) : nullptr;
    if (!c && diagnose_)
        c = diagnose_->FindConnectionWithLock(t);
    return c;
}

std::shared_ptr<H323CallMedia> H323EndPointUA::MediaOf(int call)
{
    {
        std::lock_guard<std::mutex> guard(callLock_);
        auto it = calls_.find(call);
        if (it == calls_.end())
            return nullptr;
        if (it->second.media)
            return it->second.media;
    }
    std::shared_ptr<H323Connection> connection = FindConnection(call);
    return connection ? std::make_shared<StackCallMedia>(std::move(connection)) : nullptr;
}

IpPort H323EndPointUA::ListenerAddress() const
{
    return signalling_ ? signalling_->GetListenerAddress() : IpPort{};
}

// ---------------------------------------------------------------- set-up

void H323EndPointUA::ApplyCallOptions(h323::H323EndPoint& endpoint) const
{
    endpoint.DisableFastStart(disableFastStart_);
    endpoint.DisableH245Tunnelling(disableTunnelling_);
    endpoint.SetRtpIpPorts(static_cast<uint16_t>(rtpMin_), static_cast<uint16_t>(rtpMax_));
    endpoint.SetReceiveTcsOptimisation(recvTcsOptimize_ != 0);
    endpoint.SetH239ReleaseType(h239ReleaseType_);
    endpoint.SetContentCloseType(extVideoCloseType_);
    endpoint.SetH46018Enabled(h460_);
    endpoint.SetH235MediaEncryption(srtpType_ != 0 ? h323::MediaEncryptionMode::Request
                                                   : h323::MediaEncryptionMode::Off);
}

bool H323EndPointUA::OpenListeners(const IpPort& binding)
{
    auto endpoint = std::make_unique<Signalling>(*this);
    endpoint->SetTcpPortRange(static_cast<uint16_t>(tcpMin_), static_cast<uint16_t>(tcpMax_));
    endpoint->SetTcpTypeOfService(tos_);
    endpoint->SetInitialBandwidth(initialBandwidth_);
    ApplyCallOptions(*endpoint);
    if (!endpoint->StartListener(binding))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Could not open H.323 listener port on IPV4\n");
        return false;
    }
    signalling_ = std::move(endpoint);
    return true;
}

bool H323EndPointUA::Initialse()
{
    if (initialised_)
        return true;
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 Version:%s\n", "8.0.1.50");
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Local username: %s \n", localUserName_.c_str());
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Auto answer is %s \n",
             autoAnswer_ ? "TRUE" : "FALSE");
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]FastConnect is %sabled\n",
             disableFastStart_ ? "Dis" : "En");
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H245Tunnelling is %sabled \n",
             disableTunnelling_ ? "Dis" : "En");
    if (listenPort_.empty())
        listenPort_ = "1720";
    const int port = atoi(listenPort_.c_str());
    IpPort binding{};
    if (!ParseIpv4(iface_, binding.ip))
        memset(binding.ip, 0, 4);
    binding.port = static_cast<uint16_t>(port > 0 && port < 65536 ? port : 1720);
    if (!lineEnabled_)
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]H323 initialse warning, line disable!\n");
    else if (!signalling_ && !OpenListeners(binding))
        return false;
    initialised_ = true;
    return true;
}

void H323EndPointUA::Destory()
{
    if (signalling_)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 destory remove ipv4 listener!\n");
        signalling_.reset();
    }
    if (diagnose_)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 destory remove dnose listener!\n");
        diagnose_.reset();
    }
    diagnosePort_ = 0;
    initialised_ = false;
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 EndPoint has destory!\n");
}

void H323EndPointUA::SetNetWork(const h323_network_t* block)
{
    if (block == nullptr)
        return;
    network_ = *block;
    const std::string a4 = IpText(block->ip4);
    if (network_.status >= 1 && (a4 == "0.0.0.0" || a4 == "255.255.255.255" || a4 == "127.0.0.1"))
        network_.status = 0;
}

void H323EndPointUA::SetLineFeature(bool enable)
{
    int port = atoi(listenPort_.c_str());
    if (port <= 0 || port > 65535)
        port = 1720;
    if (enable)
    {
        IpPort binding{};
        ParseIpv4(iface_, binding.ip);
        binding.port = static_cast<uint16_t>(port);
        if (!signalling_ && !OpenListeners(binding))
            return;
        h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 Enable Line Succ!\n");
        lineEnabled_ = true;
        return;
    }
    if (signalling_)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 line disable remove ipv4 listener!\n");
        signalling_.reset();
    }
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 Disable Line Succ!\n");
    lineEnabled_ = false;
}

void H323EndPointUA::SetDiagnoseProcess(int enable, int port)
{
    if (port <= 0)
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Set diagnose port:%d err\n", port);
    if (enable)
    {
        if (diagnose_ && diagnosePort_ == port)
            return;
        diagnose_.reset();
        // The diagnose listener answers on loopback unless an interface is
        // configured (option 4): it is no second door to the terminal.
        IpPort binding{{127, 0, 0, 1}, static_cast<uint16_t>(port)};
        if (!iface_.empty())
            ParseIpv4(iface_, binding.ip);
        auto endpoint = std::make_unique<Signalling>(*this);
        ApplyCallOptions(*endpoint);
        int reported = 0;
        if (port > 0 && port < 65536 && endpoint->StartListener(binding))
        {
            diagnose_ = std::move(endpoint);
            diagnosePort_ = port;
            reported = port;
            h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 set diagnose listen port:%d\n", port);
        }
        else
        {
            diagnosePort_ = 0;
            h323_log(H323_LOG_H323, h323_log_level::error, "[H323]Set diagnose port:%d, binding err!\n",
                     port);
        }
        Raise(H323EventDiagnoseListenPort, 0, &reported);
    }
    else if (diagnose_)
    {
        diagnose_.reset();
        diagnosePort_ = 0;
        int zero = 0;
        Raise(H323EventDiagnoseListenPort, 0, &zero);
    }
}

IpPort H323EndPointUA::DiagnoseAddress() const
{
    return diagnose_ ? diagnose_->GetListenerAddress() : IpPort{};
}

// ---------------------------------------------------------------- registration

IpPort H323EndPointUA::RasBinding() const
{
    IpPort binding{};
    if (network_.status >= 1)
        memcpy(binding.ip, network_.is4vpn ? network_.vpn4 : network_.ip4, 4);
    return binding;
}

void H323EndPointUA::RegisterGk(const _H323LineCfg* lineIn, int server)
{
    if (lineIn == nullptr)
        return;
    _H323LineCfg line = *lineIn;
    // The copy's password is wiped on every way out.
    struct Wipe
    {
        _H323LineCfg& l;
        ~Wipe() { explicit_bzero(l.gk_password, sizeof(l.gk_password)); }
    } wipe{line};
    if (line.gk_auth == 0)
    {
        memset(line.gk_username, 0, sizeof(line.gk_username));
        memset(line.gk_password, 0, sizeof(line.gk_password));
    }
    gkUser_ = line.gk_username;
    gkPassword_ = line.gk_password;
    if (server == 0)
    {
        currentGk_ = line.gk_server;
        currentGkPort_ = line.gk_port;
    }
    else if (!currentGk_.empty() && currentGk_ != line.gk_backup_server)
    {
        currentGk_ = line.gk_backup_server;
        currentGkPort_ = line.gk_backup_port;
    }
    RemoveGatekeeper();
    if (line.gk_mode == 0 || (line.gk_mode == 2 && currentGk_.empty()))
    {
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323]H323 RegisterGk: Gk config disable, GkType=%d Server=%s\n", line.gk_mode,
                 currentGk_.empty() ? "NULL" : currentGk_.c_str());
        ReportRegistration(7);
        return;
    }
    if (line.extension[0] == 0)
    {
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 RegisterGk: Gk user name null\n");
        ReportRegistration(3);
        return;
    }
    IpPort gkAddress{};
    bool ok = (line.gk_mode == 1 || line.gk_mode == 2) && ResolveHostPort(currentGk_, currentGkPort_, gkAddress);
    std::shared_ptr<h323::H323Gatekeeper> gk;
    if (ok)
    {
        h323::H323Gatekeeper::Options options;
        options.localRas = RasBinding();
        options.localRas.port = 0;
        // The RAS socket within the UDP range of the options (option 13).
        if (udpMin_ > 0 && udpMax_ >= udpMin_ && udpMax_ < 65536)
        {
            options.rasPortBase = static_cast<uint16_t>(udpMin_);
            options.rasPortMax = static_cast<uint16_t>(udpMax_);
        }
        IpPort signal = ListenerAddress();
        if (network_.status >= 1)
            memcpy(signal.ip, options.localRas.ip, 4);
        else if (signal.ip[0] == 0 && signal.ip[1] == 0 && signal.ip[2] == 0 && signal.ip[3] == 0)
        {
            // An any-address listener announces the address the RAS socket
            // would use towards the gatekeeper: loopback for a local one.
            if (gkAddress.ip[0] == 127)
                ParseIpv4("127.0.0.1", signal.ip);
        }
        options.callSignalAddress = signal;
        if (!localUserName_.empty())
            options.aliases.push_back(localUserName_);
        if (!aliases_.empty() && aliases_ != localUserName_)
            options.aliases.push_back(aliases_);
        options.h46018Enabled = h460_;
        // H.235 authentication (empty when the line's gk_auth is off).
        options.authUser = gkUser_;
        options.authPassword = gkPassword_;
        gk = std::make_shared<h323::H323Gatekeeper>(*this, options);
        ok = gk->IsOpen();
    }
    if (ok)
    {
        const bool found = gk->StartDiscovery(gkAddress);
        found ? OnGatekeeperConfirm() : OnGatekeeperReject();
        if (found)
            gk->RegistrationRequest() ? OnRegistrationConfirm() : OnRegistrationReject();
        ok = gk->IsRegistered();
    }
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 RegisterGk has done, %s and ret = %d!\n",
             ok ? "successed" : "failed", ok ? 1 : 0);
    const int value = gk ? (gk->IsRegistered() ? 0 : 9) : 7;
    {
        std::lock_guard<std::mutex> guard(gkLock_);
        gatekeeper_ = std::move(gk);
    }
    ReportRegistration(value);
}

void H323EndPointUA::RemoveGatekeeper()
{
    std::shared_ptr<h323::H323Gatekeeper> gone;
    {
        std::lock_guard<std::mutex> guard(gkLock_);
        gone = std::move(gatekeeper_);
    }
}

void H323EndPointUA::UnRegisterGk()
{
    currentGk_ = "0";
    std::shared_ptr<h323::H323Gatekeeper> gk;
    {
        std::lock_guard<std::mutex> guard(gkLock_);
        if (!gatekeeper_ || !gatekeeper_->IsRegistered())
        {
            h323_log(H323_LOG_H323, h323_log_level::info, "[H323]do unreg error, return!\n");
            ReportRegistration(1);
            return;
        }
        gk = std::move(gatekeeper_);
    }
    gk->UnregistrationRequest(0);
    const bool denied = gk->GetLastRejectReason() == "securityDenial";
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 UnRegisterGk has done, response=%d\n",
             denied ? 6 : 0);
    gk.reset();
    ReportRegistration(denied ? 6 : 1);
}

bool H323EndPointUA::IsRegistered() const
{
    std::lock_guard<std::mutex> guard(gkLock_);
    return gatekeeper_ && gatekeeper_->IsRegistered();
}

int H323EndPointUA::GetRegisterStatus() const
{
    std::lock_guard<std::mutex> guard(gkLock_);
    return !gatekeeper_ || gatekeeper_->IsRegistered() ? 0 : 3;
}

void H323EndPointUA::ReportRegistration(int value)
{
    Raise(H323EventRegister, 0, &value);
}

void H323EndPointUA::OnGatekeeperConfirm()
{
    ReportRegistration(0x8002);
}

void H323EndPointUA::OnGatekeeperReject()
{
    ReportRegistration(0x8003);
}

void H323EndPointUA::OnRegistrationConfirm()
{
    ReportRegistration(0x8004);
}

void H323EndPointUA::OnRegistrationReject()
{
    ReportRegistration(0x8005);
}

void H323EndPointUA::OnUnRegisterRequest()
{
    ReportRegistration(2); // UnregisteredByGatekeeper
}

void H323EndPointUA::OnRegisterTTLFail()
{
    ReportRegistration(3); // GatekeeperLostRegistration
}

// ---------------------------------------------------------------- hooks

void H323EndPointUA::OnRemoteCallHold()
{
    // The stack's hook names no call: with one call in progress the event
    // carries that call's id, otherwise 0.
    int call = 0;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (calls_.size() == 1)
            call = calls_.begin()->first;
    }
    Raise(H323EventRemoteHold, call, nullptr);
}

void H323EndPointUA::OnRemoteCallResume()
{
    int call = 0;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (calls_.size() == 1)
            call = calls_.begin()->first;
    }
    Raise(H323EventRemoteResume, call, nullptr);
}

void H323EndPointUA::TranslateTCPAddress(h323::IpAddress& local, const h323::IpAddress&)
{
    uint8_t ip[4];
    if (staticNatMode_ != 0 && !staticNatAddr_.empty() && ParseIpv4(staticNatAddr_, ip))
        local = h323::IpAddress::V4(ip[0], ip[1], ip[2], ip[3]);
}

bool H323EndPointUA::TranslateRTPAddress(h323::IpAddress& local, const h323::IpAddress&)
{
    uint8_t ip[4];
    if (forcedRtpAddr_.empty() || !ParseIpv4(forcedRtpAddr_, ip))
        return false;
    local = h323::IpAddress::V4(ip[0], ip[1], ip[2], ip[3]);
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]TranslateRTP Address : %s\n",
             forcedRtpAddr_.c_str());
    return true;
}

void H323EndPointUA::GetPhoneCfg(int kind, void* out)
{
    int value = 0;
    switch (kind)
    {
    case h323::kPhoneCfgH225KeepAliveMode:
        value = phone_.h225_keepalive_mode;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:h225_keeplive_mode:%d\n", value);
        break;
    case h323::kPhoneCfgH245KeepAliveMode:
        value = phone_.h245_keepalive_mode;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:h245_keeplive_mode:%d\n", value);
        break;
    case h323::kPhoneCfgH224KeepAliveMode:
        value = phone_.h224_keepalive_mode;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:h224_keeplive_mode:%d\n", value);
        break;
    case h323::kPhoneCfgKeepAliveInterval:
        value = phone_.keepalive_interval;
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]Getphonecfg:keeplive_interval:%d\n", value);
        break;
    default:
        return;
    }
    if (out != nullptr)
        memcpy(out, &value, sizeof(value));
}

H323DiagnoseReport H323ParseDiagnoseInfo(const std::string& text, const std::string& application,
                                         const std::string& localIp, uint16_t localPort, int staticNatMode,
                                         const std::string& staticNatAddr, int natEffectType)
{
    H323DiagnoseReport report;
    char type[32] = {};
    H323GetParamFromStr(text.c_str(), "TYPE", type, sizeof(type));
    if (application.find("38/2") == std::string::npos)
        return report;
    auto value = [&text](const char* name, size_t size) {
        std::vector<char> out(size + 1, 0);
        H323GetParamFromStr(text.c_str(), name, out.data(), out.size());
        return std::string(out.data());
    };
    auto port = [&value](const char* name) { return static_cast<uint16_t>(atoi(value(name, 15).c_str())); };
    const std::string t = type;
    if (t == "AUDIO" || t == "VIDEO")
    {
        report.event = H323EventDiagnoseMedia;
        report.media.media_kind = t == "AUDIO" ? 1 : 2;
        report.media.rtp_port = port("SIGRTP");
        report.media.rtcp_port = port("SIGRTCP");
        CopyText(report.media.ip, sizeof(report.media.ip), value("SIGIP", sizeof(report.media.ip) - 1));
        h323_log(
            H323_LOG_H323, h323_log_level::info,
            "[H323][ Diagnose Type:%s ]: local media display in OLC, sdpIP:%s sdpRtpPort:%d sdpRtcpPort:%d\n",
            type, report.media.ip, report.media.rtp_port, report.media.rtcp_port);
    }
    else if (t == "H225" || t == "H245")
    {
        report.event = H323EventDiagnoseSignal;
        h323_diagnose_signal_info_t& s = report.signal;
        CopyText(s.sig_ip, sizeof(s.sig_ip), value("SIGIP", sizeof(s.sig_ip) - 1));
        CopyText(s.peer_ip, sizeof(s.peer_ip), value("PEERIP", sizeof(s.peer_ip) - 1));
        s.sig_port = port("SIGPORT");
        s.peer_port = port("PEERPORT");
        std::string local = localIp;
        if (local.rfind("::ffff:", 0) == 0)
            local = local.substr(7);
        CopyText(s.local_ip, sizeof(s.local_ip), local);
        s.local_port = localPort;
        auto privateAddress = [](const char* ip) {
            uint8_t a[4];
            return ParseIpv4(ip, a) && (a[0] == 10 || (a[0] == 172 && (a[1] & 0xF0) == 16) ||
                                        (a[0] == 192 && a[1] == 168));
        };
        if (staticNatMode == 0 || staticNatAddr.empty())
            s.route_type = local == s.sig_ip ? 1 : 2;
        else if (natEffectType == 0 && !privateAddress(s.peer_ip) && privateAddress(s.sig_ip))
            s.route_type = 3;
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323][ Diagnose Type:%s ]:display in Singnal, localIP:%s localPort:%d sigIP:%s sigPort:%d "
                 "peerIP:%s peerPort:%d routerType:%d\n",
                 type, s.local_ip, s.local_port, s.sig_ip, s.sig_port, s.peer_ip, s.peer_port, s.route_type);
    }
    else if (t == "XML")
    {
        report.event = H323EventUserCustomInfo;
        report.body = value("BODY", 1023);
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323][ Diagnose Type:%s ]:\n%s\n", type,
                 report.body.c_str());
    }
    return report;
}

void H323EndPointUA::OnRecvDiagnoseInfo(std::string text, H323Connection& connection)
{
    const int call = FindCidByToken(connection.GetCallToken());
    // The exchange runs only between terminals of this make, which the
    // peer's application text (its vendor identification) tells.
    const std::string application = connection.GetRemoteApplication();
    // The local side of the H.225 channel; the H.245 channel is the stack's
    // and not reachable yet, so both use the signalling channel's address.
    const IpPort local = ListenerAddress();
    const H323DiagnoseReport report =
        H323ParseDiagnoseInfo(text, application, IpText(local.ip), local.port, staticNatMode_, staticNatAddr_,
                              natEffectType_);
    switch (report.event)
    {
    case H323EventDiagnoseMedia:
        Raise(report.event, call, &report.media);
        break;
    case H323EventDiagnoseSignal:
        Raise(report.event, call, &report.signal);
        break;
    case H323EventUserCustomInfo:
        Raise(report.event, call, report.body.c_str());
        break;
    default:
        break;
    }
}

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
            const unsigned asked = request->bandwidth > 0 ? static_cast<unsigned>(request->bandwidth) : initialBandwidth_.load();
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
        connection = signalling_->MakeCall(remote, setup, token, h323::H323Capability::e_Video, initialBandwidth_);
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
            connection->SetNegParam(static_cast<uint16_t>(settings.main.level), settings.main.mbps, settings.main.fs);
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

void H323EndPointUA::OnCallClearing(H323Connection& connection, CallEndReason reason)
{
    const int call = LookupCidAwaitingPlaced(connection.GetCallToken());
    {
        std::lock_guard<std::mutex> guard(callLock_);
        if (call <= 0 || calls_.erase(call) == 0)
            return;
    }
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
template <typename F> int WithMedia(H323EndPointUA& ep, int call, const char* error, const char* done, F f,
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
    return WithMedia(*this, call, "[H323]H239OpenChannel connection error\n", "[H323]H323 H239OpenChannel has done!\n",
                     [](H323CallMedia& m) { return m.OpenH239Channel(); }, MediaOf(call));
}

int H323EndPointUA::H239CloseChannel(int call)
{
    return WithMedia(*this, call, "[H323]H239CloseChannel connection error\n",
                     "[H323]H323 H239CloseChannel has done!\n", [](H323CallMedia& m) { return m.CloseH239Channel(); },
                     MediaOf(call));
}

int H323EndPointUA::SendUserInput(int call, const char* text)
{
    const std::string digits = text != nullptr ? text : "";
    return WithMedia(*this, call, "[H323]SendUserInput connection error\n", "[H323]H323 SendUserInput has done!\n",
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
    if (!media || !media->SendLogicalChannelFlowControl(para->session_id, static_cast<unsigned>(para->bitrate / 100)))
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

int H323EndPointUA::RemoteCameraStartAction(int call, int action)
{
    bool known;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        known = calls_.count(call) != 0;
    }
    if (!known || action < 0 || action >= H323_CAMERA_ACTION_COUNT)
    {
        h323_log(H323_LOG_H323, h323_log_level::error,
                 "[H323]RemoteCameraStartAction Cid has ont set up a file in the table\n");
        return -1;
    }
    if (!FindConnection(call))
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]RemoteCameraStartAction connection error\n");
        return -1;
    }
    auto media = MediaOf(call);
    if (!media || !media->HasCameraControl())
    {
        h323_log(H323_LOG_H323, h323_log_level::error,
                 "[H323]RemoteCameraStartAction opalH224handler error\n");
        return -2;
    }
    uint8_t dir[4] = {0, 0, 0, 0};
    dir[kActTable[action].direction] = kActTable[action].code;
    media->CameraStart(dir[0], dir[1], dir[2], dir[3]);
    h323_log(H323_LOG_H323, h323_log_level::notice, "[H323]H323 RemoteCameraStartAction has done!\n");
    return 0;
}

namespace
{
int CameraCommand(H323EndPointUA& ep, bool known, bool connected, std::shared_ptr<H323CallMedia> media,
                  const char* unknown, const char* noConnection, const char* noHandler, const char* done,
                  const std::function<void(H323CallMedia&)>& f)
{
    (void)ep;
    if (!known)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "%s", unknown);
        return -1;
    }
    if (!connected)
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "%s", noConnection);
        return -1;
    }
    if (!media || !media->HasCameraControl())
    {
        h323_log(H323_LOG_H323, h323_log_level::error, "%s", noHandler);
        return -2;
    }
    f(*media);
    h323_log(H323_LOG_H323, h323_log_level::notice, "%s", done);
    return 0;
}
} // namespace

int H323EndPointUA::RemoteCameraStopAction(int call)
{
    auto media = MediaOf(call);
    bool known;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        known = calls_.count(call) != 0;
    }
    return CameraCommand(*this, known, known && FindConnection(call) != nullptr, media,
                         "[H323]RemoteCameraStopAction Cid has ont set up a file in the table\n",
                         "[H323]RemoteCameraStopAction connection error\n",
                         "[H323]RemoteCameraStopAction opalH224handler error\n",
                         "[H323]H323 RemoteCameraStopAction has done!\n", [](H323CallMedia& m) { m.CameraStop(); });
}

int H323EndPointUA::StoreAsPreset(int call, int preset)
{
    auto media = MediaOf(call);
    bool known;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        known = calls_.count(call) != 0;
    }
    return CameraCommand(*this, known, known && FindConnection(call) != nullptr, media,
                         "[H323]StoreAsPreset Cid has ont set up a file in the table\n",
                         "[H323]StoreAsPreset connection error\n", "[H323]StoreAsPreset opalH224handler error\n",
                         "[H323]H323 StoreAsPreset has done!\n",
                         [preset](H323CallMedia& m) { m.CameraStorePreset(static_cast<uint8_t>(preset)); });
}

int H323EndPointUA::ActivatePreset(int call, int preset)
{
    auto media = MediaOf(call);
    bool known;
    {
        std::lock_guard<std::mutex> guard(callLock_);
        known = calls_.count(call) != 0;
    }
    return CameraCommand(*this, known, known && FindConnection(call) != nullptr, media,
                         "[H323]ActivatePreset connection error\n", "[H323]ActivatePreset connection error\n",
                         "[H323]ActivatePreset opalH224handler error\n", "[H323]H323 ActivatePreset has done!\n",
                         [preset](H323CallMedia& m) { m.CameraActivatePreset(static_cast<uint8_t>(preset)); });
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

// ---------------------------------------------------------------- channel reports

void H323EndPointUA::OpenAudioChannel(int call, const H323ChannelCall& info, const H323ChannelSide& local,
                                      const H323ChannelSide& remote, uint16_t h460Ttl,
                                      const std::string& application, H323Connection* connection)
{
    h323_channel_t channel;
    // The first channel of the pair finds the other one not yet open.
    if (!H323BuildAudioReport(channel, info, local, remote))
        return;
    if (h460_)
        channel.h460_ttl = h460Ttl;
    // The peer's application text goes with its audio.
    Raise(H323EventRemoteAgent, call, application.c_str());
    Raise(H323EventOpenLogicChannel, call, &channel);
    CallSdpInfoProcess(channel, connection);
}

void H323EndPointUA::OpenVideoChannel(int call, const H323ChannelCall& info, const H323ChannelSide& local,
                                      const H323ChannelSide& remote, const std::string& peerPrivate,
                                      int peerPrivatePayload, uint16_t h460Ttl, H323Connection* connection)
{
    h323_channel_t channel;
    if (!H323BuildVideoReport(channel, info, local, remote))
        return;
    if (h460_)
        channel.h460_ttl = h460Ttl;
    if (!peerPrivate.empty())
    {
        h323_codec_t codec{};
        memcpy(codec.ext_param.text, peerPrivate.data(), std::min<size_t>(peerPrivate.size(), 127));
        codec.payload_type = static_cast<uint8_t>(peerPrivatePayload);
        codec.clock_rate = 90000;
        snprintf(codec.codec_name, sizeof(codec.codec_name), "%s", "DA-ZOR");
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]BuildExtraCodec remote is ZR-FRP, data :%s \n",
                 codec.ext_param.text);
        Raise(H323EventCodecList, call, &codec);
    }
    else
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]BuildExtraCodec can not found DA-ZOR codec \n");
    Raise(H323EventOpenLogicChannel, call, &channel);
    CallSdpInfoProcess(channel, connection);
}

namespace
{
std::string SdpAddressText(const h323_sockaddr_t& address, bool v4)
{
    char text[INET6_ADDRSTRLEN] = {};
    inet_ntop(v4 ? AF_INET : AF_INET6, v4 ? static_cast<const void*>(address.ipv4) : address.ipv6, text,
              sizeof(text));
    return text;
}

// One half of a channel record; its media key is never written out.
void DumpSdpHalf(const char* which, const h323_media_t& m, bool v4, bool video)
{
    h323_log(
        H323_LOG_H323, h323_log_level::info,
        "[H323]H323 %s SDP: IP:%s RTPPort:%d RTCPPort:%d bandwidth:%d codecName:%.*s payload:%d strpKey:%s "
        "multiplex_id:%d\n",
        which, SdpAddressText(m.rtp_addr, v4).c_str(), ntohs(m.rtp_addr.port), ntohs(m.rtcp_addr.port),
        static_cast<int>(m.bandwidth), static_cast<int>(sizeof(m.codec.codec_name)), m.codec.codec_name,
        m.codec.payload_type, m.srtp_key[0] != 0 ? "***" : "", static_cast<int>(m.multiplex_id));
    const h323_video_param_t& v = m.codec.ext_param.video_param;
    if (video && v.video_codec_type == H323_VIDEO_CODEC_TYPE_H263)
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323]\tH263 Params: SQCIF:%d QCIF:%d CIF:%d CIF4:%d \n", v.h263.sqcif_mpi, v.h263.qcif_mpi,
                 v.h263.cif_mpi, v.h263.cif4_mpi);
    else if (video && v.video_codec_type == H323_VIDEO_CODEC_TYPE_H264)
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323]\tH264 Params: profile:%d levelId:%d maxFS:%d maxMBPS:%d pack_mode:%d\n",
                 v.h264.profile, v.h264.level_id, static_cast<int>(v.h264.max_fs),
                 static_cast<int>(v.h264.max_mbps), v.h264.pack_mode);
    else if (video && v.video_codec_type == H323_VIDEO_CODEC_TYPE_H265)
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323]\tH265 Params: profile:%d level:%d max_fps:%d \n", v.h265.profile, v.h265.level,
                 static_cast<int>(v.h265.max_fps));
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]\tParams: rtcp-fb:%.*s \n",
             static_cast<int>(sizeof(m.rtcp_fb)), m.rtcp_fb);
}
} // namespace

void H323EndPointUA::CallSdpInfoProcess(const h323_channel_t& channel, H323Connection* connection)
{
    const bool v4 = channel.local.rtp_addr.family == H323_ADDR_FAMILY_IPV4;
    if (connection != nullptr && (channel.channel_type == 1 || channel.channel_type == 2) && IsDiagnoseEnable())
    {
        char text[128];
        snprintf(text, sizeof(text), "TYPE=%s;SIGRTP=%d;SIGRTCP=%d;SIGIP=%s;",
                 channel.channel_type == 1 ? "AUDIO" : "VIDEO", ntohs(channel.remote.rtp_addr.port),
                 ntohs(channel.remote.rtcp_addr.port), SdpAddressText(channel.remote.rtp_addr, v4).c_str());
        connection->SendDiagnoseInfo(text);
    }
    const bool video = channel.channel_type != 1;
    h323_log(H323_LOG_H323, h323_log_level::info,
             "[H323]#########################dump start#########################\n");
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 SDP Type:%d, H460 time keeplive:%d\n",
             channel.channel_type, channel.h460_ttl);
    DumpSdpHalf("Local", channel.local, v4, video);
    DumpSdpHalf("Remote", channel.remote, v4, video);
    h323_log(H323_LOG_H323, h323_log_level::info,
             "[H323]#########################dump end#########################\n");
}

void H323EndPointUA::OnH224ChannelOpened(int call, bool fromFarEnd, int sessionId, const std::string& formatName)
{
    if (!fromFarEnd || (sessionId != 3 && formatName.find("H.224") == std::string::npos))
        return;
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 Handle Remote OpenLogic H224 Channel!\n");
    h323_channel_t channel{};
    channel.channel_type = 4;
    Raise(H323EventOpenLogicChannel, call, &channel);
}

void H323EndPointUA::OnH239ChannelStart(int call, int local)
{
    {
        std::lock_guard<std::mutex> guard(callLock_);
        auto it = calls_.find(call);
        if (it != calls_.end())
        {
            it->second.remoteContent = local != 0 ? 0 : 3;
            it->second.localContent = local != 0 ? 3 : 0;
        }
    }
    int value = local;
    Raise(local != 0 ? H323EventExtVideoLocalOpen : H323EventExtVideoRemoteOpen, call, &value);
}

void H323EndPointUA::CloseExtendedVideoChannel(int call, bool quiet)
{
    if (!quiet)
        Raise(H323EventExtVideoClose, call, nullptr);
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    if (it == calls_.end())
        return;
    it->second.remoteContent = 0;
    // A pending token request survives.
    if (it->second.localContent == 3)
        it->second.localContent = 0;
}

int H323EndPointUA::LocalContentState(int call) const
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    return it == calls_.end() ? -1 : it->second.localContent;
}

int H323EndPointUA::RemoteContentState(int call) const
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    return it == calls_.end() ? -1 : it->second.remoteContent;
}

void H323EndPointUA::SetLocalContentState(int call, int state)
{
    std::lock_guard<std::mutex> guard(callLock_);
    auto it = calls_.find(call);
    if (it != calls_.end())
        it->second.localContent = state;
}

// ---------------------------------------------------------------- the stack's channels

void H323EndPointUA::PrepareConnection(H323Connection& connection, bool incoming)
{
    if (incoming)
    {
        // An offered call: video, within the call-in maximum; TalkD's answer
        // settings follow with the call's entry.
        connection.SetCallType(h323::H323Capability::e_Video);
        connection.SetCallBitRate(std::min(initialBandwidth_.load(), static_cast<unsigned>(maxIn_)));
        return;
    }
    Placing p;
    {
        std::lock_guard<std::mutex> guard(placingLock_);
        p = placingCall_;
    }
    connection.SetCallType(p.callType != 0 ? h323::H323Capability::e_Video : h323::H323Capability::e_Audio);
    if (p.bandwidth != 0)
        connection.SetCallBitRate(p.bandwidth);
    connection.SetNoH239(p.noH239);
    if (p.main.level != 0)
        connection.SetNegParam(static_cast<uint16_t>(p.main.level), p.main.mbps, p.main.fs);
    if (p.content.level != 0)
        connection.SetH239NegParam(static_cast<uint16_t>(p.content.level), p.content.mbps, p.content.fs);
}

H323ChannelCall H323EndPointUA::ChannelCallOf(H323Connection& connection, const h323::H323Channel& channel) const
{
    H323ChannelCall info;
    const IpPort signalling = connection.GetSignallingLocalAddress();
    memcpy(info.signallingIp, signalling.ip, 4);
    info.forcedRtpAddress = forcedRtpAddr_;
    info.srtpType = srtpType_;
    info.h460 = h460_;
    info.remoteNack = connection.GetRemoteNack() == 1;
    if (const auto* rtp = dynamic_cast<const h323::H323_RTPChannel*>(&channel))
    {
        const h323::H323_RTP_UDP& session = rtp->GetSession();
        const IpPort local = session.GetLocalAddress();
        if (local.ip[0] != 0)
            memcpy(info.signallingIp, local.ip, 4);
        const IpPort data = session.GetRemoteDataAddress();
        memcpy(info.remoteIp, data.ip, 4);
        info.remoteRtp = data.port;
        info.remoteRtcp = session.GetRemoteControlAddress().port;
        info.localRtp = session.GetLocalDataPort();
        info.localRtcp = session.GetLocalControlPort();
    }
    return info;
}

void H323EndPointUA::OnChannelStarted(H323Connection& connection, h323::H323Channel& channel)
{
    const int call = LookupCidAwaitingPlaced(connection.GetCallToken());
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]channel %u of session %u (%s, %s) started\n",
             channel.GetNumber(), channel.GetSessionID(), channel.GetCapability().GetFormatName().c_str(),
             channel.IsFromRemote() ? "far end" : "ours");
    if (call < 0)
        return;
    auto lock = connection.Lock();
    {
        // Fast-start channels run from the ALERTING on (early media); the core
        // hears of channels once the call is connected.
        std::lock_guard<std::mutex> guard(callLock_);
        auto it = calls_.find(call);
        if (it == calls_.end() || !it->second.connected)
            return;
    }
    ReportSession(connection, call, channel.GetSessionID(), channel.IsFromRemote());
}

void H323EndPointUA::ReportSession(H323Connection& connection, int call, unsigned session, bool fromRemote)
{
    const h323::H323Channel* ours = connection.FindChannel(session, false);
    const h323::H323Channel* theirs = connection.FindChannel(session, true);
    const bool oursRunning = ours != nullptr && ours->IsRunning();
    const bool theirsRunning = theirs != nullptr && theirs->IsRunning();
    if (session == 1 || session == 2)
    {
        // The pair's report goes out when both directions run.
        if (!oursRunning || !theirsRunning)
            return;
        const H323ChannelCall info = ChannelCallOf(connection, *ours);
        const uint16_t ttl = static_cast<uint16_t>(connection.GetH46019TTL(session));
        if (session == 1)
            OpenAudioChannel(call, info, H323SideOfChannel(ours), H323SideOfChannel(theirs), ttl,
                             connection.GetRemoteApplication(), &connection);
        else
            OpenVideoChannel(call, info, H323SideOfChannel(ours), H323SideOfChannel(theirs), {}, 117, ttl,
                             &connection);
    }
    else if (session == 3)
    {
        const h323::H323Channel* channel = fromRemote ? theirs : ours;
        if (channel != nullptr && channel->IsRunning())
            OnH224ChannelOpened(call, fromRemote, 3, channel->GetCapability().GetFormatName());
    }
    else if (session == 32 && (oursRunning || theirsRunning))
    {
        // Content: reported with whatever either direction has open.
        h323_channel_t report;
        if (H323BuildContentReport(report, ChannelCallOf(connection, oursRunning ? *ours : *theirs),
                                   H323SideOfChannel(ours), H323SideOfChannel(theirs)))
        {
            Raise(H323EventOpenLogicChannel, call, &report);
            CallSdpInfoProcess(report, &connection);
        }
    }
}

void H323EndPointUA::ReportConnectedChannels(H323Connection& connection, int call)
{
    auto lock = connection.Lock();
    {
        std::lock_guard<std::mutex> guard(callLock_);
        auto it = calls_.find(call);
        if (it == calls_.end() || it->second.connected)
            return;
        it->second.connected = true;
    }
    ReportSession(connection, call, 1, false);
    ReportSession(connection, call, 2, false);
    ReportSession(connection, call, 3, true);
    ReportSession(connection, call, 32, false);
}

void H323EndPointUA::OnChannelClosed(H323Connection&, const h323::H323Channel& channel)
{
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]channel %u of session %u closed\n",
             channel.GetNumber(), channel.GetSessionID());
}

// ---------------------------------------------------------------- the command queue

namespace
{
// The event thread's wake-up pipe; a writer never blocks on it.
int h323_pipes(h323ua_pipes_t& pipes)
{
    if (pipe2(pipes.fds, O_CLOEXEC) != 0)
        return -1;
    if (fcntl(pipes.fds[1], F_SETFL, fcntl(pipes.fds[1], F_GETFL) | O_NONBLOCK) != 0)
        h323_log(H323_LOG_H323, h323_log_level::error, "[H323]cannot set O_NONBLOCK to the pipe[1]!\n");
    return 0;
}
} // namespace

std::unique_ptr<_h323ua_api_event> H323EndPointUA::h323uaApiEventInit(int call, int index)
{
    if (index < 0 || index >= H323_EVENT_A2S_COUNT)
        return nullptr;
    auto record = std::make_unique<_h323ua_api_event>();
    record->index = index;
    record->call = call;
    return record;
}

void H323EndPointUA::h323uaApiEventAdd(std::unique_ptr<_h323ua_api_event> record)
{
    std::lock_guard<std::mutex> guard(apiLock_);
    apiEvents_.push_back(std::move(record));
    if (pipes_.fds[1] >= 0)
    {
        const char w = 'w';
        [[maybe_unused]] const ssize_t n = ::write(pipes_.fds[1], &w, 1);
    }
}

std::unique_ptr<_h323ua_api_event> H323EndPointUA::h323uaApiEventGet()
{
    std::lock_guard<std::mutex> guard(apiLock_);
    if (apiEvents_.empty())
        return nullptr;
    std::unique_ptr<_h323ua_api_event> record = std::move(apiEvents_.front());
    apiEvents_.pop_front();
    return record;
}

void H323EndPointUA::h323uaApiEventProcess(const _h323ua_api_event& record)
{
    if (record.index < 0 || record.index >= H323_EVENT_A2S_COUNT)
        return;
    const H323ApiMsgRow& row = H323_API_MSG_TAB[record.index];
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]****H323 API Event:(0x%04x) %-32s****\n",
             record.index, row.name);
    row.handler(*this, record);
}

int H323EndPointUA::h323uaApiEventReport(int call, int index, const void* data, size_t length, void* extra)
{
    std::unique_ptr<_h323ua_api_event> record = h323uaApiEventInit(call, index);
    if (!record)
        return -1;
    record->extra = extra;
    if (data != nullptr && length > 0)
        record->data.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    h323uaApiEventAdd(std::move(record));
    return 0;
}

int H323EndPointUA::H323EventInit()
{
    std::lock_guard<std::mutex> guard(apiThreadLock_);
    if (pipes_.fds[0] >= 0)
        return 0;
    h323ua_pipes_t pipes;
    if (h323_pipes(pipes) != 0)
        return -1;
    {
        std::lock_guard<std::mutex> q(apiLock_);
        pipes_ = pipes;
    }
    apiRunning_ = true;
    try
    {
        apiThread_ = std::thread([this] { h323EventThread(); });
    }
    catch (const std::system_error&)
    {
        // No thread: the next start tries again instead of finding a pipe.
        apiRunning_ = false;
        std::lock_guard<std::mutex> q(apiLock_);
        ::close(pipes_.fds[0]);
        ::close(pipes_.fds[1]);
        pipes_ = h323ua_pipes_t{};
        return -1;
    }
    return 0;
}

int H323EndPointUA::H323EventExit()
{
    std::lock_guard<std::mutex> guard(apiThreadLock_);
    if (pipes_.fds[0] < 0)
        return 0;
    apiRunning_ = false;
    {
        std::lock_guard<std::mutex> q(apiLock_);
        const char w = 'w';
        [[maybe_unused]] const ssize_t n = ::write(pipes_.fds[1], &w, 1);
    }
    if (apiThread_.joinable())
        apiThread_.join();
    std::lock_guard<std::mutex> q(apiLock_);
    ::close(pipes_.fds[0]);
    ::close(pipes_.fds[1]);
    pipes_ = h323ua_pipes_t{};
    return 0;
}

void H323EndPointUA::h323EventThread()
{
    for (;;)
    {
        // Every queued command is worked off, those queued while no thread
        // ran included; commands queued before the thread was asked to stop
        // still run, so that none is lost.
        while (std::unique_ptr<_h323ua_api_event> record = h323uaApiEventGet())
            h323uaApiEventProcess(*record);
        if (!apiRunning_)
            return;
        // Each command queued from now on and the stop write a byte: the
        // thread sleeps until one comes.
        pollfd fd{pipes_.fds[0], POLLIN, 0};
        if (poll(&fd, 1, -1) > 0 && (fd.revents & POLLIN))
        {
            char buffer[500];
            [[maybe_unused]] const ssize_t n = ::read(pipes_.fds[0], buffer, sizeof(buffer));
        }
    }
}

// ---------------------------------------------------------------- the one endpoint

H323EndPointUA& h323_endpoint()
{
    std::lock_guard<std::mutex> guard(H323EndPointUA::m_instanceLock);
    if (!H323EndPointUA::m_instance)
        H323EndPointUA::m_instance = std::make_unique<H323EndPointUA>();
    return *H323EndPointUA::m_instance;
}

void h323_endpoint_free()
{
    std::unique_ptr<H323EndPointUA> gone;
    std::lock_guard<std::mutex> guard(H323EndPointUA::m_instanceLock);
    gone.swap(H323EndPointUA::m_instance);
}
