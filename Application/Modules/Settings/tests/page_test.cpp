// Settings pages against a core double: the SIP account page's flow (fields,
// checks, dependent cells, save), the state line, the page list and routing,
// and a screenshot of the filled account page.
#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QTemporaryDir>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QTest>

#include "AppLanguageManager.h"
#include "ZRCheckBox.h"
#include "ZRScrollView.h"
#include "ZRSettingCells.h"
#include "ZRSettingListController.h"
#include "ZRSettingPageController.h"
#include "settings_test_support.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"

namespace
{
struct PageTest : ::testing::Test
{
    FakeCore core;
    TestBundle bundle;
    ZRSettingsBundle saved;
    void SetUp() override
    {
        saved = ZRSettingsBundle::mainBundle();
        ZRSettingsBundle::mainBundle() = bundle.bundle;
        core.sipProfile = CoreBridge::AccountProfileState{true};
        core.sipState = 3;
    }
    void TearDown() override { ZRSettingsBundle::mainBundle() = saved; }

    static QLineEdit* field(ZRSettingPageController& page, const QString& key)
    {
        auto* cell = qobject_cast<ZRTextFieldCell*>(page.cellForKey(key));
        return cell ? cell->textField() : nullptr;
    }
    // The pixels of a label's text drawn in red (an error) and in green.
    static std::pair<int, int> redAndGreen(QLabel* label)
    {
        const QImage image = label->grab().toImage();
        int red = 0, green = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
            {
                const QColor c = image.pixelColor(x, y);
                red += c.red() > 170 && c.green() < 120 && c.blue() < 120;
                green += c.green() > 110 && c.red() < 90 && c.blue() > 70;
            }
        return {red, green};
    }
    static void type(QLineEdit* f, const QString& text)
    {
        f->setFocus();
        f->selectAll();
        QTest::keyClick(f, Qt::Key_Backspace);
        QTest::keyClicks(f, text);
    }
};
} // namespace

