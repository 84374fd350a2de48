// Setting keys to INI places: single and double locations, the port ranges,
// side effects, refusals of foreign documents, and passwords kept in the core.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "AppLanguageManager.h"
#include "ZRPropertyList.h"
#include "ZRSettingStoreINIOperator.h"
#include "settings_test_support.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"

namespace
{
QVariantMap loc(const QString& p, const QString& s, const QString& k)
{
    return {{"path", p}, {"section", s}, {"key", k}};
}

void writeMap(const TestBundle& b, const QVariantMap& map)
{
    plist::writeFileAtomically(b.resource("InAppSettings.bundle/INISettingsMap.plist"), map);
}
} // namespace

TEST(SettingStoreINI, ReadsAndWritesThroughTheMap)
{
    FakeCore core;
    TestBundle b(false);
    writeMap(b, {
                    {"UDP_Port_Scope", QVariantList{loc("system.ini", "Network", "UDPPortLow"),
                                                    loc("system.ini", "Network", "UDPPortHigh")}},
                    {"Twice", QVariantList{loc("user.ini", "a", "k1"), loc("user.ini", "b", "k2")}},
                    {"NoSection", QVariantMap{{"path", "user.ini"}, {"key", "k"}}},
                    {"Foreign", loc("../../etc/passwd", "s", "k")},
                    {"TCPPortHigh", loc("system.ini", "Network", "max_tcp")},
                    {"WithDefault", QVariantMap{{"path", "user.ini"}, {"section", "s"}, {"key", "d"}, {"default", "7"}}},
                });
    core.ini[{"system.ini", "Network", "UDPPortLow"}] = "10000";
    core.ini[{"system.ini", "Network", "UDPPortHigh"}] = "20000";
    core.ini[{"user.ini", "a", "k1"}] = "first";
    ZRSettingStoreINIOperator store(b.bundle);

    EXPECT_EQ(store.readINIDataForKey("UDP_Port_Scope").toList(), (QVariantList{"10000", "20000"}));
    EXPECT_EQ(store.readINIDataForKey("Twice").toString(), "first"); // other keys: first location only
    EXPECT_FALSE(store.readINIDataForKey("NoSection").isValid());
    EXPECT_FALSE(store.readINIDataForKey("Foreign").isValid());
    EXPECT_FALSE(store.readINIDataForKey("Unmapped").isValid());
    EXPECT_EQ(store.readINIDataForKey("WithDefault").toString(), "7");

    store.saveINIData(QString("both"), "Twice");
    EXPECT_EQ(core.value("user.ini", "a", "k1"), "both");
    EXPECT_EQ(core.value("user.ini", "b", "k2"), "both");
    store.saveINIData(QVariantList{"1", "2"}, "UDP_Port_Scope");
    EXPECT_EQ(core.value("system.ini", "Network", "UDPPortHigh"), "2");

    core.writes.clear();
    store.saveINIData(QString("x"), "NoSection");
    store.saveINIData(QString("x"), "Foreign");
    EXPECT_TRUE(core.writes.empty());

    store.saveINIData(QString("30000"), "TCPPortHigh");
    EXPECT_EQ(core.value("system.ini", "Network", "max_tcp"), "30000");
    EXPECT_EQ(core.value("system.ini", "Network", "TCPPortHigh"), "30000");
}

// A save says whether every place the map names took the value.
TEST(SettingStoreINI, SaveReportsWhetherThePlacesTookTheValue)
{
    FakeCore core;
    TestBundle b(false);
    writeMap(b, {
                    {"Name", loc("user.ini", "s", "name")},
                    {"Twice", QVariantList{loc("user.ini", "a", "k1"), loc("account.ini", "b", "k2")}},
                    {"UDPPortLow", loc("network.ini", "n", "low")}, // and its copy in system.ini
                    {"SIP_Password", loc("account.ini", "1", "password")},
                    {"Foreign", loc("../../etc/passwd", "s", "k")},
                });
    const struct
    {
        const char* key;
        QString value;
        const char* refusedFile; // null: the core takes every write
        bool saved;
    } rows[] = {
        {"Name", "alice", nullptr, true},
        {"Name", "alice", "user.ini", false},
        {"Twice", "both", "account.ini", false},  // one of its two places refused
        {"UDPPortLow", "9", "system.ini", false}, // the copy refused
        {"UDPPortLow", "9", "network.ini", false},
        {"UDPPortLow", "9", nullptr, true},
        {"SIP_Password", kPasswordMask, "account.ini",
         true}, // the mask keeps the stored one: nothing to write
        {"SIP_Password", "new", "account.ini", false},
        {"Foreign", "x", nullptr, false}, // a place this class never writes
        {"Unmapped", "x", nullptr, true}, // nothing here to store
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(std::string(row.key) + " refused:" + (row.refusedFile ? row.refusedFile : "-"));
        core.refusedFiles.clear();
        if (row.refusedFile)
            core.refusedFiles.insert(row.refusedFile);
        ZRSettingStoreINIOperator store(b.bundle);
        EXPECT_EQ(store.saveINIData(row.value, row.key), row.saved);
    }
    core.refusedFiles = {"user.ini"};
    ZRSettingStoreINIOperator store(b.bundle);
    EXPECT_FALSE(store.saveINIData(QVariantList{"1"}, "Twice")) << "a list reaching a refused place";
}

