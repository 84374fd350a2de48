// The value model: staging and commit as a table of edits and the INI writes
// they make, change detection, devices, integer and truth parsing.
#include <gtest/gtest.h>

#include <QTemporaryDir>

#include <climits>

#include "AppLanguageManager.h"
#include "ZRApplicationBootHelper.h"
#include "ZRLoginManager.h"
#include "ZRSettingsDataSource.h"
#include "ZRSettingsModulePresenter.h"
#include "settings_test_support.h"
#include "ui/notification_center.h"

#include <QCoreApplication>
#include "test_table.h"

TEST(SettingsParsing, IntegersSaturateAndNeverThrow)
{
    const struct
    {
        const char* text;
        int value;
    } rows[] = {
        {"0101", 101}, {"  42abc", 42}, {"-7", -7}, {"+8", 8}, {"abc", 0}, {"", 0},
        {"99999999999999999999999", INT_MAX}, {"-99999999999999999999", INT_MIN}, {"2147483648", INT_MAX},
    };
    for (const auto& row : rows)
    {
        TABLE_ROW_TRACE(rows, row);
        EXPECT_EQ(settingsIntegerValue(row.text), row.value);
    }
    EXPECT_EQ(settingsWholeNumber(" 5060 "), 5060);
    EXPECT_FALSE(settingsWholeNumber("50x").has_value());
    EXPECT_FALSE(settingsWholeNumber("99999999999999999999").has_value());
    for (const char* yes : {"1", "YES", "true", " 2"})
        EXPECT_TRUE(settingsTruthValue(yes)) << yes;
    for (const char* no : {"0", "no", "", "false"})
        EXPECT_FALSE(settingsTruthValue(no)) << no;
}

namespace
{
struct PageFixture : ::testing::Test
{
    FakeCore core;
    TestBundle bundle;
    QTemporaryDir autostart;
    void SetUp() override
    {
        ZRApplicationBootHelper::setAutostartFolder(autostart.path());
        ZRApplicationBootHelper::setAppURL("/opt/conf client/confclient");
    }
    void TearDown() override
    {
        ZRApplicationBootHelper::setAutostartFolder(QString());
        ZRApplicationBootHelper::setAppURL(QString());
    }
};
} // namespace

TEST_F(PageFixture, CommitTableOfEditsToINIWrites)
{
    const struct
    {
        const char* page;
        const char* key;
        const char* staged;
        // The INI place and the text expected there; null: nothing written.
        const char* file;
        const char* section;
        const char* iniKey;
        const char* stored;
        bool refused;
    } rows[] = {
        {"SIP", "SIP_Port", " 5070 ", "account.ini", "1", "sip_server.1.port", "5070", false},
        {"SIP", "SIP_Port", "70000", "account.ini", "1", "sip_server.1.port", nullptr, true},
        {"SIP", "SIP_Port", "0", "account.ini", "1", "sip_server.1.port", nullptr, true},
        {"SIP", "Outbound_Port", "abc", "account.ini", "1", "outbound_port", nullptr, true},
        {"SIP", "DTMF_Payload", "20", "account.ini", "1", "dtmf.dtmf_payload", "96", false},
        {"SIPCall", "SIPCall_DTMF_Payload_Type", "200", "account.ini", "1", "dtmf.dtmf_payload", "127", false},
        {"SIPCall", "SIPCall_DTMF_Payload_Type", "0101", "account.ini", "1", "dtmf.dtmf_payload", "101", false},
        {"SIPCall", "SIPCall_DTMF_Payload_Type", "abc", "account.ini", "1", "dtmf.dtmf_payload", "96", false},
        // The DTMF choices land on the keys the SIP stack and the call core read.
        {"SIP", "DTMF_Type", "3", "account.ini", "1", "dtmf.type", "3", false},
        {"SIPCall", "SIPCall_DTMF_Type", "0", "account.ini", "1", "dtmf.type", "0", false},
        {"SIP", "DTMF_Info_Type", "2", "account.ini", "1", "dtmf.info_type", "2", false},
        {"SIPCall", "SIPCall_DTMF_Info_Type", "3", "account.ini", "1", "dtmf.info_type", "3", false},
        {"SIP", "SIP_User_Name", "alice", "account.ini", "1", "user_name", "alice", false},
        {"Network", "UDPPortLow", "1", "system.ini", "Network", "UDPPortLow", "1", false},
        {"Network", "UDPPortLow", "65536", "system.ini", "Network", "UDPPortLow", nullptr, true},
        {"Regular", "SiteName", "Room 4", "default.ini", "setting", "site_name", "Room 4", false},
    };
    for (const auto& row : rows)
    {
        TABLE_ROW_TRACE(rows, row);
        core.writes.clear();
        core.ini.erase({row.file, row.section, row.iniKey});
        ZRSettingsDataSource model(bundle.bundle);
        model.loadSettingsFromFile(row.page);
        model.setSettingItemData(QString(row.staged), row.key);
        const QStringList refused = model.synchronizeSettings().refused;
        EXPECT_EQ(refused.contains(row.key), row.refused);
        if (row.stored)
        {
            EXPECT_EQ(core.value(row.file, row.section, row.iniKey), row.stored);
            EXPECT_EQ(model.currentValues().at(row.key).toString(), row.stored);
        }
        else
        {
            EXPECT_EQ(core.writesTo(row.file, row.section, row.iniKey), 0);
        }
        // Staged values stay staged after a commit.
        EXPECT_EQ(model.temp().at(row.key).toString(), row.staged);
    }
}

