// Page descriptions: where they are found, how they group, how a value is
// written back, and the property-list reader's refusals.
#include <gtest/gtest.h>

#include <QFile>

#include "ZRPropertyList.h"
#include "ZRSettingsFileReader.h"
#include "settings_test_support.h"
#include "test_table.h"

namespace
{
QString relativeOf(const TestBundle& b, const QString& path)
{
    for (const QString& root : {b.bundle.userPath, b.bundle.resourcePath})
        if (path.startsWith(root + "/"))
            return (root == b.bundle.userPath ? "user:" : "app:") + path.mid(root.size() + 1);
    return path;
}
} // namespace

TEST(SettingsFileReader, SearchOrderIsFolderThenExtensionThenLocale)
{
    const struct
    {
        QStringList present; // app-relative files
        QStringList languages;
        QString expected;
    } rows[] = {
        // The unlocalised .inApp.plist wins over a localised .plist.
        {{"InAppSettings.bundle/de.lproj/SIP.plist", "InAppSettings.bundle/SIP.inApp.plist"}, {"de"},
         "app:InAppSettings.bundle/SIP.inApp.plist"},
        {{"InAppSettings.bundle/de.lproj/SIP.plist", "InAppSettings.bundle/SIP.plist"}, {"de"},
         "app:InAppSettings.bundle/de.lproj/SIP.plist"},
        // Anything under InAppSettings.bundle wins over Settings.bundle.
        {{"Settings.bundle/de.lproj/SIP.inApp.plist", "InAppSettings.bundle/SIP.plist"}, {"de"},
         "app:InAppSettings.bundle/SIP.plist"},
        {{"Settings.bundle/SIP.plist"}, {"de"}, "app:Settings.bundle/SIP.plist"},
        // No preferred language: en.lproj.
        {{"InAppSettings.bundle/en.lproj/SIP.plist", "InAppSettings.bundle/SIP.plist"}, {},
         "app:InAppSettings.bundle/en.lproj/SIP.plist"},
    };
    for (const auto& row : rows)
    {
        TABLE_ROW_TRACE(rows, row);
        TestBundle b(false, row.languages);
        for (const QString& f : row.present)
            b.writeDescription(f, {element("GroupType", "g")});
        ZRSettingsFileReader reader("SIP", b.bundle);
        EXPECT_EQ(relativeOf(b, reader.locateSettingsFile("SIP")), row.expected);
        EXPECT_TRUE(reader.settingsDictionary().has_value());
    }
}

TEST(SettingsFileReader, MissingOrForeignNamesFindNothing)
{
    TestBundle b(false);
    b.writeDescription("InAppSettings.bundle/SIP.plist", {element("GroupType", "g")});
    for (const QString name : {"Nope", "../InAppSettings.bundle/SIP", "a/b", ""})
    {
        ZRSettingsFileReader reader(name, b.bundle);
        EXPECT_FALSE(reader.settingsDictionary().has_value()) << name.toStdString();
        int calls = 0;
        reader.loadSettingElements([&](const ZRSettingElementPtr&) { ++calls; });
        EXPECT_EQ(calls, 0);
        EXPECT_TRUE(reader.dataSource().empty());
        EXPECT_FALSE(reader.saveSettingToFile(name, "K", "v"));
    }
}

TEST(SettingsFileReader, SectionsStartAtGroupElements)
{
    TestBundle b(false);
    b.writeDescription("InAppSettings.bundle/P.plist",
                       {element("TextFieldType", "orphan"), element("GroupType", "g1"), element("GroupType", "g2"),
                        element("TextFieldType", "a"), element("CheckBoxType", "b")});
    ZRSettingsFileReader reader("P", b.bundle);
    QStringList seen;
    reader.loadSettingElements([&](const ZRSettingElementPtr& e) { seen << e->key(); });
    EXPECT_EQ(seen, (QStringList{"orphan", "g1", "g2", "a", "b"}));
    ASSERT_EQ(reader.dataSource().size(), 2u);
    EXPECT_EQ(reader.dataSource()[0].size(), 1u); // a header alone
    ASSERT_EQ(reader.dataSource()[1].size(), 3u);
    EXPECT_EQ(reader.dataSource()[1][2]->key(), "b");
}

