// The far end of the video call tests: a second core in its own process. It
// registers as bob at the proxy whose port VIDEO_CALL_PEER_REGISTRAR names
// (at VIDEO_CALL_PEER_HOST, loopback's kamailio address by default). Without
// VIDEO_CALL_PEER_DIAL it answers the first call; with it, it calls that
// address with video. It lays out the call's video and writes what its
// surface shows to the file VIDEO_CALL_PEER_REPORT names (one line, replaced
// whole as it changes) until the call ends; it hangs up itself once a file of
// that name with ".hangup" added appears. Its exit status is its verdict.
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include <unistd.h>

#include "video_call_side.h"

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("video_peer_main")));

void report(const std::string& path, const std::string& line)
{
    const std::string part = path + ".part";
    std::ofstream(part) << line << "\n";
    std::rename(part.c_str(), path.c_str());
}

class VideoCallPeer : public videoCallSide
{
};

TEST_F(VideoCallPeer, AnswersOrCallsAndShowsTheFarVideo)
{
    const char* registrar = std::getenv("VIDEO_CALL_PEER_REGISTRAR");
    const char* reportPath = std::getenv("VIDEO_CALL_PEER_REPORT");
    const char* host = std::getenv("VIDEO_CALL_PEER_HOST");
    const char* dial = std::getenv("VIDEO_CALL_PEER_DIAL");
    ASSERT_TRUE(registrar != nullptr && reportPath != nullptr) << "started by the video call tests only";
    configure("bob", std::atoi(registrar), 21000, host != nullptr ? host : kamailioPeer::kHost);
    startCore();
    if (HasFatalFailure())
        return;
    report(reportPath, "registered");

    int id = -1;
    if (dial != nullptr)
    {
        id = tk_makeCall(dial, true, 0, 0);
        ASSERT_GT(id, 0);
    }
    else
    {
        ASSERT_TRUE(testSupport::waitUntil(
            "a call arrives", [&] { return (id = incomingCall()) > 0; }, [] { g_pEnvironment->pumpOnce(); },
            std::chrono::seconds(90)));
        ASSERT_TRUE(tk_AnswerCall(id));
    }
    ASSERT_TRUE(testSupport::waitUntil(
        "the call is established", [&] { return seen(MSG_TALK_ESTABLISHED, id); },
        [] { g_pEnvironment->pumpOnce(); }, std::chrono::seconds(90)));
    showCallVideo(id);
    if (HasFatalFailure())
        return;
    // What the surface shows, until the call ends.
    const std::string hangup = std::string(reportPath) + ".hangup";
    bool hungUp = false;
    ASSERT_TRUE(testSupport::waitUntil(
        "the call ends", [&] { return seen(MSG_TALK_FINISHED, id); },
        [&]
        {
            g_pEnvironment->pumpOnce();
            report(reportPath, "picture " + videoCallPictureText(picture(id)));
            if (!hungUp && access(hangup.c_str(), F_OK) == 0)
            {
                hungUp = true;
                tk_hangupCall(id, false);
            }
        },
        std::chrono::seconds(120)));
    mediaDestroySession(id);
    report(reportPath, "finished");
}
} // namespace

mainThreadEnvironment* videoCallEnvironment()
{
    return g_pEnvironment;
}
