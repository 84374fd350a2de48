// A video call between two of our cores through kamailio: this program is
// alice's core, the peer program (started here, its own process) is bob's.
// Both send their synthetic camera; each side's video reaches the other's
// surface through the SIP offer and answer, the stream records, VideoD and the
// video SDK, and is checked there: drawn, of many colours, moving, and of the
// size the far end sends. During the call alice shares a window of her own
// X server (Xvfb) as content: bob receives it as the call's second stream.
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <thread>

#include "peer_process.h"
#include "test_folder.h"
#include "MediaAdapter.h"
#include "video_call_side.h"
#include "xvfb_session.h"

namespace
{
mainThreadEnvironment* const g_pEnvironment = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("video_call_main")));

// The peer's last report: its first word, the picture it saw, the content
// it saw, the state of its content stream and how often that stream was
// started and stopped.
struct peerReport
{
    std::string state;
    videoCallPicture picture;
    videoCallPicture content;
    int shareState = -1;
    int contentStarts = 0;
    int contentStops = 0;
};

// A window that shares well and is known: red on the lower left, blue on the
// lower right, and above them a white block moving over black, one step per
// paint.
class movingPattern
{
public:
    static constexpr int kWidth = 320;
    static constexpr int kHeight = 240;
    static constexpr uint32_t kLeft = 0xff0000;
    static constexpr uint32_t kRight = 0x0000ff;

    explicit movingPattern(XvfbSession& x)
        : m_display(x.display()), m_window(x.MakeWindow(0, 0, kWidth, kHeight, 0, getpid())),
          m_gc(XCreateGC(m_display, m_window, 0, nullptr))
    {
        paint();
    }
    ~movingPattern()
    {
        XFreeGC(m_display, m_gc);
        XDestroyWindow(m_display, m_window);
        XSync(m_display, False);
    }
    movingPattern(const movingPattern&) = delete;
    movingPattern& operator=(const movingPattern&) = delete;

    unsigned long id() const { return m_window; }

    // The next picture, at most one per 20 ms.
    void paint()
    {
        const auto now = std::chrono::steady_clock::now();
        if (m_step > 0 && now - m_last < std::chrono::milliseconds(20))
            return;
        m_last = now;
        fill(0x000000, 0, 0, kWidth, kHeight / 2);
        fill(0xffffff, (m_step * 8) % (kWidth - 48), kHeight / 8, 48, kHeight / 4);
        fill(kLeft, 0, kHeight / 2, kWidth / 2, kHeight / 2);
        fill(kRight, kWidth / 2, kHeight / 2, kWidth / 2, kHeight / 2);
        XSync(m_display, False);
        ++m_step;
    }

private:
    void fill(unsigned long rgb, int x, int y, int w, int h)
    {
        XSetForeground(m_display, m_gc, rgb);
        XFillRectangle(m_display, m_window, m_gc, x, y, unsigned(w), unsigned(h));
    }

    Display* m_display;
    Window m_window;
    GC m_gc;
    int m_step = 0;
    std::chrono::steady_clock::time_point m_last;
};

// Colours equal but for what coding the picture twice costs.
bool nearColour(uint32_t a, uint32_t b)
{
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > 64)
            return false;
    return true;
}

// The parameter: the call under SDES-SRTP (each direction of each stream
// under its own key) or over plain RTP.
class VideoCall : public videoCallSide, public ::testing::WithParamInterface<bool>
{
protected:
    peerReport peer() const
    {
        peerReport r;
        const std::string text = testFolder::readAll(m_reportPath);
        r.state = text.substr(0, text.find_first_of(" \n"));
        if (r.state != "picture")
            return r;
        const size_t first = text.find(" | "), second = text.find(" | ", first + 3);
        if (first == std::string::npos || second == std::string::npos)
            return r;
        videoCallPictureParse(text.substr(8, first - 8), r.picture);
        videoCallPictureParse(text.substr(first + 3, second - first - 3), r.content);
        std::sscanf(text.c_str() + second + 3, "%d %d %d", &r.shareState, &r.contentStarts, &r.contentStops);
        return r;
    }
    std::string peerLog() const
    {
        const std::string log = testFolder::readAll(m_peerLog);
        return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
    }