TEST_F(PageTest, SipAccountPageEditsChecksAndSaves)
{
    core.ini[{"account.ini", "1", "password"}] = "stored-secret";
    core.ini[{"account.ini", "1", "user_name"}] = "old";
    auto page = makeSettingsPage("ZRSipController");
    auto& sip = static_cast<ZRSettingPageController&>(*page);
    QWidget* view = sip.view();
    view->resize(560, 760);
    view->show();

    // The password is a password field holding only the mask of the stored one.
    QLineEdit* password = field(sip, "SIP_Password");
    ASSERT_NE(password, nullptr);
    EXPECT_EQ(password->echoMode(), QLineEdit::Password);
    EXPECT_EQ(password->text(), kPasswordMask);
    EXPECT_FALSE(sip.advancedGroupView()->isVisible());
    auto* state = qobject_cast<ZRTitleValueCell*>(sip.cellForKey("SIP_Reg_Status"));
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->valueLabel()->text(), "Registration failed");
    // A failed registration reads as an error, not in the colour of success.
    const auto [failedRed, failedGreen] = redAndGreen(state->valueLabel());
    EXPECT_GT(failedRed, 20);
    EXPECT_EQ(failedGreen, 0);
    EXPECT_EQ(sip.saveBtn(), nullptr);

    // A user name that would break a header: marked, and the page cannot save.
    type(field(sip, "SIP_User_Name"), "al ice@x");
    ASSERT_NE(sip.saveBtn(), nullptr);
    EXPECT_FALSE(sip.saveBtn()->isEnabled());
    EXPECT_TRUE(sip.errorLabel()->isVisible());
    type(field(sip, "SIP_User_Name"), "alice");
    EXPECT_TRUE(sip.saveBtn()->isEnabled());

    // Ports keep digits only and out-of-range numbers block the save.
    type(field(sip, "SIP_Port"), "70a000");
    EXPECT_EQ(field(sip, "SIP_Port")->text(), "70000");
    EXPECT_FALSE(sip.saveBtn()->isEnabled());
    type(field(sip, "SIP_Port"), "5070");
    type(field(sip, "SIP_Server"), "127.0.0.1");
    type(password, "n3w-pass");

    // The outbound fields follow their check box, inside the folded group.
    EXPECT_FALSE(sip.cellForKey("Outbound_Server")->isEnabled());
    auto* fold = qobject_cast<ZRItemButtonCell*>(sip.cellForKey("Advanced"));
    ASSERT_NE(fold, nullptr);
    QTest::mouseClick(fold->button(), Qt::LeftButton);
    EXPECT_TRUE(sip.advancedGroupView()->isVisible());
    auto* outbound = qobject_cast<ZRCheckBoxCell*>(sip.cellForKey("Outbound_Activation"));
    QTest::mouseClick(outbound->checkBox(), Qt::LeftButton);
    EXPECT_TRUE(outbound->checkBox()->checked());
    EXPECT_TRUE(sip.cellForKey("Outbound_Server")->isEnabled());
    auto* enable = qobject_cast<ZRCheckBoxCell*>(sip.cellForKey("SIP_Switch"));
    QTest::mouseClick(enable->checkBox(), Qt::LeftButton);

    const QString shots = QStringLiteral(CONFCLIENT_SCREENSHOT_DIR);
    QDir().mkpath(shots);
    view->grab().save(shots + "/settings_sip_account.png");

    ASSERT_TRUE(sip.saveBtn()->isEnabled());
    QTest::mouseClick(sip.saveBtn(), Qt::LeftButton);
    EXPECT_EQ(core.value("account.ini", "1", "user_name"), "alice");
    EXPECT_EQ(core.value("account.ini", "1", "sip_server.1.address"), "127.0.0.1");
    EXPECT_EQ(core.value("account.ini", "1", "sip_server.1.port"), "5070");
    EXPECT_EQ(core.value("account.ini", "1", "password"), "n3w-pass");
    EXPECT_EQ(core.value("account.ini", "1", "enable"), "1");
    EXPECT_EQ(core.value("account.ini", "1", "outbound_proxy_enable"), "1");
    EXPECT_EQ(sip.saveBtn(), nullptr);

    // The state line follows the account's notifications, SIP account 0 only.
    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    center.post("AccountStateChangeNotify", nullptr, {{"AccountProtocol", 1}, {"AccountID", 0}, {"AccountState", 2}});
    center.post("AccountStateChangeNotify", nullptr, {{"AccountProtocol", 2}, {"AccountID", 1}, {"AccountState", 2}});
    QCoreApplication::processEvents();
    EXPECT_EQ(state->valueLabel()->text(), "Registration failed");
    center.post("AccountStateChangeNotify", nullptr, {{"AccountProtocol", 2}, {"AccountID", 0}, {"AccountState", 2}});
    QCoreApplication::processEvents();
    EXPECT_EQ(state->valueLabel()->text(), "Registered");
    const auto [registeredRed, registeredGreen] = redAndGreen(state->valueLabel());
    EXPECT_EQ(registeredRed, 0);
    EXPECT_GT(registeredGreen, 20);
}

TEST_F(PageTest, MaskedPasswordLeftAloneIsNotWritten)
{
    core.ini[{"account.ini", "1", "password"}] = "stored-secret";
    auto page = makeSettingsPage("ZRSipController");
    auto& sip = static_cast<ZRSettingPageController&>(*page);
    sip.view()->show();
    type(field(sip, "SIP_Server"), "pbx.test");
    QTest::mouseClick(sip.saveBtn(), Qt::LeftButton);
    EXPECT_EQ(core.value("account.ini", "1", "password"), "stored-secret");
    EXPECT_EQ(core.writesTo("account.ini", "1", "password"), 0);
}

