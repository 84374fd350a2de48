// The AT-SPI query scripts kept running for a test session
// (atspi_queries.h): an answer is the one a lone run of the script gives,
// lines and exit status alike, and a process that hangs, ends or loses step
// is replaced instead of holding up the test. The first checks use a stand-in
// script that answers as told; the last the real scripts against the real
// program on a private X screen.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <csignal>
#include <optional>

#include "atspi_program.h"
#include "atspi_queries.h"
#include "headless_session.h"
#include "process_group.h"
#include "qt_pump.h"

namespace
{
// A stand-in for a query script's --serve mode. ["say", STATUS, TEXT]
// answers TEXT with that status; ["who"] answers its process id and
// $STAND_IN_MARK; ["hang"] never answers; ["end"] ends without an answer;
// ["garble"] answers outside the framing.
const char kStandIn[] = R"(import json, os, sys, time
for line in sys.stdin:
    args = json.loads(line)
    if args[0] == "say":
        text, status = args[2], args[1]
    elif args[0] == "who":
        text, status = "%d\n%s" % (os.getpid(), os.environ.get("STAND_IN_MARK", "")), "0"
    elif args[0] == "hang":
        time.sleep(3600)
    elif args[0] == "end":
        sys.exit(0)
    elif args[0] == "garble":
        sys.stdout.write("not a framed line\n")
        sys.stdout.flush()
        continue
    sys.stdout.write("".join("|%s\n" % l for l in text.split("\n")) + "=%s\n" % status)
    sys.stdout.flush()
)";

class AtspiQueryProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        QFile script(m_dir.filePath("stand_in.py"));
        ASSERT_TRUE(script.open(QIODevice::WriteOnly) &&
                    script.write(kStandIn) == qint64(sizeof kStandIn - 1));
    }
    QString script() const { return m_dir.filePath("stand_in.py"); }
    // The process id and mark of the process that answers now.
    static std::pair<qint64, QString> who(AtspiQueries& queries, const QProcessEnvironment& env)
    {
        const AtspiQueries::Answer a = queries.ask(env, {"who"});
        return {a.status == 0 ? a.output.section('\n', 0, 0).toLongLong() : 0, a.output.section('\n', 1)};
    }

    QTemporaryDir m_dir;
    const QProcessEnvironment m_env = QProcessEnvironment::systemEnvironment();
};
} // namespace

TEST_F(AtspiQueryProcess, AnswersKeepTheirLinesAndStatusAndOneProcessAnswersThemAll)
{
    struct Case
    {
        int status;
        QString text;
    };
    const Case cases[] = {
        {0, ""},
        {0, "one line"},
        {0, "two\nlines"},
        {0, "a trailing line break\n"},
        {0, "\n\nempty lines first"},
        {0, "|a line that starts as a framed one\n=0 and one that looks like the end"},
        {0, QStringLiteral("名字 ünïcode\ttab")},
        {1, ""},
        {2, "bad arguments\n"},
    };
    AtspiQueries queries(script());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text.toStdString());
        const AtspiQueries::Answer a = queries.ask(m_env, {"say", QString::number(c.status), c.text});
        EXPECT_EQ(a.status, c.status);
        EXPECT_EQ(a.output, c.text);
    }
    EXPECT_EQ(queries.started(), 1);
}

TEST_F(AtspiQueryProcess, AHungEndedOrGarbledProcessIsReplacedAndTheNextQueryAnswered)
{
    AtspiQueries queries(script());
    for (const char* fault : {"hang", "end", "garble"})
    {
        SCOPED_TRACE(fault);
        const qint64 before = who(queries, m_env).first;
        ASSERT_GT(before, 0);
        const pid_t group = ::getpgid(pid_t(before));
        ASSERT_GT(group, 0);
        const int started = queries.started();
        // The deadline ends a query that has no answer.
        EXPECT_EQ(queries.ask(m_env, {fault}, 1500).status, -1);
        // The faulty process is gone, with all it started, not left behind.
        EXPECT_TRUE(QT_PUMP_UNTIL(!testSupport::processGroupAlive(group)));
        const qint64 after = who(queries, m_env).first;
        EXPECT_GT(after, 0);
        EXPECT_NE(after, before);
        EXPECT_GT(queries.started(), started);
    }
}

