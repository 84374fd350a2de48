#pragma once
// The channel report: what was negotiated for one opened logical channel,
// in the fixed record the core builds its RTP streams from.
#include <cstdint>
#include <map>
#include <string>

#include "h323_service.h"

// One direction of a call's logical channel as the stack describes it.
struct H323ChannelSide
{
    bool present = false;
    bool open = false;
    std::string formatName; // the media format name ("H.264-1080HP", "G.722-64k", ...)
    int payloadType = 0;
    int timeUnits = 0;      // media format time units (90 for video)
    unsigned maxBitRate = 0; // option "Max Bit Rate"
    unsigned bandwidth = 0;  // the format's bandwidth
    std::map<std::string, int> options;
    bool secure = false;     // an H.235 secure channel with a session
    std::string mediaKey;    // the plain media key the session recorded for this direction
    bool haveSession = false; // the call's RTP session of the channel's session id
};

// What the report takes of the call and the endpoint.
struct H323ChannelCall
{
    bool v6 = false;
    uint8_t signallingIp[16] = {}; // our signalling transport's address
    std::string forcedRtpAddress;  // option 12
    int srtpType = 0;
    bool h460 = false;
    uint32_t multiplexId = 0;      // our H.460.19 send multiplex id of the session
    uint8_t remoteIp[16] = {};     // the session's remote data address
    uint16_t localRtp = 0, localRtcp = 0, remoteRtp = 0, remoteRtcp = 0;
    bool remoteNack = false;
    int userInputMode = 0;         // 3 RFC 2833, 5 in-band
    int peerRfc2833Payload = -1;   // the peer's "UserInput/RFC2833" payload type, -1 without
};

// Fills one half; its RTP port (host order), 0 when it was not built.
uint16_t BuildLogicChannel(h323_media_t& media, const H323ChannelCall& call, const H323ChannelSide& side, bool isLocal,
                           int sessionId, bool reportTwice = false);
void GetVideoParam(h323_video_param_t& param, int capType, const std::map<std::string, int>& options);
// An audio pair: true (and the record filled) when both halves were built.
bool H323BuildAudioReport(h323_channel_t& channel, const H323ChannelCall& call, const H323ChannelSide& local,
                          const H323ChannelSide& remote);
// A main-video pair in normal mode; the local rate never exceeds the peer's.
bool H323BuildVideoReport(h323_channel_t& channel, const H323ChannelCall& call, const H323ChannelSide& local,
                          const H323ChannelSide& remote);
// The content (H.239) channel of either direction: the half of each open
// channel; true when at least one is open.
bool H323BuildContentReport(h323_channel_t& channel, const H323ChannelCall& call, const H323ChannelSide& local,
                            const H323ChannelSide& remote);
