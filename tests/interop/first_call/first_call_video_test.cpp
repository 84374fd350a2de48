// A video call from a fresh install to baresip, whose camera is a moving
// test picture: the program draws the far picture in its call view (lit and
// changing between two pictures of the window), and baresip receives the
// program's video as RTP of the negotiated format (seen by tshark): without
// a camera its stand-in picture, with the synthetic camera the camera's
// frames at the camera's rate.
#include "first_call_session.h"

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
    ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
    m_programEnvironment.emplace_back("CONFCLIENT_SYNTHETIC_CAMERA", "1");
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    int bsVideoPort = 0, videoFormat = 0;
    std::tie(bsVideoPort, videoFormat) = portAndFormat(lastSdp("INVITE", true), "video");
    ASSERT_GT(bsVideoPort, 0);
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
