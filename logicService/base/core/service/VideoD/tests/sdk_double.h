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

struct Script
{
    std::vector<Camera> cameras;
    std::set<std::string> failingStarts;  // unique ids or paths whose Start fails
    std::set<std::string> refusedCreates; // unique ids or paths the SDK will not make
};

Script& script();
std::vector<std::string>& log();
void reset();
// The sources alive now.
int liveSources();
// The engine double.
IVideoCommunicationApi* engine();
// Joined log entries since `from`.
std::string logSince(size_t from);
} // namespace sdk_double