// A save the core did not take: the page says so, keeps what was typed and
// its button for another try; the next save that takes clears both.
TEST_F(PageTest, SaveTheCoreDidNotTakeIsShownAndKeepsTheEdits)
{
    core.ini[{"account.ini", "1", "user_name"}] = "old";
    auto page = makeSettingsPage("ZRSipController");
    auto& sip = static_cast<ZRSettingPageController&>(*page);
    sip.view()->show();
    type(field(sip, "SIP_User_Name"), "alice");
    core.refusedFiles = {"account.ini"};
    ASSERT_NE(sip.saveBtn(), nullptr);
    QTest::mouseClick(sip.saveBtn(), Qt::LeftButton);
    EXPECT_EQ(core.value("account.ini", "1", "user_name"), "old");
    ASSERT_NE(sip.saveBtn(), nullptr) << "the button stays for another try";
    EXPECT_TRUE(sip.saveBtn()->isEnabled());
    EXPECT_TRUE(sip.errorLabel()->isVisible());
    EXPECT_EQ(sip.errorLabel()->text(), "The settings could not be saved. Your changes are kept; try again.");
    EXPECT_EQ(field(sip, "SIP_User_Name")->text(), "alice");

    core.refusedFiles.clear();
    QTest::mouseClick(sip.saveBtn(), Qt::LeftButton);
    EXPECT_EQ(core.value("account.ini", "1", "user_name"), "alice");
    EXPECT_EQ(sip.saveBtn(), nullptr);
    EXPECT_FALSE(sip.errorLabel()->isVisible());
}

TEST_F(PageTest, NetworkRangeEndsAreChecked)
{
    core.ini[{"system.ini", "Network", "UDPPortLow"}] = "10000";
    core.ini[{"system.ini", "Network", "UDPPortHigh"}] = "20000";
    core.ini[{"system.ini", "Network", "TCPPortLow"}] = "30000";
    core.ini[{"system.ini", "Network", "TCPPortHigh"}] = "40000";
    auto page = makeSettingsPage("ZRNetworkCotroller");
    auto& net = static_cast<ZRSettingPageController&>(*page);
    net.view()->show();
    auto* scope = qobject_cast<ZRScopeValueCell*>(net.cellForKey("UDP_Port_Scope"));
    ASSERT_NE(scope, nullptr);
    EXPECT_EQ(scope->lowField()->text(), "10000");
    type(scope->lowField(), "0");
    ASSERT_NE(net.saveBtn(), nullptr);
    EXPECT_FALSE(net.saveBtn()->isEnabled());
    // A range whose minimum is not below its maximum cannot be saved.
    type(scope->lowField(), "20000");
    EXPECT_FALSE(net.saveBtn()->isEnabled());
    EXPECT_EQ(net.errorLabel()->text(), "MaxPort>MinPort?");
    type(scope->lowField(), "12000");
    ASSERT_TRUE(net.saveBtn()->isEnabled());
    QTest::mouseClick(net.saveBtn(), Qt::LeftButton);
    EXPECT_EQ(core.value("system.ini", "Network", "UDPPortLow"), "12000");
}

TEST_F(PageTest, ListOpensAndClosesOnePageByRow)
{
    registerSettingsControllers();
    ZRSettingListController list;
    QWidget* view = list.view();
    view->resize(800, 600);
    view->show();
    QListWidget* rows = list.listView();
    ASSERT_GE(rows->count(), 8);
    EXPECT_EQ(rows->item(4)->text(), "SIP");
    auto click = [&](int row) {
        QTest::mouseClick(rows->viewport(), Qt::LeftButton, {}, rows->visualItemRect(rows->item(row)).center());
    };
    click(4);
    ASSERT_NE(list.router()->selectedController(), nullptr);
    EXPECT_EQ(list.router()->selectedController()->identifier(), "ZRSipController");
    click(3);
    EXPECT_EQ(list.router()->selectedController()->identifier(), "ZRH323Controller");
    click(3);
    EXPECT_EQ(list.router()->selectedController(), nullptr);
    click(2); // a row whose page this build does not carry still opens a page
    EXPECT_NE(list.router()->selectedController(), nullptr);

    // The main window's request for the device page (its notice's words).
    ui::NotificationCenter::defaultCenter().post("SettingsPageRequestNotification", nullptr, {{"row", 6}});
    ui::NotificationCenter::defaultCenter().post("SettingsPageRequestNotification", nullptr, {{"tag", 10006}});
    QCoreApplication::processEvents();
    ASSERT_NE(list.router()->selectedController(), nullptr);
    EXPECT_EQ(list.router()->selectedController()->identifier(), "ZRDeviceController");
    EXPECT_EQ(rows->currentRow(), 6);
}

