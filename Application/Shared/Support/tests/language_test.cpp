#include "AppLanguageManager.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "qt_pump.h"
#include "test_table.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"

namespace
{
// A private bundle (en, zh-Hans, zh-Hant folders), a private defaults file,
// a scripted system language and a recording core writer.
class LanguageTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        for (const char* code : {"en", "zh-Hans", "zh-Hant"})
            QDir(m_dir.path()).mkpath(QString("bundle/%1.lproj").arg(code));
        write("zh-Hans", "\"Dial\" = \"拨号\";\n/* note */ \"Say \\\"hi\\\"\" = \"说\\\"你好\\\"\";\n");
        write("zh-Hant", "\"Dial\" = \"撥號\";\n");
        write("en", "");
        AppLanguageManager::setBundlePath(m_dir.path() + "/bundle");
        ui::UserDefaults::setStandardPath(m_dir.path() + "/defaults.ini");
        AppLanguageManager::setPreferredLanguages([this] { return QStringList{m_system}; });
        AppLanguageManager::setCoreLanguageWriter([this](const QString& code) { m_written.push_back(code); });
        AppLanguageManager::reset();
        ui::NotificationCenter::defaultCenter().addObserver(kDidChangeLanguageNotification, &m_owner,
                                                            [this](const ui::Notification&) { ++m_posts; });
    }
    void TearDown() override
    {
        AppLanguageManager::reset();
        AppLanguageManager::setBundlePath(":/bundle");
        ui::UserDefaults::setStandardPath(QString());
    }
    void write(const char* code, const char* table)
    {
        QFile f(m_dir.path() + QString("/bundle/%1.lproj/Localizable.strings").arg(code));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(table);
    }
    // A new process: the loaded language is forgotten, the defaults stay.
    void restart()
    {
        AppLanguageManager::reset();
        AppLanguageManager::localizeLanguage();
        pumpPending();
    }

    QTemporaryDir m_dir;
    QString m_system;
    std::vector<QString> m_written;
    QObject m_owner;
    int m_posts = 0;
};

