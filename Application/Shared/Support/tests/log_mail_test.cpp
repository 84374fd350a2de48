#include "LogMail.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>

#include "loopback_socket.h"
#include "qt_pump.h"
#include "test_table.h"

namespace
{
TEST(LogMailMessage, PartsAndHeadersAsTheReaderExpects)
{
    ZRLogMailAccount a;
    a.fromAddress = "app@example.test\r\nBcc: evil@example.test";
    a.toAddress = "logs@example.test";
    const QByteArray archive("PK\x03\x04 zip bytes");
    const QString text =
        QString::fromUtf8(buildLogMailMessage(a, archive, "logs-AB-CD(2026/01/02 10:11:12).zip", "BOUNDARY"));
    EXPECT_TRUE(text.contains("Subject: Tarnvik QXM logs\r\n"));
    EXPECT_FALSE(text.contains("\r\nBcc:")) << "no header injection from a setting";
    EXPECT_TRUE(text.contains("Content-Type: text/plain\r\nContent-Transfer-Encoding: 8bit\r\n\r\nTarnvik QXM logs\r\n"));
    EXPECT_TRUE(text.contains("Content-Type: text/directory;\r\n\tx-unix-mode=0644;\r\n\tname=\"logs-AB-CD(2026/01/02 "
                              "10:11:12).zip\"\r\n"));
    EXPECT_TRUE(text.contains("Content-Disposition: attachment;\r\n\tfilename=\"logs-AB-CD(2026/01/02 10:11:12).zip\""));
    EXPECT_TRUE(text.contains("Content-Transfer-Encoding: base64\r\n\r\n" + QString::fromLatin1(archive.toBase64())));
    EXPECT_TRUE(text.endsWith("--BOUNDARY--\r\n"));
}

// A local server that requires STARTTLS and a login, as the recipe has it.
class LogMailServer : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        const QString cert = m_dir.filePath("cert.pem"), key = m_dir.filePath("key.pem");
        QProcess openssl;
        openssl.setStandardOutputFile(QProcess::nullDevice());
        openssl.setStandardErrorFile(QProcess::nullDevice());
        openssl.start("openssl", {"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert, "-days",
                                  "2", "-subj", "/CN=localhost", "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1"});
        ASSERT_TRUE(openssl.waitForFinished(30000));
        ASSERT_EQ(openssl.exitCode(), 0);
        m_port = testSupport::freeLoopbackPort();
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start("/usr/bin/python3", {QStringLiteral(CONFCLIENT_SMTP_SINK), "127.0.0.1", QString::number(m_port),
                                            cert, key, m_dir.filePath("maildir"), "mailer", "s3cret"});
        ASSERT_TRUE(m_server.waitForStarted(10000));
        ASSERT_TRUE(QT_PUMP_UNTIL(m_server.readAllStandardOutput().contains("listening") ||
                                  m_server.state() == QProcess::NotRunning));
        ASSERT_EQ(m_server.state(), QProcess::Running);
        m_account.relayHost = QString("localhost:%1").arg(m_port);
        m_account.fromAddress = "app@example.test";
        m_account.toAddress = "logs@example.test";
        m_account.login = "mailer";
        m_account.password = "s3cret";
        m_account.caFile = cert;
    }
    void TearDown() override
    {
        if (m_server.state() == QProcess::Running)
        {
            m_server.terminate();
            m_server.waitForFinished(10000);
        }
    }
    QStringList mails() const { return QDir(m_dir.filePath("maildir/new")).entryList(QDir::Files); }

    QTemporaryDir m_dir;
    QProcess m_server;
    int m_port = 0;
    ZRLogMailAccount m_account;
};

TEST_F(LogMailServer, MailArrivesOverTlsWithTheArchiveAttached)
{
    QByteArray archive;
    for (int i = 0; i < 3000; ++i)
        archive.append(static_cast<char>(i * 7));
    const LogMailResult r = sendLogMail(m_account, archive, "logs-1234(2026/01/02 03:04:05).zip", 20);
    ASSERT_TRUE(r.ok) << r.error.toStdString();
    ASSERT_EQ(mails().size(), 1);
    QFile f(m_dir.filePath("maildir/new/" + mails().first()));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // The mailbox stores lines with LF ends.
    const QByteArray mail = f.readAll().replace("\r\n", "\n");
    EXPECT_TRUE(mail.contains("Subject: Tarnvik QXM logs"));
    EXPECT_TRUE(mail.contains("Content-Disposition: attachment;\n\tfilename=\"logs-1234(2026/01/02 03:04:05).zip\""));
    const QByteArray marker = "Content-Transfer-Encoding: base64\n\n";
    const qsizetype start = mail.indexOf(marker);
    ASSERT_GT(start, 0);
    const qsizetype end = mail.indexOf("\n--", start);
    QByteArray body = mail.mid(start + marker.size(), end - start - marker.size());
    body.replace("\n", "");
    EXPECT_EQ(QByteArray::fromBase64(body), archive);
}

TEST_F(LogMailServer, RefusedSendsReportFailureAndSendNothing)
{
    const struct
    {
        const char* what;
        std::function<void(ZRLogMailAccount&)> change;
    } cases[] = {
        {"wrong password", [](ZRLogMailAccount& a) { a.password = "wrong"; }},
        {"unknown CA", [](ZRLogMailAccount& a) { a.caFile.clear(); }},
        {"no account", [](ZRLogMailAccount& a) { a.relayHost.clear(); }},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        ZRLogMailAccount a = m_account;
        c.change(a);
        const LogMailResult r = sendLogMail(a, "zip", "logs.zip", 20);
        EXPECT_FALSE(r.ok) << c.what;
        EXPECT_FALSE(r.error.contains("wrong")) << "the error never carries the password";
    }
    EXPECT_TRUE(mails().isEmpty());
}
} // namespace
