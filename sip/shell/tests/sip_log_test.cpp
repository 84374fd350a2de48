// The SIP stack's log: per-module levels, line format and targets.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>
#include <unistd.h>

#include "sip_log.h"

namespace
{
class SipLogFile : public testing::Test
{
protected:
    void SetUp() override
    {
        dir = std::filesystem::temp_directory_path() / ("siplog." + std::to_string(getpid()));
        std::filesystem::create_directories(dir);
        path = (dir / "sip.log").string();
        sip_log_init("sua ", SIP_LOG_METHOD_FILE, 0, path.c_str());
    }
    void TearDown() override
    {
        sip_log_exit();
        std::filesystem::remove_all(dir);
    }
    std::string contents() const
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::filesystem::path dir;
    std::string path;
};

TEST_F(SipLogFile, LineFormatAndLevelFilter)
{
    sip_log(SIP_LOG_APP, SIP_LOG_NOTICE, "[SIP] dropped\n"); // every module at 4 after init
    sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "[SIP] appipc_exit()\n");
    const std::string text = contents();
    EXPECT_EQ(text.find("dropped"), std::string::npos);
    const std::string expected = "sua [" + std::to_string(getpid()) + "]: APP <4+warnin> [SIP] appipc_exit()\n";
    EXPECT_NE(text.find(expected), std::string::npos) << text;
    EXPECT_NE(text.find("ANY <0+emerg > sua  log :type=3,time=0,E=3,W=4,N=5,I=6,D=7\n"), std::string::npos);
    EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
}

TEST_F(SipLogFile, LevelSettingByNumberAndName)
{
    EXPECT_EQ(sip_log_set(0, 7), 0);
    for (int m = 0; m < SIP_LOG_MODULES; ++m)
        EXPECT_EQ(sip_log_get(m), 7);
    EXPECT_EQ(sip_log_set(11, 3), 7); // previous level
    EXPECT_EQ(sip_log_get(11), 3);
    EXPECT_EQ(sip_log_set(18, 7), -1);
    EXPECT_EQ(sip_log_get(18), -1);
    EXPECT_EQ(sip_log_set2("Any", 2), 0);
    EXPECT_EQ(sip_log_get(SIP_LOG_ICE), 2);
    EXPECT_EQ(sip_log_set2("mem", 6), 2);
    EXPECT_EQ(sip_log_get(SIP_LOG_MEM), 6);
    EXPECT_EQ(sip_log_set2("memx", 6), -1);
    EXPECT_EQ(sip_log_set2("xxx0", 6), -1);
    EXPECT_NE(contents().find("MEM =6\n"), std::string::npos);
}

TEST_F(SipLogFile, TimeStampAndLongTextCut)
{
    sip_log_init("sua ", SIP_LOG_METHOD_FILE, 1, path.c_str());
    const std::string big(SIP_LOG_LINE_MAX + 100, 'q');
    sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "%s\n", big.c_str());
    sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "after\n");
    const std::string text = contents();
    const size_t qs = text.find("qqq");
    ASSERT_NE(qs, std::string::npos);
    EXPECT_LT(text.size(), static_cast<size_t>(2 * SIP_LOG_LINE_MAX));
    // "SIP <3+error > 123.456.789:" then the text
    EXPECT_EQ(text[qs - 1], ':');
    EXPECT_EQ(text[qs - 5], '.');
    EXPECT_NE(text.find("after\n"), std::string::npos);
}

TEST_F(SipLogFile, TargetChangedWhileAnotherThreadLogs)
{
    // The shell re-initialises the log on a reload while the agent's threads keep logging: every line
    // lands whole in one of the two files, with the tag of its target.
    const std::string other = (dir / "other.log").string();
    std::atomic<bool> stop{false};
    std::thread writer([&] {
        while (!stop.load())
            sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "busy line\n");
    });
    for (int i = 0; i < 200; ++i)
    {
        if (i % 2 == 0)
            sip_log_init("two ", SIP_LOG_METHOD_FILE, 0, other.c_str());
        else
            sip_log_init("sua ", SIP_LOG_METHOD_FILE, 0, path.c_str());
        sip_log_open(i % 3 == 0 ? SIP_LOG_METHOD_TRACE : SIP_LOG_METHOD_FILE, path.c_str());
    }
    stop.store(true);
    writer.join();
    sip_log_exit();
    for (const auto& [file, tag] : {std::pair{path, std::string("sua [")}, std::pair{other, std::string("two [")}})
    {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line))
            EXPECT_EQ(line.rfind(tag, 0), 0u) << file << ": " << line;
    }
}