TEST_F(PageTest, PageClosedWhileAFieldIsBeingEdited)
{
    auto page = makeSettingsPage("ZRSipController");
    auto& sip = static_cast<ZRSettingPageController&>(*page);
    QWidget* view = sip.view();
    view->show();
    QApplication::setActiveWindow(view);
    type(field(sip, "SIP_Server"), "pbx");
    ASSERT_TRUE(field(sip, "SIP_Server")->hasFocus());
    page.reset(); // the field's end of editing must not reach the page going away
    SUCCEED();
}

TEST_F(PageTest, DeviceRefreshKeepsShownAndStagedTogether)
{
    core.speakers = std::vector<std::string>{"Spk A", "Spk B"};
    auto page = makeSettingsPage("ZRDeviceController");
    auto& device = static_cast<ZRSettingPageController&>(*page);
    device.view()->show();
    QCoreApplication::processEvents();
    auto* speaker = qobject_cast<ZRComboBoxCell*>(device.cellForKey("Speaker"));
    ASSERT_NE(speaker, nullptr);
    speaker->comboBox()->setCurrentIndex(2);
    device.settingsChangedAction(speaker->comboBox());
    ASSERT_EQ(speaker->selectedValue(), "Spk B");

    // Another device comes: the choice stays, shown and staged.
    core.speakers = std::vector<std::string>{"Spk A", "Spk B", "Spk C"};
    ui::NotificationCenter::defaultCenter().post(kDidEnterStableConnectNotification);
    QCoreApplication::processEvents();
    EXPECT_EQ(speaker->comboBox()->count(), 4);
    EXPECT_EQ(speaker->selectedValue(), "Spk B");
    // The chosen device goes: the system default is shown, and that is what a save applies.
    core.speakers = std::vector<std::string>{"Spk A"};
    ui::NotificationCenter::defaultCenter().post(kDidEnterStableDisConnectNotification);
    QCoreApplication::processEvents();
    EXPECT_EQ(speaker->selectedValue(), kUseSystemDefaultDevice);
    if (device.saveBtn())
        QTest::mouseClick(device.saveBtn(), Qt::LeftButton);
    EXPECT_TRUE(core.deviceCalls.empty());
}

TEST_F(PageTest, NewLanguageRetitlesRowsAndKeepsEdits)
{
    QTemporaryDir bundleDir;
    QDir().mkpath(bundleDir.filePath("xx.lproj"));
    QDir().mkpath(bundleDir.filePath("en.lproj"));
    QFile strings(bundleDir.filePath("xx.lproj/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"Site Name\" = \"Nom du site\";\n\"Save changes\" = \"Enregistrer\";\n");
    strings.close();
    const StandardDefaultsIn defaults(bundleDir.filePath("defaults.ini"));
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(bundleDir.path());
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});

    auto page = makeSettingsPage("ZRBasicSettingController");
    auto& regular = static_cast<ZRSettingPageController&>(*page);
    regular.view()->show();
    type(field(regular, "SiteName"), "Room 7");
    AppLanguageManager::changeLanguage("xx");
    QCoreApplication::processEvents();
    auto* cell = regular.cellForKey("SiteName");
    EXPECT_NE(cell->findChild<QLabel*>()->text().indexOf("Nom du site"), -1);
    EXPECT_EQ(field(regular, "SiteName")->text(), "Room 7");
    ASSERT_NE(regular.saveBtn(), nullptr);
    EXPECT_EQ(regular.saveBtn()->text(), "Enregistrer");
    // Accessible names follow, and follow back.
    EXPECT_EQ(field(regular, "SiteName")->accessibleName(), "Nom du site");
    EXPECT_EQ(regular.saveBtn()->accessibleName(), "Enregistrer");
    AppLanguageManager::changeLanguage("en");
    QCoreApplication::processEvents();
    EXPECT_EQ(field(regular, "SiteName")->accessibleName(), "Site Name");
    EXPECT_EQ(regular.saveBtn()->accessibleName(), "Save changes");
    EXPECT_EQ(cell->findChild<QLabel*>()->text(), "Site Name");
    EXPECT_EQ(field(regular, "SiteName")->text(), "Room 7");

    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
}

