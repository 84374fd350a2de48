// The real program's life cycle on a private X screen with a real registrar
// (kamailio) and caller (baresip): however it is ended (SIGTERM, SIGHUP, the
// X server gone) and whatever it does then (a call ringing or talking), the
// call ends at the peer, the account is unregistered and the exit is clean;
// a second start of the same profile brings the first window back and
// ends, without a second registration; and the command line's help and
// version are printed without a display or a profile.
#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>

#include <csignal>

#include "headless_session.h"
#include "qt_pump.h"
#include "sip_peers.h"

using namespace sipPeers;

namespace
{
// The program registered at kamailio (which logs every message it sees),
// and a baresip that calls it on request.
class RegisteredProgram
{
public:
    // Before start(): the program answers calls by itself.
    void answerCalls() { m_autoAnswer = true; }
    // Before start(): the diagnostic output left as a user gets it (none on
    // the terminal); the registration is then read from the log file.
    void quiet() { m_quiet = true; }

    ::testing::AssertionResult start()
    {
        if (m_host.isEmpty())
            return ::testing::AssertionFailure() << "no non-loopback IPv4 address";
        if (!m_session.start())
            return ::testing::AssertionFailure() << "no X session";
        m_env = m_session.environment();
        if (m_quiet)
            m_env.remove("CONFCLIENT_VERBOSE");
        m_config = m_env.value("XDG_DATA_HOME") + "/confclient/config";
        m_kamPort = freeListenPort();
        if (m_kamPort <= 0 ||
            !startKamailio(m_kam, m_session.path("kam"), m_host, m_kamPort, {{"carol", "carolpw"}}, true) ||
            !QT_PUMP_UNTIL(testSupport::udpPortBound(m_kamPort) || m_kam.p.state() != QProcess::Running) ||
            m_kam.p.state() != QProcess::Running)
            return ::testing::AssertionFailure() << "kamailio did not start";
        m_sipPort = freeListenPort(2);
        const QString account =
            QStringLiteral("[1]\nenable = 1\nuser_name = carol\nauth_name = carol\npassword = carolpw\n"
                           "sip_server.1.address = %1\nsip_server.1.port = %2\n"
                           "sip_server.1.expires = 300\n")
                .arg(m_host)
                .arg(m_kamPort);
        if (m_sipPort <= 0 ||
            !writeFile(m_config + "/default.ini",
                       QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n")
                           .arg(m_sipPort)
                           .arg(m_sipPort + 1)
                           .toUtf8()) ||
            !writeFile(m_config + "/account.ini", account.toUtf8()) ||
            (m_autoAnswer && !writeFile(m_config + "/user.ini", "[CallControl]\nbAutoAnswer = 1\n")))
            return ::testing::AssertionFailure() << "the profile cannot be written";
        m_app.p.setProcessEnvironment(m_env);
        m_app.p.setProcessChannelMode(QProcess::MergedChannels);
        m_app.p.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
        if (!m_app.p.waitForStarted(10000))
            return ::testing::AssertionFailure() << "the program did not start";
        if (!QT_PUMP_UNTIL(registeredWithSettledConfiguration(log(), m_config) ||
                           m_app.p.state() != QProcess::Running) ||
            m_app.p.state() != QProcess::Running)
            return ::testing::AssertionFailure() << "not registered: " << log().right(3000).toStdString();
        if (!QT_PUMP_UNTIL(!(m_window = m_session.findWindow("confclient")).isEmpty()))
            return ::testing::AssertionFailure() << "no window";
        return ::testing::AssertionSuccess();
    }

    // baresip (answering nothing itself) dials the program's account.
    ::testing::AssertionResult call()
    {
        const int port = freeListenPort(2);
        const QString dir = m_session.path("bs");
        if (port <= 0 ||
            !writeFile(
                dir + "/config",
                QStringLiteral("poll_method epoll\nsip_listen %1:%2\nnet_interface %1\n"
                               "audio_source aufile,%3/tone.wav\naudio_player aufile,%3/out.wav\n"
                               "audio_alert aufile,%3/alert.wav\nrtp_ports 30000-30100\n"
                               "module_path /usr/lib/baresip/modules\nmodule g711.so\n"
                               "module aufile.so\nmodule_tmp uuid.so\nmodule_tmp account.so\n"
                               "module_app menu.so\nmodule_app ctrl_tcp.so\nctrl_tcp_listen 127.0.0.1:%4\n")
                    .arg(m_host)
                    .arg(port)
                    .arg(dir)
                    .arg(port + 1)
                    .toUtf8()) ||
            !writeFile(dir + "/accounts",
                       QStringLiteral("<sip:alice@%1:%2>;regint=0;answermode=manual;audio_codecs=pcmu\n")
                           .arg(m_host)
                           .arg(port)
                           .toUtf8()) ||
            !writeFile(dir + "/contacts", QByteArray()) || !writeFile(dir + "/tone.wav", toneWav(440, 10)))
            return ::testing::AssertionFailure() << "baresip's files cannot be written";
        m_bs.p.setProcessChannelMode(QProcess::MergedChannels);
        m_bs.p.start("baresip", {"-f", dir});
        QByteArray out;
        if (!m_bs.p.waitForStarted(10000) ||
            !QT_PUMP_UNTIL((out += m_bs.p.readAll()).contains("baresip is ready") ||
                           m_bs.p.state() != QProcess::Running) ||
            !QT_PUMP_UNTIL(m_bsControl.connectTo(port + 1) || m_bs.p.state() != QProcess::Running))
            return ::testing::AssertionFailure() << "baresip did not start: " << out.toStdString();
        m_bsControl.send("dial", QStringLiteral("sip:carol@%1:%2").arg(m_host).arg(m_kamPort));
        return ::testing::AssertionSuccess();
    }

