// The real program places a real call from its dial page: kamailio is the
// registrar and proxy, baresip is registered there and answers by itself.
// A number keyed on the dial page's pad and its call button reach baresip
// through the registrar, the call is set up, sound flows both ways (a 1 kHz tone from the
// program's microphone to baresip's speaker, baresip's 440 Hz tone to the
// program's speaker, all of them null sinks of one private PulseAudio),
// and baresip's BYE ends the call on the program's screens.
#include <gtest/gtest.h>

#include <QImage>

#include <utility>

#include "goertzel.h"
#include "headless_session.h"
#include "pulse_server.h"
#include "qt_pump.h"
#include "registered_program.h"
#include "sip_peers.h"

using namespace sipPeers;

namespace
{
bool isGreen(QRgb p)
{
    return qGreen(p) > qRed(p) + 60 && qGreen(p) > qBlue(p) + 10;
}

// Places in the main window: the side bar's dial entry, the dial page's pad
// keys "2" and "0" and its green call button.
const QPoint kDialEntry(32, 128);
const QPoint kPadTwo(184, 132);
const QPoint kPadZero(184, 310);
const QPoint kCallButton(186, 390);
const QPoint kSideBar(32, 400);

// The share of the last second of 8 kHz samples at freq.
double lastSecondShare(const std::vector<int16_t>& samples, double freq)
{
    if (samples.size() < 8000)
        return 0.0;
    return testSupport::toneShare(samples.data() + samples.size() - 8000, 8000, freq, 8000);
}

} // namespace

