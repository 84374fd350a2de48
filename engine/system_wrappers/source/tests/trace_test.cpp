#include <gtest/gtest.h>

#include "test_table.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <regex>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "com_trace.h"
#include "file_test_util.h"
#include "log_syslog.h"
#include "webrtc_trace.h"

namespace
{

struct Captured
{
    int level;
    std::string line;
};

std::mutex g_capturedMutex;
std::vector<Captured> g_captured;

void Capture(int level, const char* text, int length)
{
    std::lock_guard<std::mutex> lock(g_capturedMutex);
    g_captured.push_back({level, std::string(text, static_cast<size_t>(length))});
}

class CoreTrace : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_captured.clear();
        log_syslog_set_hook(&Capture);
    }
    void TearDown() override { log_syslog_set_hook(nullptr); }

    static void Write(MTRACE_LEVEL_TYPE level, const std::string& text)
    {
        CMyTrace_::Write(MTRACE_OUTPUT_SYSLOG, level, text.data(), static_cast<unsigned int>(text.size()));
    }
};

TEST_F(CoreTrace, EmptyTextGivesPrefixAndNewline)
{
    Write(MTRACE_LEVEL_INFO, "");
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_TRUE(std::regex_match(g_captured[0].line, std::regex(R"(\[I:ENG\+\d+:\d+\] \d+\.\d{6} \n)")))
        << g_captured[0].line;
}

TEST_F(CoreTrace, LongTextIsCutAt512Characters)
{
    Write(MTRACE_LEVEL_INFO, std::string(2000, 'a'));
    ASSERT_EQ(g_captured.size(), 1u);
    const std::string& line = g_captured[0].line;
    ASSERT_EQ(line.size(), 513u);
    EXPECT_EQ(line.back(), '\n');
    EXPECT_EQ(line[511], 'a');
}

TEST_F(CoreTrace, EachLevelReachesTheCoreAtItsOwnLevel)
{
    struct Case
    {
        int level;
        const char* letter;
        int coreLevel;
    } cases[] = {{0, "D", 7}, {1, "I", 6}, {2, "W", 4}, {3, "E", 3}, {7, "E", 3}};
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        g_captured.clear();
        Write(static_cast<MTRACE_LEVEL_TYPE>(c.level), "x");
        ASSERT_EQ(g_captured.size(), 1u);
        EXPECT_EQ(g_captured[0].line.substr(0, 3), std::string("[") + c.letter + ":");
        EXPECT_EQ(g_captured[0].level, c.coreLevel) << c.level;
    }
}

TEST_F(CoreTrace, AssertionLineNamesFileLineAndCondition)
{
    ComAssertFailed("/src/x.cpp", 42, "p != NULL");
    ASSERT_EQ(g_captured.size(), 1u);
    EXPECT_NE(g_captured[0].line.find("] "), std::string::npos);
    EXPECT_NE(g_captured[0].line.find("/src/x.cpp: 42, assert failed, p != NULL\n"), std::string::npos);
    EXPECT_EQ(g_captured[0].level, 3);
}

TEST_F(CoreTrace, WebrtcTraceMapsLevelsAndDropsAudioModules)
{
    webrtc::Trace::Add(webrtc::kTraceError, webrtc::kTraceVideo, 1, "bad %d", 5);
    webrtc::Trace::Add(webrtc::kTraceError, webrtc::kTraceVideoRenderer, 1, "dropped");
    webrtc::Trace::Add(webrtc::kTraceMemory, webrtc::kTraceUtility, 7, "mem");
    webrtc::Trace::Add(webrtc::kTraceStateInfo, webrtc::kTraceUtility, 3, "state");
    webrtc::Trace::Add(webrtc::kTraceWarning, webrtc::kTraceUtility, 3, nullptr);
    ASSERT_EQ(g_captured.size(), 3u);
    EXPECT_NE(g_captured[0].line.find(" [TF]:bad 5\n"), std::string::npos) << g_captured[0].line;
    EXPECT_EQ(g_captured[0].level, 3);
    EXPECT_NE(g_captured[1].line.find(" [TF]: id=7, mem\n"), std::string::npos) << g_captured[1].line;
    EXPECT_EQ(g_captured[1].level, 7);
    EXPECT_NE(g_captured[2].line.find(" [TF]: id=3, state\n"), std::string::npos);
    EXPECT_EQ(g_captured[2].level, 6);
    EXPECT_EQ(webrtc::Trace::SetLevelFilter(1), -1);
}

