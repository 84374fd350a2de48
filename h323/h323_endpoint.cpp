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

#include "h323_endpoint_internal.h"
#include "h323_log.h"

using h323::AnswerCallResponse;
using h323::CallEndReason;
using h323::H323Connection;
using h323::IpPort;
using h323service::CopyText;
using h323service::IpText;
using h323service::ParseIpv4;
using h323service::ResolveHostPort;

std::mutex H323EndPointUA::m_instanceLock;
std::unique_ptr<H323EndPointUA> H323EndPointUA::m_instance;

namespace h323service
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
} // namespace h323service

namespace
{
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

std::shared_ptr<H323Connection>
H323EndPointUA::Signalling::CreateConnection(unsigned callReference, const std::string& token, bool incoming)
{
    // Each call copies the capabilities as the service's table holds them now.
    std::lock_guard<std::mutex> guard(capsLock_);
    // The call options as configured now, not as they were when the listener opened
    // (the line's options follow its enabling, which opens the listener).
    ua_.ApplyCallOptions(*this);
    const std::vector<std::string> left =
        H323BuildStackCapabilities(H323CapabilitySnapshot(), GetCapabilities());
    for (const std::string& name : left)
        h323_log(H323_LOG_H323, h323_log_level::info, "[H323]capability %s is not carried by the stack\n",
                 name.c_str());
    return std::make_shared<H323ConnectionUA>(*this, token, callReference, incoming, ua_);
}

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
