#pragma once
// The registrar and the real program as one end of a call through it. The
// program's account "carol" (password "carolpw") at the registrar and its
// own SIP ports, free ones, are written into its configuration before it
// starts; it is started and registered there with its settled
// configuration. Its log is gathered as it comes and kept in a file at the
// end, whatever the outcome. The test program defines CONFCLIENT_PROGRAM.
#include <gtest/gtest.h>

#include <QProcessEnvironment>

#include <utility>

#include "qt_pump.h"
#include "sip_peers.h"

namespace sipPeers
{
// kamailio as the registrar (startKamailio's, in `folder`) on a free port of
// `host`, given in `port`, once it takes requests.
inline void startRegistrar(Process& kam, int& port, const QString& folder, const QString& host,
                           const QList<QPair<QString, QString>>& users)
{
    port = freeListenPort();
    ASSERT_GT(port, 0);
    ASSERT_TRUE(startKamailio(kam, folder, host, port, users));
    ASSERT_TRUE(QT_PUMP_UNTIL(testSupport::udpPortBound(port) || kam.p.state() != QProcess::Running));
    ASSERT_EQ(kam.p.state(), QProcess::Running) << kam.p.readAll().toStdString();
}

class RegisteredProgram
{
public:
    explicit RegisteredProgram(QString logFile) : m_logFile(std::move(logFile)) {}
    ~RegisteredProgram() { writeFile(m_logFile, log()); }
    RegisteredProgram(const RegisteredProgram&) = delete;
    RegisteredProgram& operator=(const RegisteredProgram&) = delete;

    // Writes the configuration into the data folder of `env`, starts the
    // program in `env` and waits until it is registered at
    // host:registrarPort or has ended.
    void start(const QProcessEnvironment& env, const QString& host, int registrarPort)
    {
        const QString config = env.value("XDG_DATA_HOME") + "/confclient/config/";
        m_sipPort = freeListenPort(2); // and TLS above it
        ASSERT_TRUE(writeFile(config + "default.ini",
                              QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n")
                                  .arg(m_sipPort)
                                  .arg(m_sipPort + 1)
                                  .toUtf8()));
        ASSERT_TRUE(writeFile(config + "account.ini",
                              QStringLiteral("[1]\nenable = 1\nuser_name = carol\nauth_name = carol\n"
                                             "password = carolpw\ndisplay_name = Carol\n"
                                             "sip_server.1.address = %1\nsip_server.1.port = %2\n"
                                             "sip_server.1.expires = 300\n")
                                  .arg(host)
                                  .arg(registrarPort)
                                  .toUtf8()));
        app.p.setProcessEnvironment(env);
        app.p.setProcessChannelMode(QProcess::MergedChannels);
        app.p.start(QStringLiteral(CONFCLIENT_PROGRAM), {});
        ASSERT_TRUE(app.p.waitForStarted(10000));
        ASSERT_TRUE(QT_PUMP_UNTIL(registeredWithSettledConfiguration(log(), config) ||
                                  app.p.state() != QProcess::Running))
            << log().right(3000).toStdString();
    }

    // Its log so far (its standard output and error).
    const QByteArray& log()
    {
        m_log += app.p.readAll();
        return m_log;
    }
    // The port it takes SIP over UDP on.
    int sipPort() const { return m_sipPort; }

    // Stopped after its log is kept.
    Process app;

private:
    QString m_logFile;
    QByteArray m_log;
    int m_sipPort = 0;
};
} // namespace sipPeers