TEST(DialCallEndToEnd, NumberKeyedOnTheDialPadCallsBaresipWithSoundBothWays)
{
    const QString host = hostAddress();
    if (host.isEmpty())
        GTEST_SKIP() << "no non-loopback IPv4 address to register at";
    HeadlessSession session;
    ASSERT_TRUE(session.start());

    // The program's sound: its microphone the monitor of a null sink "mic"
    // into which a 1 kHz tone plays at low latency (a sine source module
    // delivers in blocks of seconds), its speaker the null sink "nullsink".
    pulseServer pulse(8000);
    ASSERT_TRUE(pulse.start()) << pulse.log();
    ASSERT_GE(pulse.loadModule("module-null-sink sink_name=mic rate=8000 channels=1"), 0);
    pulse.pactl("set-default-source mic.monitor");
    // baresip plays what it receives into a sink of its own.
    ASSERT_GE(pulse.loadModule("module-null-sink sink_name=bsspk rate=8000 channels=1"), 0);
    pulse.pactl("set-default-sink nullsink");
    QProcessEnvironment env = session.environment();
    env.insert("PULSE_SERVER", QString::fromStdString(pulse.server()));
    QProcessEnvironment pulseEnv = QProcessEnvironment::systemEnvironment();
    pulseEnv.insert("PULSE_SERVER", QString::fromStdString(pulse.server()));
    ASSERT_TRUE(writeFile(session.path("mic.wav"), toneWav(1000, 60)));
    Process mouth;
    mouth.p.setProcessEnvironment(pulseEnv);
    mouth.p.setProcessChannelMode(QProcess::MergedChannels);
    mouth.p.start("paplay", {"-d", "mic", "--latency-msec=20", session.path("mic.wav")});
    ASSERT_TRUE(mouth.p.waitForStarted(10000));

    // The registrar with both users.
    int kamPort = 0;
    Process kam;
    ASSERT_NO_FATAL_FAILURE(
        startRegistrar(kam, kamPort, session.path("kam"), host, {{"carol", "carolpw"}, {"2002", "davepw"}}));

    // The callee: baresip as 2002, answering by itself, sending 440 Hz.
    const int bsPort = freeListenPort(2);
    ASSERT_GT(bsPort, 0);
    const int ctrlPort = bsPort + 1;
    const QString bsDir = session.path("bs");
    ASSERT_TRUE(writeFile(bsDir + "/config", QStringLiteral("poll_method epoll\nsip_listen %1:%2\nnet_interface %1\n"
                                                            "audio_source aufile,%3/tone.wav\naudio_player pulse,bsspk\n"
                                                            "audio_alert aufile,%3/alert.wav\nrtp_ports 30200-30300\n"
                                                            "module_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                                            "module aufile.so\nmodule pulse.so\nmodule_tmp uuid.so\nmodule_tmp account.so\n"
                                                            "module_app menu.so\nmodule_app ctrl_tcp.so\n"
                                                            "ctrl_tcp_listen 127.0.0.1:%4\n")
                                                 .arg(host)
                                                 .arg(bsPort)
                                                 .arg(bsDir)
                                                 .arg(ctrlPort)
                                                 .toUtf8()));
    ASSERT_TRUE(writeFile(bsDir + "/accounts", QStringLiteral("<sip:2002@%1:%2>;auth_pass=davepw;regint=300;"
                                                              "answermode=auto;audio_codecs=pcmu\n")
                                                   .arg(host)
                                                   .arg(kamPort)
                                                   .toUtf8()));
    ASSERT_TRUE(writeFile(bsDir + "/contacts", QByteArray()));
    ASSERT_TRUE(writeFile(bsDir + "/tone.wav", toneWav(440, 30)));
    Process bs;
    bs.p.setProcessEnvironment(pulseEnv);
    bs.p.setProcessChannelMode(QProcess::MergedChannels);
    bs.p.start("baresip", {"-f", bsDir});
    ASSERT_TRUE(bs.p.waitForStarted(10000));
    BaresipControl ctrl;
    ASSERT_TRUE(QT_PUMP_UNTIL(ctrl.connectTo(ctrlPort) || bs.p.state() != QProcess::Running));
    // Registered (it may have registered before the control socket took
    // events: its console line tells either way).
    QByteArray bsLog;
    ASSERT_TRUE(QT_PUMP_UNTIL(ctrl.count("REGISTER_OK") >= 1 || (bsLog += bs.p.readAll()).contains("200 OK") ||
                              bs.p.state() != QProcess::Running))
        << bsLog.right(2000).toStdString();
    ASSERT_EQ(bs.p.state(), QProcess::Running) << bsLog.right(2000).toStdString();

    // The caller: the program with the account carol at the registrar.
    RegisteredProgram program(QStringLiteral(DIAL_SHOT_DIR "/dial_e2e_program.log"));
    ASSERT_NO_FATAL_FAILURE(program.start(env, host, kamPort));
    QString window;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(window = session.findWindow("confclient")).isEmpty()));
    const QString shotFile = session.path("shot.png");
    QImage shot;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(shot = session.grabWindow(window, shotFile)).isNull() && isGreen(shot.pixel(kSideBar))));

    // Dial page, the number, Return.
    auto clickAt = [&](QPoint p) {
        session.run("xdotool", {"mousemove", "--window", window, QString::number(p.x()), QString::number(p.y()), "click", "1"});
    };
    clickAt(kDialEntry);
    ASSERT_TRUE(QT_PUMP_UNTIL(!(shot = session.grabWindow(window, shotFile)).isNull() && isGreen(shot.pixel(kCallButton))));
    // The number on the pad's keys, then the call button.
    for (const QPoint& key : {kPadTwo, kPadZero, kPadZero, kPadTwo})
        clickAt(key);
    clickAt(kCallButton);
    // On failure, the program's call and registration steps from its whole log.
    auto steps = [&] {
        QByteArray out;
        for (const QByteArray& line : program.log().split('\n'))
            if (line.contains("fireEvent") || line.contains("SIP state of account") ||
                line.contains("INVITE sip:") || line.contains("SIP/2.0 ") ||
                line.contains("registration is kept") || line.contains("type:2,flag:"))
                out += line + '\n';
        return out.right(6000).toStdString();
    };
    ASSERT_TRUE(
        QT_PUMP_UNTIL(ctrl.count("CALL_ESTABLISHED") == 1 || program.app.p.state() != QProcess::Running))
        << steps();
    // The program's log reaches us through a pipe, after the peer's event.
    EXPECT_TRUE(QT_PUMP_UNTIL(program.log().contains("fireEvent eventName:ZROutgoingCallEvent")));
    ASSERT_TRUE(QT_PUMP_UNTIL(program.log().contains("fireEvent eventName:ZREstablishedEvent")))
        << program.log().right(3000).toStdString();
    // The talk screen replaces the outgoing one (its red hang-up button goes).
    auto talking = [&] {
        shot = session.grabWindow(window, QStringLiteral(DIAL_SHOT_DIR "/dial_e2e_talking.png"));
        if (shot.isNull())
            return false;
        const QRgb p = shot.pixel(shot.width() / 2, shot.height() * 71 / 100);
        return !(qRed(p) > 180 && qGreen(p) < 120) &&
               program.log().contains("fireEvent eventName:ZROnTalkingEvent");
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(talking())) << program.log().right(3000).toStdString();

    // Sound both ways, heard at the two speakers (null sink monitors): the
    // program's 1 kHz at baresip's, baresip's 440 Hz at the program's.
    struct Listener
    {
        QProcess rec;
        std::vector<int16_t> heard;
        double share(double freq)
        {
            const QByteArray raw = rec.readAllStandardOutput();
            const size_t old = heard.size(), more = size_t(raw.size()) / 2;
            if (more > 0)
            {
                heard.resize(old + more);
                memcpy(heard.data() + old, raw.constData(), more * 2);
            }
            return lastSecondShare(heard, freq);
        }
    } programSpeaker, baresipSpeaker;
    for (auto [listener, sink] : {std::pair{&programSpeaker, "nullsink.monitor"}, std::pair{&baresipSpeaker, "bsspk.monitor"}})
    {
        listener->rec.setProcessEnvironment(pulseEnv);
        listener->rec.start("parec", {"-d", sink, "--rate=8000", "--channels=1", "--format=s16le", "--raw",
                                      "--latency-msec=20"});
        ASSERT_TRUE(listener->rec.waitForStarted(10000));
    }
    ASSERT_TRUE(QT_PUMP_UNTIL(programSpeaker.share(440) > 0.5)) << "samples heard: " << programSpeaker.heard.size();
    ASSERT_TRUE(QT_PUMP_UNTIL(baresipSpeaker.share(1000) > 0.5))
        << "samples heard: " << baresipSpeaker.heard.size() << ", 440 Hz share " << lastSecondShare(baresipSpeaker.heard, 440)
        << ", level " << (baresipSpeaker.heard.size() >= 8000 ? testSupport::rms(baresipSpeaker.heard.data() + baresipSpeaker.heard.size() - 8000, 8000) : 0.0) << "\n"
        << (bsLog += bs.p.readAll()).left(2500).toStdString();
    for (Listener* l : {&programSpeaker, &baresipSpeaker})
    {
        l->rec.kill();
        l->rec.waitForFinished(5000);
    }

    // baresip's BYE ends the call.
    ctrl.send("hangup", "");
    ASSERT_TRUE(QT_PUMP_UNTIL(program.log().contains("fireEvent eventName:ZRFinishEvent")))
        << program.log().right(3000).toStdString();
    EXPECT_FALSE(program.log().contains("carolpw"));
    ctrl.send("quit", "");
    bs.stop();
    program.app.stop();
    EXPECT_EQ(program.app.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(program.app.p.exitCode(), 0) << program.log().right(3000).toStdString();
}
