// Thread identity, reports and the end of the process.
#include <gtest/gtest.h>

#include "test_table.h"

#include <csignal>
#include <thread>
#include <unistd.h>

#include "_chBaseClass.h"
#include "wait_until.h"

TEST(Identity, TwoThreadsDifferInTaskIdAndShareProcessId)
{
    int idMain = zizGetCurrentTaskId();
    int idOther = 0, pidOther = 0;
    std::thread t(
        [&]
        {
            idOther = zizGetCurrentTaskId();
            pidOther = zizGetCurrentProcessId();
        });
    t.join();
    EXPECT_NE(idMain, 0);
    EXPECT_NE(idMain, idOther);
    EXPECT_EQ(pidOther, zizGetCurrentProcessId());
    EXPECT_EQ(idMain, (int)gettid());
}

TEST(Identity, ZeroAndFinishedTasksAreInvalid)
{
    EXPECT_FALSE(zizIsValidTaskID(0));
    EXPECT_TRUE(zizIsValidTaskID(zizGetCurrentTaskId()));

    int idOther = 0;
    std::thread t([&] { idOther = zizGetCurrentTaskId(); });
    t.join();
    // The kernel lets go of a joined thread's id a moment after join returns;
    // yield until it has.
    EXPECT_TRUE(WAIT_UNTIL(!zizIsValidTaskID(idOther)));
}

TEST(Report, WarningCarriesPositionIdsAndReturns)
{
    testing::internal::CaptureStderr();
    zizWarningMessage("base/x", 17, "value %d-%s", 7, "x");
    std::string strOut = testing::internal::GetCapturedStderr();
    EXPECT_NE(strOut.find("W:"), std::string::npos);
    EXPECT_NE(strOut.find("base/x:17"), std::string::npos);
    EXPECT_NE(strOut.find("value 7-x"), std::string::npos);
    char szIds[48];
    snprintf(szIds, sizeof(szIds), "(%d:%d)", zizGetCurrentProcessId(), zizGetCurrentTaskId());
    EXPECT_NE(strOut.find(szIds), std::string::npos);
}

TEST(Report, iLogWritesFormattedTextOnceAndPercentUnchanged)
{
    testing::internal::CaptureStderr();
    iLog("%d-%s", 7, "x");
    iLog("%s", "100% sure %d");
    std::string strOut = testing::internal::GetCapturedStderr();
    EXPECT_EQ(strOut, "7-x\n100% sure %d\n");
}

TEST(Report, ConsoleTracePrintfChoosesStream)
{
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    EXPECT_EQ(consoleTracePrintf(true, "e%d", 1), 2);
    EXPECT_EQ(consoleTracePrintf(false, "out"), 3);
    fflush(stdout);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "out");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "e1");
}

TEST(Report, ChStrtol)
{
    struct Case
    {
        const char* text;
        int base;
        int value;
        int consumed;
    } cases[] = {
        {"  42abc", 10, 42, 4}, {"-17", 10, -17, 3},       {"0x1F", 16, 31, 4},
        {"zz", 10, 0, 0},       {"4294967297", 10, 1, 10},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        int nValue = -99;
        const char* pEnd = chStrtol<char>(c.text, &nValue, c.base);
        EXPECT_EQ(nValue, c.value) << c.text;
        EXPECT_EQ(pEnd - c.text, c.consumed) << c.text;
    }
    EXPECT_EQ(*chStrtol<char>("5", nullptr, 10), '\0');
}

TEST(ReportDeath, ErrorMessageAbortsWithReport)
{
    EXPECT_DEATH(zizErrorMessage("base/y", 3, "%s", "pNode != NULL"), "E:.*base/y:3\\] .*pNode != NULL");
}

TEST(ReportDeath, AbortExitsWithSixWhenSignalIgnored)
{
    EXPECT_EXIT(
        {
            signal(SIGABRT, SIG_IGN);
            zizAbort();
        },
        testing::ExitedWithCode(6), "");
    EXPECT_EXIT(zizAbort(), testing::KilledBySignal(SIGABRT), "");
}