// In the page column's width, a long row title (the gatekeeper's rows) is shown
// whole: it goes on to a second line instead of being cut off.
TEST_F(PageTest, LongRowTitlesAreShownWholeInTheColumnWidth)
{
    auto page = makeSettingsPage("ZRH323Controller");
    auto& h323 = static_cast<ZRSettingPageController&>(*page);
    QWidget* view = h323.view();
    view->resize(308, 760);
    view->show();
    QCoreApplication::processEvents();
    for (const QString& key : {QStringLiteral("H323_GK_IP_Address"), QStringLiteral("GK_User_Name"),
                              QStringLiteral("GK_Password")})
    {
        SCOPED_TRACE(key.toStdString());
        QWidget* cell = h323.cellForKey(key);
        ASSERT_NE(cell, nullptr);
        QLabel* title = nullptr;
        for (QLabel* l : cell->findChildren<QLabel*>())
            if (l->text().startsWith(QStringLiteral("Gatekeeper")))
                title = l;
        ASSERT_NE(title, nullptr);
        // The room the text needs in the label's width, laid out as the label lays it out.
        const QRect room = title->contentsRect();
        const QRect need = title->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                             title->wordWrap() ? Qt::TextWordWrap : 0, title->text());
        EXPECT_LE(need.width(), room.width());
        EXPECT_LE(need.height(), room.height());
    }
}

TEST_F(PageTest, LongDeviceNamesFitTheRowAndShowWholeInTheList)
{
    const std::string longName = "Built-in Audio Analog Stereo + Headphones on the USB Dock Rear Jack (2)";
    core.speakers = std::vector<std::string>{"Spk A", longName};
    auto page = makeSettingsPage("ZRDeviceController");
    auto& device = static_cast<ZRSettingPageController&>(*page);
    device.view()->resize(600, 500);
    device.view()->show();
    QCoreApplication::processEvents();
    auto* speaker = qobject_cast<ZRComboBoxCell*>(device.cellForKey("Speaker"));
    ASSERT_NE(speaker, nullptr);
    QComboBox* box = speaker->comboBox();
    const QString name = QString::fromStdString(longName);
    const int index = box->findText(name);
    ASSERT_GE(index, 0);
    // The list shows the entry whole; the box never pushes the row wider.
    EXPECT_GE(box->view()->minimumWidth(), box->view()->fontMetrics().horizontalAdvance(name));
    EXPECT_LE(box->geometry().right(), speaker->width());
    EXPECT_EQ(box->itemData(index, Qt::ToolTipRole).toString(), name);
    box->setCurrentIndex(index);
    EXPECT_EQ(box->toolTip(), name);
}

