#include "AppLanguageManager.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include "CoreBridge.h"
#include "UiText.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"

namespace
{
struct LanguageState
{
    QString current;                       // _currnetLan
    bool bundleLoaded = false;             // _lanBundle != nil
    std::map<QString, QString> table;      // its "Localizable" table
    QString bundlePath = QStringLiteral(":/bundle");
    std::function<QStringList()> preferred = [] { return QLocale::system().uiLanguages(); };
    std::function<void(const QString&)> coreWriter = [](const QString& code) {
        CoreBridge::shared().setStringConfig("user.ini", "Language", "language", code.toUtf8().constData());
    };
};

LanguageState& state()
{
    static LanguageState s_state;
    return s_state;
}

const QString kLanguage = QStringLiteral("Language");
const QString kLanguageInitialized = QStringLiteral("LanguageInitialized");

// Every text shown through the shared text layer follows the new language at
// once; the pages then make again what they built from keys and values.
void postChange()
{
    uiText::retranslate();
    ui::NotificationCenter::defaultCenter().post(kDidChangeLanguageNotification);
}
} // namespace

QString _getLocalizeSting(const QString& key, const QString& value)
{
    const LanguageState& s = state();
    if (!s.bundleLoaded)
        return key;
    auto it = s.table.find(key);
    if (it != s.table.end())
        return it->second;
    return value.isEmpty() ? key : value;
}

QString _getLocalizePlural(const QString& key, qint64 count)
{
    const LanguageState& s = state();
    const bool english = s.current.isEmpty() || s.current.startsWith(QLatin1String("en"));
    const QString category = english && count == 1 ? QStringLiteral("one") : QStringLiteral("other");
    QString text = key;
    if (s.bundleLoaded)
    {
        auto it = s.table.find(key + QLatin1Char('|') + category);
        if (it == s.table.end())
            it = s.table.find(key);
        if (it != s.table.end())
            text = it->second;
    }
    const QString number = QString::number(count);
    return text.replace(QLatin1String("%ld"), number).replace(QLatin1String("%1"), number);
}

QString AppLanguageManager::localizeString(const QString& key, const QString& value)
{
    return _getLocalizeSting(key, value);
}

QString AppLanguageManager::currentLanguage()
{
    LanguageState& s = state();
    if (s.current.isEmpty())
    {
        const QString stored = ui::UserDefaults::standard().string(kLanguage);
        if (!stored.isEmpty())
            s.current = stored;
    }
    return s.current;
}

bool AppLanguageManager::isEqualToLanguage(const QString& code)
{
    if (code.isEmpty())
        return false;
    return code == currentLanguage();
}

bool AppLanguageManager::hasLanguageFolder(const QString& code)
{
    if (code.isEmpty() || code.contains('/') || code.contains(".."))
        return false;
    return QDir(state().bundlePath + "/" + code + ".lproj").exists();
}

bool AppLanguageManager::loadBundle(const QString& code)
{
    if (!hasLanguageFolder(code))
        return false;
    QFile file(state().bundlePath + "/" + code + ".lproj/Localizable.strings");
    std::map<QString, QString> table;
    // A bounded read: a table is a few kilobytes.
    if (file.open(QIODevice::ReadOnly) && file.size() < 4 * 1024 * 1024)
        table = parseStrings(QString::fromUtf8(file.readAll()));
    LanguageState& s = state();
    s.table = std::move(table);
    s.bundleLoaded = true;
    // The shared widgets' texts go through the same tables.
    uiText::setTranslator([](const QString& key) { return _getLocalizeSting(key); });
    s.current = code;
    return true;
}

void AppLanguageManager::changeLanguage(const QString& code)
{
    if (code == currentLanguage())
        return;
    if (!loadBundle(code))
        return;
    ui::UserDefaults& defaults = ui::UserDefaults::standard();
    defaults.setValue(kLanguage, code);
    defaults.synchronize();
    postChange();
}

