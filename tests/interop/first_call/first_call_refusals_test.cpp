// Settings and peers the program cannot go along with, as a user meets them:
// each refusal is named on screen with the way on, in English and in Chinese.
// - account.ini written by hand before the start with a value outside its
//   key's range: the SIP page names the setting and the values it takes, and
//   no REGISTER leaves;
// - a TLS registrar whose certificate (from a trusted CA) is for another
//   host: the SIP page names the certificate's names, not an untrusted CA;
// - a peer that requires SRTP (baresip with "srtp-mand") refusing our plain
//   offer with a bare 488: the end of the call names SRTP and the setting.
#include <QFileInfo>

#include <map>

#include "first_call_session.h"

using namespace firstCall;

namespace
{
// The profile chose Chinese before the next start.
void chooseChinese(const HeadlessSession& desktop)
{
    const QString defaults = desktop.path("home/config/confclient/defaults.ini");
    QDir().mkpath(QFileInfo(defaults).absolutePath());
    ASSERT_TRUE(writeFile(defaults, "[General]\nLanguage=zh-Hans\nLanguageInitialized=true\n"));
}

class RefusedSettings : public Session
{
protected:
    // The SIP page of the running program, with the named settings button
    // (the page's title is "SIP" in both languages).
    void openSipPage(const QString& settings)
    {
        ASSERT_TRUE(click(settings, "push button"));
        ASSERT_TRUE(click("SIP"));
    }
    // The page's state line: the label after "Register Status:" (in either language).
    QString stateLine()
    {
        const QString dump = atspi({"dump"});
        for (const char* title : {"label 'Register Status:'", "label '注册状态：'"})
            if (dump.contains(title))
            {
                // "label 'its text' x,y wxh", in double quotes when it holds a '
                const QString line = dump.section(title, 1).section('\n', 1, 1).trimmed();
                const QRegularExpressionMatch m =
                    QRegularExpression(QStringLiteral("^label (['\"])(.*)\\1 -?\\d+,-?\\d+ \\d+x\\d+$"))
                        .match(line);
                return m.hasMatch() ? m.captured(2) : line;
            }
        return QString();
    }
    int registers()
    {
        int n = 0;
        for (const SipMessage& m : sipMessages())
            n += m.firstLine.startsWith("REGISTER ");
        return n;
    }
};

class CertificateForAnotherHost : public WithTlsRegistrar<RefusedSettings>
{
protected:
    CertificateForAnotherHost() { m_registrarNames = QStringLiteral("DNS:registrar.example.test"); }
};

class PeerRequiringSrtp : public Session
{
};
} // namespace

// Each row: the account as a user writes it into account.ini (the README's
// keys) with one value outside its range, then the program started. The
// last row is read in Chinese.
TEST_F(RefusedSettings, ValueOutsideItsRangeIsNamedOnTheSipPageAndNothingRegisters)
{
    const struct
    {
        const char* key;
        const char* value;
        const char* shown; // the state line in English
    } rows[] = {
        {"sip_server.1.transport_type", "7", "sip_server.1.transport_type = 7: 0 UDP, 1 TCP or 2 TLS"},
        {"sip_server.1.transport_type", "-1", "sip_server.1.transport_type = -1: 0 UDP, 1 TCP or 2 TLS"},
        {"sip_server.1.transport_type", "abc", "sip_server.1.transport_type = abc: 0 UDP, 1 TCP or 2 TLS"},
        {"sip_server.1.port", "70000",
         "sip_server.1.port = 70000: a port from 1 to 65535, or empty for the default"},
        {"sip_server.1.port", "0", "sip_server.1.port = 0: a port from 1 to 65535, or empty for the default"},
        {"srtp_encryption", "9", "srtp_encryption = 9: 0 off, 1 offered or 2 required"},
    };
    const QString accounts =
        m_desktop.environment().value("XDG_DATA_HOME") + "/confclient/config/account.ini";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(accounts).absolutePath()));
    const size_t last = std::size(rows) - 1;
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const auto& r = rows[i];
        SCOPED_TRACE(QStringLiteral("%1 = %2").arg(r.key, r.value).toStdString());
        m_app.stop();
        std::map<QString, QString> keys = {{"enable", "1"},
                                           {"user_name", kUser},
                                           {"auth_name", kUser},
                                           {"sip_server.1.address", host()},
                                           {"sip_server.1.port", QString::number(kRegistrarPort)}};
        keys[r.key] = r.value;
        QByteArray text = "[1]\n";
        for (const auto& [key, value] : keys)
            text += (key + " = " + value + "\n").toUtf8();
        ASSERT_TRUE(writeFile(accounts, text));
        const bool chinese = i == last;
        if (chinese)
            ASSERT_NO_FATAL_FAILURE(chooseChinese(m_desktop));
        const int before = registers();
        ASSERT_NO_FATAL_FAILURE(startProgram(chinese ? "设置" : "Settings"));
        ASSERT_NO_FATAL_FAILURE(openSipPage(chinese ? "设置" : "Settings"));
        const QString shown = chinese ? QStringLiteral("srtp_encryption = 9：0 关闭、1 提供或 2 必需")
                                      : QString::fromUtf8(r.shown);
        EXPECT_TRUE(QT_PUMP_UNTIL(stateLine() == shown || !running()))
            << "the page's state line: \"" << stateLine().toStdString() << "\"\n"
            << programLog().right(3000).toStdString();
        shot(QStringLiteral("%1-%2%3").arg(r.key, r.value, chinese ? "-zh" : ""));
        EXPECT_EQ(registers(), before) << "a REGISTER went out with a guessed value";
    }
}

