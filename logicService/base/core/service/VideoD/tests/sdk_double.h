#pragma once
// A recording double of the video SDK for VideoD's tests: scripted cameras
// and capabilities, sources whose start can be made to fail, an engine that
// records binds, and a log of every call in order.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "mediasdk/MediaSdk.h"

namespace sdk_double
{
struct Camera
{
    std::string name, uid;
    std::vector<VideoCaptureParams> caps;
};

// What a session was given and asked.
struct SessionRecord
{
    int callId = 0;
    int content = 0;
    MediaVideoCodecArray codecs;
    MediaEncryptParams encrypt;
    std::string sendKey, recvKey; // copies of the key bytes the SDK took
    MediaVideoRtcpParams rtcp;
    std::string remoteIp;
    int remotePort = 0;
    int started = 0;
    bool destroyed = false;
    std::vector<std::string> renders; // "add <window>", "update", "stop"
    VideoStatistics send, recv;
    std::vector<MediaVoiceReport> voiceReports; // the sound's receiver reports it was given
};

struct Script
{
    bool startupFails = false;
    bool refuseSessions = false;
    bool failInit = false;
    bool failStart = false;
    std::vector<Camera> cameras;
    std::set<std::string> failingStarts;  // unique ids or paths whose Start fails
    std::set<std::string> refusedCreates; // unique ids or paths the SDK will not make
};

Script& script();
std::vector<std::string>& log();
void reset();
std::vector<SessionRecord>& sessions();
// The sources alive now.
int liveSources();
// The engine double.
IVideoCommunicationApi* engine();
// Joined log entries since `from`.
std::string logSince(size_t from);
} // namespace sdk_double
