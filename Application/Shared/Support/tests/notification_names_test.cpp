// The list of notification names against the places that spell them apart
// from it: every name the core bridge posts is in the list (a name changed
// there and not here would leave its observers waiting), and no name is in
// the list twice.
#include <gtest/gtest.h>

#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QString>

#include "NotificationNames.h"

namespace
{
QStringList listed(bool coreOnly)
{
    QStringList names;
#define CONFCLIENT_NOTIFICATION_NAME(id, name) names << QStringLiteral(name);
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
