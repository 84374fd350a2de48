#include <gtest/gtest.h>

#include <dlfcn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include "trace_test_util.h"
#include "zizOutputCapture.h"

namespace
{
// The ring's lines without their heads ("<time> [<tag>+pid:task] ").
std::vector<std::string> ringTexts()
{
    std::vector<std::string> lines;
    chReferenceStringT<char> strLine;
    while (uCTraceHelper::getInstance().ReadSystemTraceString(strLine))
    {
        std::string s = strLine.c_str();
        const size_t nOpen = s.find(" [");
        const size_t nPlus = s.find('+', nOpen);
        const size_t nHead = s.find("] ");
        if (nOpen != std::string::npos && nPlus != std::string::npos && nHead != std::string::npos)
            s = s.substr(nOpen + 2, nPlus - nOpen - 2) + "|" + s.substr(nHead + 2);
        lines.push_back(s);
    }
    return lines;
}

class OutputCapture : public testing::Test
{
protected:
    void SetUp() override
    {
        uCTraceHelper& trace = uCTraceHelper::getInstance();
        trace.RedirectToSystemTrace();
        trace.ResetTraceLevel(9);
    }
    traceOptionGuard m_guard;
    systemLogCapture m_log;
};
} // namespace

TEST_F(OutputCapture, LinesAreAssembledWithoutColourAndCarriageReturns)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    bufferPrintfString("\033[1;32mgreen\033[0m text\r\nsecond ", trace, false);
    bufferPrintfString("half\n\n", trace, false);
    bufferPrintfString("tail", trace, false);
    EXPECT_EQ(ringTexts(), (std::vector<std::string>{"D:STDOUT|green text", "D:STDOUT|second half"}));
    bufferPrintfString(" end\033[", trace, true);
    EXPECT_EQ(ringTexts(), (std::vector<std::string>{"D:STDOUT|tail end"}));
}

TEST_F(OutputCapture, StandardOutputOfALibraryReachesTheTrace)
{
    // The C library's puts, found the way a loaded library would call it.
    void* hLibc = dlopen("libc.so.6", RTLD_NOW);
    ASSERT_NE(hLibc, nullptr);
    auto pfnPuts = reinterpret_cast<int (*)(const char*)>(dlsym(hLibc, "puts"));
    ASSERT_NE(pfnPuts, nullptr);

    ASSERT_TRUE(zizStartOutputCapture(true));
    EXPECT_FALSE(zizStartOutputCapture(false));
    pfnPuts("core<6+1234567 ready");
    fflush(stdout);
    ASSERT_EQ(write(STDERR_FILENO, "[E:lib] failed\nunfinished", 25), 25);
    zizTrace(6, "own line");
    zizStopOutputCapture();
    dlclose(hLibc);

    std::vector<std::string> lines = ringTexts();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "I:core|ready"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "[E:lib] failed"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "D:STDOUT|unfinished"), lines.end());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "D:Who?|own line"), lines.end());
    // The trace's echo went to the real standard error, not into the capture.
    EXPECT_NE(m_log.take().find("own line"), std::string::npos);
}

TEST_F(OutputCapture, HooksPassThroughUntilEnabledThenCapture)
{
    if (!zizIsHookPrintf())
    {
        EXPECT_FALSE(setFdHook(3, true));
        EXPECT_EQ(hook_puts(""), 0);
        zizEnableHookPrintf();
    }
    int aPair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_DGRAM, 0, aPair), 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    memcpy(address.sun_path, "/dev/log", 8);
    EXPECT_EQ(hook_connect(aPair[0], (const sockaddr*)&address, 10), 0);
    EXPECT_TRUE(isHookedFd(aPair[0]));
    EXPECT_EQ(hook_write(aPair[0], "<13>logged line", 15), 15);
    EXPECT_EQ(hook_printf("a %s", "printf"), 0);
    EXPECT_EQ(hook_puts(" line"), 0);
    EXPECT_EQ(ringTexts(), (std::vector<std::string>{"D:STDOUT|<13>logged line", "D:STDOUT|a printf line"}));

    EXPECT_EQ(hook_close(aPair[0]), 0);
    EXPECT_FALSE(isHookedFd(aPair[0]));
    close(aPair[1]);
    EXPECT_FALSE(setFdHook(-1, true));
}
