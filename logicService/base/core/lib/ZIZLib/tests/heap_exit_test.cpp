// The heap counter's report at exit: blocks of the objects kept until the
// process is gone (the trace helper, the message system, the named object
// region) are not a leak; a block nobody gave back is.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "_chHeap.h"
#include "_chHeapKept.h"

namespace
{
struct ProbeRun
{
    int nStatus;
    std::string strOutput;
};

// Runs the program with the argument given, its output and errors read.
ProbeRun runProgram(const std::string& strProgram, const std::string& strArgument)
{
    const std::string strCommand = "'" + strProgram + "' " + strArgument + " 2>&1";
    FILE* pPipe = popen(strCommand.c_str(), "r");
    if (pPipe == nullptr)
        return {-1, "popen failed"};
    ProbeRun run{0, {}};
    char buffer[512];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pPipe)) > 0)
        run.strOutput.append(buffer, n);
    run.nStatus = pclose(pPipe);
    return run;
}
} // namespace

TEST(HeapExit, OnlyBlocksNobodyGaveBackAreReported)
{
    struct Case
    {
        const char* lpszMode;
        const char* lpszReport; // expected leak figure, or null for no report
    } const cases[] = {
        {"clean", nullptr},
        {"leak", "leak(1)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lpszMode);
        const ProbeRun run = runProgram(HEAP_EXIT_PROBE, c.lpszMode);
        ASSERT_TRUE(WIFEXITED(run.nStatus)) << run.strOutput;
        EXPECT_EQ(WEXITSTATUS(run.nStatus), 0) << run.strOutput;
        if (c.lpszReport == nullptr)
            EXPECT_EQ(run.strOutput.find("leak("), std::string::npos) << run.strOutput;
        else
            EXPECT_NE(run.strOutput.find(c.lpszReport), std::string::npos) << run.strOutput;
    }
}

// This program's own run, with the main task that lives for the whole run
// (select_thread_test.cpp), ends with every thread stopped and every block
// given back.
TEST(HeapExit, ATestRunWithItsMainTaskEndsClean)
{
    char szSelf[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", szSelf, sizeof szSelf - 1), 0);
    const ProbeRun run = runProgram(szSelf, "--gtest_filter=SelectThread.ReadinessReachesTheHandlerOncePerRunAndStopsAtDisconnect");
    ASSERT_TRUE(WIFEXITED(run.nStatus)) << run.strOutput;
    EXPECT_EQ(WEXITSTATUS(run.nStatus), 0) << run.strOutput;
    EXPECT_EQ(run.strOutput.find("leak("), std::string::npos) << run.strOutput;
    EXPECT_EQ(run.strOutput.find("NOT stoped"), std::string::npos) << run.strOutput;
}

TEST(HeapExit, KeptBlocksAreCountedApartWhereverGivenBack)
{
    // Grown, or left where it was by a resize the heap refuses, and given
    // back outside the scope: still the kept block.
    struct Case
    {
        const char* lpszName;
        int nResize;
    } const cases[] = {{"grown", 4096}, {"resize refused", -1}};
    dymicAllocHelper* pHelper = dymicAllocHelper::getInstance();
    baseDymicAlloc heap;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        const int nAlloc0 = pHelper->m_nAllocCount, nFree0 = pHelper->m_nFreeCount;
        const chHeapKeptCounts kept0 = chHeapKeptCount();
        void* p = nullptr;
        {
            chHeapProcessLifetime kept;
            p = heap.alloc(8);
        }
        ASSERT_NE(p, nullptr);
        void* pResized = heap.realloc(p, c.nResize);
        EXPECT_EQ(pResized == nullptr, c.nResize < 0);
        if (pResized != nullptr)
            p = pResized;
        heap.free(p);
        EXPECT_EQ(pHelper->m_nAllocCount - nAlloc0, 0);
        EXPECT_EQ(pHelper->m_nFreeCount - nFree0, 0);
        EXPECT_EQ(chHeapKeptCount().nAlloc - kept0.nAlloc, 2);
        EXPECT_EQ(chHeapKeptCount().nFree - kept0.nFree, 2);
        // An ordinary block at the same address afterwards is counted as ordinary.
        void* q = heap.alloc(8);
        heap.free(q);
        EXPECT_EQ(pHelper->m_nAllocCount - nAlloc0, 1);
        EXPECT_EQ(pHelper->m_nFreeCount - nFree0, 1);
    }
}