// The speaker and microphone tests: a strip under each row; a press starts
// the ring (or a recording) and the level wave, the row waits; a second press
// or the page going away stops it.
TEST_F(PageTest, DevicePageTestsTheSpeakerAndTheMicrophone)
{
    core.speakers = std::vector<std::string>{"Spk A"};
    core.microphones = std::vector<std::string>{"Mic A"};
    std::vector<std::string> calls;
    CoreBridge& b = CoreBridge::shared();
    b.playRing = [&calls](const void*) { calls.push_back("ring"); };
    b.cancelRing = [&calls](const void*) { calls.push_back("cancel"); };
    b.startAudioInputRecord = [&calls] { return calls.push_back("record"), true; };
    b.stopAudioInputRecord = [&calls] { calls.push_back("stop"); };
    b.getAudioOutputDeviceVol = [] { return 64; };
    b.getAudioInputDeviceVol = [] { return 32; };
    auto page = makeSettingsPage("ZRDeviceController");
    auto& device = static_cast<ZRSettingPageController&>(*page);
    device.view()->resize(600, 500);
    device.view()->show();
    QCoreApplication::processEvents();
    ZRWaveFormCell* speakerTest = device.speakerTest();
    ZRWaveFormCell* micTest = device.microphoneTest();
    ASSERT_TRUE(speakerTest && micTest);
    ZRSettingCell* speakerRow = device.cellForKey("Speaker");
    ZRSettingCell* micRow = device.cellForKey("Microphone");
    // Each strip stands right under its row.
    EXPECT_GT(speakerTest->y(), speakerRow->y());
    EXPECT_LT(speakerTest->y(), micRow->y());
    EXPECT_GT(micTest->y(), micRow->y());
    EXPECT_EQ(speakerTest->titleLabel()->text(), "Click to play music");
    EXPECT_EQ(micTest->titleLabel()->text(), "Check Microphone");

    QTest::mouseClick(speakerTest->playBtn(), Qt::LeftButton);
    EXPECT_EQ(calls, std::vector<std::string>{"ring"});
    EXPECT_TRUE(speakerTest->waveView()->isRunning());
    EXPECT_FALSE(speakerRow->isEnabled());
    EXPECT_FALSE(speakerTest->titleLabel()->isVisible());
    speakerTest->waveView()->refresh();
    EXPECT_FLOAT_EQ(speakerTest->waveView()->sampleWidth(), 64.0f);

    QTest::mouseClick(micTest->playBtn(), Qt::LeftButton);
    micTest->waveView()->refresh();
    EXPECT_FLOAT_EQ(micTest->waveView()->sampleWidth(), 32.0f);
    EXPECT_FALSE(micRow->isEnabled());
    // Stopping one leaves the other running.
    QTest::mouseClick(speakerTest->playBtn(), Qt::LeftButton);
    EXPECT_EQ(calls, (std::vector<std::string>{"ring", "record", "cancel"}));
    EXPECT_TRUE(speakerRow->isEnabled());
    EXPECT_TRUE(speakerTest->titleLabel()->isVisible());
    EXPECT_FALSE(micRow->isEnabled());
    // Left alone, a speaker test ends after its 15 seconds of ticks.
    QTest::mouseClick(speakerTest->playBtn(), Qt::LeftButton);
    for (int tick = 0; tick < 200 && speakerTest->playBtn()->isSelect(); ++tick)
        speakerTest->waveView()->refresh();
    EXPECT_FALSE(speakerTest->playBtn()->isSelect());
    EXPECT_EQ(calls.back(), "cancel");
    EXPECT_TRUE(speakerRow->isEnabled());
    // The page goes while the microphone test runs: the recording stops.
    page.reset();
    EXPECT_EQ(calls.back(), "stop");
}

// The save button goes from its own click: it goes once the click is over, so
// every receiver of the click (here a late one the test connects) still gets
// it, and the page has no save button from then on.
TEST_F(PageTest, SaveButtonGoesAfterItsOwnClick)
{
    auto page = makeSettingsPage("ZRH323Controller");
    auto& h323 = static_cast<ZRSettingPageController&>(*page);
    h323.view()->show();
    QLineEdit* gatekeeper = field(h323, "H323_GK_IP_Address");
    ASSERT_NE(gatekeeper, nullptr);
    type(gatekeeper, "192.0.2.7");
    QPointer<QPushButton> save = h323.saveBtn();
    ASSERT_NE(save, nullptr);
    ASSERT_TRUE(save->isEnabled());
    bool reached = false;
    QObject::connect(save, &QPushButton::clicked, [&reached] { reached = true; });
    QTest::mouseClick(save, Qt::LeftButton);
    EXPECT_TRUE(reached);
    EXPECT_EQ(h323.saveBtn(), nullptr);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(save.isNull());
}

