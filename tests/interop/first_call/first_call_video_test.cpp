// A video call from a fresh install to baresip, whose camera is a moving
// test picture: the program draws the far picture in its call view (lit and
// changing between two pictures of the window), and baresip receives the
// program's video as RTP of the negotiated format (seen by tshark): without
// a camera its stand-in picture, with the synthetic camera the camera's
// frames at the camera's rate.
#include <QHostAddress>
#include <QUdpSocket>

#include "first_call_session.h"
#include "payload_watch.h"

using namespace firstCall;

TEST(FirstCallVideoCheck, FarPictureMeasure)
{
    // The measure itself: a black picture is not lit, one that moves changes.
    QImage black(200, 100, QImage::Format_RGB32), grey(200, 100, QImage::Format_RGB32);
    black.fill(Qt::black);
    grey.fill(QColor(128, 128, 128));
    EXPECT_EQ(farPicture(black, black).lit, 0.0);
    EXPECT_EQ(farPicture(black, grey).lit, 1.0);
    EXPECT_EQ(farPicture(black, grey).changed, 1.0);
    EXPECT_EQ(farPicture(grey, grey).changed, 0.0);
    EXPECT_EQ(portAndFormat("v=0\r\nm=audio 4000 RTP/AVP 9 0\nm=video 4002 RTP/AVP 97 96\na=rtpmap:97 H264/90000\n", "video"),
              std::make_pair(4002, 97));
}

class FirstCallVideo : public Session
{
protected:
    // A video call placed to baresip, which answers: its video port and format.
    void callBaresipWithVideo(int& port, int& format)
    {
        ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount());
        ASSERT_NO_FATAL_FAILURE(callBaresip());
        std::tie(port, format) = portAndFormat(lastSdp("INVITE", true), "video");
        ASSERT_GT(port, 0);
    }
};

