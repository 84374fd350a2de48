#include <gtest/gtest.h>

#include "test_table.h"

#include <climits>
#include <string>
#include <sys/stat.h>

#include "test_folder.h"
#include "trace_test_util.h"
#include "zizTrace.h"
#include "zizlib_test_util.h"

namespace
{
std::vector<std::string> readRing()
{
    std::vector<std::string> lines;
    chReferenceStringT<char> strLine;
    while (uCTraceHelper::getInstance().ReadSystemTraceString(strLine))
        lines.emplace_back(strLine.c_str());
    return lines;
}

} // namespace

TEST(TraceDescriptor, FieldsSetLevelMethodAndFiles)
{
    struct Case
    {
        const char* descriptor;
        int level;
        int method;
    } cases[] = {
        {nullptr, -1, -1},     {"", -1, -1},         {"5", 5, -1},           {"9:null", 9, 0},
        {"abc:stdout", -1, 1}, {"7:LOG", 7, -1},     {"0x10:system", 16, 3}, {":log", -1, 2},
        {"3:bogus:x", 3, -1},  {"-2:stdout", -2, 1},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        TraceOutputOption option{-1, -1};
        EXPECT_TRUE(setupTraceFromDescript(option, c.descriptor, nullptr));
        EXPECT_EQ(option.nLevel, c.level) << (c.descriptor ? c.descriptor : "(null)");
        EXPECT_EQ(option.nMethod, c.method) << (c.descriptor ? c.descriptor : "(null)");
    }
}

TEST(TraceDescriptor, LogOpensTheFileSetWithItsFields)
{
    testFolder folder;
    chFileTrace fileTrace;
    const std::string strBase = folder / "app";
    TraceOutputOption option{-1, -1};
    setupTraceFromDescript(option, ("4:log:" + strBase + ":2:3").c_str(), &fileTrace);
    EXPECT_EQ(option.nLevel, 4);
    EXPECT_EQ(option.nMethod, TRACE_METHOD_FILE);
    EXPECT_EQ(fileTrace.getMaxBytes(), 2048);
    EXPECT_EQ(fileTrace.getFileCount(), 3);
    EXPECT_STREQ(fileTrace.GetFileName(1).c_str(), (strBase + "-1.log").c_str());

    // Empty and zero fields keep what was set.
    setupTraceFromDescript(option, "3:log::0:0", &fileTrace);
    EXPECT_EQ(fileTrace.getMaxBytes(), 2048);
    EXPECT_EQ(fileTrace.getFileCount(), 3);
    EXPECT_STREQ(fileTrace.GetFileName(0).c_str(), (strBase + "-0.log").c_str());
}

TEST(TraceDescriptor, DefaultsAreTheRootsLogFolder)
{
    chFileTrace fileTrace;
    EXPECT_EQ(fileTrace.getMaxBytes(), 409600);
    EXPECT_EQ(fileTrace.getFileCount(), 5);
    const std::string strName = fileTrace.GetFileName(2).c_str();
    EXPECT_NE(strName.find("/log/"), std::string::npos);
    EXPECT_EQ(strName.substr(strName.size() - 6), "-2.log");
}