TEST_F(PageFixture, ChangeDetectionFollowsTheCurrentValues)
{
    core.ini[{"account.ini", "1", "user_name"}] = "alice";
    core.ini[{"system.ini", "Network", "TCPPortLow"}] = "3000";
    core.ini[{"system.ini", "Network", "TCPPortHigh"}] = "4000";
    ZRSettingsDataSource sip(bundle.bundle);
    sip.loadSettingsFromFile("SIP");
    sip.setSettingItemData(QString("alice"), "SIP_User_Name");
    EXPECT_FALSE(sip.isSettingsContentChanged());
    sip.setSettingItemData(QString("bob"), "SIP_User_Name");
    EXPECT_TRUE(sip.isSettingsContentChanged());
    sip.discardSettingDataForKey("SIP_User_Name");
    sip.setSettingItemData(QString("x"), "NotOnThisPage"); // no current value: never a change
    EXPECT_FALSE(sip.isSettingsContentChanged());

    ZRSettingsDataSource net(bundle.bundle);
    net.loadSettingsFromFile("Network");
    EXPECT_EQ(net.currentValues().at("TCP_Port_Scope").toList(), (QVariantList{"3000", "4000"}));
    net.setSettingItemData(QString("4000"), "TCPPortHigh");
    EXPECT_FALSE(net.isSettingsContentChanged());
    net.setSettingItemData(QString("4001"), "TCPPortHigh");
    EXPECT_TRUE(net.isSettingsContentChanged());
    EXPECT_TRUE(net.synchronizeSettings().saved());
    EXPECT_EQ(net.currentValues().at("TCP_Port_Scope").toList(), (QVariantList{"3000", "4001"}));
    EXPECT_FALSE(net.isSettingsContentChanged());
}

