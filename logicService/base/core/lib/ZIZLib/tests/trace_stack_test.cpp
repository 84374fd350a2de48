#include <gtest/gtest.h>

#include "test_table.h"

#include <string>
#include <thread>

#include "trace_test_util.h"
#include "zizStackSnap.h"
#include "zizTraceStack.h"

namespace
{
std::vector<std::string> ringLines()
{
    std::vector<std::string> lines;
    chReferenceStringT<char> strLine;
    while (uCTraceHelper::getInstance().ReadSystemTraceString(strLine))
    {
        std::string s = strLine.c_str();
        // The text behind the head "<time> [D:Who?+pid:task] ".
        const size_t nHead = s.find("] ");
        lines.push_back(nHead == std::string::npos ? s : s.substr(nHead + 2));
    }
    return lines;
}
} // namespace

extern "C++" __attribute__((noinline)) std::string knownStackFrameProbe(int nDepth)
{
    std::string strStack = zizReadStack(nDepth).c_str();
    asm volatile("" ::: "memory"); // keep the call from becoming a tail call
    return strStack;
}

TEST(TraceScope, FunctionNamesFromPrettyNames)
{
    struct Case
    {
        const char* pretty;
        bool params;
        const char* name;
    } cases[] = {
        {"void startRegistryD()", true, "startRegistryD()"},
        {"void startRegistryD()", false, "startRegistryD"},
        {"bool chX::on(msgObject&) const", true, "chX::on(msgObject&)"},
        {"no parentheses", true, ""},
        {"plain(int)", false, "plain"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        char szName[chTraceStack::kNameBytes];
        peekFuncName(c.pretty, szName, c.params);
        EXPECT_STREQ(szName, c.name) << c.pretty;
    }
    const std::string strLong = "void " + std::string(400, 'n') + "()";
    char szName[chTraceStack::kNameBytes];
    peekFuncName(strLong.c_str(), szName, true);
    EXPECT_EQ(strlen(szName), 262u);
}

TEST(TraceScope, NestedScopesIndentPerThreadAndFilteredScopesStaySilent)
{
    traceOptionGuard guard;
    systemLogCapture log;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    trace.RedirectToSystemTrace();
    trace.ResetTraceLevel(9);
    {
        chTraceStack outer(9, "void outerScope()");
        {
            chTraceStack inner(9, "int chA::inner(int)", " id=%d", 7);
            std::thread([] { chTraceStack other(9, "void otherThread()"); }).join();
        }
    }
    std::vector<std::string> lines = ringLines();
    std::vector<std::string> expected = {
        "{ outerScope()",  "  { chA::inner id=7", "{ otherThread()",
        "} otherThread()", "  } chA::inner",      "} outerScope()",
    };
    EXPECT_EQ(lines, expected);

    trace.ResetTraceLevel(6);
    {
        chTraceStack hidden(9, "void hidden()");
    }
    EXPECT_TRUE(ringLines().empty());
}

TEST(TraceStack, SnapshotNamesAKnownFunction)
{
    const std::string strStack = knownStackFrameProbe(8);
    EXPECT_NE(strStack.find("knownStackFrameProbe"), std::string::npos) << strStack;
    EXPECT_EQ(strStack.back(), '\n');
    EXPECT_TRUE(knownStackFrameProbe(0).empty());
    EXPECT_TRUE(knownStackFrameProbe(1).empty());

    systemLogCapture log;
    zizDumpStack(3);
    const std::string strLog = log.take();
    EXPECT_EQ(std::count(strLog.begin(), strLog.end(), '\n'), 2);
}

TEST(TraceStack, SymbolTextsAreReadOrKept)
{
    struct Case
    {
        const char* raw;
        const char* name;
    } cases[] = {
        {"./lib.so(_Z3fooi+0x1c) [0x7f00]", "./lib.so@ foo(int) + 0x1c"},
        {"./lib.so(c_func+0x4) [0x7f00]", "./lib.so: c_func() + 0x4"},
        {"./prog(+0x99) [0x55]", "./prog: () + 0x99"},
        {"[0x7f0012]", "[0x7f0012]"},
        {"odd+(text)", "odd+(text)"},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        char szName[1024];
        formatStackSymbol(c.raw, szName, sizeof(szName));
        EXPECT_STREQ(szName, c.name) << c.raw;
    }
}

TEST(TraceStack, FullNameAreaCutsNamesInsteadOfAborting)
{
    chStackBuffer<256> buffer;
    const std::string strName(1000, 'f');
    int nStored = 0;
    for (int i = 0; i < 300; ++i)
        nStored += buffer.pushStackName(strName.c_str()) ? 1 : 0;
    EXPECT_EQ(nStored, buffer.getStackCount());
    EXPECT_EQ(buffer.getStackCount(), 66); // 65 whole names, then the cut one
    EXPECT_EQ(strlen(buffer.getStackName(64)), 1000u);
    EXPECT_LT(strlen(buffer.getStackName(65)), 1000u);
    EXPECT_EQ(buffer.getStackName(66), nullptr);
    EXPECT_FALSE(buffer.pushStackName(""));

    chStackBuffer<4> small;
    for (int i = 0; i < 6; ++i)
        small.pushStackName("n");
    EXPECT_EQ(small.getStackCount(), 4);
}
