// The far end of the two-core video call test: a second core in its own
// process. It registers as bob at the proxy whose port VIDEO_CALL_PEER_REGISTRAR
// names, answers the first call, lays out its video and the content it
// receives, and writes what its surfaces show to the file
// VIDEO_CALL_PEER_REPORT names (one line, replaced whole as it changes) until
// the caller hangs up. Its exit status is its verdict.
#include <cstdio>
#include <cstdlib>
#include <fstream>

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

TEST_F(VideoCallPeer, AnswersAndShowsTheCallersVideo)
{
    const char* registrar = std::getenv("VIDEO_CALL_PEER_REGISTRAR");
    const char* reportPath = std::getenv("VIDEO_CALL_PEER_REPORT");
    ASSERT_TRUE(registrar != nullptr && reportPath != nullptr) << "started by the video call test only";
    // The encrypted call runs beside the plain one: RTP ports of its own.
    const char* srtpText = std::getenv("VIDEO_CALL_PEER_SRTP");
    const bool srtp = srtpText != nullptr && std::string(srtpText) == "1";
    configure("bob", std::atoi(registrar), srtp ? 23000 : 21000, srtp);
    startCore();
    if (HasFatalFailure())
        return;
    report(reportPath, "registered");

    int id = -1;
    ASSERT_TRUE(testSupport::waitUntil(
        "a call arrives", [&] { return (id = incomingCall()) > 0; }, [] { g_pEnvironment->pumpOnce(); },
        std::chrono::seconds(90)));
    ASSERT_TRUE(tk_AnswerCall(id));
    ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_ESTABLISHED, id)));
    showCallVideo(id);
    if (HasFatalFailure())
        return;
    // What the surfaces show, until the caller hangs up. Content that starts
    // is laid out into the content view, as the call view does when content
    // arrives.
    int laidOut = 0;
    ASSERT_TRUE(testSupport::waitUntil(
        "the caller hangs up", [&] { return seen(MSG_TALK_FINISHED, id); },
        [&] {
            g_pEnvironment->pumpOnce();
            if (contentStarts(id) > laidOut && shareState(id) == int(MSS_OPENED))
            {
                showCallContent();
                laidOut = contentStarts(id);
            }
            report(reportPath, "picture " + videoCallPictureText(picture()) + " | " +
                                   videoCallPictureText(contentPicture()) + " | " +
                                   std::to_string(shareState(id)) + " " + std::to_string(contentStarts(id)) + " " +
                                   std::to_string(contentStops(id)));
        },
        std::chrono::seconds(120)));
    stopStatistics();
    mediaDestroySession(id);
    report(reportPath, "finished");
}
} // namespace

mainThreadEnvironment* videoCallEnvironment()
{
    return g_pEnvironment;
}