// A value the core did not take is named, stays staged and leaves the current
// value as it was: the edit still reads as a change, and a later save stores it.
TEST_F(PageFixture, ValuesTheCoreDidNotTakeStayStagedAndUnchanged)
{
    core.ini[{"account.ini", "1", "user_name"}] = "old";
    ZRSettingsDataSource sip(bundle.bundle);
    sip.loadSettingsFromFile("SIP");
    sip.setSettingItemData(QString("alice"), "SIP_User_Name");
    sip.setSettingItemData(QString("70000"), "SIP_Port");
    core.refusedFiles = {"account.ini"};
    ZRSettingsSaveResult result = sip.synchronizeSettings();
    EXPECT_FALSE(result.saved());
    EXPECT_EQ(result.refused, QStringList{"SIP_Port"});
    EXPECT_TRUE(result.unsaved.contains("SIP_User_Name"));
    EXPECT_EQ(sip.currentValues().at("SIP_User_Name").toString(), "old");
    EXPECT_EQ(sip.temp().at("SIP_User_Name").toString(), "alice");
    EXPECT_TRUE(sip.isSettingsContentChanged());
    EXPECT_EQ(core.value("account.ini", "1", "user_name"), "old");

    core.refusedFiles.clear();
    sip.setSettingItemData(QString("5070"), "SIP_Port");
    result = sip.synchronizeSettings();
    EXPECT_TRUE(result.saved()) << result.unsaved.join(',').toStdString();
    EXPECT_EQ(core.value("account.ini", "1", "user_name"), "alice");
    EXPECT_FALSE(sip.isSettingsContentChanged());

    // A port end keeps its range as it was.
    core.ini[{"system.ini", "Network", "TCPPortLow"}] = "3000";
    core.ini[{"system.ini", "Network", "TCPPortHigh"}] = "4000";
    ZRSettingsDataSource net(bundle.bundle);
    net.loadSettingsFromFile("Network");
    net.setSettingItemData(QString("4001"), "TCPPortHigh");
    core.refusedFiles = {"system.ini"};
    result = net.synchronizeSettings();
    EXPECT_TRUE(result.unsaved.contains("TCPPortHigh"));
    EXPECT_EQ(net.currentValues().at("TCP_Port_Scope").toList(), (QVariantList{"3000", "4000"}));
    EXPECT_TRUE(net.isSettingsContentChanged());
}

TEST_F(PageFixture, DevicesFollowTheCoreAndPersistTheirChoice)
{
    core.speakers = std::vector<std::string>{"Spk A", "Spk B"};
    core.microphones = std::vector<std::string>{"Mic A"};
    core.cameras = std::vector<std::string>{"Cam A"};
    ASSERT_TRUE(ZRSettingsFileReader("Device", bundle.bundle).saveSettingToFile("Device", "Speaker", "Spk B"));
    ASSERT_TRUE(ZRSettingsFileReader("Device", bundle.bundle).saveSettingToFile("Device", "Microphone", "Unplugged"));

    ZRSettingsDataSource model(bundle.bundle);
    const auto& elements = model.loadSettingsFromFile("Device");
    ASSERT_EQ(elements.size(), 3u);
    EXPECT_EQ(elements[0]->value().toString(), "Spk B");
    EXPECT_EQ(*elements[0]->multipleValues(), (QStringList{kUseSystemDefaultDevice, "Spk A", "Spk B"}));
    EXPECT_EQ(elements[1]->value().toString(), kUseSystemDefaultDevice); // unplugged
    // Only the last device element stays staged after the load.
    EXPECT_EQ(model.temp().size(), 1u);
    EXPECT_EQ(model.temp().count("Camera"), 1u);

    model.setSettingItemData(QString("Spk A"), "Speaker");
    model.setSettingItemData(kUseSystemDefaultDevice, "Microphone");
    model.setSettingItemData(QString("Cam A"), "Camera");
    model.synchronizeSettings();
    EXPECT_EQ(core.deviceCalls, (std::vector<std::string>{"out:Spk A"})); // no switch for the sentinel or a camera
    EXPECT_EQ(core.value("user.ini", "Device", "speaker"), "Spk A");
    EXPECT_EQ(core.value("user.ini", "Device", "camera"), "Cam A");
    EXPECT_FALSE(core.value("user.ini", "Device", "microphone").has_value());
    EXPECT_EQ(*model.valueForSettingName("Device", "Speaker"), "Spk A");
    EXPECT_EQ(*model.valueForSettingName("Device", "Microphone"), kUseSystemDefaultDevice);
    EXPECT_EQ(*model.valueForSettingName("Device", "NoSuchKey"), kUseSystemDefaultDevice);

    core.writes.clear();
    EXPECT_TRUE(model.saveValueForSettingName("Device", "Camera", _getLocalizeSting(kUseSystemDefaultDevice)));
    EXPECT_TRUE(core.writes.empty());
    EXPECT_EQ(*model.valueForSettingName("Device", "Camera"), kUseSystemDefaultDevice);
}

