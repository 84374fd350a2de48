// Signalling over TLS the way a user sets it up: a fresh profile whose
// account.ini names TLS as the server's transport, the registrar's CA put in
// the profile's certs folder and hashed with `openssl rehash`, the account
// typed into the SIP page with the registrar's TLS port. kamailio serves TLS
// with a certificate of the test's own CA, baresip registers over UDP. Calls
// both ways carry sound, and everything kamailio sends the program (an
// INVITE, its ACK, a BYE, the answers to the program's requests) goes over
// the connection the program's registration opened. Without the CA the SIP page names the refused
// certificate in full. A damaged device certificate is named on screen, SIP
// still registers over UDP, and SIGTERM still ends the program.
#include <QElapsedTimer>
#include <QTemporaryDir>

#include <csignal>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
class FirstCallOverTls : public WithTlsRegistrar<Session>
{
protected:
    // The requests of that method kamailio sent to the program: each went
    // over TLS to the port the program's registration came from.
    void expectOverTheRegistrationsConnection(const QString& method)
    {
        const QStringList all = flow();
        QStringList toProgram;
        for (const QString& line : all)
            if (line.startsWith(method + " ") && line.contains(QStringLiteral("to tls:%1:").arg(host())))
                toProgram << line;
        EXPECT_FALSE(toProgram.isEmpty()) << "no " << method.toStdString() << " to the program over TLS:\n"
                                          << all.join('\n').toStdString();
        const QString port = registeredFrom();
        for (const QString& line : toProgram)
            EXPECT_TRUE(line.contains(QStringLiteral("to tls:%1:%2 ").arg(host(), port)))
                << line.toStdString() << " (the registration came from port " << port.toStdString() << ")";
    }
    // The source port of the program's last REGISTER over TLS.
    QString registeredFrom()
    {
        QString port;
        for (const QString& line : flow())
        {
            const QRegularExpressionMatch m =
                QRegularExpression(QStringLiteral("^came REGISTER from tls:%1:(\\d+)$")
                                       .arg(QRegularExpression::escape(host())))
                    .match(line);
            if (m.hasMatch())
                port = m.captured(1);
        }
        return port;
    }
    // The 200s to an INVITE that kamailio forwarded from the program: one,
    // as the ACK reached it.
    int programInviteOks()
    {
        int n = 0;
        for (const QString& line : flow())
            n += line.startsWith("INVITE 200 to udp:");
        return n;
    }
};

class ProgramWithADamagedDeviceCertificate : public Session
{
};

class SipPageOfAFreshProgram : public Session
{
};
} // namespace

TEST_F(FirstCallOverTls, IncomingCallAnsweredWithSoundAndEndedFromTheWindow)
{
    ASSERT_NO_FATAL_FAILURE(prepareProfile(true));
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "manual"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount(kRegistrarTlsPort));
    ASSERT_FALSE(registeredFrom().isEmpty()) << "not registered over TLS:\n"
                                             << flow().join('\n').toStdString();

    m_bsCtrl.send("dial", QStringLiteral("sip:%1@%2").arg(kUser, registrar()));
    QRect answer;
    ASSERT_TRUE(
        QT_PUMP_UNTIL((answer = find("Answer")).isValid() || m_bsCtrl.count("CALL_CLOSED") > 0 || !running()))
        << "no incoming screen; baresip: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString() << "\n"
        << flow().join('\n').toStdString();
    shot("incoming");
    clickAt(answer.center());
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_ESTABLISHED") == 1 || m_bsCtrl.count("CALL_CLOSED") > 0 ||
                              !running()));
    ASSERT_EQ(m_bsCtrl.count("CALL_ESTABLISHED"), 1)
        << "closed: " << m_bsCtrl.params("CALL_CLOSED").join(", ").toStdString();
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "the answered call"));
    shot("talking");
    ASSERT_TRUE(clickInCall("End Call"));
    ASSERT_TRUE(QT_PUMP_UNTIL(m_bsCtrl.count("CALL_CLOSED") == 1 || !running()));
    // baresip's 200 to our BYE came back over the registration's connection.
    EXPECT_TRUE(
        QT_PUMP_UNTIL(flow().filter(QRegularExpression("^BYE 200 to tls:")).size() == 1 || !running()))
        << flow().join('\n').toStdString();
    for (const char* method : {"INVITE", "ACK", "BYE 200"})
    {
        SCOPED_TRACE(method);
        expectOverTheRegistrationsConnection(method);
    }
    EXPECT_EQ(programInviteOks(), 1) << "the program sent its 200 again, its ACK lost:\n"
                                     << flow().join('\n').toStdString();
    keep("sip-flow.txt", flow().join('\n').toUtf8());
}