// The CA is trusted but the certificate names another host than the one
// typed into Server: the page says so and names the certificate's host, in
// both languages, and nothing is sent over the refused connection.
TEST_F(CertificateForAnotherHost, IsNamedOnTheSipPageApartFromAnUntrustedOne)
{
    ASSERT_NO_FATAL_FAILURE(prepareProfile(true));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(typeAccount(kRegistrarTlsPort));
    const QString english =
        QStringLiteral("The server's certificate is for another name: registrar.example.test");
    EXPECT_TRUE(QT_PUMP_UNTIL(stateLine() == english || !running()))
        << "the page's state line: \"" << stateLine().toStdString() << "\"\n"
        << programLog().right(3000).toStdString();
    shot("sip-page-certificate-for-another-name");
    m_app.stop();
    ASSERT_NO_FATAL_FAILURE(chooseChinese(m_desktop));
    ASSERT_NO_FATAL_FAILURE(startProgram("设置"));
    ASSERT_NO_FATAL_FAILURE(openSipPage("设置"));
    const QString chinese = QStringLiteral("服务器证书是为另一个名称签发的：registrar.example.test");
    EXPECT_TRUE(QT_PUMP_UNTIL(stateLine() == chinese || !running()))
        << "the page's state line: \"" << stateLine().toStdString() << "\"\n"
        << programLog().right(3000).toStdString();
    shot("sip-page-certificate-for-another-name-zh");
    EXPECT_TRUE(flow().filter(QRegularExpression("^came REGISTER ")).isEmpty())
        << "a REGISTER went over the refused connection:\n"
        << flow().join('\n').toStdString();
}

// Our plain offer (the default, srtp_encryption absent) to baresip, which
// requires SRTP and answers a bare 488: the end of the call points at SRTP
// and at the setting, in both languages.
TEST_F(PeerRequiringSrtp, RefusingOurPlainOfferNamesSrtpAndTheSetting)
{
    m_baresipMediaEncryption = "srtp-mand";
    ASSERT_NO_FATAL_FAILURE(startBaresip(false, "auto"));
    ASSERT_NO_FATAL_FAILURE(startProgram());
    ASSERT_NO_FATAL_FAILURE(enterAccount());
    ASSERT_NO_FATAL_FAILURE(dial(kBaresipUser));
    const QString english = QStringLiteral("The other party requires encrypted media (SRTP), or has no audio "
                                           "or video format in common: to offer "
                                           "SRTP, set srtp_encryption = 2 in account.ini");
    EXPECT_TRUE(QT_PUMP_UNTIL(find(english, "label").isValid() || !running()))
        << atspi({"names", "label"}).toStdString() << programLog().right(3000).toStdString();
    shot("call-refused-for-srtp");
    EXPECT_TRUE(find("Call Failed", "label").isValid()) << atspi({"names", "label"}).toStdString();
    // kamailio's log of the INVITE may come after the end screen.
    EXPECT_TRUE(QT_PUMP_UNTIL(!lastSdp("INVITE", false).isEmpty())) << kamailioLog().toStdString();
    EXPECT_TRUE(lastSdp("INVITE", false).contains(" RTP/AVP ")) << "the offer was plain";
    m_app.stop();
    ASSERT_NO_FATAL_FAILURE(chooseChinese(m_desktop));
    ASSERT_NO_FATAL_FAILURE(startProgram("设置"));
    // The stored account registers again: its state line reads "Registered".
    ASSERT_TRUE(click("设置", "push button"));
    ASSERT_TRUE(click("SIP"));
    ASSERT_TRUE(QT_PUMP_UNTIL(find("已注册", "label").isValid() || !running()))
        << atspi({"names", "label"}).toStdString() << programLog().right(3000).toStdString();
    ASSERT_TRUE(click("拨号", "push button"));
    ASSERT_TRUE(QT_PUMP_UNTIL(find("呼叫", "push button").isValid()));
    for (QChar digit : QString(kBaresipUser))
        ASSERT_TRUE(click(QString(digit), "push button"));
    ASSERT_TRUE(click("呼叫", "push button"));
    const QString chinese = QStringLiteral(
        "对方要求加密媒体（SRTP），或与对方没有共同的音视频格式：要提供 SRTP，请在 account.ini 中设置 "
        "srtp_encryption = 2");
    EXPECT_TRUE(QT_PUMP_UNTIL(find(chinese, "label").isValid() || !running()))
        << atspi({"names", "label"}).toStdString() << programLog().right(3000).toStdString();
    shot("call-refused-for-srtp-zh");
}