TEST_F(AtspiQueryProcess, AProcessEndedBetweenQueriesIsReplacedForTheNextQuery)
{
    AtspiQueries queries(script());
    const qint64 first = who(queries, m_env).first;
    ASSERT_GT(first, 0);
    ASSERT_EQ(::kill(pid_t(first), SIGKILL), 0);
    const qint64 second = who(queries, m_env).first;
    EXPECT_GT(second, 0);
    EXPECT_NE(second, first);
    EXPECT_EQ(queries.started(), 2);
}

TEST_F(AtspiQueryProcess, AnotherEnvironmentStartsAnotherProcess)
{
    AtspiQueries queries(script());
    QProcessEnvironment one = m_env, two = m_env;
    one.insert("STAND_IN_MARK", "one");
    two.insert("STAND_IN_MARK", "two");
    const auto a = who(queries, one), b = who(queries, one), c = who(queries, two);
    EXPECT_EQ(a.second, "one");
    EXPECT_EQ(a.first, b.first);
    EXPECT_EQ(c.second, "two");
    EXPECT_NE(c.first, a.first);
    EXPECT_EQ(queries.started(), 2);
}

namespace
{
// A lone run of a query script, as the tests ran them one process a query:
// its exit status and output.
AtspiQueries::Answer loneRun(const HeadlessSession& session, const QString& script, const QStringList& args)
{
    QProcess p;
    p.setProcessEnvironment(session.environment());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start("/usr/bin/python3", QStringList{script} + args);
    if (!p.waitForFinished(20000) || p.exitStatus() != QProcess::NormalExit)
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput())};
}
} // namespace

TEST(ProgramAtspiQueries, EachServedAnswerIsALoneRunsAndFollowsTheScreen)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.startAccessibility());
    Program app(session);
    std::optional<Node> settings;
    ASSERT_TRUE(QT_PUMP_UNTIL((settings = app.find("push button", "Settings")).has_value() ||
                              app.process().state() != QProcess::Running))
        << app.dump();

    const QString query = QStringLiteral(ATSPI_QUERY),
                  tree = QStringLiteral(CONFCLIENT_TESTS_DIR "/atspi_tree.py");
    struct Case
    {
        QString script;
        QStringList args;
        int status; // of a lone run, for the served answer too
    };
    const Case cases[] = {
        {query, {"confclient", "find", "Settings", "push button"}, 0},
        {query, {"confclient", "find", "Settings"}, 0},
        {query, {"confclient", "text", "Settings", "push button"}, 0},
        {query, {"confclient", "states", "Settings"}, 0},
        {query, {"confclient", "names", "push button"}, 0},
        {query, {"confclient", "focused"}, 0},
        {query, {"confclient", "boxes"}, 0},
        {query, {"confclient", "dump"}, 0},
        {query, {"confclient", "find", "No such control"}, 1},
        {query, {"confclient", "states", "No such control"}, 1},
        {query, {"no-such-program", "find", "Settings"}, 1},
        {query, {"confclient", "find"}, 2},
        {query, {"confclient", "no-such-command", "x"}, 2},
        {tree, {"confclient"}, 0},
        {tree, {"no-such-program"}, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE((QFileInfo(c.script).fileName() + " " + c.args.join(' ')).toStdString());
        const AtspiQueries::Answer alone = loneRun(session, c.script, c.args);
        const AtspiQueries::Answer served = session.atspiQuery(c.script, c.args);
        EXPECT_EQ(alone.status, c.status);
        EXPECT_EQ(served.status, alone.status);
        EXPECT_EQ(served.output, alone.output);
        if (c.status == 0)
        {
            EXPECT_FALSE(served.output.trimmed().isEmpty());
        }
    }

    // The same process reads the screen anew: a page opened after its
    // first answers is in the next one.
    ASSERT_EQ(session.atspiQuery(query, {"confclient", "find", "SIP", "list item"}).status, 1);
    app.click(settings->extents);
    EXPECT_TRUE(
        QT_PUMP_UNTIL(session.atspiQuery(query, {"confclient", "find", "SIP", "list item"}).status == 0))
        << app.dump();
    for (const QString& script : {query, tree})
    {
        ASSERT_NE(session.atspiQueries(script), nullptr);
        EXPECT_EQ(session.atspiQueries(script)->started(), 1) << script.toStdString();
    }
}