TEST(SettingsFileReader, ElementChoicesAndValue)
{
    ZRSettingElement plain(QVariantMap{{"Type", "ComboxType"}, {"Key", "K"}, {"Values", QVariantList{"1", "2"}}});
    EXPECT_FALSE(plain.multipleValues().has_value()); // Values without Titles: no lists
    ZRSettingElement unequal(QVariantMap{{"Key", "K"}, {"Values", QVariantList{"1", "2"}}, {"Titles", QVariantList{"a"}}});
    EXPECT_TRUE(unequal.hasInvalidChoices());
    EXPECT_FALSE(unequal.multipleTitles().has_value());
    ZRSettingElement good(QVariantMap{
        {"Key", "K"}, {"DefaultValue", "d"}, {"Values", QVariantList{"1", "2"}}, {"Titles", QVariantList{"a", "b"}}});
    EXPECT_EQ(*good.multipleTitles(), (QStringList{"a", "b"}));
    good.setMultipleValues({"x"});
    EXPECT_EQ(*good.multipleValues(), QStringList{"x"});
    // Nothing held: empty first, then the default.
    EXPECT_EQ(good.value().toString(), "");
    EXPECT_EQ(good.value().toString(), "d");
    good.setValue(QVariantList{"1", "2"});
    EXPECT_EQ(good.value().toList().size(), 2);
    ZRSettingElement bare(QVariantMap{{"Type", "TextFieldType"}});
    EXPECT_EQ(bare.title(), "");
    EXPECT_EQ(bare.defaultValue(), "");
}

TEST(SettingsFileReader, SaveWritesEveryMatchToTheUserCopyOnly)
{
    TestBundle b(false);
    b.writeDescription("InAppSettings.bundle/Device.plist",
                       {element("GroupType", "g"), element("ComboxType", "Camera", "old"),
                        element("ComboxType", "Camera", "old2"), element("ComboxType", "Speaker", "s")});
    const QByteArray shipped = [&] {
        QFile f(b.resource("InAppSettings.bundle/Device.plist"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    ZRSettingsFileReader writer("Device", b.bundle);
    ASSERT_TRUE(writer.saveSettingToFile("Device", "Camera", "cam1"));
    EXPECT_TRUE(writer.saveSettingToFile("Device", "Nobody", "x")); // no match: rewritten, true

    ZRSettingsFileReader reader("Device", b.bundle);
    EXPECT_EQ(relativeOf(b, reader.locateSettingsFile("Device")), "user:InAppSettings.bundle/Device.plist");
    QStringList defaults;
    reader.loadSettingElements([&](const ZRSettingElementPtr& e) { defaults << e->defaultValue(); });
    EXPECT_EQ(defaults, (QStringList{"", "cam1", "cam1", "s"}));
    QFile f(b.resource("InAppSettings.bundle/Device.plist"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), shipped);
}

TEST(PropertyList, RefusesWhatIsNotAPropertyList)
{
    const char* const bad[] = {
        "",
        "<plist><dict><key>a</key></dict></plist>",
        "<plist><dict><string>x</string></dict></plist>",
        "<plist><dict><key>a</key><data>AA==</data></dict></plist>",
        "<plist><array><string>x</string></plist>",
        "<notplist/>",
    };
    for (const char* text : bad)
        EXPECT_FALSE(plist::readData(text).has_value()) << text;
    auto ok = plist::readData("<?xml version=\"1.0\"?><plist version=\"1.0\"><dict><key>a</key><array>"
                              "<string>x&amp;y</string><integer>5</integer><true/></array></dict></plist>");
    ASSERT_TRUE(ok.has_value());
    EXPECT_EQ(ok->toMap().value("a").toList(), (QVariantList{"x&y", "5", "1"}));
    EXPECT_EQ(plist::readData(plist::write(*ok)), ok);
}