// The far end hangs up: its BYE reaches the program over the connection too.
TEST_F(FirstCallOverTls, PlacedCallWithSoundEndedByTheFarEnd)
{
    ASSERT_NO_FATAL_FAILURE(prepareProfile(true));
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount(kRegistrarTlsPort));
    ASSERT_NO_FATAL_FAILURE(callBaresip());
    ASSERT_NO_FATAL_FAILURE(soundBothWays("bsspk", kBaresipTone, "the placed call"));
    shot("talking");
    m_bsCtrl.send("hangup", "");
    EXPECT_TRUE(QT_PUMP_UNTIL(programLog().contains("fireEvent eventName:ZRFinishEvent") || !running()))
        << flow().join('\n').toStdString();
    EXPECT_TRUE(
        QT_PUMP_UNTIL(flow().filter(QRegularExpression("^BYE 200 to udp:")).size() == 1 || !running()))
        << "the program's answer to the BYE never came back:\n"
        << flow().join('\n').toStdString();
    for (const char* method : {"INVITE 200", "BYE"})
    {
        SCOPED_TRACE(method);
        expectOverTheRegistrationsConnection(method);
    }
    keep("sip-flow.txt", flow().join('\n').toUtf8());
}

// The registrar's certificate comes from a CA nothing on this machine or in
// the profile vouches for: the SIP page names the refusal, and nothing is
// sent over the connection.
TEST_F(FirstCallOverTls, UntrustedServerCertificateIsNamedOnTheSipPage)
{
    ASSERT_NO_FATAL_FAILURE(prepareProfile(false));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(typeAccount(kRegistrarTlsPort));
    const QString refused = QStringLiteral("Server certificate not trusted");
    const auto state = [&] {
        return atspi({"dump"}).section("label 'Register Status:'", 1).section('\n', 1, 1).simplified();
    };
    ASSERT_TRUE(QT_PUMP_UNTIL(find(refused, "label").isValid() || !running()))
        << "the page's state line: \"" << state().toStdString() << "\"\n"
        << programLog().right(3000).toStdString();
    shot("sip-page-untrusted");
    EXPECT_TRUE(flow().filter(QRegularExpression("^REGISTER ")).isEmpty())
        << "a REGISTER went over the refused connection:\n"
        << flow().join('\n').toStdString();
}

// A device certificate that cannot be used (garbage where the PEM file should
// be): the window names the file and what to do, the account registers over
// UDP all the same, and SIGTERM ends the program.
TEST_F(ProgramWithADamagedDeviceCertificate, NamedOnScreenSipRegistersAndSigtermEndsTheProgram)
{
    const QString file =
        m_desktop.environment().value("XDG_CONFIG_HOME") + "/confclient/certs/server/WebServer.pem";
    QByteArray garbage(4096, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) & 0xff);
    ASSERT_TRUE(writeFile(file, "-----BEGIN CERTIFICATE-----\n" + garbage.toBase64().left(900) + "\n"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    const auto notice = [&] {
        return atspi({"names", "label"}).split('\n').filter("WebServer.pem").join(' ');
    };
    EXPECT_TRUE(QT_PUMP_UNTIL(!notice().isEmpty() || !running())) << atspi({"names", "label"}).toStdString();
    EXPECT_TRUE(notice().contains("Replace it")) << notice().toStdString();
    shot("damaged-certificate-notice");
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    EXPECT_FALSE(programLog().contains("is in use")) << programLog().right(3000).toStdString();

    QElapsedTimer stopping;
    stopping.start();
    ASSERT_EQ(::kill(pid_t(m_app.p.processId()), SIGTERM), 0);
    const bool ended = testSupport::waitUntil(
        "the program ended after SIGTERM", [&] { return !running(); }, qtPumpStep, std::chrono::seconds(60));
    fprintf(stderr, "SIGTERM to the end of the program: %lld ms\n",
            static_cast<long long>(stopping.elapsed()));
    EXPECT_TRUE(ended) << programLog().right(3000).toStdString();
    EXPECT_EQ(m_app.p.exitStatus(), QProcess::NormalExit);
}

// No field of the SIP page takes a transport: a user who types one after the
// server's address is told so instead of the account going over UDP.
TEST_F(SipPageOfAFreshProgram, ServerTypedWithATransportIsRefusedWithItsReason)
{
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(typeAccount(kRegistrarPort, host() + ";transport=tls"));
    const QString refused = QStringLiteral("Server: a host or address only, no ;transport");
    EXPECT_TRUE(QT_PUMP_UNTIL(find(refused, "label").isValid() || !running()))
        << atspi({"names", "label"}).toStdString() << programLog().right(3000).toStdString();
    shot("sip-page-server-with-transport");
    EXPECT_TRUE(sipMessages().empty())
        << "a request went out: " << sipMessages().front().firstLine.toStdString();
}
