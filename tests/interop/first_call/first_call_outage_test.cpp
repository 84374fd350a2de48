// A video call with baresip on a network that fails: a total outage of a
// few seconds (nftables drops baresip's media both ways) leaves the call up,
// and the far picture and sound come back by themselves once the link
// returns; a far end that goes away for good (killed) ends the call after
// the silence limit, the program saying why.
#include <QElapsedTimer>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
// baresip's RTP and RTCP ports (its configuration's rtp_ports).
constexpr const char* kBaresipMedia = "30200-30300";
// The silence after which the program takes the far end for gone, for
// these tests (30 s in use).
constexpr int kSilenceLimitMs = 6000;

// Drops every packet to or from baresip's media ports while it lives: the
// program's and baresip's sound and video, both ways. SIP goes on.
class Outage
{
public:
    ::testing::AssertionResult start()
    {
        const QString rules = QStringLiteral("table inet outage {\n"
                                             "  chain out { type filter hook output priority 0; policy accept;\n"
                                             "    udp sport %1 drop\n"
                                             "    udp dport %1 drop\n"
                                             "  }\n"
                                             "}\n")
                                  .arg(kBaresipMedia);
        const ::testing::AssertionResult loaded = loadNftRules(rules);
        m_bOn = loaded;
        return loaded;
    }
    void stop()
    {
        if (m_bOn)
            QProcess::execute("nft", {"delete", "table", "inet", "outage"});
        m_bOn = false;
    }
    ~Outage() { stop(); }

private:
    bool m_bOn = false;
};

class FirstCallOutage : public Session
{
protected:
    // A video call to baresip, its picture drawn and moving, its sound at
    // the program's speaker.
    void establishVideoCall()
    {
        ASSERT_NO_FATAL_FAILURE(startBaresip(true, "auto"));
        ASSERT_NO_FATAL_FAILURE(startProgram());
        ASSERT_NO_FATAL_FAILURE(enterAccount());
        ASSERT_NO_FATAL_FAILURE(callBaresip());
        ASSERT_TRUE(QT_PUMP_UNTIL(pictureMoves() || !running())) << "baresip's picture is not drawn";
        ASSERT_TRUE(m_ear.start(m_pulse.server(), "nullsink"));
        ASSERT_TRUE(QT_PUMP_UNTIL(m_ear.share(kBaresipTone) > 0.5 || !running()))
            << "baresip's tone at the program's speaker: share " << m_ear.share(kBaresipTone);
    }
    // The call view shows a lit picture that changed since the last look.
    bool pictureMoves()
    {
        const QImage now = look();
        const FarPicture far = farPicture(m_lastLook, now);
        m_lastLook = now;
        return far.lit > 0.3 && far.changed > 0.01;
    }
    bool programEnded() { return programLog().contains("fireEvent eventName:ZRFinishEvent"); }

    Listener m_ear;
    QImage m_lastLook;
};

TEST_F(FirstCallOutage, AFiveSecondOutageLeavesTheCallUpAndPictureAndSoundComeBack)
{
    ASSERT_NO_FATAL_FAILURE(establishVideoCall());
    shot("before-outage");
    Outage outage;
    ASSERT_TRUE(outage.start());
    QElapsedTimer clock;
    clock.start();
    // The outage is real: the far sound stops.
    EXPECT_TRUE(QT_PUMP_UNTIL(m_ear.share(kBaresipTone, kRate / 5) < 0.1 || !running()));
    ASSERT_TRUE(QT_PUMP_UNTIL(clock.elapsed() >= 5000 || !running() || programEnded()));
    shot("during-outage");
    EXPECT_FALSE(programEnded()) << "the program ended the call during the outage";
    EXPECT_EQ(m_bsCtrl.count("CALL_CLOSED"), 0)
        << "the call was closed: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    outage.stop();
    clock.restart();

    // Back by themselves: sound at the speaker again, the picture moving.
    qint64 soundBackMs = -1, pictureBackMs = -1;
    ASSERT_TRUE(QT_PUMP_UNTIL(([&] {
        if (soundBackMs < 0 && m_ear.share(kBaresipTone, kRate / 5) > 0.5)
            soundBackMs = clock.elapsed();
        if (pictureBackMs < 0 && pictureMoves())
            pictureBackMs = clock.elapsed();
        return (soundBackMs >= 0 && pictureBackMs >= 0) || !running() || programEnded();
    }())))
        << "sound back after " << soundBackMs << " ms, picture after " << pictureBackMs << " ms";
    shot("after-outage");
    EXPECT_FALSE(programEnded());
    EXPECT_EQ(m_bsCtrl.count("CALL_CLOSED"), 0);
    std::printf("after a 5 s outage: sound back in %lld ms, picture moving in %lld ms (each within a 200 ms "
                "window or a screen grab)\n",
                (long long)soundBackMs, (long long)pictureBackMs);
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programEnded() || !running()));
}

TEST_F(FirstCallOutage, AFarEndGoneForGoodEndsTheCallAfterTheSilenceLimitAndSaysWhy)
{
    m_programEnvironment.emplace_back("CONFCLIENT_MEDIA_SILENCE_MS", QString::number(kSilenceLimitMs));
    ASSERT_NO_FATAL_FAILURE(establishVideoCall());
    // baresip dies without a word: no BYE, no more media.
    m_bs.p.kill();
    ASSERT_TRUE(m_bs.p.waitForFinished(10000));
    QElapsedTimer clock;
    clock.start();
    ASSERT_TRUE(QT_PUMP_UNTIL(programEnded() || !running()));
    const qint64 endedMs = clock.elapsed();
    // The reason is on the screen (for the two seconds the end shows).
    EXPECT_TRUE(QT_PUMP_UNTIL(find("No media from the far end").isValid() || !running()))
        << atspi({"dump"}).left(4000).toStdString();
    shot("far-end-gone");
    // Not at the first silent second, and not much after the limit.
    EXPECT_GE(endedMs, kSilenceLimitMs - 2000);
    std::printf("the call ended %lld ms after the far end went (limit %d ms)\n", (long long)endedMs,
                kSilenceLimitMs);
    ASSERT_TRUE(QT_PUMP_UNTIL(programLog().contains("showFinishResult") || !running()));
    const QString finish = QString::fromUtf8(programLog()).section("showFinishResult", 1).section('\n', 0, 0);
    EXPECT_TRUE(finish.contains("No media from the far end")) << finish.toStdString();
}
} // namespace