TEST_F(FirstCallVideo, BaresipsPictureIsDrawnAndTheProgramsVideoReachesBaresip)
{
    RtpWatch rtp;
    ASSERT_TRUE(rtp.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
    shortPoolIdle();
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    Held held;
    ASSERT_NO_FATAL_FAILURE(held = settledHold());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    const auto [offer, answer] = keptOfferAndAnswer();

    // Video is negotiated: H.264 in the answer, on a port.
    int bsVideoPort = 0, videoFormat = 0;
    std::tie(bsVideoPort, videoFormat) = portAndFormat(answer, "video");
    ASSERT_GT(bsVideoPort, 0) << "baresip took no video:\n" << answer.toStdString() << "\nto the offer:\n" << offer.toStdString();
    EXPECT_TRUE(mediaSection(answer, "video").contains(QStringLiteral("a=rtpmap:%1 H264/90000").arg(videoFormat)))
        << answer.toStdString();

    // baresip receives the program's video in that format.
    EXPECT_TRUE(QT_PUMP_UNTIL(rtp.count(bsVideoPort, videoFormat) >= 30 || !running()))
        << rtp.count(bsVideoPort, videoFormat) << " RTP packets of format " << videoFormat << " to baresip's port "
        << bsVideoPort;
    // Without a camera the program sends its stand-in picture, repeated
    // twice a second (and once more for each key frame asked for).
    double fps = 0;
    EXPECT_TRUE(QT_PUMP_UNTIL((fps = rtp.frameRate(bsVideoPort, videoFormat, 5)) > 0 || !running()));
    std::printf("frames a second to baresip without a camera: %.2f\n", fps);
    EXPECT_GE(fps, 1.5) << "the stand-in picture is repeated";

    ASSERT_NO_FATAL_FAILURE(farPictureDrawn());
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent")));
    // The ended call leaves no thread or descriptor behind.
    expectGivenBack(held);
}

// With a camera (the synthetic one, 30 frames a second asked for) baresip
// receives the camera's rate on a clean link, not the stand-in picture's:
// over 5 s once its first receiver report (at 5 s) has shown the link, until
// which the video starts modest towards it (128 kbit/s, 10 frames a second).
TEST_F(FirstCallVideo, TheCamerasFrameRateReachesBaresip)
{
    RtpWatch rtp;
    ASSERT_TRUE(rtp.start()) << "tshark on the private loopback";
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    int bsVideoPort = 0, videoFormat = 0;
    ASSERT_NO_FATAL_FAILURE(callBaresipWithVideo(bsVideoPort, videoFormat));
    EXPECT_TRUE(QT_PUMP_UNTIL(rtp.frameRate(bsVideoPort, videoFormat, 12) > 0 || !running()));
    const double fps = rtp.frameRate(bsVideoPort, videoFormat, 5);
    std::printf("frames a second to baresip from the camera, seconds 7 to 12: %.2f\n", fps);
    // 29.6 measured, also on two cores each with a busy loop beside it; the
    // stand-in picture gives 2 to 3.
    EXPECT_GE(fps, 15) << "baresip gets the camera's frames";
    shot("camera-call");
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
}

namespace
{
// Whether an H.264 RTP payload (RFC 6184) carries a key frame's start: an
// SPS or an IDR slice, alone, aggregated (STAP-A) or as a first fragment.
bool startsKeyFrame(const QByteArray& payload)
{
    if (payload.isEmpty())
        return false;
    auto key = [](int type) { return type == 5 || type == 7; };
    const int type = payload[0] & 0x1f;
    if (type == 24)
    {
        for (qsizetype at = 1; at + 2 < payload.size();)
        {
            const int size = (uchar(payload[at]) << 8) | uchar(payload[at + 1]);
            if (key(payload[at + 2] & 0x1f))
                return true;
            at += 2 + size;
        }
        return false;
    }
    if (type == 28)
        return payload.size() > 1 && (payload[1] & 0x80) != 0 && key(payload[1] & 0x1f);
    return key(type);
}
} // namespace

// The far end holds: the program answers recvonly on the video too and sends
// it no picture while held (its receiver reports go on); when the far end
// resumes, the picture comes back, opening with a key frame.
TEST_F(FirstCallVideo, HeldByTheFarEndTheProgramSendsNoVideoUntilResumedThenAKeyFrame)
{
    RtpWatch rtp;
    ASSERT_TRUE(rtp.start()) << "tshark on the private loopback";
    PayloadWatch wire;
    ASSERT_TRUE(wire.start()) << "tshark on the private loopback";
    int bsVideoPort = 0, videoFormat = 0;
    ASSERT_NO_FATAL_FAILURE(callBaresipWithVideo(bsVideoPort, videoFormat));
    ASSERT_TRUE(QT_PUMP_UNTIL(rtp.count(bsVideoPort, videoFormat) >= 10 || !running()))
        << "no video to baresip before the hold";

    // baresip holds; once the program has answered and restarted its
    // streams, nothing more goes to baresip's video port for 4 s.
    const auto reinvited = [&](const char* command) {
        const size_t before = sipMessages().size();
        const int restarts = int(programLog().count("StartMediaStream end"));
        m_bsCtrl.send(command, "");
        EXPECT_TRUE(QT_PUMP_UNTIL(!lastSdp("INVITE", true, before).isEmpty() || !running()))
            << "no answer to baresip's " << command;
        EXPECT_TRUE(QT_PUMP_UNTIL(int(programLog().count("StartMediaStream end")) > restarts || !running()))
            << "the streams were not restarted for the " << command;
        return lastSdp("INVITE", true, before);
    };
    // Once the capture has shown a datagram sent now, it has shown all that
    // the program sent before it.
    const auto captureCaughtUp = [&] {
        constexpr int kMarkerPort = 30500;
        const int seen = rtp.count(kMarkerPort, 127);
        QUdpSocket marker;
        const QByteArray packet("\x80\x7f\0\x01\0\0\0\0\0\0\0\x01marker", 18);
        EXPECT_EQ(marker.writeDatagram(packet, QHostAddress(host()), kMarkerPort), packet.size());
        EXPECT_TRUE(QT_PUMP_UNTIL(rtp.count(kMarkerPort, 127) > seen)) << "the capture did not catch up";
    };
    const QString heldAnswer = reinvited("hold");
    EXPECT_EQ(direction(heldAnswer, "video"), "recvonly") << heldAnswer.toStdString();
    captureCaughtUp();
    const int sentAtHold = rtp.count(bsVideoPort, videoFormat);
    QElapsedTimer held;
    held.start();
    ASSERT_TRUE(testSupport::waitUntil(
        "the call held for 4 s", [&] { return held.elapsed() >= 4000 || m_bsCtrl.count("CALL_CLOSED") > 0; },
        qtPumpStep, std::chrono::seconds(14)));
    ASSERT_EQ(m_bsCtrl.count("CALL_CLOSED"), 0) << "the held call ended";
    const int sentHeld = rtp.count(bsVideoPort, videoFormat) - sentAtHold;
    std::printf("video packets to baresip in 4 s on hold: %d\n", sentHeld);
    EXPECT_EQ(sentHeld, 0) << "the program sent video to the far end that holds the call";

    // baresip resumes: the picture comes back with a key frame first.
    const size_t payloadsAtResume = wire.to(bsVideoPort).each.size();
    const QString resumedAnswer = reinvited("resume");
    EXPECT_EQ(direction(resumedAnswer, "video"), "sendrecv") << resumedAnswer.toStdString();
    ASSERT_TRUE(QT_PUMP_UNTIL(wire.to(bsVideoPort).each.size() >= payloadsAtResume + 5 || !running()))
        << "no video to baresip after the resume";
    const std::vector<QByteArray>& after = wire.to(bsVideoPort).each;
    const auto firstKey =
        std::find_if(after.begin() + qsizetype(payloadsAtResume), after.end(), startsKeyFrame);
    const qsizetype firstKeyAt = firstKey - (after.begin() + qsizetype(payloadsAtResume));
    std::printf("first key frame packet after the resume: packet %lld of the resumed stream\n",
                static_cast<long long>(firstKeyAt));
    EXPECT_EQ(firstKeyAt, 0) << "the resumed picture did not open with a key frame";
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
}

// The camera between calls follows what a person can see: with the main
// window minimised it is stopped, and a video call answered meanwhile (the
// window left minimised) still sends the camera's frames. At the call's end
// the program brings its window to the front, with the preview; minimised
// once more the camera stops again (the threads it runs on are gone, as
// before the call) until the window is brought back, when it starts.
class FirstCallMinimisedVideo : public Session
{
protected:
    // The main window as the window manager holds it: minimised (iconic) or not.
    bool iconic() const { return m_desktop.run("xprop", {"-id", m_window, "WM_STATE"}).contains("Iconic"); }
    void minimise()
    {
        m_desktop.run("xdotool", {"windowminimize", "--sync", m_window});
        ASSERT_TRUE(QT_PUMP_UNTIL(iconic() || !running())) << "the window was not minimised";
    }
    void restore()
    {
        m_desktop.run("xdotool", {"windowactivate", "--sync", m_window});
        ASSERT_TRUE(QT_PUMP_UNTIL(!iconic() || !running())) << "the window did not come back";
    }
    // How often the program has said so.
    int said(const char* line) { return int(programLog().count(line)); }
    static constexpr const char* kStops = "the preview is not seen, the camera stops";
    static constexpr const char* kStarts = "the preview shows, the camera starts";
};

TEST_F(FirstCallMinimisedVideo, AVideoCallAnsweredMinimisedSendsTheCameraWhichStopsAgainOnceMinimisedAfterIt)
{
    RtpWatch rtp;
    ASSERT_TRUE(rtp.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "manual"));
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    shortPoolIdle();
    // The program answers by itself: the call comes while nobody looks.
    ASSERT_TRUE(writeFile(m_desktop.environment().value("XDG_DATA_HOME") + "/confclient/config/user.ini",
                          "[CallControl]\nbAutoAnswer = 1\n"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    shot("idle-preview");

    // Minimised, the camera stops; what the program holds then is the
    // measure of a stopped camera.
    ASSERT_NO_FATAL_FAILURE(minimise());
    ASSERT_TRUE(QT_PUMP_UNTIL(said(kStops) == 1 || !running())) << programLog().right(3000).toStdString();
    Held stopped;
    ASSERT_NO_FATAL_FAILURE(stopped = settledHold());

    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 || m_bsCtrl.count("CALL_CLOSED") > 0 ||
                              !running()));
    ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1)
        << "closed: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    const QString offer = lastSdp("INVITE", false), answer = lastSdp("INVITE", true);
    keep("offer.sdp", offer.toUtf8());
    keep("answer.sdp", answer.toUtf8());
    int bsVideoPort = 0, videoFormat = 0;
    std::tie(bsVideoPort, videoFormat) = portAndFormat(offer, "video");
    ASSERT_GT(bsVideoPort, 0) << offer.toStdString();
    ASSERT_GT(portAndFormat(answer, "video").first, 0) << "the program took no video:\n"
                                                       << answer.toStdString();

    // baresip gets the camera's frames, not the stand-in picture of a
    // program without a camera (2 to 3 a second), from the window still
    // minimised.
    EXPECT_TRUE(QT_PUMP_UNTIL(rtp.frameRate(bsVideoPort, videoFormat, 12) > 0 || !running()))
        << rtp.count(bsVideoPort, videoFormat) << " RTP packets of format " << videoFormat
        << " to baresip's port " << bsVideoPort;
    const double fps = rtp.frameRate(bsVideoPort, videoFormat, 5);
    std::printf("frames a second to baresip from the camera of the minimised program: %.2f\n", fps);
    EXPECT_GE(fps, 15) << "baresip gets the camera's frames";
    EXPECT_TRUE(iconic()) << "the answered call brought the window back";
    EXPECT_EQ(said(kStarts), 0) << "the camera was started for the preview, not by the call";

    // The call ends: the window comes to the front and its preview starts.
    m_bsCtrl.send("hangup", "");
    ASSERT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()));
    EXPECT_TRUE(QT_PUMP_UNTIL(!iconic() || !running()));
    EXPECT_TRUE(QT_PUMP_UNTIL(said(kStarts) == 1 || !running())) << programLog().right(3000).toStdString();
    shot("after-the-call");

    // Minimised once more, the camera stops again: the program holds
    // nothing more than it did with the camera stopped before the call.
    ASSERT_NO_FATAL_FAILURE(minimise());
    EXPECT_TRUE(QT_PUMP_UNTIL(said(kStops) == 2 || !running())) << programLog().right(3000).toStdString();
    expectGivenBack(stopped);

    // Brought back, the preview starts: the camera's threads run again
    // (besides the pool's, which the drawing of any page may take).
    ASSERT_NO_FATAL_FAILURE(restore());
    EXPECT_TRUE(QT_PUMP_UNTIL(said(kStarts) == 2 || !running())) << programLog().right(3000).toStdString();
    QStringList more;
    const auto cameraThreads = [&] {
        more = extra(heldBy(m_app.p.processId()).threads, stopped.threads);
        more.removeAll(QStringLiteral("Thread (pooled)"));
        return !more.isEmpty();
    };
    EXPECT_TRUE(QT_PUMP_UNTIL(cameraThreads() || !running())) << "no thread of the camera's";
    std::printf("threads of the running camera: %s\n", qPrintable(more.join(", ")));
    shot("preview-again");
    EXPECT_TRUE(running());
}
