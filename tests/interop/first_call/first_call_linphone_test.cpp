// linphone's console client as a second independent peer of a fresh
// install: a call each way with sound and video, kept for half a minute.
// linphone offers and answers the static audio formats without rtpmap
// lines and sends its static picture as video.
#include <QElapsedTimer>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
class FirstCallWithLinphone : public Session
{
protected:
    // linphonec as 1003 at the registrar, answering by itself, with video
    // (decoded, but drawn into no window of its own on the shared screen);
    // its microphone the monitor of "lpmic" (a tone plays into it), its
    // speaker "lpspk". Commands go to its standard input.
    void startLinphone()
    {
        const QString dir = path("lp");
        QDir().mkpath(dir + "/home/.local/share/linphone");
        ASSERT_TRUE(writeFile(dir + "/linphonerc",
                              QStringLiteral("[sip]\nsip_port=%1\nsip_tcp_port=0\nsip_tls_port=0\ndefault_proxy=0\n"
                                             "[rtp]\naudio_rtp_port=7078\nvideo_rtp_port=9078\n"
                                             "[video]\nenabled=1\ncapture=1\ndisplay=1\ndisplaytype=MSExtDisplay\nautomatically_initiate=1\n"
                                             "automatically_accept=1\nsize=qvga\n"
                                             // ALSA's default device is PulseAudio's plug-in, which
                                             // takes PULSE_SINK and PULSE_SOURCE.
                                             "[sound]\nplayback_dev_id=ALSA Unknown: default\n"
                                             "ringer_dev_id=ALSA Unknown: default\ncapture_dev_id=ALSA Unknown: default\n"
                                             "[proxy_0]\nreg_proxy=<sip:%2>\nreg_identity=sip:%3@%4\nreg_expires=300\n"
                                             "reg_sendregister=1\npublish=0\n"
                                             "[auth_info_0]\nusername=%3\npasswd=pw1003\nrealm=loopback.test\ndomain=%4\n")
                                  .arg(kLinphonePort)
                                  .arg(registrar(), kLinphoneUser, host())
                                  .toUtf8()));
        ASSERT_TRUE(playInto("lpmic", kLinphoneTone, m_lpMouth));
        QProcessEnvironment env = pulseEnvironment();
        env.insert("HOME", dir + "/home");
        env.insert("PULSE_SOURCE", "lpmic.monitor");
        env.insert("PULSE_SINK", "lpspk");
        env.insert("DISPLAY", m_desktop.display());
        m_lp.p.setProcessEnvironment(env);
        m_lp.p.setProcessChannelMode(QProcess::MergedChannels);
        m_lp.p.start("linphonec", {"-c", dir + "/linphonerc", "-V", "-a", "-d", "6", "-l", dir + "/linphone.log"});
        ASSERT_TRUE(m_lp.p.waitForStarted(10000));
        keepPeerLog("linphone.log", [dir] {
            QFile f(dir + "/linphone.log");
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        });
        keepPeerLog("linphonec.out", [this] { return linphoneOutput(); });
        // Registered, as linphonec says when asked (once a second).
        QElapsedTimer asked;
        auto registered = [&] {
            if (!asked.isValid() || asked.elapsed() > 1000)
            {
                command("status register");
                asked.start();
            }
            return linphoneOutput().contains("registered, identity=");
        };
        ASSERT_TRUE(QT_PUMP_UNTIL(registered() || m_lp.p.state() != QProcess::Running))
            << linphoneOutput().right(2000).toStdString();
    }
    void command(const QByteArray& line) { m_lp.p.write(line + "\n"); }
    QByteArray linphoneOutput()
    {
        m_lpOut += m_lp.p.readAll();
        return m_lpOut;
    }
    // linphonec's own lines: "Call 1 with <sip:...> ended (...)." or "... error."
    bool linphoneEnded()
    {
        return QString::fromUtf8(linphoneOutput()).contains(QRegularExpression("Call \\d+ with .* (ended|error)"));
    }