TEST(SipLogStdout, ErrorsAreRedWarningsYellowOthersPlain)
{
    sip_log_init("sua ", SIP_LOG_METHOD_STDOUT, 0, nullptr);
    sip_log_set(0, 7);
    testing::internal::CaptureStdout();
    sip_log(SIP_LOG_APP, SIP_LOG_ERROR, "e\n");
    sip_log(SIP_LOG_APP, SIP_LOG_WARNING, "w\n");
    sip_log(SIP_LOG_APP, SIP_LOG_INFO, "i\n");
    const std::string out = testing::internal::GetCapturedStdout();
    sip_log_exit();
    const std::string pid = "[" + std::to_string(getpid()) + "]: ";
    EXPECT_NE(out.find("\x1b[1;31m" + pid + "APP <3+error > e\n\x1b[0m"), std::string::npos) << out;
    EXPECT_NE(out.find("\x1b[1;33m" + pid + "APP <4+warnin> w\n\x1b[0m"), std::string::npos);
    EXPECT_NE(out.find("\x1b[0m" + pid + "APP <6+info  > i\n\x1b[0m"), std::string::npos);
    EXPECT_EQ(out.find("sua ["), std::string::npos); // no tag on standard output
}

TEST(SipLogNames, ModulesAndLevels)
{
    EXPECT_STREQ(sip_log_name(0), "ANY ");
    EXPECT_STREQ(sip_log_name(17), "ICE ");
    EXPECT_EQ(sip_log_name(18), nullptr);
    EXPECT_STREQ(sip_log_level_name(8), "<8+vazuro>");
    EXPECT_EQ(strlen(sip_log_level_name(42)), 10u);
}
} // namespace

namespace
{
std::atomic<long long> g_logNow{100000};
long long logNow()
{
    return g_logNow.load();
}

class RepeatedLines : public SipLogFile
{
protected:
    void SetUp() override
    {
        sip_log_set_clock(logNow);
        SipLogFile::SetUp();
        sip_log_set(0, 7);
    }
    void TearDown() override
    {
        SipLogFile::TearDown();
        sip_log_set_clock(nullptr);
    }
    // The file's lines without the tag, process and level ("NET <5+notice> ").
    std::vector<std::string> lines() const
    {
        std::vector<std::string> out;
        std::istringstream in(contents());
        for (std::string line; std::getline(in, line);)
            if (line.find("ANY <0+emerg >") == std::string::npos)
                out.push_back(line.substr(line.find("]: ") + 3));
        return out;
    }
};
} // namespace

// A flood's reads, one after another, leave the first line and, once they
// have been quiet for a second, their count; another line in between has
// the count written before it. A line that recurs after others, or the blank
// lines around a printed message, are written each time.
TEST_F(RepeatedLines, AreCountedAndSummedUp)
{
    for (int i = 0; i < 100; ++i)
    {
        sip_log(SIP_LOG_NET, SIP_LOG_NOTICE, "[255] read %d bytes\n", 612);
        g_logNow += 5;
    }
    g_logNow += 1000;
    const char* sequence[] = {"a", "a", "a", "b", "a", "[000] ", "[000] ", "x"};
    for (const char* text : sequence)
        sip_log(SIP_LOG_DLG, SIP_LOG_INFO, "%s\n", text);
    EXPECT_EQ(lines(), (std::vector<std::string>{
                           "NET <5+notice> [255] read 612 bytes",
                           "NET <5+notice> [255] read 612 bytes \u2026 repeated 99 times", "DLG <6+info  > a",
                           "DLG <6+info  > a \u2026 repeated 2 times", "DLG <6+info  > b", "DLG <6+info  > a",
                           "DLG <6+info  > [000] ", "DLG <6+info  > [000] ", "DLG <6+info  > x"}));
}

TEST_F(RepeatedLines, ASteadyRepeatIsSummedUpAtAnInterval)
{
    for (int i = 0; i < 250; ++i)
    {
        sip_log(SIP_LOG_DLG, SIP_LOG_INFO, "[000] same\n");
        g_logNow += 100;
    }
    // 25 s: the first line, a count 10 s after the first repeat and 10 s
    // after that; the last 4.7 s wait for quiet.
    EXPECT_EQ(lines(), (std::vector<std::string>{"DLG <6+info  > [000] same",
                                                 "DLG <6+info  > [000] same \u2026 repeated 101 times",
                                                 "DLG <6+info  > [000] same \u2026 repeated 101 times"}));
    sip_log_exit(); // the rest is written at the end
    EXPECT_EQ(lines().back(), "DLG <6+info  > [000] same \u2026 repeated 47 times");
}
