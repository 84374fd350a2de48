// The real program takes a real call: kamailio is the registrar and proxy,
// the program registers its account there, and baresip calls that account.
// The incoming screen comes up (pictured), a click on its answer button
// answers, a second INVITE during the call is refused, and baresip's BYE
// brings the end-of-call overlay (pictured).
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QTcpSocket>
#include <QUdpSocket>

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

int freeTcpPort()
{
    QUdpSocket s;
    s.bind(QHostAddress::LocalHost, 0);
    return s.localPort();
}

bool writeFile(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(text) == text.size();
}

bool isGreen(QRgb p)
{
    return qGreen(p) > 150 && qRed(p) < 110 && qBlue(p) > 110 && qBlue(p) < 200;
}

bool isDark(QRgb p)
{
    return qRed(p) < 70 && qGreen(p) < 80 && qBlue(p) < 90;
}

// baresip's control socket: commands out, events in (netstrings of JSON).
class BaresipControl
{
public:
    // One attempt (baresip may not listen yet); the caller retries.
    bool connectTo(int port)
    {
        m_socket.abort();
        m_socket.connectToHost(QHostAddress::LocalHost, quint16(port));
        return m_socket.waitForConnected(500);
    }
    void send(const QString& command, const QString& params)
    {
        const QByteArray body =
            QJsonDocument(QJsonObject{{"command", command}, {"params", params}, {"token", "t"}}).toJson(QJsonDocument::Compact);
        m_socket.write(QByteArray::number(body.size()) + ':' + body + ',');
        m_socket.flush();
    }
    // Count of events of that type so far.
    int count(const QString& type)
    {
        read();
        int n = 0;
        for (const QJsonObject& e : m_events)
            n += e.value("type").toString() == type;
        return n;
    }

private:
    void read()
    {
        m_buffer += m_socket.readAll();
        for (;;)
        {
            const int colon = m_buffer.indexOf(':');
            if (colon < 0)
                return;
            const int n = m_buffer.left(colon).toInt();
            if (m_buffer.size() < colon + 1 + n + 1)
                return;
            const QJsonObject o = QJsonDocument::fromJson(m_buffer.mid(colon + 1, n)).object();
            if (o.value("event").toBool())
                m_events.push_back(o);
            m_buffer.remove(0, colon + 1 + n + 1);
        }
    }
    QTcpSocket m_socket;
    QByteArray m_buffer;
    std::vector<QJsonObject> m_events;
};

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

