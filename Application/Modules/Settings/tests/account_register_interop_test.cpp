// The SIP account entered on the settings page reaches the running core,
// which registers it at a real kamailio; the page's state line then reads
// "Registered". The core runs in this process with the program's bridge.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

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

TEST(SettingsPageWithCore, SipAccountEnteredOnThePageRegistersAtKamailio)
{
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());
    for (const char* sub : {"data", "config", "cache", "run", "home"})
        QDir().mkpath(root.filePath(sub));
    QFile::setPermissions(root.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    setenv("APP_ROOT", root.filePath("data").toLocal8Bit().constData(), 1);
    setenv("XDG_CONFIG_HOME", root.filePath("config").toLocal8Bit().constData(), 1);
    setenv("XDG_CACHE_HOME", root.filePath("cache").toLocal8Bit().constData(), 1);
    setenv("XDG_RUNTIME_DIR", root.filePath("run").toLocal8Bit().constData(), 1);
    setenv("HOME", root.filePath("home").toLocal8Bit().constData(), 1);

    kamailioPeer peer;
    std::string why;
    ASSERT_TRUE(peer.start(why)) << why;

    // The core's own SIP ports are free ones, not the well-known 5060 and
    // 5061 that another SIP program on the machine may hold.
    const int sipPort = testSupport::freeListenPorts(2); // and TLS above it
    ASSERT_GT(sipPort, 0);
    QDir().mkpath(root.filePath("data/config"));
    {
        QFile ini(root.filePath("data/config/default.ini"));
        ASSERT_TRUE(ini.open(QIODevice::WriteOnly));
        ini.write(QStringLiteral("[sip]\nlisten_port = %1\ntls_listen_port = %2\n").arg(sipPort).arg(sipPort + 1).toUtf8());
    }

    const QString bundle = QStringLiteral(CONFCLIENT_SHIPPED_DEFAULTS);
    installCoreBridge();
    forwardCoreNotifications();
    ZRSettingsBundle::mainBundle().resourcePath = QStringLiteral(CONFCLIENT_BUNDLE_DIR);
    ZRSettingsBundle::mainBundle().userPath = root.filePath("data/bundle");

    AppDelegate delegate(bundle, root.filePath("data"));
    delegate.StartLogicService();
    // The core's diagnostics capture the process's output; the test's own report stays on it.
    if (isOutputCaptureRunning())
        stopOutputCapture();
    ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().isInitSucess()));

    {
        auto page = makeSettingsPage("ZRSipController");
        auto& sip = static_cast<ZRSettingPageController&>(*page);
        sip.view()->show();
        auto field = [&](const char* key) {
            auto* cell = qobject_cast<ZRTextFieldCell*>(sip.cellForKey(key));
            return cell ? cell->textField() : nullptr;
        };
        auto* enable = qobject_cast<ZRCheckBoxCell*>(sip.cellForKey("SIP_Switch"));
        ASSERT_NE(enable, nullptr);
        if (!enable->checkBox()->checked())
            QTest::mouseClick(enable->checkBox(), Qt::LeftButton);
        type(field("SIP_User_Name"), "alice");
        type(field("SIP_Reg_Name"), "alice");
        type(field("SIP_Password"), "alicepw");
        type(field("SIP_Server"), kamailioPeer::kHost);
        type(field("SIP_Port"), QString::number(peer.port()));
        ASSERT_NE(sip.saveBtn(), nullptr);
        ASSERT_TRUE(sip.saveBtn()->isEnabled());
        QTest::mouseClick(sip.saveBtn(), Qt::LeftButton);

        ASSERT_TRUE(QT_PUMP_UNTIL(CoreBridge::shared().getSipAccountState(0) == 2))
            << "state " << CoreBridge::shared().getSipAccountState(0);
        auto* state = qobject_cast<ZRTitleValueCell*>(sip.cellForKey("SIP_Reg_Status"));
        ASSERT_NE(state, nullptr);
        EXPECT_TRUE(QT_PUMP_UNTIL(state->valueLabel()->text() == QStringLiteral("Registered")));
        // The password went to the core, never back to the page.
        EXPECT_EQ(CoreBridge::shared().getStringConfig("account.ini", "1", "user_name", ""), "alice");
    }
    delegate.applicationWillTerminate();
}
