// Start options: the log target, levels and time stamps; bad options are
// reported and never end the process.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "sip_log.h"
#include "sip_service.h"

namespace
{
struct Args
{
    explicit Args(std::vector<std::string> words) : words(std::move(words))
    {
        for (std::string& w : this->words)
            argv.push_back(w.data());
        argv.push_back(nullptr);
    }
    int argc() const { return static_cast<int>(words.size()); }
    std::vector<std::string> words;
    std::vector<char*> argv;
};

TEST(StartOptions, Parsing)
{
    const struct
    {
        std::vector<std::string> args;
        int result;
        int method;
        int mode;
        const char* file;
        const char* level;
    } cases[] = {
        {{"sip", "-l", "any=6", "-m", "stdout"}, 0, 2, 0, nullptr, "any=6"},
        {{"sip", "-m", "syslog,stdout"}, 0, 1, 0, nullptr, nullptr},
        {{"sip", "--logmethod=file=/var/tmp/x.log", "-M", "TIME"}, 0, 3, 1, "/var/tmp/x.log", nullptr},
        {{"sip", "-mfile", "--loglevel", "mem=7"}, 0, 3, 0, nullptr, "mem=7"},
        {{"sip", "-q", "-l", "any=2", "nw"}, -1, 0, 0, nullptr, "any=2"},
        {{"sip", "--bogus"}, -1, 0, 0, nullptr, nullptr},
        {{"sip", "-m", "nowhere"}, 0, 0, 0, nullptr, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.args.size() > 1 ? c.args[1] : "");
        Args a(c.args);
        run_cmd_options options{};
        testing::internal::CaptureStdout();
        EXPECT_EQ(run_cmd_parse(&options, a.argc(), a.argv.data()), c.result);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(options.method, c.method);
        EXPECT_EQ(options.mode, c.mode);
        EXPECT_EQ(options.file != nullptr ? std::string(options.file) : "", c.file != nullptr ? c.file : "");
        EXPECT_EQ(options.level != nullptr ? std::string(options.level) : "", c.level != nullptr ? c.level : "");
        if (c.result != 0)
        {
            EXPECT_NE(out.find("Usage: "), std::string::npos);
        }
    }
}

TEST(StartOptions, LevelTextSetsModules)
{
    run_cmd_options options{};
    options.method = SIP_LOG_METHOD_STDOUT;
    options.level = "any=3,Mem=6,xxx0=3";
    testing::internal::CaptureStdout();
    EXPECT_EQ(run_cmd_log_apply(&options), 0);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(options.level_given, 1);
    EXPECT_EQ(sip_log_get(SIP_LOG_ANY), 3);
    EXPECT_EQ(sip_log_get(SIP_LOG_ICE), 3);
    EXPECT_EQ(sip_log_get(SIP_LOG_MEM), 6);
    sip_log_exit();
}

TEST(StartOptions, MalformedLevelTextKeepsTheDefault)
{
    for (const char* text : {"any", "any=x", "any=3,mem", "toolong=3", "any=3,,=4"})
    {
        SCOPED_TRACE(text);
        run_cmd_options options{};
        options.method = SIP_LOG_METHOD_STDOUT;
        options.level = text;
        testing::internal::CaptureStdout();
        EXPECT_EQ(run_cmd_log_apply(&options), -1);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_NE(out.find("Usage: "), std::string::npos);
        EXPECT_EQ(options.level_given, 0);
        for (int m = 0; m < SIP_LOG_MODULES; ++m)
            EXPECT_EQ(sip_log_get(m), 5);
        sip_log_exit();
    }
}
} // namespace