    // What the program printed so far (or, when quiet, wrote to its log).
    const QByteArray& log()
    {
        m_output += m_app.p.readAll();
        if (!m_quiet)
            return m_output;
        QFile file(m_env.value("XDG_CACHE_HOME") + "/confclient/diagnose/app_1.log");
        m_logFile = file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        return m_logFile;
    }
    // Everything kamailio saw and forwarded so far.
    const QByteArray& registrar()
    {
        m_registrar += m_kam.p.readAll();
        return m_registrar;
    }
    // The REGISTER requests kamailio saw, whole.
    QStringList registers()
    {
        QStringList found;
        for (const QString& message : QString::fromUtf8(registrar()).split("SIPMSG>>"))
            if (message.trimmed().startsWith("REGISTER "))
                found << message.left(message.indexOf("<<SIPMSG"));
        return found;
    }
    // Whether a REGISTER that ends the binding (expires 0) reached kamailio.
    bool unregistered()
    {
        static const QRegularExpression ending(R"(^(Expires:\s*0\s*$|Contact:.*;\s*expires=0\b))",
                                               QRegularExpression::MultilineOption |
                                                   QRegularExpression::CaseInsensitiveOption);
        for (const QString& r : registers())
            if (ending.match(r).hasMatch())
                return true;
        return false;
    }