TEST(IncomingCallEndToEnd, BaresipCallsTheRunningProgram)
{
    const QString host = hostAddress();
    if (host.isEmpty())
        GTEST_SKIP() << "no non-loopback IPv4 address to register at";
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    const QProcessEnvironment env = session.environment();
    const QString home = env.value("HOME");

    // The registrar.
    const int kamPort = freeUdpPort(host);
    ASSERT_GT(kamPort, 0);
    ASSERT_TRUE(writeFile(session.path("kamailio.cfg"), kamailioConfig(host, kamPort)));
    QDir().mkpath(session.path("kamrun"));
    Process kam;
    kam.p.setProcessChannelMode(QProcess::MergedChannels);
    kam.p.start("kamailio", {"-f", session.path("kamailio.cfg"), "-DD", "-E", "-P", session.path("kamrun/kamailio.pid"),
                             "-Y", session.path("kamrun"), "-m", "32", "-M", "4"});
    ASSERT_TRUE(kam.p.waitForStarted(10000));
    // Ready once its port is taken.
    auto portTaken = [&] {
        QUdpSocket probe;
        return !probe.bind(QHostAddress(host), quint16(kamPort));
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(portTaken() || kam.p.state() != QProcess::Running));
    ASSERT_EQ(kam.p.state(), QProcess::Running);

    // The program's account "carol" at the registrar, its own ports free ones.
    const QString config = env.value("XDG_DATA_HOME") + "/confclient/config/";
    const int sipPort = freeUdpPort(host);
    ASSERT_TRUE(writeFile(config + "default.ini",
                          QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n").arg(sipPort).arg(sipPort + 1).toUtf8()));
    ASSERT_TRUE(writeFile(config + "account.ini", QStringLiteral("[1]\nenable = 1\nuser_name = carol\nauth_name = carol\n"
                                                                 "password = carolpw\ndisplay_name = Carol\n"
                                                                 "sip_server.1.address = %1\nsip_server.1.port = %2\n"
                                                                 "sip_server.1.expires = 300\ncodec.1.enable = 1\n"
                                                                 "codec.1.payload_type = PCMU\ncodec.1.rtpmap = 0\n"
                                                                 "codec.1.priority = 1\n")
                                                      .arg(host)
                                                      .arg(kamPort)
                                                      .toUtf8()));
    Process app;
    app.p.setProcessEnvironment(env);
    app.p.setProcessChannelMode(QProcess::MergedChannels);
    app.p.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
    ASSERT_TRUE(app.p.waitForStarted(10000));
    QByteArray log;
    auto appLog = [&]() -> const QByteArray& {
        log += app.p.readAll();
        return log;
    };
    auto registered = [&] {
        for (const QByteArray& line : appLog().split('\n'))
            if (line.contains("SIP state of account 0 (") && line.contains("=> (Registered)"))
                return true;
        return false;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(registered() ||
                              app.p.state() != QProcess::Running))
        << appLog().right(3000).toStdString();
    ASSERT_EQ(app.p.state(), QProcess::Running);
    QString window;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(window = session.findWindow("confclient")).isEmpty()));

    // The caller.
    const int bsPort = freeUdpPort(host);
    const int ctrlPort = freeTcpPort();
    const QString bsDir = session.path("bs");
    QDir().mkpath(bsDir);
    ASSERT_TRUE(writeFile(bsDir + "/config", QStringLiteral("poll_method epoll\nsip_listen %1:%2\nnet_interface %1\n"
                                                            "audio_source aufile,%3/tone.wav\naudio_player aufile,%3/out.wav\n"
                                                            "audio_alert aufile,%3/alert.wav\nrtp_ports 30000-30100\n"
                                                            "module_path /usr/lib/baresip/modules\nmodule g711.so\n"
                                                            "module aufile.so\nmodule_tmp uuid.so\nmodule_tmp account.so\n"
                                                            "module_app menu.so\nmodule_app ctrl_tcp.so\n"
                                                            "ctrl_tcp_listen 127.0.0.1:%4\n")
                                                 .arg(host)
                                                 .arg(bsPort)
                                                 .arg(bsDir)
                                                 .arg(ctrlPort)
                                                 .toUtf8()));
    ASSERT_TRUE(writeFile(bsDir + "/accounts",
                          QStringLiteral("<sip:alice@%1:%2>;regint=0;answermode=manual;audio_codecs=pcmu\n").arg(host).arg(bsPort).toUtf8()));
    ASSERT_TRUE(writeFile(bsDir + "/contacts", QByteArray()));
    // Ten seconds of a 440 Hz tone, so the caller never runs out of sound during the test.
    {
        QByteArray pcm;
        for (int i = 0; i < 8000 * 10; ++i)
        {
            const qint16 v = qint16(8000 * std::sin(2 * M_PI * 440 * i / 8000.0));
            pcm.append(reinterpret_cast<const char*>(&v), 2);
        }
        QByteArray wav("RIFF");
        auto u32 = [&wav](quint32 v) { wav.append(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&wav](quint16 v) { wav.append(reinterpret_cast<const char*>(&v), 2); };
        u32(36 + quint32(pcm.size()));
        wav += "WAVEfmt ";
        u32(16), u16(1), u16(1), u32(8000), u32(16000), u16(2), u16(16);
        wav += "data";
        u32(quint32(pcm.size()));
        wav += pcm;
        ASSERT_TRUE(writeFile(bsDir + "/tone.wav", wav));
    }
    Process bs;
    bs.p.setProcessChannelMode(QProcess::MergedChannels);
    bs.p.start("baresip", {"-f", bsDir});
    ASSERT_TRUE(bs.p.waitForStarted(10000));
    BaresipControl ctrl;
    ASSERT_TRUE(QT_PUMP_UNTIL(ctrl.connectTo(ctrlPort) || bs.p.state() != QProcess::Running));
    const QString callee = QStringLiteral("sip:carol@%1:%2").arg(host).arg(kamPort);
    ctrl.send("dial", callee);

    // The incoming screen: dark ground, the green answer button.
    ASSERT_TRUE(QT_PUMP_UNTIL(appLog().contains("fireEvent eventName:ZRWaitingAnswerEvent")))
        << appLog().right(3000).toStdString();
    QImage shot;
    QPoint answer;
    auto findAnswer = [&] {
        shot = session.grabWindow(window, QStringLiteral(CALL_SHOT_DIR "/incall_e2e_incoming.png"));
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
    ASSERT_TRUE(QT_PUMP_UNTIL(findAnswer() || app.p.state() != QProcess::Running)) << appLog().right(6000).toStdString();
    ASSERT_EQ(app.p.state(), QProcess::Running) << appLog().right(6000).toStdString();
    EXPECT_GE(ctrl.count("CALL_RINGING"), 1);

    // A click on answer answers the call.
    session.run("xdotool", {"mousemove", "--window", window, QString::number(answer.x()), QString::number(answer.y()),
                            "click", "1"});
    ASSERT_TRUE(QT_PUMP_UNTIL(ctrl.count("CALL_ESTABLISHED") == 1)) << appLog().right(3000).toStdString();
    EXPECT_TRUE(appLog().contains("fireEvent eventName:ZRAnswerCallEvent"));

    // A second INVITE while the call is up is refused, never announced.
    const int waitingBefore = appLog().count("fireEvent eventName:ZRWaitingAnswerEvent");
    ctrl.send("dial", callee);
    ASSERT_TRUE(QT_PUMP_UNTIL(ctrl.count("CALL_CLOSED") == 1)) << appLog().right(3000).toStdString();
    EXPECT_EQ(appLog().count("fireEvent eventName:ZRWaitingAnswerEvent"), waitingBefore);
    EXPECT_EQ(ctrl.count("CALL_ESTABLISHED"), 1);
    QByteArray bsLog;
    ASSERT_TRUE(QT_PUMP_UNTIL((bsLog += bs.p.readAll()).contains("486 Busy Here"))) << bsLog.right(2000).toStdString();

    // baresip's BYE ends the call: the end-of-call overlay comes up.
    ctrl.send("hangup", "");
    ASSERT_TRUE(QT_PUMP_UNTIL(appLog().contains("fireEvent eventName:ZRFinishEvent")))
        << appLog().right(3000).toStdString();
    ASSERT_TRUE(QT_PUMP_UNTIL(appLog().contains("fireEvent eventName:ZRToIdleEvent")));
    // The overlay: the dark ground without the call buttons, its white result line across the middle.
    ASSERT_TRUE(QT_PUMP_UNTIL(appLog().contains("ZRCallManagerVC showFinishResult")));
    const auto whiteLineInTheMiddle = [](const QImage& image)
    {
        int white = 0;
        for (int y = image.height() / 2 - 40; y < image.height() / 2 + 40; ++y)
            for (int x = image.width() / 4; x < image.width() * 3 / 4; ++x)
                if (QColor(image.pixel(x, y)).lightness() > 230)
                    ++white;
        return white > 50;
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(
        !(shot = session.grabWindow(window, QStringLiteral(CALL_SHOT_DIR "/incall_e2e_finished.png")))
             .isNull() &&
        isDark(shot.pixel(shot.width() / 2, 60)) && !isGreen(shot.pixel(answer.x(), answer.y())) &&
        whiteLineInTheMiddle(shot)))
        << appLog().right(4000).toStdString();
    // Safe forms: no password in the log.
    EXPECT_FALSE(appLog().contains("carolpw"));

    ctrl.send("quit", "");
    bs.stop();
    app.stop();
    EXPECT_EQ(app.p.exitStatus(), QProcess::NormalExit);
}