std::string Text(const CMyTextFormat& f)
{
    unsigned int n = 0;
    const char* p = f.GetContent(n);
    EXPECT_EQ(p[n], '\0');
    return std::string(p, n);
}

TEST(TextFormat, AppendsEachOperandInItsForm)
{
    CMyTextFormat f;
    f << "a" << static_cast<const char*>(nullptr) << "|" << static_cast<const void*>(nullptr) << "|"
      << char(9) << char('A') << char('\n') << char(127) << static_cast<char>(0xC3) << "|" << -5 << "|"
      << static_cast<unsigned short>(65535) << "|" << 4000000000u << "|" << -7L << "|"
      << 18446744073709551615UL << "|" << -8LL << "|" << 9ULL << "|" << 1.5;
    EXPECT_EQ(Text(f), "a0x0|0x0|9A10127-61|-5|65535|4000000000|-7|18446744073709551615|-8|9|1.500000");
}

TEST(TextFormat, StopsAt1024Characters)
{
    CMyTextFormat f;
    // A cut piece fills the room, whose last byte is the terminator.
    f << std::string(1100, 'b').c_str();
    EXPECT_EQ(Text(f), std::string(1023, 'b') + '\0');
    f << "x";
    EXPECT_EQ(Text(f).size(), 1024u);
    EXPECT_EQ(Text(f)[1022], 'b');

    CMyTextFormat g;
    g << std::string(1020, 'c').c_str() << 123456789;
    EXPECT_EQ(Text(g), std::string(1020, 'c') + "123" + '\0');
}

TEST(TraceFiles, RotateAfterTheLimitIntoAPrivateFolder)
{
    char tmpl[] = "/tmp/sysbase_trace_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    {
        // 3 files of at most 60 bytes; each line is a ~30-character prefix
        // plus the text and a newline.
        CMyTraceImpl_ writer(MTRACE_LEVEL_INFO, "qxstrace", 512, 1, 2, 60, dir);
        writer.Write(MTRACE_OUTPUT_FILE, MTRACE_LEVEL_INFO, "one", 3);
        writer.Write(MTRACE_OUTPUT_FILE, MTRACE_LEVEL_INFO, "two", 3); // crosses 60: marker, rotation
        writer.Write(MTRACE_OUTPUT_FILE, MTRACE_LEVEL_INFO, "three", 5);
        const std::string first = ReadFile(dir + "/qxstrace_linux_0.log");
        EXPECT_NE(first.find("one\n"), std::string::npos);
        EXPECT_NE(first.find("two\n=============================== end of this file ====================\n"),
                  std::string::npos);
        EXPECT_NE(ReadFile(dir + "/qxstrace_linux_1.log").find("three\n"), std::string::npos);
        writer.Write(MTRACE_OUTPUT_FILE, MTRACE_LEVEL_INFO, "four", 4);
        writer.Write(MTRACE_OUTPUT_FILE, MTRACE_LEVEL_INFO, "five", 4); // back to file 0, emptied
        const std::string again = ReadFile(dir + "/qxstrace_linux_0.log");
        EXPECT_EQ(again.find("one"), std::string::npos);
        EXPECT_NE(again.find("five\n"), std::string::npos);
        struct stat st
        {
        };
        ASSERT_EQ(stat((dir + "/qxstrace_linux_0.log").c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
    }
    std::system(("rm -rf " + dir).c_str());
}

} // namespace

namespace
{
struct tracedObject
{
    void Say() { COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[T]:" << "say"); }
};
} // namespace

TEST_F(CoreTrace, ObjectLinesNameTheObjectWithoutItsAddress)
{
    tracedObject a, b;
    a.Say();
    a.Say();
    b.Say();
    ASSERT_EQ(g_captured.size(), 3u);
    char szAddress[32];
    snprintf(szAddress, sizeof szAddress, "%p", static_cast<void*>(&a));
    const std::string strAddress = szAddress;
    EXPECT_EQ(g_captured[0].line.find(strAddress), std::string::npos) << g_captured[0].line;
    EXPECT_EQ(g_captured[0].line.find(std::to_string(reinterpret_cast<uintptr_t>(&a))), std::string::npos);
    const auto tagOf = [](const std::string& line) { return line.substr(line.find(", this=")); };
    EXPECT_EQ(tagOf(g_captured[0].line), tagOf(g_captured[1].line));
    EXPECT_NE(tagOf(g_captured[0].line), tagOf(g_captured[2].line));
    EXPECT_EQ(tagOf(g_captured[0].line), ", this=" + std::to_string(ComTraceObjectTag(&a)) + "\n");
}