    HeadlessSession m_session;
    QProcessEnvironment m_env;
    QString m_host = hostAddress();
    QString m_config;
    QString m_window;
    int m_kamPort = 0;
    int m_sipPort = 0;
    bool m_autoAnswer = false;
    bool m_quiet = false;
    Process m_kam;
    Process m_app;
    Process m_bs;
    BaresipControl m_bsControl;
    QByteArray m_output;
    QByteArray m_logFile;
    QByteArray m_registrar;
};

// The end of a clean exit: status 0, no sanitizer's report.
void expectCleanExit(RegisteredProgram& p)
{
    const QByteArray& output = p.log();
    EXPECT_EQ(p.m_app.p.exitStatus(), QProcess::NormalExit) << output.right(3000).toStdString();
    EXPECT_EQ(p.m_app.p.exitCode(), 0) << output.right(3000).toStdString();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_FALSE(output.contains(report)) << report << "\n" << output.right(3000).toStdString();
}

enum class Ending
{
    Sigterm,
    Sighup,
    DisplayLost,
};

struct EndingCase
{
    const char* name;
    Ending ending;
    bool talking; // else ringing
};

class ProgramEnds : public ::testing::TestWithParam<EndingCase>
{
};

TEST_P(ProgramEnds, HangsUpUnregistersAndExitsCleanly)
{
    const EndingCase& c = GetParam();
    RegisteredProgram p;
    if (p.m_host.isEmpty())
        GTEST_SKIP() << "no non-loopback IPv4 address to register at";
    if (c.talking)
        p.answerCalls();
    ASSERT_TRUE(p.start());
    ASSERT_TRUE(p.call());
    BaresipControl& peer = p.m_bsControl;
    if (c.talking)
        ASSERT_TRUE(QT_PUMP_UNTIL(peer.count("CALL_ESTABLISHED") == 1)) << p.log().right(3000).toStdString();
    else
        ASSERT_TRUE(QT_PUMP_UNTIL(peer.count("CALL_RINGING") >= 1 &&
                                  p.log().contains("fireEvent eventName:ZRWaitingAnswerEvent")))
            << p.log().right(3000).toStdString();
    ASSERT_FALSE(p.unregistered());

    switch (c.ending)
    {
    case Ending::Sigterm:
        ::kill(static_cast<pid_t>(p.m_app.p.processId()), SIGTERM);
        break;
    case Ending::Sighup:
        ::kill(static_cast<pid_t>(p.m_app.p.processId()), SIGHUP);
        break;
    case Ending::DisplayLost:
        // The X server ends under the program (the window manager with it).
        p.m_session.endServer();
        break;
    }
    ASSERT_TRUE(QT_PUMP_UNTIL(p.m_app.p.state() == QProcess::NotRunning))
        << p.log().right(3000).toStdString();
    expectCleanExit(p);
    EXPECT_TRUE(p.log().contains("Stop Service")) << "the core's ordered stop";
    // The call ended at the peer: a BYE for a talking call, a final
    // response to the INVITE for a ringing one.
    EXPECT_TRUE(QT_PUMP_UNTIL(peer.count("CALL_CLOSED") == 1));

    if (c.talking)
    {
        EXPECT_TRUE(QT_PUMP_UNTIL(p.registrar().contains("\nBYE sip:alice")))
            << p.registrar().right(3000).toStdString();
    }
    EXPECT_TRUE(QT_PUMP_UNTIL(p.unregistered())) << p.registers().join("\n----\n").right(3000).toStdString();
}

INSTANTIATE_TEST_SUITE_P(Endings, ProgramEnds,
                         ::testing::Values(EndingCase{"SigtermWhileRinging", Ending::Sigterm, false},
                                           EndingCase{"SighupWhileRinging", Ending::Sighup, false},
                                           EndingCase{"SighupWhileTalking", Ending::Sighup, true},
                                           EndingCase{"DisplayLostWhileTalking", Ending::DisplayLost, true}),
                         [](const ::testing::TestParamInfo<EndingCase>& info) { return info.param.name; });

// A second start with the same profile brings the first copy's window back
// from the task bar, active, and ends at once, starting no core; the account
// stays registered once. After the first copy crashed, the next start runs.
// Started as a user starts them, the copies print nothing.
TEST(ProgramInstance, SecondStartActivatesTheFirstAndEnds)
{
    RegisteredProgram p;
    if (p.m_host.isEmpty())
        GTEST_SKIP() << "no non-loopback IPv4 address to register at";
    p.quiet();
    ASSERT_TRUE(p.start());
    HeadlessSession& session = p.m_session;
    session.run("xdotool", {"windowminimize", p.m_window});
    ASSERT_TRUE(QT_PUMP_UNTIL(!session.visibleWindows("confclient").contains(p.m_window)));

    QProcess second;
    second.setProcessEnvironment(p.m_env);
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
    ASSERT_TRUE(second.waitForStarted(10000));
    ASSERT_TRUE(QT_PUMP_UNTIL(second.state() == QProcess::NotRunning)) << "the second copy runs on";
    EXPECT_EQ(second.exitCode(), 0) << second.readAll().toStdString();
    EXPECT_TRUE(QT_PUMP_UNTIL(session.visibleWindows("confclient").contains(p.m_window)))
        << "the first window stays in the task bar";
    EXPECT_TRUE(QT_PUMP_UNTIL(session.run("xdotool", {"getactivewindow"}) == p.m_window))
        << "not the active window";
    // Every REGISTER came from the first copy's port.
    const QString contact = QStringLiteral(":%1").arg(p.m_sipPort);
    for (const QString& r : p.registers())
        EXPECT_TRUE(QRegularExpression("^Contact:.*" + QRegularExpression::escape(contact) + "\\b",
                                       QRegularExpression::MultilineOption |
                                           QRegularExpression::CaseInsensitiveOption)
                        .match(r)
                        .hasMatch())
            << r.toStdString();

    // The first copy crashes: its lock goes with it, its socket file stays.
    ::kill(static_cast<pid_t>(p.m_app.p.processId()), SIGKILL);
    ASSERT_TRUE(QT_PUMP_UNTIL(p.m_app.p.state() == QProcess::NotRunning));
    EXPECT_TRUE(p.m_output.trimmed().isEmpty()) << "printed: " << p.m_output.left(2000).toStdString();
    // Its window gone first: the next program's windows may get the same ids.
    ASSERT_TRUE(QT_PUMP_UNTIL(session.visibleWindows("confclient").isEmpty()));

    // The next start is the profile's copy again, and ends cleanly, printing nothing.
    QProcess third;
    third.setProcessEnvironment(p.m_env);
    third.setProcessChannelMode(QProcess::MergedChannels);
    third.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
    ASSERT_TRUE(third.waitForStarted(10000));
    QString window;
    ASSERT_TRUE(QT_PUMP_UNTIL(!(window = session.findWindow("confclient")).isEmpty() ||
                              third.state() != QProcess::Running))
        << third.readAll().toStdString();
    ASSERT_TRUE(
        QT_PUMP_UNTIL(p.log().count("StartLogicService end") == 2 || third.state() != QProcess::Running));
    ::kill(static_cast<pid_t>(third.processId()), SIGTERM);
    ASSERT_TRUE(QT_PUMP_UNTIL(third.state() == QProcess::NotRunning));
    EXPECT_EQ(third.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(third.exitCode(), 0);
    EXPECT_TRUE(third.readAll().trimmed().isEmpty()) << "nothing on the terminal";
    // In the log: the first copy's start and this one's, never the second's.
    EXPECT_EQ(p.log().count("StartLogicService end"), 2);
    EXPECT_TRUE(p.log().contains("Stop Service"));
}

// A termination signal while a large phone book is read (a read that takes
// many seconds under the sanitizers) ends the program through its ordered
// stop; the contact file stays on disk as it was.
TEST(ProgramLoadingPhoneBook, SigtermEndsItThroughItsOrderedStop)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    const QProcessEnvironment env = session.environment();
    const QString data = env.value("XDG_DATA_HOME") + "/confclient/data";
    ASSERT_TRUE(QDir().mkpath(data));
    QByteArray contacts = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contactList>\n";
    for (int i = 0; i < 400000; ++i)
        contacts += QStringLiteral("<contact name=\"%1 %2\" group=\"0\"><number type=\"1\" value=\"138%3\"/>"
                                   "<number type=\"2\" value=\"%4\"/></contact>\n")
                        .arg(i % 2 == 0 ? QStringLiteral("\u5F20\u4E09") : QStringLiteral("Anna"))
                        .arg(i)
                        .arg(10000000 + i)
                        .arg(qint64(i) * 7919)
                        .toUtf8();
    contacts += "</contactList>\n";
    const QString file = data + "/contact-list.xml";
    ASSERT_TRUE(writeFile(file, contacts));

    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::MergedChannels);
    app.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
    ASSERT_TRUE(app.waitForStarted(10000));
    QByteArray out;
    // The core is up and its phone book service is reading the file.
    ASSERT_TRUE(QT_PUMP_UNTIL((out += app.readAll()).contains("StartLogicService end") ||
                              app.state() != QProcess::Running))
        << out.right(3000).toStdString();
    ASSERT_EQ(app.state(), QProcess::Running) << out.right(3000).toStdString();
    ASSERT_FALSE(out.contains("} PhoneBookService::AfterServiceStarted()"))
        << "the read ended before the signal";
    ::kill(static_cast<pid_t>(app.processId()), SIGTERM);
    ASSERT_TRUE(QT_PUMP_UNTIL(app.state() == QProcess::NotRunning)) << out.right(3000).toStdString();
    out += app.readAll();
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit) << out.right(3000).toStdString();
    EXPECT_EQ(app.exitCode(), 0) << out.right(3000).toStdString();
    for (const char* report : {"ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:"})
        EXPECT_FALSE(out.contains(report)) << report << "\n" << out.right(3000).toStdString();
    EXPECT_TRUE(out.contains("Stop Service finish")) << "the core's ordered stop";
    // The file holds more than the store: a read left to go on ends full.
    EXPECT_FALSE(out.contains("phone book full")) << "the read went on after the signal";
    QFile kept(file);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_TRUE(kept.readAll() == contacts) << "the contact file was changed";
}

