// The SIP account entered on the settings page reaches the running core,
// which registers it at a real kamailio; the page's state line then reads
// "Registered". A password the registrar refuses is shown as an error and
// tried no more until the user changes it. The core runs in this process with
// the program's bridge.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <memory>

#include "AppDelegate.h"
#include "CoreBridge.h"
#include "CoreLink.h"
#include "LogicCapture.h"
#include "ZRCheckBox.h"
#include "ZRSettingPageController.h"
#include "kamailio_peer.h"
#include "loopback_socket.h"
#include "qt_pump.h"

namespace
{
void type(QLineEdit* field, const QString& text)
{
    field->setFocus();
    field->selectAll();
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}
} // namespace

class SettingsPageWithCore : public ::testing::Test
{
protected:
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
            ini.write(QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n").arg(sipPort).arg(sipPort + 1).toUtf8());
        }
        // A failed registration is tried again after 2 s instead of 30 (so a
        // retry would show within the test's window).
        {
            QFile ini(m_root.filePath("data/config/account.ini"));
            ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
            ini.write("[1]\nreg_fail_retry_interval = 2\n");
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

    ZRSettingPageController& sip() { return static_cast<ZRSettingPageController&>(*m_page); }
    QLineEdit* field(const char* key)
    {
        auto* cell = qobject_cast<ZRTextFieldCell*>(sip().cellForKey(key));
        return cell ? cell->textField() : nullptr;
    }
    ZRTitleValueCell* stateLine() { return qobject_cast<ZRTitleValueCell*>(sip().cellForKey("SIP_Reg_Status")); }
    // The account typed on the page and saved, as a person does it.
    void enterAccount(const QString& password)
    {
        auto* enable = qobject_cast<ZRCheckBoxCell*>(sip().cellForKey("SIP_Switch"));
        ASSERT_NE(enable, nullptr);
        if (!enable->checkBox()->checked())
            QTest::mouseClick(enable->checkBox(), Qt::LeftButton);
        type(field("SIP_User_Name"), "alice");
        type(field("SIP_Reg_Name"), "alice");
        type(field("SIP_Password"), password);
        type(field("SIP_Server"), kamailioPeer::kHost);
        type(field("SIP_Port"), QString::number(m_registrar.port()));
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
    ASSERT_TRUE(QT_PUMP_UNTIL(stateLine()->valueLabel()->text() == QStringLiteral("Registration failed")));
    EXPECT_EQ(stateLine()->valueLabel()->styleSheet(), QStringLiteral("color: #e5484d;")) << "shown as an error";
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
    EXPECT_EQ(stateLine()->valueLabel()->styleSheet(), QStringLiteral("color: #039e79;"));
}