    std::string m_reportPath, m_peerLog;
    // Alice's X server and the window she shares: they outlive TearDown,
    // which stops her content capture.
    XvfbSession m_x;
    std::unique_ptr<movingPattern> m_window;
};

// A picture from a real video: drawn often, of many colours.
bool isVideo(const videoCallPicture& p)
{
    return p.presents >= 10 && p.colours >= 16;
}

TEST_P(VideoCall, TwoCoresSendTheirCamerasBothWaysThroughKamailioAndShareAWindow)
{
    const bool srtp = GetParam();
    for (const char* tool : {"kamailio", "ffmpeg", "Xvfb", "openbox"})
        if (std::system((std::string("command -v ") + tool + " >/dev/null 2>&1").c_str()) != 0)
            GTEST_SKIP() << tool << " is not installed";
    // Alice's screen: her content capture shares a window its window
    // manager lists.
    ASSERT_TRUE(m_x.Start(true));
    setenv("DISPLAY", m_x.name().c_str(), 1);
    m_window = std::make_unique<movingPattern>(m_x);
    movingPattern& window = *m_window;
    ASSERT_TRUE(WAIT_UNTIL(m_x.IsListed(window.id())));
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
    setenv("VIDEO_CALL_PEER_SRTP", srtp ? "1" : "0", 1);
    testSupport::peerProcess bob;
    bob.setWorkingFolder(dir.path());
    ASSERT_TRUE(bob.start({VIDEO_CALL_PEER_PROGRAM}, m_peerLog));
    ASSERT_TRUE(WAIT_UNTIL(peer().state == "registered")) << peerLog();

    // Alice's core calls bob with video.
    configure("alice", proxy.port(), srtp ? 22000 : 20000, srtp);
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
    ASSERT_TRUE(WAIT_UNTIL(isVideo(ours = picture()) && ours.width > 0)) << videoCallPictureText(ours);
    const uint64_t firstDigest = ours.digest;
    ASSERT_TRUE(WAIT_UNTIL((ours = picture()).digest != firstDigest)) << "the picture does not move";

    // Alice's camera on bob's surface, moving.
    peerReport theirs;
    ASSERT_TRUE(WAIT_UNTIL((theirs = peer()).state == "picture" && isVideo(theirs.picture) &&
                           theirs.picture.width > 0))
        << videoCallPictureText(theirs.picture) << "\n" << peerLog();
    const uint64_t peerFirstDigest = theirs.picture.digest;
    ASSERT_TRUE(WAIT_UNTIL((theirs = peer()).picture.digest != peerFirstDigest)) << "bob's picture does not move";

    // Each side decodes the size the other sends.
    ours = picture();
    EXPECT_EQ(ours.width, theirs.picture.sentWidth);
    EXPECT_EQ(ours.height, theirs.picture.sentHeight);
    EXPECT_EQ(theirs.picture.width, ours.sentWidth);
    EXPECT_EQ(theirs.picture.height, ours.sentHeight);
    EXPECT_GE(ours.width, 16);
    EXPECT_GE(ours.height, 16);
    // Two of our ends agree on our private capability (FEC, private
    // feedback): alice's video takes bob's from his answer.
    EXPECT_NE(std::string(videod::toVideoInfo(id).m_strPrivateCapset.c_str()).find("zr-capset="),
              std::string::npos)
        << "no private capability from bob's answer";
    std::printf("alice sees %dx%d at %d fps, bob sees %dx%d at %d fps\n", ours.width, ours.height, ours.frameRate,
                theirs.picture.width, theirs.picture.height, theirs.picture.frameRate);

    // Alice shares the window, as the share picker does once a window is
    // chosen: the floor is hers, her content goes out as the call's second
    // stream, and bob's content view draws it.
    const auto painting = [&] {
        window.paint();
        std::this_thread::yield();
    };
    ASSERT_TRUE(testSupport::waitUntil(
        "the content stream is set up", [&] { return seen(MSG_TALK_DATA_STREAM_ESTABLISH, id); }, painting));
    ASSERT_TRUE(tk_startDataShare(window.id()));
    ASSERT_TRUE(testSupport::waitUntil(
        "alice sends content", [&] { return contentStarts(id) == 1 && shareState(id) == int(MSS_OPENED); },
        painting))
        << peerLog();
    ASSERT_TRUE(testSupport::waitUntil(
        "bob draws the content",
        [&] {
            theirs = peer();
            return theirs.shareState == int(MSS_OPENED) && theirs.content.presents >= 10 &&
                   theirs.content.colours >= 3 && theirs.content.width > 0;
        },
        painting))
        << testFolder::readAll(m_reportPath) << "\n" << peerLog();
    EXPECT_EQ(theirs.contentStarts, 1);
    if (srtp)
    {
        // The content went out under the content stream's sending key, and
        // its feedback comes back under the receiving one: two keys.
        const media::ShareInfo share = videod::toShareInfo(id, true);
        EXPECT_NE(std::string(share.m_strSrtpParam.c_str()).find("AES_CM_128_HMAC_SHA1"), std::string::npos);
        EXPECT_NE(std::string(share.m_strSrtpParamOther.c_str()).find("AES_CM_128_HMAC_SHA1"), std::string::npos);
        EXPECT_TRUE(std::string(share.m_strSrtpParam.c_str()) != share.m_strSrtpParamOther.c_str())
            << "one key for both directions"; // the keys themselves are never printed
    }
    // Bob decodes the size alice's content goes out at (the window's picture
    // scaled to the content size the call agreed), and the window's pattern
    // where the window has it.
    videoCallPicture sent;
    ASSERT_TRUE(WAIT_UNTIL((sent = contentPicture()).sentWidth >= 16 && sent.sentHeight >= 16));
    EXPECT_EQ(theirs.content.width, sent.sentWidth);
    EXPECT_EQ(theirs.content.height, sent.sentHeight);
    ASSERT_TRUE(testSupport::waitUntil(
        "bob's content shows the pattern",
        [&] {
            theirs = peer();
            return nearColour(theirs.content.left, movingPattern::kLeft) &&
                   nearColour(theirs.content.right, movingPattern::kRight);
        },
        painting))
        << std::hex << theirs.content.left << " " << theirs.content.right;
    const uint64_t contentDigest = theirs.content.digest;
    ASSERT_TRUE(testSupport::waitUntil(
        "bob's content moves", [&] { return (theirs = peer()).content.digest != contentDigest; }, painting));
    // The camera goes on beside the content.
    const int presentsWhileSharing = picture().presents;
    ASSERT_TRUE(testSupport::waitUntil(
        "alice still sees bob", [&] { return picture().presents > presentsWhileSharing; }, painting));

    // Alice stops sharing: the content stream ends on both sides.
    tk_stopDataShare();
    ASSERT_TRUE(WAIT_UNTIL(contentStops(id) == 1 && shareState(id) == int(MSS_CLOSED)));
    ASSERT_TRUE(WAIT_UNTIL((theirs = peer()).contentStops == 1 && theirs.shareState == int(MSS_CLOSED)))
        << peerLog();
    ASSERT_TRUE(WAIT_UNTIL(contentPicture().sentWidth == 0));
    ASSERT_TRUE(WAIT_UNTIL((theirs = peer()).content.width == 0)) << videoCallPictureText(theirs.content);

    // Alice hangs up: bob's core sees the end and its program passes.
    tk_hangupCall(id, false);
    ASSERT_TRUE(WAIT_UNTIL(seen(MSG_TALK_FINISHED, id)));
    stopStatistics();
    mediaDestroySession(id);
    const int status = bob.waitExit();
    ASSERT_NE(status, -1) << "bob's program did not end\n" << peerLog();
    EXPECT_EQ(status, 0) << peerLog();
    EXPECT_EQ(peer().state, "finished");
}
INSTANTIATE_TEST_SUITE_P(Media, VideoCall, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Srtp" : "Rtp"; });
} // namespace

mainThreadEnvironment* videoCallEnvironment()
{
    return g_pEnvironment;
}