// The command line's answers need neither a display nor a profile: the
// program ends before it opens either.
TEST(ProgramCommandLine, AnswersWithoutDisplayOrProfile)
{
    const struct
    {
        QStringList arguments;
        int status;
        QString says;
    } cases[] = {
        {{"--help"}, 0, "Usage: confclient"},
        {{"-h"}, 0, "--version"},
        {{"--version"}, 0, QStringLiteral("confclient " CONFCLIENT_VERSION "\n")},
        {{"--verbose", "--frobnicate"}, 2, "unknown option '--frobnicate'"},
        {{"somefile"}, 2, "unexpected argument 'somefile'"},
    };
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", ":65000"); // no server there
    env.remove("QT_QPA_PLATFORM");
    env.remove("APP_ROOT");
    for (const char* name : {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
        env.insert(name, home.path());
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.arguments.join(' ').toStdString());
        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::MergedChannels);
        app.start(QStringLiteral(CONFCLIENT_PROGRAM), c.arguments);
        ASSERT_TRUE(app.waitForFinished(20000));
        const QString out = QString::fromLocal8Bit(app.readAll());
        EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(app.exitCode(), c.status) << out.toStdString();
        EXPECT_TRUE(out.contains(c.says)) << out.toStdString();
        EXPECT_TRUE(QDir(home.path()).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot))
            << "a profile was made";
    }
}
} // namespace
