// A video call between two of our cores through kamailio: this program is
// alice's core, the peer program (started here, its own process) is bob's.
// Both send their synthetic camera; each side's video reaches the other's
// surface through the SIP offer and answer, the stream records, VideoD and the
// video SDK, and is checked there: drawn, of many colours, moving, and of the
// size the far end sends.
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>

#include "test_folder.h"
#include "video_call_side.h"

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("video_call_main")));

// The peer's last report: its first word, and the picture it saw.
struct peerReport
{
    std::string state;
    videoCallPicture picture;
};

class VideoCall : public videoCallSide
{
protected:
    peerReport peer() const
    {
        peerReport r;
        const std::string text = testFolder::readAll(m_reportPath);
        r.state = text.substr(0, text.find_first_of(" \n"));
        if (r.state == "picture")
            videoCallPictureParse(text.substr(8), r.picture);
        return r;
    }
    std::string peerLog() const
    {
        const std::string log = testFolder::readAll(m_peerLog);
        return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
    }

    std::string m_reportPath, m_peerLog;
};

// A picture from a real video: drawn often, of many colours.
bool isVideo(const videoCallPicture& p)
{
    return p.presents >= 10 && p.colours >= 16;
}

TEST_F(VideoCall, TwoCoresSendTheirCamerasBothWaysThroughKamailio)
{
    for (const char* tool : {"kamailio", "ffmpeg"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    kamailioPeer proxy;
    proxy.set_proxy(true);
    std::string why;
    ASSERT_TRUE(proxy.start(why)) << why;

    // Bob's core, registered first.
    m_reportPath = dir / "peer.txt";
    m_peerLog = dir / "peer.log";
    setenv("VIDEO_CALL_PEER_REGISTRAR", std::to_string(proxy.port()).c_str(), 1);
    setenv("VIDEO_CALL_PEER_REPORT", m_reportPath.c_str(), 1);
    const pid_t bob = sippPeer::spawnQuiet({VIDEO_CALL_PEER_PROGRAM}, dir.path(), m_peerLog);
    ASSERT_GT(bob, 0);
    struct reaper
    {
        pid_t pid;
        ~reaper()
        {
            if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0)
            {
                kill(pid, SIGKILL);
                waitpid(pid, nullptr, 0);
            }
        }
    } reapBob{bob};
    ASSERT_TRUE(WAIT_UNTIL(peer().state == "registered")) << peerLog();

    // Alice's core calls bob with video.
    configure("alice", proxy.port(), 20000);
    startCore();
    if (HasFatalFailure())
        return;
    const int id = tk_makeCall("SIP:bob", true, 0, 0);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_ESTABLISHED, id))) << peerLog();
    showCallVideo(id);
    if (HasFatalFailure())
        return;

    // Bob's camera on alice's surface, moving.
    videoCallPicture ours;
    ASSERT_TRUE(WAIT_UNTIL(isVideo(ours = picture(id)) && ours.width > 0)) << videoCallPictureText(ours);
    const uint64_t firstDigest = ours.digest;
    ASSERT_TRUE(WAIT_UNTIL((ours = picture(id)).digest != firstDigest)) << "the picture does not move";

    // Alice's camera on bob's surface, moving.
    peerReport theirs;
    ASSERT_TRUE(WAIT_UNTIL((theirs = peer()).state == "picture" && isVideo(theirs.picture) &&
                           theirs.picture.width > 0))
        << videoCallPictureText(theirs.picture) << "\n" << peerLog();
    const uint64_t peerFirstDigest = theirs.picture.digest;
    ASSERT_TRUE(WAIT_UNTIL((theirs = peer()).picture.digest != peerFirstDigest)) << "bob's picture does not move";

    // Each side decodes the size the other sends.
    ours = picture(id);
    EXPECT_EQ(ours.width, theirs.picture.sentWidth);
    EXPECT_EQ(ours.height, theirs.picture.sentHeight);
    EXPECT_EQ(theirs.picture.width, ours.sentWidth);
    EXPECT_EQ(theirs.picture.height, ours.sentHeight);
    EXPECT_GE(ours.width, 16);
    EXPECT_GE(ours.height, 16);
    std::printf("alice sees %dx%d at %d fps, bob sees %dx%d at %d fps\n", ours.width, ours.height, ours.frameRate,
                theirs.picture.width, theirs.picture.height, theirs.picture.frameRate);

    // Alice hangs up: bob's core sees the end and its program passes.
    tk_hangupCall(id, false);
    ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_FINISHED, id)));
    mediaDestroySession(id);
    int status = -1;
    ASSERT_TRUE(WAIT_UNTIL(waitpid(bob, &status, WNOHANG) == bob)) << peerLog();
    reapBob.pid = -1;
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << peerLog();
    EXPECT_EQ(peer().state, "finished");
}
} // namespace

mainThreadEnvironment* videoCallEnvironment()
{
    return g_pEnvironment;
}
