// Every text the program looks up has an entry in the English and in the
// Chinese table. The keys are collected from the sources (each lookup call
// and each UI_TEXT_KEY mark with a literal key) and from the settings page
// descriptions (their titles and choice titles); a key a table lacks would
// be shown as its English key in Chinese, or as a bare key in English.
#include "AppLanguageManager.h"

#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <map>
#include <set>

namespace
{
// A key and where it was found first.
using Keys = std::map<QString, QString>;

// The value of a C++ string literal body ("\"" and "\\" escapes).
QString unescape(const QString& body)
{
    QString out;
    for (qsizetype i = 0; i < body.size(); ++i)
    {
        if (body[i] == '\\' && i + 1 < body.size())
        {
            const QChar c = body[++i];
            out += c == 'n' ? QChar('\n') : c == 't' ? QChar('\t') : c;
        }
        else
            out += body[i];
    }
    return out;
}

// The arguments of the call whose "(" is at open, split at their top-level
// commas; string and character literals are skipped whole.
QStringList arguments(const QString& text, qsizetype open)
{
    QStringList args;
    QString current;
    int depth = 0;
    for (qsizetype i = open; i < text.size(); ++i)
    {
        const QChar c = text[i];
        if (c == '"' || c == '\'')
        {
            const qsizetype start = i;
            for (++i; i < text.size() && text[i] != c; ++i)
                if (text[i] == '\\')
                    ++i;
            current += text.mid(start, i - start + 1);
            continue;
        }
        if (c == '(' || c == '[' || c == '{')
        {
            if (depth++ == 0)
                continue;
        }
        else if (c == ')' || c == ']' || c == '}')
        {
            if (--depth == 0)
            {
                args << current;
                return args;
            }
        }
        else if (c == ',' && depth == 1)
        {
            args << current;
            current.clear();
            continue;
        }
        current += c;
    }
    return args;
}

// The keys of one source text: the string literals of the key argument of
// each lookup (its first; the last for the bind helpers), adjacent literals
// joined as the compiler joins them.
void collectSource(const QString& text, const QString& where, Keys& keys)
{
    static const QRegularExpression call(QStringLiteral(
        R"(\b(?:(_getLocalizeSting|_getLocalizePlural|localizeString|zrcontrols::tr|uiText::tr|UI_TEXT_KEY)|)"
        R"((uiText::(?:setText|setAccessibleName|setToolTip|setPlaceholderText|bind)))\s*\()"));
    static const QRegularExpression group(QStringLiteral(R"re(((?:"(?:[^"\\]|\\.)*"\s*)+))re"));
    static const QRegularExpression piece(QStringLiteral(R"re("((?:[^"\\]|\\.)*)")re"));
    auto it = call.globalMatch(text);
    while (it.hasNext())
    {
        const QRegularExpressionMatch m = it.next();
        const QStringList args = arguments(text, m.capturedEnd() - 1);
        if (args.isEmpty())
            continue;
        const QString& argument = m.capturedLength(1) ? args.first() : args.last();
        const int line = text.left(m.capturedStart()).count('\n') + 1;
        auto groups = group.globalMatch(argument);
        while (groups.hasNext())
        {
            QString key;
            auto pieces = piece.globalMatch(groups.next().captured(1));
            while (pieces.hasNext())
                key += unescape(pieces.next().captured(1));
            keys.emplace(key, QStringLiteral("%1:%2").arg(where).arg(line));
        }
    }
}

// The titles of a settings page description: "Title" texts and the texts of
// "Titles" arrays.
void collectDescription(const QString& path, Keys& keys)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
    QXmlStreamReader xml(&file);
    QString lastKey;
    int titlesDepth = -1, depth = 0;
    while (!xml.atEnd())
    {
        xml.readNext();
        if (xml.isStartElement())
        {
            ++depth;
            if (xml.name() == QLatin1String("key"))
                lastKey = xml.readElementText(), --depth;
            else if (xml.name() == QLatin1String("array") && lastKey == QLatin1String("Titles"))
                titlesDepth = depth;
            else if (xml.name() == QLatin1String("string"))
            {
                const bool title = lastKey == QLatin1String("Title") || titlesDepth >= 0;
                const QString value = xml.readElementText();
                --depth;
                if (title && !value.isEmpty())
                    keys.emplace(value, path.section('/', -1));
                if (titlesDepth < 0)
                    lastKey.clear();
            }
            else if (titlesDepth < 0)
                lastKey.clear();
        }
        else if (xml.isEndElement())
        {
            if (depth == titlesDepth)
                titlesDepth = -1, lastKey.clear();
            --depth;
        }
    }
    ASSERT_FALSE(xml.hasError()) << path.toStdString() << ": " << xml.errorString().toStdString();
}

Keys collectAll()
{
    Keys keys;
    QDirIterator sources(QStringLiteral(CONFCLIENT_SOURCE_DIR "/Application"), {"*.cpp", "*.h"}, QDir::Files,
                         QDirIterator::Subdirectories);
    while (sources.hasNext())
    {
        const QString path = sources.next();
        if (path.contains(QStringLiteral("/tests/")))
            continue;
        QFile file(path);
        if (file.open(QIODevice::ReadOnly))
            collectSource(QString::fromUtf8(file.readAll()), path.mid(sizeof(CONFCLIENT_SOURCE_DIR)), keys);
    }
    QDirIterator descriptions(QStringLiteral(CONFCLIENT_BUNDLE_DIR "/InAppSettings.bundle"), {"*.plist"},
                              QDir::Files);
    while (descriptions.hasNext())
    {
        const QString path = descriptions.next();
        if (!path.endsWith(QStringLiteral("INISettingsMap.plist")))
            collectDescription(path, keys);
    }
    return keys;
}

std::map<QString, QString> table(const char* code)
{
    QFile f(QStringLiteral(CONFCLIENT_BUNDLE_DIR "/%1.lproj/Localizable.strings").arg(QLatin1String(code)));
    EXPECT_TRUE(f.open(QIODevice::ReadOnly)) << code;
    return AppLanguageManager::parseStrings(QString::fromUtf8(f.readAll()));
}

// The %1, %2 ... and %ld places of a text, in order.
QStringList places(const QString& text)
{
    static const QRegularExpression place(QStringLiteral("%(?:\\d+|ld|d|s|@)"));
    QStringList out;
    auto it = place.globalMatch(text);
    while (it.hasNext())
        out << it.next().captured();
    out.sort();
    return out;
}
} // namespace

TEST(TextKeys, TheCollectorFindsEachFormOfLookup)
{
    Keys keys;
    collectSource(QStringLiteral(R"src(
        a(_getLocalizeSting(QStringLiteral("One")));
        b(zrcontrols::tr(QString::fromLatin1("Two")));
        uiText::setText(m_label, QStringLiteral("Three"));
        uiText::bind(button, "toolTip", QStringLiteral("Four"));
        const char* const k[] = {UI_TEXT_KEY("Five"), UI_TEXT_KEY("Six \"quoted\"")};
        c(_getLocalizeSting(QStringLiteral("Seven "
                                           "joined")));
        d(_getLocalizeSting(variable));
        e(_getLocalizeSting(ok ? QStringLiteral("Eight") : QStringLiteral("Nine")).arg(QStringLiteral("not a key")));
        uiText::setAccessibleName(row(QStringLiteral("not a key"), 2), QStringLiteral("Ten"));
        f(_getLocalizePlural(QStringLiteral("%ld Eleven"), count));
    )src"),
                  QStringLiteral("x.cpp"), keys);
    std::set<QString> found;
    for (const auto& [key, where] : keys)
        found.insert(key);
    EXPECT_EQ(found, (std::set<QString>{"One", "Two", "Three", "Four", "Five", "Six \"quoted\"",
                                        "Seven joined", "Eight", "Nine", "Ten", "%ld Eleven"}));
    EXPECT_EQ(keys.at("Three"), "x.cpp:4");
}

TEST(TextKeys, EveryLookedUpKeyIsInBothTables)
{
    const Keys keys = collectAll();
    // The sources hold far more than a handful: a collector that stopped
    // matching would pass every table.
    ASSERT_GT(keys.size(), 150u);
    for (const char* code : {"en", "zh-Hans"})
    {
        const auto t = table(code);
        for (const auto& [key, where] : keys)
        {
            const auto it = t.find(key);
            EXPECT_TRUE(it != t.end())
                << code << " lacks \"" << key.toStdString() << "\" (" << where.toStdString() << ")";
            if (it != t.end())
            {
                EXPECT_EQ(places(it->second), places(key))
                    << code << " \"" << key.toStdString() << "\": the values' places differ";
            }
        }
    }
}

// A Chinese entry is Chinese: an entry left as the English key, or an empty
// one, is a missed translation. Texts that read the same in both languages
// (protocol names, and "English" as the language picker shows it) carry no
// Han character and are listed here.
TEST(TextKeys, ChineseEntriesAreTranslated)
{
    static const QRegularExpression han(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    const std::set<QString> same = {"SIP", "H.323", "DTMF", "SIP/H.323", "RFC 2833", "SIP INFO",
                                    "RFC 2833 + SIP INFO", "English",
                                    // Wire names SIP clients show as they are, and a bare labelled value.
                                    "DTMF-Relay", "Telephone-Event", "%1: %2"};
    for (const auto& [key, value] : table("zh-Hans"))
    {
        if (same.count(key))
            continue;
        EXPECT_TRUE(value.contains(han))
            << "\"" << key.toStdString() << "\" = \"" << value.toStdString() << "\"";
    }
}

// Where the Chinese text of a window is given, the table shows it as given:
// the share bar's texts, the screen names and the device notice.
TEST(TextKeys, GivenChineseTextsAreKept)
{
    const auto zh = table("zh-Hans");
    const std::pair<const char*, const char*> given[] = {
        {"Sharing  %1:%2:%3", "分享中  %1:%2:%3"},
        {"Stop", "停止"},
        {"Change Share", "更换分享"},
        {"Mute", "静音"},
        {"Disable Video", "禁用视频"},
        {"Call Statistics", "通话统计"},
        {"Main Screen", "主屏"},
        {"Screen %1", "屏幕%1"},
        {"Fail to open camera", "摄像头开启失败"},
        {"camera", "摄像头"},
        {"microphone", "麦克风"},
        {"speaker", "扬声器"},
    };
    for (const auto& [key, text] : given)
    {
        SCOPED_TRACE(key);
        ASSERT_TRUE(zh.count(key));
        EXPECT_EQ(zh.at(key), QString::fromUtf8(text));
    }
    EXPECT_EQ(zh.at("Your %1 may be faulty").arg(QString::fromUtf8("摄像头 麦克风 扬声器")),
              QString::fromUtf8("您的 摄像头 麦克风 扬声器 可能有异常"));
}
