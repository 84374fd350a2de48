#include "h323_channel_report.h"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstring>
#include <vector>

#include "h323_caps.h"
#include "h323_endpoint.h"
#include "h323_log.h"

namespace
{
void fillAddress(h323_media_t& media, bool v6, const uint8_t* ip, uint16_t rtp, uint16_t rtcp)
{
    for (h323_sockaddr_t* a : {&media.rtp_addr, &media.rtcp_addr})
    {
        memset(a, 0, sizeof(*a));
        a->family = v6 ? H323_ADDR_FAMILY_IPV6 : H323_ADDR_FAMILY_IPV4;
        if (v6)
            memcpy(a->ipv6, ip, 16);
        else
            memcpy(a->ipv4, ip, 4);
    }
    media.rtp_addr.port = htons(rtp);
    media.rtcp_addr.port = htons(rtcp);
}

int option(const std::map<std::string, int>& options, const char* name)
{
    auto it = options.find(name);
    return it == options.end() ? 0 : it->second;
}
} // namespace

void GetVideoParam(h323_video_param_t& p, int capType, const std::map<std::string, int>& options)
{
    switch (capType)
    {
    case H323_CAP_H263:
        p.video_codec_type = H323_VIDEO_CODEC_TYPE_H263;
        p.h263.sqcif_mpi = static_cast<uint8_t>(option(options, "SQCIF MPI"));
        p.h263.qcif_mpi = static_cast<uint8_t>(option(options, "QCIF MPI"));
        p.h263.cif_mpi = static_cast<uint8_t>(option(options, "CIF MPI"));
        p.h263.cif4_mpi = static_cast<uint8_t>(option(options, "CIF4 MPI"));
        break;
    case H323_CAP_H264: {
        const int profile = option(options, "Generic Parameter 41");
        p.video_codec_type = H323_VIDEO_CODEC_TYPE_H264;
        p.h264.profile = profile == 8 ? 100 : 66;
        p.h264.pack_mode = profile == 8 ? 1 : 0;
        p.h264.level_id = static_cast<uint8_t>(H323LevelIdcFromH241(option(options, "Generic Parameter 42")));
        p.h264.max_mbps = static_cast<uint32_t>(option(options, "Generic Parameter 3")) * 500;
        p.h264.max_fs = static_cast<uint32_t>(option(options, "Generic Parameter 4")) * 256;
        break;
    }
    case H323_CAP_H265:
        p.video_codec_type = H323_VIDEO_CODEC_TYPE_H265;
        p.h265.level = static_cast<uint8_t>(H323LevelIdcFromH241(option(options, "Generic Parameter 42")));
        p.h265.profile = static_cast<uint8_t>(option(options, "Generic Parameter 41"));
        p.h265.max_fps = static_cast<uint32_t>(option(options, "Generic Parameter 4"));
        break;
    default:
        break;
    }
}