    // The established call: sound and video both ways, and still up 30 s on.
    void talkFor30Seconds(const QString& offer, const QString& answer, bool programOffers)
    {
        keep("offer.sdp", offer.toUtf8());
        keep("answer.sdp", answer.toUtf8());
        const QString& programs = programOffers ? offer : answer;
        const QString& linphones = programOffers ? answer : offer;
        int lpVideo = 0, lpFormat = 0;
        std::tie(lpVideo, lpFormat) = portAndFormat(linphones, "video");
        int ourVideo = 0, ourFormat = 0;
        std::tie(ourVideo, ourFormat) = portAndFormat(programs, "video");
        ASSERT_GT(lpVideo, 0) << linphones.toStdString();
        ASSERT_GT(ourVideo, 0) << programs.toStdString();
        const int format = programOffers ? lpFormat : ourFormat;  // the answer's choice
        ASSERT_NO_FATAL_FAILURE(soundBothWays("lpspk", kLinphoneTone, "the call set up"));
        EXPECT_TRUE(QT_PUMP_UNTIL(m_rtp.count(lpVideo, format) >= 10 || !running()))
            << "video to linphone: " << m_rtp.count(lpVideo, format) << " packets of format " << format;
        EXPECT_TRUE(QT_PUMP_UNTIL(m_rtp.count(ourVideo, format) >= 10 || !running()))
            << "video to the program: " << m_rtp.count(ourVideo, format) << " packets of format " << format;
        shot("talking");
        // Half a minute on, the call is still up at both ends.
        QElapsedTimer t;
        t.start();
        ASSERT_TRUE(testSupport::waitUntil(
            "30 s of call", [&] { return t.elapsed() >= 30000 || linphoneEnded() || !running(); }, qtPumpStep,
            std::chrono::seconds(40)));
        ASSERT_FALSE(linphoneEnded()) << "the call ended after " << t.elapsed() << " ms\n"
                                      << linphoneOutput().right(1500).toStdString() << "\n"
                                      << programLog().right(3000).toStdString();
        ASSERT_FALSE(programLog().contains("fireEvent eventName:ZRFinishEvent")) << programLog().right(3000).toStdString();
        ASSERT_NO_FATAL_FAILURE(soundBothWays("lpspk", kLinphoneTone, "30 s on"));
        shot("30-seconds-on");
        command("terminate");
        EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent")));
    }

    void TearDown() override
    {
        command("quit");
        Session::TearDown();
    }

    RtpWatch m_rtp;
    Process m_lpMouth;
    Process m_lp;
    QByteArray m_lpOut;
};
} // namespace

TEST_F(FirstCallWithLinphone, ProgramCallsLinphoneWithSoundAndVideoFor30Seconds)
{
    ASSERT_TRUE(m_rtp.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(startLinphone());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(dial(kLinphoneUser));
    ASSERT_TRUE(QT_PUMP_UNTIL(!lastSdp("INVITE", true).isEmpty() || linphoneEnded() || !running()))
        << linphoneOutput().right(2000).toStdString();
    ASSERT_NO_FATAL_FAILURE(talkFor30Seconds(lastSdp("INVITE", false), lastSdp("INVITE", true), true));
}

TEST_F(FirstCallWithLinphone, LinphoneCallsTheProgramWithSoundAndVideoFor30Seconds)
{
    ASSERT_TRUE(m_rtp.start()) << "tshark on the private loopback";
    ASSERT_NO_FATAL_FAILURE(startLinphone());
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    command(QStringLiteral("call sip:%1@%2").arg(kUser, registrar()).toUtf8());
    QRect answer;
    ASSERT_TRUE(QT_PUMP_UNTIL((answer = find("Answer")).isValid() || linphoneEnded() || !running()))
        << "no incoming screen\n" << linphoneOutput().right(2000).toStdString();
    shot("incoming");
    clickAt(answer.center());
    ASSERT_TRUE(QT_PUMP_UNTIL(!lastSdp("INVITE", true).isEmpty() || linphoneEnded() || !running()))
        << linphoneOutput().right(2000).toStdString();
    ASSERT_NO_FATAL_FAILURE(talkFor30Seconds(lastSdp("INVITE", false), lastSdp("INVITE", true), false));
}
