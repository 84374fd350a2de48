#include <gtest/gtest.h>

#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "trace_test_util.h"
#include "zizDebugger.h"
#include "zizDynamicModule.h"
#include "zizMemcpy2D.h"

TEST(DynamicModule, LoadsLooksUpAndReportsFailures)
{
    systemLogCapture log;
    chDynamicModule module;
    EXPECT_EQ(module.GetMethod("cos"), nullptr);
    ASSERT_TRUE(module.OpenDynamicModule("libm.so.6"));
    auto pfnCos = reinterpret_cast<double (*)(double)>(module.GetMethod("cos"));
    ASSERT_NE(pfnCos, nullptr);
    EXPECT_DOUBLE_EQ(pfnCos(0.0), 1.0);
    EXPECT_EQ(module.GetMethod("no_such_symbol_here"), nullptr);
    EXPECT_NE(log.take().find("no_such_symbol_here"), std::string::npos);

    // A failed open still closes what was open.
    EXPECT_FALSE(module.OpenDynamicModule("/nonexistent/libmissing.so"));
    EXPECT_FALSE(module.IsOpened());
    EXPECT_NE(log.take().find("libmissing.so"), std::string::npos);
}

namespace
{
// A 6x4 destination of zeros, a 4x3 source numbered 1..12.
struct planes
{
    std::vector<unsigned char> dst = std::vector<unsigned char>(24, 0);
    std::vector<unsigned char> src;
    planes()
    {
        for (int i = 1; i <= 12; ++i)
            src.push_back((unsigned char)i);
    }
    std::string row(int y) const
    {
        std::string s;
        for (int x = 0; x < 6; ++x)
            s += (char)('a' + dst[y * 6 + x]);
        return s;
    }
};
} // namespace

TEST(Memcpy2D, ClipsToBothPlanesAndTheClipRectangle)
{
    const chSize sizeDst(6, 4), sizeSrc(4, 3);
    {
        planes p; // whole source inside
        EXPECT_TRUE(zizMemcpy2D(p.dst.data(), sizeDst, p.src.data(), sizeSrc, chPoint(1, 1)));
        EXPECT_EQ(p.row(0), "aaaaaa");
        EXPECT_EQ(p.row(1), "abcdea");
        EXPECT_EQ(p.row(3), "ajklma");
    }
    {
        planes p; // destination point left of and above the plane
        EXPECT_TRUE(zizMemcpy2D(p.dst.data(), sizeDst, p.src.data(), sizeSrc, chPoint(-2, -1)));
        EXPECT_EQ(p.row(0), "hiaaaa");
        EXPECT_EQ(p.row(1), "lmaaaa");
        EXPECT_EQ(p.row(2), "aaaaaa");
    }
    {
        planes p; // larger than the room at the bottom right
        EXPECT_TRUE(zizMemcpy2D(p.dst.data(), sizeDst, p.src.data(), sizeSrc, chPoint(4, 2)));
        EXPECT_EQ(p.row(2), "aaaabc");
        EXPECT_EQ(p.row(3), "aaaafg");
    }
    {
        planes p; // source point and the clip rectangle
        EXPECT_TRUE(zizClipMemcpy2D(p.dst.data(), sizeDst, p.src.data(), sizeSrc, chPoint(0, 0),
                                    chPoint(1, 1), chSize(5, 5), chRect(1, 0, 3, 1)));
        EXPECT_EQ(p.row(0), "ahiaaa");
        EXPECT_EQ(p.row(1), "aaaaaa");
    }
    {
        planes p; // nothing falls inside
        EXPECT_FALSE(zizMemcpy2D(p.dst.data(), sizeDst, p.src.data(), sizeSrc, chPoint(6, 0)));
        EXPECT_FALSE(zizClipMemcpy2D(p.dst.data(), sizeDst, p.src.data(), sizeSrc, chPoint(0, 0),
                                     chPoint(4, 0), chSize(2, 2), chRect(0, 0, 6, 4)));
        EXPECT_FALSE(zizClipMemcpy2D(p.dst.data(), sizeDst, p.src.data(), sizeSrc, chPoint(0, 0),
                                     chPoint(0, 0), chSize(2, 2), chRect(3, 3, 6, 4)));
        EXPECT_EQ(p.dst, std::vector<unsigned char>(24, 0));
    }
}

TEST(Debugger, ReportsATracerOnlyWhenThereIsOne)
{
    EXPECT_EQ(check_debugger(), 0);
    const pid_t idChild = fork();
    ASSERT_GE(idChild, 0);
    if (idChild == 0)
    {
        if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0)
            _exit(77);
        _exit(check_debugger() != 0 ? 1 : 0);
    }
    int nStatus = 0;
    ASSERT_EQ(waitpid(idChild, &nStatus, 0), idChild);
    ASSERT_TRUE(WIFEXITED(nStatus));
    if (WEXITSTATUS(nStatus) == 77)
        GTEST_SKIP() << "ptrace is not permitted here";
    EXPECT_EQ(WEXITSTATUS(nStatus), 1);
}