uint16_t BuildLogicChannel(h323_media_t& media, const H323ChannelCall& call, const H323ChannelSide& side, bool isLocal,
                           int sessionId, bool reportTwice)
{
    memset(&media, 0, sizeof(media));
    if (!side.present || (!side.open && !(reportTwice && sessionId != 1)))
        return 0;
    media.codec.payload_type = static_cast<uint8_t>(side.payloadType);
    media.codec.clock_rate = side.timeUnits * 1000;
    const int capType = H323GetCapTypeE(side.formatName.c_str());
    if (const char* name = H323GetConfigName(capType))
        snprintf(media.codec.codec_name, sizeof(media.codec.codec_name), "%s", name);
    media.bandwidth = side.maxBitRate != 0 ? side.maxBitRate : side.bandwidth;
    if (call.srtpType != 0 && side.secure && !side.mediaKey.empty())
    {
        std::vector<unsigned char> b64(4 * ((side.mediaKey.size() + 2) / 3) + 1);
        EVP_EncodeBlock(b64.data(), reinterpret_cast<const unsigned char*>(side.mediaKey.data()),
                        static_cast<int>(side.mediaKey.size()));
        snprintf(media.srtp_key, sizeof(media.srtp_key), "2.16.840.1.101.3.4.1.2:%s",
                 reinterpret_cast<const char*>(b64.data()));
        OPENSSL_cleanse(b64.data(), b64.size());
    }
    if (!side.haveSession)
    {
        h323_log(H323_LOG_H323, h323_log_level::warning, "[H323]Get UdpSession fail,from sessionid is %d",
                 sessionId);
        memset(&media, 0, sizeof(media));
        return 0;
    }
    uint16_t rtp;
    if (isLocal)
    {
        uint8_t ip[16] = {};
        bool v6 = call.v6;
        in_addr forced{};
        if (!call.forcedRtpAddress.empty() && inet_pton(AF_INET, call.forcedRtpAddress.c_str(), &forced) == 1)
        {
            memcpy(ip, &forced, 4);
            v6 = false;
        }
        else
            memcpy(ip, call.signallingIp, 16);
        fillAddress(media, v6, ip, call.localRtp, call.localRtcp);
        if (call.h460)
            media.multiplex_id = call.multiplexId;
        rtp = call.localRtp;
    }
    else
    {
        fillAddress(media, call.v6, call.remoteIp, call.remoteRtp, call.remoteRtcp);
        rtp = call.remoteRtp;
    }
    if (sessionId == 1)
    {
        const bool rfc2833 = call.userInputMode == 3 || call.userInputMode == 5;
        media.dtmf_payload = rfc2833 ? static_cast<uint8_t>(call.peerRfc2833Payload > 0 ? call.peerRfc2833Payload : 0)
                                     : 128;
        h323_log(H323_LOG_H323, h323_log_level::info,
                 "[H323]H323 get payload:%d [0:inband; 1-127:rfc2833; 128:outband]\n", media.dtmf_payload);
        if (capType == H323_CAP_G722 || capType == H323_CAP_G7221)
            media.bandwidth /= 100;
        media.codec.ext_param.bitrate = media.bandwidth;
    }
    else
    {
        snprintf(media.rtcp_fb, sizeof(media.rtcp_fb), "%s", call.remoteNack ? "* ccm fir;* xnack" : "external");
        GetVideoParam(media.codec.ext_param.video_param, capType, side.options);
    }
    return rtp;
}

bool H323BuildAudioReport(h323_channel_t& channel, const H323ChannelCall& call, const H323ChannelSide& local,
                          const H323ChannelSide& remote)
{
    memset(&channel, 0, sizeof(channel));
    channel.channel_type = 1;
    if (BuildLogicChannel(channel.local, call, local, true, 1) == 0 ||
        BuildLogicChannel(channel.remote, call, remote, false, 1) == 0)
        return false;
    return true;
}

bool H323BuildVideoReport(h323_channel_t& channel, const H323ChannelCall& call, const H323ChannelSide& local,
                          const H323ChannelSide& remote)
{
    memset(&channel, 0, sizeof(channel));
    channel.channel_type = 2;
    const bool complete = BuildLogicChannel(channel.local, call, local, true, 2) != 0 &&
                          BuildLogicChannel(channel.remote, call, remote, false, 2) != 0;
    if (channel.remote.bandwidth < channel.local.bandwidth)
        channel.local.bandwidth = channel.remote.bandwidth;
    return complete;
}

bool H323BuildContentReport(h323_channel_t& channel, const H323ChannelCall& call, const H323ChannelSide& local,
                            const H323ChannelSide& remote)
{
    memset(&channel, 0, sizeof(channel));
    channel.channel_type = 5;
    // The far end's content arrives on a session whose sending address H.245
    // never names (only its RTCP one): that half has no RTP port of its own.
    BuildLogicChannel(channel.local, call, local, true, 32);
    BuildLogicChannel(channel.remote, call, remote, false, 32);
    return (local.present && local.open && local.haveSession) || (remote.present && remote.open && remote.haveSession);
}