TEST(TraceFile, RotationKeepsTheNewestFiles)
{
    testFolder folder;
    const std::string strBase = folder / "rot";
    chFileTrace fileTrace;
    ASSERT_TRUE(fileTrace.OpenFileTrace(strBase.c_str(), 1, 3));
    const std::string strLine(300, 'x');
    // 1024 bytes per file: four 300-byte lines fill one (the fourth passes
    // the limit by one line), the fifth starts the next file.
    for (int i = 0; i < 4 * 3; ++i)
    {
        std::string strText = std::to_string(i) + strLine;
        ASSERT_TRUE(fileTrace.WriteLogLine(strText.c_str()));
    }
    EXPECT_EQ(fileTrace.getFileIndex(), 2);
    EXPECT_FALSE(exists(strBase + "-3.log"));
    // All three full: the next line drops file 0 and starts an empty file 2.
    ASSERT_TRUE(fileTrace.WriteLogLine("newest"));
    EXPECT_EQ(fileTrace.getFileIndex(), 2);
    EXPECT_EQ(testFolder::readAll(strBase + "-2.log"), "newest\n");
    EXPECT_EQ(testFolder::readAll(strBase + "-0.log").substr(0, 2), "4x");
    EXPECT_EQ(testFolder::readAll(strBase + "-1.log").substr(0, 2), "8x");

    struct stat st;
    ASSERT_EQ(stat((strBase + "-2.log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(TraceFile, OpeningTrimsSurplusFilesAndContinuesInTheNewest)
{
    testFolder folder;
    const std::string strBase = folder / "set";
    for (int i = 0; i < 7; ++i)
        writeFile(strBase + "-" + std::to_string(i) + ".log", "file" + std::to_string(i) + "\n");
    chFileTrace fileTrace;
    fileTrace.OpenFileTrace(strBase.c_str(), 0, 5);
    EXPECT_EQ(fileTrace.getFileIndex(), 4);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(testFolder::readAll(strBase + "-" + std::to_string(i) + ".log"),
                  "file" + std::to_string(i + 2) + "\n");
    EXPECT_FALSE(exists(strBase + "-5.log"));
    fileTrace.WriteLogLine("more");
    EXPECT_EQ(testFolder::readAll(strBase + "-4.log"), "file6\nmore\n");

    const std::string strFew = folder / "few";
    for (int i = 0; i < 3; ++i)
        writeFile(strFew + "-" + std::to_string(i) + ".log", "x\n");
    fileTrace.OpenFileTrace(strFew.c_str(), 0, 5);
    EXPECT_EQ(fileTrace.getFileIndex(), 2);
}

TEST(TraceFile, MissingFolderIsCreatedPrivate)
{
    testFolder folder;
    const std::string strBase = folder / "log/prog";
    chFileTrace fileTrace;
    fileTrace.OpenFileTrace(strBase.c_str(), 0, 0);
    ASSERT_TRUE(fileTrace.WriteLogLine("first"));
    struct stat st;
    ASSERT_EQ(stat((folder / "log").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(testFolder::readAll(strBase + "-0.log"), "first\n");

    chFileTrace unreachable;
    unreachable.OpenFileTrace((folder / "no/such/deep/prog").c_str(), 0, 0);
    EXPECT_FALSE(unreachable.WriteLogLine("lost"));
}

TEST(TraceLevel, LinesPassUpToTheLevelAndNullWritesNothing)
{
    traceOptionGuard guard;
    systemLogCapture log;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.RedirectToSystemTrace();
    trace.ResetTraceLevel(5);
    zizTrace(6, "hidden %d", 6);
    zizTrace(5, "shown %d", 5);
    zizModuleTrace(3, "E:Mod", "bad %s", "thing");
    zizModuleTrace(9, "T:Mod", chConstStringT<char>("too deep"));
    std::vector<std::string> lines = readRing();
    ASSERT_EQ(lines.size(), 2u);
    char szIds[48];
    snprintf(szIds, sizeof(szIds), "+%d:%d] ", zizGetCurrentProcessId(), zizGetCurrentTaskId());
    EXPECT_NE(lines[0].find(std::string("[D:Who?") + szIds + "shown 5"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(std::string("[E:Mod") + szIds + "bad thing"), std::string::npos) << lines[1];
    EXPECT_NE(log.take().find("TraceToSystemTrace| "), std::string::npos);

    trace.RedirectToNull();
    zizTrace(0, "never");
    zizWarningMessage("w.cpp", 12, "still %s", "reported");
    EXPECT_TRUE(readRing().empty());
    const std::string strLog = log.take();
    EXPECT_EQ(strLog.find("never"), std::string::npos);
    EXPECT_NE(strLog.find("w.cpp:12] ("), std::string::npos);
    EXPECT_NE(strLog.find("still reported"), std::string::npos);
}

TEST(TraceLevel, UnsetProcessFieldsFallBackToTheSystemOption)
{
    traceOptionGuard guard;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.ResetTraceLevel(-1);
    trace.GetProcessTraceOption().nMethod = -1;
    // No systrace in the test environment: every level passes, method 1.
    EXPECT_EQ(trace.GetOutputLevel(), INT_MAX);
    EXPECT_EQ(trace.GetOutputMethod(), TRACE_METHOD_STDOUT);
}

TEST(TraceRing, FullRingDropsOldestAndOversizeLineWarns)
{
    traceOptionGuard guard;
    systemLogCapture log;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.RedirectToSystemTrace();
    trace.ResetTraceLevel(9);
    const std::string strChunk(1000, 'r');
    for (int i = 0; i < 200; ++i)
        trace.TraceConstString((std::to_string(i) + strChunk).c_str());
    std::vector<std::string> lines = readRing();
    ASSERT_FALSE(lines.empty());
    EXPECT_LT(lines.size(), 200u);
    EXPECT_EQ(lines.back().substr(0, 4), "199r");
    log.take();

    const std::string strHuge(70000, 'h');
    trace.TraceConstString(strHuge.c_str());
    EXPECT_TRUE(readRing().empty());
    EXPECT_NE(log.take().find("Drop 70000 bytes trace for NO MORE SPACE"), std::string::npos);
}

TEST(TraceCapture, CapturedLinesAreClassified)
{
    traceOptionGuard guard;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.RedirectToSystemTrace();
    struct Case
    {
        int level;
        const char* line;
        const char* expect; // null: dropped
        bool headless;
    } cases[] = {
        {3, "[E:core] broken", "[E:core] broken", true},
        {2, "[E:core] broken", nullptr, false},
        {6, "core<6+1234567 ready", "[I:core+", false},
        {5, "core<6+1234567 ready", nullptr, false},
        {6, "plain text", nullptr, false},
        {7, "plain text", "[D:STDOUT+", false},
        {7, "ab c<7+0123456 two", "[D:ab+", false},
        {9, "prog[12]:  core<4+1234567 warn", "[W:core+", false},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        trace.ResetTraceLevel(c.level);
        flushTraceString(c.line);
        std::vector<std::string> lines = readRing();
        if (!c.expect)
        {
            EXPECT_TRUE(lines.empty()) << c.line;
            continue;
        }
        ASSERT_EQ(lines.size(), 1u) << c.line;
        if (c.headless)
            EXPECT_EQ(lines[0], c.expect);
        else
            EXPECT_NE(lines[0].find(c.expect), std::string::npos) << lines[0];
    }
    trace.ResetTraceLevel(6);
    flushTraceString("core<6+1234567 ready");
    std::vector<std::string> lines = readRing();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].substr(lines[0].size() - 7), "] ready");
}

TEST(TraceNumbers, AtoiReadsUnterminatedViews)
{
    EXPECT_EQ(chAtoi<char>(chConstStringT<char>("123456", 3), 10), 123);
    EXPECT_EQ(chAtoi<char>("ff", 16), 255);
    EXPECT_EQ(chAtoi<char>("x1", 10), 0);
    EXPECT_EQ(chAtoi<char>(chConstStringT<char>(), 10), 0);
}