TEST_F(LanguageTest, FirstRunChoosesFromTheSystemLanguage)
{
    const struct
    {
        const char* system;
        const char* chosen;
        const char* dial;
    } cases[] = {
        {"zh-Hans-CN", "zh-Hans", "拨号"},
        {"zh-Hant-TW", "zh-Hant", "撥號"},
        {"zh-CN", "zh-Hans", "拨号"},     // a Linux locale name: the script from the locale
        {"zh-TW", "zh-Hant", "撥號"},
        {"en-GB", "en", "Dial"},  // no en-GB folder: English
        {"fr-FR", "en", "Dial"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        ui::UserDefaults::standard().remove("Language");
        ui::UserDefaults::standard().remove("LanguageInitialized");
        m_system = c.system;
        m_posts = 0;
        restart();
        EXPECT_EQ(AppLanguageManager::currentLanguage(), c.chosen);
        EXPECT_EQ(_getLocalizeSting("Dial"), c.dial);
        EXPECT_EQ(ui::UserDefaults::standard().string("Language"), c.chosen);
        EXPECT_TRUE(ui::UserDefaults::standard().boolValue("LanguageInitialized"));
        EXPECT_EQ(m_posts, 1);
        EXPECT_TRUE(m_written.empty()) << "the first-run choice does not write user.ini";
    }
}

// The English fallback is final too: a language chosen later in the
// settings survives the next start.
TEST_F(LanguageTest, FallbackChoiceIsKeptAcrossStarts)
{
    m_system = "fr-FR";
    restart();
    EXPECT_EQ(AppLanguageManager::currentLanguage(), "en");
    AppLanguageManager::changeLanguage("zh-Hans");
    restart();
    EXPECT_EQ(AppLanguageManager::currentLanguage(), "zh-Hans");
    EXPECT_EQ(_getLocalizeSting("Dial"), "拨号");
    EXPECT_EQ(m_written, (std::vector<QString>{"zh-Hans"})) << "later starts copy the choice to user.ini";
}

TEST_F(LanguageTest, SwitchingPostsOnlyForARealChange)
{
    m_system = "en-US";
    restart();
    m_posts = 0;
    AppLanguageManager::changeLanguage("en");      // current
    AppLanguageManager::changeLanguage("de");      // no folder
    AppLanguageManager::changeLanguage("../en");   // not a language code
    pumpPending();
    EXPECT_EQ(m_posts, 0);
    EXPECT_EQ(AppLanguageManager::currentLanguage(), "en");
    AppLanguageManager::changeLanguage("zh-Hans");
    pumpPending();
    EXPECT_EQ(m_posts, 1);
    EXPECT_TRUE(AppLanguageManager::isEqualToLanguage("zh-Hans"));
    EXPECT_FALSE(AppLanguageManager::isEqualToLanguage(""));
    EXPECT_EQ(ui::UserDefaults::standard().string("Language"), "zh-Hans");
}

TEST_F(LanguageTest, LookupFallbacks)
{
    EXPECT_EQ(_getLocalizeSting("Dial", "fallback"), "Dial") << "no language loaded: the key";
    m_system = "zh-Hans";
    restart();
    EXPECT_EQ(_getLocalizeSting("Missing"), "Missing");
    EXPECT_EQ(_getLocalizeSting("Missing", "fallback"), "fallback");
    EXPECT_EQ(_getLocalizeSting("Say \"hi\""), "说\"你好\"");
}

TEST_F(LanguageTest, StoredLanguageWithoutFolderShowsKeys)
{
    ui::UserDefaults::standard().setValue("Language", "xx");
    ui::UserDefaults::standard().setValue("LanguageInitialized", true);
    restart();
    EXPECT_EQ(_getLocalizeSting("Dial"), "Dial");
    EXPECT_TRUE(m_written.empty());
    EXPECT_EQ(m_posts, 1);
}

TEST(LanguageTables, ShippedChineseTableCoversTheShellTexts)
{
    QFile f(QStringLiteral(CONFCLIENT_BUNDLE_DIR "/zh-Hans.lproj/Localizable.strings"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    const auto table = AppLanguageManager::parseStrings(QString::fromUtf8(f.readAll()));
    for (const char* key : {"Dial", "Contacts", "Call Log", "Settings", "YES", "NO", "Send Success!", "camera",
                            "microphone", "speaker", "Your %1 may be faulty",
                            "Detect app crashed during last running time. do you want to send crash report now?"})
        EXPECT_TRUE(table.count(key)) << key;
    EXPECT_EQ(table.at("Your %1 may be faulty").arg("摄像头 麦克风 扬声器"), "您的 摄像头 麦克风 扬声器 可能有异常");
    // A missing device's word sits in the sentence without spaces around it.
    EXPECT_EQ(table.at("No %1 detected").arg("摄像头"), "未检测到摄像头设备");
    EXPECT_EQ(table.at("No sound server: calls are silent. No %1 detected").arg("摄像头"),
              "没有声音服务：通话没有声音。未检测到摄像头设备");
}

// Why a call failed, in words a person reads in either language.
TEST(LanguageTables, ShippedTablesSayWhyACallFailed)
{
    auto table = [](const char* language) {
        QFile f(QStringLiteral(CONFCLIENT_BUNDLE_DIR "/%1.lproj/Localizable.strings").arg(language));
        EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << language;
        return AppLanguageManager::parseStrings(QString::fromUtf8(f.readAll()));
    };
    const auto chinese = table("zh-Hans");
    for (const char* key : {"Call Failed", "Remote endpoint application cleared call", "Usable account",
                            "The other party is busy", "The number was not found",
                            "No audio or video format in common with the other party",
                            "The other party cannot be reached", "Wrong account name or password",
                            "No media from the far end", "The call's media encryption could not be started"})
        EXPECT_TRUE(chinese.count(key)) << key;
    // The key of "no account enabled" is not what an English reader should see.
    const auto english = table("en");
    ASSERT_TRUE(english.count("Usable account"));
    EXPECT_EQ(english.at("Usable account"), "No account is enabled");
}
} // namespace