// At the main window's first size (1120 x 680, its title bar 36 high) the
// SIP page shows its rows down to "Advanced" whole: none is cut by the
// page's bottom edge, and nothing needs scrolling.
TEST_F(PageTest, SipPageShowsItsRowsWholeAtTheWindowsFirstSize)
{
    auto page = makeSettingsPage("ZRSipController");
    auto& sip = static_cast<ZRSettingPageController&>(*page);
    QWidget* view = sip.view();
    view->resize(310, 680 - 36);
    view->show();
    QCoreApplication::processEvents();
    auto* scroll = view->findChild<ZRScrollView*>(QStringLiteral("settingsScrollView"));
    ASSERT_TRUE(scroll);
    ZRSettingCell* advanced = sip.cellForKey(QStringLiteral("Advanced"));
    ASSERT_TRUE(advanced);
    const QRect shown(advanced->mapTo(scroll->viewport(), QPoint()), advanced->size());
    EXPECT_TRUE(scroll->viewport()->rect().contains(shown))
        << shown.y() << "+" << shown.height() << " in " << scroll->viewport()->height();
    EXPECT_FALSE(scroll->scroller()->isVisible());
}

// The SIP and the H.323 page title their state line alike, say why a
// registration failed, whole, in the page column's width, and draw each state
// in its own colour: success green, failure red, switched off (or on its way)
// in neither.
TEST_F(PageTest, AccountStateLinesShareTheirTitleAndSayWhyInTheirColours)
{
    CoreBridge& bridge = CoreBridge::shared();
    const CoreBridge saved = bridge;
    bridge.getSipAccountFailReason = [](int) { return 4; };  // no answer
    bridge.getH323AccountFailReason = [](int) { return 3; }; // refused password
    const struct
    {
        const char* page;
        const char* key;
        int protocol;
        const char* failed;
    } pages[] = {{"ZRSipController", "SIP_Reg_Status", 2, "Registration failed: the server did not answer"},
                 {"ZRH323Controller", "H323_Reg_Status", 1,
                  "Registration failed: the server refused the account name or password"}};
    enum class Colour
    {
        Green,
        Red,
        Neither
    };
    const struct
    {
        int state;
        Colour colour;
    } states[] = {{2, Colour::Green}, {3, Colour::Red}, {0, Colour::Neither}, {1, Colour::Neither}};
    for (const auto& p : pages)
    {
        SCOPED_TRACE(p.page);
        auto page = makeSettingsPage(QString::fromLatin1(p.page));
        auto& controller = static_cast<ZRSettingPageController&>(*page);
        controller.view()->resize(308, 760);
        controller.view()->show();
        auto* line = qobject_cast<ZRTitleValueCell*>(controller.cellForKey(QString::fromLatin1(p.key)));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(line->titleLabel()->text(), "Register Status:");
        for (const auto& s : states)
        {
            SCOPED_TRACE(s.state);
            ui::NotificationCenter::defaultCenter().post(
                "AccountStateChangeNotify", nullptr,
                {{"AccountProtocol", p.protocol}, {"AccountID", 0}, {"AccountState", s.state}});
            QCoreApplication::processEvents();
            const char* const texts[] = {"Disabled", "Registering", "Registered", p.failed};
            EXPECT_EQ(line->valueLabel()->text().toStdString(), texts[s.state]);
            const auto [red, green] = redAndGreen(line->valueLabel());
            EXPECT_EQ(red > 20, s.colour == Colour::Red) << red;
            EXPECT_EQ(green > 20, s.colour == Colour::Green) << green;
            EXPECT_EQ(red + green > 0, s.colour != Colour::Neither) << red << " red, " << green << " green";
            if (s.state == 3)
            {
                QLabel* value = line->valueLabel();
                for (int i = 0; i < 3; ++i) // the rows laid out again for the longer text
                    QCoreApplication::processEvents();
                // The room the text needs in the label's width, laid out as the label lays it out.
                const QRect room = value->contentsRect();
                const QRect need = value->fontMetrics().boundingRect(QRect(0, 0, room.width(), 10000),
                                                                     value->wordWrap() ? Qt::TextWordWrap : 0,
                                                                     value->text());
                EXPECT_LE(need.width(), room.width()) << "the reason is cut";
                EXPECT_LE(need.height(), room.height()) << "the reason is cut";
                QDir().mkpath(QStringLiteral(CONFCLIENT_SCREENSHOT_DIR));
                controller.view()->grab().save(
                    QStringLiteral(CONFCLIENT_SCREENSHOT_DIR "/settings_%1_failed.png")
                        .arg(QString::fromLatin1(p.page)));
            }
        }
    }
    bridge = saved;
}