TEST(SettingStoreINI, LineBreaksNeverReachTheDocument)
{
    FakeCore core;
    TestBundle b(false);
    writeMap(b, {{"Name", loc("user.ini", "s", "name")}});
    ZRSettingStoreINIOperator store(b.bundle);
    store.saveINIData(QString("alice\r\n[evil]\nkey=1"), "Name");
    EXPECT_EQ(core.value("user.ini", "s", "name"), "alice");
}

TEST(SettingStoreINI, PasswordsStayInTheCore)
{
    FakeCore core;
    TestBundle b(false);
    writeMap(b, {{"SIP_Password", loc("account.ini", "1", "password")}});
    ZRSettingStoreINIOperator store(b.bundle);
    EXPECT_EQ(store.readINIDataForKey("SIP_Password").toString(), ""); // none stored
    core.ini[{"account.ini", "1", "password"}] = "secret";
    EXPECT_EQ(store.readINIDataForKey("SIP_Password").toString(), kPasswordMask);
    core.writes.clear();
    store.saveINIData(kPasswordMask, "SIP_Password"); // the mask back: unchanged
    EXPECT_TRUE(core.writes.empty());
    store.saveINIData(QString("new"), "SIP_Password");
    EXPECT_EQ(core.value("account.ini", "1", "password"), "new");
}

TEST(SettingStoreINI, MissingMapStillRefreshesSideEffects)
{
    FakeCore core;
    TestBundle b(false);
    ZRSettingStoreINIOperator store(b.bundle);
    EXPECT_FALSE(store.INISettingsMap().has_value());
    store.saveINIData(QString("9"), "UDPPortLow");
    EXPECT_EQ(core.writes.size(), 1u);
    EXPECT_EQ(core.value("system.ini", "Network", "UDPPortLow"), "9");
    // The map appears later: loaded at the next use.
    writeMap(b, {{"A", loc("user.ini", "s", "a")}});
    EXPECT_TRUE(store.INISettingsMap().has_value());
}

// Writing the language setting switches the interface at once: the texts
// come from the new language's table and the change is announced once; the
// same language again announces nothing.
TEST(SettingStoreINI, WritingTheLanguageSwitchesTheInterface)
{
    FakeCore core;
    TestBundle b(false);
    writeMap(b, {{"Language", loc("user.ini", "Language", "language")}});
    QTemporaryDir languages;
    ASSERT_TRUE(QDir().mkpath(languages.filePath("xx.lproj")));
    QFile strings(languages.filePath("xx.lproj/Localizable.strings"));
    ASSERT_TRUE(strings.open(QIODevice::WriteOnly));
    strings.write("\"Save changes\" = \"Enregistrer\";\n");
    strings.close();
    const StandardDefaultsIn defaults(languages.filePath("defaults.ini"));
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(languages.path());
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    int changes = 0;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("DidChangeLanguageNotification"), &owner,
                                                        [&changes](const ui::Notification&) { ++changes; });
    ZRSettingStoreINIOperator store(b.bundle);
    ASSERT_NE(AppLanguageManager::currentLanguage(), QStringLiteral("xx"));

    store.saveINIData(QString("xx"), "Language");
    EXPECT_EQ(core.value("user.ini", "Language", "language"), "xx");
    EXPECT_EQ(AppLanguageManager::currentLanguage(), QStringLiteral("xx"));
    EXPECT_EQ(AppLanguageManager::localizeString(QStringLiteral("Save changes")), QStringLiteral("Enregistrer"));
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1);
    store.saveINIData(QString("xx"), "Language");
    QCoreApplication::processEvents();
    EXPECT_EQ(changes, 1) << "the same language again";

    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
}

TEST(SettingStoreINI, ShippedMapNamesOnlyKnownDocuments)
{
    TestBundle b(true);
    ZRSettingStoreINIOperator store(b.bundle);
    ASSERT_TRUE(store.INISettingsMap().has_value());
    for (auto it = store.INISettingsMap()->begin(); it != store.INISettingsMap()->end(); ++it)
    {
        const QVariantList places =
            it.value().typeId() == QMetaType::QVariantList ? it.value().toList() : QVariantList{it.value()};
        for (const QVariant& place : places)
            EXPECT_TRUE(ZRSettingStoreINIOperator::isKnownDocument(place.toMap().value("path").toString()))
                << it.key().toStdString();
    }
    EXPECT_EQ(store.INISettingsMap()->value("SiteName").toMap(), loc("default.ini", "setting", "site_name"));
}

// A page's switch is stored where the core reads it: Do Not Disturb is the
// call manager's user.ini [DND] "bEnable", read when a call comes in.
TEST(SettingStoreINI, ShippedMapStoresDoNotDisturbWhereTheCallManagerReadsIt)
{
    FakeCore core;
    TestBundle b(true);
    ZRSettingStoreINIOperator store(b.bundle);
    store.saveINIData(QString("1"), "DND");
    EXPECT_EQ(core.value("user.ini", "DND", "bEnable"), "1");
    core.ini[{"user.ini", "DND", "bEnable"}] = "0";
    EXPECT_EQ(store.readINIDataForKey("DND").toString(), "0");
}