// With nothing to play or record on, the speaker and microphone rows offer no
// default that is not there: their one choice says calls are silent and why.
// It is never set on the core nor stored, and a stored choice is kept for the
// day the sound comes back. The camera row is not concerned.
TEST_F(PageFixture, WithoutSoundTheSoundRowsSaySoAndStoreNothing)
{
    const struct
    {
        const char* name;
        bool server;
        std::optional<std::vector<std::string>> devices;
        QString shown;
    } cases[] = {
        {"no sound server (the engine's devices have no hardware)", false,
         std::vector<std::string>{"Loopback"}, kNoSoundServer},
        {"a sound server without devices", true, std::vector<std::string>{}, kNoSoundDevice},
        {"devices", true, std::vector<std::string>{"Spk A"}, QStringLiteral("Spk A")},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        core.soundServer = c.server;
        core.speakers = core.microphones = c.devices;
        core.cameras = std::vector<std::string>{"Cam A"};
        core.deviceCalls.clear();
        ASSERT_TRUE(
            ZRSettingsFileReader("Device", bundle.bundle).saveSettingToFile("Device", "Speaker", "Spk A"));
        ZRSettingsDataSource model(bundle.bundle);
        const auto& elements = model.loadSettingsFromFile("Device");
        ASSERT_EQ(elements.size(), 3u);
        EXPECT_EQ(elements[0]->value().toString(), c.shown);
        if (isNoSoundChoice(c.shown))
        {
            EXPECT_EQ(*elements[0]->multipleValues(), QStringList{c.shown});
            EXPECT_EQ(*elements[1]->multipleValues(), QStringList{c.shown});
        }
        EXPECT_TRUE(elements[2]->multipleValues()->contains(kUseSystemDefaultDevice))
            << "the camera row as it was";
        model.setSettingItemData(elements[0]->value().toString(), "Speaker");
        model.synchronizeSettings();
        if (isNoSoundChoice(c.shown))
        {
            EXPECT_TRUE(core.deviceCalls.empty());
            EXPECT_EQ(*model.valueForSettingName("Device", "Speaker"), "Spk A")
                << "the stored choice is kept";
        }
    }
}

TEST_F(PageFixture, DeviceListRefreshKeepsStagedAndShownTogether)
{
    // Core not ready: no lists, the sentinel shown; a later load with the
    // devices present shows and stages the persisted choice together.
    ZRSettingsDataSource before(bundle.bundle);
    before.loadSettingsFromFile("Device");
    EXPECT_EQ(before.storage()[2]->value().toString(), kUseSystemDefaultDevice);
    EXPECT_EQ(before.temp().at("Camera").toString(), kUseSystemDefaultDevice);
    core.cameras = std::vector<std::string>{"Cam A"};
    ZRSettingsFileReader("Device", bundle.bundle).saveSettingToFile("Device", "Camera", "Cam A");
    ZRSettingsDataSource after(bundle.bundle);
    after.loadSettingsFromFile("Device");
    EXPECT_EQ(after.storage()[2]->value().toString(), "Cam A");
    EXPECT_EQ(after.temp().at("Camera").toString(), "Cam A");
}

