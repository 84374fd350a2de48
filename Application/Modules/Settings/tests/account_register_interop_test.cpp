// The SIP account entered on the settings page reaches the running core,
// which registers it at a real kamailio; the page's state line then reads
// "Registered". A password the registrar refuses is shown as an error and
// tried no more until the user changes it. A registration left running stays
// registered through the registrar's new challenges, its shorter expiries and
// its restart. The core runs in this process with the program's bridge.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include "AppDelegate.h"
#include "AppLanguageManager.h"
#include "ColorCatalog.h"
#include "CoreBridge.h"
#include "CoreLink.h"
#include "LogicCapture.h"
#include "ZRCheckBox.h"
#include "ZRSettingPageController.h"
#include "kamailio_peer.h"
#include "private_network.h"
#include "sipp_peer.h"
#include "ZRLoginManager.h"
#include "AppLanguageManager.h"
#include "loopback_socket.h"
#include "qt_pump.h"

namespace
{
// The colour the label's text is drawn in (the theme's rule for its looks).
QColor shownColour(QLabel* label)
{
    label->ensurePolished();
    return label->palette().color(label->foregroundRole());
}

void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}
// Sends an INVITE for alice to the registrar from a socket of 127.0.0.3 and
// waits for the ringing the registered program sends back through it; the
// call is cancelled again. False when the registrar answers otherwise (404:
// nobody registered) or nothing comes within the deadline.
bool callThroughRegistrarRings(const kamailioPeer& registrar, std::string& answer)
{
    int myPort = 0;
    const int s = kamailioPeer::clientSocket(myPort);
    sockaddr_in to = registrar.address();
    const int registrarPort = registrar.port();
    static int round = 0;
    const std::string id = "ringcheck" + std::to_string(++round);
    const std::string uri =
        "sip:alice@" + std::string(kamailioPeer::kHost) + ":" + std::to_string(registrarPort);
    const std::string common = "Via: SIP/2.0/UDP 127.0.0.3:" + std::to_string(myPort) + ";branch=z9hG4bK" +
                               id + "\r\nMax-Forwards: 70\r\nTo: <" + uri +
                               ">\r\nFrom: <sip:bob@127.0.0.3>;tag=rc1\r\nCall-ID: " + id + "@127.0.0.3\r\n";
    const std::string invite = "INVITE " + uri + " SIP/2.0\r\n" + common +
                               "CSeq: 1 INVITE\r\nContact: <sip:bob@127.0.0.3:" + std::to_string(myPort) +
                               ">\r\nContent-Length: 0\r\n\r\n";
    sendto(s, invite.data(), invite.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    bool rang = false;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (!rang && std::chrono::steady_clock::now() < deadline)
    {
        {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            ::testSupport::pollPause();
        }
        char buf[4096];
        const ssize_t n = recv(s, buf, sizeof buf - 1, 0);
        if (n < 12)
            continue;
        const std::string reply(buf, size_t(n));
        if (reply.rfind("SIP/2.0 100", 0) == 0)
            continue;
        answer = reply.substr(0, reply.find('\r'));
        if (reply.rfind("SIP/2.0 18", 0) == 0 || reply.rfind("SIP/2.0 2", 0) == 0)
            rang = true;
        else
            break;
    }
    const std::string cancel =
        "CANCEL " + uri + " SIP/2.0\r\n" + common + "CSeq: 1 CANCEL\r\nContent-Length: 0\r\n\r\n";
    sendto(s, cancel.data(), cancel.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    close(s);
    return rang;
}
} // namespace

class SettingsPageWithCore : public ::testing::Test
{
protected:
    // The registrar, the core and the callers in a network of the test's
    // own: a registrar restarted on its port finds that port still free.
    static void SetUpTestSuite()
    {
        privateNetwork::enter();
        ASSERT_EQ(privateNetwork::failure(), "");
    }
    void SetUp() override
    {
        ASSERT_TRUE(m_root.isValid());
        for (const char* sub : {"data", "config", "cache", "run", "home"})
            QDir().mkpath(m_root.filePath(sub));
        QFile::setPermissions(m_root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        setenv("APP_ROOT", m_root.filePath("data").toLocal8Bit().constData(), 1);
        setenv("XDG_CONFIG_HOME", m_root.filePath("config").toLocal8Bit().constData(), 1);
        setenv("XDG_CACHE_HOME", m_root.filePath("cache").toLocal8Bit().constData(), 1);
        setenv("XDG_RUNTIME_DIR", m_root.filePath("run").toLocal8Bit().constData(), 1);
        setenv("HOME", m_root.filePath("home").toLocal8Bit().constData(), 1);

        m_registrar.set_request_log(true);
        configureRegistrar(m_registrar);
        std::string why;
        ASSERT_TRUE(m_registrar.start(why)) << why;

        // The core's own SIP ports are free ones, not the well-known 5060 and
        // 5061 that another SIP program on the machine may hold.
        const int sipPort = testSupport::freeListenPorts(2); // and TLS above it
        ASSERT_GT(sipPort, 0);
        QDir().mkpath(m_root.filePath("data/config"));
        {
            QFile ini(m_root.filePath("data/config/default.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write(QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n")
                          .arg(sipPort)
                          .arg(sipPort + 1)
                          .toUtf8() +
                      sipSettings());
        }
        // A failed registration is tried again after 2 s instead of 30 (so a
        // retry would show within the test's window).
        {
            QFile ini(m_root.filePath("data/config/account.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[1]\nreg_fail_retry_interval = 2\n" + accountSettings());
        }

        installCoreBridge();
        forwardCoreNotifications();
        ZRSettingsBundle::mainBundle().resourcePath = QStringLiteral(CONFCLIENT_BUNDLE_DIR);
        ZRSettingsBundle::mainBundle().userPath = m_root.filePath("data/bundle");

        m_delegate = std::make_unique<AppDelegate>(QStringLiteral(CONFCLIENT_SHIPPED_DEFAULTS), m_root.filePath("data"));
        m_delegate->StartLogicService();
        // The core's diagnostics capture the process's output; the test's own report stays on it.
        if (isOutputCaptureRunning())
            stopOutputCapture();
        ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().isInitSucess()));
        m_page = makeSettingsPage("ZRSipController");
        sip().view()->show();
    }
    void TearDown() override
    {
        m_page.reset();
        if (m_delegate)
            m_delegate->applicationWillTerminate();
    }

    virtual void configureRegistrar(kamailioPeer&) {}
    // More lines of the account's stored settings.
    virtual QByteArray accountSettings() { return {}; }
    // More lines of default.ini's [sip] section.
    virtual QByteArray sipSettings() { return {}; }
    ZRSettingPageController& sip() { return static_cast<ZRSettingPageController&>(*m_page); }
    QLineEdit* field(const char* key)
    {
        auto* cell = qobject_cast<ZRTextFieldCell*>(sip().cellForKey(key));
        return cell ? cell->textField() : nullptr;
    }
    ZRTitleValueCell* stateLine() { return qobject_cast<ZRTitleValueCell*>(sip().cellForKey("SIP_Reg_Status")); }
    // The account typed on the page and saved, as a person does it.
    void enterAccount(const QString& password, int port = 0, const QString& server = kamailioPeer::kHost)
    {
        auto* enable = qobject_cast<ZRCheckBoxCell*>(sip().cellForKey("SIP_Switch"));
        ASSERT_NE(enable, nullptr);
        if (!enable->checkBox()->checked())
            QTest::mouseClick(enable->checkBox(), Qt::LeftButton);
        type(field("SIP_User_Name"), "alice");
        type(field("SIP_Reg_Name"), "alice");
        type(field("SIP_Password"), password);
        type(field("SIP_Server"), server);
        type(field("SIP_Port"), QString::number(port > 0 ? port : m_registrar.port()));
        ASSERT_NE(sip().saveBtn(), nullptr);
        ASSERT_TRUE(sip().saveBtn()->isEnabled());
        QTest::mouseClick(sip().saveBtn(), Qt::LeftButton);
    }

    QTemporaryDir m_root;
    kamailioPeer m_registrar;
    std::unique_ptr<AppDelegate> m_delegate;
    std::unique_ptr<ui::ViewController> m_page;
};

TEST_F(SettingsPageWithCore, SipAccountEnteredOnThePageRegistersAtKamailio)
{
    ASSERT_NO_FATAL_FAILURE(enterAccount("alicepw"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    ASSERT_NE(stateLine(), nullptr);
    EXPECT_TRUE(QT_PUMP_UNTIL(stateLine()->valueLabel()->text() == QStringLiteral("Registered")));
    // The password went to the core, never back to the page.
    EXPECT_EQ(CoreBridge::shared().getStringConfig("account.ini", "1", "user_name", ""), "alice");
}

// A refused password: one REGISTER without and one with the credentials,
// then none until the user changes the password (a registrar locks an account
// after a few failed logins); the page shows the failure as an error.
TEST_F(SettingsPageWithCore, RefusedPasswordIsAnErrorAndNotTriedAgainUntilChanged)
{
    ASSERT_NO_FATAL_FAILURE(enterAccount("wrongpw"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 3))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    ASSERT_NE(stateLine(), nullptr);
    ASSERT_TRUE(QT_PUMP_UNTIL(
        stateLine()->valueLabel()->text() ==
        QStringLiteral("Registration failed: the server refused the account name or password")));
    EXPECT_EQ(shownColour(stateLine()->valueLabel()), ColorCatalog::errorTextColor()) << "shown as an error";
    ASSERT_TRUE(QT_PUMP_UNTIL(m_registrar.requests_seen("REGISTER") >= 2));
    // Three retry intervals: a retry (4 REGISTERs a round before) would show.
    QTest::qWait(6500);
    EXPECT_EQ(m_registrar.requests_seen("REGISTER"), 2) << "a refused login is not repeated";
    EXPECT_EQ(CoreBridge::shared().getSipAccountState(0), 3);

    // The right password registers at once.
    ASSERT_NO_FATAL_FAILURE(enterAccount("alicepw"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    EXPECT_TRUE(QT_PUMP_UNTIL(stateLine()->valueLabel()->text() == QStringLiteral("Registered")));
    EXPECT_EQ(shownColour(stateLine()->valueLabel()), ColorCatalog::okGreenColor());
}

// A registrar whose nonces live 5 s and that grants 8 s of the hour asked:
// each refresh (every 4 s, half the granted time) either reuses a nonce still
// good or meets a new challenge for one that ran out, which is answered; the
// line stays registered throughout and a call through the registrar rings at
// the end. The lives are short so that a line meets many of them in seconds.
class SettingsPageWithStrictRegistrar : public SettingsPageWithCore
{
protected:
    void configureRegistrar(kamailioPeer& registrar) override
    {
        registrar.set_nonce_expire(5);
        registrar.set_max_expires(8);
        registrar.set_proxy(true);
    }
    // Pumps the page for `span`; false when the line left the registered state meanwhile.
    bool staysRegisteredFor(std::chrono::seconds span)
    {
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end)
        {
            {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                ::testSupport::pollPause();
            }
            if (CoreBridge::shared().getSipAccountState(0) != 2)
                return false;
        }
        return true;
    }
};

TEST_F(SettingsPageWithStrictRegistrar, StaysRegisteredThroughNewChallengesAndShortExpiries)
{
    ASSERT_NO_FATAL_FAILURE(enterAccount("alicepw"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    const int atStart = m_registrar.requests_seen("REGISTER");
    // Seven nonce lives and four granted expiries.
    EXPECT_TRUE(staysRegisteredFor(std::chrono::seconds(36)))
        << "state " << CoreBridge::shared().getSipAccountState(0) << " after "
        << m_registrar.requests_seen("REGISTER") - atStart << " more REGISTERs";
    // A refresh before each granted expiry (every 4 s) and new challenges among them.
    EXPECT_GE(m_registrar.requests_seen("REGISTER") - atStart, 8);
    EXPECT_EQ(stateLine()->valueLabel()->text(), QStringLiteral("Registered"));
    std::string answer;
    EXPECT_TRUE(callThroughRegistrarRings(m_registrar, answer)) << "answer: " << answer;
}

// The registrar restarts (its bindings and nonces gone): the line's next
// refresh meets a challenge for a nonce the registrar no longer knows,
// answers it and is registered again at the new registrar within seconds,
// which the page shows; a call through it rings.
TEST_F(SettingsPageWithStrictRegistrar, RegistersAgainWhenTheRegistrarRestarts)
{
    ASSERT_NO_FATAL_FAILURE(enterAccount("alicepw"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    const int port = m_registrar.port();
    m_registrar.stop();
    std::string why;
    ASSERT_TRUE(m_registrar.start(why, port)) << why;
    const auto restarted = std::chrono::steady_clock::now();
    // The refresh comes within the granted 8 s; the new registrar then holds a binding.
    ASSERT_TRUE(QT_PUMP_UNTIL(m_registrar.requests_seen("REGISTER") >= 2));
    std::string answer;
    EXPECT_TRUE(QT_PUMP_UNTIL(callThroughRegistrarRings(m_registrar, answer))) << "answer: " << answer;
    EXPECT_EQ(CoreBridge::shared().getSipAccountState(0), 2);
    EXPECT_TRUE(QT_PUMP_UNTIL(stateLine()->valueLabel()->text() == QStringLiteral("Registered")));
    std::printf("registered again %.1f s after the registrar restarted\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count());
}

// The whole life of a line whose registrar restarts twice: registered,
// registered again after the first restart, and again after the second, then
// refreshed through a granted expiry (8 s) and two nonce lives (5 s) at the
// last registrar, which still holds the binding and routes a call to the
// line at the end.
TEST_F(SettingsPageWithStrictRegistrar, KeepsRefreshingAfterTwoRegistrarRestarts)
{
    ASSERT_NO_FATAL_FAILURE(enterAccount("alicepw"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    const int port = m_registrar.port();
    const auto start = std::chrono::steady_clock::now();
    std::string why, answer;
    for (int restart = 1; restart <= 2; ++restart)
    {
        SCOPED_TRACE(restart);
        m_registrar.stop();
        ASSERT_TRUE(m_registrar.start(why, port)) << why;
        const auto restarted = std::chrono::steady_clock::now();
        // The refresh meets the new registrar's challenge and answers it. (One
        // call is made, at the end: a ringing call keeps the line busy.)
        ASSERT_TRUE(QT_PUMP_UNTIL(m_registrar.requests_seen("REGISTER") >= 2 &&
                                  CoreBridge::shared().getSipAccountState(0) == 2))
            << "state " << CoreBridge::shared().getSipAccountState(0);
        std::printf("restart %d: registered again %.1f s after it\n", restart,
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - restarted).count());
    }
    const int atRecovery = m_registrar.requests_seen("REGISTER");
    EXPECT_TRUE(staysRegisteredFor(std::chrono::seconds(10)))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    // A refresh before each granted expiry (every 4 s).
    EXPECT_GE(m_registrar.requests_seen("REGISTER") - atRecovery, 2);
    EXPECT_TRUE(callThroughRegistrarRings(m_registrar, answer)) << "answer: " << answer;
    EXPECT_EQ(stateLine()->valueLabel()->text(), QStringLiteral("Registered"));
    std::printf("whole life %.1f s, %d REGISTERs at the last registrar\n",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                m_registrar.requests_seen("REGISTER"));
}

// The registrar comes back refusing the password it accepted a moment ago
// (changed on the server): the page shows the failure, the line keeps trying
// at its retry interval (2 s here) instead of giving up as for a login refused
// from the start, and is registered again once the registrar takes the
// password again.
TEST_F(SettingsPageWithStrictRegistrar, AcceptedLineRefusedLaterKeepsTrying)
{
    ASSERT_NO_FATAL_FAILURE(enterAccount("alicepw"));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    const int port = m_registrar.port();
    std::string why;
    m_registrar.stop();
    m_registrar.set_alice_password("changed");
    ASSERT_TRUE(m_registrar.start(why, port)) << why;
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 3))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    EXPECT_TRUE(QT_PUMP_UNTIL(
        stateLine()->valueLabel()->text() ==
        QStringLiteral("Registration failed: the server refused the account name or password")));
    // A refusal is two REGISTERs (the new challenge answered, then refused);
    // two more rounds follow at the retry interval.
    const int refused = m_registrar.requests_seen("REGISTER");
    EXPECT_TRUE(QT_PUMP_UNTIL(m_registrar.requests_seen("REGISTER") >= refused + 4));

    m_registrar.stop();
    m_registrar.set_alice_password("alicepw");
    ASSERT_TRUE(m_registrar.start(why, port)) << why;
    EXPECT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    EXPECT_TRUE(QT_PUMP_UNTIL(stateLine()->valueLabel()->text() == QStringLiteral("Registered")));
}

// The registrar serves TLS with a certificate of its own that nothing the
// program holds vouches for: the page says so instead of the plain failure a
// wrong password reads as.
class SettingsPageWithUntrustedTls : public SettingsPageWithCore
{
protected:
    void configureRegistrar(kamailioPeer& registrar) override
    {
        ASSERT_TRUE(m_pki.isValid());
        const QString dir = m_pki.path();
        const QString cmd =
            QStringLiteral("openssl req -x509 -newkey rsa:2048 -nodes -keyout '%1/server.key' -out "
                           "'%1/server.pem' -days 2 -subj /CN=localhost -addext "
                           "subjectAltName=DNS:localhost,IP:127.0.0.2 >/dev/null 2>&1")
                .arg(dir);
        ASSERT_EQ(0, std::system(cmd.toLocal8Bit().constData()));
        registrar.set_tls(dir.toStdString());
    }
    QByteArray accountSettings() override { return "sip_server.1.transport_type = 2\n"; }
    QTemporaryDir m_pki;
};

TEST_F(SettingsPageWithUntrustedTls, UntrustedServerCertificateIsNamed)
{
    ASSERT_NO_FATAL_FAILURE(enterAccount("alicepw", m_registrar.tls_port()));
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 3))
        << "state " << CoreBridge::shared().getSipAccountState(0);
    ASSERT_NE(stateLine(), nullptr);
    EXPECT_TRUE(
        QT_PUMP_UNTIL(stateLine()->valueLabel()->text() == QStringLiteral("Server certificate not trusted")))
        << stateLine()->valueLabel()->text().toStdString();
    EXPECT_EQ(shownColour(stateLine()->valueLabel()), ColorCatalog::errorTextColor()) << "shown as an error";
    EXPECT_EQ(m_registrar.requests_seen("REGISTER"), 0) << "nothing was sent over the refused connection";

    // Nothing of it is cut off on a page at its narrowest (a row's least
    // width), in English and in Chinese.
    QFile table(QStringLiteral(CONFCLIENT_BUNDLE_DIR "/zh-Hans.lproj/Localizable.strings"));
    ASSERT_TRUE(table.open(QIODevice::ReadOnly));
    const QString chinese = AppLanguageManager::parseStrings(
        QString::fromUtf8(table.readAll()))[QStringLiteral("Server certificate not trusted")];
    ASSERT_FALSE(chinese.isEmpty());
    sip().view()->resize(stateLine()->minimumWidth(), 700);
    QLabel* value = stateLine()->valueLabel();
    for (const QString& text : {value->text(), chinese})
    {
        SCOPED_TRACE(text.toStdString());
        stateLine()->showValue(text, ZRTitleValueCell::Tone::Error);
        QCoreApplication::processEvents();
        const QRect room = value->contentsRect();
        const QRect needed = value->fontMetrics().boundingRect(
            QRect(0, 0, room.width(), 10000), value->wordWrap() ? Qt::TextWordWrap : 0, text);
        EXPECT_LE(needed.width(), room.width());
        EXPECT_LE(needed.height(), room.height());
    }
}

// Why a registration failed, on the page's state line, for the failures a
// person can act on: a refused password (kamailio), a server that does not
// answer (nothing on the port), a name that resolves to nothing, a server
// that answers with an error of its own (sipp: 503); and the same in
// Chinese. The program runs in a network of its own that reaches no name
// server, so the look-up fails here without asking one outside.
class SettingsPageRegistrationFailures : public SettingsPageWithCore
{
protected:
    static void SetUpTestSuite()
    {
        privateNetwork::enter();
        ASSERT_EQ(privateNetwork::failure(), "");
        // No way out of it: a name server's address anywhere is unreachable at once.
        std::string why;
        ASSERT_TRUE(privateNetwork::runIp({"route", "del", "default"}, why)) << why;
    }
    // A request with no answer is given up after 64 T1 = 16 s.
    QByteArray sipSettings() override { return "timer_t1 = 0.25\n"; }
};

TEST_F(SettingsPageRegistrationFailures, TheStateLineSaysWhyInBothLanguages)
{
    if (!sippPeer::available())
        GTEST_SKIP() << "sipp is not installed";
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::changeLanguage(QStringLiteral("en"));
    sippPeer failing;
    std::string why;
    ASSERT_TRUE(failing.start({"-sf", "{xml}", "-i", kamailioPeer::kHost, "-p", "{port}"},
                              "<?xml version=\"1.0\" encoding=\"ISO-8859-1\" ?>\n<scenario name=\"down\">\n"
                              "  <recv request=\"REGISTER\"/>\n  <send>\n    <![CDATA[\n"
                              "      SIP/2.0 503 Service Unavailable\n      [last_Via:]\n      [last_From:]\n"
                              "      [last_To:];tag=[pid]sipp\n      [last_Call-ID:]\n      [last_CSeq:]\n"
                              "      Content-Length: 0\n\n    ]]>\n  </send>\n</scenario>\n",
                              why, 0))
        << why;
    const int silentPort = testSupport::freeListenPorts(1);
    ASSERT_GT(silentPort, 0);
    const struct
    {
        const char* name;
        const char* password;
        QString server;
        int port;
        const char* english;
        const char* chinese;
    } cases[] = {
        {"password refused", "wrongpw", kamailioPeer::kHost, m_registrar.port(),
         "Registration failed: the server refused the account name or password",
         "注册失败：服务器拒绝了账号或密码"},
        {"server error", "alicepw", kamailioPeer::kHost, failing.port(),
         "Registration failed: the server reported an error", "注册失败：服务器返回错误"},
        {"name not resolved", "alicepw", QStringLiteral("registrar.invalid"), 5060,
         "Registration failed: the server's name could not be resolved", "注册失败：无法解析服务器域名"},
        {"no answer", "alicepw", kamailioPeer::kHost, silentPort,
         "Registration failed: the server did not answer", "注册失败：服务器无应答"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(enterAccount(QString::fromLatin1(c.password), c.port, c.server));
        ASSERT_NE(stateLine(), nullptr);
        EXPECT_TRUE(QT_PUMP_UNTIL(stateLine()->valueLabel()->text() == QString::fromUtf8(c.english)))
            << stateLine()->valueLabel()->text().toStdString() << "; state "
            << CoreBridge::shared().getSipAccountState(0);
        EXPECT_EQ(shownColour(stateLine()->valueLabel()), ColorCatalog::errorTextColor())
            << "shown as an error";
        AppLanguageManager::changeLanguage(QStringLiteral("zh-Hans"));
        EXPECT_EQ(ZRLoginManager::currentSipAccountStatus().toStdString(), c.chinese);
        AppLanguageManager::changeLanguage(QStringLiteral("en"));
    }
}