void AppLanguageManager::initializeLanguage()
{
    ui::UserDefaults& defaults = ui::UserDefaults::standard();
    if (defaults.boolValue(kLanguageInitialized))
        return;
    const QStringList preferred = state().preferred();
    QString code = preferred.isEmpty() ? QString() : preferred.first();
    // Linux locale names carry no script ("zh-CN", "zh-TW"): the locale says
    // which Han script it writes.
    const QLocale::Script script = code.startsWith("zh") ? QLocale(code).script() : QLocale::AnyScript;
    if (code.contains("zh-Hans") || script == QLocale::SimplifiedHanScript)
        code = "zh-Hans";
    else if (code.contains("zh-Hant") || script == QLocale::TraditionalHanScript)
        code = "zh-Hant";
    if (hasLanguageFolder(code))
    {
        if (defaults.string(kLanguage) != code)
        {
            defaults.setValue(kLanguage, code);
            defaults.synchronize();
            defaults.setValue(kLanguageInitialized, true);
            defaults.synchronize();
        }
        loadBundle(code);
        return;
    }
    if (loadBundle("en"))
    {
        // The choice is final here too: without the mark every start would
        // choose again and undo a language picked in the settings meanwhile.
        defaults.setValue(kLanguage, QStringLiteral("en"));
        defaults.setValue(kLanguageInitialized, true);
        defaults.synchronize();
        return;
    }
    qWarning("first initialize language failed!");
}

void AppLanguageManager::localizeLanguage()
{
    LanguageState& s = state();
    if (s.current.isEmpty())
    {
        ui::UserDefaults& defaults = ui::UserDefaults::standard();
        if (!defaults.boolValue(kLanguageInitialized))
        {
            initializeLanguage();
        }
        else
        {
            const QString code = defaults.string(kLanguage);
            if (loadBundle(code))
                s.coreWriter(code);
            else
                qWarning("fail to initialize language!");
        }
    }
    postChange();
}

void AppLanguageManager::setBundlePath(const QString& path)
{
    state().bundlePath = path;
}

QString AppLanguageManager::bundlePath()
{
    return state().bundlePath;
}

void AppLanguageManager::setPreferredLanguages(std::function<QStringList()> source)
{
    state().preferred = std::move(source);
}

void AppLanguageManager::setCoreLanguageWriter(std::function<void(const QString&)> writer)
{
    state().coreWriter = std::move(writer);
}

void AppLanguageManager::reset()
{
    LanguageState& s = state();
    s.current.clear();
    s.bundleLoaded = false;
    s.table.clear();
}

std::map<QString, QString> AppLanguageManager::parseStrings(const QString& text)
{
    std::map<QString, QString> table;
    const int n = text.size();
    int i = 0;
    auto skipSpaceAndComments = [&] {
        while (i < n)
        {
            if (text[i].isSpace())
                ++i;
            else if (text.mid(i, 2) == "//")
                while (i < n && text[i] != '\n')
                    ++i;
            else if (text.mid(i, 2) == "/*")
            {
                const int end = text.indexOf("*/", i + 2);
                i = end < 0 ? n : end + 2;
            }
            else
                break;
        }
    };
    auto readQuoted = [&](QString& out) -> bool {
        if (i >= n || text[i] != '"')
            return false;
        ++i;
        out.clear();
        while (i < n && text[i] != '"')
        {
            if (text[i] == '\\' && i + 1 < n)
            {
                const QChar c = text[i + 1];
                out += c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c;
                i += 2;
            }
            else
                out += text[i++];
        }
        if (i >= n)
            return false;
        ++i;
        return true;
    };
    while (true)
    {
        skipSpaceAndComments();
        if (i >= n)
            break;
        QString key, value;
        bool ok = readQuoted(key);
        skipSpaceAndComments();
        ok = ok && i < n && text[i] == '=';
        if (ok)
            ++i;
        skipSpaceAndComments();
        ok = ok && readQuoted(value);
        skipSpaceAndComments();
        ok = ok && i < n && text[i] == ';';
        if (ok)
        {
            ++i;
            table[key] = value;
            continue;
        }
        // Skip the malformed entry up to its end.
        const int end = text.indexOf(';', i);
        if (end < 0)
            break;
        i = end + 1;
    }
    return table;
}
