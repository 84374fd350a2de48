// The endpoint (h323_endpoint.h): channel reports to the client and the
// stack's channel callbacks.
#include "h323_endpoint.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "h323_endpoint_internal.h"
#include "h323_log.h"

using h323::H323Connection;
using h323::IpPort;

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
    if (connection != nullptr && (channel.channel_type == 1 || channel.channel_type == 2) &&
        IsDiagnoseEnable())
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

void H323EndPointUA::OnH224ChannelOpened(int call, bool fromFarEnd, int sessionId,
                                         const std::string& formatName)
{
    if (!fromFarEnd || (sessionId != 3 && formatName.find("H.224") == std::string::npos))
        return;
    h323_log(H323_LOG_H323, h323_log_level::info, "[H323]H323 Handle Remote OpenLogic H224 Channel!\n");
    {
        std::lock_guard<std::mutex> guard(callLock_);
        auto it = calls_.find(call);
        if (it != calls_.end())
            it->second.farH224 = true;
    }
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

H323ChannelCall H323EndPointUA::ChannelCallOf(H323Connection& connection,
                                              const h323::H323Channel& channel) const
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
    // The channel's H.224 handler is in place by now (the stack makes it
    // before it reports the start).
    NoteChannelEvent();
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
