// The list of notification names against the places that spell them apart
// from it: every name the core bridge posts is in the list (a name changed
// there and not here would leave its observers waiting), the application's
// own sources name them only through the list, and no name is in the list
// twice.
#include <gtest/gtest.h>

#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include "NotificationNames.h"

namespace
{
QStringList listed(bool coreOnly)
{
    QStringList names;
#define CONFCLIENT_NOTIFICATION_NAME(id, name, fields, call) names << QStringLiteral(name);
    CONFCLIENT_CORE_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_NAME)
    if (!coreOnly)
    {
        CONFCLIENT_APP_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_NAME)
    }
#undef CONFCLIENT_NOTIFICATION_NAME
    return names;
}
} // namespace

TEST(NotificationNames, EveryNameTheCoreBridgePostsIsListed)
{
    QFile file(QStringLiteral(CONFCLIENT_SOURCE_DIR "/logicService/logicService/hub/LogicService.cpp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString source = QString::fromUtf8(file.readAll());
    const QStringList core = listed(true);
    // The name argument of post(...) and postNil(...): one literal, or two
    // after a condition.
    const QRegularExpression call(QStringLiteral(R"(\bpost(?:Nil)?\(\s*([^,{)]*))"));
    const QRegularExpression literal(QStringLiteral(R"re("(\w+)")re"));
    int posted = 0;
    for (auto calls = call.globalMatch(source); calls.hasNext();)
    {
        const QString argument = calls.next().captured(1);
        for (auto names = literal.globalMatch(argument); names.hasNext();)
        {
            const QString name = names.next().captured(1);
            SCOPED_TRACE(name.toStdString());
            EXPECT_TRUE(core.contains(name)) << "posted by the core bridge but not in NotificationNames.h";
            ++posted;
        }
    }
    EXPECT_GT(posted, 0) << "the bridge's post calls were not found";
}

// Each key the core bridge sets under a name is a field of that name's payload
// (NOTE_FIELD in the list), or the call snapshot: a key renamed on one side
// only would otherwise read as 0 or empty on the other.
TEST(NotificationNames, EveryKeyTheCoreBridgePostsIsAFieldOfItsPayload)
{
    QMap<QString, QSet<QString>> fields;
#define NOTE_FIELD(type, key) keys.insert(QStringLiteral(#key));
#define CONFCLIENT_NOTIFICATION_KEYS(id, name, payload, call)                                                \
    {                                                                                                        \
        QSet<QString>& keys = fields[QStringLiteral(name)];                                                  \
        keys.insert(QStringLiteral("TalkData"));                                                             \
        CONFCLIENT_NOTIFICATION_UNPAREN payload                                                              \
    }
#define CONFCLIENT_NOTIFICATION_UNPAREN(...) __VA_ARGS__
    CONFCLIENT_CORE_NOTIFICATIONS(CONFCLIENT_NOTIFICATION_KEYS)
#undef CONFCLIENT_NOTIFICATION_UNPAREN
#undef CONFCLIENT_NOTIFICATION_KEYS
#undef NOTE_FIELD
    QFile file(QStringLiteral(CONFCLIENT_SOURCE_DIR "/logicService/logicService/hub/LogicService.cpp"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    const QString source = QString::fromUtf8(file.readAll());
    // post("Name", {{"Key", value}, ...}); and the start's outcome, posted
    // as "ServiceInitFinish" by postInitFinish({{"Key", value}, ...}).
    const QRegularExpression call(
        QStringLiteral(R"re(\b(?:post\(\s*"(\w+)"|postInitFinish\()\s*,?\s*(\{.*?\}\s*)\);)re"),
        QRegularExpression::DotMatchesEverythingOption);
    const QRegularExpression key(QStringLiteral(R"re(\{\s*"(\w+)"\s*,)re"));
    int checked = 0;
    for (auto calls = call.globalMatch(source); calls.hasNext();)
    {
        const QRegularExpressionMatch match = calls.next();
        const QString name =
            match.captured(1).isEmpty() ? QStringLiteral("ServiceInitFinish") : match.captured(1);
        for (auto keys = key.globalMatch(match.captured(2)); keys.hasNext();)
        {
            const QString posted = keys.next().captured(1);
            SCOPED_TRACE((name + QLatin1Char(' ') + posted).toStdString());
            EXPECT_TRUE(fields.value(name).contains(posted))
                << "set by the core bridge but no field of the payload";
            ++checked;
        }
    }
    EXPECT_GT(checked, 0) << "the bridge's keys were not found";
}

TEST(NotificationNames, EachNameIsListedOnce)
{
    const QStringList all = listed(false);
    QSet<QString> seen;
    for (const QString& name : all)
    {
        SCOPED_TRACE(name.toStdString());
        EXPECT_FALSE(seen.contains(name));
        seen.insert(name);
    }
}

// A listed name spelt out again in a source of the application (outside its
// tests) is a second spelling that can drift from the list unnoticed.
TEST(NotificationNames, ApplicationSourcesNameThemThroughTheList)
{
    const QStringList all = listed(false);
    const QSet<QString> names(all.begin(), all.end());
    const QRegularExpression literal(QStringLiteral(R"re("([^"\\\n]+)")re"));
    const QRegularExpression comment(QStringLiteral(R"((^\s*//.*$)|(\s//\s.*$))"));
    int files = 0;
    for (QDirIterator it(QStringLiteral(CONFCLIENT_SOURCE_DIR "/Application"),
                         {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files,
                         QDirIterator::Subdirectories);
         it.hasNext();)
    {
        const QString path = it.next();
        if (path.contains(QLatin1String("/tests/")) || path.endsWith(QLatin1String("/NotificationNames.h")))
            continue;
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << path.toStdString();
        ++files;
        int lineNumber = 0;
        for (const QString& line : QString::fromUtf8(file.readAll()).split(QLatin1Char('\n')))
        {
            ++lineNumber;
            QString code = line;
            code.remove(comment);
            for (auto found = literal.globalMatch(code); found.hasNext();)
            {
                const QString text = found.next().captured(1);
                EXPECT_FALSE(names.contains(text)) << path.toStdString() << ":" << lineNumber << " spells \""
                                                   << text.toStdString() << "\": use its notify::k name";
            }
        }
    }
    EXPECT_GT(files, 100) << "the application's sources were not found";
}