TEST_F(PageFixture, AdapterAndStartAtLogin)
{
    core.addresses = std::vector<std::string>{"10.0.0.2"};
    ZRSettingsDataSource net(bundle.bundle);
    const auto& elements = net.loadSettingsFromFile("Network");
    EXPECT_EQ(elements[0]->value().toString(), kAdapterAuto);
    EXPECT_EQ(*elements[0]->multipleTitles(), (QStringList{kAdapterAuto, "10.0.0.2"}));
    net.setSettingItemData(QString("10.0.0.2"), "Adapter");
    net.synchronizeSettings();
    EXPECT_EQ(core.deviceCalls, (std::vector<std::string>{"ip:10.0.0.2"}));

    ZRSettingsDataSource regular(bundle.bundle);
    regular.loadSettingsFromFile("Regular");
    EXPECT_EQ(regular.currentValues().at("Start_Boot").toString(), "0");
    regular.setSettingItemData(QString("1"), "Start_Boot");
    regular.synchronizeSettings();
    EXPECT_TRUE(ZRApplicationBootHelper::startOnBoot());
    ZRSettingsDataSource again(bundle.bundle);
    again.loadSettingsFromFile("Regular");
    EXPECT_EQ(again.currentValues().at("Start_Boot").toString(), "1");
}

TEST(AccountStateTexts, TableOfStates)
{
    FakeCore core;
    const struct
    {
        int state;
        const char* text;
    } rows[] = {{0, "Disabled"},  {1, "Registering"}, {2, "Registered"}, {3, "Registration failed"},
                {4, "Unreging"},  {5, "Unreged"},     {6, "Registation on Boot"}, {7, "Unknown"}, {-1, "Unknown"}};
    core.sipProfile = CoreBridge::AccountProfileState{true};
    core.h323Profile = CoreBridge::AccountProfileState{true};
    for (const auto& row : rows)
    {
        TABLE_ROW_TRACE(rows, row);
        core.sipState = core.h323State = row.state;
        EXPECT_EQ(ZRLoginManager::currentSipAccountStatus(), row.text);
        EXPECT_EQ(ZRLoginManager::currentH323AccountStatus(), row.text);
    }
    core.sipState = 2;
    core.sipProfile = CoreBridge::AccountProfileState{false}; // switched off, core still registered
    EXPECT_EQ(ZRLoginManager::currentSipAccountStatus(), "Disabled");
    core.sipProfile.reset();
    EXPECT_EQ(ZRLoginManager::currentSipAccountStatus(), "Disabled");
}

namespace
{
struct RecordingPage : SettingsViewInterface
{
    std::vector<bool> shown;
    size_t cells = 0;
    int deviceNotices = 0;
    void initializeSettingItemCells(const std::vector<ZRSettingElementPtr>& e) override { cells = e.size(); }
    void showActionBtn(bool show) override { shown.push_back(show); }
    void updateSettingItemWithDiviceAddOrRemove(bool) override { ++deviceNotices; }
};
} // namespace

TEST_F(PageFixture, PresenterShowsSaveOnlyWhileEditsDiffer)
{
    core.ini[{"account.ini", "1", "sip_server.1.address"}] = "pbx.example";
    RecordingPage page;
    ZRSettingsModulePresenter presenter(std::make_unique<ZRSettingsModuleInteractor>(bundle.bundle));
    presenter.setUserInterface(&page);
    presenter.createViewsForFile("SIP");
    EXPECT_GT(page.cells, 5u);
    presenter.storeSettingData(QString("pbx.example"), "SIP_Server");
    presenter.storeSettingData(QString("other"), "SIP_Server");
    presenter.storeSettingData(QString("pbx.example"), "SIP_Server");
    presenter.storeSettingData(QString("other"), "SIP_Server");
    presenter.discardSettingForKey("SIP_Server"); // leaves the button as it was
    EXPECT_EQ(page.shown, (std::vector<bool>{false, true, false, true}));

    // Device notices only between addObserver and removeObserver.
    presenter.addObserver();
    ui::NotificationCenter::defaultCenter().post(kDidEnterStableConnectNotification);
    QCoreApplication::processEvents();
    presenter.removeObserver();
    ui::NotificationCenter::defaultCenter().post(kDidEnterStableDisConnectNotification);
    QCoreApplication::processEvents();
    EXPECT_EQ(page.deviceNotices, 1);
}
