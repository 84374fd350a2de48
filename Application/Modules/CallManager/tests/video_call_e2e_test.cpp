// The real program in a video call: kamailio is the registrar and proxy, the
// program registers carol and sends the synthetic camera; a second core of
// ours (the video call peer program) registers bob and calls carol with
// video. A click on the answer button answers; bob's camera is drawn into the
// program's call view (pictured: many colours, moving), the program's camera
// reaches bob's surface, and bob's hang-up ends the call.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QNetworkInterface>
#include <QSet>
#include <QStandardPaths>
#include <QUdpSocket>

#include <algorithm>
#include <csignal>

#include "headless_session.h"
#include "qt_pump.h"

namespace
{
// An address of this machine that is not loopback: the program's SIP stack
// refuses a registrar on a loopback address.
QString hostAddress()
{
    for (const QNetworkInterface& i : QNetworkInterface::allInterfaces())
    {
        if (!(i.flags() & QNetworkInterface::IsUp) || (i.flags() & QNetworkInterface::IsLoopBack))
            continue;
        for (const QNetworkAddressEntry& e : i.addressEntries())
            if (e.ip().protocol() == QAbstractSocket::IPv4Protocol)
                return e.ip().toString();
    }
    return QString();
}

int freeUdpPort(const QString& host)
{
    QUdpSocket s;
    if (!s.bind(QHostAddress(host), 0))
        return 0;
    return s.localPort();
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool isGreen(QRgb p)
{
    return qGreen(p) > 150 && qRed(p) < 110 && qBlue(p) > 110 && qBlue(p) < 200;
}

bool isDark(QRgb p)
{
    return qRed(p) < 70 && qGreen(p) < 80 && qBlue(p) < 90;
}

// The kinds of saturated colour along a row a third down the window: the
// test pattern's bars give red, green, blue, yellow, magenta and cyan; the
// call screens without video give at most two.
int barKinds(const QImage& shot)
{
    QSet<int> kinds;
    const int y = shot.height() / 3;
    for (int x = 0; x < shot.width(); x += 4)
    {
        const QRgb p = shot.pixel(x, y);
        const int r = qRed(p), g = qGreen(p), b = qBlue(p);
        if (std::max({r, g, b}) - std::min({r, g, b}) < 150)
            continue;
        kinds.insert((r > 128 ? 4 : 0) | (g > 128 ? 2 : 0) | (b > 128 ? 1 : 0));
    }
    return int(kinds.size());
}

class Process
{
public:
    ~Process() { stop(); }
    QProcess p;
    void stop()
    {
        if (p.state() == QProcess::NotRunning)
            return;
        ::kill(static_cast<pid_t>(p.processId()), SIGTERM);
        if (!p.waitForFinished(20000))
        {
            p.kill();
            p.waitForFinished(5000);
        }
    }
};

QByteArray kamailioConfig(const QString& host, int port)
{
    return QString::fromUtf8(R"KAM(#!KAMAILIO
debug=2
log_stderror=yes
children=2
tcp_children=2
auto_aliases=no
listen=udp:%1:%2
alias="%1:%2"
loadmodule "tm.so"
loadmodule "sl.so"
loadmodule "rr.so"
loadmodule "pv.so"
loadmodule "maxfwd.so"
loadmodule "textops.so"
loadmodule "siputils.so"
loadmodule "sanity.so"
loadmodule "htable.so"
loadmodule "usrloc.so"
loadmodule "registrar.so"
loadmodule "auth.so"
modparam("usrloc", "db_mode", 0)
modparam("htable", "htable", "users=>size=4;")
modparam("auth", "nonce_count", 0)
event_route[htable:mod-init] {
    $sht(users=>carol) = "carolpw";
    $sht(users=>bob) = "bobpw";
}
request_route {
    if (!mf_process_maxfwd_header("10")) { sl_send_reply("483", "Too Many Hops"); exit; }
    if (!sanity_check()) { exit; }
    if (has_totag()) {
        if (loose_route()) { t_relay(); exit; }
        if (is_method("ACK")) { if (t_check_trans()) { t_relay(); } exit; }
        sl_send_reply("404", "Not here");
        exit;
    }
    if (is_method("CANCEL")) { if (t_check_trans()) { t_relay(); } exit; }
    if (is_method("REGISTER")) {
        $var(pw) = $sht(users=>$au);
        if ($var(pw) == $null || !pv_www_authenticate("loopback.test", "$var(pw)", "0")) {
            www_challenge("loopback.test", "0");
            exit;
        }
        consume_credentials();
        if (!save("location")) { sl_reply_error(); }
        exit;
    }
    record_route();
    if (!lookup("location")) { sl_send_reply("404", "Not Found"); exit; }
    t_relay();
}
)KAM")
        .arg(host)
        .arg(port)
        .toUtf8();
}
} // namespace

TEST(VideoCallEndToEnd, OurCoreCallsTheRunningProgramWithVideo)
{
    const QString host = hostAddress();
    if (host.isEmpty())
        GTEST_SKIP() << "no non-loopback IPv4 address to register at";
    for (const char* tool : {"kamailio", "ffmpeg"})
        if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
            GTEST_SKIP() << tool << " is not installed";
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    QProcessEnvironment env = session.environment();
    // The synthetic camera is the program's camera.
    env.insert("CONFCLIENT_SYNTHETIC_CAMERA", "1");

    // The registrar.
    const int kamPort = freeUdpPort(host);
    ASSERT_GT(kamPort, 0);
    ASSERT_TRUE(writeFile(session.path("kamailio.cfg"), kamailioConfig(host, kamPort)));
    QDir().mkpath(session.path("kamrun"));
    Process kam;
    kam.p.setProcessChannelMode(QProcess::MergedChannels);
    kam.p.start("kamailio",
                {"-f", session.path("kamailio.cfg"), "-DD", "-E", "-P", session.path("kamrun/kamailio.pid"),
                 "-Y", session.path("kamrun"), "-m", "32", "-M", "4"});
    ASSERT_TRUE(kam.p.waitForStarted(10000));
    auto portTaken = [&]
    {
        QUdpSocket probe;
        return !probe.bind(QHostAddress(host), quint16(kamPort));
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(portTaken() || kam.p.state() != QProcess::Running));
    ASSERT_EQ(kam.p.state(), QProcess::Running);

    // The program's account "carol", offering PCMU and H.264.
    const QString config = env.value("XDG_DATA_HOME") + "/confclient/config/";
    const int sipPort = freeUdpPort(host);
    ASSERT_TRUE(
        writeFile(config + "default.ini", QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n")
                                              .arg(sipPort)
                                              .arg(sipPort + 1)
                                              .toUtf8()));
    ASSERT_TRUE(writeFile(config + "account.ini",
                          QStringLiteral("[1]\nenable = 1\nuser_name = carol\nauth_name = carol\n"
                                         "password = carolpw\ndisplay_name = Carol\n"
                                         "sip_server.1.address = %1\nsip_server.1.port = %2\n"
                                         "sip_server.1.expires = 300\ncodec.1.enable = 1\n"
                                         "codec.1.payload_type = PCMU\ncodec.1.rtpmap = 0\n"
                                         "codec.1.priority = 1\nvideo.1.enable = 1\n"
                                         "video.1.payload_type = H264\nvideo.1.rtpmap = 96\n"
                                         "video.1.samplerate = 90000\nvideo.1.priority = 1\n")
                              .arg(host)
                              .arg(kamPort)
                              .toUtf8()));
    Process app;
    app.p.setProcessEnvironment(env);
    app.p.setProcessChannelMode(QProcess::MergedChannels);
    app.p.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
    ASSERT_TRUE(app.p.waitForStarted(10000));
    QByteArray log;
    auto appLog = [&]() -> const QByteArray&
    {
        log += app.p.readAll();
        return log;
    };
    auto registered = [&]
    {
        for (const QByteArray& line : appLog().split('\n'))
            if (line.contains("SIP state of account 0 (") && line.contains("=> (Registered)"))
                return true;
        return false;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(registered() || app.p.state() != QProcess::Running))
        << appLog().right(3000).toStdString();
    ASSERT_EQ(app.p.state(), QProcess::Running);
    QString window;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(window = session.findWindow("confclient")).isEmpty()));

    // Bob's core calls carol with video.
    const QString report = session.path("peer.txt");
    QProcessEnvironment peerEnv = QProcessEnvironment::systemEnvironment();
    peerEnv.insert("VIDEO_CALL_PEER_REGISTRAR", QString::number(kamPort));
    peerEnv.insert("VIDEO_CALL_PEER_HOST", host);
    peerEnv.insert("VIDEO_CALL_PEER_DIAL", "SIP:carol");
    peerEnv.insert("VIDEO_CALL_PEER_REPORT", report);
    Process bob;
    bob.p.setProcessEnvironment(peerEnv);
    bob.p.setWorkingDirectory(session.path(""));
    bob.p.setProcessChannelMode(QProcess::MergedChannels);
    bob.p.setStandardOutputFile(session.path("peer.log"));
    bob.p.start(QStringLiteral(VIDEO_CALL_PEER_PROGRAM), {});
    ASSERT_TRUE(bob.p.waitForStarted(10000));
    auto peerLog = [&] { return readFile(session.path("peer.log")).right(3000).toStdString(); };

    // The incoming screen: a click on its green answer button answers.
    ASSERT_TRUE(QT_PUMP_UNTIL(appLog().contains("fireEvent eventName:ZRWaitingAnswerEvent")))
        << appLog().right(3000).toStdString() << peerLog();
    QImage shot;
    QPoint answer;
    auto findAnswer = [&]
    {
        shot = session.grabWindow(window, session.path("incoming.png"));
        if (shot.isNull())
            return false;
        for (int y = shot.height() / 2; y < shot.height() - 40; y += 2)
            for (int x = 0; x < shot.width() / 2; x += 2)
                if (isGreen(shot.pixel(x, y)) && isGreen(shot.pixel(x + 10, y + 10)))
                {
                    answer = QPoint(x + 10, y + 10);
                    return isDark(shot.pixel(shot.width() / 2, 60));
                }
        return false;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(findAnswer()));
    session.run("xdotool", {"mousemove", "--window", window, QString::number(answer.x()),
                            QString::number(answer.y()), "click", "1"});

    // Bob's camera in the program's call view (pictured), moving.
    const QString picture = QStringLiteral(CALL_SHOT_DIR "/incall_e2e_video.png");
    ASSERT_TRUE(QT_PUMP_UNTIL(!(shot = session.grabWindow(window, picture)).isNull() && barKinds(shot) >= 5))
        << appLog().right(3000).toStdString() << peerLog();
    const QImage first = shot;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(shot = session.grabWindow(window, session.path("later.png"))).isNull() &&
                              barKinds(shot) >= 5 && shot != first));

    // The program's camera on bob's surface: "picture <presents> <colours> ...".
    auto peerSees = [&]
    {
        const QList<QByteArray> words = readFile(report).trimmed().split(' ');
        return words.size() >= 3 && words[0] == "picture" && words[1].toInt() >= 10 && words[2].toInt() >= 16;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(peerSees())) << readFile(report).toStdString() << peerLog();

    // Bob hangs up: the program ends the call, bob's core passes.
    ASSERT_TRUE(writeFile(report + ".hangup", QByteArray()));
    ASSERT_TRUE(QT_PUMP_UNTIL(appLog().contains("fireEvent eventName:ZRFinishEvent")))
        << appLog().right(3000).toStdString();
    ASSERT_TRUE(QT_PUMP_UNTIL(bob.p.state() == QProcess::NotRunning)) << peerLog();
    EXPECT_EQ(bob.p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(bob.p.exitCode(), 0) << peerLog();
    EXPECT_TRUE(readFile(report).startsWith("finished"));
    app.stop();
    EXPECT_EQ(app.p.exitStatus(), QProcess::NormalExit);
}
